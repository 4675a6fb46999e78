/*
 * Replaces the running program on behalf of the subject: it copies path, arguments and environment
 * out of subject memory, examines the file, and then has the host execute either the translator or
 * the file itself. The thread's ArgvManager carries the argument list and environment array
 * through all steps, while an ExecData channel carries state that does not travel on the command
 * line. Checks that can refuse the call come before the channel is opened, so they need no
 * undoing. After that point the host's execve either succeeds and never returns, or fails, and
 * then signal actions, descriptors, affinity and the daemon listener are put back.
 */
#include "fuse/syscalls-Slinux/Execve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "binUtils/fileLoader-elf/ELFFilePeeker.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/EnvVarManager.h"
#include "fuse/common/ExecData.h"
#include "fuse/common/FileExaminer.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/ArgvManager.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StringCopy.h"

// Read once at start-up, so a later change of the host's limit is not noticed. The argument and
// environment totals are both measured against it.
const long ARG_MAX = sysconf(_SC_ARG_MAX);

namespace {

constexpr std::size_t JAILED_PATH_BYTES = 4096;
constexpr int LAST_SIGNAL = 64;
constexpr long HEADER_BYTES = static_cast<long>(sizeof(ExecDataHeader));

// A negative descriptor or a failed flag read is silently ignored, so callers may pass a
// descriptor that is not open.
void setCloseOnExec(int fd, bool on) {
  if (fd < 0) return;
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return;
  fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC));
}

// A malloc'd option word: the letter and the number in the given format.
char* optionWord(const char* format, int value) {
  // Both paths return malloc'd memory, so the list can take ownership in either case. The format
  // sets the base: 26 gives "-f1a" with "-f%x" but "-D26" with "-D%d".
  char* word = nullptr;
  if (asprintf(&word, format, value) < 0) return strdup("");
  return word;
}

// The 32-bit pointer in slot i of a subject pointer array; false when the slot cannot be
// read (or lies beyond 4 GiB).
bool readPointer(ThreadContext* context, std::uint32_t array, std::uint32_t index, std::uint32_t* pointer) {
  // Computed in 64 bits so that the address cannot wrap to low memory. With array 0xfffffffc, slot
  // 0 ends exactly at 4 GiB and is accepted, while slot 1 starts there and is refused.
  const std::uint64_t slot = std::uint64_t{array} + std::uint64_t{index} * 4;
  if (slot + 4 > 0x100000000ull) return false;
  if (!isSubjectExtentAccessible(context, static_cast<std::uint32_t>(slot), 4, true, false)) return false;
  *pointer = getSubjectWord(static_cast<std::uint32_t>(slot));
  return true;
}

// A scratch buffer for one subject argument or environment string.
std::unique_ptr<char[]> stringBuffer() { return std::unique_ptr<char[]>(new char[SUBJECT_ARGUMENT_STRING_BYTES + 1]); }

// The subject string at address into buffer: 0 with its length, EFAULT, or E2BIG when it
// does not fit in SUBJECT_ARGUMENT_STRING_BYTES with its NUL. The i386 kernel refuses such a
// string; the host's limit may be larger, and block B has none.
int copyArgumentString(ThreadContext* context, std::uint32_t address, char* buffer, std::uint32_t* length) {
  const int failure = copySubjectString(context, address, buffer, SUBJECT_ARGUMENT_STRING_BYTES, length);
  return failure == ENAMETOOLONG ? E2BIG : failure;
}

bool isElf64PowerPc(const FileExaminer* examiner) { return examiner->machineKind == ELF_MACHINE_PPC64; }

// Block B: every argument of the list with its NUL, back to back; the list then keeps
// only argument 0.
void moveArgumentsToBlockB(ArgvManager* list, ExecData* data) {
  // The block is sized from totalBytes, so that total must equal the sum of all lengths with their
  // NULs: "ls" and "-l" take 3 + 3 = 6 bytes. Count and length are recorded before the list is cut
  // down, since keepOnlyFirst changes it.
  ExecDataHeader* header = data->header;
  header->argumentCount = static_cast<std::int32_t>(list->count());
  header->blockBLength = static_cast<std::int32_t>(list->totalBytes);
  char* block = new char[list->totalBytes];
  char* at = block;
  for (LiteListNode<ArgvManager::Argument*>* node = list->arguments.head; node != nullptr; node = node->next) {
    const std::size_t length = std::strlen(node->item->text) + 1;
    std::memcpy(at, node->item->text, length);
    at += length;
  }
  data->blockB = block;
  data->ownsBlockB = true;
  list->keepOnlyFirst();
}

