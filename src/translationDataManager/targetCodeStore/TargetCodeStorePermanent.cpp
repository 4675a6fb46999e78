#include "translationDataManager/targetCodeStore/TargetCodeStorePermanent.h"

#include <cstring>
#include <new>

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/targetCodeStore/ReleasedCodeTraps.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"
#include "utilities/Tlinux/CodeWriteViews.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/Tlinux/HostTrap.h"

namespace TargetCodeStoreLinks {
void (*swapCode)(TargetAddress start, TargetAddress end) = nullptr;
bool trapReleasedCode = false;
}

namespace {

constexpr std::uint64_t CODE_ALIGNMENT = 32;

std::uint64_t alignUp(std::uint64_t value) { return (value + CODE_ALIGNMENT - 1) & ~(CODE_ALIGNMENT - 1); }

}  // namespace

CodeRegion::CodeRegion(MemoryRegion* region) : region(region), codeStart(0) {
  alignedRoom();
  codeStart = freeAddress();
  TargetCodeStoreMapper::addCodeRange(region);
}

bool CodeRegion::containsAddress(TargetAddress address) const {
  const TargetAddress start = reinterpret_cast<TargetAddress>(region->start());
  return start <= address && address < start + region->size;
}

std::uint64_t CodeRegion::alignedRoom() {
  const std::uint64_t base = reinterpret_cast<std::uint64_t>(region->start());
  const std::uint64_t aligned = alignUp(base + region->used) - base;
  if (aligned < region->size) region->used = aligned;
  return region->room();
}

TargetCodeStorePermanent* TargetCodeStorePermanent::create(MemorySource* source, bool isGroupBlockStore,
                                                           std::uint64_t firstRegionSize,
                                                           std::uint64_t laterRegionSize) {
  const MemoryRegionType type = isGroupBlockStore ? MR_GBTARGETCODE_DATASTRUCT : MR_BBTARGETCODE_DATASTRUCT;
  MemoryRegion* home = source->getRegion(sizeof(TargetCodeStorePermanent), type, false, 0, nullptr);
  void* place = home != nullptr ? home->carve(sizeof(TargetCodeStorePermanent)) : nullptr;
  if (place == nullptr) reportInternalError("Failed to allocate memory");
  return new (place) TargetCodeStorePermanent(source, isGroupBlockStore, firstRegionSize, laterRegionSize);
}

TargetCodeStorePermanent::TargetCodeStorePermanent(MemorySource* source, bool isGroupBlockStore,
                                                   std::uint64_t firstRegionSize, std::uint64_t laterRegionSize)
    : firstRegionSize(firstRegionSize),
      laterRegionSize(laterRegionSize),
      isGroupBlockStore(isGroupBlockStore ? 1 : 0),
      source(source) {
  const std::size_t bytes = sizeof(CodeRegion*) * regionCapacity;
  MemoryRegion* array = source->getRegion(bytes, dataType(), false, 0, nullptr);
  regions = static_cast<CodeRegion**>(array->carve(bytes));
  addRegion(firstRegionSize);
}

MemoryRegionType TargetCodeStorePermanent::dataType() const {
  return isGroupBlockStore != 0 ? MR_GBTARGETCODE_DATASTRUCT : MR_BBTARGETCODE_DATASTRUCT;
}

void TargetCodeStorePermanent::addRegion(std::uint64_t size) {
  if (regionCount == regionCapacity) {
    const std::uint32_t capacity = regionCapacity * 2;
    const std::size_t bytes = sizeof(CodeRegion*) * capacity;
    MemoryRegion* array = source->getRegion(bytes, dataType(), false, 0, nullptr);
    auto** grown = static_cast<CodeRegion**>(array->carve(bytes));
    std::memcpy(grown, regions, sizeof(CodeRegion*) * regionCount);
    regions = grown;
    regionCapacity = capacity;
  }
  const MemoryRegionType type = isGroupBlockStore != 0 ? MR_GBTARGETCODE : MR_BBTARGETCODE;
  // Code has its pages to itself: the region starts and ends on page boundaries, its header
  // (whose used count grows with every block) on the page before. Data written while code
  // runs (counters, headers, the next regions) then never shares a page with code, which
  // matters where the host watches pages of running code for writes.
  const std::uint64_t bytes = HostPage::roundUp(size + sizeof(CodeRegion) + CODE_ALIGNMENT);
  MemoryRegion* region = source->getRegion(bytes, type, true, 0, nullptr);
  void* place = region->carve(sizeof(CodeRegion));
  regions[regionCount] = new (place) CodeRegion(region);
  // Signal handlers read the list through the mapper; the entry is complete before it counts.
  hostFullBarrier();
  ++regionCount;
}

