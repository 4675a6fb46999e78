// The MMX run-time helpers: the frame (slots in, result out, in the register file's byte
// order) around the lane rules the MMX substitutes share.
#include "codeGenerator/Sx86-Tppc/SimdMmxHelpers.h"

#include <cstdint>
#include <cstring>

#include "codeGenerator/Sx86-Tppc/RegisterMaps.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/glueLayout/PinnedRegisters.h"
// After the pinned-register table, whose names its macros share.
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "x86Facts/MmxLaneRules.h"

namespace {

using mmxlanes::Saturation;
using mmxlanes::WordProduct;

// CONTEXT_REGISTERS is a byte offset, hence the step through char*; the result is then indexed in
// 32-bit words by RegisterID.
std::uint32_t* registerFile(ThreadContext* context) {
  return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(context) + CONTEXT_REGISTERS);
}

// Reads the doubleword starting at word id in value order. The copy through memcpy avoids reading
// 32-bit words through a 64-bit pointer.
std::uint64_t slot(const std::uint32_t* registers, RegisterID id) {
  std::uint64_t value;
  std::memcpy(&value, &registers[id], sizeof value);
  return toRunByteOrder64(value);
}

// The operands read (the result slot too where the rule reads the destination's value d),
// the result computed and stored.
template <bool readsDestination, class Rule>
void compute(ThreadContext* context, Rule rule) {
  // The rule works on plain values: byte order is undone on the way in and applied again on the
  // way out, so the lane functions need not know the run's mode.
  std::uint32_t* registers = registerFile(context);
  std::uint64_t a, b;
  readSimdOperand(&a, registers, 0);
  readSimdOperand(&b, registers, 1);
  // The old destination shares its slot with the result, so it has to be read before the store
  // below. For the other rules d is 0 and the slot's former content has no effect.
  const std::uint64_t d = readsDestination ? slot(registers, REG_MMXRES) : 0;
  const std::uint64_t r = toRunByteOrder64(rule(a, b, d));
  std::memcpy(&registers[REG_MMXRES], &r, sizeof r);
}

// PMOVMSKB reads a only.
template <class Rule>
void computeFromOne(ThreadContext* context, Rule rule) {
  // The second operand slot is left unread, so it may hold a stale value, as it does after a call
  // that stores only mmxop0.
  std::uint32_t* registers = registerFile(context);
  std::uint64_t a;
  readSimdOperand(&a, registers, 0);
  const std::uint64_t r = toRunByteOrder64(rule(a));
  std::memcpy(&registers[REG_MMXRES], &r, sizeof r);
}

// Limits an immediate taken from mmxop1 to its low eight bits: 0x110 counts as 0x10, a shift by
// 16.
constexpr std::uint64_t IMMEDIATE_BITS = 0xFF;

}  // namespace

// Defines one helper whose expression is pasted into a lambda, so it must use the names a, b and
// d. The void casts keep rules that ignore some of them free of unused-parameter warnings. Each
// expression is converted to 64 bits before it is stored.
#define SIMD_MMX_RULE_READING(stem, readsDestination, expression)                                       \
  void simd_Mmx##stem(ThreadContext* context) {                                                          \
    compute<readsDestination>(context, [](std::uint64_t a, std::uint64_t b, std::uint64_t d) {           \
      (void)a, (void)b, (void)d;                                                                         \
      return static_cast<std::uint64_t>(expression);                                                     \
    });                                                                                                  \
  }
// For rules that depend on the operand slots alone; using d in such an expression would give 0,
// not the old destination.
#define SIMD_MMX_RULE(stem, expression) SIMD_MMX_RULE_READING(stem, false, expression)

using namespace mmxlanes;

// The list macro applies SIMD_MMX_RULE to its own instructions, and the lines after it add the
// rest. The expressions expand here, so the using directive above must come first. Paddq and Psubq
// wrap modulo 2 to the 64th. Pandn inverts the first operand, not the second: a = 0xF0 with b =
// 0xFF gives 0x0F. The Imm shifts and Pshufw mask b, while Pextrw and Pinsrw pass the index on
// whole.
MMX_LANE_INSTRUCTIONS(SIMD_MMX_RULE)
SIMD_MMX_RULE(Paddq, a + b)
SIMD_MMX_RULE(Psubq, a - b)
SIMD_MMX_RULE(Pavgb, average(a, b, 8))
SIMD_MMX_RULE(Pavgw, average(a, b, 16))
SIMD_MMX_RULE(Pminub, minimum(a, b, 8, false))
SIMD_MMX_RULE(Pmaxub, maximum(a, b, 8, false))
SIMD_MMX_RULE(Pminsw, minimum(a, b, 16, true))
SIMD_MMX_RULE(Pmaxsw, maximum(a, b, 16, true))
SIMD_MMX_RULE(Pmulhuw, multiplyWords(a, b, WordProduct::HIGH_UNSIGNED))
SIMD_MMX_RULE(Pmuludq, multiplyLowDoublewords(a, b))
SIMD_MMX_RULE(Psadbw, sumOfAbsoluteDifferences(a, b))
SIMD_MMX_RULE(Pand, a & b)
SIMD_MMX_RULE(Pandn, ~a & b)
SIMD_MMX_RULE(Por, a | b)
SIMD_MMX_RULE(Pxor, a ^ b)
SIMD_MMX_RULE(PsllwImm, shiftLeft(a, b & IMMEDIATE_BITS, 16))
SIMD_MMX_RULE(PslldImm, shiftLeft(a, b & IMMEDIATE_BITS, 32))
SIMD_MMX_RULE(PsllqImm, shiftLeft(a, b & IMMEDIATE_BITS, 64))
SIMD_MMX_RULE(PsrlwImm, shiftRight(a, b & IMMEDIATE_BITS, 16))
SIMD_MMX_RULE(PsrldImm, shiftRight(a, b & IMMEDIATE_BITS, 32))
SIMD_MMX_RULE(PsrlqImm, shiftRight(a, b & IMMEDIATE_BITS, 64))
SIMD_MMX_RULE(PsrawImm, shiftRightArithmetic(a, b & IMMEDIATE_BITS, 16))
SIMD_MMX_RULE(PsradImm, shiftRightArithmetic(a, b & IMMEDIATE_BITS, 32))
SIMD_MMX_RULE(Pshufw, shuffleWords(a, b & IMMEDIATE_BITS))
SIMD_MMX_RULE(Pextrw, extractWord(a, b))
// PINSRW: the destination's value d comes in mmxres, the word in mmxop0, the index in mmxop1.
SIMD_MMX_RULE_READING(Pinsrw, true, insertWord(d, a, b))

void simd_MmxPmovmskb(ThreadContext* context) { computeFromOne(context, [](std::uint64_t a) { return byteSignMask(a); }); }
