// System V semaphores and message queues: the i386 ipc call decoded, its records converted
// and the operation handed to the host's own ipc call with the same numbers. The calls
// that may block (semop, semtimedop, msgsnd, msgrcv) go through the interruptible wrapper,
// so that a pending subject signal ends them.
#include "fuse/syscalls-Slinux/IpcCalls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386IpcLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/TextFileBuffer.h"

namespace IpcLinks {
// The pointers themselves can be reassigned. The two limit files are read once, at the first use
// of hostLimits, so pointing these elsewhere later changes nothing; the listing's path is used
// anew at each lookup.
const char* semaphoreListing = "/proc/sysvipc/sem";
const char* semaphoreLimits = "/proc/sys/kernel/sem";
const char* messageLimit = "/proc/sys/kernel/msgmax";
}  // namespace IpcLinks

namespace {

// The multiplexer's operations.
enum IpcCall : std::uint32_t {
  SEMOP = 1,
  SEMGET = 2,
  SEMCTL = 3,
  SEMTIMEDOP = 4,
  MSGSND = 11,
  MSGRCV = 12,
  MSGGET = 13,
  MSGCTL = 14,
  SHMAT = 21,
  SHMDT = 22,
  SHMGET = 23,
  SHMCTL = 24,
};

// The control commands, in the low byte of the command word; IPC_64 picks the 64-forms.
enum ControlCommand : std::int32_t {
  RMID = 0,
  SET = 1,
  STAT = 2,
  INFO = 3,
  MSG_STAT_COMMAND = 11,
  MSG_INFO_COMMAND = 12,
  GETALL_COMMAND = 13,
  SETALL_COMMAND = 17,
  SETVAL_COMMAND = 16,
  SEM_STAT_COMMAND = 18,
  // The upper end of doSemctl's range check, which compares with this name: a command with a
  // higher number would be refused there before its case is reached.
  SEM_INFO_COMMAND = 19,
};
constexpr std::int32_t IPC_64_BIT = IPC_64_COMMAND;
// Asks the host for the 64-form whatever form the subject uses, because getSemaphoreCount reads
// the answer as a HostSemid64.
constexpr std::int32_t HOST_STAT_64 = STAT | IPC_64_BIT;

// The host's limits, read once; the kernel's defaults when a file cannot be read.
struct IpcLimits {
  // The first bounds the operations of one semop; the second bounds a sent message and caps the
  // host buffer of a received one.
  long operationsPerCall = 500;
  long largestMessage = 8192;
};

// True only when all count numbers were read. A short file may have filled the first entries by
// then, so callers use the array only after true.
bool readNumbers(const char* path, long* numbers, int count) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  int read = 0;
  while (read < count && std::fscanf(file, "%ld", &numbers[read]) == 1) read++;
  std::fclose(file);
  return read == count;
}

// The function's static is initialised once, even when several threads arrive together; a limit
// changed on the host afterwards is not noticed. Each limit falls back to its default
// independently of the other.
const IpcLimits& hostLimits() {
  static const IpcLimits limits = [] {
    IpcLimits read;
    long semaphore[3];
    // The kernel lists SEMMSL, SEMMNS, SEMOPM and SEMMNI in that order, so the third number is the
    // operations allowed in one call.
    if (readNumbers(IpcLinks::semaphoreLimits, semaphore, 3)) read.operationsPerCall = semaphore[2];
    long message;
    if (readNumbers(IpcLinks::messageLimit, &message, 1)) read.largestMessage = message;
    return read;
  }();
  return limits;
}

