#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fuse/common/BaseFuse.h"
#include "fuse/common/JailedPaths.h"
#include "fuse/common/PathResolution.h"
#include "fuse/common/PathText.h"
#include "fuse/syscalls-linux26-Tppc64/NativePathCalls.h"

// A path relative to a directory descriptor is resolved twice in step: as the relative path
// the host call will use with the descriptor, and as the full target path that the jail's
// rules (the roots, escape symlinks, /proc) are judged on. The relative form is kept when
// both still name the same file.

namespace {
constexpr std::size_t relativeBufferSize = 4096;

// Replaces [from, to) of text (a buffer of capacity bytes) by replacement; false when the
// result would not fit.
bool replaceSpan(char* text, std::size_t capacity, std::size_t from, std::size_t to, const char* replacement,
                 std::size_t replacementLength) {
  const std::size_t restLength = std::strlen(text + to);
  if (from + replacementLength + restLength + 1 > capacity) return false;
  std::memmove(text + from + replacementLength, text + to, restLength + 1);
  std::memcpy(text + from, replacement, replacementLength);
  return true;
}

struct Walk {
  int dirfd;
  char* relative;
  char* full;
  std::size_t fullCapacity;
};

// The walk ends by resolving the rest of the full path on its own (after an escape
// symlink or an absolute link); on success the full path becomes the relative one.
int finishWithFullPath(const WorldRootSnapshot& roots, Walk& walk, int flags, std::size_t start, int depth,
                       char** fullOut) {
  int error = 0;
  if (walk.full[start] != '\0')
    error = resolveTargetPathWithin(roots, walk.full, relativeBufferSize, flags, walk.full + start, depth);
  if (error == 0 && std::strlen(walk.full) >= relativeBufferSize) error = ENAMETOOLONG;
  if (error != 0) {
    delete[] walk.full;
    return error;
  }
  std::strcpy(walk.relative, walk.full);
  *fullOut = walk.full;
  return 0;
}
}  // namespace

