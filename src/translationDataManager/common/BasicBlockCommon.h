#pragma once

#include <cstdint>

#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/TCAccessedVariable.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

class BasicBlock;
class BranchTargetTable;
class ThreadContext;
struct BBExtraInfo;

// The code a block leads to: takes the block and the thread, returns the next block.
using TargetCode = BasicBlock* (*)(BasicBlock*, ThreadContext*);

// The fields of a block of subject code. Translated code, the run glue and the exec stubs
// read them at fixed offsets, so their order and widths are fixed. The counter, the code
// pointer and the subject address are kept in the run byte order.
class BasicBlockCommon {
 public:
  // Bits of flags.
  static constexpr std::uint8_t GROUP_BLOCK_CODE = 1u << 0;
  static constexpr std::uint8_t TRACE = 1u << 1;
  static constexpr std::uint8_t STORES_TAG = 1u << 2;
  static constexpr std::uint8_t GROUP_MEMBER = 1u << 3;
  static constexpr std::uint8_t RECORDED_MEMBER = 1u << 4;
  static constexpr std::uint8_t GROUP_CANDIDATE = 1u << 5;
  // Bits of stateFlags.
  static constexpr std::uint8_t REDUCED_INSTRUCTION_LIMIT = 1u << 0;
  static constexpr std::uint8_t COUNTED_BY_INTERPRETER = 1u << 1;
  // The translator left the block to the interpreter; cleared when the block is reset.
  static constexpr std::uint8_t NOT_TRANSLATABLE = 1u << 2;

  BasicBlockCommon(std::int32_t counter, std::uint32_t address) : executionCounter(counter), subjectAddress(address) {}

  // Stores the code pointer in the run byte order. A null pointer is the caller's error:
  // it is logged and the previous pointer stays.
  void setTargetCodePtr(TargetCode code);
  TargetCode getTargetCodePtr() const {
    std::uint64_t bits = swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap64(targetCode) : targetCode;
    return reinterpret_cast<TargetCode>(bits);
  }
  std::uint64_t rawTargetCode() const { return targetCode; }

  TCAccessedVariable<std::int32_t> executionCounter;
  std::uint64_t targetCode = 0;
  TCAccessedVariable<std::uint32_t> subjectAddress;
  BranchTargetTable* branchTargetTable = nullptr;
  BasicBlock* nextWithSameAddress = nullptr;
  BBExtraInfo* extraInfo = nullptr;
  std::uint8_t flags = 0;
  std::uint8_t stateFlags = 0;
  X86CompatibilityTag compatibilityTag;
  std::uint64_t tagMask = 0;
};
