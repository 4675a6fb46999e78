// Process control, the kernel log and capabilities; machine administration, port-I/O
// permission, process groups and sessions, and the calls passed on to the host.
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386ProcessLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Size of a process name in prctl: the most that is read when setting one, and exactly what is
// written when getting one.
constexpr std::uint32_t PROCESS_NAME_BYTES = 16;

// Asks for the effective user, as the kernel-log and port calls need; acct asks for the real user
// instead.
bool translatorIsRoot() { return geteuid() == 0; }

// The prctl options the host serves with the subject's arguments.
constexpr std::uint32_t PR_SET_PDEATHSIG_OPTION = 1;
constexpr std::uint32_t PR_GET_PDEATHSIG_OPTION = 2;
constexpr std::uint32_t PR_SET_NAME_OPTION = 15;
constexpr std::uint32_t PR_GET_NAME_OPTION = 16;

SyscallReturn setProcessNameFromSubject(ThreadContext* context, SyscallError error, std::uint32_t address) {
  // The name ends at its NUL or after 16 bytes; a name running into unreadable memory
  // before either is refused.
  const std::uint32_t readable = accessibleSubjectLength(context, address, PROCESS_NAME_BYTES, true, false);
  // Not even the first byte can be read, so there is no name to look at.
  if (readable == 0) return error.fail(EFAULT);
  // One byte longer than the most that is copied, and zeroed, so a name filling all 16 bytes
  // without a NUL is still terminated.
  char name[PROCESS_NAME_BYTES + 1] = {};
  copyFromSubject(name, address, readable);
  // Five readable bytes "abcde" followed by unreadable memory are refused, while 16 readable bytes
  // without a NUL are accepted as a full-length name.
  if (readable < PROCESS_NAME_BYTES && std::memchr(name, '\0', readable) == nullptr) return error.fail(EFAULT);
  theFuse->setProcessName(context, name);
  // The calling thread's host thread too, for the host's view of this process.
  prctl(PR_SET_NAME, name);
  return 0;
}

SyscallReturn getProcessNameToSubject(ThreadContext* context, SyscallError error, std::uint32_t address) {
  // All 16 bytes have to be writable even when the name is shorter, because the copy below always
  // writes the full size.
  if (!isSubjectExtentAccessible(context, address, PROCESS_NAME_BYTES, false, true)) return error.fail(EFAULT);
  char name[PROCESS_NAME_BYTES];
  theFuse->getProcessName(context, name);
  copyToSubject(address, name, PROCESS_NAME_BYTES);
  return 0;
}

// Capability sets: a header of version and pid, then one data record of three words
// (effective, permitted, inheritable) for the first version and two for the 64-bit ones.
constexpr std::uint32_t CAPABILITY_VERSION_1 = 0x19980330;
constexpr std::uint32_t CAPABILITY_VERSION_2 = 0x20071026;
constexpr std::uint32_t CAPABILITY_VERSION_3 = 0x20080522;
// The largest count capabilityRecordCount returns. capget and capset size their host arrays by it,
// so a version with more records needs both changed together.
constexpr std::uint32_t CAPABILITY_MOST_RECORDS = 2;

// Records the header's version calls for; 0 for a version the host refuses.
std::uint32_t capabilityRecordCount(std::uint32_t version) {
  if (version == CAPABILITY_VERSION_1) return 1;
  if (version == CAPABILITY_VERSION_2 || version == CAPABILITY_VERSION_3) return 2;
  // Zero is not an error here: the call still goes to the host, which refuses the version, and
  // capget can then pass back the version the host prefers.
  return 0;
}

// Reads subject memory without checking it, so the header must have passed
// checkCapabilityPointers, or at least its first test, beforehand.
HostCapabilityHeader readCapabilityHeader(std::uint32_t address) {
  return getI386Record<HostCapabilityHeader>(i386record::CAPABILITY_HEADER, address);
}

// The records a capability call's data pointer covers, with its header readable (and
// writable when the host writes it back); EFAULT through *failure otherwise.
bool checkCapabilityPointers(ThreadContext* context, std::uint32_t header, std::uint32_t data, bool write,
                             std::uint32_t* records) {
  *records = 0;
  // With write set the header must be writable as well as readable, since capget stores the host's
  // header back into it.
  const bool headerAccessible = isSubjectExtentAccessible(context, header, I386_CAPABILITY_HEADER_BYTES, true, write);
  if (!headerAccessible) return false;
  *records = capabilityRecordCount(readCapabilityHeader(header).version);
  // The data is checked for exactly the records the version calls for: two records of three words,
  // 24 bytes, for a 64-bit version. A null pointer or a refused version has no records to copy and
  // passes unchecked.
  if (data != 0 && *records != 0 &&
      !isSubjectExtentAccessible(context, data, *records * I386_CAPABILITY_DATA_BYTES, true, write))
    return false;
  return true;
}

