#pragma once

#include <sys/statfs.h>

#include <cstddef>

// The entries of the handlers' links table (SyscallLinks) that the descriptor and path code
// below the handlers reads too, kept on its floor; tests replace them (ScopedLink). Each
// entry has its production default.
namespace SyscallLinks {

// The file-system query of the escape-link count correction: the host fstatfs.
extern int (*fstatfs)(int fd, struct statfs* status);

// A bounce buffer of size bytes: posix_memalign at that alignment, or malloc for
// alignment 0; null when the host has no memory left.
extern void* (*allocateIoBuffer)(std::size_t size, std::size_t alignment);

}  // namespace SyscallLinks
