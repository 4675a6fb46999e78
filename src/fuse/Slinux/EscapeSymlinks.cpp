/*
 * Recognises escape symlinks, links below world root 0 whose text is their own subject path, and
 * handles renames, unlinks and link counts around them. readEscapeSymlink makes the decision; the
 * rename, directory-entry and subdirectory checks build on it and take only a positive answer as
 * yes, so an error counts as no escape link. The two rename entry points share one helper and
 * differ in their reports and in how they name the old path on the host.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/DescriptorHostLinks.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/JailedPaths.h"
#include "fuse/common/PathText.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"

namespace {

// The file system whose directory records carry no trustworthy d_type.
constexpr long REISERFS_MAGIC = 0x52654973;
// Room for many records at once: one with a 255-byte name takes 280 bytes.
constexpr std::size_t DIRECTORY_READ_BYTES = 8192;

// directory/name in out (TARGET_PATH_BYTES), the directory put below world root 0 unless
// it lies there already; false when it does not fit.
bool joinDirectoryEntry(const char* directory, const char* name, char* out) {
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const char* prefix = pathUnderMatch(directory, root->text, root->length) >= 0 ? "" : root->text;
  const std::size_t directoryLength = std::strlen(directory);
  const char* separator = directoryLength > 0 && directory[directoryLength - 1] == '/' ? "" : "/";
  // With root "/w", directory "/a" and name "b" give "/w/a/b", while "/w/" and "b" give "/w/b".
  // snprintf returns the untruncated length, so a cut path is noticed below and refused.
  const int length = std::snprintf(out, TARGET_PATH_BYTES, "%s%s%s%s", prefix, directory, separator, name);
  return length >= 0 && static_cast<std::size_t>(length) < TARGET_PATH_BYTES;
}

// The reports of the two rename handlers.
struct RenameReports {
  const char* oldIsEscapeLink;  // old target path, new path shown
  const char* bothAreEscapeLinks;
  const char* otherFileSystem;  // new target path, link text
};
// Each text takes exactly two strings, in the order the helper passes them.
constexpr RenameReports renameReports = {
    "Illegal attempt to rename escape symlink from '%s' to '%s'.",
    "Illegal attempt to rename escape symlink from '%s' to another symlink '%s'.",
    "Newpath ('%s') is an escape symlink with a target ('%s') on a different file system.",
};
constexpr RenameReports renameatReports = {
    "Attempting to rename escape symlink '%s' to new path '%s'",
    "Attempting to rename escape symlink '%s' to another escape symlink '%s'",
    "newpath ('%s') is an escape symlink with a target ('%s') on a different file system",
};

// oldTarget serves detection and the reports, while oldDirfd with oldHost names the same file for
// the host call. On false, *result is untouched.
bool renameAroundEscapeSymlinks(ThreadContext* context, SyscallReturn* result, SyscallError error,
                                const RenameReports& reports, int oldDirfd, const char* oldHost,
                                const char* oldTarget, const char* newTarget, const char* newShown) {
  char newText[TARGET_PATH_BYTES];
  char oldText[TARGET_PATH_BYTES];
  const bool newIsEscapeLink = readEscapeSymlink(context, newTarget, newText, sizeof newText, nullptr) > 0;
  const bool oldIsEscapeLink = readEscapeSymlink(context, oldTarget, oldText, sizeof oldText, nullptr) > 0;
  if (oldIsEscapeLink) {
    // The host object the link stands for is not the subject's to move; EXDEV would
    // invite a copy of the whole host tree and a delete.
    if (newIsEscapeLink) {
      reportLogRecord(reports.bothAreEscapeLinks, oldTarget, newTarget);
    } else {
      reportLogRecord(reports.oldIsEscapeLink, oldTarget, newShown);
    }
    *result = error.fail(EBUSY);
    return true;
  }
  if (!newIsEscapeLink) return false;
  // The rename goes to the link's text, since renaming onto newTarget would replace the link
  // itself. That text is absolute, so AT_FDCWD has no effect.
  if (renameat(oldDirfd, oldHost, AT_FDCWD, newText) != 0) {
    // Saved first, because the report may change errno.
    const int number = errno;
    if (number == EXDEV) reportLogRecord(reports.otherFileSystem, newTarget, newText);
    *result = error.fail(number);
    return true;
  }
  *result = 0;
  return true;
}

}  // namespace

int readEscapeSymlink(ThreadContext*, const char* target, char* output, int outputSize, struct stat* host) {
  char text[TARGET_PATH_BYTES];
  const ssize_t length = readlink(target, text, sizeof text);
  if (length < 0) return -errno;
  // readlink cuts silently and adds no NUL, so a full buffer may hold a shortened text. The same
  // test on outputSize keeps a byte for the NUL: 4095 bytes fit an output of 4096, 4096 do not.
  if (static_cast<std::size_t>(length) >= sizeof text || length >= outputSize) return -ENAMETOOLONG;
  text[length] = '\0';
  if (text[0] != '/') return 0;
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  // Negative when target lies outside the world root; otherwise the rest of target after the
  // prefix is the subject path that the link text is compared with.
  const long matched = BaseFuse::worldRootPrefixLength(target, root);
  if (matched < 0 || !isEscapeSymlink(target + matched, text, host)) return 0;
  // Copied last because output may be target itself, which the comparison above still needs. On 0
  // or an error, output stays as it was.
  std::memcpy(output, text, static_cast<std::size_t>(length) + 1);
  return static_cast<int>(length);
}

bool attemptToRenameEscapeSymlink(ThreadContext* context, SyscallReturn* result, SyscallError error,
                                  const char* oldTarget, const char* newTarget, const char* newSubjectPath) {
  return renameAroundEscapeSymlinks(context, result, error, renameReports, AT_FDCWD, oldTarget, oldTarget, newTarget,
                                    newSubjectPath);
}

bool attemptToRenameEscapeSymlinkAt(ThreadContext* context, SyscallReturn* result, SyscallError error, int oldDirfd,
                                    const char* oldHost, const char* oldTarget, const char* newTarget) {
  return renameAroundEscapeSymlinks(context, result, error, renameatReports, oldDirfd, oldHost, oldTarget, newTarget,
                                    newTarget);
}

bool isTargetPathDirectory(const char* target) {
  struct stat status;
  return lstat(target, &status) == 0 && S_ISDIR(status.st_mode);
}

bool isTargetPathSymlink(const char* target) {
  struct stat status;
  return lstat(target, &status) == 0 && S_ISLNK(status.st_mode);
}

int attemptToUnlinkThisEscapeSymlink(const char* target, SyscallError error) {
  // Logged before the unlink, so that the report cannot disturb the errno read afterwards.
  reportLogRecord("Attempting to unlink escape symlink '%s'", target);
  const int result = unlink(target);
  if (result != 0) return error.fail(errno);
  return result;
}

bool isDirectoryEntryEscapeSymlink(const char* directory, const char* name, struct stat* host) {
  char joined[TARGET_PATH_BYTES];
  char text[TARGET_PATH_BYTES];
  return joinDirectoryEntry(directory, name, joined) &&
         readEscapeSymlink(nullptr, joined, text, sizeof text, host) > 0;
}

bool isEscapedSubdirectory(const char* directory, const char* name) {
  char joined[TARGET_PATH_BYTES];
  char text[TARGET_PATH_BYTES];
  struct stat status;
  // The link text is used as a host path, and stat follows links there, so a host link to a
  // directory counts too.
  return joinDirectoryEntry(directory, name, joined) &&
         readEscapeSymlink(nullptr, joined, text, sizeof text, nullptr) > 0 && stat(text, &status) == 0 &&
         S_ISDIR(status.st_mode);
}

long correctLinkCountForEscapedSubdirs(const char* directory, long linkCount) {
  const int fd = open(directory, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return linkCount;
  struct statfs fileSystem;
  // When the query fails or gives type 0, d_type is not relied on and each entry is checked by its
  // link text instead.
  const bool typeTrusted = SyscallLinks::fstatfs(fd, &fileSystem) == 0 && fileSystem.f_type != 0 &&
                           fileSystem.f_type != REISERFS_MAGIC;
  long found = 0;
  alignas(8) char records[DIRECTORY_READ_BYTES];
  for (;;) {
    // Zero is the end of the directory and a negative value an error; either way the links found
    // so far are added.
    const long got = hostCall(SYS_getdents64, fd, records, sizeof records);
    if (got <= 0) break;
    for (long offset = 0; offset < got;) {
      const auto* record = reinterpret_cast<const struct dirent64*>(records + offset);
      // With a trusted d_type, other entries are skipped without a readlink. A count of 3 with two
      // matching links becomes 5.
      if ((!typeTrusted || record->d_type == DT_LNK) && isEscapedSubdirectory(directory, record->d_name)) ++found;
      offset += record->d_reclen;
    }
  }
  if (close(fd) != 0) reportLogRecord("Unexpected error closing file %s, error %d.", directory, errno);
  return linkCount + found;
}
