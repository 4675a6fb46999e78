// The ptrace system call between translated processes: a tracee's TRACEME, and a tracer's
// requests, forwarded to the tracee's translator as ptrace messages. Attaching, detaching,
// killing and writing memory also act on the tracee's translator process itself, through
// the host ptrace seam.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RegisterLayouts.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "fuse/vocabulary/FaultPrecision.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceMessage.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/HostProcessStat.h"
#include "utilities/common/ThreadSignals.h"

namespace {

// The i386 request numbers.
constexpr std::uint32_t TRACEME = 0;
// The dispatcher serves the TEXT and DATA variants alike, for peeks (1 and 2) as for pokes (4 and
// 5).
constexpr std::uint32_t PEEKTEXT = 1;
constexpr std::uint32_t PEEKDATA = 2;
constexpr std::uint32_t PEEKUSR = 3;
constexpr std::uint32_t POKETEXT = 4;
constexpr std::uint32_t POKEDATA = 5;
constexpr std::uint32_t POKEUSR = 6;
constexpr std::uint32_t CONT = 7;
constexpr std::uint32_t KILL = 8;
constexpr std::uint32_t SINGLESTEP = 9;
constexpr std::uint32_t GETREGS = 12;
constexpr std::uint32_t SETREGS = 13;
constexpr std::uint32_t GETFPREGS = 14;
constexpr std::uint32_t SETFPREGS = 15;
constexpr std::uint32_t ATTACH = 16;
constexpr std::uint32_t DETACH = 17;
constexpr std::uint32_t GETFPXREGS = 18;
constexpr std::uint32_t SETFPXREGS = 19;
constexpr std::uint32_t OLDSETOPTIONS = 21;
constexpr std::uint32_t SYSCALL = 24;
constexpr std::uint32_t GET_THREAD_AREA = 25;
constexpr std::uint32_t SETOPTIONS = 0x4200;
constexpr std::uint32_t GETEVENTMSG = 0x4201;
constexpr std::uint32_t GETSIGINFO = 0x4202;
constexpr std::uint32_t SETSIGINFO = 0x4203;

// The highest signal a resuming or detaching request may deliver; 0 stands for no signal.
constexpr std::uint32_t LAST_SIGNAL = 64;
// The options a tracee honours (TRACESYSGOOD to TRACEEXIT); others are logged and dropped.
constexpr std::uint32_t HONOURED_OPTIONS = 0x7f;
// The user area: the 17 words of the register image, and the eight debug registers, which
// hold 0 (only 0 may be written there).
constexpr std::uint32_t LAST_REGISTER_OFFSET = 64;
// Eight words four bytes apart: (280 - 252) / 4 + 1 = 8.
constexpr std::uint32_t FIRST_DEBUG_OFFSET = 252;
constexpr std::uint32_t LAST_DEBUG_OFFSET = 280;
// 17 words take 68 bytes, so the last one starts at LAST_REGISTER_OFFSET, 64. The two constants
// must change together.
constexpr std::uint32_t REGISTER_WORDS = 17;
constexpr std::uint32_t WORD = sizeof(std::uint32_t);
constexpr std::uint32_t THREAD_AREA_SIZE = 16;
// A poked word is read and written as a host word that stays inside the smallest page.
constexpr std::uintptr_t SMALLEST_PAGE = 4096;
constexpr std::uintptr_t HOST_WORD = sizeof(long);

bool isDebugRegister(std::uint32_t offset) { return offset >= FIRST_DEBUG_OFFSET && offset <= LAST_DEBUG_OFFSET; }


// Whether the host process has ended: gone, or a zombie.
bool hasEnded(int pid) {
  HostProcessStat stat;
  const int error = readHostProcessStat(pid, &stat);
  // A zombie still has a stat entry, so its state has to be looked at as well. Any read error
  // other than ESRCH counts as not ended, and callers then report their own error.
  return error == ESRCH || (error == 0 && (stat.state == 'Z' || stat.state == 'X'));
}

// The translator process that runs tracee thread pid.
int translatorOf(PtraceStatus* status, int pid) {
  // A pid missing from the map is taken to be its own translator process. Callers that drop the
  // tracee must therefore look this up before they do so.
  const int* process = status->traceeMap->lookup(pid);
  return process != nullptr ? *process : pid;
}

// Whether pid, when the tracee map knows it, still names the process that entered it.
bool isStillTheTracee(PtraceStatus* status, int pid) {
  // An unknown pid passes, as there is no recorded start time to compare. For a known one, a
  // different start time shows that the host has given the number to another process.
  if (!status->hasTracee(pid)) return true;
  return status->isSameTracee(pid, TranslatedPtraceStatus::hostStartTime(pid));
}

// Sends the message to the thread pid of a tracee and answers its reply (copied into reply
// when given). A pid that now names another process than the tracee's: ESRCH.
SyscallReturn send(ThreadContext* context, SyscallError error, int pid, PtraceMessage* message, PtraceMessage* reply) {
  PtraceStatus* status = context->ptraceStatus;
  if (!isStillTheTracee(status, pid)) return error.fail(ESRCH);
  // Sender and target are filled in here, so callers prepare just the type, the arguments and any
  // data.
  message->senderId = context->threadId;
  message->targetId = pid;
  bool failed = false;
  const int result = status->sendPtraceRequestToThread(context, &failed, nullptr, pid, message, reply);
  // The result is an error number when failed is set and the request's answer otherwise. The
  // number alone cannot tell the two apart, so failed has to be tested.
  return failed ? error.fail(result) : result;
}

PtraceMessage messageOf(std::uint32_t kind, std::uint32_t first = 0, std::uint32_t second = 0) {
  PtraceMessage message;
  // Clearing the whole message keeps stack contents out of the fields that a request does not use.
  std::memset(&message, 0, sizeof message);
  message.type = kind;
  message.firstArgument = first;
  message.secondArgument = second;
  return message;
}

SyscallReturn forward(ThreadContext* context, SyscallError error, int pid, std::uint32_t kind, std::uint32_t argument,
                      PtraceMessage* reply) {
  PtraceMessage message = messageOf(kind, argument);
  return send(context, error, pid, &message, reply);
}

// The calling thread becomes traced by its parent: the tracer hears of it as of a new
// traced child, and the thread waits until the tracer has taken it on. A vfork child's
// parent waits in the vfork until the child has executed a program: that program's start
// tells the tracer.
SyscallReturn ptraceTraceMe(ThreadContext* context, SyscallError error) {
  PtraceStatus* status = context->ptraceStatus;
  // A thread has one tracer at a time, so a second TRACEME gets EPERM before any state changes.
  if (status->isTraced()) return error.fail(EPERM);
  FuseLinks::raisePartitionManagerMode(context, FULLY_PRECISE_MODE);
  // The tracer is the parent at this moment. It must be recorded before either path below, the
  // flag for a vfork child or the announcement.
  status->tracerId = getppid();
  if (context->processRelation == ThreadContext::RELATION_VFORK_CHILD) {
    // Waiting here for the tracer would deadlock: the parent cannot answer until this child
    // executes a program or exits. The flag puts the announcement off.
    status->flags |= PtraceStatus::TRACER_TOLD_AT_EXEC;
    return 0;
  }
  SubjectExecutionState state = theSubjectConventions->getExecutionState(context);
  if (status->announceToTracer(context, &state)) context->restartRequested = 1;
  return 0;
}

SyscallReturn ptraceSetOptions(ThreadContext* context, SyscallError error, int pid, std::uint32_t options) {
  if ((options & ~HONOURED_OPTIONS) != 0) reportLogRecord("Unimplemented option(s) 0x%x.", options);
  // Options outside the mask do not fail the call: 0x81 is logged whole, and 0x01 is what the
  // tracee receives.
  return forward(context, error, pid, PTRACE_MSG_SETOPTIONS, options & HONOURED_OPTIONS, nullptr);
}

// A request whose reply's 32-bit value is stored at data.
SyscallReturn ptracePeek(ThreadContext* context, SyscallError error, int pid, std::uint32_t kind,
                         std::uint32_t argument, std::uint32_t data) {
  PtraceMessage reply;
  std::memset(&reply, 0, sizeof reply);
  const SyscallReturn result = forward(context, error, pid, kind, argument, &reply);
  // On failure data is left untouched, because the reply then holds no value to store.
  if (error.isSet()) return result;
  putSubjectWord(data, static_cast<std::uint32_t>(replyWord(reply)));
  // The peeked word travels through data, not the return value, so a word such as 0xffffffff
  // cannot be mistaken for an error.
  return 0;
}

SyscallReturn ptracePeekUser(ThreadContext* context, SyscallError error, int pid, std::uint32_t offset,
                             std::uint32_t data) {
  // Offsets 0 to 64 and 252 to 280 pass when they are multiples of 4: 64 and 252 are accepted,
  // while 66 and 68 give EIO.
  if (offset % WORD != 0 || (offset > LAST_REGISTER_OFFSET && !isDebugRegister(offset))) return error.fail(EIO);
  return ptracePeek(context, error, pid, PTRACE_MSG_PEEKUSR, offset, data);
}

SyscallReturn ptracePokeUser(ThreadContext* context, SyscallError error, int pid, std::uint32_t offset,
                             std::uint32_t value) {
  if (offset % WORD != 0) return error.fail(EIO);
  if (offset <= LAST_REGISTER_OFFSET) {
    PtraceMessage message = messageOf(PTRACE_MSG_POKEUSR, offset, value);
    return send(context, error, pid, &message, nullptr);
  }
  // Debug registers hold 0 anyway, so writing 0 succeeds without a message to the tracee. A
  // nonzero value, or an offset in the gap such as 68, falls through to EIO.
  if (isDebugRegister(offset) && value == 0) return 0;
  return error.fail(EIO);
}

// The host word at address holds the subject word at byte 0, or at byte 4 when the word
// read starts 4 bytes lower so as not to reach into the next page.
std::uintptr_t hostWordAddress(std::uintptr_t address, std::size_t* offset) {
  // For 8-byte host words, a subject word at page offset 4092 has 4 bytes left, so the host word
  // starts at 4088 and the subject word is at its byte 4. At 4088 exactly 8 bytes remain and the
  // address stays as it is.
  const std::uintptr_t inPage = address % SMALLEST_PAGE;
  if (inPage != 0 && SMALLEST_PAGE - inPage < HOST_WORD) {
    *offset = WORD;
    return address - WORD;
  }
  *offset = 0;
  return address;
}

// The tracer writes the word into the tracee's memory from outside, the tracee's
// translator stopped at host level: its own thread waits, with the translations of the
// word discarded, for the flag that says the write is done.
SyscallReturn ptracePokedata(ThreadContext* context, SyscallError error, int pid, std::uint32_t address,
                             std::uint32_t value) {
  PtraceMessage reply;
  std::memset(&reply, 0, sizeof reply);
  // The tracee's answer carries two host addresses, that of the word and that of the flag its
  // thread waits on. Nothing has been stopped yet, so a failure here can simply return.
  const SyscallReturn answered = forward(context, error, pid, PTRACE_MSG_POKEDATA, address, &reply);
  if (error.isSet()) return answered;
  const std::uintptr_t hostAddress = static_cast<std::uintptr_t>(replyWord(reply));
  const std::uintptr_t flagAddress = static_cast<std::uintptr_t>(secondReplyWord(reply));
  // The message went to the thread pid, but the host calls below need the process that runs it.
  const int process = translatorOf(context->ptraceStatus, pid);
  const HostPtrace::Calls& host = HostPtrace::calls();
  // Signals stay blocked until the function returns, so no handler of this thread runs between the
  // stop and the resume.
  AllSignalsBlocked blocked;
  const int stopped = host.stop(process);
  if (stopped != 0) return error.fail(hasEnded(process) ? ESRCH : stopped);
  std::size_t offset = 0;
  const std::uintptr_t wordAddress = hostWordAddress(hostAddress, &offset);
  long word = 0;
  // The host word is wider than the subject's, so it is read first, and the neighbouring bytes go
  // back unchanged.
  int written = host.peekWord(process, wordAddress, &word);
  if (written == 0) {
    std::uint8_t bytes[HOST_WORD];
    std::memcpy(bytes, &word, sizeof bytes);
    // The value is stored as bytes in i386 order at the offset found above. Working on the byte
    // image makes the host's own byte order irrelevant.
    putI386WordAt(bytes + offset, value);
    std::memcpy(&word, bytes, sizeof bytes);
    written = host.pokeWord(process, wordAddress, word);
  }
  // The flag is set even when the write failed, since the tracee's thread would otherwise wait
  // forever. It must come before the resume, while the process is still stopped.
  const int flagged = host.pokeWord(process, flagAddress, 1);
  const int resumed = host.resume(process);
  if (flagged != 0 || resumed != 0) {
    if (hasEnded(process)) return error.fail(ESRCH);
    reportInternalError("Could not poke/continue traced process %d (poke res %ld, err %d; cont res %ld err %d).", pid,
                        flagged != 0 ? -1L : 0L, flagged, resumed != 0 ? -1L : 0L, resumed);
  }
  // A failed write is reported only now, once the tracee has its flag and has been resumed.
  if (written != 0) return error.fail(hasEnded(process) ? ESRCH : written);
  return 0;
}

SyscallReturn ptraceGetRegs(ThreadContext* context, SyscallError error, int pid, std::uint32_t data) {
  PtraceMessage reply;
  std::memset(&reply, 0, sizeof reply);
  const SyscallReturn result = forward(context, error, pid, PTRACE_MSG_GETREGS, 0, &reply);
  if (error.isSet()) return result;
  std::uint32_t words[REGISTER_WORDS];
  getMessageData(reply, words, sizeof words);
  // The 17 words cross in the message as host words, and putSubjectWords gives them their subject
  // layout. The dispatcher has already checked all 68 bytes.
  putSubjectWords(data, words, REGISTER_WORDS);
  return 0;
}

SyscallReturn ptraceSetRegs(ThreadContext* context, SyscallError error, int pid, std::uint32_t data) {
  std::uint32_t words[REGISTER_WORDS];
  getSubjectWords(data, words, REGISTER_WORDS);
  PtraceMessage message = messageOf(PTRACE_MSG_SETREGS);
  // The whole register image is replaced at once; POKEUSR is the request that changes a single
  // word.
  putMessageData(&message, words, sizeof words);
  return send(context, error, pid, &message, nullptr);
}

SyscallReturn ptraceGetFpRegs(ThreadContext* context, SyscallError error, int pid, std::uint32_t data) {
  PtraceMessage reply;
  std::memset(&reply, 0, sizeof reply);
  const SyscallReturn result = forward(context, error, pid, PTRACE_MSG_GETFPREGS, 0, &reply);
  if (error.isSet()) return result;
  FPRegisterRecord record;
  getMessageData(reply, &record, sizeof record);
  // The message carries the host's record. The conversion to the i387 area takes place on the
  // tracer's side, where data is an address.
  SubjectConventions::storeFpRegsToSubject(&record, data);
  return 0;
}

SyscallReturn ptraceSetFpRegs(ThreadContext* context, SyscallError error, int pid, std::uint32_t data) {
  FPRegisterRecord record;
  // Cleared so that any field the load does not set reaches the tracee as zero.
  std::memset(&record, 0, sizeof record);
  SubjectConventions::loadFpRegsFromSubject(data, &record);
  PtraceMessage message = messageOf(PTRACE_MSG_SETFPREGS);
  putMessageData(&message, &record, sizeof record);
  return send(context, error, pid, &message, nullptr);
}

SyscallReturn ptraceGetSiginfo(ThreadContext* context, SyscallError error, int pid, std::uint32_t data) {
  PtraceMessage reply;
  std::memset(&reply, 0, sizeof reply);
  const SyscallReturn result = forward(context, error, pid, PTRACE_MSG_GETSIGINFO, 0, &reply);
  if (error.isSet()) return result;
  siginfo_t info;
  getMessageData(reply, &info, sizeof info);
  X86SigInfo subject;
  std::memset(&subject, 0, sizeof subject);
  // The siginfo crosses between the translators in the host's layout and becomes an i386 one only
  // here. ptraceSetSiginfo converts in the opposite order, before it sends.
  putSiginfo(&subject, &info);
  copyToSubject(data, subject.bytes, sizeof subject.bytes);
  return 0;
}

SyscallReturn ptraceSetSiginfo(ThreadContext* context, SyscallError error, int pid, std::uint32_t data) {
  X86SigInfo subject;
  copyFromSubject(subject.bytes, data, sizeof subject.bytes);
  siginfo_t info;
  // The subject record is filled completely by the copy and needs no clearing, but the host record
  // is sent whole, including fields the conversion may not set.
  std::memset(&info, 0, sizeof info);
  getSiginfo(&info, &subject);
  PtraceMessage message = messageOf(PTRACE_MSG_SETSIGINFO);
  putMessageData(&message, &info, sizeof info);
  return send(context, error, pid, &message, nullptr);
}

SyscallReturn ptraceGetThreadArea(ThreadContext* context, SyscallError error, int pid, std::uint32_t entry,
                                  std::uint32_t data) {
  PtraceMessage reply;
  std::memset(&reply, 0, sizeof reply);
  const SyscallReturn result = forward(context, error, pid, PTRACE_MSG_GET_THREAD_AREA, entry, &reply);
  if (error.isSet()) return result;
  std::uint8_t descriptor[THREAD_AREA_SIZE];
  getMessageData(reply, descriptor, sizeof descriptor);
  // The descriptor is copied as bytes, with no conversion on this side, so the tracee must deliver
  // it already in the subject's layout.
  copyToSubject(data, descriptor, sizeof descriptor);
  return 0;
}

SyscallReturn ptraceGetEventMessage(ThreadContext* context, SyscallError error, int pid, std::uint32_t data) {
  // The event message is one 32-bit value, so the peek path serves it, with an unused argument of
  // 0.
  return ptracePeek(context, error, pid, PTRACE_MSG_GETEVENTMSG, 0, data);
}

// The tracer takes on a running translated process that is not its own.
SyscallReturn ptraceAttach(ThreadContext* context, SyscallError error, int pid) {
  PtraceStatus* status = context->ptraceStatus;
  // This must come before the kill below, where 0 or a negative pid would address a process group
  // or many processes instead of one.
  if (pid <= 0) return error.fail(ESRCH);
  if (pid == 1 || status->hasTracee(pid)) return error.fail(EPERM);
  // Signal 0 delivers nothing; it tests whether the process exists and may be signalled. The errno
  // is saved at once because the report could change it.
  if (SyscallLinks::kill(pid, 0) != 0) {
    const int number = errno;
    if (number != EPERM && number != ESRCH) reportInternalError("Unexpected error from kill(%d, 0): %d.", pid, number);
    return error.fail(number);
  }
  ProcessInformation process(pid, context->processRelation);
  process.determineProcessKind();
  // A process cannot trace itself, so one of its own threads gets EPERM, whereas a process of a
  // kind that cannot be attached counts as not found.
  if (process.kind == ProcessInformation::THIS_PROCESS) return error.fail(EPERM);
  if (process.kind != ProcessInformation::OTHER_PROCESS || process.threadGroup <= 0) return error.fail(ESRCH);
  // The entry has to exist before the message goes out: send then has a start time to compare, and
  // the thread is mapped to its process. Each failure below must take it out again, or a later
  // attach would get EPERM.
  status->addTracee(pid, process.threadGroup, TranslatedPtraceStatus::hostStartTime(pid));
  const SyscallReturn result = forward(context, error, pid, PTRACE_MSG_ATTACH, 0, nullptr);
  if (error.isSet()) {
    status->forgetTracee(pid);
    return result;
  }
  int attached;
  {
    AllSignalsBlocked blocked;
    // The host attach goes to the thread group, the translator process, while the message above
    // went to the thread pid.
    attached = TranslatedPtraceStatus::attachToChildProcess(context, process.threadGroup, false);
  }
  if (attached != 0) {
    status->forgetTracee(pid);
    reportLogRecord("Sent attach message to process %d but couldn't attach! (res %ld).", pid,
                    static_cast<long>(attached));
    return error.fail(attached);
  }
  return 0;
}

// The tracee goes on untraced; its translator leaves host-level control.
SyscallReturn ptraceDetach(ThreadContext* context, SyscallError error, int pid, std::uint32_t signal) {
  if (signal > LAST_SIGNAL) return error.fail(EIO);
  PtraceStatus* status = context->ptraceStatus;
  // Looked up before forgetTracee, after which the map would no longer know the process.
  const int process = translatorOf(status, pid);
  AllSignalsBlocked blocked;
  const SyscallReturn result = forward(context, error, pid, PTRACE_MSG_DETACH, signal, nullptr);
  if (error.isSet()) return result;
  // The host can detach only a stopped process, so the stop must be awaited first.
  TranslatedPtraceStatus::waitForChildToStop(process);
  // The host detach passes signal 0 because the subject's signal has already gone to the tracee in
  // the message.
  const int detached = HostPtrace::calls().detach(process, 0);
  // The tracee is dropped even when the host detach fails, since it has already accepted the
  // message and runs on untraced.
  status->forgetTracee(pid);
  if (detached != 0) {
    if (hasEnded(process)) return error.fail(ESRCH);
    reportInternalError("Sent detach to traced process %d but couldn't detach (res %d).", pid, detached);
  }
  return result;
}

SyscallReturn ptraceKill(ThreadContext* context, SyscallError error, int pid) {
  PtraceStatus* status = context->ptraceStatus;
  // Unlike send, this refuses a pid that is not in the map, so SIGKILL cannot reach a process that
  // is not a tracee. No message is sent, so the kill does not depend on the tracee answering.
  if (!status->hasTracee(pid) || !isStillTheTracee(status, pid)) return error.fail(ESRCH);
  return tkillThread(pid, SIGKILL) == 0 ? 0 : error.fail(errno);
}

// Both helpers test the calling tracer's own memory, where data points; the tracee's address in a
// peek or poke is left for the tracee to judge.
bool writable(ThreadContext* context, std::uint32_t data, std::uint32_t size) {
  return isSubjectExtentAccessible(context, data, size, false, true);
}
bool readable(ThreadContext* context, std::uint32_t data, std::uint32_t size) {
  return isSubjectExtentAccessible(context, data, size, true, false);
}

}  // namespace

