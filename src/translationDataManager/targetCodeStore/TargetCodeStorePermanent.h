#pragma once

#include <cstdint>

#include "translationDataManager/memory/MemoryRegion.h"
#include "translationDataManager/targetCodeStore/AbstractTargetCodeStore.h"

class MemorySource;

// One region of code of a permanent store, placed at the front of the memory-source region
// it describes; the code starts behind it, 32-byte aligned. Its range is in the
// target-code store mapper while the store is registered.
class CodeRegion {
 public:
  // Placed at the front of region, whose used offset then starts the code.
  explicit CodeRegion(MemoryRegion* region);
  bool containsAddress(TargetAddress address) const;
  // Aligns the region's used offset up to 32 bytes while room remains; the bytes left.
  std::uint64_t alignedRoom();
  TargetAddress freeAddress() const { return reinterpret_cast<TargetAddress>(region->start() + region->used); }
  bool holdsCode() const { return freeAddress() > codeStart; }

  MemoryRegion* region;
  TargetAddress codeStart;
};

// The store translations are committed into: a growing list of memory-source regions
// filled from the front, never freed singly and not flushable. Placed in the memory source
// it takes its regions from, and released with it.
class TargetCodeStorePermanent : public AbstractTargetCodeStore {
 public:
  // A current region with fewer bytes left gets a successor before a buffer is handed out.
  static constexpr std::uint64_t MINIMUM_ROOM = 1024;
  static constexpr std::uint32_t FIRST_CAPACITY = 10;

  // A store in source (region type 15, or 16 for group-block code) with its first region.
  static TargetCodeStorePermanent* create(MemorySource* source, bool isGroupBlockStore, std::uint64_t firstRegionSize,
                                          std::uint64_t laterRegionSize);

  std::uint32_t getUsedSize() override;
  bool containsAddress(TargetAddress address) override;
  bool addFreshRegion() override;
  void registerRegions() override;
  void unregisterRegions() override;
  TargetAddress getCodeBufferAddress() override;
  std::uint64_t getCodeBufferSize() override;
  TargetAddress commitTargetCode(std::size_t size) override;
  using AbstractTargetCodeStore::commitTargetCode;

  CodeRegion* currentRegion() const { return regions[regionCount - 1]; }

  std::uint32_t regionCount = 0;
  std::uint32_t regionCapacity = FIRST_CAPACITY;
  std::uint64_t firstRegionSize;
  std::uint64_t laterRegionSize;
  CodeRegion** regions = nullptr;
  std::uint8_t isGroupBlockStore;
  MemorySource* source;

 private:
  TargetCodeStorePermanent(MemorySource* source, bool isGroupBlockStore, std::uint64_t firstRegionSize,
                           std::uint64_t laterRegionSize);
  void addRegion(std::uint64_t size);
  MemoryRegionType dataType() const;
};

// The back end's byte swap of committed code in the little-endian run (null: none); the
// wiring fills it in.
namespace TargetCodeStoreLinks {
extern void (*swapCode)(TargetAddress start, TargetAddress end);
}