// A subject name of at most 4097 bytes up to its NUL, for the host calls that take a name
// and its length: the host reads the copy. EFAULT when the name runs into unreadable
// memory first.
constexpr std::uint32_t SUBJECT_STRING_BYTES = 4097;

// Serves sethostname and setdomainname. The subject's address means nothing to the host, so a
// local copy takes its place for the duration of the call.
SyscallReturn passNameToHost(ThreadContext* context, SyscallCall call, SyscallError error, long number) {
  const std::uint32_t address = call.argument(1);
  const long length = call.argument(2);
  // A null name goes on as null with its length, which leaves the answer to the host.
  if (address == 0) return static_cast<SyscallReturn>(directHostCall(error, number, 0, length));
  const std::uint32_t readable = accessibleSubjectLength(context, address, SUBJECT_STRING_BYTES, true, false);
  if (readable == 0) return error.fail(EFAULT);
  // Zeroed and one byte longer than the longest copy, so the string is terminated even if all 4097
  // bytes were read without a NUL.
  char name[SUBJECT_STRING_BYTES + 1] = {};
  copyFromSubject(name, address, readable);
  // A short readable stretch is acceptable only if the NUL lies within it; otherwise the name
  // continues into memory that cannot be read.
  if (readable < SUBJECT_STRING_BYTES && std::memchr(name, '\0', readable) == nullptr) return error.fail(EFAULT);
  // The length is the one the subject gave, not the length of the copied string.
  return static_cast<SyscallReturn>(directHostCall(error, number, reinterpret_cast<long>(name), length));
}

// Reboot commands: the two that only switch Ctrl-Alt-Del pass to the host; the four that
// would stop the machine end the process instead.
constexpr std::uint32_t REBOOT_CAD_OFF = 0;
constexpr std::uint32_t REBOOT_CAD_ON = 0x89ABCDEF;
constexpr std::uint32_t REBOOT_RESTART = 0x01234567;
constexpr std::uint32_t REBOOT_POWER_OFF = 0x4321FEDC;
constexpr std::uint32_t REBOOT_RESTART_WITH_COMMAND = 0xA1B2C3D4;
constexpr std::uint32_t REBOOT_HALT = 0xCDEF0123;

// Ports are numbered from 0 to 0xFFFF; this is the exclusive end that ioperm compares its range
// with.
constexpr std::uint64_t IO_PORT_COUNT = 0x10000;

// Answers for iopl and ioperm without asking the host: root is told that the access is granted,
// anyone else gets EPERM, and the host's port permissions stay as they are.
SyscallReturn portAccessAnswer(SyscallError error) { return translatorIsRoot() ? 0 : error.fail(EPERM); }

// Kernel-log actions.
constexpr std::uint32_t SYSLOG_READ = 2;
constexpr std::uint32_t SYSLOG_READ_ALL = 3;
constexpr std::uint32_t SYSLOG_READ_CLEAR = 4;
constexpr std::uint32_t SYSLOG_CONSOLE_LEVEL = 8;
constexpr std::uint32_t SYSLOG_SIZE_BUFFER = 10;

}  // namespace

