#include "fuse/syscalls-linux26-Tppc64/NativePathCalls.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

int nativeReadlinkat(int dirfd, const char* path, char* buffer, std::size_t size) {
  return static_cast<int>(syscall(SYS_readlinkat, dirfd, path, buffer, size));
}

int nativeFstatat64(int dirfd, const char* path, struct stat* buffer, int flags) {
  return static_cast<int>(syscall(SYS_newfstatat, dirfd, path, buffer, flags));
}

int nativeFaccessat(int dirfd, const char* path, int mode, int flags) {
  // The original call has no flags argument; the kernel's flags-taking form is used only
  // when flags are asked for.
  if (flags == 0) return static_cast<int>(syscall(SYS_faccessat, dirfd, path, mode));
#ifdef SYS_faccessat2
  return static_cast<int>(syscall(SYS_faccessat2, dirfd, path, mode, flags));
#else
  errno = ENOSYS;
  return -1;
#endif
}
