// The user and group identities: the 16-bit calls of the old i386 interface, their 32-bit
// successors, the saved and file-system ids and the supplementary group list. Every host
// call is a raw system call, so an id changes for the calling thread only, as it does for
// a thread of an i386 process (the C library's wrappers would broadcast the change to
// every host thread, the translator's own among them).
#include <sys/syscall.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386ProcessLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"

namespace {

// The two widths of subject ids: 16 bits for the calls of the old interface, 32 for the
// rest. Host ids are 32 bits.
enum class IdWidth { NARROW, FULL };

constexpr std::uint32_t OVERFLOW_ID = 65534;
constexpr std::uint32_t NARROW_ID_LIMIT = 0x10000;
constexpr std::uint32_t NARROW_UNCHANGED = 0xFFFF;
// The most supplementary groups the kernel keeps (NGROUPS_MAX).
constexpr std::uint32_t MOST_GROUPS = 65536;

const I386Record& idRecord(IdWidth width) { return width == IdWidth::NARROW ? i386record::OLD_ID : i386record::WORD; }
std::uint32_t idBytes(IdWidth width) { return idRecord(width).bytes; }

// An id argument as the host takes it: a 16-bit id of 0xFFFF (leave unchanged) becomes
// -1, other 16-bit ids are zero-extended; a 32-bit id keeps its value (-1 stays -1).
long hostIdOf(IdWidth width, std::uint32_t argument) {
  if (width == IdWidth::FULL) return static_cast<std::int32_t>(argument);
  const std::uint32_t id = argument & 0xFFFF;
  return id == NARROW_UNCHANGED ? -1L : static_cast<long>(id);
}

// A host id as the subject sees it: 16-bit calls cannot show 0x10000 and above.
std::uint32_t subjectIdOf(IdWidth width, std::uint32_t hostId) {
  if (width == IdWidth::FULL || hostId < NARROW_ID_LIMIT) return hostId;
  return OVERFLOW_ID;
}

void storeSubjectIds(std::uint32_t address, IdWidth width, const gid_t* ids, std::uint32_t count) {
  std::vector<HostWord> subjectIds(count);
  for (std::uint32_t i = 0; i < count; ++i) subjectIds[i].value = subjectIdOf(width, ids[i]);
  putI386Records(idRecord(width), address, subjectIds.data(), count);
}

// One to three ids of the call's arguments handed to the host call that changes them,
// after the daemon was told.
SyscallReturn changeIds(ThreadContext* context, SyscallCall call,
                        SyscallError error, long number, int count, IdWidth width) {
  SyscallLinks::ignoreClientOnCredentialChange(context);
  long ids[3] = {};
  for (int i = 0; i < count; ++i) ids[i] = hostIdOf(width, call.argument(i + 1));
  return static_cast<SyscallReturn>(directHostCall(error, number, ids[0], ids[1], ids[2]));
}

SyscallReturn readId(SyscallError error, long number, IdWidth width) {
  const long id = directHostCall(error, number);
  if (error.isSet()) return static_cast<SyscallReturn>(id);
  return static_cast<SyscallReturn>(subjectIdOf(width, static_cast<std::uint32_t>(id)));
}

// getgroups (size, list): the count for size 0 or no list; otherwise the groups stored.
// The host is asked for at most as many groups as it can hold, and only the groups it
// answers need room in the subject's list.
SyscallReturn readGroups(ThreadContext* context, SyscallCall call, SyscallError error, IdWidth width) {
  const std::int32_t size = static_cast<std::int32_t>(call.argument(1));
  const std::uint32_t list = call.argument(2);
  if (size < 0) return error.fail(EINVAL);
  if (size == 0 || list == 0) return static_cast<SyscallReturn>(directHostCall(error, SYS_getgroups, size, 0));
  if (!isSubjectRangeAccessible(context, list, false, true)) return error.fail(EFAULT);
  const std::uint32_t asked = std::min(static_cast<std::uint32_t>(size), MOST_GROUPS);
  std::unique_ptr<gid_t[]> groups(new (std::nothrow) gid_t[asked]);
  if (!groups) return error.fail(ENOMEM);
  const long count = directHostCall(error, SYS_getgroups, static_cast<long>(asked), reinterpret_cast<long>(groups.get()));
  if (error.isSet() || count < 1) return static_cast<SyscallReturn>(count);
  const std::uint32_t stored = static_cast<std::uint32_t>(count);
  if (!isSubjectExtentAccessible(context, list, stored * idBytes(width), false, true)) return error.fail(EFAULT);
  storeSubjectIds(list, width, groups.get(), stored);
  return static_cast<SyscallReturn>(count);
}

// setgroups (size, list): a list the subject may read, of no more groups than the host
// keeps, goes to the host converted; anything else goes with an address the host cannot
// read, so that the host gives its own answer (EINVAL for a negative or too large size,
// EFAULT for a list it would read, success for an empty one).
SyscallReturn writeGroups(ThreadContext* context, SyscallCall call, SyscallError error, IdWidth width) {
  const std::int32_t size = static_cast<std::int32_t>(call.argument(1));
  const std::uint32_t list = call.argument(2);
  const std::uint32_t bytesPerId = idBytes(width);
  if (size <= 0 || static_cast<std::uint32_t>(size) > MOST_GROUPS ||
      !isSubjectExtentAccessible(context, list, static_cast<std::uint32_t>(size) * bytesPerId, true, false)) {
    const long unreadable = width == IdWidth::NARROW
                                ? -1L
                                : static_cast<long>(getInaccessibleTargetAddress(context, list));
    return static_cast<SyscallReturn>(directHostCall(error, SYS_setgroups, size, unreadable));
  }
  const std::uint32_t count = static_cast<std::uint32_t>(size);
  std::vector<HostWord> given(count);
  getI386Records(idRecord(width), list, given.data(), count);
  std::unique_ptr<gid_t[]> groups(new (std::nothrow) gid_t[count]);
  if (!groups) return error.fail(ENOMEM);
  for (std::uint32_t i = 0; i < count; ++i) groups[i] = static_cast<gid_t>(hostIdOf(width, given[i].value));
  return static_cast<SyscallReturn>(
      directHostCall(error, SYS_setgroups, static_cast<long>(count), reinterpret_cast<long>(groups.get())));
}

// getresuid and getresgid (three pointers): the ids stored in order up to the first
// pointer the subject may not write, which makes the answer EFAULT.
SyscallReturn readThreeIds(ThreadContext* context, SyscallCall call, SyscallError error, long number, IdWidth width) {
  std::uint32_t pointers[3];
  bool writable[3];
  for (int i = 0; i < 3; ++i) {
    pointers[i] = call.argument(i + 1);
    writable[i] = isSubjectExtentAccessible(context, pointers[i], idBytes(width), false, true);
  }
  const bool allWritable = writable[0] && writable[1] && writable[2];
  gid_t ids[3] = {0, 0, 0};
  const long result = directHostCall(error, number, reinterpret_cast<long>(&ids[0]), reinterpret_cast<long>(&ids[1]),
                                     reinterpret_cast<long>(&ids[2]));
  if (error.isSet()) return allWritable ? static_cast<SyscallReturn>(result) : error.fail(EFAULT);
  for (int i = 0; i < 3 && writable[i]; ++i) storeSubjectIds(pointers[i], width, &ids[i], 1);
  return allWritable ? 0 : error.fail(EFAULT);
}

}  // namespace

