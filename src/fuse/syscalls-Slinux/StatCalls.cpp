// The calls that describe a file or a file system: the old, new and 64-bit stat forms by
// path, by path without following and by descriptor; statfs, fstatfs and their 64-bit
// forms; ustat and sysfs. The host's records become the i386 records in subject memory,
// checked whole before anything is asked of the host.
#include "fuse/syscalls-Slinux/StatCalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/common/JailedPaths.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativePathCalls.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace pathcall;

namespace {

// The host's world corrections of a host stat result: a directory's link count at its
// target path (null: none), a link's size as the subject reads its text (link: its target
// path, or null).
void correctHostStatus(struct stat* status, const char* directory, const char* link) {
  // Callers pass the path without knowing what it names, so the mode decides whether the
  // correction applies. The order matters: the host's status must already be filled in.
  if (directory != nullptr && S_ISDIR(status->st_mode))
    status->st_nlink = static_cast<nlink_t>(correctLinkCountForEscapedSubdirs(directory, static_cast<long>(status->st_nlink)));
  // The result is added to the host's size, not stored over it, so it acts as a difference: a size
  // of 20 and a result of -5 would show the subject 15.
  if (link != nullptr && S_ISLNK(status->st_mode)) status->st_size += readJailedSymlinkTarget(link, status->st_mode);
}

// The three i386 stat records: their size and writer (false: the record cannot hold the
// status, nothing written).
struct StatRecord {
  std::uint32_t bytes;
  bool (*put)(std::uint32_t address, const struct stat& host);
};
// Gives putStat64 the signature the record table needs. It always answers true, so the 64-bit
// calls never end in EOVERFLOW on this account.
bool putWholeStat64(std::uint32_t address, const struct stat& host) {
  putStat64(address, host);
  return true;
}
// Size and writer are kept together so that the extent checked before the host call is the one for
// the record written after it.
constexpr StatRecord OLD_STAT = {I386_OLD_STAT_BYTES, &putOldStat};
constexpr StatRecord NEW_STAT = {I386_NEW_STAT_BYTES, &putNewStat};
constexpr StatRecord STAT64 = {I386_STAT64_BYTES, &putWholeStat64};

using PathStatus = SyscallReturn (*)(ThreadContext*, SyscallError, CallPath&, struct stat*);

// The shared body of the six stat calls by path; the status function decides whether a final link
// is followed, the record what is written. The path is copied before the buffer is checked, so a
// path failure is the one reported when both are bad.
SyscallReturn statOfPath(ThreadContext* context, SyscallCall call,
                         SyscallError error, PathStatus status, const StatRecord& record) {
  const std::uint32_t buffer = call.argument(2);
  CallPath path;
  if (int failure = path.copy(context, call.argument(1))) return error.fail(failure);
  // Checked for writing over the whole record before the host is asked, so a bad buffer fails
  // before the file is looked up.
  if (!isSubjectExtentAccessible(context, buffer, record.bytes, false, true)) return error.fail(EFAULT);
  struct stat host;
  const SyscallReturn result = status(context, error, path, &host);
  // The status is left uninitialised until the call succeeds, so the error must be tested before
  // anything is written from it.
  if (error.isSet()) return result;
  // The host call succeeded, but a value does not fit the record's narrower fields. The subject
  // gets the error and no part of the record.
  if (!record.put(buffer, host)) return error.fail(EOVERFLOW);
  return result;
}

// The shared body of the three stat calls by descriptor. It has no path to copy, so the buffer
// check comes first and, when it fails, the host is still asked in order to get the right error.
SyscallReturn statOfDescriptor(ThreadContext* context, SyscallCall call, SyscallError error, const StatRecord& record) {
  const int fd = call.signedArgument(1);
  const std::uint32_t buffer = call.argument(2);
  if (!isSubjectExtentAccessible(context, buffer, record.bytes, false, true)) {
    // The host tells a bad descriptor (EBADF) from a bad buffer (EFAULT).
    const std::uint64_t unusable = getInaccessibleTargetAddress(context, buffer);
    return error.fromHost(hostCall(SYS_fstat, fd, reinterpret_cast<void*>(unusable)));
  }
  struct stat host;
  const SyscallReturn result = doFstat(context, error, fd, &host);
  if (error.isSet()) return result;
  if (!record.put(buffer, host)) return error.fail(EOVERFLOW);
  return result;
}

SyscallReturn followingStatus(ThreadContext* context, SyscallError error, CallPath& path, struct stat* status) {
  return doStat(context, error, path, status);
}
SyscallReturn linkStatus(ThreadContext* context, SyscallError error, CallPath& path, struct stat* status) {
  return doLstat(context, error, path, status);
}

// The statfs family. The host fills its 120-byte record whatever the i386 record.
constexpr std::uint32_t I386_STATFS64_SIZE = I386_STATFS64_BYTES;
using StatfsWriter = void (*)(std::uint32_t address, const struct statfs& host);

// The shared body of both statfs calls by path: copy the path, check the buffer, resolve the path,
// then ask the special files and, if none answers, the host. The buffer's size and the writer must
// belong to the same record.
SyscallReturn statfsOfPath(ThreadContext* context, SyscallError error, std::uint32_t address, std::uint32_t buffer,
                           std::uint32_t bytes, StatfsWriter put) {
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  if (!isSubjectExtentAccessible(context, buffer, bytes, false, true)) return error.fail(EFAULT);
  // Must precede the special-file question, which is asked with the absolute path. A final link is
  // followed.
  if (int failure = path.transform(context, AT_FDCWD, true)) return error.fail(failure);
  struct statfs host;
  SyscallReturn result = 0;
  if (dispatchSpecialFileStatfs(context, &result, error, path.absolute, sizeof host, &host)) {
    result = specialResult(result, path.absolute);
  } else {
    // Only a path no special file answered is anchored, and this must come before the host form of
    // the path is used below.
    if (int failure = anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
    bool failed = false;
    // Failure comes back in the flag, and the value is then the errno. It is not read from the
    // global errno as in statPathAt.
    const long value = nativeStatfs64(&failed, error.passedOn, path.host, sizeof host, &host);
    if (failed) return error.fail(static_cast<int>(value));
    result = static_cast<SyscallReturn>(value);
  }
  // A special file may have answered with an error, in which case the host record holds nothing to
  // convert.
  if (!error.isSet()) put(buffer, host);
  return result;
}

// The descriptor counterpart of statfsOfPath: special files are asked first, and the host only
// when they decline. No path has to be resolved, so a special file's result is returned without
// going through specialResult.
SyscallReturn statfsOfDescriptor(ThreadContext* context, SyscallCall call, SyscallError error, std::uint32_t buffer,
                                 std::uint32_t bytes, StatfsWriter put) {
  const int fd = call.signedArgument(1);
  if (!isSubjectExtentAccessible(context, buffer, bytes, false, true)) return error.fail(EFAULT);
  struct statfs host;
  SyscallReturn result = 0;
  if (!dispatchSpecialFileFstatfs(context, &result, error, fd, sizeof host, &host)) {
    bool failed = false;
    const long value = nativeFstatfs64(&failed, error.passedOn, fd, sizeof host, &host);
    if (failed) return error.fail(static_cast<int>(value));
    result = static_cast<SyscallReturn>(value);
  }
  if (!error.isSet()) put(buffer, host);
  return result;
}

// sysfs: the options, and the host's buffer for a file-system type's name.
constexpr int SYSFS_NAME_TO_INDEX = 1;
constexpr int SYSFS_INDEX_TO_NAME = 2;
constexpr int SYSFS_COUNT = 3;
// Holds a name of up to 255 characters and its terminator.
constexpr std::size_t SYSFS_NAME_BYTES = 256;

}  // namespace

// The common path of doStat and doLstat, which differ only in the flags. It resolves the path,
// lets special files answer, and otherwise asks the host and corrects the result for the subject's
// world. The status is meaningful only when no error was set.
SyscallReturn statPathAt(ThreadContext* context, SyscallError error, int dirfd, CallPath& path, int hostFlags,
                         struct stat* status) {
  // This one flag steers resolving, the special-file question, anchoring and the size correction.
  // They must agree, or the status would describe a link in one step and its target in another.
  const bool noFollow = (hostFlags & AT_SYMLINK_NOFOLLOW) != 0;
  if (int failure = path.transform(context, dirfd, !noFollow)) return error.fail(failure);
  // An escape symlink at the end shows its host object, never itself (the world's /proc and
  // /dev are directories, as on x86); a special type that takes its path (/proc) is asked
  // for the object its path leads to.
  const bool escaped = noFollow && path.replaceEscapeSymlink(context);
  SyscallReturn result = 0;
  const bool special = noFollow && !escaped
                           ? dispatchSpecialFileLstat(context, error, &result, path.absolute, status)
                           : dispatchSpecialFileStat(context, error, &result, path.absolute, status);
  // A special file's status is final: it gets neither the link-count nor the size correction
  // below.
  if (special) return specialResult(result, path.absolute);
  if (int failure = anchorCallPath(context, path, noFollow ? ANCHOR_LAST_NAMED : ANCHOR_LAST_FOLLOWED))
    return error.fail(failure);
  // The flags go to the host whole, not just the one tested above. errno is read at once, before
  // another call can change it.
  if (nativeFstatat64(dirfd, path.host, status, hostFlags) != 0) return error.fail(errno);
  // The link path is given only when links are not followed; after following, the status is the
  // target's and its size needs no such correction.
  correctHostStatus(status, path.absolute, noFollow ? path.absolute : nullptr);
  return 0;
}

SyscallReturn doStat(ThreadContext* context, SyscallError error, CallPath& path, struct stat* status) {
  return statPathAt(context, error, AT_FDCWD, path, 0, status);
}

SyscallReturn doLstat(ThreadContext* context, SyscallError error, CallPath& path, struct stat* status) {
  return statPathAt(context, error, AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, status);
}

// The descriptor form has no path to resolve. Special files are asked first, and only a real
// directory needs its path, for the link count.
SyscallReturn doFstat(ThreadContext* context, SyscallError error, int fd, struct stat* status) {
  SyscallReturn result = 0;
  if (dispatchSpecialFileFstat(context, error, &result, fd, status)) return result;
  if (::fstat(fd, status) != 0) return error.fail(errno);
  if (S_ISDIR(status->st_mode)) {
    // The path comes as an array this function owns, freed at the end of the block. If it is null,
    // correctHostStatus leaves the link count as the host gave it.
    const std::unique_ptr<char[]> directory(copyRecordedPath(context, fd));
    correctHostStatus(status, directory.get(), nullptr);
  }
  return 0;
}

// This and the eight handlers below combine two choices: how the file is named (followed path,
// unfollowed path or descriptor) and which record is written. A change to one record's layout
// therefore belongs in its StatRecord.
SyscallReturn SyscallHandler::oldstat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statOfPath(context, call, error, &followingStatus, OLD_STAT);
}

