#pragma once

#include <cerrno>

#include "fuse/Slinux/SpecialFileDispatch.h"

class ThreadContext;

// Operations shared by the special types' method tables. doNative*: the host call on the
// subject's descriptor (the host descriptor of the same number); dup, dup2 and close keep
// the descriptor table in step. doGeneric*: the host call on the target path as given.
// doGenericHost*: the host call on the host's own file, the target path without world
// root 0. Each answers the host's result, or its errno with the error flag set.

SyscallReturn doNativeRead(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count);
SyscallReturn doNativeWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer, std::size_t count);
SyscallReturn doNativePread64(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count,
                              loff_t offset);
SyscallReturn doNativeLseek(ThreadContext* context, SyscallError error, int fd, off_t offset, int whence);
// The new position goes through position; the result is 0.
SyscallReturn doNativeLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset, loff_t* position,
                             int whence);
// close under tableLock; on success the slot's entry is released.
SyscallReturn doNativeClose(ThreadContext* context, SyscallError error, int fd);
// dup, then the new number shares the entry.
SyscallReturn doNativeDup(ThreadContext* context, SyscallError error, int fd);
// dup2 under tableLock; on success the new number's entry is released and it shares fd's.
SyscallReturn doNativeDup2(ThreadContext* context, SyscallError error, int fd, int newfd);
SyscallReturn doNativeFstat(ThreadContext* context, SyscallError error, int fd, struct stat* buffer);
// F_DUPFD and F_DUPFD_CLOEXEC through doFcntlDup; the lock commands through the interruptible native call
// (EINTR without entering the kernel when a subject signal is pending); any other command
// straight to the host.
SyscallReturn doNativeFcntl64(ThreadContext* context, SyscallError error, int fd, int command, long argument);
SyscallReturn doNativeGetdents64(ThreadContext* context, SyscallError error, int fd, void* buffer, unsigned int size);
SyscallReturn doNativeGetdents(ThreadContext* context, SyscallError error, int fd, void* buffer, unsigned int size);
SyscallReturn doNativeReaddir(ThreadContext* context, SyscallError error, int fd, void* buffer, unsigned int count);
SyscallReturn doNativeFtruncate64(ThreadContext* context, SyscallError error, int fd, loff_t length);
SyscallReturn doNativeFchown(ThreadContext* context, SyscallError error, int fd, uid_t owner, gid_t group);
SyscallReturn doNativeFchmod(ThreadContext* context, SyscallError error, int fd, unsigned int mode);
SyscallReturn doNativeFchdir(ThreadContext* context, SyscallError error, int fd);
SyscallReturn doNativeFgetxattr(ThreadContext* context, SyscallError error, int fd, const char* name, void* value,
                                std::size_t size);
SyscallReturn doNativeFsetxattr(ThreadContext* context, SyscallError error, int fd, const char* name,
                                const void* value, std::size_t size, int flags);
SyscallReturn doNativeFlistxattr(ThreadContext* context, SyscallError error, int fd, char* list, std::size_t size);
SyscallReturn doNativeFremovexattr(ThreadContext* context, SyscallError error, int fd, const char* name);
SyscallReturn doNativeFstatfs64(ThreadContext* context, SyscallError error, int fd, std::size_t size,
                                struct statfs* buffer);

SyscallReturn doGenericReadlink(ThreadContext* context, SyscallError error, const char* path, char* buffer,
                                std::size_t size);
SyscallReturn doGenericGetxattr(ThreadContext* context, SyscallError error, const char* path, const char* name,
                                void* value, std::size_t size);
SyscallReturn doGenericLgetxattr(ThreadContext* context, SyscallError error, const char* path, const char* name,
                                 void* value, std::size_t size);
SyscallReturn doGenericSetxattr(ThreadContext* context, SyscallError error, const char* path, const char* name,
                                const void* value, std::size_t size, int flags);
SyscallReturn doGenericLsetxattr(ThreadContext* context, SyscallError error, const char* path, const char* name,
                                 const void* value, std::size_t size, int flags);
SyscallReturn doGenericListxattr(ThreadContext* context, SyscallError error, const char* path, char* list,
                                 std::size_t size);
SyscallReturn doGenericLlistxattr(ThreadContext* context, SyscallError error, const char* path, char* list,
                                  std::size_t size);
SyscallReturn doGenericRemovexattr(ThreadContext* context, SyscallError error, const char* path, const char* name);
SyscallReturn doGenericLremovexattr(ThreadContext* context, SyscallError error, const char* path, const char* name);

