/*
 * Carries out the subject's file calls by passing them to the host, and turns each outcome into a
 * return value plus the caller's SyscallError. Reads, writes and record locks, which may wait, go
 * through invokeNativeSyscall3 with the thread's context; the others are libc calls, direct host
 * calls or native wrappers. Close and the dup calls also keep the subject's descriptor table in
 * step, changing it under tableLock. Copying between descriptors and vectored transfers are loops
 * over single-buffer operations given as parameters, so they work for other descriptor kinds too.
 * A few path calls first cut the world root off their names with hostPathOf and then use the plain
 * versions.
 */
#include "fuse/Slinux/NativeFileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// A read or a write may wait (a pipe, the kernel's log): a native call, which a subject
// signal ends.
SyscallReturn doNativeRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count) {
  long value = 0;
  // The caller's own flag is handed down, so on failure the value returned is the error number
  // rather than a count. Callers must test the flag before using the result.
  invokeNativeSyscall3(&value, error.flag, error.passedOn, context, SYS_read, fd, reinterpret_cast<long>(buffer),
                       static_cast<long>(count));
  return static_cast<SyscallReturn>(value);
}

SyscallReturn doNativeWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                            std::size_t count) {
  long value = 0;
  invokeNativeSyscall3(&value, error.flag, error.passedOn, context, SYS_write, fd, reinterpret_cast<long>(buffer),
                       static_cast<long>(count));
  return static_cast<SyscallReturn>(value);
}

SyscallReturn doNativePread64(ThreadContext*, SyscallError error, int fd, void* buffer, std::size_t count,
                              loff_t offset) {
  // A positional read leaves the descriptor's own file offset where it was.
  return error.fromHost(pread(fd, buffer, count, offset));
}

namespace {

// The bytes copied are the answer: a signal that ended the next piece is served after the
// call, which is not issued again.
SyscallReturn copiedSoFar(ThreadContext* context, std::size_t copied) {
  context->syscallInterrupted = 0;
  context->syscallFailedWhenInterrupted = 0;
  return static_cast<SyscallReturn>(copied);
}

}  // namespace

// Copies up to count bytes through a buffer, using the operations given for the two descriptors.
// With an offset, input is read at *offset by pread; without one, read advances the input's own
// position. A count of 150000 is asked for as 65536, 65536 and 18928 bytes when each read is full.
SyscallReturn sendThroughReads(ThreadContext* context, SyscallError error, int outFd, int inFd, loff_t* offset,
                               std::size_t count, DescriptorPread pread, DescriptorRead read, DescriptorWrite write) {
  constexpr std::size_t CHUNK = 65536;
  std::unique_ptr<char[]> chunk(new char[CHUNK]);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t want = count - done < CHUNK ? count - done : CHUNK;
    // Each piece gets a flag of its own. The caller's flag must stay clear when a later piece
    // fails after bytes have been copied, because the call then succeeds with a short count.
    int flag = 0;
    SyscallError own{&flag, error.passedOn};
    const SyscallReturn got = offset != nullptr ? pread(context, own, inFd, chunk.get(), want, *offset)
                                                : read(context, own, inFd, chunk.get(), want);
    // With the flag set, got is an error number, so this test has to come before got is used as a
    // length. The error reaches the caller only if nothing was copied.
    if (flag != 0) return done > 0 ? copiedSoFar(context, done) : error.fail(got);
    // End of input: the result is what was copied so far, possibly 0.
    if (got == 0) break;
    std::size_t written = 0;
    // A write may take less than it was offered, and the rest is offered again: of 100 bytes read,
    // a write of 60 is followed by one of 40.
    while (written < static_cast<std::size_t>(got)) {
      int writeFlag = 0;
      const SyscallReturn put = write(context, SyscallError{&writeFlag, error.passedOn}, outFd, chunk.get() + written,
                                      static_cast<std::size_t>(got) - written);
      // A write that takes nothing ends the copy as a failure does, otherwise this loop would
      // never finish. The count reported includes the part of the current chunk already written.
      if (writeFlag != 0 || put == 0) {
        if (done + written > 0) return copiedSoFar(context, done + written);
        return writeFlag != 0 ? error.fail(put) : 0;
      }
      written += static_cast<std::size_t>(put);
    }
    done += written;
    if (offset != nullptr) *offset += static_cast<loff_t>(written);
  }
  return static_cast<SyscallReturn>(done);
}