// Picks the request's server. Depending on the request, data is an address in the caller's memory
// or a plain value (poked word, signal, options), and only addresses get an extent check. That
// check precedes the forwarding, so EFAULT comes before the tracee is contacted or changed.
SyscallReturn SyscallHandler::ptrace(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t request = call.argument(1);
  const int pid = call.signedArgument(2);
  const std::uint32_t address = call.argument(3);
  const std::uint32_t data = call.argument(4);
  switch (request) {
    case TRACEME:
      return ptraceTraceMe(context, error);
    case PEEKTEXT:
    case PEEKDATA:
      if (!writable(context, data, WORD)) return error.fail(EFAULT);
      return ptracePeek(context, error, pid, PTRACE_MSG_PEEKDATA, address, data);
    case PEEKUSR:
      // The pointer is tested before the offset, so a call with both wrong gets EFAULT, not EIO.
      if (!writable(context, data, WORD)) return error.fail(EFAULT);
      return ptracePeekUser(context, error, pid, address, data);
    case POKETEXT:
    case POKEDATA:
      return ptracePokedata(context, error, pid, address, data);
    case POKEUSR:
      return ptracePokeUser(context, error, pid, address, data);
    case CONT:
    case SYSCALL:
    case SINGLESTEP: {
      // The comparison is unsigned, so a negative signal number such as -1 is also above 64 and
      // gets EIO.
      if (data > LAST_SIGNAL) return error.fail(EIO);
      const std::uint32_t kind =
          request == CONT ? PTRACE_MSG_CONT : request == SYSCALL ? PTRACE_MSG_SYSCALL : PTRACE_MSG_SINGLESTEP;
      return forward(context, error, pid, kind, data, nullptr);
    }
    case KILL:
      return ptraceKill(context, error, pid);
    case GETREGS:
      if (!writable(context, data, REGISTER_WORDS * WORD)) return error.fail(EFAULT);
      return ptraceGetRegs(context, error, pid, data);
    case SETREGS:
      if (!readable(context, data, REGISTER_WORDS * WORD)) return error.fail(EFAULT);
      return ptraceSetRegs(context, error, pid, data);
    case GETFPREGS:
      if (!writable(context, data, I387_AREA_SIZE)) return error.fail(EFAULT);
      return ptraceGetFpRegs(context, error, pid, data);
    case SETFPREGS:
      if (!readable(context, data, I387_AREA_SIZE)) return error.fail(EFAULT);
      return ptraceSetFpRegs(context, error, pid, data);
    case ATTACH:
      return ptraceAttach(context, error, pid);
    case DETACH:
      return ptraceDetach(context, error, pid, data);
    case GETFPXREGS:
    case SETFPXREGS:
      // Refused without asking the tracee, whatever the pid.
      return error.fail(EIO);
    case OLDSETOPTIONS:
    case SETOPTIONS:
      return ptraceSetOptions(context, error, pid, data);
    case GET_THREAD_AREA:
      if (!writable(context, data, THREAD_AREA_SIZE)) return error.fail(EFAULT);
      // Here address is not a memory address but the number of the thread area entry.
      return ptraceGetThreadArea(context, error, pid, address, data);
    case GETEVENTMSG:
      if (!writable(context, data, WORD)) return error.fail(EFAULT);
      return ptraceGetEventMessage(context, error, pid, data);
    case GETSIGINFO:
      if (!writable(context, data, X86SigInfo::SIZE)) return error.fail(EFAULT);
      return ptraceGetSiginfo(context, error, pid, data);
    case SETSIGINFO:
      if (!readable(context, data, X86SigInfo::SIZE)) return error.fail(EFAULT);
      return ptraceSetSiginfo(context, error, pid, data);
    default:
      reportLogRecord("unimplemented cmd 0x%x", request);
      return error.fail(EINVAL);
  }
}
