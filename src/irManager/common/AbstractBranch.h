#pragma once

#include <cstdint>

#include "irManager/common/ResultDestination.h"

class BasicBlock;
class BasicBlockCommon;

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

  // Asks the resolver which block the branch leads to, records the answer (and whether it
  // is the true successor) and returns it.
  virtual BasicBlock* resolveTarget(void* argument, BranchTargetResolver* resolver);
  virtual BasicBlock* getResolvedTarget();

  static bool hasOperand(AbstractBranch* branch, AbstractOperation* node);

  BasicBlock* resolvedTarget;
  std::uint32_t resolvedIsBuiltTarget;
};
