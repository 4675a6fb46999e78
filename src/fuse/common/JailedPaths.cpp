/*
 * Converts between host paths inside the world and the paths the subject sees, and handles
 * symbolic links whose text needs the same treatment. Functions that strip or compare roots take a
 * snapshot of the chroot and base roots first and use it throughout. Stripping and link length
 * correction share worldRootStripLength, so both follow the same order of roots. Most work happens
 * in the caller's buffer or in PATH_MAX arrays on the stack.
 */
#include "fuse/common/JailedPaths.h"

#include <fcntl.h>
#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathResolution.h"
#include "fuse/common/PathText.h"
#include "fuse/syscalls-linux26-Tppc64/NativePathCalls.h"
#include "utilities/common/StringCopy.h"

int stripWorldRoot(char* path, std::size_t length) {
  if (length == 0) length = std::strlen(path);
  // With an explicit length this writes at path[length], so that byte must belong to the buffer.
  path[length] = '\0';
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  const long matched = worldRootStripLength(path, roots.chroot, roots.base);
  if (matched <= 0) return static_cast<int>(length);
  if (static_cast<std::size_t>(matched) == length) {
    path[0] = '/';
    path[1] = '\0';
    return 1;
  }
  // The ranges overlap, hence memmove, and the extra byte carries the terminator. With 2
  // characters matched in "/w/etc", 5 bytes move and 4 is returned for "/etc".
  std::memmove(path, path + matched, length - static_cast<std::size_t>(matched) + 1);
  return static_cast<int>(length - static_cast<std::size_t>(matched));
}

long worldRootStripLength(const char* path, const BaseFuse::WorldRootRecord* chroot,
                          const BaseFuse::WorldRootRecord* base) {
  long matched = -1;
  if (chroot->length > 0) matched = pathUnderMatch(path, chroot->text, chroot->length);
  // The base root is tried only when the chroot root is empty or does not match, so one root at
  // most is taken off.
  if (matched < 0 && base->length > 0) matched = pathUnderMatch(path, base->text, base->length);
  return matched;
}

int getSubjectWorkingDirectory(char* buffer, std::size_t size, bool* failed) {
  int error = 0;
  *failed = getHostWorkingDirectory(buffer, size, &error) == nullptr;
  if (*failed) return error;
  stripWorldRoot(buffer, 0);
  return 0;
}

int statErrno(const char* path) {
  struct stat buffer;
  return stat(path, &buffer) == 0 ? 0 : errno;
}

bool isEscapeSymlink(const char* subjectPath, const char* linkText, struct stat* buffer) {
  struct stat local;
  // The text is compared first, so a link that does not name itself costs no system call and
  // leaves buffer untouched.
  if (!pathsEqualUpToSlashes(linkText, subjectPath)) return false;
  return lstat(subjectPath, buffer != nullptr ? buffer : &local) == 0;
}

bool isEscapeSymlinkAt(int dirfd, const char* subjectPath, const char* linkText, struct stat* buffer) {
  struct stat local;
  if (!pathsEqualUpToSlashes(linkText, subjectPath)) return false;
  return nativeFstatat64(dirfd, subjectPath, buffer != nullptr ? buffer : &local, AT_SYMLINK_NOFOLLOW) == 0;
}

void replaceEscapeSymlinkByHostPath(char* path) {
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  const char* belowBase = pathBelowBaseRoot(roots, path);
  if (belowBase == nullptr) return;
  char text[PATH_MAX + 1];
  const ssize_t got = readlink(path, text, PATH_MAX);
  if (got <= 0 || text[0] != '/') return;
  // readlink adds no terminator; the array's extra byte leaves room for it even at PATH_MAX
  // characters. Trailing slashes go, but a lone "/" stays.
  std::size_t length = static_cast<std::size_t>(got);
  while (length > 1 && text[length - 1] == '/') --length;
  text[length] = '\0';
  if (pathsEqualUpToSlashes(text, belowBase)) std::memcpy(path, text, length + 1);
}

int readJailedSymlinkTarget(const char* targetPath, mode_t mode) {
  // These are the file type bits and the symbolic link value, so other file types return before
  // readlink.
  if ((mode & 0xF000) != 0xA000) return 0;
  char text[PATH_MAX];
  const ssize_t got = readlink(targetPath, text, PATH_MAX - 1);
  if (got < 0) return 0;
  text[got] = '\0';
  // As readlink shows the text: the chroot root, else the base root, taken off.
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  const long matched = worldRootStripLength(text, roots.chroot, roots.base);
  if (matched <= 0) return 0;
  // For a 10-character root, a text equal to it gives -9, because "/" remains to be read, and a
  // text below it gives -10.
  if (text[matched] == '\0') return 1 - static_cast<int>(matched);
  return -static_cast<int>(matched);
}

