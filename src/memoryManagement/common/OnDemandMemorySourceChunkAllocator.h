#pragma once

#include <cstdint>

#include "utilities/common/LiteList.h"
#include "utilities/common/StaticLock.h"

// MAP_MSC_REGIONS_ON_DEMAND, a switch of the subject code manager (which registers it),
// defined here beside its first reader:
// memory-source chunks are reserved whole but mapped a megabyte at a time as regions are
// cut from them.
extern bool MAP_MSC_REGIONS_ON_DEMAND;

// Places the chunks of the memory sources far above the subject's 4 GB, from
// chunkAreaStart upward. Each fresh chunk skips its whole reservation, so that a chunk
// mapped only in part can later grow in place; the reservations of released chunks are
// remembered and given to later chunks of exactly the same reserved size. No placement
// inside the subject's range is ever accepted. Every placement drives the memory-usage
// monitor. One object for the process.
class OnDemandMemorySourceChunkAllocator {
 public:
  // The reservation of a released chunk.
  struct RegionInfo {
    std::uint64_t address;
    std::uint64_t size;
  };

  static constexpr std::uint64_t chunkAreaStart = 0x9000000000ull;
  // nextAddress advances only for placements from nextAddress up to this address.
  static constexpr std::uint64_t chunkAreaLast = 0x91FFFFFFFEull;
  // The last address of the subject's range.
  static constexpr std::uint64_t subjectRangeLast = 0xFFFFFFFFull;
  // Above chunkAreaStart, the daemon's cache load address is taken when it lies below this
  // distance.
  static constexpr std::uint64_t sharedCacheWindow = 0x200000000ull;

  // Places and maps a chunk of reserved bytes (only mapped bytes of them when chunks are
  // mapped on demand), anonymous when fd is -1, else a private mapping of fd; returns its
  // address. The placement is a hint: a chunk the kernel puts elsewhere is logged and used.
  static std::uint64_t allocate(std::uint64_t reserved, std::uint64_t mapped, int fd);

  // Maps size more bytes of a chunk's reservation at address (rounded up to the host
  // page). True when the bytes are mapped there, or when chunks are mapped whole.
  static bool mapInPlace(std::uint64_t address, std::uint64_t size, int fd);

  // Unmaps a chunk (mapped bytes when chunks are mapped on demand, else the reservation)
  // and remembers its reservation unless it lies below recycleFloor. 0, or the failing
  // munmap's result, in which case nothing is remembered.
  static int release(std::uint64_t address, std::uint64_t reserved, std::uint64_t mapped);

  // Learns of a mapping made elsewhere in the chunk area (a shared translation cache).
  static void notifyOfMap(std::uint64_t address, std::uint64_t size);

  // The placement step of the shared translation caches at start-up: nextAddress starts
  // again at chunkAreaStart, and when the daemon's next free cache load address lies above
  // it and within sharedCacheWindow, both nextAddress and recycleFloor become that address.
  static void placeAfterSharedCaches(std::uint64_t daemonLoadAddress);

  static std::uint64_t nextAddress;              // placement of the next fresh chunk
  static std::uint64_t recycleFloor;             // reservations released below this are forgotten
  static LiteList<RegionInfo*> releasedRegions;  // in the order of release
  static quenlarkStaticLock_t allocatorLock;     // taken without a context
};
