#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/JailedPaths.h"
#include "fuse/common/PathResolution.h"
#include "fuse/common/PathText.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386MountLayouts.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/NativePathCalls.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// The calls that translate between the subject's absolute paths and host paths both ways,
// or that change or guard the world itself: chroot moves the subject's root (the host
// process keeps its own), getcwd and readlink take the roots off host paths, symlink puts
// the subject's root in front of absolute texts, and mount and umount convert their paths
// and keep the world's /proc and /sys mounted.

using namespace pathcall;

namespace {

// The subject's form of a target path: the part after the chroot root when the path lies
// under it, else after the base root, the root itself being "/"; other paths unchanged.
// Returns the text and puts its length in *length.
const char* subjectFormOf(const char* path, std::size_t* length, const WorldRootSnapshot& roots) {
  const long matched = worldRootStripLength(path, roots.chroot, roots.base);
  if (matched <= 0) {
    *length = std::strlen(path);
    return path;
  }
  if (path[matched] == '\0') {
    *length = 1;
    return "/";
  }
  *length = std::strlen(path + matched);
  return path + matched;
}

// An absolute text below the subject's root, with the root in front (stored, of
// TARGET_PATH_BYTES); false when it does not fit.
bool rootText(const WorldRootSnapshot& roots, const char* text, char* stored) {
  const std::size_t rootLength = roots.chroot->length;
  const std::size_t textLength = std::strlen(text);
  if (rootLength + textLength >= TARGET_PATH_BYTES) return false;
  std::memcpy(stored, roots.chroot->text, rootLength);
  std::memcpy(stored + rootLength, text, textLength + 1);
  return true;
}

// Whether a leading directory of the rooted text (the root, then the subject's text) is an
// escape symlink: the walk goes on through directories that are no links and ends at the
// first other answer (an ordinary link, a missing directory, an error).
bool leadsThroughEscapeSymlink(ThreadContext* context, char* rooted, std::size_t rootLength) {
  char scratch[TARGET_PATH_BYTES];
  for (std::size_t at = rootLength + 1; rooted[at] != '\0'; ++at) {
    if (rooted[at] != '/' || rooted[at - 1] == '/') continue;
    rooted[at] = '\0';
    const int answer = readEscapeSymlink(context, rooted, scratch, TARGET_PATH_BYTES, nullptr);
    rooted[at] = '/';
    if (answer > 0) return true;
    if (answer != -EINVAL) return false;
  }
  return false;
}

// Whether a target path is the world's /proc or lies below it.
bool isWorldProcPath(const char* path, const WorldRootSnapshot& roots) {
  const long matched = pathUnderMatch(path, roots.base->text, roots.base->length);
  return matched >= 0 && pathUnderMatch(path + matched, "/proc", 5) >= 0;
}

// umount2 of a path the world does not guard: neither its /proc nor its /sys. The mount is
// named in its anchored parent and not followed there: a descriptor held on the mount
// itself would keep it busy, and a link put in its place meanwhile must not lead the host
// out of the world (an escape symlink at the end stands for its host directory).
SyscallReturn unmountPath(ThreadContext* context, SyscallError error, std::uint32_t address, int flags) {
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  if (int failure = path.transform(context, AT_FDCWD, true)) return error.fail(failure);
  const BaseFuse::WorldRootRecord* base = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const long matched = pathUnderMatch(path.absolute, base->text, base->length);
  const char* below = path.absolute + (matched > 0 ? matched : 0);
  if (std::strncmp(below, "/sys", 4) == 0 || std::strncmp(below, "/proc", 5) == 0) return error.fail(EBUSY);
  if (path.host[0] == '/') path.replaceEscapeSymlink(context);
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_NAMED)) return error.fail(failure);
  if (path.anchored.isHeld()) flags |= UMOUNT_NOFOLLOW;
  return error.fromHost(SyscallLinks::umount2(path.host, flags));
}

bool isType(const char* type, const char* name) { return type != nullptr && std::strcmp(type, name) == 0; }

}  // namespace

SyscallReturn SyscallHandler::chroot(ThreadContext* context, SyscallCall call, SyscallError error) {
  CallPath path;
  if (int failure = path.copy(context, call.argument(1))) return error.fail(failure);
  if (int failure = path.transform(context, AT_FDCWD, true)) return error.fail(failure);
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
  struct stat status;
  if (stat(path.host, &status) != 0) return error.fail(errno);
  if (!S_ISDIR(status.st_mode)) return error.fail(ENOTDIR);
  if ((status.st_mode & S_IXUSR) == 0) return error.fail(EACCES);
  if (::geteuid() != 0) return error.fail(EPERM);

  // The new root is the target path as it stands, below the base root (a host directory
  // outside the world is reached through the world's escape symlink of the same path): a
  // link in it would lead the root, and ".." from outside it, out of the world.
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  char root[2 * TARGET_PATH_BYTES];
  const std::size_t length = std::strlen(path.absolute);
  std::size_t prefix = 0;
  if (pathUnderMatch(path.absolute, roots.base->text, roots.base->length) < 0) {
    std::memcpy(root, roots.base->text, roots.base->length);
    prefix = roots.base->length;
  }
  std::memcpy(root + prefix, path.absolute, length + 1);
  std::size_t rootLength = reducePathSlashRuns(root);
  while (rootLength > 1 && root[rootLength - 1] == '/') root[--rootLength] = '\0';
  if (rootLength >= TARGET_PATH_BYTES) return error.fail(ENAMETOOLONG);
  // The world's /proc stands for the host's: a root there would be the host's own.
  if (isWorldProcPath(root, roots)) return error.fail(EACCES);
  BaseFuse::setWorldRoot(BaseFuse::CHROOT_WORLD_ROOT, std::strcmp(root, "/") == 0 ? "" : root);
  return 0;
}