int BaseFuse::resolveRelativeTargetPath(int dirfd, char* relative, std::size_t, char** fullOut, const char* directory,
                                        CanonicaliseFlags flags, int depth) {
  int mode = flags;
  if (mode != CANONICALISE_NO_FOLLOW && mode != CANONICALISE_FOLLOW_ALL) mode = CANONICALISE_FOLLOW_PARENTS;
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  const std::size_t directoryLength = std::strlen(directory);
  Walk walk{dirfd, relative, nullptr, directoryLength + relativeBufferSize + roots.base->length + 2};
  walk.full = new char[walk.fullCapacity];

  // The full path: the directory (below the base root), a slash and the relative path.
  std::size_t length = 0;
  if (pathUnderMatch(directory, roots.base->text, roots.base->length) < 0) {
    std::memcpy(walk.full, roots.base->text, roots.base->length);
    length = roots.base->length;
  }
  std::memcpy(walk.full + length, directory, directoryLength);
  length += directoryLength;
  if (length == 0 || walk.full[length - 1] != '/') walk.full[length++] = '/';
  const std::size_t relativeLength = strnlen(relative, relativeBufferSize - 1);
  std::memcpy(walk.full + length, relative, relativeLength);
  walk.full[length + relativeLength] = '\0';
  relative[relativeLength] = '\0';

  char link[relativeBufferSize];
  char mapped[relativeBufferSize];
  std::size_t r = 0;
  std::size_t f = length;
  for (;;) {
    while (relative[r] == '/') ++r;
    while (walk.full[f] == '/') ++f;
    if (relative[r] == '\0' || walk.full[f] == '\0') break;
    std::size_t rEnd = r;
    while (relative[rEnd] != '\0' && relative[rEnd] != '/') ++rEnd;
    std::size_t fEnd = f;
    while (walk.full[fEnd] != '\0' && walk.full[fEnd] != '/') ++fEnd;
    const char rTerminator = relative[rEnd];
    const char fTerminator = walk.full[fEnd];
    const bool more = rTerminator != '\0';
    relative[rEnd] = '\0';
    walk.full[fEnd] = '\0';
    auto restore = [&]() {
      relative[rEnd] = rTerminator;
      walk.full[fEnd] = fTerminator;
    };
    auto fail = [&](int error) {
      delete[] walk.full;
      return error;
    };

    int componentFlags = mode;
    const char* belowBase = pathBelowBaseRoot(roots, walk.full);
    if (belowBase != nullptr && matchesNoFollowPath(belowBase)) componentFlags = CANONICALISE_NO_FOLLOW;

    char* component = relative + r;
    if (isDot(component) || isDotDot(component)) {
      if (componentFlags != CANONICALISE_NO_FOLLOW && more && nativeFaccessat(dirfd, relative, F_OK, 0) != 0)
        return fail(errno);
      const bool dotDot = component[1] == '.';
      walk.full[f] = '/';
      if (dotDot) {
        walk.full[f + 1] = '/';
        // At the root the host must not go above the directory either.
        if (!removePrecedingComponent(roots, walk.full, f)) component[1] = '/';
      }
      restore();
      r = rEnd;
      f = fEnd;
      continue;
    }
    if (!(componentFlags == CANONICALISE_FOLLOW_ALL || (componentFlags != CANONICALISE_NO_FOLLOW && more))) {
      restore();
      r = rEnd;
      f = fEnd;
      continue;
    }

    const int got = nativeReadlinkat(dirfd, relative, link, sizeof link);
    if (got < 0) {
      const int error = errno;
      if (error == EINVAL) {
        restore();
        r = rEnd;
        f = fEnd;
        continue;
      }
      if (error == ENOENT && !more) break;
      return fail(error);
    }
    const std::size_t linkLength = static_cast<std::size_t>(got);
    if (linkLength >= sizeof link) return fail(ENAMETOOLONG);
    if (++depth > maximumLinkDepth) return fail(ELOOP);
    link[linkLength] = '\0';

    if (link[0] != '/') {
      // The text takes the link's place in both paths; the walk goes on at its start.
      restore();
      if (!replaceSpan(walk.full, walk.fullCapacity, f, fEnd, link, linkLength) ||
          !replaceSpan(relative, relativeBufferSize, r, rEnd, link, linkLength))
        return fail(ENAMETOOLONG);
      continue;
    }

    struct stat host;
    if (belowBase != nullptr && pathsEqualUpToSlashes(link, belowBase) &&
        nativeFstatat64(dirfd, link, &host, AT_SYMLINK_NOFOLLOW) == 0) {
      // An escape symlink stays, also one to a host link; what follows it is resolved
      // through the host's file.
      restore();
      return finishWithFullPath(roots, walk, mode, fEnd, depth, fullOut);
    }

    const long mappedLength = mapLinkTextIntoJail(roots, link, linkLength, mapped, relativeBufferSize - 1);
    if (mappedLength < 0) return fail(ENAMETOOLONG);
    restore();
    const std::size_t restart =
        findRestartPoint(roots, mapped, static_cast<std::size_t>(mappedLength), walk.full, fEnd);
    if (!replaceSpan(walk.full, walk.fullCapacity, 0, fEnd, mapped, static_cast<std::size_t>(mappedLength)))
      return fail(ENAMETOOLONG);
    return finishWithFullPath(roots, walk, mode, restart, depth, fullOut);
  }

  reducePathSlashRuns(relative);
  reducePathSlashRuns(walk.full);
  *fullOut = walk.full;
  struct stat fullFile;
  struct stat relativeFile;
  if (stat(walk.full, &fullFile) == 0 && nativeFstatat64(dirfd, relative, &relativeFile, 0) == 0 &&
      fullFile.st_dev == relativeFile.st_dev && fullFile.st_ino == relativeFile.st_ino)
    return 0;
  if (std::strlen(walk.full) >= relativeBufferSize) return ENAMETOOLONG;
  std::strcpy(relative, walk.full);
  return 0;
}
