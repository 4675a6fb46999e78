/*
 * Turns the path a subject passes to a system call into a target path, and adjusts such a path
 * further for /proc and /dev/log. The two check functions answer PATH_TRANSFORMED or a negated
 * errno and leave the canonicalising to BaseFuse; the dirfd form hands absolute paths and AT_FDCWD
 * to the plain form and resolves the rest against the directory path recorded in the descriptor
 * table. That table is shared between threads, so the path is copied under tableLock. The last two
 * functions expect a path already transformed, as they look below world root 0.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/PathText.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StringCopy.h"

namespace {

BaseFuse::CanonicaliseFlags canonicaliseFlags(bool follow) {
  return follow ? BaseFuse::CANONICALISE_FOLLOW_ALL : BaseFuse::CANONICALISE_FOLLOW_PARENTS;
}

// The copy comes from new[], so its receiver must release it with delete[].
char* newCopy(const char* text) {
  const std::size_t length = std::strlen(text);
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  return copy;
}

// The part of path below world root 0 (whose record the caller took), or null.
const char* partBelowWorldRoot(const char* path, const BaseFuse::WorldRootRecord* root) {
  const long matched = BaseFuse::worldRootPrefixLength(path, root);
  return matched < 0 ? nullptr : path + matched;
}

}  // namespace

const char* devLogPath = "/var/opt/brannok-vexa/devLog";

// Null stands both for no entry and for an entry without a path. A path that is not fixed is
// refreshed before it is copied.
char* copyRecordedPath(ThreadContext* context, int fd) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  SubjectFileDescriptor* entry = table->entryOf(fd);
  if (entry != nullptr && entry->pathIsFixed == 0) tryUpdateCachedPath(fd, &entry->path);
  char* copy = entry != nullptr && entry->path != nullptr ? newCopy(entry->path) : nullptr;
  releaseStaticLock(&table->tableLock, context);
  return copy;
}

PathType checkAndTransformPath(ThreadContext*, const char* subjectPath, char* target, bool follow) {
  if (subjectPath[0] == '\0') return -ENOENT;
  // Ends target before the call, so that it is a string even when jailing fails; the dirfd form
  // copies it without looking at the result.
  target[0] = '\0';
  const int error = BaseFuse::jailSubjectPath(subjectPath, target, TARGET_PATH_BYTES, canonicaliseFlags(follow),
                                              nullptr);
  target[TARGET_PATH_BYTES - 1] = '\0';
  return error != 0 ? -error : PATH_TRANSFORMED;
}

// *absolute is null after an empty path, EBADF or ENOTDIR, but the absolute and AT_FDCWD branch
// stores a copy of target even when the result is an error, so the caller has to release it on
// failure too.
PathType checkAndTransformPathAt(ThreadContext* context, int dirfd, const char* subjectPath, char* target,
                                 char** absolute, bool follow) {
  *absolute = nullptr;
  if (subjectPath[0] == '\0') return -ENOENT;
  if (subjectPath[0] == '/' || dirfd == AT_FDCWD) {
    const PathType type = checkAndTransformPath(context, subjectPath, target, follow);
    *absolute = newCopy(target);
    return type;
  }

  // Copied under tableLock, so a close on another thread cannot free it meanwhile.
  char* directory = copyRecordedPath(context, dirfd);
  if (directory == nullptr) return -EBADF;

  struct stat status;
  int flag = 0;
  SyscallReturn result = 0;
  int failure = 0;
  // Special files answer through their own fstat, whose result is the errno when flag is set; the
  // host is asked only if none of them took the descriptor. A failure is logged and resolution
  // goes on without the directory test, because status cannot be relied on then.
  if (dispatchSpecialFileFstat(context, SyscallError{&flag, nullptr}, &result, dirfd, &status)) {
    if (flag != 0) failure = result;
  } else if (fstat(dirfd, &status) != 0) {
    failure = errno;
  }
  if (failure != 0) {
    reportLogRecord("fstat of dirfd failed with %d", failure);
  } else if (!S_ISDIR(status.st_mode)) {
    delete[] directory;
    return -ENOTDIR;
  }

  boundedStringCopy(target, subjectPath, TARGET_PATH_BYTES);
  const int error = BaseFuse::resolveRelativeTargetPath(dirfd, target, TARGET_PATH_BYTES, absolute, directory,
                                                        canonicaliseFlags(follow), 0);
  delete[] directory;
  return error != 0 ? -error : PATH_TRANSFORMED;
}

int transformProcPath(ThreadContext*, const char* path, char* out, std::size_t size, int extra) {
  const char* below = partBelowWorldRoot(path, BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT));
  // Testing below[5] keeps out names such as /process, which share only the first five characters.
  if (below != nullptr && std::strncmp(below, "/proc", 5) == 0 && (below[5] == '\0' || below[5] == '/'))
    return rewriteProcPath(path, out, size, extra);
  if (size > 0) boundedStringCopy(out, path, size);
  return PROC_PATH_UNCHANGED;
}

bool redirectDevLogSocketPath(char* path, std::size_t size) {
  const char* below = partBelowWorldRoot(path, BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT));
  // Only the exact name matches, and the result is true with or without a redirection.
  if (below != nullptr && std::strcmp(below, "/dev/log") == 0 && size > 0) boundedStringCopy(path, devLogPath, size);
  return true;
}
