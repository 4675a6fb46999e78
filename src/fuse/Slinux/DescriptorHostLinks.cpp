/*
 * Gives two replaceable function pointers their host defaults: fstatfs for file-system queries,
 * and malloc or posix_memalign for buffers, which free releases.
 */
#include "fuse/Slinux/DescriptorHostLinks.h"

#include <cstdlib>

namespace SyscallLinks {

int (*fstatfs)(int, struct statfs*) = [](int fd, struct statfs* status) { return ::fstatfs(fd, status); };
void* (*allocateIoBuffer)(std::size_t, std::size_t) = [](std::size_t size, std::size_t alignment) -> void* {
  if (alignment == 0) return std::malloc(size);
  void* buffer = nullptr;
  return posix_memalign(&buffer, alignment, size) == 0 ? buffer : nullptr;
};

}  // namespace SyscallLinks
