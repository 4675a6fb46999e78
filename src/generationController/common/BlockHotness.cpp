/*
 * Turns a block's execution counter into an unsigned sort key and orders stored block pointers by
 * it, highest key first.
 */
#include "generationController/common/BlockHotness.h"

#include <cstring>

#include "codeGenerator/Tppc/GenerationLinks.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

const BasicBlock* storedBlock(const void* element) {
  std::uint64_t stored;
  // element is the address of an array slot, so the pointer is loaded from it first and then
  // brought into host order.
  std::memcpy(&stored, element, sizeof stored);
  return reinterpret_cast<const BasicBlock*>(toRunByteOrder64(stored));
}

}  // namespace

std::uint32_t blockHotness(const BasicBlock* block) {
  if (GenerationLinks::isExitBorderGuard(block)) {
    const EntryBorderGuardBlock* link = reinterpret_cast<const ExitBorderGuardBlock*>(block)->guardLink.get();
    if (link == nullptr) return 0;
    block = link->targetBlock.get();
  }
  // Unsigned wraparound keeps the key right for a counter below zero: -5 gives the threshold plus
  // 5.
  return static_cast<std::uint32_t>(TRIGGER_THRESHOLD) - static_cast<std::uint32_t>(block->executionCounter.get());
}

int compareBlockHotness(const void* a, const void* b) {
  const std::uint32_t keyA = blockHotness(storedBlock(a));
  const std::uint32_t keyB = blockHotness(storedBlock(b));
  if (keyA == keyB) return 0;
  // Compared rather than subtracted, because the difference of two keys may not fit an int.
  return keyA > keyB ? -1 : 1;
}
