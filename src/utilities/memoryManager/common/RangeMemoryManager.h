#pragma once

#include <cstdint>

#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/memoryMapper/MappingProtection.h"

class BaseThreadContext;
class Partition;

// Guards the subject's mapping list and every change of the subject address space. A
// thread that must wait for it first gives up its current partition (clears
// currentPartition, sets restartRequested), so that it never waits while holding one.
inline quenlarkStaticLock_t memoryMapLock = 0;

// Takes memoryMapLock as code that may run inside a host signal handler must: one attempt;
// when that fails, the thread gives up its current partition and asks for a run-loop
// restart, then waits. Released with releaseStaticLock(&memoryMapLock, context).
void acquireMemoryManagerLock(BaseThreadContext* context);

// Set once subject memory may be written by more than one thread in order (writers of
// subject memory outside translated code then store in order); never cleared.
inline bool addressSpaceIDsInUse = false;

// The kind of a subject mapping; the values combine as bits.
typedef std::uint32_t MemoryMapType;
constexpr MemoryMapType MEMORY_MAP_ORDINARY = 0;
constexpr MemoryMapType MEMORY_MAP_STACK = 1;
constexpr MemoryMapType MEMORY_MAP_IMAGE_SEGMENT = 2;
constexpr MemoryMapType MEMORY_MAP_HEAP = 4;
constexpr MemoryMapType MEMORY_MAP_END_MARKER = 64;
constexpr MemoryMapType MEMORY_MAP_LOCKED = 512;
constexpr MemoryMapType MEMORY_MAP_NORESERVE = 1024;
constexpr MemoryMapType MEMORY_MAP_SHARED_SEGMENT = 2048;

typedef std::uint32_t address_t;
typedef std::uint32_t AddressSpaceIDValue;

// The subject's 4 GiB: no area ends above this bound (the last page holds the list's tail
// marker, and an area ending at 2^32 would end at 0 in 32-bit arithmetic).
constexpr std::uint64_t SUBJECT_SPACE_LIMIT = 0xFFFFF000u;
// The highest placement address of a mapping without a usable hint.
constexpr address_t HIGHEST_ADDRESS_32BIT = 0xBF000000u;
constexpr address_t HIGHEST_ADDRESS_64BIT = 0xFFFFFFFFu;
constexpr address_t NO_SUBJECT_ADDRESS = 0xFFFFFFFFu;

// A file range to map into subject memory: the address (rounded down to a page) that a
// fixed mapping takes and any other starts its search at, the length (rounded up to
// pages), the rights with fixed and shared, the file and the byte offset in it, whether
// the mapping's writes reach the file, its kind, the range [rangeStart, rangeEnd) and
// alignment a place is chosen in, and the name it is listed under (null: none).
struct FileMappingRequest {
  address_t address;
  std::uint64_t length;
  Protection protection;
  int fd;
  std::uint64_t offset;
  bool updateFile;
  MemoryMapType type;
  address_t rangeStart;
  address_t rangeEnd;
  const char* name;
  std::uint64_t alignment;
};

// The record of the subject's address space: an ordered list of areas, one per subject
// mapping, between two end markers. All state is process-wide; every operation but
// initialise, mapMemoryFromFileInRange and zeroSubjectMemory expects memoryMapLock held.
class RangeMemoryManager {
 public:
  struct VMArea {
    VMArea* next;
    VMArea* prev;
    address_t start;
    address_t length;
    bool read;
    bool write;
    bool execute;
    bool shared;
    MemoryMapType type;
    char* name;
    std::uint64_t offset;
    std::uint64_t device;
    std::uint64_t inode;
    bool fileBacked;

    // One past the last byte, in 64 bits.
    std::uint64_t end() const { return std::uint64_t{start} + length; }
    // Cuts [chopStart, chopStart + chopLength) out of the inside of the area; the caches
    // are left alone.
    VMArea* chop(address_t chopStart, address_t chopLength);
  };

  // Readies the chunk allocator's lock, starts the memory-usage monitor, puts the
  // allocator's next chunk at the start of its area, then sets up the area list as
  // resetAreaList does.
  static void initialise();
  // The area-list head and tail markers, the caches, subjectPageSize; marks the address
  // spaces in use. The areas between the markers are dropped, not freed.
  static void resetAreaList();

