/*
 * Builds the host path for a path the subject names and resolves its links inside the caller's
 * buffer, one component at a time. A prefix step first writes the chroot root or the working
 * directory before the subject's path and tells where the walk has to start. The walk then cuts
 * the buffer after each component, asks the host about the path so far, and splices link texts in.
 * Each operation takes one snapshot of the two roots and passes it down. Errors come back as
 * positive errno values and 0 means success.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "fuse/common/BaseFuse.h"
#include "fuse/common/JailedPaths.h"
#include "fuse/common/PathResolution.h"
#include "fuse/common/PathText.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "utilities/common/StringCopy.h"

// A matchKind of 1 covers the entry with its subtree, any other kind just the path itself.
const NoFollowPathTable noFollowPaths = {1, {{1, 5, "/proc"}}};

bool matchesNoFollowPath(const char* belowBase) {
  for (std::uint64_t i = 0; i < noFollowPaths.count; ++i) {
    const NoFollowPath& entry = noFollowPaths.entries[i];
    if (entry.matchKind == 1) {
      // The entry and everything below it, never a longer name that merely starts alike.
      if (pathUnderMatch(belowBase, entry.path, std::strlen(entry.path)) >= 0) return true;
    } else if (pathsEqualUpToSlashes(belowBase, entry.path)) {
      return true;
    }
  }
  return false;
}

WorldRootSnapshot takeWorldRootSnapshot() {
  return {BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT),
          BaseFuse::getWorldRootRecord(BaseFuse::CHROOT_WORLD_ROOT)};
}

// The result points into path itself, so it is stale once the buffer is edited. With the base root
// "/w", "/w/proc/1" gives "/proc/1" and "/web" gives null.
const char* pathBelowBaseRoot(const WorldRootSnapshot& roots, const char* path) {
  const long matched = pathUnderMatch(path, roots.base->text, roots.base->length);
  return matched < 0 ? nullptr : path + matched;
}

long mapLinkTextIntoJail(const WorldRootSnapshot& roots, const char* text, std::size_t textLength, char* out,
                         std::size_t limit) {
  const BaseFuse::WorldRootRecord* chroot = roots.chroot;
  // The chroot root is tested first because it may lie below the base root, and its prefix would
  // then be put in twice. With base "/w" and chroot "/w/c", "/w/c/lib" stays, while "/w/lib" and
  // "/lib" both become "/w/c/lib".
  if (pathUnderMatch(text, chroot->text, chroot->length) >= 0) {
    if (textLength > limit) return -1;
    std::memcpy(out, text, textLength + 1);
    return static_cast<long>(textLength);
  }
  long matched = pathUnderMatch(text, roots.base->text, roots.base->length);
  if (matched < 0) matched = 0;
  const std::size_t tail = textLength - static_cast<std::size_t>(matched);
  if (chroot->length + tail > limit) return -1;
  std::memcpy(out, chroot->text, chroot->length);
  std::memcpy(out + chroot->length, text + matched, tail + 1);
  return static_cast<long>(chroot->length + tail);
}

// Spares the walk the components it has already resolved. With the root "/w", path "/w/a/b/l" and
// mapped "/w/a/c/x", the texts part at index 5 and the result is 4, the slash before "c". Stopping
// at a slash keeps names that merely start alike, such as "ab" and "ac", from being split.
std::size_t findRestartPoint(const WorldRootSnapshot& roots, const char* mapped, std::size_t mappedLength,
                             const char* path, std::size_t pathEnd) {
  std::size_t restart = roots.chroot->length;
  for (std::size_t i = restart; i < mappedLength && i < pathEnd && mapped[i] == path[i]; ++i)
    if (mapped[i] == '/') restart = i;
  return restart;
}

// Overwrites the component with slashes instead of closing the gap, so the caller's positions in
// path stay valid; the slash runs are reduced when the walk ends.
bool removePrecedingComponent(const WorldRootSnapshot& roots, char* path, std::size_t dots) {
  const std::size_t rootEnd = roots.chroot->length;
  std::size_t p = dots;
  while (p > rootEnd && path[p - 1] == '/') --p;
  // Nothing but slashes lies between the root and the "..", so it stays at the root.
  if (p <= rootEnd) return false;
  while (p > rootEnd && path[p - 1] != '/') path[--p] = '/';
  return true;
}

namespace {
// A target path of any length as the host takes it: a path the host takes whole stays as
// it is (AT_FDCWD); a longer one is reached through its leading directories, opened a part
// at a time with their links followed as the host follows them in a whole path. The rest
// is the part left to name relative to the directory.
class HostPlace {
 public:
  explicit HostPlace(const char* path) : rest(path) {
    while (std::strlen(rest) >= PATH_MAX) {
      // The part before the cut must fit into PATH_MAX together with its terminator, hence the
      // search for a slash starts one byte lower.
      std::size_t cut = PATH_MAX - 1;
      while (cut > 0 && rest[cut] != '/') --cut;
      if (cut == 0) {
        error = ENAMETOOLONG;
        return;
      }
      const std::string part(rest, cut);
      const int next = ::openat(directory, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (next < 0) {
        error = errno;
        return;
      }
      // The old directory is closed only now because the next one was opened relative to it.
      // AT_FDCWD is no descriptor of ours to close.
      if (directory != AT_FDCWD) close(directory);
      directory = next;
      // The rest must not begin with a slash, or the host would take it as absolute and ignore the
      // directory.
      rest += cut;
      while (*rest == '/') ++rest;
    }
  }
  ~HostPlace() {
    if (directory != AT_FDCWD) close(directory);
  }
  HostPlace(const HostPlace&) = delete;
  HostPlace& operator=(const HostPlace&) = delete;

  int directory = AT_FDCWD;
  const char* rest;
  int error = 0;
};

// Follows a link in the last place too, so a dangling link gives ENOENT.
int statError(const char* path) {
  HostPlace place(path);
  if (place.error != 0) return place.error;
  struct stat buffer;
  return fstatat(place.directory, place.rest, &buffer, 0) == 0 ? 0 : errno;
}

// Keeps the contract of readlink: -1 with errno set on failure, and no terminator after the text.
ssize_t hostReadlink(const char* path, char* text, std::size_t size) {
  HostPlace place(path);
  if (place.error != 0) {
    errno = place.error;
    return -1;
  }
  return readlinkat(place.directory, place.rest, text, size);
}
}  // namespace

// While a component is examined, path[end] holds a null, and each way on to the next component
// puts the terminator back first. On an error the buffer is left cut or half resolved, so callers
// must not use it. The depth passed in counts links already followed, and start must point into
// path.
int resolveTargetPathWithin(const WorldRootSnapshot& roots, char* path, std::size_t size, int flags, char* start,
                            int depth) {
  if (flags != BaseFuse::CANONICALISE_NO_FOLLOW && flags != BaseFuse::CANONICALISE_FOLLOW_ALL)
    flags = BaseFuse::CANONICALISE_FOLLOW_PARENTS;
  char link[maximumLinkText + 1];
  char joined[maximumLinkText + 1];
  char mapped[maximumLinkText + 1];
  // Set when a ".." must be left to the host. Removing "link/.." as text would name the directory
  // holding the link, not the parent of its target.
  bool keptLink = false;
  std::size_t cursor = static_cast<std::size_t>(start - path);
  for (;;) {
    while (path[cursor] == '/') ++cursor;
    if (path[cursor] == '\0') break;
    std::size_t end = cursor;
    while (path[end] != '\0' && path[end] != '/') ++end;
    const char terminator = path[end];
    // A trailing slash counts as more, so "link/" is followed even when only parents are.
    const bool more = terminator != '\0';
    path[end] = '\0';

    // Inside /proc of the world nothing is followed: that emulation gives its links their
    // meaning. The test is made on the path as resolved up to here, so a ".." that leaves
    // /proc again also ends the exemption.
    int componentFlags = flags;
    const char* belowBase = pathBelowBaseRoot(roots, path);
    if (belowBase != nullptr && matchesNoFollowPath(belowBase)) componentFlags = BaseFuse::CANONICALISE_NO_FOLLOW;

    char* component = path + cursor;
    if (isDot(component) || (isDotDot(component) && !keptLink)) {
      // Removing text would hide a missing directory: "missing/../x" has to fail with ENOENT, as
      // it does on the host.
      if (componentFlags != BaseFuse::CANONICALISE_NO_FOLLOW && more) {
        const int error = statError(path);
        if (error != 0) return error;
      }
      const bool dotDot = component[1] == '.';
      component[0] = '/';
      if (dotDot) {
        component[1] = '/';
        removePrecedingComponent(roots, path, cursor);
      }
      path[end] = terminator;
      cursor = end;
      continue;
    }
    // This looks at flags, not componentFlags, which is already set to no-follow below /proc and
    // would keep the process links from being asked about.
    const bool following =
        flags == BaseFuse::CANONICALISE_FOLLOW_ALL || (flags != BaseFuse::CANONICALISE_NO_FOLLOW && more);
    if (following && belowBase != nullptr && FuseLinks::procLinkTargetPath != nullptr &&
        pathUnderMatch(belowBase, "/proc", 5) > 0) {
      // A link of a process directory: its own target path stands for it, as one link.
      const int answer = FuseLinks::procLinkTargetPath(belowBase, !more, mapped, sizeof mapped);
      if (answer < 0) return -answer;
      // Zero means there is no such link here and the component is treated like any other.
      if (answer > 0) {
        if (++depth > maximumLinkDepth) return ELOOP;
        path[end] = terminator;
        const std::size_t mappedLength = std::strlen(mapped);
        const std::size_t restLength = std::strlen(path + end);
        if (mappedLength + restLength + 1 > size) return ENAMETOOLONG;
        std::memmove(path + mappedLength, path + end, restLength + 1);
        std::memcpy(path, mapped, mappedLength);
        keptLink = false;
        // The walk goes on behind the target, whose own components are not resolved again.
        cursor = mappedLength;
        continue;
      }
    }
    if (isDotDot(component) || !(componentFlags == BaseFuse::CANONICALISE_FOLLOW_ALL ||
                                 (componentFlags != BaseFuse::CANONICALISE_NO_FOLLOW && more))) {
      path[end] = terminator;
      cursor = end;
      continue;
    }

    const ssize_t got = hostReadlink(path, link, sizeof link);
    if (got < 0) {
      const int error = errno;
      // EINVAL means the component is no link. EACCES is treated alike and leaves the component in
      // place.
      if (error == EINVAL || error == EACCES) {
        keptLink = false;
        path[end] = terminator;
        cursor = end;
        continue;
      }
      // A missing last name is no error, since the path may name a file yet to be created.
      if (error == ENOENT && !more) break;
      return error;
    }
    const std::size_t linkLength = static_cast<std::size_t>(got);
    // A full buffer means the text may have been cut off.
    if (linkLength >= sizeof link) return ENAMETOOLONG;
    if (++depth > maximumLinkDepth) return ELOOP;
    link[linkLength] = '\0';

    // An escape symlink names its own path below the base root, as "/w/etc/hosts" with the text
    // "/etc/hosts" does under the root "/w". If the host has no such file, the text is mapped like
    // any other absolute link.
    if (link[0] == '/' && belowBase != nullptr && pathsEqualUpToSlashes(link, belowBase)) {
      struct stat host;
      if (lstat(link, &host) == 0) {
        // An escape symlink: the host follows it to its own file of the same name. When
        // that file is itself a link the host follows it too, so a ".." after it is the
        // host's to resolve.
        keptLink = S_ISLNK(host.st_mode);
        path[end] = terminator;
        cursor = end;
        continue;
      }
    }

    const char* text = link;
    std::size_t textLength = linkLength;
    if (link[0] != '/') {
      // A relative text is read from the link's directory.
      if (cursor + linkLength > maximumLinkText) return ENAMETOOLONG;
      // The first cursor bytes are the directory with its slash: "/w/a/l" with the text "../b"
      // gives "/w/a/../b", whose ".." the walk then handles.
      std::memcpy(joined, path, cursor);
      std::memcpy(joined + cursor, link, linkLength + 1);
      text = joined;
      textLength = cursor + linkLength;
    }
    const long mappedLength = mapLinkTextIntoJail(roots, text, textLength, mapped, maximumLinkText);
    if (mappedLength < 0) return ENAMETOOLONG;
    path[end] = terminator;
    const std::size_t restLength = std::strlen(path + end);
    if (static_cast<std::size_t>(mappedLength) + restLength + 1 > size) return ENAMETOOLONG;
    // The comparison needs the old path, so it comes before the splice. With both roots "/w" and
    // "/w/a/l/x" where "l" holds "/b", mapped is "/w/b", the buffer becomes "/w/b/x" and the walk
    // restarts at 2.
    const std::size_t restart = findRestartPoint(roots, mapped, static_cast<std::size_t>(mappedLength), path, end);
    // The rest moves first, as a longer mapped text would overwrite it.
    std::memmove(path + mappedLength, path + end, restLength + 1);
    std::memcpy(path, mapped, static_cast<std::size_t>(mappedLength));
    cursor = restart;
  }
  reducePathSlashRuns(path);
  return 0;
}

int BaseFuse::resolveTargetPath(char* path, std::size_t size, CanonicaliseFlags flags, char* start, int depth) {
  return resolveTargetPathWithin(takeWorldRootSnapshot(), path, size, flags, start, depth);
}

char* getHostWorkingDirectory(char* buffer, std::size_t size, int* error) {
  char* result = getcwd(buffer, size);
  if (result == nullptr) *error = errno;
  return result;
}

namespace {
// Puts the base root before a working directory that is not under it: "/home/u" with base "/w" and
// the relative path "f" gives "/w/home/u/f", with start at the "f". The directory part is thus not
// walked again.
int workingDirectoryPrefix(const WorldRootSnapshot& roots, const char* relative, char* buffer, std::size_t size,
                           char** start) {
  int error = 0;
  if (getHostWorkingDirectory(buffer, size, &error) == nullptr) return error == ERANGE ? ENAMETOOLONG : error;
  std::size_t length = std::strlen(buffer);
  const BaseFuse::WorldRootRecord* base = roots.base;
  if (pathUnderMatch(buffer, base->text, base->length) < 0) {
    if (length + base->length + 1 > size) return ENAMETOOLONG;
    std::memmove(buffer + base->length, buffer, length + 1);
    std::memcpy(buffer, base->text, base->length);
    length += base->length;
  }
  if (length + 1 >= size) return ENAMETOOLONG;
  buffer[length++] = '/';
  *start = buffer + length;
  const std::size_t relativeLength = std::strlen(relative);
  if (length + relativeLength >= size) return ENAMETOOLONG;
  std::memcpy(buffer + length, relative, relativeLength + 1);
  return 0;
}

// Expects a subject that begins with a slash, which start skips.
int chrootPrefix(const WorldRootSnapshot& roots, const char* subject, char* buffer, std::size_t size, char** start) {
  // The root that is copied is the one whose length is tested.
  const BaseFuse::WorldRootRecord* chroot = roots.chroot;
  if (chroot->length + 1 > size) return ENAMETOOLONG;
  std::memcpy(buffer, chroot->text, chroot->length);
  const std::size_t room = size - chroot->length;
  if (boundedStringCopy(buffer + chroot->length, subject, room) >= room) return ENAMETOOLONG;
  *start = buffer + chroot->length + 1;
  return 0;
}
}  // namespace

int makeTargetPathFromWorkingDirectory(const char* relative, char* buffer, std::size_t size, char** start) {
  return workingDirectoryPrefix(takeWorldRootSnapshot(), relative, buffer, size, start);
}

int prefixSubjectPath(const char* subject, char* buffer, std::size_t size, char** start) {
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  if (roots.base->length + 1 > size) return ENAMETOOLONG;
  if (subject[0] == '/') return chrootPrefix(roots, subject, buffer, size, start);
  return workingDirectoryPrefix(roots, subject, buffer, size, start);
}

int BaseFuse::jailSubjectPath(const char* subject, char* target, std::size_t size, CanonicaliseFlags flags,
                              char** subjectPart) {
  if (subjectPart != nullptr) *subjectPart = nullptr;
  // An empty path stays empty instead of turning into the working directory.
  if (subject[0] == '\0') {
    if (size > 0) target[0] = '\0';
    if (subjectPart != nullptr) *subjectPart = target;
    return 0;
  }
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  if (roots.base->length + 1 > size) return ENAMETOOLONG;
  char* start = nullptr;
  const int error = subject[0] == '/' ? chrootPrefix(roots, subject, target, size, &start)
                                      : workingDirectoryPrefix(roots, subject, target, size, &start);
  if (error != 0) return error;
  // The part begins after the base root, not the chroot root, so it includes whatever the chroot
  // root adds below the base.
  if (subjectPart != nullptr) *subjectPart = target + roots.base->length;
  return resolveTargetPathWithin(roots, target, size, flags, start, 0);
}