namespace {

// The loop shared by vectored reads and writes; the template parameter lets one body take either
// operation type. Elements of 4, 4 and 4 bytes that yield 4 and then 2 give 6, and the third is
// not tried.
template <typename Element>
SyscallReturn eachElement(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector, int count,
                          Element element) {
  // A negative count is refused; a count of 0 returns 0 without calling the operation, so the
  // descriptor goes unchecked.
  if (count < 0) return error.fail(EINVAL);
  SyscallReturn done = 0;
  for (int index = 0; index < count; ++index) {
    int flag = 0;
    const SyscallReturn got =
        element(context, SyscallError{&flag, error.passedOn}, fd, vector[index].iov_base, vector[index].iov_len);
    // Bytes already transferred win over the error, which is dropped; only a failure with nothing
    // done is passed on.
    if (flag != 0) return done > 0 ? done : error.fail(got);
    done += got;
    // A short element must end the loop: going on would leave a hole between this element's data
    // and the next one's.
    if (static_cast<std::size_t>(got) < vector[index].iov_len) break;
  }
  return done;
}

}  // namespace

// Each element is a separate read, so the vector is not filled in one step as a host readv would
// do it. On a descriptor that keeps message boundaries, every element would take a message of its
// own.
SyscallReturn readEachElement(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                              int count, DescriptorRead read) {
  return eachElement(context, error, fd, vector, count, read);
}

// Each element is a separate write, so output from other writers can land between two elements.
SyscallReturn writeEachElement(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                               int count, DescriptorWrite write) {
  return eachElement(context, error, fd, vector, count, write);
}

SyscallReturn doNativeLseek(ThreadContext*, SyscallError error, int fd, off_t offset, int whence) {
  return error.fromHost(lseek(fd, offset, whence));
}

SyscallReturn doNativeLlseek(ThreadContext*, SyscallError error, int fd, loff_t offset, loff_t* position, int whence) {
  bool failed = false;
  long out = 0;
  long value = nativeLseek(&failed, nullptr, fd, static_cast<long>(offset), &out, whence);
  // On failure value holds the error number itself, not -1 with errno, and *position is left
  // untouched.
  if (failed) return error.fail(static_cast<int>(value));
  *position = out;
  return 0;
}

// The lock covers both the host close and the release of the entry. Between the two, the host may
// give the same number to another thread's open, and the release would then drop that thread's new
// entry.
SyscallReturn doNativeClose(ThreadContext* context, SyscallError error, int fd) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  int value = close(fd);
  // Saved at once, since releasing the entry or the lock may change errno. When the close fails,
  // the entry stays.
  int number = errno;
  if (value == 0) table->releaseEntry(fd);
  releaseStaticLock(&table->tableLock, context);
  return value == 0 ? 0 : error.fail(number);
}

SyscallReturn doNativeDup(ThreadContext* context, SyscallError error, int fd) {
  int made = dup(fd);
  // A failed dup leaves the table untouched. After a successful one, the new number is tied to the
  // entry of the old.
  if (made < 0) return error.fail(errno);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  table->shareEntry(fd, made);
  releaseStaticLock(&table->tableLock, context);
  return made;
}

// dup2 silently closes whatever newfd referred to, so the host call and the table change happen
// under one hold of the lock; otherwise another thread could see newfd with its former entry.
SyscallReturn doNativeDup2(ThreadContext* context, SyscallError error, int fd, int newfd) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  int made = dup2(fd, newfd);
  int number = errno;
  // With fd equal to newfd the host changes nothing, and releasing the entry here would take it
  // from a descriptor that is still open. Otherwise the entry of the file just closed goes first,
  // and then the number joins fd's entry.
  if (made >= 0 && made != fd) {
    table->releaseEntry(made);
    table->shareEntry(fd, made);
  }
  releaseStaticLock(&table->tableLock, context);
  return made >= 0 ? made : error.fail(number);
}

