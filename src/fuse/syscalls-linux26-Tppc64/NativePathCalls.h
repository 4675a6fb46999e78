#pragma once

#include <sys/stat.h>

#include <cstddef>

// Host path calls relative to a directory descriptor, made through the C library's
// generic system-call entry. Each returns what the kernel returns, or -1 with errno set.

// readlinkat: the length of the link text put in buffer (not terminated).
int nativeReadlinkat(int dirfd, const char* path, char* buffer, std::size_t size);

// fstatat with the host's 64-bit stat layout; flags 0 follows a last link,
// AT_SYMLINK_NOFOLLOW does not.
int nativeFstatat64(int dirfd, const char* path, struct stat* buffer, int flags);

// faccessat: mode F_OK or a mask of R_OK, W_OK and X_OK.
int nativeFaccessat(int dirfd, const char* path, int mode, int flags);