  static address_t selectAddressInRange(address_t hint, std::uint64_t length, address_t rangeStart, address_t rangeEnd,
                                        bool read, bool write, bool execute, bool shared, MemoryMapType type,
                                        std::uint64_t alignment);
  // Records a mapping: what the range held is removed as unmapMemory does, then a
  // nameless MEMORY_MAP_HEAP mapping joins a touching nameless heap neighbour of equal
  // rights, and any other becomes an area of its own.
  static void recordMappingInRange(address_t start, address_t length, bool read, bool write, bool execute,
                                   MemoryMapType type, bool shared, const char* name, std::uint64_t device,
                                   std::uint64_t inode, int fd, std::uint64_t offset);
  // Removes [start, start + length) from the list, after the host memory went: areas
  // inside it are freed with their names, an area reaching into it from below is cut back,
  // one reaching out of it above begins at its end (offset advanced), and an area holding
  // it whole is split as VMArea::chop splits. Both caches drop what overlaps the range.
  // first and last, when given, receive the areas either side of the hole (the head or
  // the tail marker at the ends).
  static void unmapMemory(address_t start, address_t length, VMArea** first = nullptr, VMArea** last = nullptr);
  // Moves the record of the mapping that holds oldStart to [newStart, newStart + newLength):
  // both ranges are removed as unmapMemory does, and the record keeps its rights, kind,
  // name, identity and file-backing with its offset advanced by oldStart - its start; it
  // joins a neighbour as recordMappingInRange joins heap areas. An oldStart that no area
  // holds is an internal error. The mapper has moved the host pages already.
  static void remapMemory(address_t oldStart, address_t newStart, address_t oldLength, address_t newLength);
  // Whether no area meets [start, end) (false for an empty or out-of-space range).
  static bool isRangeFree(std::uint64_t start, std::uint64_t end);
  // Maps a file range into subject memory through the software mapper and records it;
  // the subject address, or NO_SUBJECT_ADDRESS with the error set (5: no room).
  static address_t mapMemoryFromFileInRange(BaseThreadContext* context, const FileMappingRequest& request,
                                            std::uint32_t& error);
  // Cuts the area holding address in two there, as VMArea::chop cuts: the upper part gets
  // its own copy of the name and its offset advanced. Nothing when no area holds address
  // or it begins there.
  static void splitAreaAt(address_t address);
  // Gives the areas covering [start, end) new rights, splitting an area where the range
  // begins or ends inside it. False, with nothing changed, when areas do not cover the
  // whole range without a hole.
  static bool protectAreasInRange(std::uint64_t start, std::uint64_t end, bool read, bool write, bool execute);
  // After a protection change of [start, end): the areas meeting the range and the areas
  // touching it either side join their neighbours where the two are pieces of one mapping
  // alike again (adjacent, the same rights, kind, sharing, name, identity and file
  // backing, the second's offset continuing the first's), as the kernel merges them.
  static void joinAlikeAreasAround(std::uint64_t start, std::uint64_t end);
  static VMArea* findAreaBefore(address_t address);
  static VMArea* findAreaContaining(address_t address);
  static std::uint64_t totalExecutableLength();
  // Closes the write windows of volatile partitions, then moves the host pages of every
  // area into the view; the caller holds memoryMapLock and the code-manager lock.
  static void promoteAllAreasToView(AddressSpaceIDValue view);

  static VMArea* head() { return &headMarker; }
  static VMArea* tail() { return &tailMarker; }

  static constexpr unsigned CACHE_SLOTS = 4;
  struct AreaCache {
    VMArea* slots[CACHE_SLOTS];
    unsigned index;
  };
  static AreaCache precedingAreaCache;
  static AreaCache containingAreaCache;
  static address_t subjectPageSize;
  // Areas visited by list walks that the caches did not spare (looked at by tests).
  static std::uint64_t areaListWalkSteps;

  // Removes from a cache every slot overlapping [start, end); the rest move up to the
  // highest slots in their order.
  static void dropCachedAreas(AreaCache& cache, std::uint64_t start, std::uint64_t end);

  // Frees every area and rebuilds the empty list (tests only).
  static void resetForTesting();

 private:
  static VMArea headMarker;
  static VMArea tailMarker;
};

// Clears [address, address + length) of subject memory at its view-0 address; once
// address spaces are in use, in order: byte stores with release up to a data-cache block,
// whole blocks by data-cache-block-zero, release stores for the tail.
void zeroSubjectMemory(address_t address, address_t length);