SyscallReturn doNativeFstat(ThreadContext*, SyscallError error, int fd, struct stat* buffer) {
  return error.fromHost(fstat(fd, buffer));
}

// Splits the commands three ways: duplications also need a table entry, lock commands are issued
// as native calls, and the rest go straight to the host.
SyscallReturn doNativeFcntl64(ThreadContext* context, SyscallError error, int fd, int command, long argument) {
  switch (command) {
    case F_DUPFD:
    case F_DUPFD_CLOEXEC:
      // The minimum is an int, so only the low 32 bits of the argument count, taken as signed.
      return doFcntlDup(context, error, fd, command, static_cast<std::int32_t>(argument));
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW: {
      long result = 0;
      int failed = 0;
      // F_SETLKW and F_OFD_SETLKW can wait for another holder, hence the native call with the
      // thread's context. The non-waiting lock commands share the path.
      invokeNativeSyscall3(&result, &failed, nullptr, context, SYS_fcntl, fd, command, argument);
      if (failed != 0) return error.fail(static_cast<int>(result));
      return static_cast<SyscallReturn>(result);
    }
    default:
      return error.fromHost(fcntl(fd, command, argument));
  }
}

SyscallReturn doNativeGetdents64(ThreadContext*, SyscallError error, int fd, void* buffer, unsigned int size) {
  // Called by number because the buffer receives the kernel's packed records, which libc's
  // directory streams would hide. The result is the number of bytes filled, 0 at the end of the
  // directory.
  return error.fromHost(hostCall(SYS_getdents64, fd, buffer, size));
}

SyscallReturn doNativeGetdents(ThreadContext*, SyscallError error, int fd, void* buffer, unsigned int size) {
  return error.fromHost(hostCall(SYS_getdents, fd, buffer, size));
}

SyscallReturn doNativeReaddir(ThreadContext*, SyscallError error, int fd, void* buffer, unsigned int count) {
#ifdef SYS_readdir
  return error.fromHost(hostCall(SYS_readdir, fd, buffer, count));
#else
  (void)fd;
  (void)buffer;
  (void)count;
  // The host's architecture has no such call number, so the call fails whatever the descriptor is.
  return error.fail(ENOSYS);
#endif
}

SyscallReturn doNativeFtruncate64(ThreadContext*, SyscallError error, int fd, loff_t length) {
  bool failed = false;
  long value = nativeFtruncate(&failed, nullptr, fd, static_cast<long>(length));
  // The native wrapper reports failure through its own flag, with the error number in value, so
  // errno plays no part here.
  return error.fromNative(failed, value);
}

SyscallReturn doNativeFchown(ThreadContext*, SyscallError error, int fd, uid_t owner, gid_t group) {
  return error.fromHost(fchown(fd, owner, group));
}

SyscallReturn doNativeFchmod(ThreadContext*, SyscallError error, int fd, unsigned int mode) {
  return error.fromHost(fchmod(fd, mode));
}

// The working directory belongs to the whole host process, so the change reaches the threads that
// share it.
SyscallReturn doNativeFchdir(ThreadContext*, SyscallError error, int fd) { return error.fromHost(fchdir(fd)); }

SyscallReturn doNativeFgetxattr(ThreadContext*, SyscallError error, int fd, const char* name, void* value,
                                std::size_t size) {
  // As on the host, a size of 0 writes nothing and returns the length the value needs.
  return error.fromHost(fgetxattr(fd, name, value, size));
}

SyscallReturn doNativeFsetxattr(ThreadContext*, SyscallError error, int fd, const char* name, const void* value,
                                std::size_t size, int flags) {
  return error.fromHost(fsetxattr(fd, name, value, size, flags));
}

SyscallReturn doNativeFlistxattr(ThreadContext*, SyscallError error, int fd, char* list, std::size_t size) {
  return error.fromHost(flistxattr(fd, list, size));
}

SyscallReturn doNativeFremovexattr(ThreadContext*, SyscallError error, int fd, const char* name) {
  return error.fromHost(fremovexattr(fd, name));
}