// The header of the hand-over: markers (set by ExecData), block A when the subject's root
// is not the base root, the parent flag, the process name, the daemon client's stamp and
// the thread's ptrace state.
void fillHeader(ThreadContext* context, const char* subjectPath, ExecData* data) {
  ExecDataHeader* header = data->header;
  const BaseFuse::WorldRootRecord* base = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const BaseFuse::WorldRootRecord* chroot = BaseFuse::getWorldRootRecord(BaseFuse::CHROOT_WORLD_ROOT);
  if (chroot->length != base->length) {
    // Block A is borrowed from the world root record, hence the cleared ownership flag.
    data->blockA = const_cast<char*>(chroot->text);
    data->ownsBlockA = false;
    header->blockALength = static_cast<std::int32_t>(chroot->length);
  }
  header->checkWorkingDirectory = reportParentAsInit;
  // The process name is the last path component, cut to the header field: "/usr/bin/ls" gives
  // "ls", and a path without a slash is used whole.
  const char* slash = std::strrchr(subjectPath, '/');
  boundedStringCopy(header->processName, slash != nullptr ? slash + 1 : subjectPath, sizeof header->processName);
  if (const QuenlarkServerChannel* channel = context->serverChannel) {
    header->startStamp[0] = static_cast<std::uint64_t>(channel->stamp.seconds);
    header->startStamp[1] = static_cast<std::uint64_t>(channel->stamp.nanoseconds);
  }
  if (const PtraceStatus* ptrace = context->ptraceStatus) {
    header->tracerId = static_cast<std::uint32_t>(ptrace->tracerId);
    header->ptraceWord = ptrace->options;
    header->ptraceHalfWord = ptrace->restartKind == PtraceStatus::SYSCALL_RESTART ? 1 : 0;
    header->ptraceWordToo = ptrace->flags;
  }
}

// The channel, written: a pipe unless block B is present or the header and block A do
// not fit in one atomic pipe write (or the pipe's limit cannot be read); then a file.
void sendHandOver(ExecData* data) {
  // The first attempt picks the channel by block B alone. If that channel cannot take the header
  // and block A in one write, it is torn down and a file is opened instead.
  BaseFuse* fuse = theFuse;
  const std::int32_t blockA = data->header->blockALength;
  fuse->startExecData(data, data->header->blockBLength > 0);
  if (!data->holdsInOneWrite(HEADER_BYTES + (blockA > 0 ? blockA : 0))) {
    close(data->writeFd);
    // The write end was just closed here; marking it -1 keeps closeExecDataChannel from closing
    // the same number again.
    fuse->execDataWriteFd = -1;
    fuse->closeExecDataChannel();
    fuse->startExecData(data, true);
  }
  fuse->finishExecData(data);
}

}  // namespace

// Control comes back here only when the exec failed. The list is cleared on each such return, so
// partly copied arguments do not leak into the thread's next call.
SyscallReturn SyscallHandler::execve(ThreadContext* context, SyscallCall call, SyscallError error) {
  const SyscallReturn result =
      performExecve(context, error, call.argument(1), call.argument(2), call.argument(3));
  context->argvManager.clear();
  return result;
}

// A null argv counts as an empty list. Strings are appended one by one, and the size limit is
// tested after each, so an endless array stops with E2BIG. On failure the strings already appended
// stay in the list for the caller to clear.
SyscallReturn copySubjectArguments(ThreadContext* context, SyscallError error, std::uint32_t argv, ArgvManager* list) {
  if (argv == 0) return 0;
  std::unique_ptr<char[]> buffer = stringBuffer();
  for (std::uint32_t index = 0;; ++index) {
    std::uint32_t pointer = 0;
    if (!readPointer(context, argv, index, &pointer)) return error.fail(EFAULT);
    if (pointer == 0) return 0;
    std::uint32_t length = 0;
    if (int failure = copyArgumentString(context, pointer, buffer.get(), &length)) return error.fail(failure);
    char* text = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(text, buffer.get(), length + 1);
    list->append(text, true);
    if (list->totalBytes >= static_cast<std::size_t>(ARG_MAX)) return error.fail(E2BIG);
  }
}

