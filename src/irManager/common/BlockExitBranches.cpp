// The operations of the unconditional block exits: GotoBranch leads to one known block,
// CallHelperBranch to the block its computed address names at run time.
#include <cstring>

#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationOptions.h"

namespace {

// The subject address of a block record: its fifth 32-bit word, kept in the run byte order.
constexpr std::size_t RECORD_ADDRESS_OFFSET = 4 * sizeof(std::uint32_t);

std::uint32_t recordAddress(const BasicBlock* record) {
  std::uint32_t word;
  std::memcpy(&word, reinterpret_cast<const char*>(record) + RECORD_ADDRESS_OFFSET, sizeof word);
  return generationOptions.runWordsSwapped != 0 ? __builtin_bswap32(word) : word;
}

}  // namespace

bool GotoBranch::isControlNode() { return true; }
bool GotoBranch::isBranch() { return false; }
bool GotoBranch::isUnconditionalTransfer() { return true; }
Expression* GotoBranch::getCondition() { return nullptr; }
SuccessorType GotoBranch::getSuccessorType() { return static_cast<SuccessorType>(successorKind); }
BasicBlock* GotoBranch::getTrueDest() { return targetBlock; }
BasicBlock* GotoBranch::getFalseDest() { return secondTargetBlock; }

BasicBlock* GotoBranch::resolveTarget(void* argument, BranchTargetResolver* resolver) {
  resolvedTarget = resolver->resolve(argument, targetBlock, nullptr);
  return resolvedTarget;
}

BasicBlock* GotoBranch::getResolvedTarget() { return resolvedTarget; }

bool CallHelperBranch::isControlNode() { return true; }
bool CallHelperBranch::isBranch() { return false; }
bool CallHelperBranch::isUnconditionalTransfer() { return true; }
Expression* CallHelperBranch::getCondition() { return nullptr; }
Expression* CallHelperBranch::getComputed() { return operands[0]; }
BasicBlock* CallHelperBranch::getTrueDest() { return targetBlock; }
BasicBlock* CallHelperBranch::getFalseDest() { return secondTargetBlock; }
SuccessorType CallHelperBranch::getSuccessorType() { return static_cast<SuccessorType>(successorKind); }

BasicBlock* CallHelperBranch::resolveTarget(void* argument, BranchTargetResolver* resolver) {
  resolvedRecord = resolver->resolve(argument, nullptr, nullptr);
  resolvedAddress = resolvedRecord != nullptr ? recordAddress(resolvedRecord) : 0;
  return resolvedRecord;
}

BasicBlock* CallHelperBranch::getResolvedTarget() { return resolvedRecord; }