// The target-path operations: one host call each on the target path as the dispatcher
// hands it over (world root 0 still in front), made at once.
SyscallReturn doGenericAccess(ThreadContext* context, SyscallError error, const char* path, int mode, int flags);
SyscallReturn doGenericChdir(ThreadContext* context, SyscallError error, const char* path);
// Both truncate slots (loff_t and off_t are the same 64-bit type here).
SyscallReturn doGenericTruncate(ThreadContext* context, SyscallError error, const char* path, loff_t length);
SyscallReturn doGenericLink(ThreadContext* context, SyscallError error, const char* oldPath, const char* newPath);
SyscallReturn doGenericRename(ThreadContext* context, SyscallError error, const char* oldPath, const char* newPath);
SyscallReturn doGenericUnlink(ThreadContext* context, SyscallError error, const char* path);
SyscallReturn doGenericMkdir(ThreadContext* context, SyscallError error, const char* path, unsigned int mode);
SyscallReturn doGenericRmdir(ThreadContext* context, SyscallError error, const char* path);
SyscallReturn doGenericChown(ThreadContext* context, SyscallError error, const char* path, uid_t owner, gid_t group);
SyscallReturn doGenericLchown(ThreadContext* context, SyscallError error, const char* path, uid_t owner, gid_t group);
SyscallReturn doGenericMknod(ThreadContext* context, SyscallError error, const char* path, unsigned int mode,
                             dev_t device);
SyscallReturn doGenericChmod(ThreadContext* context, SyscallError error, const char* path, unsigned int mode);
SyscallReturn doGenericUtimes(ThreadContext* context, SyscallError error, const char* path,
                              const struct timeval* times);
// A null utimbuf sets both times to now; else {actime, 0} and {modtime, 0}.
SyscallReturn doGenericUtime(ThreadContext* context, SyscallError error, const char* path,
                             const struct utimbuf* times);
SyscallReturn doGenericSymlink(ThreadContext* context, SyscallError error, const char* linkText,
                               const char* newPath);
SyscallReturn doGenericStatfs(ThreadContext* context, SyscallError error, const char* path, std::size_t size,
                              struct statfs* buffer);
// Directory descriptor -1: the path is absolute.
SyscallReturn doGenericUtimensat(ThreadContext* context, SyscallError error, const char* path,
                                 const struct timespec* times, int flags);

// The host path of a target path: the path without world root 0 (as it is when shorter).
const char* hostPathOf(const char* path);

// A target-path operation made on the host's own file: the same call on hostPathOf(path).
template <auto operation>
struct OnHostFile;
template <typename... Arguments, SyscallReturn (*operation)(ThreadContext*, SyscallError, const char*, Arguments...)>
struct OnHostFile<operation> {
  static SyscallReturn call(ThreadContext* context, SyscallError error, const char* path, Arguments... arguments) {
    return operation(context, error, hostPathOf(path), arguments...);
  }
};

// A target-path operation made on the path *where, whatever path the call names.
template <auto operation, const char** where>
struct OnPathOf;
template <typename... Arguments, SyscallReturn (*operation)(ThreadContext*, SyscallError, const char*, Arguments...),
          const char** where>
struct OnPathOf<operation, where> {
  static SyscallReturn call(ThreadContext* context, SyscallError error, const char*, Arguments... arguments) {
    return operation(context, error, *where, arguments...);
  }
};

// The same on the host's own files, both paths without world root 0 (the link text of
// symlink too, when it begins with the root as the new path does).
SyscallReturn doGenericHostLink(ThreadContext* context, SyscallError error, const char* oldPath, const char* newPath);
SyscallReturn doGenericHostRename(ThreadContext* context, SyscallError error, const char* oldPath,
                                  const char* newPath);
SyscallReturn doGenericHostSymlink(ThreadContext* context, SyscallError error, const char* linkText,
                                   const char* newPath);
inline constexpr auto& doGenericHostUnlink = OnHostFile<&doGenericUnlink>::call;
inline constexpr auto& doGenericHostMkdir = OnHostFile<&doGenericMkdir>::call;
inline constexpr auto& doGenericHostRmdir = OnHostFile<&doGenericRmdir>::call;
inline constexpr auto& doGenericHostMknod = OnHostFile<&doGenericMknod>::call;