SyscallReturn SyscallHandler::prctl(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t option = call.argument(1);
  // Options are admitted by name and everything else falls to EINVAL. A new option needs its own
  // case, and one that takes a pointer needs that pointer converted before the host sees it.
  switch (option) {
    case PR_SET_PDEATHSIG_OPTION:
    case 3:  // PR_GET_DUMPABLE
    case 4:  // PR_SET_DUMPABLE
    case 7:  // PR_GET_KEEPCAPS
    case 8:  // PR_SET_KEEPCAPS
      // These options take and return plain numbers, so the arguments can go to the host
      // unconverted.
      return static_cast<SyscallReturn>(directHostCall(error, SYS_prctl, option, call.argument(2),
                                                       call.argument(3), call.argument(4),
                                                       call.argument(5)));
    case PR_GET_PDEATHSIG_OPTION: {
      const std::uint32_t address = call.argument(2);
      // The result's address is checked before the host is asked, so a bad pointer is EFAULT
      // without any host call.
      if (!isSubjectExtentAccessible(context, address, 4, false, true)) return error.fail(EFAULT);
      // The host writes the signal number here, because a subject address is not one it can write
      // to; the value is then stored in the subject's word.
      int signal = 0;
      const SyscallReturn result = static_cast<SyscallReturn>(
          directHostCall(error, SYS_prctl, option, reinterpret_cast<long>(&signal), call.argument(3),
                         call.argument(4), call.argument(5)));
      // On failure the subject's word keeps its old contents and the errno is passed back.
      if (error.isSet()) return result;
      putSubjectWord(address, static_cast<std::uint32_t>(signal));
      return result;
    }
    case 5:   // PR_GET_UNALIGN
    case 6:   // PR_SET_UNALIGN
    case 11:  // PR_GET_FPEXC
    case 12:  // PR_SET_FPEXC
    case 13:  // PR_GET_TIMING
    case 14:  // PR_SET_TIMING
      reportInternalError("Unimplemented prctl command: %d", static_cast<int>(option));
      return 0;
    case PR_SET_NAME_OPTION:
      return setProcessNameFromSubject(context, error, call.argument(2));
    case PR_GET_NAME_OPTION:
      return getProcessNameToSubject(context, error, call.argument(2));
    default:
      // 0, the floating-point emulation options 9 and 10, and everything from 17 on: no
      // option of the host's (a seccomp filter of i386 numbers among them) is reached.
      return error.fail(EINVAL);
  }
}

SyscallReturn SyscallHandler::syslog(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t type = call.argument(1);
  const std::uint32_t buffer = call.argument(2);
  // Taken as signed so that a negative length is recognised: 0xFFFFFFFF becomes -1 and is refused
  // below.
  const std::int32_t length = static_cast<std::int32_t>(call.argument(3));
  // Reading the whole log and asking for its size are open to everyone. The privilege test comes
  // before the switch, so an unknown action is EPERM for an ordinary user and EINVAL for root.
  if (type != SYSLOG_READ_ALL && type != SYSLOG_SIZE_BUFFER && !translatorIsRoot()) return error.fail(EPERM);
  switch (type) {
    case SYSLOG_READ:
    case SYSLOG_READ_ALL:
    case SYSLOG_READ_CLEAR: {
      // The order of the tests decides the answer: a null buffer is EINVAL even with length 0,
      // while a length of 0 succeeds before the buffer's address is examined.
      if (buffer == 0 || length < 0) return error.fail(EINVAL);
      if (length == 0) return 0;
      if (!isSubjectRangeAccessible(context, buffer, false, true)) return error.fail(EFAULT);
      if (type != SYSLOG_READ) return 0;  // the log is empty
      // Nothing is ever logged: a read waits for a signal.
      long result = 0;
      // pause ends only when a signal arrives. It goes through the interruptible wrapper, as a
      // direct host call would not take part in the handling of the subject's pending signals.
      invokeNativeSyscall0(&result, error.flag, error.passedOn, context, SYS_pause);
      return static_cast<SyscallReturn>(result);
    }
    case SYSLOG_CONSOLE_LEVEL:
      // A level from 1 to 8 is accepted but not applied; the host's console level does not change.
      return length >= 1 && length <= 8 ? 0 : error.fail(EINVAL);
    case SYSLOG_SIZE_BUFFER:
      // The size is the host's real one. This action uses neither a buffer nor a length, so both
      // go as 0.
      return static_cast<SyscallReturn>(directHostCall(error, SYS_syslog, type, 0, 0));
    case 0:  // close
    case 1:  // open
    case 5:  // clear
    case 6:  // console off
    case 7:  // console on
    case 9:  // size unread
      // Accepted without effect. For the unread size the 0 is also the answer itself, in keeping
      // with a log that is always empty.
      return 0;
    default:
      return error.fail(EINVAL);
  }
}

