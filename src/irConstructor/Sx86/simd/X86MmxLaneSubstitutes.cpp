// The MMX substitutes: the operands from the MMX temporaries, the lane rule, the result to
// the destination register.
#include "irConstructor/Sx86/simd/X86MmxLaneSubstitutes.h"

#include <cstdint>

#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr std::uint32_t MMX_REGISTER_STRIDE = 4;

template <class Rule>
void substitute(ThreadContext* context, Rule rule) {
  std::uint32_t* registers = context->registers;
  const std::uint64_t a = readRegister64(registers, REG_MMXTEMP0);
  const std::uint64_t b = readRegister64(registers, REG_MMXTEMP1);
  // Only the low three bits of temp1 count: 9 selects register 1, at REG_MM0 + 4.
  const std::uint32_t destination = readRegisterWord(registers, REG_TEMP1) & 7;
  writeRegister64(registers, REG_MM0 + MMX_REGISTER_STRIDE * destination, rule(a, b));
}

}  // namespace

using namespace mmxlanes;

// The listed expression is pasted into the lambda, where the operands are named a and b, so these
// parameter names must stay; the using directive above lets it use mmxlanes names unqualified.
#define MMX_SUBSTITUTE(stem, expression) \
  void subst_##stem(ThreadContext* context) { \
    substitute(context, [](std::uint64_t a, std::uint64_t b) { return static_cast<std::uint64_t>(expression); }); \
  }

MMX_LANE_INSTRUCTIONS(MMX_SUBSTITUTE)
