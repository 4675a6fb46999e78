#include "interpreter/Sx86-autogen/ProcessorHandlers.h"

#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "utilities/Tlinux/HostCpu.h"
#include "x86Decoder/X86ProcessorIdentity.h"

namespace processor {

namespace {

constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3;

constexpr std::uint32_t HIGHEST_LEAF = 1;
constexpr std::uint32_t SIGNATURE = 0x601;  // family 6, model 0, stepping 1

// Four characters of the vendor name as x86 holds them: the first in the lowest byte.
constexpr std::uint32_t characters(const char (&name)[13], std::uint32_t first) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[first])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[first + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[first + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(name[first + 3])) << 24;
}
constexpr char VENDOR[13] = "Brannok-Vexa";

void setRegisters(DelegateState* state, std::uint32_t eax, std::uint32_t ebx, std::uint32_t ecx, std::uint32_t edx) {
  writeRegisterFileWord(state->registers, EAX, eax);
  writeRegisterFileWord(state->registers, EBX, ebx);
  writeRegisterFileWord(state->registers, ECX, ecx);
  writeRegisterFileWord(state->registers, EDX, edx);
}

}  // namespace

// Leaf 0 names the vendor; every other leaf, the extended ones included, gives leaf 1.
void identify(DelegateState* state) {
  std::uint32_t leaf = readRegisterFileWord(state->registers, EAX);
  if (leaf == 0) {
    setRegisters(state, HIGHEST_LEAF, characters(VENDOR, 0), characters(VENDOR, 8), characters(VENDOR, 4));
  } else {
    setRegisters(state, SIGNATURE, 0, 0, x86FeatureWord(MMX_ENABLED, SSE_ENABLED, SSE2_ENABLED));
  }
  hostFullBarrier();  // CPUID serialises
}

// The host's time base, unscaled, both halves from one read.
void readTimeStamp(DelegateState* state) {
  std::uint64_t count = InterpreterLinks::readHostTimeBase();
  writeRegisterFileWord(state->registers, EAX, static_cast<std::uint32_t>(count));
  writeRegisterFileWord(state->registers, EDX, static_cast<std::uint32_t>(count >> 32));
}

}  // namespace processor
