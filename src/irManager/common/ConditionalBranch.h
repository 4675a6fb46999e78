#pragma once

#include <cstdint>

#include "irManager/common/AbstractBranch.h"

// A branch that ends a block on a condition: taken, it continues at its true target, else at
// its false target, each a subject address with the compatibility tag word of the code
// there. The block builder fills in the successor blocks of the two targets.
class ConditionalBranch : public AbstractBranch {
 public:
  // The successor kind of every conditional branch.
  static constexpr std::uint32_t SUCCESSOR_KIND = 9;

  ConditionalBranch(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);

  BasicBlock* getFalseDest() override;
  BasicBlock* getTrueDest() override;
  SuccessorType getSuccessorType() override;

  std::uint32_t successorKind;
  BasicBlock* trueSuccessor;
  BasicBlock* falseSuccessor;
  std::uint32_t trueAddress;
  std::uint32_t falseAddress;
  std::uint64_t trueTag;
  std::uint64_t falseTag;
};