std::uint32_t TargetCodeStorePermanent::getUsedSize() {
  std::uint64_t used = 0;
  for (std::uint32_t i = 0; i < regionCount; ++i) used += regions[i]->region->used;
  return static_cast<std::uint32_t>(used);
}

bool TargetCodeStorePermanent::containsAddress(TargetAddress address) {
  for (std::uint32_t i = 0; i < regionCount; ++i)
    if (regions[i]->containsAddress(address)) return true;
  return false;
}

bool TargetCodeStorePermanent::addFreshRegion() {
  if (!currentRegion()->holdsCode()) return false;
  addRegion(laterRegionSize);
  return true;
}

void TargetCodeStorePermanent::registerRegions() {
  for (std::uint32_t i = 0; i < regionCount; ++i) TargetCodeStoreMapper::addCodeRange(regions[i]->region);
}

namespace {

// Overwrites a region's committed code with trap words, in the order the code runs in. They
// are written where the code runs, not through the region's write view: a thread still in
// the released code, or an emulator that translated those pages, must meet the traps at once.
void fillWithTraps(CodeRegion* region) {
  const TargetAddress start = region->codeStart;
  const TargetAddress end = region->freeAddress() & ~TargetAddress{3};
  if (end <= start) return;
  // Code a fork left shared becomes this process's own before it is overwritten.
  (void)CodeWriteViews::distanceOf(start);
  for (TargetAddress at = start; at < end; at += 4) *reinterpret_cast<std::uint32_t*>(at) = HOST_TRAP_INSTRUCTION;
  if (swapMode == SWAP_MODE_SWAPPED && TargetCodeStoreLinks::swapCode != nullptr)
    TargetCodeStoreLinks::swapCode(start, end);
  makeInstructionsVisible(reinterpret_cast<void*>(start), reinterpret_cast<void*>(end));
}

}  // namespace

void TargetCodeStorePermanent::unregisterRegions() {
  for (std::uint32_t i = 0; i < regionCount; ++i) {
    TargetCodeStoreMapper::removeCodeRange(reinterpret_cast<TargetAddress>(regions[i]->region->start()));
    if (TargetCodeStoreLinks::trapReleasedCode) fillWithTraps(regions[i]);
  }
}

TargetAddress TargetCodeStorePermanent::getCodeBufferAddress() {
  // A region a fork left to the parent to fill is not filled here.
  if (currentRegion()->alignedRoom() < MINIMUM_ROOM || !CodeWriteViews::appendFrom(currentRegion()->freeAddress()))
    addRegion(laterRegionSize);
  currentRegion()->alignedRoom();
  return currentRegion()->freeAddress();
}

std::uint64_t TargetCodeStorePermanent::getCodeBufferSize() { return currentRegion()->region->room(); }

TargetAddress TargetCodeStorePermanent::commitTargetCode(std::size_t size) {
  CodeRegion* region = currentRegion();
  const TargetAddress code = region->freeAddress();
  const std::uint64_t left = region->region->room();
  if (size > left) {
    reportInternalError("Target code store full: tried to allocate 0x%lx, remaining size was 0x%lx",
                        static_cast<unsigned long>(size), static_cast<unsigned long>(left));
    return 0;
  }
  if (swapMode == SWAP_MODE_SWAPPED && TargetCodeStoreLinks::swapCode != nullptr)
    TargetCodeStoreLinks::swapCode(code, code + size);
  makeInstructionsVisible(reinterpret_cast<void*>(code), reinterpret_cast<void*>(code + size));
  region->region->used += size;
  return code;
}