SyscallReturn SyscallHandler::getcwd(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t buffer = call.argument(1);
  // The size is unsigned, as the kernel takes it: the directory is found first, then a
  // size too small for it gives ERANGE, and only then is the buffer written (EFAULT).
  const std::uint32_t size = call.argument(2);

  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  const std::size_t baseLength = roots.base->length;
  std::unique_ptr<char[]> host(new char[baseLength + TARGET_PATH_BYTES]);
  int failure = 0;
  if (getHostWorkingDirectory(host.get() + baseLength, TARGET_PATH_BYTES, &failure) == nullptr)
    return error.fail(failure);
  // A host directory outside the world reads back as its host path: the base root goes in
  // front before the roots are taken off.
  char* directory = host.get() + baseLength;
  if (baseLength > 0 && pathUnderMatch(directory, roots.base->text, baseLength) < 0) {
    directory = host.get();
    std::memcpy(directory, roots.base->text, baseLength);
  }
  std::size_t length;
  const char* answer = subjectFormOf(directory, &length, roots);
  if (length + 1 > size) return error.fail(ERANGE);
  if (!isSubjectExtentAccessible(context, buffer, static_cast<std::uint32_t>(length + 1), false, true))
    return error.fail(EFAULT);
  copyToSubject(buffer, answer, length + 1);
  return static_cast<SyscallReturn>(length + 1);
}

SyscallReturn pathcall::readlinkPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                                       std::uint32_t buffer, int size) {
  if (size <= 0) return error.fail(EINVAL);
  CallPath path;
  if (int failure = path.copy(context, address)) return error.fail(failure);
  const std::uint32_t bufferSize = static_cast<std::uint32_t>(size);
  if (!isSubjectExtentAccessible(context, buffer, bufferSize, false, true)) return error.fail(EFAULT);
  if (int failure = path.transform(context, dirfd, false)) return error.fail(failure);
  if (path.host[0] == '/') path.replaceEscapeSymlink(context);

  // One snapshot of the roots for the whole call; the chroot root is the longer one.
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  const std::size_t room = bufferSize + roots.chroot->length;
  std::unique_ptr<char[]> text(new char[room + 1]);
  SyscallReturn result = 0;
  if (dispatchSpecialFileReadlink(context, error, &result, path.absolute, text.get(), bufferSize)) {
    if (!error.isSet() && result > 0)
      copyToSubject(buffer, text.get(), std::min(static_cast<std::uint32_t>(result), bufferSize));
    return specialResult(result, path.absolute);
  }
  // The links of process directories read as the world follows them (the special types,
  // asked first, leave them to the host).
  const char* belowBase = pathBelowBaseRoot(roots, path.absolute);
  if (belowBase != nullptr && pathUnderMatch(belowBase, "/proc", 5) > 0 && FuseLinks::procLinkTargetPath != nullptr) {
    char link[TARGET_PATH_BYTES];
    const int answer = FuseLinks::procLinkTargetPath(belowBase, true, link, sizeof link);
    if (answer < 0) return error.fail(-answer);
    if (answer > 0) {
      std::size_t length;
      const char* shown = subjectFormOf(link, &length, roots);
      length = std::min<std::size_t>(length, bufferSize);
      copyToSubject(buffer, shown, static_cast<std::uint32_t>(length));
      return static_cast<SyscallReturn>(length);
    }
  }
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_NAMED)) return error.fail(failure);
  const int got = nativeReadlinkat(dirfd, path.host, text.get(), room);
  if (got < 0) return error.fail(errno);
  text[got] = '\0';
  // A text inside the world reads as the subject's path, as the world follows it.
  std::size_t length;
  const char* shown = subjectFormOf(text.get(), &length, roots);
  length = std::min<std::size_t>(length, bufferSize);
  copyToSubject(buffer, shown, static_cast<std::uint32_t>(length));
  return static_cast<SyscallReturn>(length);
}

SyscallReturn SyscallHandler::readlink(ThreadContext* context, SyscallCall call, SyscallError error) {
  return readlinkPathAt(context, error, AT_FDCWD, call.argument(1), call.argument(2),
                        call.signedArgument(3));
}

