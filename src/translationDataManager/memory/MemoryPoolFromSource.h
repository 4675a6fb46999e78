#pragma once

#include <cstddef>
#include <cstdint>

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/memory/MemorySource.h"
#include "utilities/common/FreeListPool.h"

// A free-list pool whose arrays and array cells are carved out of regions of a memory
// source: element arrays of ArraySize elements from pool-array regions, 16-byte cells from
// pool-item regions of NodeArraySize cells. Nothing is given back singly; the memory goes
// with the source. Source is the memory source type (a test double in tests).
template <class T, unsigned ArraySize, unsigned NodeArraySize, class Source = MemorySource>
class MemoryPoolFromSource
    : public FreeListPool<MemoryPoolFromSource<T, ArraySize, NodeArraySize, Source>, T, ArraySize> {
  using Base = FreeListPool<MemoryPoolFromSource<T, ArraySize, NodeArraySize, Source>, T, ArraySize>;

 public:
  using Cell = typename Base::Cell;
  static_assert(sizeof(Cell) == 16, "cells are 16 bytes");

  static constexpr std::size_t arrayBytes = sizeof(T) * ArraySize;
  static constexpr std::size_t cellRegionBytes = sizeof(Cell) * NodeArraySize;

  // bucketCount is that of the map the pool serves.
  MemoryPoolFromSource(Source* source, std::uint32_t bucketCount)
      : source(source), bucketCount(bucketCount), cellRegion(nullptr), elementRegion(nullptr) {
    cellRegion = source->getRegion(cellRegionBytes, MR_POOLITEM, false, 0, nullptr);
    elementRegion = source->getRegion(arrayBytes, MR_POOLARRAY, false, 0, nullptr);
    addArray();
  }

  // Carves a new array, from a fresh pool-array region when the current one is used up,
  // records it in a cell and makes it the free list.
  void addArray() {
    void* bytes = elementRegion != nullptr ? elementRegion->carve(arrayBytes) : nullptr;
    if (bytes == nullptr) {
      elementRegion = source->getRegion(arrayBytes, MR_POOLARRAY, false, 0, nullptr);
      bytes = elementRegion != nullptr ? elementRegion->carve(arrayBytes) : nullptr;
      if (bytes == nullptr) reportInternalError("Failed to allocate memory");
    }
    T* array = static_cast<T*>(bytes);

    if (cellRegion == nullptr || cellRegion->room() < sizeof(Cell)) {
      cellRegion = source->getRegion(cellRegionBytes, MR_POOLITEM, false, 0, nullptr);
      if (cellRegion == nullptr || cellRegion->room() < sizeof(Cell)) reportInternalError("Failed to allocate memory");
    }
    Base::recordArray(static_cast<Cell*>(cellRegion->carve(sizeof(Cell))), array);
  }

  Source* source;
  std::uint32_t bucketCount;
  MemoryRegion* cellRegion;
  MemoryRegion* elementRegion;
};
