#pragma once

#include <cstdint>

#include "irManager/common/ResultDestination.h"

class BasicBlock;

// What a branch's resolveTarget asks for the block it leads to.
class BranchTargetResolver {
 public:
  virtual ~BranchTargetResolver();
  virtual BasicBlock* resolve(void* argument, BasicBlock* trueSuccessor, BasicBlock* falseSuccessor) = 0;
};

// A block-ending branch.
class AbstractBranch : public ResultDestination {
 public:
  AbstractBranch(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);

  bool isControlNode() override;
  bool isBranch() override;
  Expression* getComputed() override;
  Expression* getCondition() override;
  SuccessorType getSuccessorType() override;

  virtual void resolveTarget(BranchTargetResolver* resolver, void* argument);
  virtual BasicBlock* getResolvedTarget();

  static bool hasOperand(AbstractBranch* branch, AbstractOperation* node);

  BasicBlock* resolvedTarget;
  std::uint32_t resolvedIsBuiltTarget;
};