SyscallReturn SyscallHandler::capget(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t header = call.argument(1);
  const std::uint32_t data = call.argument(2);
  std::uint32_t records = 0;
  // Asks for write access too, because both the header and the data are stored back below.
  if (!checkCapabilityPointers(context, header, data, true, &records)) return error.fail(EFAULT);
  HostCapabilityHeader hostHeader = readCapabilityHeader(header);
  HostCapabilityData hostData[CAPABILITY_MOST_RECORDS] = {};
  // The array is filled from the subject first, so the copy back returns the subject's own values
  // wherever the host wrote nothing. With a refused version records is 0 and nothing is read.
  if (data != 0) getI386Records(i386record::CAPABILITY_DATA, data, hostData, records);
  // A null data pointer stays null, which lets the subject ask only for the version the host
  // prefers.
  const SyscallReturn result = static_cast<SyscallReturn>(directHostCall(
      error, SYS_capget, reinterpret_cast<long>(&hostHeader), data != 0 ? reinterpret_cast<long>(hostData) : 0));
  // The host names its preferred version also when it refuses the subject's.
  if (!error.isSet() || result == EINVAL) putI386Records(i386record::CAPABILITY_HEADER, header, &hostHeader);
  // Data is stored only on success and only for the records the version has, so a version 1 caller
  // with room for one record is not overrun by a second.
  if (!error.isSet() && data != 0) putI386Records(i386record::CAPABILITY_DATA, data, hostData, records);
  return result;
}

SyscallReturn SyscallHandler::capset(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t header = call.argument(1);
  const std::uint32_t data = call.argument(2);
  std::uint32_t records = 0;
  // Write access is not required, since capset stores nothing in the subject's memory.
  if (!checkCapabilityPointers(context, header, data, false, &records)) return error.fail(EFAULT);
  HostCapabilityHeader hostHeader = readCapabilityHeader(header);
  HostCapabilityData hostData[CAPABILITY_MOST_RECORDS] = {};
  if (data != 0) getI386Records(i386record::CAPABILITY_DATA, data, hostData, records);
  // Whether the caller may set these capabilities is for the host to decide; only the layout and
  // the addresses are converted here.
  return static_cast<SyscallReturn>(directHostCall(error, SYS_capset, reinterpret_cast<long>(&hostHeader),
                                                   data != 0 ? reinterpret_cast<long>(hostData) : 0));
}

SyscallReturn SyscallHandler::sync(ThreadContext*, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_sync));
}

SyscallReturn SyscallHandler::acct(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The translator's real user, as the kernel asks of the caller.
  if (::getuid() != 0) return error.fail(EPERM);
  const std::uint32_t path = call.argument(1);
  // A null path switches accounting off, so it has to bypass the path conversion, which expects a
  // name.
  if (path == 0) return static_cast<SyscallReturn>(directHostCall(error, SYS_acct, 0));
  pathcall::CallPath file;
  const SyscallReturn failed = pathcall::anchoredPathOf(context, error, path, file);
  // The error flag and not the returned value tells whether the conversion failed.
  if (error.isSet()) return failed;
  // file.host is used while file is still in scope; the object has to outlive the host call.
  return static_cast<SyscallReturn>(directHostCall(error, SYS_acct, reinterpret_cast<long>(file.host)));
}

// The path is converted to the one the host should open, and the flags in the second argument pass
// unchanged. Privilege is not tested here as it is in acct, so the host decides.
SyscallReturn SyscallHandler::swapon(ThreadContext* context, SyscallCall call, SyscallError error) {
  pathcall::CallPath file;
  const SyscallReturn failed = pathcall::anchoredPathOf(context, error, call.argument(1), file);
  if (error.isSet()) return failed;
  return static_cast<SyscallReturn>(
      directHostCall(error, SYS_swapon, reinterpret_cast<long>(file.host), call.argument(2)));
}

SyscallReturn SyscallHandler::swapoff(ThreadContext* context, SyscallCall call, SyscallError error) {
  pathcall::CallPath file;
  const SyscallReturn failed = pathcall::anchoredPathOf(context, error, call.argument(1), file);
  // A path that cannot be converted ends the call here with the conversion's errno, before the
  // host is involved.
  if (error.isSet()) return failed;
  return static_cast<SyscallReturn>(directHostCall(error, SYS_swapoff, reinterpret_cast<long>(file.host)));
}

// Both numbers are sign-extended into the host's longs, so 0xFFFFFFFF arrives as -1 and not as
// 4294967295. Process numbers need no conversion, as the subject uses the host's.
SyscallReturn SyscallHandler::setpgid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(
      directHostCall(error, SYS_setpgid, call.signedArgument(1), call.signedArgument(2)));
}

