#pragma once

#include <cstddef>
#include <cstdint>

// Sets the bit of every open descriptor below n in bits (bit fd % 64 of word fd / 64; the
// caller clears the words) and returns how many it set. Reads "/proc/self/fd", or probes
// each number with fstat when that directory cannot be opened; the directory's own
// descriptor is never counted.
int scanOpenFileDescriptors(std::uint64_t* bits, int n);

// The path of an open descriptor as the subject sees it, in buffer: targets that are not
// paths (pipes, sockets) as they are; paths under the x86 world root as they are; any
// other path with the world root in front. When the descriptor's link cannot be read for
// want of permission, buffer gets "unknown:<fd>:<seconds>" and the result is false.
bool getNameFromAnonymousDescriptor(int fd, char* buffer, std::size_t size);

// getNameFromAnonymousDescriptor reads links through UtilitiesLinks::descriptorLinkReader.
