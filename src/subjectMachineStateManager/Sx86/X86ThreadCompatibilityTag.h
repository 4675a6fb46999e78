#pragma once

#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// The compatibility tag a thread's register file holds: word 88 the upper and word 89
// the lower half, each in the run byte order.
inline X86CompatibilityTag getThreadCompatibilityTag(ThreadContext* context) {
  return X86CompatibilityTag((std::uint64_t{readRegisterWord(context->registers, REG_COMPTAG1)} << 32) |
                             readRegisterWord(context->registers, REG_COMPTAG2));
}

// The thread's current execution state: its tag and EIP.
inline void compatibilityTagFromThreadContext(SubjectExecutionState* state, ThreadContext* context) {
  state->tag = getThreadCompatibilityTag(context);
  state->address = readRegisterWord(context->registers, REG_EIP);
}
