#pragma once

#include <cstdint>

class ThreadContext;
struct CacheHeader;
struct CacheablePartitionInfo;

// What the shared-cache repository asks of the daemon link above it: the calling thread's
// block-cache requests and the program path the configuration recorded. The translator's
// wiring points them at the thread's server channel; until then (and in a process without a
// daemon) every request fails. Tests point them at a recording daemon.
namespace SbcLinks {

// The stored header of the identity into *out; false when the daemon has none or gave no
// answer.
extern bool (*getHeader)(ThreadContext* context, std::uint64_t inode, const CacheablePartitionInfo* identity,
                         CacheHeader* out);
// Sends a new header for the identity; no answer is awaited.
extern void (*updateHeader)(ThreadContext* context, std::uint64_t inode, const CacheablePartitionInfo* identity,
                            const CacheHeader* header);
// A new version number of the identity into *version; false without one.
extern bool (*getNewVersion)(ThreadContext* context, std::uint64_t inode, const CacheablePartitionInfo* identity,
                             std::uint32_t* version);
// The daemon's next free cache load address; 0 without an answer.
extern std::uint64_t (*getNextFreeAddress)(ThreadContext* context, std::uint64_t inode);
// The descriptor of the identity's cache file (a new one of size bytes with create) into
// *fd, which is -1 without one; false when the daemon gave none.
extern bool (*getCacheFD)(ThreadContext* context, int* fd, const CacheablePartitionInfo* identity,
                          std::uint64_t inode, bool create, std::uint64_t size);
// The subject program's path as the configuration recorded it at start-up; null when none.
extern const char* (*programPath)();

}  // namespace SbcLinks