SyscallReturn SyscallHandler::oldlstat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statOfPath(context, call, error, &linkStatus, OLD_STAT);
}

SyscallReturn SyscallHandler::oldfstat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statOfDescriptor(context, call, error, OLD_STAT);
}

SyscallReturn SyscallHandler::newstat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statOfPath(context, call, error, &followingStatus, NEW_STAT);
}

SyscallReturn SyscallHandler::newlstat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statOfPath(context, call, error, &linkStatus, NEW_STAT);
}

SyscallReturn SyscallHandler::newfstat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statOfDescriptor(context, call, error, NEW_STAT);
}

SyscallReturn SyscallHandler::stat64(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statOfPath(context, call, error, &followingStatus, STAT64);
}

SyscallReturn SyscallHandler::lstat64(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statOfPath(context, call, error, &linkStatus, STAT64);
}

SyscallReturn SyscallHandler::fstat64(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statOfDescriptor(context, call, error, STAT64);
}

// Here the second argument is the buffer. In the 64-bit forms it is the record's size and the
// buffer moves to the third.
SyscallReturn SyscallHandler::statfs(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statfsOfPath(context, error, call.argument(1), call.argument(2), I386_STATFS_BYTES,
                      &putI386Statfs);
}

SyscallReturn SyscallHandler::fstatfs(ThreadContext* context, SyscallCall call, SyscallError error) {
  return statfsOfDescriptor(context, call, error, call.argument(2), I386_STATFS_BYTES, &putI386Statfs);
}