long hostAddress(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

SyscallReturn hostIpc(SyscallError error, IpcCall call, long first, long second, long third, const void* pointer) {
  return hostIpcCall(error, call, first, second, third, pointer);
}

// The host's ipc call through the interruptible wrapper: EINTR without entering the kernel
// while a subject signal is pending.
SyscallReturn interruptibleHostIpc(ThreadContext* context, SyscallError error, IpcCall call, long first, long second,
                                   long third, const void* pointer, long fifth = 0) {
  long result = 0;
  // A failure is reported through the caller's error flag, so callers test error.isSet() before
  // they take the result for a count.
  invokeNativeSyscall6(&result, error.flag, error.passedOn, context, SYS_ipc, call, first, second, third,
                       hostAddress(pointer), fifth);
  return static_cast<SyscallReturn>(result);
}

// The host's semun: val in its first four bytes, or a pointer filling all eight.
union HostSemun {
  std::int32_t value;
  void* pointer;
};

SyscallReturn hostSemctl(SyscallError error, std::int32_t semid, std::int32_t semnum, std::int32_t command,
                         void* pointer) {
  HostSemun argument{};
  argument.pointer = pointer;
  // The ipc call takes the address of the union, not its contents, and the kernel fetches the
  // semctl argument through it; the local therefore has to live until the call returns.
  return hostIpc(error, SEMCTL, semid, semnum, command, &argument);
}

// semop and semtimedop: the operations converted; above the host's bound E2BIG before any
// subject memory is read.
SyscallReturn semaphoreOperations(ThreadContext* context, SyscallError error, IpcCall call, std::int32_t semid,
                                  std::uint32_t count, std::uint32_t operations, std::uint32_t timeout) {
  // The count is unsigned, so a subject's -1 arrives as 4294967295 and is refused here too, before
  // it can size the vector. A count of zero passes and is left to the host to answer.
  if (count > static_cast<unsigned long>(hostLimits().operationsPerCall)) return error.fail(E2BIG);
  const std::uint32_t bytes = count * i386record::SEMBUF.bytes;
  if (!isSubjectExtentAccessible(context, operations, bytes, true, false)) return error.fail(EFAULT);
  std::vector<HostSembuf> host(count);
  getI386Records(i386record::SEMBUF, operations, host.data(), count);
  struct timespec hostTimeout;
  const struct timespec* timeoutArgument = nullptr;
  // Plain semop ignores the fifth word. A null timeout in semtimedop leaves timeoutArgument null,
  // which means waiting without end; hostTimeout is filled only when it is used.
  if (call == SEMTIMEDOP && timeout != 0) {
    if (!isSubjectExtentAccessible(context, timeout, i386record::TIMESPEC.bytes, true, false))
      return error.fail(EFAULT);
    getI386Records(i386record::TIMESPEC, timeout, &hostTimeout);
    timeoutArgument = &hostTimeout;
  }
  return interruptibleHostIpc(context, error, call, semid, count, 0, host.data(), hostAddress(timeoutArgument));
}

SyscallReturn messageSend(ThreadContext* context, SyscallError error, std::int32_t msqid, std::int32_t size,
                          std::int32_t flags, std::uint32_t message) {
  // Both bounds are needed before the cast and the allocation: a negative size would turn into a
  // huge unsigned one, and the upper limit keeps the host buffer small.
  if (size < 0 || size > hostLimits().largestMessage) return error.fail(EINVAL);
  const std::uint32_t text = static_cast<std::uint32_t>(size);
  if (!isSubjectExtentAccessible(context, message, i386record::MESSAGE_HEAD.bytes + text, true, false))
    return error.fail(EFAULT);
  // The message type is a long, four bytes for the i386 subject and eight on a 64-bit host, so the
  // text begins at a different offset on each side. Head and text are therefore copied separately.
  std::vector<std::uint8_t> host(sizeof(HostMessageHead) + text);
  getI386Records(i386record::MESSAGE_HEAD, message, host.data());
  copyFromSubject(host.data() + sizeof(HostMessageHead), message + i386record::MESSAGE_HEAD.bytes, text);
  return interruptibleHostIpc(context, error, MSGSND, msqid, size, flags, host.data());
}

// msgrcv of the old call form: the block names the buffer and the type. The host buffer
// holds at most the host's largest message.
SyscallReturn messageReceive(ThreadContext* context, SyscallError error, std::int32_t msqid, std::int32_t size,
                             std::int32_t flags, std::uint32_t block) {
  if (size < 0) return error.fail(EINVAL);
  if (!isSubjectExtentAccessible(context, block, i386record::MESSAGE_RECEIVE.bytes, true, false))
    return error.fail(EFAULT);
  HostMessageReceive receive = getI386Record<HostMessageReceive>(i386record::MESSAGE_RECEIVE, block);
  // The subject's buffer address must be saved here, since the same field is overwritten below
  // with the host buffer's address before the record goes to the kernel.
  const auto message = static_cast<std::uint32_t>(receive.buffer);
  // Only the head can be checked now; how much text follows is not known until the host has
  // answered, and the full length is checked then.
  if (!isSubjectExtentAccessible(context, message, i386record::MESSAGE_HEAD.bytes, false, true))
    return error.fail(EFAULT);
  // The capped length is also what the host is told, so it cannot write past the buffer. With a
  // limit of 8192, a subject offering 1000000 bytes gets a host buffer for 8192 bytes of text.
  const long text = std::min<long>(size, hostLimits().largestMessage);
  std::vector<std::uint8_t> host(sizeof(HostMessageHead) + static_cast<std::size_t>(text));
  receive.buffer = static_cast<std::uint64_t>(hostAddress(host.data()));
  const SyscallReturn received = interruptibleHostIpc(context, error, MSGRCV, msqid, text, flags, &receive);
  if (error.isSet()) return received;
  // The result counts the text alone, without the type in front of it, hence the head's size is
  // added in the check that follows.
  const auto count = static_cast<std::uint32_t>(received);
  if (!isSubjectExtentAccessible(context, message, i386record::MESSAGE_HEAD.bytes + count, false, true))
    return error.fail(EFAULT);
  putI386Records(i386record::MESSAGE_HEAD, message, host.data());
  copyToSubject(message + i386record::MESSAGE_HEAD.bytes, host.data() + sizeof(HostMessageHead), count);
  return received;
}

// The host record of either form, large enough for both.
union HostStatus {
  HostSemidOld semaphoreOld;
  HostSemid64 semaphore;
  HostMsqidOld messageOld;
  HostMsqid64 message;
};

SyscallReturn messageControl(ThreadContext* context, SyscallError error, std::int32_t msqid, std::int32_t command,
                             std::uint32_t buffer) {
  const std::int32_t operation = command & 0xFF;
  // The 64 bit stays in the command passed on, so the same bit selects the host's record and the
  // table that converts it; clearing it in one place only would mismatch the two.
  const I386Record& form = (command & IPC_64_BIT) != 0 ? i386record::MSQID64_DS : i386record::MSQID_DS;
  HostStatus status{};
  HostMsginfo limits{};
  switch (operation) {
    case RMID:
      return hostIpc(error, MSGCTL, msqid, command, 0, nullptr);
    case SET:
      return controlFromSubject(context, error, MSGCTL, msqid, command, form, buffer, &status);
    case STAT:
    case MSG_STAT_COMMAND:
      return controlToSubject(context, error, MSGCTL, msqid, command, form, buffer, &status);
    case INFO:
    case MSG_INFO_COMMAND:
      // The limits have a single layout, so the form chosen above does not apply here.
      return controlToSubject(context, error, MSGCTL, msqid, command, i386record::MSGINFO, buffer, &limits);
    default:
      return error.fail(EINVAL);
  }
}

// The count of the set's line in the host's listing (after the column header: key, semid,
// perms, nsems, ...), or -1 without one.
long countFromListing(std::int32_t semid) {
  const int fd = ::open(IpcLinks::semaphoreListing, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  TextFileBuffer listing(fd);
  int readError = 0;
  const bool read = listing.readFile(readError);
  ::close(fd);
  // The descriptor was just closed and its number may be reused at once by another thread, so the
  // buffer object must not keep it.
  listing.fd = -1;
  if (!read || listing.text == nullptr) return -1;
  const char* line = std::strchr(listing.text, '\n');
  // line stands on a newline here, first the one ending the column header; the increment steps to
  // the next line's start, and a zero there is the end of the listing.
  while (line != nullptr && *++line != '\0') {
    long fields[4];
    int found = 0;
    const char* at = line;
    while (found < 4) {
      while (*at == ' ' || *at == '\t') at++;
      // Stops a short line at its own end, so that its missing fields are not taken from the line
      // below; found then stays under four and the line is passed over.
      if (*at == '\0' || *at == '\n') break;
      char* end = nullptr;
      fields[found++] = std::strtol(at, &end, 10);
      while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\n') end++;
      at = end;
    }
    // A line beginning "0 32769 600 4" gives fields 0, 32769, 600 and 4, so a lookup of semid
    // 32769 returns 4.
    if (found == 4 && fields[1] == semid) return fields[3];
    line = std::strchr(line, '\n');
  }
  return -1;
}

// GETALL and SETALL: the values as 16-bit words, as many as the set holds.
SyscallReturn semaphoreValues(ThreadContext* context, SyscallError error, std::int32_t semid, std::int32_t command,
                              std::uint32_t array, bool set) {
  // The call itself does not say how long the array is, so the set's size has to be known before
  // subject memory can be checked or copied.
  const SyscallReturn count = getSemaphoreCount(semid, error);
  if (error.isSet()) return count;
  const auto values = static_cast<std::uint32_t>(count);
  // SETALL reads the array and GETALL writes it, so the two access flags are opposites. A set of 4
  // semaphores needs 8 bytes.
  if (!isSubjectExtentAccessible(context, array, values * 2, set, !set)) return error.fail(EFAULT);
  std::vector<std::uint16_t> host(values);
  // image holds the words in the subject's little-endian order and host the same values in the
  // host's own; the halfword helpers convert between them.
  std::vector<std::uint8_t> image(values * 2);
  if (set) {
    copyFromSubject(image.data(), array, values * 2);
    for (std::uint32_t i = 0; i < values; i++) host[i] = i386HalfWordAt(&image[2 * i]);
  }
  const SyscallReturn result = hostSemctl(error, semid, 0, command, host.data());
  // A failed GETALL leaves the subject's array untouched.
  if (!set && !error.isSet()) {
    for (std::uint32_t i = 0; i < values; i++) putI386HalfWordAt(&image[2 * i], host[i]);
    copyToSubject(array, image.data(), values * 2);
  }
  return result;
}

}  // namespace

SyscallReturn getSemaphoreCount(std::int32_t semid, SyscallError error) {
  HostSemid64 status{};
  int failed = 0;
  // The probe has a flag of its own, so a refused IPC_STAT does not mark the caller's error while
  // the listing may still supply the count.
  const SyscallError probe{&failed, error.passedOn};
  const SyscallReturn result = hostSemctl(probe, semid, 0, HOST_STAT_64, &status);
  if (!probe.isSet()) return static_cast<SyscallReturn>(status.nsems);
  // With the probe's flag set, result is the errno. Only EACCES goes on to the listing, which
  // shows sets the caller has no permission to read; other errors are the final answer.
  if (result != EACCES) return error.fail(result);
  const long count = countFromListing(semid);
  return count < 0 ? error.fail(EACCES) : static_cast<SyscallReturn>(count);
}

SyscallReturn doSemctl(ThreadContext* context, SyscallError error, std::int32_t semid, std::int32_t semnum,
                       std::int32_t command, std::uint32_t argument) {
  const std::int32_t operation = command & 0xFF;
  // Accepts low bytes 0 to 3 and 11 to 19. Command 0x110, for example, has low byte 16 and is
  // SETVAL with the 64 bit set.
  if (command < 0 || operation > SEM_INFO_COMMAND || (operation >= 4 && operation <= 10)) return error.fail(EINVAL);
  // The argument is the address of the word holding the union, and it is checked for every
  // command: even IPC_RMID, which does not use the word, gets EFAULT when it is unreadable.
  if (!isSubjectExtentAccessible(context, argument, 4, true, false)) return error.fail(EFAULT);
  const std::uint32_t value = getSubjectWord(argument);
  const I386Record& form = (command & IPC_64_BIT) != 0 ? i386record::SEMID64_DS : i386record::SEMID_DS;
  HostStatus status{};
  switch (operation) {
    case SETVAL_COMMAND: {
      HostSemun host{};
      // Stored through the four-byte member on purpose: on a big-endian host the first four bytes
      // of a pointer are its high half, and a small value stored that way would be read as 0.
      host.value = static_cast<std::int32_t>(value);
      return hostIpc(error, SEMCTL, semid, semnum, command, &host);
    }
    case STAT:
    case SEM_STAT_COMMAND: {
      // For this command the word just read is itself a subject address, checked for writing
      // before the host is asked, so a bad one costs no host call.
      if (!isSubjectExtentAccessible(context, value, form.bytes, false, true)) return error.fail(EFAULT);
      const SyscallReturn result = hostSemctl(error, semid, semnum, command, &status);
      if (!error.isSet()) putI386Records(form, value, &status);
      return result;
    }
    case SET: {
      if (!isSubjectExtentAccessible(context, value, form.bytes, true, false)) return error.fail(EFAULT);
      getI386Records(form, value, &status);
      return hostSemctl(error, semid, semnum, command, &status);
    }
    case INFO:
    case SEM_INFO_COMMAND: {
      if (!isSubjectExtentAccessible(context, value, i386record::SEMINFO.bytes, false, true)) return error.fail(EFAULT);
      HostSeminfo limits{};
      const SyscallReturn result = hostSemctl(error, semid, semnum, command, &limits);
      if (!error.isSet()) putI386Records(i386record::SEMINFO, value, &limits);
      return result;
    }
    case GETALL_COMMAND:
    case SETALL_COMMAND:
      // The word is the address of the array; semnum is dropped, since these commands act on the
      // whole set.
      return semaphoreValues(context, error, semid, command, value, operation == SETALL_COMMAND);
    default:  // IPC_RMID, GETPID, GETVAL, GETNCNT, GETZCNT: the union unread
      return hostSemctl(error, semid, semnum, command, nullptr);
  }
}

SyscallReturn SyscallHandler::ipc(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t operation = call.argument(1);
  // Argument 1 is the operation, so the call's own parameters start at argument 2; what each means
  // depends on the case below.
  const std::int32_t first = call.signedArgument(2);
  const std::int32_t second = call.signedArgument(3);
  const std::int32_t third = call.signedArgument(4);
  const std::uint32_t pointer = call.argument(5);
  const std::uint32_t fifth = call.argument(6);
  switch (operation) {
    case SEMOP:
    case SEMTIMEDOP:
      // The count is taken again as unsigned instead of from second, so that it is not
      // sign-extended on its way to the bound check.
      return semaphoreOperations(context, error, static_cast<IpcCall>(operation), first, call.argument(3),
                                 pointer, fifth);
    case SEMGET:
      return hostIpc(error, SEMGET, first, second, third, nullptr);
    case SEMCTL:
      return doSemctl(context, error, first, second, third, pointer);
    case MSGSND:
      return messageSend(context, error, first, second, third, pointer);
    case MSGRCV:
      return messageReceive(context, error, first, second, third, pointer);
    case MSGGET:
      return hostIpc(error, MSGGET, first, second, 0, nullptr);
    case MSGCTL:
      return messageControl(context, error, first, second, pointer);
    case SHMAT:
      // In the ipc convention shmat's flags travel in second, the wanted address in pointer, and
      // third is where the resulting address is to be stored.
      return doShmat(context, error, first, pointer, second, static_cast<std::uint32_t>(third));
    case SHMDT:
      return doShmdt(context, pointer) ? 0 : error.fail(EINVAL);
    case SHMGET:
      // The size is read unsigned: 0x80000000 reaches the host as 2147483648, where the signed
      // second would widen to a negative long.
      return hostIpc(error, SHMGET, first, static_cast<long>(call.argument(3)), third, nullptr);
    case SHMCTL:
      return doShmctl(context, error, first, second, pointer);
    default:
      reportLogRecord("X-PSyscalls::Linux_ipc:Unimplemented case %d", static_cast<int>(operation));
      return error.fail(ENOSYS);
  }
}
