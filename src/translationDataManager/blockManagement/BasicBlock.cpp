/*
 * Gives each new block a code pointer that can be entered at once: the run's counting trampoline,
 * or code the caller names. Extra records come from and return to the store that owns the block.
 * The sentinel for empty table slots and the seed that picks a way to replace are shared by the
 * whole process.
 */
#include "translationDataManager/blockManagement/BasicBlock.h"

#include "translationDataManager/blockManagement/BlockCode.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"

namespace {

TargetCode codeAt(const unsigned int* address) { return reinterpret_cast<TargetCode>(address); }

}  // namespace

BasicBlock::BasicBlock(std::uint32_t address) : BasicBlockCommon(TRIGGER_THRESHOLD, address) {
  setTargetCodePtr(codeAt(runCountTrampoline()));
  flags = TRACE | GROUP_CANDIDATE;
  stateFlags |= COUNTED_BY_INTERPRETER;
  // Must stay last: the reset clears the COUNTED_BY_INTERPRETER bit set just above and marks the
  // block's subject address for translation.
  if (address == 0) {
    setTargetCodePtr(codeAt(TranslationDataLinks::blockCode.leaveRunLoop));
    flags &= static_cast<std::uint8_t>(~GROUP_CANDIDATE);
    resetBlockExecutionCounter(this);
  }
}

BasicBlock::BasicBlock(TargetCode code) : BasicBlockCommon(TRIGGER_THRESHOLD, 0) {
  flags = TRACE;
  setTargetCodePtr(code);
}

BlockStore* BasicBlock::owningStore() const { return BlockStore::ownerOf(this); }

BBExtraInfo* BasicBlock::attachExtraInfo(ThreadContext* context) {
  extraInfo = owningStore()->allocateExtraInfo(context);
  return extraInfo;
}

void BasicBlock::releaseExtraInfo() {
  if (extraInfo == nullptr) return;
  owningStore()->releaseExtraInfo(extraInfo);
  extraInfo = nullptr;
}

void resetBlockExecutionCounter(BasicBlock* block) {
  block->stateFlags &= static_cast<std::uint8_t>(~BasicBlockCommon::COUNTED_BY_INTERPRETER);
  CodeManagerLinks::markForTranslation(block->subjectAddress.get());
}

BasicBlock* getSentinelBlock() {
  // Built on first use, which is as the blocks' code addresses are wired in (while the run
  // words still have their defaults), so its fields are in natural order.
  static BasicBlock sentinel = [] {
    BasicBlock block(codeAt(TranslationDataLinks::blockCode.nullTargetCodeError));
    // Replaces the 0 given by the constructor, so a lookup of subject address 0 does not match the
    // sentinel.
    block.subjectAddress = 0xFFFFFFFFu;
    return block;
  }();
  return &sentinel;
}

std::uint64_t sentinelTableEntry() {
  const std::uint64_t address = reinterpret_cast<std::uint64_t>(getSentinelBlock());
  return runDataOrder == 1 ? __builtin_bswap64(address) : address;
}

std::uint32_t replacementSeed = 0x51F6C929u;

unsigned nextReplacementWay() {
  std::uint32_t seed = __atomic_load_n(&replacementSeed, __ATOMIC_RELAXED);
  unsigned shift = seed & 31;
  // A shift of 0 is handled apart because seed >> 32 is undefined for a 32-bit value. From the
  // starting seed 0x51F6C929 the shift is 9, the rotated value ends in 0xA3, adding 47 gives 0xD2,
  // and the way is 2.
  std::uint32_t rotated = shift == 0 ? seed : (seed << shift) | (seed >> (32 - shift));
  seed = rotated + 47;
  __atomic_store_n(&replacementSeed, seed, __ATOMIC_RELAXED);
  return seed & 3;
}