SyscallReturn SyscallHandler::statfs64(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The size must match exactly, and a mismatch gives EINVAL before the path or the buffer is
  // looked at.
  if (call.argument(2) != I386_STATFS64_SIZE) return error.fail(EINVAL);
  return statfsOfPath(context, error, call.argument(1), call.argument(3), I386_STATFS64_BYTES,
                      &putI386Statfs64);
}

SyscallReturn SyscallHandler::fstatfs64(ThreadContext* context, SyscallCall call, SyscallError error) {
  // As in statfs64, a wrong size is reported before the descriptor or the buffer is examined.
  if (call.argument(2) != I386_STATFS64_SIZE) return error.fail(EINVAL);
  return statfsOfDescriptor(context, call, error, call.argument(3), I386_STATFS64_BYTES, &putI386Statfs64);
}

SyscallReturn SyscallHandler::ustat(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t device = call.argument(1);
  const std::uint32_t buffer = call.argument(2);
  if (!isSubjectExtentAccessible(context, buffer, I386_USTAT_BYTES, false, true)) {
    // The host chooses between EINVAL (no such file system) and EFAULT.
    return static_cast<SyscallReturn>(directHostCall(error, SYS_ustat, device, -1L));
  }
  HostUstat host;
  // Clears the whole record so that anything the host leaves unwritten is converted as 0, not as
  // leftover stack contents.
  std::memset(&host, 0, sizeof host);
  const long value = directHostCall(error, SYS_ustat, device, reinterpret_cast<long>(&host));
  // On failure the subject's buffer stays untouched.
  if (error.isSet()) return static_cast<SyscallReturn>(value);
  putI386Ustat(buffer, host);
  return static_cast<SyscallReturn>(value);
}

