/*
 * Carries out CPUID and RDTSC on the subject's register file alone; neither function moves EIP,
 * which the calling template does afterwards.
 */
#include "interpreter/Sx86-autogen/ProcessorHandlers.h"

#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "utilities/Tlinux/HostCpu.h"
#include "x86Decoder/X86CpuidAnswer.h"

namespace processor {

namespace {

constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3;

}  // namespace

void identify(DelegateState* state) {
  // The query number is taken from EAX here, before the first write below replaces it; ECX is not
  // passed in, so only EAX selects the answer.
  const X86CpuidAnswer answer =
      x86CpuidAnswer(readRegisterFileWord(state->registers, EAX), MMX_ENABLED, SSE_ENABLED, SSE2_ENABLED);
  writeRegisterFileWord(state->registers, EAX, answer.eax);
  writeRegisterFileWord(state->registers, EBX, answer.ebx);
  writeRegisterFileWord(state->registers, ECX, answer.ecx);
  writeRegisterFileWord(state->registers, EDX, answer.edx);
  hostFullBarrier();  // CPUID serialises
}

// The host's time base, unscaled, both halves from one read.
void readTimeStamp(DelegateState* state) {
  std::uint64_t count = InterpreterLinks::readHostTimeBase();
  // A count of 0x100000002 leaves 2 in EAX and 1 in EDX.
  writeRegisterFileWord(state->registers, EAX, static_cast<std::uint32_t>(count));
  writeRegisterFileWord(state->registers, EDX, static_cast<std::uint32_t>(count >> 32));
}

}  // namespace processor
