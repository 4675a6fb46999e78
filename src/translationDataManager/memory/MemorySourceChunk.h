#pragma once

#include <cstddef>
#include <cstdint>

#include "translationDataManager/memory/MemoryRegion.h"

// One large mapping of a memory source. The mapping starts with a header (the reserved
// size, the header size that clearing keeps, the mapped length), the chunk object follows,
// and regions are cut back to back behind it. The reservation is kept whole; when chunks
// are mapped on demand only its first part is mapped, and more is mapped as regions are
// cut.
class MemorySourceChunk {
 public:
  struct MappingHeader {
    std::uint64_t reserved;    // bytes of address range kept for the chunk
    std::uint64_t headerSize;  // offset of the first byte that clearing keeps
    std::uint64_t mapped;      // bytes mapped from the start
  };

  // Reserves and maps a chunk with chunkSize bytes behind its header page(s), at address
  // or, when address is 0, where the on-demand allocator places it; with chunks mapped on
  // demand, minimum bytes and a megabyte more are mapped (never more than the
  // reservation). Returns the chunk object's storage.
  static void* operator new(std::size_t objectSize, std::size_t chunkSize, std::uintptr_t address, std::size_t minimum);
  // Returns the whole reservation to the on-demand allocator.
  static void operator delete(void* chunk);

  MemorySourceChunk();

  // Cuts a region of at least size usable bytes, or answers null when the reservation
  // cannot hold it or more of it cannot be mapped. Aligned: the data area minus prefix
  // bytes starts on a page boundary.
  MemoryRegion* getRegion(std::size_t size, MemoryRegionType type, bool aligned, std::size_t prefix);

  // Gives back the mapped pages beyond used and shrinks the reservation (and the mapped
  // length) to the page-rounded used length.
  void retire();

  // Bytes a fresh chunk must map for a first region of this request.
  static std::size_t minimumFor(std::size_t size, bool aligned, std::size_t prefix);

  MappingHeader* mapping() const {
    return reinterpret_cast<MappingHeader*>(reinterpret_cast<std::uintptr_t>(this) - sizeof(MappingHeader));
  }
  char* mappingStart() const { return reinterpret_cast<char*>(mapping()); }
  MemoryRegion* regionAt(std::uint64_t offset) const {
    return offset == 0 ? nullptr : reinterpret_cast<MemoryRegion*>(mappingStart() + offset);
  }
  bool isLast() const { return next == this; }

  std::uint64_t used;         // offset of the first free byte, from the mapping start
  MemorySourceChunk* next;    // the next chunk of the source; the last points at itself
  std::uint64_t firstRegion;  // offset of the first region, 0 when none
  std::uint64_t lastRegion;   // offset of the last region, 0 when none
};