SyscallReturn doGenericStat(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer);
SyscallReturn doGenericLstat(ThreadContext* context, SyscallError error, const char* path, struct stat* buffer);
inline constexpr auto& doGenericHostStat = OnHostFile<&doGenericStat>::call;
inline constexpr auto& doGenericHostLstat = OnHostFile<&doGenericLstat>::call;
inline constexpr auto& doGenericHostAccess = OnHostFile<&doGenericAccess>::call;
inline constexpr auto& doGenericHostChdir = OnHostFile<&doGenericChdir>::call;
inline constexpr auto& doGenericHostTruncate = OnHostFile<&doGenericTruncate>::call;
inline constexpr auto& doGenericHostReadlink = OnHostFile<&doGenericReadlink>::call;
inline constexpr auto& doGenericHostChown = OnHostFile<&doGenericChown>::call;
inline constexpr auto& doGenericHostLchown = OnHostFile<&doGenericLchown>::call;
inline constexpr auto& doGenericHostChmod = OnHostFile<&doGenericChmod>::call;
inline constexpr auto& doGenericHostUtimes = OnHostFile<&doGenericUtimes>::call;
inline constexpr auto& doGenericHostUtime = OnHostFile<&doGenericUtime>::call;
inline constexpr auto& doGenericHostGetxattr = OnHostFile<&doGenericGetxattr>::call;
inline constexpr auto& doGenericHostLgetxattr = OnHostFile<&doGenericLgetxattr>::call;
inline constexpr auto& doGenericHostSetxattr = OnHostFile<&doGenericSetxattr>::call;
inline constexpr auto& doGenericHostLsetxattr = OnHostFile<&doGenericLsetxattr>::call;
inline constexpr auto& doGenericHostListxattr = OnHostFile<&doGenericListxattr>::call;
inline constexpr auto& doGenericHostLlistxattr = OnHostFile<&doGenericLlistxattr>::call;
inline constexpr auto& doGenericHostRemovexattr = OnHostFile<&doGenericRemovexattr>::call;
inline constexpr auto& doGenericHostLremovexattr = OnHostFile<&doGenericLremovexattr>::call;
inline constexpr auto& doGenericHostStatfs = OnHostFile<&doGenericStatfs>::call;
inline constexpr auto& doGenericHostUtimensat = OnHostFile<&doGenericUtimensat>::call;

// Fixed answers for any slot: EINVAL, EOPNOTSUPP and ENODEV.
template <typename... Arguments>
SyscallReturn doInvalidArgument(ThreadContext*, SyscallError error, Arguments...) {
  return error.fail(EINVAL);
}
template <typename... Arguments>
SyscallReturn doOperationNotSupported(ThreadContext*, SyscallError error, Arguments...) {
  return error.fail(EOPNOTSUPP);
}
// A mapping of a file that cannot be mapped.
template <typename... Arguments>
SyscallReturn doNoSuchDevice(ThreadContext*, SyscallError error, Arguments...) {
  return error.fail(ENODEV);
}

// sendfile made of reads and writes: count bytes of inFd, read with pread from *offset
// (moved on) or with read at its position, each chunk written whole to outFd with write.
// A failure after some bytes, a signal's EINTR among them, answers the bytes copied.
using DescriptorPread = SyscallReturn (*)(ThreadContext*, SyscallError, int, void*, std::size_t, loff_t);
using DescriptorRead = SyscallReturn (*)(ThreadContext*, SyscallError, int, void*, std::size_t);
using DescriptorWrite = SyscallReturn (*)(ThreadContext*, SyscallError, int, const void*, std::size_t);
SyscallReturn sendThroughReads(ThreadContext* context, SyscallError error, int outFd, int inFd, loff_t* offset,
                               std::size_t count, DescriptorPread pread, DescriptorRead read, DescriptorWrite write);

// sendfile's off_t form made by its loff_t form.
template <SyscallReturn (*wide)(ThreadContext*, SyscallError, int, int, loff_t*, std::size_t)>
SyscallReturn sendfileThroughWide(ThreadContext* context, SyscallError error, int outFd, int inFd, off_t* offset,
                                  std::size_t count) {
  loff_t position = offset != nullptr ? *offset : 0;
  const SyscallReturn result = wide(context, error, outFd, inFd, offset != nullptr ? &position : nullptr, count);
  if (offset != nullptr) *offset = static_cast<off_t>(position);
  return result;
}

// readv and writev made of reads or writes, element by element; they stop at the first
// short element, and a failure after some bytes answers the bytes.
SyscallReturn readEachElement(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                              int count, DescriptorRead read);
SyscallReturn writeEachElement(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                               int count, DescriptorWrite write);