// Works in two passes: the first counts the pointers so that the array can be sized, the second
// copies the strings. rawSize totals the strings as the subject wrote them, and prefixedSize
// totals the translator's own variables plus the subject's strings with their prefix. "A=1" adds 4
// to the first and 4 plus the prefix length to the second.
SyscallReturn buildExecEnvironment(ThreadContext* context, SyscallError error, std::uint32_t envp,
                                   std::uint32_t* rawSize, std::uint32_t* prefixedSize) {
  ArgvManager* list = &context->argvManager;
  std::uint32_t count = 0;
  for (std::uint32_t pointer = 1; envp != 0; ++count) {
    if (!readPointer(context, envp, count, &pointer)) return error.fail(EFAULT);
    if (pointer == 0) break;
  }
  std::uint32_t own = 0;
  std::size_t ownBytes = 0;
  char** array = envVarManager.createEnvironmentArray(true, count, &own, &ownBytes);
  delete[] list->stringArray;
  // Stored in the list before it is filled, so an early return below does not lose it.
  list->stringArray = array;
  *rawSize = 0;
  *prefixedSize = static_cast<std::uint32_t>(ownBytes);
  if (count == 0) return 0;
  std::unique_ptr<char[]> buffer = stringBuffer();
  for (std::uint32_t index = 0; index < count; ++index) {
    std::uint32_t pointer = 0;
    if (!readPointer(context, envp, index, &pointer)) return error.fail(EFAULT);
    // The array is read again from subject memory, which may have changed since the count; a null
    // that appears now ends the list early.
    if (pointer == 0) break;
    std::uint32_t length = 0;
    if (int failure = copyArgumentString(context, pointer, buffer.get(), &length)) return error.fail(failure);
    // The translator's own entries fill slots 0 to own - 1. With own = 5 and two subject strings,
    // those go to slots 5 and 6.
    array[own + index] = AbstractEnvVarManager::makeSubjectVariableName(buffer.get());
    *rawSize += length + 1;
    *prefixedSize += static_cast<std::uint32_t>(length + 1 + AbstractEnvVarManager::SUBJECT_PREFIX_LENGTH);
  }
  return 0;
}

// Recognises a path that names one of this process's own descriptors and returns its number, or -1
// for anything else. For "/proc/123/fd/7" the pid has length 3, the text after it is "/fd/7", and
// the result is 7 if 123 is this process.
int getOwnProcFdDescriptor(ThreadContext* context, const char* jailedPath) {
  const long prefix = BaseFuse::worldRootPrefixLength(jailedPath, BaseFuse::BASE_WORLD_ROOT);
  if (prefix < 0) return -1;
  const char* rest = jailedPath + prefix;
  // The prefix must end at a component boundary, or the match with the root was only textual.
  if (*rest != '/' && *rest != '\0') return -1;
  if (std::strncmp(rest, "/proc/", 6) != 0) return -1;
  std::uint32_t length = 0;
  std::uint32_t pid = 0;
  if (parseProcPid(rest, &length, &pid) == 0 || pid > 0x7fffffff) return -1;
  const char* after = rest + 6 + length;
  if (std::strncmp(after, "/fd/", 4) != 0) return -1;
  const char* digits = after + 4;
  long fd = 0;
  const char* p = digits;
  while (*p >= '0' && *p <= '9') {
    fd = fd * 10 + (*p - '0');
    // Tested after each digit, so the running value cannot overflow however long the number is.
    if (fd > 0x7fffffff) return -1;
    ++p;
  }
  // Refuses an empty number and anything after the digits, such as "/fd/" or "/fd/7/x".
  if (p == digits || *p != '\0') return -1;
  ProcessInformation information(static_cast<std::int32_t>(pid), static_cast<std::int32_t>(context->processRelation));
  information.determineProcessKind();
  return information.kind == ProcessInformation::THIS_PROCESS ? static_cast<int>(fd) : -1;
}

// Turns "ls -l" with program /bin/ls into "-argv0 ls /bin/ls -l", which keeps the subject's
// argument 0 apart from the path. An empty list gets "" as argument 0. The owned flag tells the
// list whether the path is its to free.
void insertArgv0Option(ArgvManager* list, const char* programPath, bool owned) {
  ArgvManager::Argument* first = list->takeFirst();
  list->prepend(const_cast<char*>(programPath), owned);
  if (first != nullptr) {
    list->prepend(first->text, first->ownsText);
    delete first;
  } else {
    list->prepend(const_cast<char*>(""), false);
  }
  list->prepend(const_cast<char*>("-argv0"), false);
}