SyscallReturn SyscallHandler::setuid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setuid, 1, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::setgid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setgid, 1, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::setreuid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setreuid, 2, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::setregid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setregid, 2, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::setresuid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setresuid, 3, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::setresgid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setresgid, 3, IdWidth::NARROW);
}
// The file-system id calls answer the previous id, which is not narrowed.
SyscallReturn SyscallHandler::setfsuid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setfsuid, 1, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::setfsgid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setfsgid, 1, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::setreuid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setreuid, 2, IdWidth::FULL);
}
SyscallReturn SyscallHandler::setregid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setregid, 2, IdWidth::FULL);
}
SyscallReturn SyscallHandler::setresuid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setresuid, 3, IdWidth::FULL);
}
SyscallReturn SyscallHandler::setresgid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setresgid, 3, IdWidth::FULL);
}
SyscallReturn SyscallHandler::setfsuid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setfsuid, 1, IdWidth::FULL);
}
SyscallReturn SyscallHandler::setfsgid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return changeIds(context, call, error, SYS_setfsgid, 1, IdWidth::FULL);
}
// The 32-bit setgid changes the group without telling the daemon.
SyscallReturn SyscallHandler::setgid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return static_cast<SyscallReturn>(
      directHostCall(error, SYS_setgid, hostIdOf(IdWidth::FULL, call.argument(1))));
}

