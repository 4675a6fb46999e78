/*
 * Hands out address space for memory-source chunks. allocate reuses a remembered reservation of
 * equal size or else takes nextAddress, mapInPlace extends a partly mapped chunk within its
 * reservation, and release unmaps a chunk and remembers where it was. allocate and release change
 * the shared list under allocatorLock, which must be initialised before either is called.
 */
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"

#include <sys/mman.h>

#include "errorManager/jx/common/Report.h"
#include "memoryManagement/common/MemoryUsageMonitor.h"
#include "utilities/Tlinux/HostPage.h"

bool MAP_MSC_REGIONS_ON_DEMAND = false;

namespace {

int mappingFlags(int fd) { return fd == -1 ? MAP_PRIVATE | MAP_ANONYMOUS : MAP_PRIVATE; }

void* asPointer(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

std::uint64_t asAddress(void* pointer) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer)); }

// The nodes of the released-region list.
LiteListPool<OnDemandMemorySourceChunkAllocator::RegionInfo*> releasedRegionNodes;

// A placement in the chunk area at or above nextAddress moves nextAddress behind it.
void advancePast(std::uint64_t address, std::uint64_t size) {
  using Allocator = OnDemandMemorySourceChunkAllocator;
  // With 4 KiB pages, 0x100800 bytes placed at 0x9000000000 move nextAddress to 0x9000101000. A
  // reused reservation below nextAddress leaves it alone.
  if (address >= Allocator::nextAddress && address <= Allocator::chunkAreaLast)
    Allocator::nextAddress = HostPage::roundUp(address + size);
}

}  // namespace

std::uint64_t OnDemandMemorySourceChunkAllocator::nextAddress = chunkAreaStart;
std::uint64_t OnDemandMemorySourceChunkAllocator::recycleFloor = 0;
LiteList<OnDemandMemorySourceChunkAllocator::RegionInfo*> OnDemandMemorySourceChunkAllocator::releasedRegions(
    &releasedRegionNodes);
quenlarkStaticLock_t OnDemandMemorySourceChunkAllocator::allocatorLock = 0;

std::uint64_t OnDemandMemorySourceChunkAllocator::allocate(std::uint64_t reserved, std::uint64_t mapped, int fd) {
  acquireStaticLockNoContext(&allocatorLock);

  std::uint64_t placement = nextAddress;
  for (LiteListNode<RegionInfo*>* node = releasedRegions.head; node != nullptr; node = node->next) {
    RegionInfo* info = node->item;
    // A larger region is not split, so a chunk cannot outgrow the reservation it takes over.
    if (info->size != reserved) continue;
    if (info->address != 0) placement = info->address;
    // Taking the region off the list keeps it from being given out twice. The loop has to end
    // here, since node has left the list.
    releasedRegions.remove(node);
    delete info;
    break;
  }

  const std::uint64_t length = MAP_MSC_REGIONS_ON_DEMAND ? mapped : reserved;
  // Without MAP_FIXED the address is a hint, so an existing mapping there is not overwritten and
  // the result may differ from placement.
  void* result = mmap(asPointer(placement), length, PROT_READ | PROT_WRITE, mappingFlags(fd), fd, 0);
  if (result == MAP_FAILED) reportInternalError("Failed to mmap memory for Memory Source Chunk");
  const std::uint64_t address = asAddress(result);
  if (address != placement)
    reportLogRecord("Failed to map memory at requested location (start 0x%lx, len 0x%lx, result 0x%lx).",
                    static_cast<unsigned long>(placement), static_cast<unsigned long>(length),
                    static_cast<unsigned long>(address));
  if (address <= subjectRangeLast) reportInternalError("Mapped address in subject range");

  // Runs with allocatorLock held, so the lock order is allocatorLock and then monitorLock.
  MemoryUsageMonitor::checkMemoryUsage(length);

  // Skips the reservation, not just the mapped length, to leave the unmapped tail free for
  // mapInPlace. With 16 MiB reserved and 1 MiB mapped, the next fresh chunk goes 16 MiB further
  // on.
  advancePast(address, reserved);

  releaseStaticLockNoContext(&allocatorLock);
  return address;
}

bool OnDemandMemorySourceChunkAllocator::mapInPlace(std::uint64_t address, std::uint64_t size, int fd) {
  if (!MAP_MSC_REGIONS_ON_DEMAND) return true;
  const std::uint64_t start = HostPage::roundUp(address);
  // Bytes before start lie on a page the chunk already has. With 4 KiB pages, address 0x9000100800
  // and size 0x2000 leave 0x1800 bytes to map from 0x9000101000; size 0x400 gives a negative
  // length, so nothing is needed.
  const std::int32_t length = static_cast<std::int32_t>(size - (start - address));
  if (length < 1) return true;
  void* result =
      mmap(asPointer(start), static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, mappingFlags(fd), fd, 0);
  if (result == MAP_FAILED) return false;
  if (asAddress(result) == start) return true;
  // Memory elsewhere cannot continue the chunk, so it is given back and the caller sees a failure.
  munmap(result, static_cast<std::size_t>(length));
  return false;
}

int OnDemandMemorySourceChunkAllocator::release(std::uint64_t address, std::uint64_t reserved, std::uint64_t mapped) {
  const int result = munmap(asPointer(address), MAP_MSC_REGIONS_ON_DEMAND ? mapped : reserved);
  if (result != 0) return result;
  // Success is still reported; the range is just not offered to later chunks.
  if (address < recycleFloor) return 0;

  RegionInfo* info = new RegionInfo{address, reserved};
  acquireStaticLockNoContext(&allocatorLock);
  releasedRegions.append(info);
  releaseStaticLockNoContext(&allocatorLock);
  return 0;
}

void OnDemandMemorySourceChunkAllocator::notifyOfMap(std::uint64_t address, std::uint64_t size) {
  if (address <= subjectRangeLast) reportInternalError("Mapped address in subject range");
  MemoryUsageMonitor::checkMemoryUsage(size);
  // Moves the next fresh chunk behind the foreign mapping, so that its hint does not point into
  // it.
  advancePast(address, size);
}

void OnDemandMemorySourceChunkAllocator::placeAfterSharedCaches(std::uint64_t daemonLoadAddress) {
  initialiseStaticLock(&allocatorLock);
  nextAddress = chunkAreaStart;
  // The first comparison keeps the unsigned subtraction from wrapping. 0x9100000000 lies
  // 0x100000000 above the start and is taken; 0x9200000000 lies exactly at the window's end and is
  // not.
  if (daemonLoadAddress > chunkAreaStart && daemonLoadAddress - chunkAreaStart < sharedCacheWindow) {
    nextAddress = daemonLoadAddress;
    recycleFloor = daemonLoadAddress;
  }
}