SyscallReturn doNativeFstatfs64(ThreadContext*, SyscallError error, int fd, std::size_t size, struct statfs* buffer) {
  bool failed = false;
  long value = nativeFstatfs64(&failed, nullptr, fd, size, buffer);
  return error.fromNative(failed, value);
}

SyscallReturn doGenericReadlink(ThreadContext*, SyscallError error, const char* path, char* buffer, std::size_t size) {
  // The host adds no terminating zero and silently cuts a target longer than size; the count
  // returned is the only mark of where the text ends.
  return error.fromHost(readlink(path, buffer, size));
}

SyscallReturn doGenericGetxattr(ThreadContext*, SyscallError error, const char* path, const char* name, void* value,
                                std::size_t size) {
  return error.fromHost(getxattr(path, name, value, size));
}

SyscallReturn doGenericLgetxattr(ThreadContext*, SyscallError error, const char* path, const char* name, void* value,
                                 std::size_t size) {
  // Like the other calls here whose host function starts with "l", this one acts on a symbolic
  // link itself instead of its target.
  return error.fromHost(lgetxattr(path, name, value, size));
}

SyscallReturn doGenericSetxattr(ThreadContext*, SyscallError error, const char* path, const char* name,
                                const void* value, std::size_t size, int flags) {
  return error.fromHost(setxattr(path, name, value, size, flags));
}

SyscallReturn doGenericLsetxattr(ThreadContext*, SyscallError error, const char* path, const char* name,
                                 const void* value, std::size_t size, int flags) {
  return error.fromHost(lsetxattr(path, name, value, size, flags));
}

SyscallReturn doGenericListxattr(ThreadContext*, SyscallError error, const char* path, char* list, std::size_t size) {
  return error.fromHost(listxattr(path, list, size));
}

SyscallReturn doGenericLlistxattr(ThreadContext*, SyscallError error, const char* path, char* list, std::size_t size) {
  return error.fromHost(llistxattr(path, list, size));
}

SyscallReturn doGenericRemovexattr(ThreadContext*, SyscallError error, const char* path, const char* name) {
  return error.fromHost(removexattr(path, name));
}

SyscallReturn doGenericLremovexattr(ThreadContext*, SyscallError error, const char* path, const char* name) {
  return error.fromHost(lremovexattr(path, name));
}

SyscallReturn doGenericAccess(ThreadContext*, SyscallError error, const char* path, int mode, int) {
  // The host checks against the real user and group, not the effective ones. The last parameter is
  // ignored.
  return error.fromHost(access(path, mode));
}

SyscallReturn doGenericChdir(ThreadContext*, SyscallError error, const char* path) {
  return error.fromHost(chdir(path));
}

SyscallReturn doGenericTruncate(ThreadContext*, SyscallError error, const char* path, loff_t length) {
  bool failed = false;
  long value = nativeTruncate(&failed, nullptr, path, static_cast<long>(length));
  return error.fromNative(failed, value);
}

SyscallReturn doGenericLink(ThreadContext*, SyscallError error, const char* oldPath, const char* newPath) {
  // On Linux a symbolic link given as oldPath is not followed: the new name refers to the link
  // itself.
  return error.fromHost(link(oldPath, newPath));
}

SyscallReturn doGenericRename(ThreadContext*, SyscallError error, const char* oldPath, const char* newPath) {
  return error.fromHost(rename(oldPath, newPath));
}

SyscallReturn doGenericUnlink(ThreadContext*, SyscallError error, const char* path) {
  return error.fromHost(unlink(path));
}

SyscallReturn doGenericMkdir(ThreadContext*, SyscallError error, const char* path, unsigned int mode) {
  return error.fromHost(mkdir(path, mode));
}

SyscallReturn doGenericRmdir(ThreadContext*, SyscallError error, const char* path) {
  return error.fromHost(rmdir(path));
}

SyscallReturn doGenericChown(ThreadContext*, SyscallError error, const char* path, uid_t owner, gid_t group) {
  return error.fromHost(chown(path, owner, group));
}

SyscallReturn doGenericLchown(ThreadContext*, SyscallError error, const char* path, uid_t owner, gid_t group) {
  return error.fromHost(lchown(path, owner, group));
}

