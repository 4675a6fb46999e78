#pragma once

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "translationDataManager/common/BasicBlockCommon.h"

// The state at a block's start: its tag and its subject address, read out of the run
// byte order the block keeps it in.
inline SubjectExecutionState tagAndAddressFromBlock(const BasicBlockCommon* block) {
  return SubjectExecutionState(block->compatibilityTag, block->subjectAddress.get());
}