// Words are prepended, so the last one added comes first. Besides adding options, this quiets the
// daemon listener: a vfork child ends it, other processes suspend it and let the control
// descriptor survive the exec. restoreAfterFailedExecve undoes both cases and must change along
// with this.
void addTranslatorDescriptorOptions(ThreadContext* context, ArgvManager* list) {
  if (QuenlarkServerChannel* channel = context->serverChannel) {
    if (channel->ctrlFD != -1) list->prepend(optionWord("-f%x", channel->ctrlFD), true);
    if (context->processRelation != ThreadContext::RELATION_VFORK_CHILD) {
      setCloseOnExec(channel->ctrlFD, false);
      if (channel->listener != nullptr) channel->listener->suspend();
    } else if (channel->listener != nullptr) {
      channel->listener->terminateAndWaitForExit();
    }
  }
  list->prepend(optionWord("-F%x", theFuse->execDataReadFd), true);
}

// Returns a malloc'd path that the caller frees. The subject's own spelling is kept only when the
// host finds the same device and inode under it as under the jailed path; otherwise, with a
// different root for example, it could name another file.
char* choosePathForKernelExec(FileExaminer* examiner, const char* subjectPath, const char* jailedPath) {
  if (std::strcmp(examiner->path, jailedPath) != 0) return strdup(examiner->path);
  struct stat given;
  struct stat jailed;
  if (stat(subjectPath, &given) == 0 && stat(jailedPath, &jailed) == 0 && given.st_dev == jailed.st_dev &&
      given.st_ino == jailed.st_ino)
    return strdup(subjectPath);
  return strdup(jailedPath);
}

bool interpreterChainIsSpecialPath(FileExaminer* examiner) {
  if (examiner == nullptr) return false;
  if (examiner->kind == FILE_KIND_SPECIAL) return true;
  // Follows scripts whose interpreter is again a script, until a special file, another kind or a
  // null examiner ends the chain.
  return examiner->kind == FILE_KIND_SCRIPT && interpreterChainIsSpecialPath(examiner->interpreterExaminer);
}

void restoreAfterFailedExecve(ThreadContext* context) {
  theFuse->closeExecDataChannel();
  QuenlarkServerChannel* channel = context->serverChannel;
  if (channel == nullptr) return;
  if (context->processRelation == ThreadContext::RELATION_VFORK_CHILD) {
    if (channel->listener == nullptr) return;
    // The listener was ended rather than suspended in this case, so it has to be started anew and
    // waited for.
    SyscallLinks::restartDaemonListener(context);
    channel->listener->waitUntilStarted();
    return;
  }
  setCloseOnExec(channel->ctrlFD, true);
  if (channel->listener != nullptr) channel->listener->resume();
}

