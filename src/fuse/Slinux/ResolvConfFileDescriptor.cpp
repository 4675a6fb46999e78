// The resolv.conf view: the host's name-server configuration shown through the world's file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/TextFileBuffer.h"

namespace {

constexpr int ACCESS_MODE = 3;
// The write bits of owner, group and others: a file of mode 0644 is shown as 0444.
constexpr unsigned int WRITE_BITS = 0222;
// The open flags that reach the host besides the access mode and O_TRUNC.
constexpr int KEPT_FLAGS = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOATIME;

// Everything but the size and the write bits comes from the file at path; follow chooses between
// stat and lstat, so a symbolic link can be described itself.
SyscallReturn statView(SyscallError error, const char* path, struct stat* buffer, bool follow) {
  if ((follow ? stat(path, buffer) : lstat(path, buffer)) != 0) return error.fail(errno);
  int flag = 0;
  // The size query gets its own flag, so that a failure there does not become the caller's error;
  // the size of the file at path then stays in the buffer.
  const std::size_t size = ResolvConfFileDescriptor::getResolvConfSize(SyscallError{&flag, error.passedOn});
  if (flag == 0) buffer->st_size = static_cast<off_t>(size);
  buffer->st_mode &= ~WRITE_BITS;
  return 0;
}

}  // namespace

const char* ResolvConfFileDescriptor::resolvConfPath = "/etc/resolv.conf";

// Returns a new[] buffer and its length, or null with the errno in the same out-parameter, so
// callers must test the pointer before they read the number as a size.
char* ResolvConfFileDescriptor::readResolvConf(std::size_t* sizeOrErrno) {
  const int fd = open(resolvConfPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *sizeOrErrno = static_cast<std::size_t>(errno);
    return nullptr;
  }
  TextFileBuffer file(fd);
  int failure = 0;
  const bool read = file.readFile(failure);
  close(fd);
  if (!read) {
    *sizeOrErrno = static_cast<std::size_t>(failure);
    return nullptr;
  }
  // The extra byte holds a terminator that the reported length leaves out; an empty file still
  // gives a non-null buffer, which keeps it apart from a failure.
  char* content = new char[file.length + 1];
  if (file.length > 0) std::memcpy(content, file.text, file.length);
  content[file.length] = '\0';
  *sizeOrErrno = file.length;
  return content;
}

// A result of 0 means either an empty file or a failed stat; only the error flag tells them apart.
std::size_t ResolvConfFileDescriptor::getResolvConfSize(SyscallError error) {
  struct stat status;
  if (stat(resolvConfPath, &status) != 0) {
    error.fail(errno);
    return 0;
  }
  return static_cast<std::size_t>(status.st_size);
}

SyscallReturn ResolvConfFileDescriptor::doOpen(ThreadContext* context, SyscallError error, const char* path,
                                               int flags, unsigned int mode) {
  const int access = flags & ACCESS_MODE;
  const bool writes = access == O_WRONLY || access == O_RDWR;
  // Opens that would change an existing file end in EACCES, and with lstat a dangling link counts
  // as existing. For a missing file O_CREAT decides: O_WRONLY alone gives ENOENT, O_WRONLY |
  // O_CREAT gives EACCES.
  if ((flags & O_TRUNC) != 0 || writes) {
    struct stat status;
    if (lstat(path, &status) == 0) return error.fail(EACCES);
    if (errno != ENOENT) return error.fail(errno);
    if ((flags & O_CREAT) == 0) return error.fail(ENOENT);
    if (writes) return error.fail(EACCES);
  }
  // The descriptor belongs to the file at path, while the content comes from resolvConfPath.
  // O_CREAT is masked out, so this open cannot create a file.
  const int fd = open(path, flags & (ACCESS_MODE | O_TRUNC | KEPT_FLAGS), mode);
  if (fd < 0) return error.fail(errno);
  std::size_t size = 0;
  char* content = readResolvConf(&size);
  // Whatever errno the read left in size, the caller sees EACCES; the descriptor is closed first
  // because no table entry holds it yet.
  if (content == nullptr) {
    close(fd);
    return error.fail(EACCES);
  }
  installContentEntry(context, fd, FDT_RESOLV_CONF, path, cacheOfContent(content, size));
  return fd;
}

