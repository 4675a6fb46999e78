#pragma once

#include <cstdint>

#include "jxDaemon/common/CacheIdentity.h"

// The bytes of a cache file: the stored lengths of the header's chunks back to back.

// Writes each chunk's stored bytes from its address into fd, chunk 0 first; true and
// *checksum (the CRC-32 of all of them) when every byte was written.
bool writeCacheFile(int fd, const CacheHeader& header, std::uint32_t* checksum);

// Reads the file into private read-write-execute memory at the chunks' addresses: each
// chunk gets an anonymous mapping of its size (its stored length when chunks are mapped on
// demand) placed exactly at its start, never over anything already there, and its stored
// bytes read into it. True when the file's size is sizeOfCacheData, every chunk landed and
// was read, and the bytes' CRC-32 is the one in reserved0; otherwise nothing stays mapped,
// and the reason is logged.
bool readCacheFile(int fd, const CacheHeader& header);

// The checksum a header carries (in reserved0) and its setting.
std::uint32_t headerChecksum(const CacheHeader& header);
void setHeaderChecksum(CacheHeader* header, std::uint32_t checksum);