SyscallReturn performExecve(ThreadContext* context, SyscallError error, std::uint32_t pathAddress, std::uint32_t argv,
                            std::uint32_t envp) {
  ArgvManager* list = &context->argvManager;
  std::unique_ptr<char[]> subjectPath(new char[SUBJECT_PATH_COPY_BYTES]);
  if (int failure = copySubjectPath(context, pathAddress, subjectPath.get())) return error.fail(failure);
  if (SyscallReturn failure = copySubjectArguments(context, error, argv, list)) return failure;
  std::uint32_t rawSize = 0;
  std::uint32_t prefixedSize = 0;
  if (SyscallReturn failure = buildExecEnvironment(context, error, envp, &rawSize, &prefixedSize)) return failure;
  // Each total may be below the limit while their sum is not, so the sum is tested too, in 64 bits
  // so it cannot wrap.
  if (std::uint64_t{static_cast<std::uint32_t>(list->totalBytes)} + rawSize >= static_cast<std::uint64_t>(ARG_MAX))
    return error.fail(E2BIG);

  std::unique_ptr<char[]> jailed(new char[JAILED_PATH_BYTES]);
  if (int failure = BaseFuse::jailSubjectPath(subjectPath.get(), jailed.get(), JAILED_PATH_BYTES,
                                              BaseFuse::CANONICALISE_FOLLOW_ALL, nullptr))
    return error.fail(failure);
  const int ownDescriptor = getOwnProcFdDescriptor(context, jailed.get());

  // The examiner lives until the exec: the list borrows its interpreter path.
  FileExaminer examiner(jailed.get(), ownDescriptor, fileSignatures);
  const bool examined = examiner.examine(context, true);
  // EACCES is let through: a file that cannot be examined may still be executable, so the host's
  // execve gives the answer. Such a file counts as neither script nor subject program and takes
  // the kernel path below.
  if (!examined && examiner.error != EACCES)
    return error.fail(examiner.error != 0 ? static_cast<int>(examiner.error) : ENOEXEC);
  const bool script = examined && examiner.kind == FILE_KIND_SCRIPT;
  if (script)
    list->setProgramPath(subjectPath.get(), examiner.interpreterName,
                         examiner.interpreterArgument[0] != '\0' ? examiner.interpreterArgument : nullptr);

  // Who runs the program, decided before anything is written.
  const bool underTranslator = examined && examiner.isSubjectProgram;
  const bool reexecute = underTranslator && examiner.kind != FILE_KIND_SPECIAL &&
                         !(script && interpreterChainIsSpecialPath(&examiner)) && !examiner.checkPermissions();
  // An examined file that is not a subject program is refused, except for effective user 0 with a
  // 64-bit PowerPC ELF file whose permission bits are exactly 0111; mode 0755 does not qualify.
  if (!reexecute && examined && !underTranslator &&
      !(geteuid() == 0 && isElf64PowerPc(&examiner) && (examiner.fileStatus.st_mode & 0777) == 0111))
    return error.fail(ENOEXEC);

  ExecData data;
  fillHeader(context, subjectPath.get(), &data);
  // Only a translator reads block B; a native program keeps its arguments on its command
  // line, where the host's limit answers for them.
  if (underTranslator && list->count() > 0 &&
      std::uint64_t{list->totalBytes} + prefixedSize >= static_cast<std::uint64_t>(ARG_MAX) / 2)
    moveArgumentsToBlockB(list, &data);
  // Has to follow the block B decision, which affects the choice of channel, and precede the
  // descriptor options, which put the channel's read end on the command line.
  sendHandOver(&data);

  const char* execPath = nullptr;
  std::unique_ptr<char, decltype(&std::free)> kernelPath(nullptr, &std::free);
  int programDescriptor = -1;
  bool programDescriptorOwned = false;
  int programDescriptorFlags = 0;
  if (reexecute) {
    // The resulting order is translator path, -D, -F, -f, -argv0, argument 0, program, remaining
    // arguments; -D and -f appear only when there is a descriptor to name.
    insertArgv0Option(list, script ? examiner.interpreterTargetPath : examiner.path, false);
    addTranslatorDescriptorOptions(context, list);
    // The program the new translator loads (a script's interpreter) is handed on as the
    // descriptor examined here, never opened by its name again.
    FileExaminer* loaded = script ? examiner.interpreterExaminer : &examiner;
    if (loaded->fd >= 0) {
      programDescriptor = loaded->fd;
      programDescriptorOwned = loaded->ownsFd;
      // Ownership moves to the local flag, so the examiner leaves the descriptor alone and the
      // failure path below closes it once.
      loaded->ownsFd = false;
      programDescriptorFlags = fcntl(programDescriptor, F_GETFD);
      setCloseOnExec(programDescriptor, false);
      list->prepend(optionWord("-D%d", programDescriptor), true);
    }
    execPath = FuseLinks::translatorPath();
    list->prepend(const_cast<char*>(execPath), false);
  } else {
    kernelPath.reset(script ? strdup(examiner.interpreterExaminer->path)
                            : choosePathForKernelExec(&examiner, subjectPath.get(), jailed.get()));
    insertArgv0Option(list, kernelPath.get(), false);
    addTranslatorDescriptorOptions(context, list);
    execPath = kernelPath.get();
  }

  char** arguments = list->buildArgumentArray();
  // From here on the thread's host state is changed for the new program; each step is undone after
  // a failed exec.
  FuseLinks::resetAffinityMaskForThread(context);
  struct sigaction savedActions[LAST_SIGNAL + 1];
  std::memset(savedActions, 0, sizeof savedActions);
  // An exec resets caught signals to their default but keeps ignored ones ignored, so the
  // subject's ignored signals must be ignored on the host at this moment to carry over.
  SignalManagerAboveOS::installIgnoredSignals(context, savedActions, LAST_SIGNAL);
  const int failure = SyscallLinks::hostExecve(execPath, arguments, list->stringArray);

  FuseLinks::reEnableAffinityMaskForThread(context);
  SignalManagerAboveOS::restoreIgnoredSignalActions(context, savedActions, LAST_SIGNAL);
  restoreAfterFailedExecve(context);
  if (programDescriptor != -1) {
    // A descriptor the examiner had opened is closed; a borrowed one belongs to the subject and
    // gets back the flags it had, provided they could be read.
    if (programDescriptorOwned)
      close(programDescriptor);
    else if (programDescriptorFlags >= 0)
      fcntl(programDescriptor, F_SETFD, programDescriptorFlags);
  }
  return error.fail(failure);
}