SyscallReturn SyscallHandler::getuid16(ThreadContext*, SyscallCall call, SyscallError error) {
  return readId(error, SYS_getuid, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::getgid16(ThreadContext*, SyscallCall call, SyscallError error) {
  return readId(error, SYS_getgid, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::geteuid16(ThreadContext*, SyscallCall call, SyscallError error) {
  return readId(error, SYS_geteuid, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::getegid16(ThreadContext*, SyscallCall call, SyscallError error) {
  return readId(error, SYS_getegid, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::getuid(ThreadContext*, SyscallCall call, SyscallError error) {
  return readId(error, SYS_getuid, IdWidth::FULL);
}
SyscallReturn SyscallHandler::getgid(ThreadContext*, SyscallCall call, SyscallError error) {
  return readId(error, SYS_getgid, IdWidth::FULL);
}
SyscallReturn SyscallHandler::geteuid(ThreadContext*, SyscallCall call, SyscallError error) {
  return readId(error, SYS_geteuid, IdWidth::FULL);
}
SyscallReturn SyscallHandler::getegid(ThreadContext*, SyscallCall call, SyscallError error) {
  return readId(error, SYS_getegid, IdWidth::FULL);
}

SyscallReturn SyscallHandler::getgroups16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return readGroups(context, call, error, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::getgroups(ThreadContext* context, SyscallCall call, SyscallError error) {
  return readGroups(context, call, error, IdWidth::FULL);
}
SyscallReturn SyscallHandler::setgroups16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return writeGroups(context, call, error, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::setgroups(ThreadContext* context, SyscallCall call, SyscallError error) {
  return writeGroups(context, call, error, IdWidth::FULL);
}

SyscallReturn SyscallHandler::getresuid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return readThreeIds(context, call, error, SYS_getresuid, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::getresgid16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return readThreeIds(context, call, error, SYS_getresgid, IdWidth::NARROW);
}
SyscallReturn SyscallHandler::getresuid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return readThreeIds(context, call, error, SYS_getresuid, IdWidth::FULL);
}
SyscallReturn SyscallHandler::getresgid(ThreadContext* context, SyscallCall call, SyscallError error) {
  return readThreeIds(context, call, error, SYS_getresgid, IdWidth::FULL);
}

// A root process becoming another user will no longer be able to write the shared caches:
// its translations are saved first, and discarded after the change (whatever the host
// answered), the subject resuming after the call through the run loop. The code-manager
// lock is never held across the host call. Any other change only tells the daemon.
SyscallReturn SyscallHandler::setuid(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t uid = call.argument(1);
  int probeFlag = 0;
  const long translatorUid = directHostCall(SyscallError{&probeFlag, nullptr}, SYS_geteuid);
  const bool leavingRoot = probeFlag == 0 && translatorUid == 0 && uid != 0;
  if (leavingRoot) {
    acquireCodeManagerLock(context);
    if (theCodeManager != nullptr) theCodeManager->saveAllPartitionCaches(context);
    releaseStaticLock(&codeManagerLock, context);
  } else {
    SyscallLinks::ignoreClientOnCredentialChange(context);
  }
  const SyscallReturn result =
      static_cast<SyscallReturn>(directHostCall(error, SYS_setuid, hostIdOf(IdWidth::FULL, uid)));
  if (leavingRoot) {
    leaveCurrentPartition(context);
    acquireCodeManagerLock(context);
    if (theCodeManager != nullptr) theCodeManager->flushAllPartitions(context);
    releaseStaticLock(&codeManagerLock, context);
    restartRunLoopAfterSyscall = 1;
  }
  return result;
}
