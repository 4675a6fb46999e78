// The MMX substitutes: the operands from the MMX temporaries, the lane rule, the result to
// the destination register.
#include "irConstructor/Sx86/X86MmxLaneSubstitutes.h"

#include <cstdint>

#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/MmxLaneRules.h"

namespace {

// Distance in register ids between one MMX register and the next, so register 3 is addressed as
// REG_MM0 + 12.
constexpr std::uint32_t MMX_REGISTER_STRIDE = 4;

// Body shared by all the routines below. The rule is a callable from two 64-bit values to one;
// both operands and the destination number are read before the single 64-bit write, and nothing
// else in the register file changes, so these routines leave the flags alone.
template <class Rule>
void substitute(ThreadContext* context, Rule rule) {
  std::uint32_t* registers = context->registers;
  const std::uint64_t a = readRegister64(registers, REG_MMXTEMP0);
  const std::uint64_t b = readRegister64(registers, REG_MMXTEMP1);
  // The mask keeps the index within the eight MMX registers whatever the upper bits of temp1 hold:
  // 9 selects register 1.
  const std::uint32_t destination = readRegisterWord(registers, REG_TEMP1) & 7;
  writeRegister64(registers, REG_MM0 + MMX_REGISTER_STRIDE * destination, rule(a, b));
}

}  // namespace

using namespace mmxlanes;

// The expression is pasted into a lambda whose parameters are called a and b, so each use must
// spell its operands that way. Its commas sit inside parentheses, which lets the whole call pass
// as one macro argument.
#define MMX_SUBSTITUTE(stem, expression) \
  void subst_##stem(ThreadContext* context) { \
    substitute(context, [](std::uint64_t a, std::uint64_t b) { return static_cast<std::uint64_t>(expression); }); \
  }

// The number in each line is the lane width in bits. Operand order matters for the subtractions,
// greater-than comparisons, shifts, packs and interleaves: a is the old destination, b the source
// or count. The saturation argument separates otherwise equal lines: for a byte lane 0xF0 + 0x20,
// PADDB keeps 0x10 and PADDUSB gives 0xFF. The stems must match the header's list, which declares
// the functions.
MMX_SUBSTITUTE(Paddb, add(a, b, 8, Saturation::WRAP))
MMX_SUBSTITUTE(Paddw, add(a, b, 16, Saturation::WRAP))
MMX_SUBSTITUTE(Paddd, add(a, b, 32, Saturation::WRAP))
MMX_SUBSTITUTE(Paddsb, add(a, b, 8, Saturation::SIGNED_BYTE))
MMX_SUBSTITUTE(Paddsw, add(a, b, 16, Saturation::SIGNED_WORD))
MMX_SUBSTITUTE(Paddusb, add(a, b, 8, Saturation::UNSIGNED_BYTE))
MMX_SUBSTITUTE(Paddusw, add(a, b, 16, Saturation::UNSIGNED_WORD))
MMX_SUBSTITUTE(Psubb, subtract(a, b, 8, Saturation::WRAP))
MMX_SUBSTITUTE(Psubw, subtract(a, b, 16, Saturation::WRAP))
MMX_SUBSTITUTE(Psubd, subtract(a, b, 32, Saturation::WRAP))
MMX_SUBSTITUTE(Psubsb, subtract(a, b, 8, Saturation::SIGNED_BYTE))
MMX_SUBSTITUTE(Psubsw, subtract(a, b, 16, Saturation::SIGNED_WORD))
MMX_SUBSTITUTE(Psubusb, subtract(a, b, 8, Saturation::UNSIGNED_BYTE))
MMX_SUBSTITUTE(Psubusw, subtract(a, b, 16, Saturation::UNSIGNED_WORD))
MMX_SUBSTITUTE(Pcmpeqb, compareEqual(a, b, 8))
MMX_SUBSTITUTE(Pcmpeqw, compareEqual(a, b, 16))
MMX_SUBSTITUTE(Pcmpeqd, compareEqual(a, b, 32))
MMX_SUBSTITUTE(Pcmpgtb, compareGreater(a, b, 8))
MMX_SUBSTITUTE(Pcmpgtw, compareGreater(a, b, 16))
MMX_SUBSTITUTE(Pcmpgtd, compareGreater(a, b, 32))
MMX_SUBSTITUTE(Pmullw, multiplyWords(a, b, WordProduct::LOW))
MMX_SUBSTITUTE(Pmulhw, multiplyWords(a, b, WordProduct::HIGH_SIGNED))
MMX_SUBSTITUTE(Pmaddwd, multiplyAddWords(a, b))
MMX_SUBSTITUTE(Psllw, shiftLeft(a, b, 16))
MMX_SUBSTITUTE(Pslld, shiftLeft(a, b, 32))
MMX_SUBSTITUTE(Psllq, shiftLeft(a, b, 64))
MMX_SUBSTITUTE(Psrlw, shiftRight(a, b, 16))
MMX_SUBSTITUTE(Psrld, shiftRight(a, b, 32))
MMX_SUBSTITUTE(Psrlq, shiftRight(a, b, 64))
MMX_SUBSTITUTE(Psraw, shiftRightArithmetic(a, b, 16))
MMX_SUBSTITUTE(Psrad, shiftRightArithmetic(a, b, 32))
MMX_SUBSTITUTE(Packsswb, pack(a, b, 8, Saturation::SIGNED_BYTE))
MMX_SUBSTITUTE(Packssdw, pack(a, b, 16, Saturation::SIGNED_WORD))
MMX_SUBSTITUTE(Packuswb, pack(a, b, 8, Saturation::UNSIGNED_BYTE))
MMX_SUBSTITUTE(Punpcklbw, interleave(a, b, 8, false))
MMX_SUBSTITUTE(Punpcklwd, interleave(a, b, 16, false))
MMX_SUBSTITUTE(Punpckldq, interleave(a, b, 32, false))
MMX_SUBSTITUTE(Punpckhbw, interleave(a, b, 8, true))
MMX_SUBSTITUTE(Punpckhwd, interleave(a, b, 16, true))
MMX_SUBSTITUTE(Punpckhdq, interleave(a, b, 32, true))
