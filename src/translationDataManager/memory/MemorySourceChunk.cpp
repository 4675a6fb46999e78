/*
 * Sets up the mapping behind a chunk, cuts regions from it by moving the used offset forward, and
 * maps more pages when a cut runs past the mapped part. The header written by operator new is what
 * the constructor, getRegion, retire and operator delete work from, so a chunk object has to be
 * made through that operator. A cut that does not fit, or whose pages cannot be mapped, leaves
 * used and the region list as they were.
 */
#include "translationDataManager/memory/MemorySourceChunk.h"

#include <sys/mman.h>

#include <new>

#include "errorManager/jx/common/Report.h"
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/Tlinux/CodeWriteViews.h"
#include "utilities/Tlinux/HostPage.h"

namespace {

// Chunks mapped on demand grow by this much at a time.
constexpr std::uint64_t mappingStep = 0x100000;

// Regions keep their headers and data 8-byte aligned.
constexpr std::uint64_t regionAlignment = 8;

// Works because the alignment is a power of two: 13 becomes 16, and 16 stays 16.
std::uint64_t roundUpToRegionAlignment(std::uint64_t value) {
  return (value + regionAlignment - 1) & ~(regionAlignment - 1);
}

std::uint64_t addressOf(const void* pointer) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

void* pointerAt(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

}  // namespace

void* MemorySourceChunk::operator new(std::size_t objectSize, std::size_t chunkSize, std::uintptr_t address,
                                      std::size_t minimum) {
  // The header pages come on top of chunkSize: with 4 KB pages, a chunkSize of 0x200000 reserves
  // 0x201000 bytes.
  const std::uint64_t reserved = HostPage::roundUp(objectSize + sizeof(MappingHeader)) + chunkSize;
  // On demand, a megabyte more than the first request needs, but never beyond the
  // reservation: a longer mapping would cover the place of the next chunk.
  std::uint64_t mapped = reserved;
  if (MAP_MSC_REGIONS_ON_DEMAND) {
    const std::uint64_t wanted = HostPage::roundUp(minimum + mappingStep);
    if (wanted < reserved) mapped = wanted;
  }

  std::uint64_t start;
  if (address != 0) {
    void* result = mmap(pointerAt(address), mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Without MAP_FIXED the address is just a hint, so mmap can succeed somewhere else; that
    // counts as a failure too.
    if (result == MAP_FAILED || addressOf(result) != address)
      reportInternalError("Could not create new MemorySourceChunk");
    start = address;
  } else {
    start = OnDemandMemorySourceChunkAllocator::allocate(reserved, mapped, -1);
  }

  MappingHeader* header = static_cast<MappingHeader*>(pointerAt(start));
  header->reserved = reserved;
  // The constructor starts used at this offset, so the first region header follows the chunk
  // object directly.
  header->headerSize = sizeof(MappingHeader) + objectSize;
  header->mapped = mapped;
  return header + 1;
}

void MemorySourceChunk::operator delete(void* chunk) {
  const MappingHeader* header = static_cast<const MappingHeader*>(chunk) - 1;
  // Both calls read the sizes from the header, which lies inside the range being released, so this
  // one has to come first.
  CodeWriteViews::forget(addressOf(header), header->reserved);
  if (OnDemandMemorySourceChunkAllocator::release(addressOf(header), header->reserved, header->mapped) != 0)
    reportInternalError("Could not delete MemorySourceChunk");
}

MemorySourceChunk::MemorySourceChunk() : used(mapping()->headerSize), next(this), firstRegion(0), lastRegion(0) {}

// An upper bound, not the exact need: aligning the data area can skip almost a page, so a full
// page plus the prefix is allowed for.
std::size_t MemorySourceChunk::minimumFor(std::size_t size, bool aligned, std::size_t prefix) {
  return HostPage::roundUp(sizeof(MappingHeader) + sizeof(MemorySourceChunk)) + sizeof(MemoryRegion) +
         (aligned ? prefix + HostPage::size() : 0) + size;
}

MemoryRegion* MemorySourceChunk::getRegion(std::size_t size, MemoryRegionType type, bool aligned, std::size_t prefix) {
  MappingHeader* header = mapping();
  const std::uint64_t base = addressOf(header);
  const std::uint64_t at = base + used;
  // With 4 KB pages and a prefix of 0x40, if the region header and prefix would end at offset
  // 0x1234, the sum rounds up to 0x2000 and the data starts at 0x1fc0.
  const std::uint64_t data =
      aligned ? HostPage::roundUp(at + sizeof(MemoryRegion) + prefix) - prefix : at + sizeof(MemoryRegion);
  const std::uint64_t total = roundUpToRegionAlignment(data - at + size);
  if (total > header->reserved - used) return nullptr;

  const std::uint64_t end = used + total;
  if (end > header->mapped) {
    const std::uint64_t need = end - header->mapped;
    const std::uint64_t unmapped = header->reserved - header->mapped;
    // Small needs are rounded up to a whole step while that much is left. A need of 0x3000 maps
    // 0x100000 when 0x400000 is unmapped, but just 0x3000 when 0x80000 is. The check against
    // reserved above keeps need within unmapped.
    const std::uint64_t length = need >= mappingStep || unmapped < mappingStep ? need : mappingStep;
    if (!OnDemandMemorySourceChunkAllocator::mapInPlace(base + header->mapped, length, -1)) return nullptr;
    header->mapped = HostPage::roundUp(header->mapped + length);
  }
  used = end;

  if (type == MR_BBTARGETCODE || type == MR_GBTARGETCODE) {
    // Code on pages of its own is written through a view of its own; other code is made
    // executable where it lies.
    const std::uint64_t codeEnd = data + size;
    const bool ownPages = data == HostPage::roundDown(data) && codeEnd == HostPage::roundDown(codeEnd);
    if (!ownPages || CodeWriteViews::create(data, size) == 0) {
      // Protection works on whole pages, so the range is widened at both ends and also covers
      // neighbours sharing those pages; write access stays on for them.
      const std::uint64_t first = HostPage::roundDown(at);
      if (mprotect(pointerAt(first), HostPage::roundUp(at + total) - first, PROT_READ | PROT_WRITE | PROT_EXEC) != 0)
        reportInternalError("MemorySourceChunk:getRegion unable to mark target code executable");
    }
  }

  MemoryRegion* region = new (pointerAt(at)) MemoryRegion(type, data - at, total);
  if (lastRegion != 0)
    regionAt(lastRegion)->next = region;
  else
    firstRegion = at - base;
  // Kept as an offset from the mapping start. Zero can mean none because the mapping header
  // occupies that place.
  lastRegion = at - base;
  return region;
}

void MemorySourceChunk::retire() {
  MappingHeader* header = mapping();
  // With used at 0x5234 and mapped at 0x101000, keep is 0x6000 and 0xfb000 bytes are unmapped.
  // Later cuts can then use no more than the remaining 0xdcc bytes.
  const std::uint64_t keep = HostPage::roundUp(used);
  if (header->mapped > keep) munmap(pointerAt(addressOf(header) + keep), header->mapped - keep);
  if (header->mapped > keep) header->mapped = keep;
  if (header->reserved > keep) header->reserved = keep;
}
