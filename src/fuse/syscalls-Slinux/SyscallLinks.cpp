#include "fuse/syscalls-Slinux/SyscallLinks.h"

namespace SyscallLinks {

int (*pthread_create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) = &::pthread_create;
SyscallHandler::Entry (*rowOf)(std::uint32_t) = &SyscallHandler::tableRow;

}  // namespace SyscallLinks
