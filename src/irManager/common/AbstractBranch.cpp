/*
 * Holds what block-ending branches have in common: the branch flag, answers to the generic node
 * queries, and the last target a resolver chose. The target stays null until resolveTarget has
 * run.
 */
#include "irManager/common/AbstractBranch.h"

#include "errorManager/jx/common/Report.h"
#include "irManager/common/Expression.h"

BranchTargetResolver::~BranchTargetResolver() = default;

AbstractBranch::AbstractBranch(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType)
    : ResultDestination(type, dataKind, sizeType), resolvedTarget(nullptr), resolvedIsBuiltTarget(0) {
  flags |= NodeFlag::BRANCH;
}

bool AbstractBranch::isControlNode() { return true; }

bool AbstractBranch::isBranch() { return true; }

// Null means there is no such expression, where the base class would end with an internal error.
Expression* AbstractBranch::getComputed() { return nullptr; }

Expression* AbstractBranch::getCondition() { return nullptr; }

SuccessorType AbstractBranch::getSuccessorType() {
  reportInternalError("Operation not supported");
  return SuccessorType{};
}

BasicBlock* AbstractBranch::resolveTarget(void* argument, BranchTargetResolver* resolver) {
  resolvedTarget = resolver->resolve(argument, getTrueDest(), getFalseDest());
  // Decided by comparing blocks, so if both successors are the same block the answer counts as the
  // true one.
  resolvedIsBuiltTarget = resolvedTarget == getTrueDest();
  return resolvedTarget;
}

BasicBlock* AbstractBranch::getResolvedTarget() { return resolvedTarget; }

// Compares node identity among the direct operands only.
bool AbstractBranch::hasOperand(AbstractBranch* branch, AbstractOperation* node) {
  for (std::uint32_t i = 0; i < branch->operandCount; ++i)
    if (static_cast<AbstractOperation*>(branch->operands[i]) == node) return true;
  return false;
}
