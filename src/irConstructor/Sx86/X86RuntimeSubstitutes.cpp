#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"

#include "errorManager/jx/common/Report.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "utilities/Tlinux/HostCpu.h"
#include "x86Decoder/X86CpuidAnswer.h"

void subst_Cpuid(ThreadContext* context) {
  const std::uint32_t leaf = static_cast<std::uint32_t>(readThreadRegister(context, REG_EAX, THREAD_REGISTER_WHOLE));
  const X86CpuidAnswer answer = x86CpuidAnswer(leaf, MMX_ENABLED, SSE_ENABLED, SSE2_ENABLED);
  writeThreadRegister(context, REG_EAX, answer.eax);
  writeThreadRegister(context, REG_EBX, answer.ebx);
  writeThreadRegister(context, REG_ECX, answer.ecx);
  writeThreadRegister(context, REG_EDX, answer.edx);
  hostFullBarrier();  // CPUID serialises
}

// Raising the subject's signal from translated code comes with the exception delivery of
// translated code.
void subst_IllegalInst(ThreadContext*) { reportInternalError("Function not implemented."); }

// The division routines come with the run-time routines of translated code.
void subst_Div8(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_Idiv8(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_Div16(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_Idiv16(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_Div32(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_Idiv32(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_Div32NoHigh(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_Idiv32NoHigh(ThreadContext*) { reportInternalError("Function not implemented."); }

// The compare-exchange of eight bytes comes with the run-time routines of translated code.
void subst_Cmpxchg8b(ThreadContext*) { reportInternalError("Function not implemented."); }

// The traps and faults of the system instructions come with the exception delivery of
// translated code.
void subst_Trap(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_Into(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_Bound(ThreadContext*) { reportInternalError("Function not implemented."); }
void subst_CPLViolation(ThreadContext*) { reportInternalError("Function not implemented."); }
