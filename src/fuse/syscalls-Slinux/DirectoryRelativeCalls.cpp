/*
 * Serves the i386 subject's file calls that take a directory descriptor, plus two I/O priority
 * calls that pass straight to the host. Most SyscallHandler methods only decode arguments and hand
 * over to pathcall helpers, which take the descriptor and the subject address as plain parameters.
 * A CallPath carries the state of one path: copy fills the subject text, transform derives the
 * absolute and host forms, and anchorCallPath has to succeed before the host form goes to the
 * final host call. Removal and renaming also look for escape symlinks between the special files
 * and the anchoring. A step that fails returns an errno value, which error.fail turns into the
 * subject's answer.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/JailedPaths.h"
#include "fuse/common/PathText.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386OpenFlags.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/StatCalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativePathCalls.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StringCopy.h"

// The calls that name a file relative to a directory descriptor. Each copies its subject
// paths, transforms them against the descriptor, offers the call to the special files with
// the absolute target path, and otherwise makes the host call with the subject's
// descriptor number (the host's descriptor of the same number) and the host path.

using namespace pathcall;

namespace {

// Both bits together mean exclusive creation. Compare the masked flags with the whole constant:
// testing for a nonzero result would also match O_CREAT alone.
constexpr std::uint32_t I386_O_CREAT_EXCL = I386_O_CREAT | I386_O_EXCL;
// The file type is a field, not a set of independent bits, so it is masked out and compared whole.
// Mode 0x41ED gives 0x4000, a directory, while a block device, 0x61ED, gives 0x6000 and does not
// match although it shares the 0x4000 bit.
constexpr std::uint32_t MODE_TYPE_BITS = 0xF000;
constexpr std::uint32_t MODE_DIRECTORY = 0x4000;
constexpr std::uint32_t TIME_PAIR_BYTES = 2 * I386_TIME_RECORD_BYTES;

// The time pair at a subject address (null address: null times); false when it is not
// wholly readable.
template <typename Record>
bool readTimePair(ThreadContext* context, std::uint32_t address, Record* pair, Record** times,
                  void (*read)(std::uint32_t, Record*, int)) {
  *times = nullptr;
  // A null address is valid input and not an error: the caller passes null times on, which the
  // host takes as the current time. Callers must therefore use times and not pair, which stays
  // uninitialized here.
  if (address == 0) return true;
  // The whole pair is checked before anything is read, so a pair whose second record runs into
  // unreadable memory fails as a whole. The last two arguments ask for read access and not write
  // access.
  if (!isSubjectExtentAccessible(context, address, TIME_PAIR_BYTES, true, false)) return false;
  read(address, pair, 2);
  *times = pair;
  return true;
}

// fstatat64 of dirfd itself (AT_EMPTY_PATH with an empty path): the working directory for
// AT_FDCWD, else the descriptor as fstat describes it.
SyscallReturn statDescriptorItself(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t buffer,
                                   std::uint32_t flags) {
  struct stat status;
  if (dirfd == AT_FDCWD) {
    // The empty path is accepted by the host only because flags still carries AT_EMPTY_PATH, so
    // the subject's flags have to be passed on and not replaced by 0.
    if (nativeFstatat64(AT_FDCWD, "", &status, static_cast<int>(flags)) != 0) return error.fail(errno);
    char workingDirectory[TARGET_PATH_BYTES];
    int failure = 0;
    // The link count is corrected for directories only, and the correction needs the directory's
    // path. If the working directory can't be determined, the host's count stands and the call
    // still succeeds.
    if (S_ISDIR(status.st_mode) &&
        getHostWorkingDirectory(workingDirectory, sizeof workingDirectory, &failure) != nullptr) {
      status.st_nlink =
          static_cast<nlink_t>(correctLinkCountForEscapedSubdirs(workingDirectory, static_cast<long>(status.st_nlink)));
    }
  } else {
    // doFstat reports failure through error, so the flag is tested and its result returned
    // unchanged. Nothing is written to the subject's buffer in that case.
    const SyscallReturn result = doFstat(context, error, dirfd, &status);
    if (error.isSet()) return result;
  }
  putStat64(buffer, status);
  return 0;
}

}  // namespace

SyscallReturn SyscallHandler::ioprio_set(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The arguments are plain integers with no path or record in them, so nothing is translated. The
  // process or group number reaches the host as the subject gave it.
  return error.fromHost(hostCall(SYS_ioprio_set, call.signedArgument(1), call.signedArgument(2),
                                 call.signedArgument(3)));
}

SyscallReturn SyscallHandler::ioprio_get(ThreadContext* context, SyscallCall call, SyscallError error) {
  return error.fromHost(hostCall(SYS_ioprio_get, call.signedArgument(1), call.signedArgument(2)));
}

SyscallReturn SyscallHandler::openat(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The final false switches off the sound device rule of openPathAt, so a "/dev/dsp" opened for
  // reading and writing through this call keeps its access mode.
  return openPathAt(context, error, call.signedArgument(1), call.argument(2),
                    call.argument(3), call.argument(4), false);
}

SyscallReturn pathcall::openPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                                   std::uint32_t flags, unsigned int mode, bool soundCardRule) {
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  // Two sets of flags are in use from here on. flags holds the subject's i386 bits and is tested
  // with I386_ constants; hostFlags holds the converted bits and is tested with the host's O_
  // constants. Mixing them would test the wrong bits wherever the two platforms differ.
  int hostFlags = static_cast<int>(convertOpenFlagsToHost(flags));
  // Sound devices opened for reading and writing are opened for writing only.
  if (soundCardRule && std::strncmp(path.subject, "/dev/dsp", 8) == 0 && (hostFlags & O_ACCMODE) == O_RDWR)
    hostFlags = (hostFlags & 0xFFFC0) | O_WRONLY;
  const bool noFollow = (flags & I386_O_NOFOLLOW) != 0;
  // A link in the last place is followed unless the subject forbids it or asks for exclusive
  // creation. With O_CREAT alone the masked value is I386_O_CREAT, which differs from the combined
  // constant, so the link is followed; with O_EXCL added the two are equal and the link itself is
  // the name, as an exclusive creation must fail on an existing link.
  const bool follow = !noFollow && (flags & I386_O_CREAT_EXCL) != I386_O_CREAT_EXCL;
  if (int failure = path.transform(context, dirfd, follow)) return error.fail(failure);
  // This works on the transformed path, so it has to come after transform. It is done for
  // O_NOFOLLOW only; an exclusive creation also leaves the link unfollowed but skips this step.
  if (noFollow) path.replaceEscapeSymlink(context);
  SyscallReturn result = 0;
  // When a special file takes the open over, its result is final: the host open and the descriptor
  // registration below are both skipped.
  if (dispatchSpecialFileOpen(context, error, &result, path.absolute, hostFlags, mode))
    return specialResult(result, path.absolute);
  const bool creates = (hostFlags & O_CREAT) != 0;
  // The anchoring has to treat the last component as the open will. O_NOFOLLOW, or O_CREAT with
  // O_EXCL, names the entry itself; O_CREAT alone may find the file or make it; any other open
  // follows it to an existing file.
  const AnchorLast last = noFollow || (creates && (hostFlags & O_EXCL) != 0) ? ANCHOR_LAST_NAMED
                          : creates                                           ? ANCHOR_LAST_CREATED
                                                                              : ANCHOR_LAST_FOLLOWED;
  if (int failure = anchorCallPath(context, path, last)) return error.fail(failure);
  // A file created where none was must not be a link put there meanwhile.
  if (path.anchored.lastMissing()) hostFlags |= O_NOFOLLOW;
  // The open of a FIFO waits for its peer: a native call, which a subject signal ends.
  long opened = 0;
  invokeNativeSyscall4(&opened, error.flag, error.passedOn, context, SYS_openat, dirfd,
                       reinterpret_cast<long>(path.host), hostFlags, static_cast<long>(mode));
  // On failure opened already holds the value meant for the subject, so it is returned as it is
  // and not passed through error.fail again.
  if (error.isSet()) return static_cast<SyscallReturn>(opened);
  const int fd = static_cast<int>(opened);

  // The host descriptor exists now, but the subject's table does not know it yet. Its type and
  // path are recorded there because later calls on the descriptor consult that table, and a
  // descriptor without an entry counts as not open.
  long fileSystemType = 0;
  const std::int32_t type = getTypeFromAnonymousDescriptor(context, fd, &fileSystemType);
  char recorded[TARGET_PATH_BYTES];
  if (boundedStringCopy(recorded, path.absolute, sizeof recorded) >= sizeof recorded)
    reportInternalError("Unable to remove trailing slashes");
  // Slashes are removed in place, hence the separate copy. A directory opened as "/tmp/" is
  // recorded as "/tmp", so one directory gets one recorded spelling.
  removeTrailingSlashes(recorded);
  if (!registerSubjectDescriptor(context, fd, type, recorded, fileSystemType)) return error.fail(EMFILE);
  return fd;
}

SyscallReturn SyscallHandler::mkdirat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return mkdirPathAt(context, error, call.signedArgument(1), call.argument(2),
                     call.argument(3));
}

SyscallReturn pathcall::mkdirPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                                    unsigned int mode) {
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  // mkdir accepts "new/" for a directory that does not exist yet, but transform can answer ENOENT
  // for such a name, as renamePathsAt shows. The slashes therefore go before the transform.
  removeTrailingSlashes(path.subject);
  // The last component is not followed: an existing link of that name must make the call fail, not
  // create a directory at the link's target.
  if (int failure = path.transform(context, dirfd, false)) return error.fail(failure);
  SyscallReturn result = 0;
  if (dispatchSpecialFileMkdir(context, error, &result, path.absolute, mode)) return specialResult(result, path.absolute);
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_NAMED)) return error.fail(failure);
  return error.fromHost(::mkdirat(dirfd, path.host, mode));
}

SyscallReturn SyscallHandler::mknodat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return mknodPathAt(context, error, call.signedArgument(1), call.argument(2),
                     call.argument(3), call.argument(4), true);
}

SyscallReturn pathcall::mknodPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                                    std::uint32_t mode, std::uint32_t device, bool follow) {
  // Tested before the path is copied, so a directory mode gives EPERM even when the path address
  // is unreadable.
  if ((mode & MODE_TYPE_BITS) == MODE_DIRECTORY) return error.fail(EPERM);
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  if (int failure = path.transform(context, dirfd, follow)) return error.fail(failure);
  SyscallReturn result = 0;
  if (dispatchSpecialFileMknod(context, error, &result, path.absolute, mode, device))
    return specialResult(result, path.absolute);
  // The device number goes to the kernel in its own encoding, unchanged.
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_NAMED)) return error.fail(failure);
  // The raw call is used because the C library's mknodat takes a dev_t in its own layout and would
  // re-encode the number.
  return error.fromHost(hostCall(SYS_mknodat, dirfd, path.host, mode, device));
}

SyscallReturn SyscallHandler::fchownat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return chownPathAt(context, error, call.signedArgument(1), call.argument(2),
                     call.argument(3), call.argument(4), call.argument(5));
}

SyscallReturn pathcall::chownPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                                    uid_t owner, gid_t group, std::uint32_t flags) {
  const bool noFollow = (flags & I386_AT_SYMLINK_NOFOLLOW) != 0;
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  if (int failure = path.transform(context, dirfd, !noFollow)) return error.fail(failure);
  // For an owner change on the link itself, the escape symlink is dealt with before the special
  // files see the absolute path.
  if (noFollow) path.replaceEscapeSymlink(context);
  SyscallReturn result = 0;
  // The choice must agree with the follow argument given to transform and with the anchoring
  // below: all three derive from noFollow. If one of them differed, the ownership of the link's
  // target could be changed in place of the link's.
  const bool special = noFollow ? dispatchSpecialFileLchown(context, error, &result, path.absolute, owner, group)
                                : dispatchSpecialFileChown(context, error, &result, path.absolute, owner, group);
  if (special) return specialResult(result, path.absolute);
  if (int failure = anchorCallPath(context, path, noFollow ? ANCHOR_LAST_NAMED : ANCHOR_LAST_FOLLOWED))
    return error.fail(failure);
  return error.fromHost(::fchownat(dirfd, path.host, owner, group, static_cast<int>(flags)));
}

SyscallReturn SyscallHandler::futimesat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return utimesPathAt(context, error, call.signedArgument(1), call.argument(2),
                      call.argument(3));
}

SyscallReturn pathcall::utimesPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                                     std::uint32_t timesAddress) {
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  // The path is transformed before the times are read, so here a path failure is reported ahead of
  // an unreadable time pair. utimensat below uses the opposite order.
  if (int failure = path.transform(context, dirfd, true)) return error.fail(failure);
  struct timeval pair[2];
  struct timeval* times;
  if (!readTimePair(context, timesAddress, pair, &times, &getI386Timevals)) return error.fail(EFAULT);
  SyscallReturn result = 0;
  if (dispatchSpecialFileUtimes(context, error, &result, path.absolute, times))
    return specialResult(result, path.absolute);
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
  return error.fromHost(hostCall(SYS_futimesat, dirfd, path.host, times));
}

SyscallReturn SyscallHandler::fstatat64(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int dirfd = call.signedArgument(1);
  const std::uint32_t buffer = call.argument(3);
  const std::uint32_t flags = call.argument(4);
  CallPath path;
  if (int failure = path.copy(context, call.argument(2))) return error.fail(failure);
  // The buffer is checked before any look-up and before either branch writes to it. Where this
  // EFAULT hides a failing path, the fstatat64 row in EarlierRefusals.cpp describes the look-up
  // whose answer comes first.
  if (!isSubjectExtentAccessible(context, buffer, I386_STAT64_BYTES, false, true)) return error.fail(EFAULT);
  // The C library's fstat: the descriptor itself.
  if (path.subject[0] == '\0' && (flags & I386_AT_EMPTY_PATH) != 0)
    return statDescriptorItself(context, error, dirfd, buffer, flags);
  struct stat status;
  const SyscallReturn result = statPathAt(context, error, dirfd, path, static_cast<int>(flags), &status);
  // status is filled only on success, so a failed look-up leaves the subject's buffer untouched.
  if (!error.isSet()) putStat64(buffer, status);
  return result;
}

SyscallReturn SyscallHandler::unlinkat(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int dirfd = call.signedArgument(1);
  const std::uint32_t flags = call.argument(3);
  char subject[SUBJECT_PATH_COPY_BYTES];
  if (int failure = copySubjectPath(context, call.argument(2), subject)) return error.fail(failure);
  // flags is passed on whole: in performRmdirat the AT_REMOVEDIR bit is what makes the final host
  // unlinkat remove a directory.
  if ((flags & I386_AT_REMOVEDIR) != 0) return performRmdirat(context, error, dirfd, subject, flags);
  return performUnlinkat(context, error, dirfd, subject, flags);
}

SyscallReturn SyscallHandler::performRmdirat(ThreadContext* context, SyscallError error, int dirfd, char* subject,
                                             std::uint32_t flags) {
  // The kernel's answers on the last component, before the world resolves "." and ".."
  // away: the directory itself, its parent, the root.
  switch (lastComponentOf(subject)) {
    case LAST_DOT: return error.fail(EINVAL);
    case LAST_DOT_DOT: return error.fail(ENOTEMPTY);
    case LAST_ROOT: return error.fail(EBUSY);
    case LAST_OTHER: break;
  }
  CallPath path;
  boundedStringCopy(path.subject, subject, sizeof path.subject);
  // The last component is not followed, so a link stays visible as a link to the escape symlink
  // test below.
  if (int failure = path.transform(context, dirfd, false)) return error.fail(failure);
  SyscallReturn result = 0;
  if (dispatchSpecialFileRmdir(context, error, &result, path.absolute)) return specialResult(result, path.absolute);
  const char* link;
  char text[TARGET_PATH_BYTES];
  // Comes after the special files and before the anchoring, because the host object itself is
  // never removed here: only the link leading to it goes.
  if (path.endsInEscapeSymlink(context, &link, text)) {
    // The subject sees the host object: a directory is removed by removing the link.
    struct stat host;
    // stat and not lstat, since the type that decides is that of the object at the end of the
    // link.
    if (stat(text, &host) != 0) return error.fail(errno);
    if (!S_ISDIR(host.st_mode)) return error.fail(ENOTDIR);
    return attemptToUnlinkThisEscapeSymlink(link, error);
  }
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_NAMED)) return error.fail(failure);
  return error.fromHost(::unlinkat(dirfd, path.host, static_cast<int>(flags)));
}

SyscallReturn SyscallHandler::performUnlinkat(ThreadContext* context, SyscallError error, int dirfd, char* subject,
                                              std::uint32_t flags) {
  CallPath path;
  boundedStringCopy(path.subject, subject, sizeof path.subject);
  if (int failure = path.transform(context, dirfd, false)) return error.fail(failure);
  SyscallReturn result = 0;
  if (dispatchSpecialFileUnlink(context, error, &result, path.absolute)) return specialResult(result, path.absolute);
  const char* link;
  char text[TARGET_PATH_BYTES];
  // Unlike performRmdirat, no type is checked here: the escape symlink goes whatever it leads to.
  if (path.endsInEscapeSymlink(context, &link, text)) return attemptToUnlinkThisEscapeSymlink(link, error);
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_NAMED)) return error.fail(failure);
  return error.fromHost(::unlinkat(dirfd, path.host, static_cast<int>(flags)));
}

SyscallReturn SyscallHandler::renameat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return renamePathsAt(context, error, call.signedArgument(1), call.argument(2),
                       call.signedArgument(3), call.argument(4));
}

SyscallReturn pathcall::renamePathsAt(ThreadContext* context, SyscallError error, int oldDirfd,
                                      std::uint32_t oldAddress, int newDirfd, std::uint32_t newAddress) {
  CallPath oldPath;
  CallPath newPath;
  // Both paths are copied before either is examined, so an unreadable new path is reported ahead
  // of EBUSY or a missing old path.
  if (int failure = oldPath.copy(context, oldAddress)) return error.fail(failure);
  if (int failure = newPath.copy(context, newAddress)) return error.fail(failure);
  // The kernel refuses to move a directory named by "." or "..", or onto one, before the
  // world resolves them away.
  const LastComponent oldLast = lastComponentOf(oldPath.subject);
  const LastComponent newLast = lastComponentOf(newPath.subject);
  if (oldLast == LAST_DOT || oldLast == LAST_DOT_DOT || newLast == LAST_DOT || newLast == LAST_DOT_DOT)
    return error.fail(EBUSY);
  if (int failure = oldPath.transform(context, oldDirfd, false)) return error.fail(failure);
  // failure is kept and not returned at once, since ENOENT may still be put right by the retry
  // below.
  int failure = newPath.transform(context, newDirfd, false);
  if (failure == ENOENT) {
    // A directory or a link renamed onto "name/", where name does not exist yet, is
    // renamed to name.
    const std::size_t length = std::strlen(newPath.subject);
    // For a directory "a" renamed to "b/" with no "b", the first transform gives ENOENT, the slash
    // is removed and "b" is transformed anew. If "a" is a regular file the condition fails and
    // ENOENT stands. The length test keeps an empty path from indexing before the buffer.
    if (length > 0 && newPath.subject[length - 1] == '/' &&
        (isTargetPathDirectory(oldPath.absolute) || isTargetPathSymlink(oldPath.absolute))) {
      removeTrailingSlashes(newPath.subject);
      failure = newPath.transform(context, newDirfd, false);
    }
  }
  if (failure != 0) return error.fail(failure);
  SyscallReturn result = 0;
  if (dispatchSpecialFileRename(context, error, &result, oldPath.absolute, newPath.absolute))
    return specialResult(result, oldPath.absolute);
  // A true return means the rename was dealt with there, successfully or not, and result and error
  // are already set. It has to be tried before the host rename below, which knows nothing of
  // escape symlinks.
  if (attemptToRenameEscapeSymlinkAt(context, &result, error, oldDirfd, oldPath.host, oldPath.absolute,
                                     newPath.absolute))
    return result;
  if (int failure = anchorCallPath(context, oldPath, ANCHOR_LAST_NAMED)) return error.fail(failure);
  if (int failure = anchorCallPath(context, newPath, ANCHOR_LAST_NAMED)) return error.fail(failure);
  return error.fromHost(::renameat(oldDirfd, oldPath.host, newDirfd, newPath.host));
}

SyscallReturn SyscallHandler::linkat(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int oldDirfd = call.signedArgument(1);
  const int newDirfd = call.signedArgument(3);
  const std::uint32_t flags = call.argument(5);
  CallPath oldPath;
  CallPath newPath;
  if (int failure = oldPath.copy(context, call.argument(2))) return error.fail(failure);
  if (int failure = newPath.copy(context, call.argument(4))) return error.fail(failure);
  // Both paths are transformed before either failure is returned. If both fail, the new path's
  // errno is the one reported.
  const int oldFailure = oldPath.transform(context, oldDirfd, false);
  const int newFailure = newPath.transform(context, newDirfd, true);
  if (newFailure != 0) return error.fail(newFailure);
  if (oldFailure != 0) return error.fail(oldFailure);
  // Only an absolute host path is considered for replacement; one still relative to oldDirfd is
  // left alone.
  if (oldPath.host[0] == '/') oldPath.replaceEscapeSymlink(context);
  SyscallReturn result = 0;
  if (dispatchSpecialFileLink(context, error, &result, oldPath.absolute, newPath.absolute))
    return specialResult(result, oldPath.absolute);
  // linkat works on a link itself by default and follows it only with AT_SYMLINK_FOLLOW, the
  // reverse of the calls that take a no-follow flag. Without the bit the old name is anchored as
  // the link.
  const AnchorLast oldLast = (flags & AT_SYMLINK_FOLLOW) != 0 ? ANCHOR_LAST_FOLLOWED : ANCHOR_LAST_NAMED;
  if (int failure = anchorCallPath(context, oldPath, oldLast)) return error.fail(failure);
  if (int failure = anchorCallPath(context, newPath, ANCHOR_LAST_NAMED)) return error.fail(failure);
  return error.fromHost(::linkat(oldDirfd, oldPath.host, newDirfd, newPath.host, static_cast<int>(flags)));
}

SyscallReturn SyscallHandler::symlinkat(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The order differs from the other calls here: the link's text comes first, then the descriptor,
  // which applies only to the link's own path in argument 3.
  return symlinkPathAt(context, error, call.argument(1), call.signedArgument(2),
                       call.argument(3));
}

SyscallReturn SyscallHandler::readlinkat(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The buffer size is taken as signed, so a negative size arrives as negative and not as a huge
  // length.
  return readlinkPathAt(context, error, call.signedArgument(1), call.argument(2),
                        call.argument(3), call.signedArgument(4));
}

SyscallReturn SyscallHandler::fchmodat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return chmodPathAt(context, error, call.signedArgument(1), call.argument(2),
                     call.argument(3));
}

SyscallReturn pathcall::chmodPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                                    unsigned int mode) {
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  if (int failure = path.transform(context, dirfd, true)) return error.fail(failure);
  SyscallReturn result = 0;
  if (dispatchSpecialFileChmod(context, error, &result, path.absolute, mode)) return specialResult(result, path.absolute);
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
  // The kernel's fchmodat has three arguments and no flags, so a link in the last place is
  // followed, in line with the transform and the anchoring above.
  return error.fromHost(hostCall(SYS_fchmodat, dirfd, path.host, mode));
}

SyscallReturn SyscallHandler::faccessat(ThreadContext* context, SyscallCall call, SyscallError error) {
  return accessPathAt(context, error, call.signedArgument(1), call.argument(2),
                      call.argument(3));
}

SyscallReturn pathcall::accessPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                                     std::uint32_t mode) {
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  // Only the read, write and execute bits may be set: mode 7 passes, while 9 leaves 8 after
  // masking and gives EINVAL. The test follows the copy, so a failing path address is reported
  // first, but precedes the look-up, so a missing file is not.
  if ((mode & ~7u) != 0) return error.fail(EINVAL);
  if (int failure = path.transform(context, dirfd, true)) return error.fail(failure);
  SyscallReturn result = 0;
  if (dispatchSpecialFileAccess(context, error, &result, path.absolute, static_cast<int>(mode), 0))
    return specialResult(result, path.absolute);
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
  return error.fromHost(nativeFaccessat(dirfd, path.host, static_cast<int>(mode), 0));
}

SyscallReturn SyscallHandler::utimensat(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int dirfd = call.signedArgument(1);
  const std::uint32_t address = call.argument(2);
  const std::uint32_t flags = call.argument(4);
  const bool noFollow = (flags & I386_AT_SYMLINK_NOFOLLOW) != 0;
  struct timespec pair[2];
  struct timespec* times;
  SyscallReturn result = 0;

  // A null path address is a form of its own here, not a fault: the times go to the file behind
  // dirfd.
  if (address == 0) {
    // The descriptor itself (futimens).
    if (dirfd != AT_FDCWD && noFollow) return error.fail(EINVAL);
    if (!readTimePair(context, call.argument(3), pair, &times, &getI386Timespecs)) return error.fail(EFAULT);
    // The copied path is owned here and freed on return. AT_FDCWD has no recorded path, so the
    // special files are passed over and the host gives the answer.
    const std::unique_ptr<char[]> recorded(dirfd != AT_FDCWD ? copyRecordedPath(context, dirfd) : nullptr);
    if (recorded != nullptr && dispatchSpecialFileUtimensat(context, error, &result, recorded.get(), times, flags))
      return result;
    // The host acts on the descriptor, whatever became of its recorded path.
    return error.fromHost(hostCall(SYS_utimensat, dirfd, nullptr, times, flags));
  }

  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  // Read before the transform, so unreadable times give EFAULT even when the path does not exist.
  if (!readTimePair(context, call.argument(3), pair, &times, &getI386Timespecs)) return error.fail(EFAULT);
  if (int failure = path.transform(context, dirfd, !noFollow)) return error.fail(failure);
  if (noFollow) path.replaceEscapeSymlink(context);
  if (dispatchSpecialFileUtimensat(context, error, &result, path.absolute, times, static_cast<int>(flags))) {
    if (std::strlen(path.absolute) >= TARGET_PATH_BYTES) return error.fail(ENAMETOOLONG);
    return result;
  }
  // noFollow governs the transform, the escape symlink and this anchoring alike, and the unchanged
  // flags tell the host the same. They must stay in step, or the times would be set on a different
  // file from the one looked up.
  if (int failure = anchorCallPath(context, path, noFollow ? ANCHOR_LAST_NAMED : ANCHOR_LAST_FOLLOWED))
    return error.fail(failure);
  return error.fromHost(hostCall(SYS_utimensat, dirfd, path.host, times, flags));
}
