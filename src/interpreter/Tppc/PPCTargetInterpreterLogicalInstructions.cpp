/*
 * Carries out register-to-register logic and signed comparison on the register image. Each decode
 * method reads its operands through the register fields of the instruction word and ends in one of
 * two helpers. writeRa finishes whatever yields a register value and can also set CR field 0;
 * compareSigned finishes the two compares, which change a CR field and no general register. The
 * eight two-register operations share one template and differ only in the function passed to it.
 */
#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterConditionRegister.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The logical instructions, the sign extensions, the leading-zero counts, the recording
// logical immediates and the signed compares, computed on the image. A record form sets CR
// field 0 from the 64-bit result, as the processor does in 64-bit mode.

namespace {

// RA := result; CR field 0 from it when `record`.
void writeRa(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, std::uint64_t result,
             bool record) {
  // The result was computed before this write, so RA may name the same register as RS or RB.
  interpreter->gpr(raOf(word)) = result;
  if (record) setCr0FromResult(interpreter, result);
}

// The operation is a template argument called as logic(RS, RB). The order matters for andc and
// orc, which complement only their second operand.
template <std::uint64_t (*logic)(std::uint64_t, std::uint64_t)>
void logical(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word) {
  writeRa(interpreter, word, logic(interpreter->gpr(rsOf(word)), interpreter->gpr(rbOf(word))), rcOf(word));
}

constexpr std::uint64_t andOf(std::uint64_t s, std::uint64_t b) { return s & b; }
// With s = 0xFF and b = 0x0F this gives 0xF0.
constexpr std::uint64_t andcOf(std::uint64_t s, std::uint64_t b) { return s & ~b; }
constexpr std::uint64_t orOf(std::uint64_t s, std::uint64_t b) { return s | b; }
constexpr std::uint64_t orcOf(std::uint64_t s, std::uint64_t b) { return s | ~b; }
constexpr std::uint64_t xorOf(std::uint64_t s, std::uint64_t b) { return s ^ b; }
constexpr std::uint64_t nandOf(std::uint64_t s, std::uint64_t b) { return ~(s & b); }
constexpr std::uint64_t norOf(std::uint64_t s, std::uint64_t b) { return ~(s | b); }
constexpr std::uint64_t eqvOf(std::uint64_t s, std::uint64_t b) { return ~(s ^ b); }

// Field BF from the signed order of a and b: their low words sign-extended unless L is 1.
void compareSigned(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, std::uint64_t a,
                   std::uint64_t b) {
  std::int64_t x = static_cast<std::int64_t>(a), y = static_cast<std::int64_t>(b);
  // With a = 0x00000000FFFFFFFF and b = 0, L = 0 compares -1 with 0 and finds less; L = 1 compares
  // 4294967295 with 0 and finds greater.
  if (lOf(word) == 0) {
    x = static_cast<std::int32_t>(a);
    y = static_cast<std::int32_t>(b);
  }
  // Equality is passed as both flags false.
  setCrField(interpreter, bfOf(word), compareField(interpreter, x < y, x > y));
}

}  // namespace

void PPCTargetInterpreter::decodeAnd(PPCTargetInterpreterInstruction word) { logical<&andOf>(this, word); }
void PPCTargetInterpreter::decodeAndc(PPCTargetInterpreterInstruction word) { logical<&andcOf>(this, word); }
void PPCTargetInterpreter::decodeOr(PPCTargetInterpreterInstruction word) { logical<&orOf>(this, word); }
void PPCTargetInterpreter::decodeOrc(PPCTargetInterpreterInstruction word) { logical<&orcOf>(this, word); }
void PPCTargetInterpreter::decodeXor(PPCTargetInterpreterInstruction word) { logical<&xorOf>(this, word); }
void PPCTargetInterpreter::decodeNand(PPCTargetInterpreterInstruction word) { logical<&nandOf>(this, word); }
void PPCTargetInterpreter::decodeNor(PPCTargetInterpreterInstruction word) { logical<&norOf>(this, word); }
void PPCTargetInterpreter::decodeEqv(PPCTargetInterpreterInstruction word) { logical<&eqvOf>(this, word); }

// The narrowing cast drops all but the low byte and the widening one copies its sign: 0x1280
// becomes 0xFFFFFFFFFFFFFF80.
void PPCTargetInterpreter::decodeExtsb(PPCTargetInterpreterInstruction word) {
  writeRa(this, word, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int8_t>(gpr(rsOf(word))))),
          rcOf(word));
}

void PPCTargetInterpreter::decodeExtsh(PPCTargetInterpreterInstruction word) {
  writeRa(this, word, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int16_t>(gpr(rsOf(word))))),
          rcOf(word));
}

void PPCTargetInterpreter::decodeExtsw(PPCTargetInterpreterInstruction word) {
  writeRa(this, word, static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(gpr(rsOf(word))))),
          rcOf(word));
}

void PPCTargetInterpreter::decodeCntlzw(PPCTargetInterpreterInstruction word) {
  const std::uint32_t low = static_cast<std::uint32_t>(gpr(rsOf(word)));
  // __builtin_clz is undefined for zero, so that case is answered separately. For 0x00010000 the
  // count is 15; the upper word of RS has no part in it.
  writeRa(this, word, low == 0 ? 32 : static_cast<std::uint64_t>(__builtin_clz(low)), rcOf(word));
}

void PPCTargetInterpreter::decodeCntlzd(PPCTargetInterpreterInstruction word) {
  const std::uint64_t value = gpr(rsOf(word));
  writeRa(this, word, value == 0 ? 64 : static_cast<std::uint64_t>(__builtin_clzll(value)), rcOf(word));
}

void PPCTargetInterpreter::decodeAndi(PPCTargetInterpreterInstruction word) {
  writeRa(this, word, gpr(rsOf(word)) & uiOf(word), true);
}

void PPCTargetInterpreter::decodeAndis(PPCTargetInterpreterInstruction word) {
  // The shift binds tighter than the mask, and widening first keeps the immediate unsigned: 0x8000
  // selects 0x80000000 alone, a positive 64-bit result for CR field 0.
  writeRa(this, word, gpr(rsOf(word)) & std::uint64_t{uiOf(word)} << 16, true);
}

void PPCTargetInterpreter::decodeCmp(PPCTargetInterpreterInstruction word) {
  compareSigned(this, word, gpr(raOf(word)), gpr(rbOf(word)));
}

void PPCTargetInterpreter::decodeCmpi(PPCTargetInterpreterInstruction word) {
  // With L = 0 the immediate is narrowed and sign-extended again, which leaves its value as it
  // was.
  compareSigned(this, word, gpr(raOf(word)), static_cast<std::uint64_t>(siOf(word)));
}
