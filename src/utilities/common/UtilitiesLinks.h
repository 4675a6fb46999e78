#pragma once

#include <cstddef>

// The host calls the basic routines make, each with the host's own as its production
// default; tests replace them (ScopedLink) to observe retries and failures.
namespace UtilitiesLinks {

// The tkill system call tkillThread makes.
extern int (*tkillSystemCall)(int threadId, int signal);

// The readlink call getNameFromAnonymousDescriptor makes.
extern long (*descriptorLinkReader)(const char* path, char* buffer, std::size_t size);

}  // namespace UtilitiesLinks
