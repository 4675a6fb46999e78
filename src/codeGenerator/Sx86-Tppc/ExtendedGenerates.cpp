// The code of the lowered 80-bit nodes, inline on the two halves of an 80-bit value in general
// registers: the significand (integer bit 63) and the sign-and-exponent word (sign in bit 63,
// the exponent in bits 62 to 48, the rest clear). The sequences use r0 and r11 unallocated
// and read every operand before they write a result where a result may take an operand's
// register.
#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "x86Facts/X87ConstantTable.h"

using namespace gen;

namespace {

constexpr std::uint32_t crBit(std::uint32_t field, std::uint32_t bit) { return 4 * field + bit; }

std::uint32_t sldi(std::uint32_t d, std::uint32_t s, std::uint32_t n) { return ppcRldicr(d, s, n, 63 - n); }

std::uint32_t half(AbstractOperation* node, unsigned k) { return field5(halfRegister(node, k)); }

// Result 1: the sign (bit 0 of r11) put into bit 15 of the low-form word, which moves to the
// top 16 bits.
void placeSignAndExponent(std::uint32_t r1) {
  emit(ppcRlwimi(r1, R11, 15, 16, 16));
  emit(ppcRldicr(r1, r1, 48, 63));
}

// An IEEE single or double (its bits in operand 0) in 80-bit form, exactly: fraction bits f,
// exponent bits e, the rebias to 16383. A signalling NaN comes out quiet, as the x87 loads it.
template <std::uint32_t f, std::uint32_t e, std::int32_t rebias>
void ieeeToExtended(AbstractOperation* node) {
  const std::uint32_t r0 = half(node, 0), r1 = half(node, 1);
  const std::uint16_t normal = theBackEnd->newLabel(), done = theBackEnd->newLabel(), finite = theBackEnd->newLabel();
  emit(ppcMr(R0, slotField(node, 1)));
  emit(ppcRldicl(R11, R0, 64 - (f + e), 63));  // sign
  emit(ppcRldicl(r1, R0, 64 - f, 64 - e));     // exponent field
  emit(ppcRldiclDot(r0, R0, 0, 64 - f));       // fraction; cr0 EQ when it is zero
  emit(ppcCmpwi(3, r1, 0));
  plantConditionalBranch(BO_IF_CLEAR, crBit(3, BI_EQ), normal);
  plantConditionalBranch(BO_IF_SET, BI_EQ, done);  // a zero: both words 0
  // A denormal, normalised.
  emit(sldi(r0, r0, 64 - f));
  emit(ppcCntlzd(R0, r0));
  emit(ppcSld(r0, r0, R0));
  emit(ppcSubfic(r1, R0, rebias));
  theBackEnd->plantBranchToLabel(done);
  theBackEnd->bindLabel(normal);
  emit(sldi(r0, r0, 63 - f));
  emit(ppcLi(R0, 1));
  emit(ppcRldimi(r0, R0, 63, 0));  // the integer bit
  emit(ppcCmpwi(4, r1, (1 << e) - 1));
  plantConditionalBranch(BO_IF_CLEAR, crBit(4, BI_EQ), finite);
  emit(ppcLi(r1, 0x7FFF));  // infinity or NaN
  plantConditionalBranch(BO_IF_SET, BI_EQ, done);
  emit(ppcLi(R0, 1));
  emit(ppcRldimi(r0, R0, 62, 1));  // the NaN made quiet
  theBackEnd->plantBranchToLabel(done);
  theBackEnd->bindLabel(finite);
  emit(ppcAddi(r1, r1, rebias));
  theBackEnd->bindLabel(done);
  placeSignAndExponent(r1);
}

// A signed 32-bit integer in 80-bit form, exactly.
void int32ToExtended(AbstractOperation* node) {
  const std::uint32_t r0 = half(node, 0), r1 = half(node, 1), s = slotField(node, 1);
  const std::uint16_t zero = theBackEnd->newLabel(), done = theBackEnd->newLabel();
  emit(ppcCmpwi(0, s, 0));
  plantConditionalBranch(BO_IF_SET, BI_EQ, zero);
  emit(ppcExtsw(R11, s));
  emit(ppcSradi(R0, R11, 63));
  emit(ppcXor(r0, R0, R11));
  emit(ppcSubf(r0, R0, r0));            // the magnitude
  emit(ppcRldic(r1, R0, 15, 48));       // the sign into bit 15
  emit(ppcOri(r1, r1, 0x403E));
  emit(ppcCntlzd(R0, r0));
  emit(ppcSld(r0, r0, R0));
  emit(ppcSubf(r1, R0, r1));
  emit(sldi(r1, r1, 48));
  theBackEnd->plantBranchToLabel(done);
  theBackEnd->bindLabel(zero);
  emit(ppcLi(r0, 0));
  emit(ppcLi(r1, 0));
  theBackEnd->bindLabel(done);
}

// The significand kept, the sign-and-exponent word's sign cleared or inverted.
void absoluteValue(AbstractOperation* node) {
  emit(ppcMr(R0, slotField(node, 1)));
  emit(ppcClrldi(half(node, 1), slotField(node, 2), 1));
  emit(ppcMr(half(node, 0), R0));
}
void negation(AbstractOperation* node) {
  emit(ppcRldicl(R11, slotField(node, 2), 1, 0));
  emit(ppcXori(R11, R11, 1));
  emit(ppcMr(half(node, 0), slotField(node, 1)));
  emit(ppcRldicl(half(node, 1), R11, 63, 0));
}

// A significand and a low-form sign-and-exponent word (its low 16 bits) as an 80-bit value.
void fromParts(AbstractOperation* node) {
  const std::uint32_t r0 = half(node, 0), r1 = half(node, 1);
  emit(sldi(r1, slotField(node, 2), 48));
  if (r0 != slotField(node, 1)) emit(ppcMr(r0, slotField(node, 1)));
}

// Entry k of the x87 constant table in 80-bit form.
void extendedConstant(AbstractOperation* node) {
  const floatx80& entry = x87ExtendedConstantTable[node->immediates[0] % X87_CONSTANT_COUNT];
  theBackEnd->loadImmediate64(half(node, 0), entry.low);
  theBackEnd->loadImmediate64(half(node, 1), std::uint64_t{entry.high} << 48);
}

// The x87 condition code of A (operands 0 and 1) against B (2 and 3): 0 greater, 1 less,
// 4 equal (+0 equal to -0), 7 unordered. Sign and magnitude: the words compare signed, the
// significands unsigned.
void compare(AbstractOperation* node) {
  const std::uint32_t t = slotField(node, 0);
  const std::uint32_t s[4] = {slotField(node, 1), slotField(node, 2), slotField(node, 3), slotField(node, 4)};
  const std::uint16_t unordered = theBackEnd->newLabel(), done = theBackEnd->newLabel();
  for (unsigned k = 0; k < 4; k += 2) {  // a NaN: exponent 0x7FFF and a fraction
    emit(ppcRldicrDot(R11, s[k], 1, 62));
    emit(ppcRldicl(R11, s[k + 1], 16, 49));
    emit(ppcCmpdi(3, R11, 0x7FFF));
    emit(ppcCrandc(crBit(3, BI_EQ), crBit(3, BI_EQ), crBit(0, BI_EQ)));
    plantConditionalBranch(BO_IF_SET, crBit(3, BI_EQ), unordered);
  }
  emit(ppcCmpld(4, s[0], s[2]));
  emit(ppcOr(R11, s[1], s[3]));
  emit(ppcRldicrDot(R11, R11, 1, 62));  // both exponents zero
  emit(ppcOr(R11, s[0], s[2]));
  emit(ppcCmpdi(6, R11, 0));  // both significands zero
  // The words with an exponent field 0 read as 1, as the x87 reads a denormal and a
  // pseudo-denormal (the integer bit set), which then orders as the value it has.
  const std::uint32_t word[2] = {R0, R11};
  for (unsigned k = 0; k < 2; ++k) {
    emit(sldi(word[k], s[2 * k + 1], 1));
    emit(ppcCntlzd(word[k], word[k]));
    emit(ppcRldicl(word[k], word[k], 58, 63));  // 1 when the exponent is 0
    emit(sldi(word[k], word[k], 48));
    emit(ppcOr(word[k], word[k], s[2 * k + 1]));
  }
  emit(ppcCmpd(3, R0, R11));
  emit(ppcCrand(crBit(5, BI_LT), crBit(3, BI_EQ), crBit(4, BI_EQ)));  // identical
  emit(ppcCrand(crBit(5, BI_EQ), crBit(3, BI_EQ), crBit(4, BI_LT)));
  emit(ppcCrand(crBit(5, BI_GT), crBit(0, BI_EQ), crBit(6, BI_EQ)));  // both zero
  emit(ppcCror(crBit(5, BI_EQ), crBit(5, BI_EQ), crBit(3, BI_LT)));   // A before B, signed
  emit(ppcCror(crBit(5, BI_LT), crBit(5, BI_LT), crBit(5, BI_GT)));   // equal
  emit(ppcAnd(R11, s[1], s[3]));
  emit(ppcRldiclDot(R11, R11, 1, 63));  // cr0 GT: both negative
  emit(ppcCrxor(crBit(5, BI_EQ), crBit(5, BI_EQ), crBit(0, BI_GT)));
  emit(ppcCrandc(crBit(5, BI_EQ), crBit(5, BI_EQ), crBit(5, BI_LT)));
  emit(ppcMfcr(R11));
  emit(ppcRldicl(R11, R11, 55, 61));  // cr5 LT, GT, EQ into bits 2, 1, 0
  emit(ppcAndiDot(t, R11, 5));
  theBackEnd->plantBranchToLabel(done);
  theBackEnd->bindLabel(unordered);
  emit(ppcLi(t, 7));
  theBackEnd->bindLabel(done);
}

constexpr unsigned FIRST_SCRATCH_SLOT = 1 + AbstractOperation::MAX_OPERANDS;

// Floating-point register f := the doubleword in general register g, through r1-8.
void moveToFloat(std::uint32_t f, std::uint32_t g) {
  emit(ppcStd(g, -8, R1));
  theBackEnd->plantBranchToNextInstruction();
  emit(ppcLfd(f, -8, R1));
}
// t *= 2^k, with k in r11 (-1022 to 1023), through the scratch f.
void scaleByPowerOfTwo(std::uint32_t t, std::uint32_t f) {
  emit(ppcAddi(R11, R11, 1023));
  emit(sldi(R11, R11, 52));
  moveToFloat(f, R11);
  emit(ppcFmul(t, t, f));
}

// The 80-bit value of a significand and a low-form sign-and-exponent word as a double,
// rounded once in the current rounding mode: the significand halved (its last bit kept as a
// sticky bit) converts to a double in that mode, and exact scalings by powers of two bring it
// to its place, the last one rounding a result below the normal range or beyond it. An
// infinity stays one; a NaN keeps its sign and the top of its fraction and is quiet.
void extendedBitsToDouble(AbstractOperation* node) {
  const std::uint32_t t = slotField(node, 0), s0 = slotField(node, 1), s1 = slotField(node, 2);
  const std::uint32_t sign = slotField(node, FIRST_SCRATCH_SLOT), f = slotField(node, FIRST_SCRATCH_SLOT + 1);
  const std::uint16_t special = theBackEnd->newLabel(), zero = theBackEnd->newLabel(), positive = theBackEnd->newLabel(),
                      notSmall = theBackEnd->newLabel(), last = theBackEnd->newLabel(), done = theBackEnd->newLabel(),
                      infinity = theBackEnd->newLabel();
  emit(ppcRldicl(sign, s1, 49, 63));
  emit(ppcClrldi(R11, s1, 49));
  emit(ppcCmpdi(0, R11, 0x7FFF));
  plantConditionalBranch(BO_IF_SET, BI_EQ, special);
  emit(ppcCmpdi(0, s0, 0));
  plantConditionalBranch(BO_IF_SET, BI_EQ, zero);
  emit(ppcRldicl(R0, s0, 63, 1));
  emit(ppcRldimi(R0, s0, 0, 63));  // the sticky bit
  emit(ppcCmpdi(0, sign, 0));
  plantConditionalBranch(BO_IF_SET, BI_EQ, positive);
  emit(ppcNeg(R0, R0));
  theBackEnd->bindLabel(positive);
  moveToFloat(t, R0);
  emit(ppcFcfid(t, t));
  emit(ppcLi(R0, 1023 - 62));
  emit(sldi(R0, R0, 52));
  moveToFloat(f, R0);
  emit(ppcFmul(t, t, f));  // the significand in [1, 2): exact
  emit(ppcAddi(R11, R11, -16383));
  emit(ppcCmpdi(0, R11, -1022));
  plantConditionalBranch(BO_IF_CLEAR, BI_LT, notSmall);
  emit(ppcLi(R0, 1));
  emit(sldi(R0, R0, 52));
  moveToFloat(f, R0);
  emit(ppcFmul(t, t, f));  // by 2^-1022: still normal, exact
  emit(ppcAddi(R11, R11, 1022));
  emit(ppcCmpdi(0, R11, -100));
  plantConditionalBranch(BO_IF_CLEAR, BI_LT, last);
  emit(ppcLi(R11, -100));  // far below the smallest denormal either way
  theBackEnd->plantBranchToLabel(last);
  theBackEnd->bindLabel(notSmall);
  emit(ppcCmpdi(0, R11, 1023));
  plantConditionalBranch(BO_IF_CLEAR, BI_GT, last);
  emit(ppcLi(R0, 0x7FE));
  emit(sldi(R0, R0, 52));
  moveToFloat(f, R0);
  emit(ppcFmul(t, t, f));  // by 2^1023: exact
  emit(ppcAddi(R11, R11, -1023));
  emit(ppcCmpdi(0, R11, 100));
  plantConditionalBranch(BO_IF_CLEAR, BI_GT, last);
  emit(ppcLi(R11, 100));  // far beyond the largest finite either way
  theBackEnd->bindLabel(last);
  scaleByPowerOfTwo(t, f);
  theBackEnd->plantBranchToLabel(done);
  theBackEnd->bindLabel(zero);
  emit(ppcLi(R0, 0));
  emit(ppcRldimi(R0, sign, 63, 0));
  moveToFloat(t, R0);
  theBackEnd->plantBranchToLabel(done);
  theBackEnd->bindLabel(special);
  emit(ppcRldicl(R0, s0, 53, 12));      // the fraction's top 52 bits
  emit(ppcRldicrDot(R11, s0, 1, 62));   // cr0 EQ: an infinity
  plantConditionalBranch(BO_IF_SET, BI_EQ, infinity);
  emit(ppcLi(R11, 1));
  emit(ppcRldimi(R0, R11, 51, 12));     // quiet
  theBackEnd->bindLabel(infinity);
  emit(ppcLi(R11, 0x7FF));
  emit(ppcRldimi(R0, R11, 52, 1));
  emit(ppcRldimi(R0, sign, 63, 0));
  moveToFloat(t, R0);
  theBackEnd->bindLabel(done);
}

// A double (operand 0, a floating-point register) as 80-bit bits: result 0 the low-form sign
// and exponent word, result 1 the significand; denormals normalised, exact.
void doubleToExtendedBits(AbstractOperation* node) {
  const std::uint32_t e = half(node, 0), s = half(node, 1);
  const std::uint16_t special = theBackEnd->newLabel(), small = theBackEnd->newLabel(), done = theBackEnd->newLabel();
  emit(ppcStfd(slotField(node, 1), -8, R1));
  theBackEnd->plantBranchToNextInstruction();
  emit(ppcLd(R0, -8, R1));
  emit(ppcRldicl(s, R0, 12, 53));
  emit(ppcCntlzw(s, s));
  emit(ppcRlwinm(s, s, 27, 5, 31));  // 1 when the exponent field is zero
  emit(ppcXori(s, s, 1));
  emit(sldi(s, s, 63));              // the integer bit
  emit(ppcRldimi(s, R0, 11, 1));     // the fraction below it
  emit(ppcRldicl(e, R0, 12, 53));
  emit(ppcRldicl(R0, R0, 1, 63));    // the sign
  emit(ppcCmpdi(0, e, 0x7FF));
  plantConditionalBranch(BO_IF_SET, BI_EQ, special);
  emit(ppcCmpdi(0, e, 0));
  plantConditionalBranch(BO_IF_SET, BI_EQ, small);
  emit(ppcAddi(e, e, 0x3C00));
  theBackEnd->plantBranchToLabel(done);
  theBackEnd->bindLabel(special);
  emit(ppcLi(e, 0x7FFF));
  theBackEnd->plantBranchToLabel(done);
  theBackEnd->bindLabel(small);
  emit(ppcCmpdi(0, s, 0));
  plantConditionalBranch(BO_IF_SET, BI_EQ, done);  // a zero keeps exponent 0
  emit(ppcCntlzd(e, s));
  emit(ppcSld(s, s, e));
  emit(ppcSubfic(e, e, 0x3C01));
  theBackEnd->bindLabel(done);
  emit(ppcRldimi(e, R0, 15, 48));    // the sign into bit 15
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/ExtendedGeneratesTable.inc"
