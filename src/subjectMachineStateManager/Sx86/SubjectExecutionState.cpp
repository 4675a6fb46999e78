#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

std::uint32_t X87_PRECISION_TYPE = 0;
std::uint32_t X87_FILD_MODE = 0;
std::uint32_t X87_80BIT_CONST_TO_DOUBLE_MODE = 0;
bool MMX_ENABLED = true;
bool SSE_ENABLED = true;
bool SSE2_ENABLED = true;
