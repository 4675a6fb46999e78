#pragma once

#include <cstddef>

// The host calls the basic routines make, each with the host's own as its production
// default; tests replace them (ScopedLink) to observe retries and failures.
namespace UtilitiesLinks {

// The tkill system call tkillThread makes.
extern int (*tkillSystemCall)(int threadId, int signal);

// The readlink call getNameFromAnonymousDescriptor makes.
extern long (*descriptorLinkReader)(const char* path, char* buffer, std::size_t size);

// Puts the subject world's root in front of the absolute path of the given length in
// buffer (of size bytes) unless the path already lies under it; one snapshot of the root
// for the whole conversion. A path too long for the buffer is an internal error. Until
// the process emulation is there the root is empty and the path stays as it is.
extern void (*prefixWorldRoot)(char* buffer, std::size_t pathLength, std::size_t size);

}  // namespace UtilitiesLinks