SyscallReturn pathcall::symlinkPathAt(ThreadContext* context, SyscallError error, std::uint32_t textAddress,
                                      int newDirfd, std::uint32_t newAddress) {
  char text[SUBJECT_PATH_COPY_BYTES];
  CallPath newPath;
  if (int failure = copySubjectPath(context, textAddress, text)) return error.fail(failure);
  if (int failure = newPath.copy(context, newAddress)) return error.fail(failure);
  if (int failure = newPath.transform(context, newDirfd, false)) return error.fail(failure);
  // An absolute text is stored below the subject's root, where the subject will find it,
  // unless it leads through an escape symlink: the host's object has that path itself.
  char stored[TARGET_PATH_BYTES];
  const char* linkText = text;
  if (text[0] == '/') {
    const WorldRootSnapshot roots = takeWorldRootSnapshot();
    if (!rootText(roots, text, stored)) return error.fail(ENAMETOOLONG);
    if (!leadsThroughEscapeSymlink(context, stored, roots.chroot->length)) linkText = stored;
  }
  SyscallReturn result = 0;
  if (dispatchSpecialFileSymlink(context, error, &result, linkText, newPath.absolute))
    return specialResult(result, newPath.absolute);
  if (int failure = anchorCallPath(context, newPath, ANCHOR_LAST_NAMED)) return error.fail(failure);
  return error.fromHost(::symlinkat(linkText, newDirfd, newPath.host));
}

SyscallReturn SyscallHandler::symlink(ThreadContext* context, SyscallCall call, SyscallError error) {
  return symlinkPathAt(context, error, call.argument(1), AT_FDCWD, call.argument(2));
}

SyscallReturn SyscallHandler::mount(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t sourceAddress = call.argument(1);
  const std::uint32_t typeAddress = call.argument(3);
  const unsigned long flags = call.argument(4);
  const std::uint32_t dataAddress = call.argument(5);
  CallPath source;
  CallPath target;
  char typeText[SUBJECT_PATH_COPY_BYTES];
  if (sourceAddress != 0) {
    if (int failure = source.copy(context, sourceAddress)) return error.fail(failure);
  }
  if (int failure = target.copy(context, call.argument(2))) return error.fail(failure);
  const char* type = nullptr;
  if (typeAddress != 0) {
    if (int failure = copySubjectPath(context, typeAddress, typeText)) return error.fail(failure);
    type = typeText;
  }
  if (int failure = target.transform(context, AT_FDCWD, true)) return error.fail(failure);
  if (int failure = anchorCallPath(context, target, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
  int dataFailure = 0;
  bool dataFailed = false;
  const std::unique_ptr<char[]> data(copyMountDataFromSubject(context, &dataFailure, &dataFailed, 0, dataAddress));
  if (dataFailed) return error.fail(dataFailure);

  const char* sourceText = sourceAddress != 0 ? source.subject : nullptr;
  const bool hasSource = sourceText != nullptr && sourceText[0] != '\0';
  // A bind or a move takes its source as a path whatever the type says (the kernel
  // ignores the type then), so the source is always a place in the world.
  const bool sourceIsPath = (flags & (MS_BIND | MS_MOVE)) != 0;
  // A source that names a place in the world reaches the host through its anchored path.
  const auto mountFrom = [&](CallPath& place) {
    if (int failure = place.transform(context, AT_FDCWD, true)) return error.fail(failure);
    if (int failure = anchorCallPath(context, place, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
    return error.fromHost(SyscallLinks::mount(place.host, target.host, type, flags, data.get()));
  };
  if (sourceIsPath && hasSource) return mountFrom(source);
  // The world's /proc and /sys stand for the host's.
  if (!sourceIsPath && (isType(type, "proc") || isType(type, "sysfs"))) return error.fail(EBUSY);
  if (sourceIsPath || isType(type, "tmpfs") || isType(type, "hugetlbfs") || !hasSource)
    return error.fromHost(SyscallLinks::mount(sourceText, target.host, type, flags, data.get()));
  if (sourceText[0] == '/') return mountFrom(source);
  if (std::strchr(sourceText, ':') != nullptr) {
    // A network file system's server:directory, with the i386 record of its options.
    if (data == nullptr) return error.fail(EINVAL);
    unsigned char converted[SUBJECT_PATH_COPY_BYTES] = {};
    getNfsMountData(reinterpret_cast<const unsigned char*>(data.get()), converted);
    return error.fromHost(SyscallLinks::mount(sourceText, target.host, type, flags, converted));
  }
  // A plain name (a file system without a device: "none", a label) is the kernel's to take.
  return error.fromHost(SyscallLinks::mount(sourceText, target.host, type, flags, data.get()));
}

SyscallReturn SyscallHandler::umount(ThreadContext* context, SyscallCall call, SyscallError error) {
  return unmountPath(context, error, call.argument(1), call.signedArgument(2));
}

SyscallReturn SyscallHandler::oldumount(ThreadContext* context, SyscallCall call, SyscallError error) {
  return unmountPath(context, error, call.argument(1), 0);
}
