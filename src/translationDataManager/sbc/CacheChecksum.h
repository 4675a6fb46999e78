#pragma once

#include <cstddef>
#include <cstdint>

// The CRC-32 (the polynomial of Ethernet and zlib) of the bytes a cache file holds, which
// the saver records in the header and the loader checks before anything loaded is used.
// Fed in pieces: start with 0 and pass each result to the next call.
std::uint32_t cacheChecksum(std::uint32_t previous, const void* bytes, std::size_t length);