SyscallReturn doGenericMknod(ThreadContext*, SyscallError error, const char* path, unsigned int mode, dev_t device) {
  return error.fromHost(mknod(path, mode, device));
}

SyscallReturn doGenericChmod(ThreadContext*, SyscallError error, const char* path, unsigned int mode) {
  return error.fromHost(chmod(path, mode));
}

SyscallReturn doGenericUtimes(ThreadContext*, SyscallError error, const char* path, const struct timeval* times) {
  bool failed = false;
  long value = nativeUtimes(&failed, nullptr, path, times);
  return error.fromNative(failed, value);
}

SyscallReturn doGenericUtime(ThreadContext* context, SyscallError error, const char* path,
                             const struct utimbuf* times) {
  // Null means the current time and has to be passed on as null, since there is no structure to
  // read the times from.
  if (times == nullptr) return doGenericUtimes(context, error, path, nullptr);
  // Access time comes first, then modification time, both in whole seconds: actime 100 and modtime
  // 200 become {100, 0} and {200, 0}.
  struct timeval both[2] = {{times->actime, 0}, {times->modtime, 0}};
  return doGenericUtimes(context, error, path, both);
}

SyscallReturn doGenericSymlink(ThreadContext*, SyscallError error, const char* linkText, const char* newPath) {
  return error.fromHost(symlink(linkText, newPath));
}

SyscallReturn doGenericStatfs(ThreadContext*, SyscallError error, const char* path, std::size_t size,
                              struct statfs* buffer) {
  bool failed = false;
  long value = nativeStatfs64(&failed, nullptr, path, size, buffer);
  return error.fromNative(failed, value);
}

SyscallReturn doGenericUtimensat(ThreadContext*, SyscallError error, const char* path, const struct timespec* times,
                                 int flags) {
  // The -1 is no valid directory descriptor, so the path must be absolute; a relative one fails
  // with EBADF.
  return error.fromHost(utimensat(-1, path, times, flags));
}

// Skips the world root prefix by length alone, without comparing the text, so a path at least that
// long must really start with the root. With a root of 5 characters, "/wrld/etc/x" becomes
// "/etc/x". The result points into the argument and lives no longer than it does.
const char* hostPathOf(const char* path) {
  std::size_t rootLength = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT)->length;
  // A path shorter than the root cannot contain it and is returned whole; strnlen also avoids
  // scanning further than needed.
  if (strnlen(path, rootLength) < rootLength) return path;
  return path + rootLength;
}

SyscallReturn doGenericHostLink(ThreadContext* context, SyscallError error, const char* oldPath, const char* newPath) {
  // Both names lose the prefix, so each must carry it.
  return doGenericLink(context, error, hostPathOf(oldPath), hostPathOf(newPath));
}

SyscallReturn doGenericHostRename(ThreadContext* context, SyscallError error, const char* oldPath,
                                  const char* newPath) {
  return doGenericRename(context, error, hostPathOf(oldPath), hostPathOf(newPath));
}

// The link text is stored content and may be relative, so unlike newPath it is not cut
// unconditionally.
SyscallReturn doGenericHostSymlink(ThreadContext* context, SyscallError error, const char* linkText,
                                   const char* newPath) {
  const std::size_t rootLength = BaseFuse::getWorldRootLength(BaseFuse::BASE_WORLD_ROOT);
  // newPath, which starts with the root, supplies the text to compare. With a root of 5 characters
  // and newPath "/wrld/a", the text "/wrld/b" is stored as "/b", while "lib/b" is stored
  // unchanged.
  const bool rooted = std::strncmp(linkText, newPath, rootLength) == 0;
  return doGenericSymlink(context, error, rooted ? hostPathOf(linkText) : linkText, hostPathOf(newPath));
}

SyscallReturn doGenericStat(ThreadContext*, SyscallError error, const char* path, struct stat* buffer) {
  // Follows a symbolic link to its target, whereas doGenericLstat describes the link itself.
  return error.fromHost(stat(path, buffer));
}

SyscallReturn doGenericLstat(ThreadContext*, SyscallError error, const char* path, struct stat* buffer) {
  return error.fromHost(lstat(path, buffer));
}