void ResolvConfFileDescriptor::handlePreviouslyOpenedFile(ThreadContext* context, unsigned int fd) {
  SubjectFileDescriptor* entry = getSubjectFileDescriptorTable(context)->entryOf(static_cast<int>(fd));
  if (entry == nullptr) return;
  std::size_t size = 0;
  char* content = readResolvConf(&size);
  if (content == nullptr) {
    // The descriptor keeps the world's file.
    reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    return;
  }
  // The old content is freed only once its replacement has been read, so a failed read leaves the
  // entry as it was.
  freeCachedData(entry->contentCache);
  entry->contentCache = cacheOfContent(content, size);
}

SyscallReturn ResolvConfFileDescriptor::doAccess(ThreadContext*, SyscallError error, const char* path, int mode,
                                                 int) {
  // Write access is refused before the host is asked, so W_OK on a missing path gives EACCES, not
  // ENOENT.
  if ((mode & W_OK) != 0) return error.fail(EACCES);
  return error.fromHost(access(path, mode));
}

SyscallReturn ResolvConfFileDescriptor::doStat(ThreadContext*, SyscallError error, const char* path,
                                               struct stat* buffer) {
  return statView(error, path, buffer, true);
}

SyscallReturn ResolvConfFileDescriptor::doLstat(ThreadContext*, SyscallError error, const char* path,
                                                struct stat* buffer) {
  return statView(error, path, buffer, false);
}

SyscallReturn ResolvConfFileDescriptor::doFstat(ThreadContext* context, SyscallError error, int fd,
                                                struct stat* buffer) {
  const SyscallReturn result = AbstractMergeFileDescriptor::doFstat(context, error, fd, buffer);
  if (!error.isSet()) buffer->st_mode &= ~WRITE_BITS;
  return result;
}

// EBADF is what a write gets on a descriptor not open for writing, which matches doOpen's refusal
// of write access.
SyscallReturn ResolvConfFileDescriptor::doWrite(ThreadContext*, SyscallError error, int, const void*, std::size_t) {
  return error.fail(EBADF);
}

SyscallReturn ResolvConfFileDescriptor::doPwrite(ThreadContext*, SyscallError error, int, const void*, std::size_t,
                                                 loff_t) {
  return error.fail(EBADF);
}

SyscallReturn ResolvConfFileDescriptor::doWritev(ThreadContext*, SyscallError error, int, const struct iovec*, int) {
  return error.fail(EBADF);
}

SyscallReturn ResolvConfFileDescriptor::doLink(ThreadContext*, SyscallError error, const char*, const char*) {
  return error.fail(EPERM);
}

SyscallReturn ResolvConfFileDescriptor::doRename(ThreadContext*, SyscallError error, const char*, const char*) {
  return error.fail(EPERM);
}

SyscallReturn ResolvConfFileDescriptor::doUnlink(ThreadContext*, SyscallError error, const char*) {
  return error.fail(EPERM);
}

SyscallReturn ResolvConfFileDescriptor::doChmod(ThreadContext*, SyscallError error, const char* path,
                                                unsigned int mode) {
  // Mode 0644 contains 0200 and is refused; 0444 goes on to the host.
  if ((mode & WRITE_BITS) != 0) return error.fail(EPERM);
  return error.fromHost(chmod(path, mode));
}

SyscallReturn ResolvConfFileDescriptor::doFchmod(ThreadContext*, SyscallError error, int fd, unsigned int mode) {
  if ((mode & WRITE_BITS) != 0) return error.fail(EPERM);
  return error.fromHost(fchmod(fd, mode));
}