// The meaning of the two further arguments depends on the option: a name's address, an index and a
// buffer, or nothing.
SyscallReturn SyscallHandler::sysfs(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int option = call.signedArgument(1);
  const std::uint32_t first = call.argument(2);
  const std::uint32_t second = call.argument(3);
  switch (option) {
    case SYSFS_NAME_TO_INDEX: {
      // A null name is handed on as null so that the host picks the error.
      if (first == 0) return static_cast<SyscallReturn>(directHostCall(error, SYS_sysfs, option, 0L, 0L));
      char name[SUBJECT_PATH_COPY_BYTES];
      // The host needs the name in its own memory, so it gets this local copy, not the subject's
      // address.
      if (int failure = copySubjectPath(context, first, name)) return error.fail(failure);
      return static_cast<SyscallReturn>(directHostCall(error, SYS_sysfs, option, reinterpret_cast<long>(name), 0L));
    }
    case SYSFS_INDEX_TO_NAME: {
      // The index arrives unsigned, so 0xFFFFFFFF is read as -1 and refused before the buffer is
      // considered.
      if (static_cast<std::int32_t>(first) < 0) return error.fail(EINVAL);
      // The name's length is unknown until the host answers, so this check takes no length. The
      // exact extent is checked again below, once the length is known.
      if (!isSubjectRangeAccessible(context, second, false, true)) {
        // The host reports the fault itself.
        return static_cast<SyscallReturn>(directHostCall(error, SYS_sysfs, option, first, 0L));
      }
      char name[SYSFS_NAME_BYTES] = {};
      const long value = directHostCall(error, SYS_sysfs, option, first, reinterpret_cast<long>(name));
      if (error.isSet()) return static_cast<SyscallReturn>(value);
      // The terminator is counted in: "ext4" gives 4 + 1 = 5 bytes. The search stops at 255, so
      // the copy never exceeds the 256-byte array.
      const std::uint32_t bytes = static_cast<std::uint32_t>(strnlen(name, sizeof name - 1)) + 1;
      if (!isSubjectExtentAccessible(context, second, bytes, false, true)) return error.fail(EFAULT);
      copyToSubject(second, name, bytes);
      return static_cast<SyscallReturn>(value);
    }
    // The count needs no further argument, so whatever the subject passed is replaced by zeros.
    case SYSFS_COUNT:
      return static_cast<SyscallReturn>(directHostCall(error, SYS_sysfs, option, 0L, 0L));
    default:
      return error.fail(EINVAL);
  }
}