namespace {
// Inode numbers are unique only within one device, so both fields must agree.
bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool sameExistingFile(const char* a, const char* b) {
  struct stat first;
  struct stat second;
  return stat(a, &first) == 0 && stat(b, &second) == 0 && sameFile(first, second);
}
}  // namespace

// Accepts at once when both paths already reach the same file. Otherwise an absolute path needs
// both parent directories to be the same, which also covers a socket that does not exist yet.
bool resolveUnixSocketParentInJail(const char* subjectPath, const char* targetPath) {
  if (sameExistingFile(subjectPath, targetPath)) return true;
  if (subjectPath[0] == '/') {
    // dirname may modify its argument, so it works on copies.
    char subjectCopy[PATH_MAX];
    char targetCopy[PATH_MAX];
    boundedStringCopy(subjectCopy, subjectPath, sizeof subjectCopy);
    boundedStringCopy(targetCopy, targetPath, sizeof targetCopy);
    return sameExistingFile(dirname(subjectCopy), dirname(targetCopy));
  }
  // A relative path is handed over only when it names an entry of the working directory
  // itself ("name", "./name" or "./") that is not a symbolic link.
  const char* rest = subjectPath;
  if (rest[0] == '.' && rest[1] == '/') rest += 2;
  if (std::strchr(rest, '/') != nullptr) return false;
  struct stat entry;
  // A failed lstat counts as acceptable, since a socket about to be bound has no entry yet.
  return lstat(subjectPath, &entry) != 0 || !S_ISLNK(entry.st_mode);
}

bool makeRelativeLinkText(const char* linkText, const char* linkPath, char* out, char* scratch) {
  constexpr std::size_t bufferSize = PATH_MAX;
  // scratch receives the link's own jailed path, which the relative case below measures from; an
  // empty result gives an empty text and success.
  if (BaseFuse::jailSubjectPath(linkPath, scratch, bufferSize, BaseFuse::CANONICALISE_NO_FOLLOW, nullptr) != 0)
    return false;
  if (scratch[0] == '\0') {
    out[0] = '\0';
    return true;
  }
  if (linkText[0] == '/')
    return BaseFuse::jailSubjectPath(linkText, out, bufferSize, BaseFuse::CANONICALISE_NO_FOLLOW, nullptr) == 0;

  // The target: the link's directory and the text, resolved lexically.
  const WorldRootSnapshot roots = takeWorldRootSnapshot();
  char target[PATH_MAX];
  const char* lastSlash = std::strrchr(scratch, '/');
  // The count includes the slash, so the link text can be appended directly; without a slash the
  // directory part is empty.
  const std::size_t directoryLength = lastSlash != nullptr ? static_cast<std::size_t>(lastSlash - scratch) + 1 : 0;
  const std::size_t textLength = std::strlen(linkText);
  if (directoryLength + textLength >= bufferSize) return false;
  std::memcpy(target, scratch, directoryLength);
  std::memcpy(target + directoryLength, linkText, textLength + 1);
  if (resolveTargetPathWithin(roots, target, bufferSize, BaseFuse::CANONICALISE_NO_FOLLOW, target + directoryLength,
                              0) != 0)
    return false;

  // The longest common prefix ending in a slash, one "../" for each further slash of the
  // link's path, then the rest of the target.
  std::size_t common = 0;
  // Stopping at a slash keeps names whole. For link "/w/a/b/l" and target "/w/a/c/t" common is 5;
  // "b/l" has one slash left, so the result is "../c/t".
  for (std::size_t i = 0; scratch[i] != '\0' && scratch[i] == target[i]; ++i)
    if (scratch[i] == '/') common = i + 1;
  std::size_t length = 0;
  for (const char* p = scratch + common; *p != '\0'; ++p) {
    if (*p != '/') continue;
    if (length + 3 >= bufferSize) return false;
    std::memcpy(out + length, "../", 3);
    length += 3;
  }
  const std::size_t restLength = std::strlen(target + common);
  if (length + restLength >= bufferSize) return false;
  std::memcpy(out + length, target + common, restLength + 1);
  length += restLength;
  // Nothing remains when the target is exactly the link's directory with its final slash; "."
  // avoids an empty link text.
  if (length == 0) std::memcpy(out, ".", 2);
  return true;
}
