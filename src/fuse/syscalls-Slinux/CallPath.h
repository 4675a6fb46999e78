#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/syscalls-Slinux/SyscallArguments.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

// The frame the path calls share: a subject path's copy, its host path and absolute target
// path, and the answers of special types and host calls. The calls naming a file by path
// alone are the directory-relative bodies below with the working directory as directory.

namespace pathcall {

// One subject path of a call, from its copy out of subject memory to the host path and the
// absolute target path (deleted with the record, on every road out of the handler).
struct CallPath {
  char subject[SUBJECT_PATH_COPY_BYTES];
  char host[TARGET_PATH_BYTES];
  char* absolute = nullptr;

  CallPath() = default;
  CallPath(const CallPath&) = delete;
  CallPath& operator=(const CallPath&) = delete;
  ~CallPath() { delete[] absolute; }

  // 0, or the errno of the copy.
  int copy(ThreadContext* context, std::uint32_t address) { return copySubjectPath(context, address, subject); }

  // 0, or the errno of the transformation.
  int transform(ThreadContext* context, int dirfd, bool follow) {
    delete[] absolute;
    absolute = nullptr;
    const PathType type = checkAndTransformPathAt(context, dirfd, subject, host, &absolute, follow);
    return type < 0 ? -type : 0;
  }

  // The path an escape symlink at the end is checked at: the host path when absolute, else
  // the absolute target path.
  const char* checkedPath() const { return host[0] == '/' ? host : absolute; }

  // The escape symlink at the end of the path, when there is one: the path it is checked
  // at and its text, P.
  bool endsInEscapeSymlink(ThreadContext* context, const char** checked, char* text) const {
    *checked = checkedPath();
    return *checked != nullptr && readEscapeSymlink(context, *checked, text, TARGET_PATH_BYTES, nullptr) > 0;
  }

  // No-follow calls act on the host object an escape symlink at the end stands for.
  void replaceEscapeSymlink(ThreadContext* context) {
    const char* checked;
    char text[TARGET_PATH_BYTES];
    if (endsInEscapeSymlink(context, &checked, text)) std::memcpy(host, text, std::strlen(text) + 1);
  }
};

// The result of a special type that took the call, whose absolute target path must fit a
// target buffer.
inline SyscallReturn specialResult(SyscallReturn result, const char* absolute) {
  if (std::strlen(absolute) >= TARGET_PATH_BYTES) reportInternalError("Path (%s) length exceeded maximum", absolute);
  return result;
}

// The copy of a path that may end in slashes with them removed (one character kept).
inline void removeTrailingSlashes(char* path) {
  std::size_t length = std::strlen(path);
  while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
}

// What the last component of a path names, trailing slashes ignored: the directory itself
// ("."), its parent (".."), the root (a path of slashes only), or anything else.
enum LastComponent { LAST_OTHER, LAST_DOT, LAST_DOT_DOT, LAST_ROOT };
inline LastComponent lastComponentOf(const char* path) {
  std::size_t end = std::strlen(path);
  while (end > 0 && path[end - 1] == '/') --end;
  if (end == 0) return path[0] == '/' ? LAST_ROOT : LAST_OTHER;
  std::size_t start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  if (end - start == 1 && path[start] == '.') return LAST_DOT;
  if (end - start == 2 && path[start] == '.' && path[start + 1] == '.') return LAST_DOT_DOT;
  return LAST_OTHER;
}

// The bodies the directory-relative calls share with the calls that name a file by path
// alone (dirfd AT_FDCWD). Arguments are the subject's: addresses of paths, i386 flags.
// open with soundCardRule makes a read-write open of "/dev/dsp..." write-only.
SyscallReturn openPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                         std::uint32_t flags, unsigned int mode, bool soundCardRule);
SyscallReturn mkdirPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                          unsigned int mode);
SyscallReturn mknodPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                          std::uint32_t mode, std::uint32_t device, bool follow);
SyscallReturn chownPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address, uid_t owner,
                          gid_t group, std::uint32_t flags);
SyscallReturn renamePathsAt(ThreadContext* context, SyscallError error, int oldDirfd, std::uint32_t oldAddress,
                            int newDirfd, std::uint32_t newAddress);
SyscallReturn chmodPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                          unsigned int mode);
SyscallReturn accessPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                           std::uint32_t mode);
// readlink's answer: a link text inside the world as the subject's path, as the world
// follows it (the chroot root, else the base root, taken off), at most size bytes, no NUL.
SyscallReturn readlinkPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                             std::uint32_t buffer, int size);
// symlink: an absolute text gets the subject's root in front, unless a leading directory
// of it is an escape symlink.
SyscallReturn symlinkPathAt(ThreadContext* context, SyscallError error, std::uint32_t textAddress, int newDirfd,
                            std::uint32_t newAddress);
// utimes: the pair of i386 timevals at timesAddress (0: now), the special types first.
SyscallReturn utimesPathAt(ThreadContext* context, SyscallError error, int dirfd, std::uint32_t address,
                           std::uint32_t timesAddress);

}  // namespace pathcall
