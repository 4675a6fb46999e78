#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/common/AnchoredPath.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

// The frame the path calls share: a subject path's copy, its host path and absolute target
// path, and the answers of special types and host calls. The calls naming a file by path
// alone are the directory-relative bodies below with the working directory as directory.
// Every host call on a subject's path goes through anchor first, so that the host never
// resolves a name of the world again.

namespace pathcall {

// One subject path of a call, from its copy out of subject memory to the host path and the
// absolute target path (deleted with the record, on every road out of the handler).
struct CallPath {
  char subject[SUBJECT_PATH_COPY_BYTES];
  char host[TARGET_PATH_BYTES];
  char* absolute = nullptr;
  // How the last transformation was asked for, to make it again when the tree changed.
  int transformedAt = AT_FDCWD;
  bool followed = false;
  bool escapeReplaced = false;
  AnchoredPath anchored;

  CallPath() = default;
  CallPath(const CallPath&) = delete;
  CallPath& operator=(const CallPath&) = delete;
  ~CallPath() { delete[] absolute; }

  // 0, or the errno of the copy.
  int copy(ThreadContext* context, std::uint32_t address) { return copySubjectPath(context, address, subject); }

  // 0, or the errno of the transformation.
  int transform(ThreadContext* context, int dirfd, bool follow) {
    transformedAt = dirfd;
    followed = follow;
    escapeReplaced = false;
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

  // No-follow calls act on the host object an escape symlink at the end stands for: true
  // when the path ends in one.
  bool replaceEscapeSymlink(ThreadContext* context) {
    escapeReplaced = true;
    const char* checked;
    char text[TARGET_PATH_BYTES];
    if (!endsInEscapeSymlink(context, &checked, text)) return false;
    std::memcpy(host, text, std::strlen(text) + 1);
    return true;
  }
};

// How often a path is resolved anew when its tree keeps changing under the walk; then the
// call fails with ENOENT, an answer the kernel could give amid such changes.
constexpr int ANCHOR_ATTEMPTS = 8;

// Replaces path.host by the anchored path the host call takes (see AnchoredPath), the
// subject path resolved anew while a link appears where the resolution saw a directory.
// 0 or an errno.
inline int anchorCallPath(ThreadContext* context, CallPath& path, AnchorLast last) {
  for (int attempt = 1;; ++attempt) {
    const char* target = path.host[0] == '/' ? path.host : path.absolute;
    if (target == nullptr) return 0;
    const int answer = path.anchored.anchor(target, last);
    if (answer == 0) {
      const char* host = path.anchored.hostPath();
      if (host != path.host) std::memmove(path.host, host, std::strlen(host) + 1);
      return 0;
    }
    if (answer != ANCHOR_PATH_CHANGED) return answer;
    if (attempt == ANCHOR_ATTEMPTS) return ENOENT;
    const bool replace = path.escapeReplaced;
    if (int failure = path.transform(context, path.transformedAt, path.followed)) return failure;
    if (replace) path.replaceEscapeSymlink(context);
  }
}

// The anchored host path of the subject path already copied into path.subject, its last
// link followed: 0, or the errno of the transformation or the walk.
inline int anchorCopiedPath(ThreadContext* context, CallPath& path) {
  if (int failure = path.transform(context, AT_FDCWD, true)) return failure;
  return anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED);
}

// The anchored host path of a file the subject names, its last link followed: 0, or the
// errno (EFAULT for an unreadable path, the transformation's, the walk's) with the flag set.
inline SyscallReturn anchoredPathOf(ThreadContext* context, SyscallError error, std::uint32_t address,
                                    CallPath& path) {
  if (int failure = path.copy(context, address)) return error.fail(failure);
  if (int failure = anchorCopiedPath(context, path)) return error.fail(failure);
  return 0;
}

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