SyscallReturn SyscallHandler::getppid(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t relation = context->processRelation;
  // With reportParentAsInit set the parent is reported as process 1, except to vfork children and
  // children sharing memory with their parent, which still get the host's answer.
  if (reportParentAsInit != 0 && relation != ThreadContext::RELATION_VFORK_CHILD &&
      relation != ThreadContext::RELATION_MEMORY_SHARING_CHILD)
    return 1;
  return static_cast<SyscallReturn>(directHostCall(error, SYS_getppid));
}

SyscallReturn SyscallHandler::getpgrp(ThreadContext*, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_getpgrp));
}

SyscallReturn SyscallHandler::setsid(ThreadContext*, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_setsid));
}

// The number goes to the host as it is; 0 asks about the calling process.
SyscallReturn SyscallHandler::getpgid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_getpgid, call.signedArgument(1)));
}

SyscallReturn SyscallHandler::getsid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_getsid, call.signedArgument(1)));
}

// The name set is the host's own, so the call succeeds only where the host grants the translator
// that right.
SyscallReturn SyscallHandler::sethostname(ThreadContext* context, SyscallCall call, SyscallError error) {
  return passNameToHost(context, call, error, SYS_sethostname);
}

SyscallReturn SyscallHandler::setdomainname(ThreadContext* context, SyscallCall call, SyscallError error) {
  return passNameToHost(context, call, error, SYS_setdomainname);
}

SyscallReturn SyscallHandler::reboot(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The command is the third argument. The first two are the call's magic numbers, which are
  // looked at only by the host, and so only for the two Ctrl-Alt-Del commands.
  const std::uint32_t command = call.argument(3);
  switch (command) {
    case REBOOT_CAD_OFF:
    case REBOOT_CAD_ON:
      // The fourth argument goes along unconverted; these two commands do not use it.
      return static_cast<SyscallReturn>(directHostCall(error, SYS_reboot, call.argument(1),
                                                       call.argument(2), command, call.argument(4)));
    case REBOOT_RESTART:
    case REBOOT_POWER_OFF:
    case REBOOT_RESTART_WITH_COMMAND:
    case REBOOT_HALT:
      reportInternalError("Unimplemented reboot command: %d (do you really want to reboot?)",
                          static_cast<int>(command));
      return 0;
    default:
      // Unknown commands are refused here, so a command the host might know but this switch does
      // not is never carried out.
      return error.fail(EINVAL);
  }
}

SyscallReturn SyscallHandler::iopl(ThreadContext* context, SyscallCall call, SyscallError error) {
  // Levels run from 0 to 3. The argument is unsigned, so a negative level such as -1 appears as
  // 4294967295 and is refused by the same test.
  if (call.argument(1) > 3) return error.fail(EINVAL);
  return portAccessAnswer(error);
}

SyscallReturn SyscallHandler::ioperm(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t from = call.argument(1);
  // Counts from 0x80000000 on become negative and are refused with 0. From port 0x3F8 a count of 8
  // ends at 0x400 and is accepted; from 0xFFFF a count of 2 ends at 0x10001 and is EINVAL.
  const std::int32_t count = static_cast<std::int32_t>(call.argument(2));
  // The end is computed in 64 bits: a range wrapping past 4 GiB is no range of ports.
  if (count <= 0 || std::uint64_t{from} + static_cast<std::uint64_t>(count) > IO_PORT_COUNT)
    return error.fail(EINVAL);
  // Giving up access needs no privilege, so it succeeds for every user once the range is valid.
  if (call.argument(3) == 0) return 0;
  return portAccessAnswer(error);
}

SyscallReturn SyscallHandler::vhangup(ThreadContext*, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_vhangup));
}

// Subject descriptors carry the host's numbers, so the descriptor goes on without a lookup. Sign
// extension keeps -1 a bad descriptor for the host.
SyscallReturn SyscallHandler::fdatasync(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(directHostCall(error, SYS_fdatasync, call.signedArgument(1)));
}

SyscallReturn SyscallHandler::readahead(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The 64-bit offset comes in two 32-bit arguments, which moves the byte count to argument 4. A
  // high half of 1 with a low half of 0 means offset 4294967296.
  const std::int64_t offset = call.joinedArguments(2, 3);
  return static_cast<SyscallReturn>(directHostCall(error, SYS_readahead, call.signedArgument(1),
                                                   static_cast<long>(offset), call.argument(4)));
}
