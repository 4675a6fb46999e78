/*
 * Builds the IR for x86 arithmetic flags on demand, from the operands and result of the operation
 * that set them. lazyFlagRows gives each operation kind one reader number per flag, in the order
 * OF, SF, ZF, AF, PF, CF, and lazyFlagReaders turns that number into a function. A caller loads
 * the operands, runs the row's prepare routine to fill the result, then calls the reader, so a
 * reader may use the result only where the row has such a routine. A KEEPS_FLAG mark asks for the
 * flag's word to be written before the operation takes over the state, which lets readers fall
 * back on it or use it as the old carry or AF.
 */
#include "irConstructor/Sx86/flags/LazyFlagReaders.h"

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86ValueRoutines.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef LazyFlagOperands Ops;
constexpr std::uint32_t UNSIGNED = 1;
constexpr std::uint32_t SIGNED = 0;

Expression* k(const Ops& o, std::uint32_t value) { return MkI::constant32(o.ir, std::int32_t(value)); }
// The flag registers have to follow REG_OF in the order of the flag numbers.
Expression* word(const Ops& o, std::uint32_t flag) {
  return o.data->loadRegister(REG_OF + flag, X86DataManagement::NO_EXTENSION);
}
Expression* ownWord(const Ops& o) { return word(o, o.flag); }
Expression* carry(const Ops& o) { return word(o, FLAG_CF); }
// The operand's bits at the top of the word, its sign bit at bit 31.
Expression* top(const Ops& o, Expression* x) { return MkI::shiftLeft32(o.ir, x, std::int32_t(32 - o.size)); }
Expression* bit(const Ops& o, Expression* x, std::uint32_t n) {
  return n == 31 ? MkI::shiftRight32(o.ir, UNSIGNED, x, 31) : MkI::andImm32(o.ir, MkI::shiftRight32(o.ir, UNSIGNED, x, std::int32_t(n)), 1);
}
Expression* sign(const Ops& o, Expression* x) { return bit(o, x, o.size - 1); }
Expression* low4(const Ops& o, Expression* x) { return MkI::andImm32(o.ir, x, 15); }
Expression* ltu(const Ops& o, Expression* x, Expression* y) { return MkI::lt32(o.ir, UNSIGNED, x, y); }
Expression* lts(const Ops& o, Expression* x, Expression* y) { return MkI::lt32(o.ir, SIGNED, x, y); }
Expression* isZero(const Ops& o, Expression* x) { return MkI::eqImm32(o.ir, x, 0); }
Expression* both(const Ops& o, Expression* x, Expression* y) { return MkI::and32(o.ir, x, y); }
Expression* either(const Ops& o, Expression* x, Expression* y) { return MkI::orValues(o.ir, x, y); }
Expression* differ(const Ops& o, Expression* x, Expression* y) { return MkI::xor32(o.ir, x, y); }
// x86 masks a shift count to five bits for operands up to 32 bits, so 33 acts as 1 and 32 as 0.
Expression* count(const Ops& o) { return MkI::andImm32(o.ir, o.b, 31); }
// The count guard: the inner value when the condition holds, the flag's word otherwise.
Expression* guard(const Ops& o, Expression* holds, Expression* inner) {
  return MkI::select32(o.ir, holds, inner, ownWord(o));
}
Expression* countNotZero(const Ops& o) { return MkI::neImm32(o.ir, count(o), 0); }
Expression* countIsOne(const Ops& o) { return MkI::eqImm32(o.ir, count(o), 1); }
// The rotates through carry count modulo size + 1.
Expression* carryCount(const Ops& o) { return MkI::mod32(o.ir, UNSIGNED, count(o), k(o, o.size + 1)); }
// The last bit shifted out to the left and to the right by n.
Expression* lastOutLeft(const Ops& o, Expression* n) {
  return MkI::andImm32(o.ir, MkI::shiftRightVariable32(o.ir, UNSIGNED, top(o, o.a), MkI::sub32(o.ir, k(o, 32), n)), 1);
}
// The distance leads to bit n - 1 of the operand: for a byte and n = 3 it is 26, which is bit 2
// once aligned. With n = 0 and 32 bits it would be -1, so this too needs a guard.
Expression* lastOutRight(const Ops& o, Expression* n, std::uint32_t signedness) {
  Expression* distance = MkI::addImm32(o.ir, n, std::int32_t(31 - o.size));
  return MkI::andImm32(o.ir, MkI::shiftRightVariable32(o.ir, signedness, top(o, o.a), distance), 1);
}

Expression* r0(const Ops& o) { return ownWord(o); }
Expression* r1(const Ops& o) { return k(o, 0); }
Expression* r2(const Ops& o) { return k(o, 1); }
// Addition overflows when both operands have the sign that the result lacks. For bytes 0x7F + 0x01
// = 0x80, 0xFF & 0x81 has bit 7 set.
Expression* r3(const Ops& o) {
  return sign(o, MkI::and32(o.ir, MkI::xor32(o.ir, o.a, o.result), MkI::xor32(o.ir, o.b, o.result)));
}
// Two nibbles add up to at most 30, so the shift leaves just the carry out of bit 3: 9 + 8 = 17
// gives 1.
Expression* r4(const Ops& o) {
  return MkI::shiftRight32(o.ir, UNSIGNED, MkI::add32(o.ir, low4(o, o.a), low4(o, o.b)), 4);
}
// A wrapped sum is smaller than either operand. For bytes 0xF0 + 0x20 = 0x110, the alignment drops
// the ninth bit and 0x10 < 0xF0 gives the carry.
Expression* r5(const Ops& o) { return ltu(o, top(o, o.result), top(o, o.a)); }
// The true signed order differs from the result's sign just when the subtraction overflows. For
// bytes 0x80 - 0x01 = 0x7F, -128 < 1 holds while the sign is 0, so the flag is 1.
Expression* subtractOverflow(const Ops& o, Expression* a, Expression* b) {
  return differ(o, lts(o, top(o, a), top(o, b)), sign(o, o.result));
}
Expression* r6(const Ops& o) { return subtractOverflow(o, o.a, o.b); }
// A borrow makes the nibble difference negative, which sets bit 4: 2 - 5 is 0xFFFFFFFD.
Expression* subtractAdjust(const Ops& o, Expression* b) {
  return bit(o, MkI::sub32(o.ir, low4(o, o.a), low4(o, b)), 4);
}
Expression* r7(const Ops& o) { return subtractAdjust(o, o.b); }
Expression* r8(const Ops& o) { return ltu(o, top(o, o.a), top(o, o.b)); }
// Adding the carry to b can itself carry out of the nibble: 0x0F + 1 leaves a low nibble of 0,
// which the sum with a no longer shows. The second term catches this.
Expression* r9(const Ops& o) {
  Expression* d = MkI::add32(o.ir, o.b, carry(o));
  return either(o, bit(o, MkI::add32(o.ir, low4(o, o.a), low4(o, d)), 4), both(o, isZero(o, low4(o, d)), carry(o)));
}
// For bytes with b = 0xFF and carry 1 the result equals a, so the compare misses the carry out. d
// is 0x100 then, zero once aligned, and the second term supplies it.
Expression* r10(const Ops& o) {
  Expression* d = MkI::add32(o.ir, o.b, carry(o));
  return either(o, ltu(o, top(o, o.result), top(o, o.a)), both(o, isZero(o, top(o, d)), carry(o)));
}
// When b's nibble is 15 and the carry is 1, subtractAdjust sees a subtrahend of 0 and reports no
// borrow; carriedOut covers that case.
Expression* r11(const Ops& o) {
  Expression* carriedOut = MkI::shiftRight32(o.ir, UNSIGNED, MkI::add32(o.ir, low4(o, carry(o)), low4(o, o.b)), 4);
  return either(o, carriedOut, subtractAdjust(o, MkI::add32(o.ir, o.b, carry(o))));
}
// The carry is added at bit 0 of the aligned word, which turns the strict compare into a <= b when
// it is set. A 32-bit b of 0xFFFFFFFF wraps d to 0, and the second term then gives the borrow.
Expression* r12(const Ops& o) {
  Expression* d = MkI::add32(o.ir, top(o, o.b), carry(o));
  return either(o, ltu(o, top(o, o.a), d), both(o, isZero(o, d), carry(o)));
}
// x86 leaves the flags alone for a masked count of 0. The count may be known only at run time, so
// the choice between new value and old word is part of the IR.
Expression* r13(const Ops& o) { return guard(o, countNotZero(o), sign(o, o.result)); }
Expression* r14(const Ops& o) { return guard(o, countNotZero(o), isZero(o, top(o, o.result))); }
Expression* r15(const Ops& o) { return guard(o, countIsOne(o), k(o, 1)); }
Expression* r16(const Ops& o) { return guard(o, countNotZero(o), MkI::evenParity8(o.ir, o.result)); }
// After a left shift or rotate by 1 the carry is the old top bit and the new sign is the bit below
// it; OF is their difference. Byte 0x40 gives 0 xor 1 = 1.
Expression* r17(const Ops& o) { return guard(o, countIsOne(o), differ(o, sign(o, o.a), bit(o, o.a, o.size - 2))); }
Expression* r18(const Ops& o) { return guard(o, countNotZero(o), lastOutLeft(o, count(o))); }
Expression* r19(const Ops& o) { return guard(o, countIsOne(o), sign(o, o.a)); }
Expression* r20(const Ops& o) { return guard(o, countNotZero(o), lastOutRight(o, count(o), UNSIGNED)); }
Expression* r21(const Ops& o) { return guard(o, countNotZero(o), lastOutRight(o, count(o), SIGNED)); }
Expression* r22(const Ops& o) { return guard(o, countIsOne(o), k(o, 0)); }
Expression* r23(const Ops& o) { return isZero(o, o.b); }
// The offset wraps at the operand size, which must be a power of two: for 16 bits, 35 selects bit
// 3.
Expression* r24(const Ops& o) {
  Expression* offset = MkI::andImm32(o.ir, o.b, std::int32_t(o.size - 1));
  return MkI::andImm32(o.ir, MkI::shiftRightVariable32(o.ir, UNSIGNED, o.a, offset), 1);
}
// With a at the top, the high word is the part of the product above the operand size: bytes 0x10 *
// 0x10 give 1. b is used whole, so it must have no bits above the size.
Expression* r25(const Ops& o) { return MkI::neImm32(o.ir, MkI::mulHigh32(o.ir, UNSIGNED, top(o, o.a), o.b), 0); }
// The product fits when its upper half repeats the lower half's sign: 0 and 0, or -1 and 1, both
// adding up to 0. Bytes 16 * 8 = 128 give 0 and 1, so the flag is set. a must arrive
// sign-extended.
Expression* r26(const Ops& o) {
  Expression* high = MkI::mulHigh32(o.ir, SIGNED, o.a, top(o, o.b));
  Expression* low = MkI::mul32(o.ir, o.a, top(o, o.b));
  return MkI::neImm32(o.ir, MkI::add32(o.ir, high, MkI::shiftRight32(o.ir, UNSIGNED, low, 31)), 0);
}
// Takes AF from before the operation, which is why the rows that use it mark AF with KEEPS_FLAG.
Expression* asciiAdjustNeeded(const Ops& o) {
  return either(o, MkI::gtImm32(o.ir, UNSIGNED, low4(o, o.a), 9), word(o, FLAG_AF));
}
Expression* r27(const Ops& o) { return asciiAdjustNeeded(o); }
Expression* r28(const Ops& o) { return bit(o, o.a, EFLAGS_POSITION[o.flag]); }
Expression* r29(const Ops& o) { return MkI::evenParity8(o.ir, o.result); }
Expression* r30(const Ops& o) { return sign(o, o.result); }
Expression* r31(const Ops& o) { return isZero(o, top(o, o.result)); }
Expression* r32(const Ops& o) { return MkI::xorImm32(o.ir, ownWord(o), 1); }
// A double shift right by 1 brings in bit 0 of c as the new sign, and OF tells whether the sign
// changed.
Expression* r33(const Ops& o) { return guard(o, countIsOne(o), differ(o, bit(o, o.c, 0), sign(o, o.a))); }
Expression* r34(const Ops& o) { return bit(o, o.result, 7); }
Expression* r35(const Ops& o) { return isZero(o, MkI::andImm32(o.ir, o.result, 0xFF)); }
Expression* r36(const Ops& o) { return asciiAdjustNeeded(o); }
// Beyond the old carry, this detects a > 0x99. 0x9A + 6 = 0xA0 passes the high-digit test; 0xFA +
// 6 = 0x100 loses that digit, so the change in bit 8 stands in for it.
Expression* r37(const Ops& o) {
  Expression* plusSix = MkI::addImm32(o.ir, o.a, 6);
  Expression* k8 = bit(o, MkI::xor32(o.ir, o.a, plusSix), 8);
  Expression* high = MkI::gtImm32(o.ir, UNSIGNED, MkI::andImm32(o.ir, plusSix, 0xF0), 0x90);
  return either(o, either(o, carry(o), both(o, k8, asciiAdjustNeeded(o))), high);
}
// Only values below 6 borrow when 6 is subtracted, and their low digit is under 10, so AF alone
// can call for it: 3 with AF set gives a carry.
Expression* r38(const Ops& o) {
  Expression* small = both(o, word(o, FLAG_AF), MkI::ltImm32(o.ir, UNSIGNED, o.a, 6));
  return either(o, either(o, carry(o), MkI::gtImm32(o.ir, UNSIGNED, o.a, 0x99)), small);
}
// The borrow turns equality into less-than. For a = b = 5 with a borrow the result is -1: 1 xor 1
// gives no overflow.
Expression* r39(const Ops& o) {
  Expression* below = lts(o, top(o, o.a), top(o, o.b));
  Expression* equalWithBorrow = both(o, MkI::eq32(o.ir, top(o, o.a), top(o, o.b)), carry(o));
  return differ(o, either(o, below, equalWithBorrow), sign(o, o.result));
}
// The last bit rotated out of bit 0 lands in the top bit. The guard tests the five-bit count and
// not the count modulo the size, because a byte rotated by 8 is unchanged yet still sets CF.
Expression* r40(const Ops& o) {
  return guard(o, countNotZero(o), sign(o, rotateValue(o.ir, o.b, o.a, o.size, lazykind::ROR)));
}
Expression* r41(const Ops& o) { return ltu(o, MkI::andImm32(o.ir, o.a, 3), MkI::andImm32(o.ir, o.b, 3)); }
// For fcomi a is a compare code: bit 2 feeds ZF, bit 1 PF and bit 0 CF.
Expression* r42(const Ops& o) { return bit(o, o.a, 2); }
Expression* r43(const Ops& o) { return bit(o, o.a, 1); }
Expression* r44(const Ops& o) { return bit(o, o.a, 0); }
// The count is reduced by the operand size here, so a byte rotated by 9 counts as rotated by 1,
// unlike in countIsOne. The new top two bits are old bit 0 and the old sign.
Expression* r45(const Ops& o) {
  Expression* rotation = MkI::andImm32(o.ir, o.b, std::int32_t(o.size - 1));
  return guard(o, MkI::eqImm32(o.ir, rotation, 1), differ(o, bit(o, o.a, 0), sign(o, o.a)));
}
// Negation is 0 - a and overflows for the lowest value alone: for byte 0x80, 0 < -128 is false and
// the result's sign is 1.
Expression* r46(const Ops& o) { return subtractOverflow(o, k(o, 0), o.a); }
Expression* r47(const Ops& o) { return MkI::neImm32(o.ir, low4(o, o.a), 0); }
Expression* r48(const Ops& o) { return MkI::neImm32(o.ir, top(o, o.a), 0); }
// A reduced count of 0 puts all bits and the carry back in place, so the old word is right even
// for a byte and a count of 9.
Expression* r49(const Ops& o) {
  Expression* n = carryCount(o);
  return guard(o, MkI::neImm32(o.ir, n, 0), lastOutLeft(o, n));
}
Expression* r50(const Ops& o) {
  Expression* n = carryCount(o);
  return guard(o, MkI::neImm32(o.ir, n, 0), lastOutRight(o, n, UNSIGNED));
}
Expression* r51(const Ops& o) {
  return guard(o, countNotZero(o), bit(o, rotateValue(o.ir, o.b, o.a, o.size, lazykind::ROL), 0));
}
// RCR by 1: the top bit before the rotate and the carry it rotates in.
Expression* r53(const Ops& o) { return guard(o, countIsOne(o), differ(o, sign(o, o.a), carry(o))); }
Expression* readFlagError(const Ops& o) {
  reportInternalError("QuarnFlagManagement  readFlagError:  Unset flag read %d", o.flag);
  return nullptr;
}

// The results.
Expression* difference(const Ops& o) { return MkI::sub32(o.ir, o.a, o.b); }
Expression* sum(const Ops& o) { return MkI::add32(o.ir, o.a, o.b); }
Expression* conjunction(const Ops& o) { return MkI::and32(o.ir, o.a, o.b); }
Expression* disjunction(const Ops& o) { return MkI::or32(o.ir, o.a, o.b); }
Expression* exclusion(const Ops& o) { return MkI::xor32(o.ir, o.a, o.b); }
// The carry is the one from before this operation: the adc and sbb rows mark CF, so its word keeps
// the carry-in although the kind defines a new CF.
Expression* sumWithCarry(const Ops& o) { return MkI::add32(o.ir, o.a, MkI::add32(o.ir, o.b, carry(o))); }
Expression* differenceWithBorrow(const Ops& o) { return MkI::sub32(o.ir, o.a, MkI::add32(o.ir, o.b, carry(o))); }
Expression* shiftedLeft(const Ops& o) { return shiftValue(o.ir, o.b, o.a, lazykind::SHL); }
Expression* shiftedRight(const Ops& o) { return shiftValue(o.ir, o.b, o.a, lazykind::SHR); }
Expression* shiftedArithmetic(const Ops& o) { return shiftValue(o.ir, o.b, o.a, lazykind::SAR); }
Expression* doubleLeft(const Ops& o) { return shiftDoubleLeft(o.ir, o.a, o.c, o.b, o.size); }
Expression* doubleRight(const Ops& o) { return shiftDoubleRight(o.ir, o.a, o.c, o.b, o.size); }
Expression* rotatedLeft(const Ops& o) { return rotateValue(o.ir, o.b, o.a, o.size, lazykind::ROL); }
Expression* rotatedRight(const Ops& o) { return rotateValue(o.ir, o.b, o.a, o.size, lazykind::ROR); }
Expression* rotatedLeftCarry(const Ops& o) { return rotateThroughCarry(o.ir, o.b, o.a, carry(o), o.size, lazykind::RCL); }
Expression* rotatedRightCarry(const Ops& o) {
  return rotateThroughCarry(o.ir, o.b, o.a, carry(o), o.size, lazykind::RCR);
}
Expression* negated(const Ops& o) { return MkI::neg32(o.ir, o.a); }
// 0x106 changes the low byte by 6 and the high byte by 1 in one step, scaled by a condition that
// is 0 or 1. 0x000B + 0x0106 = 0x0111, and the mask leaves 0x0101.
Expression* asciiAdjusted(const Ops& o, bool add) {
  Expression* delta = MkI::mulImm32(o.ir, asciiAdjustNeeded(o), 0x106);
  return MkI::andImm32(o.ir, add ? MkI::add32(o.ir, o.a, delta) : MkI::sub32(o.ir, o.a, delta), 0xFF0F);
}
Expression* asciiAdjustedAdd(const Ops& o) { return asciiAdjusted(o, true); }
Expression* asciiAdjustedSubtract(const Ops& o) { return asciiAdjusted(o, false); }
Expression* asciiDivided(const Ops& o) { return MkI::add32(o.ir, o.a, MkI::mul32(o.ir, o.c, o.b)); }
Expression* asciiMultiplied(const Ops& o) { return MkI::mod32(o.ir, UNSIGNED, o.a, o.b); }
Expression* decimalAdded(const Ops& o) {
  return decimalAdjust(o.ir, o.a, word(o, FLAG_AF), carry(o), lazykind::DAA);
}
Expression* decimalSubtracted(const Ops& o) {
  return decimalAdjust(o.ir, o.a, word(o, FLAG_AF), carry(o), lazykind::DAS);
}
Expression* arpl(const Ops& o) { return arplResult(o.ir, o.b, o.a); }

constexpr std::uint8_t d(std::uint8_t reader) { return reader | KEEPS_FLAG; }
constexpr LazyFlagRow UNUSED = {{0, 0, 0, 0, 0, 0}, nullptr};

}  // namespace

// A row's position is its kind number, so the UNUSED rows must stay to hold the gaps. shl1 shares
// the readers of shl without the marks and therefore needs a count of 1; with another count its OF
// and AF guards would pick words that were not brought up to date.
const LazyFlagRow lazyFlagRows[48] = {
    {{6, 30, 31, 7, 29, 8}, difference},                               // sub
    {{3, 30, 31, 4, 29, 5}, sum},                                      // add
    {{1, 30, 31, 1, 29, 1}, conjunction},                              // and
    {{1, 30, 31, 1, 29, 1}, disjunction},                              // or
    {{1, 30, 31, 1, 29, 1}, exclusion},                                // xor
    {{3, 30, 31, 9, 29, d(10)}, sumWithCarry},                         // adc
    {{39, 30, 31, 11, 29, d(12)}, differenceWithBorrow},               // sbb
    {{3, 30, 31, 4, 29, d(0)}, sum},                                   // inc
    {{6, 30, 31, 7, 29, d(0)}, difference},                            // dec
    {{d(17), d(13), d(14), d(15), d(16), d(18)}, shiftedLeft},         // shl
    {{d(17), d(13), d(14), d(15), d(16), d(18)}, doubleLeft},          // shld
    {{d(19), d(13), d(14), d(15), d(16), d(20)}, shiftedRight},        // shr
    {{d(33), d(13), d(14), d(15), d(16), d(20)}, doubleRight},         // shrd
    {{d(22), d(13), d(14), d(15), d(16), d(21)}, shiftedArithmetic},   // sar
    {{d(17), d(0), d(0), d(0), d(0), d(51)}, rotatedLeft},             // rol
    {{d(17), d(0), d(0), d(0), d(0), d(49)}, rotatedLeftCarry},        // rcl
    {{d(45), d(0), d(0), d(0), d(0), d(40)}, rotatedRight},            // ror
    {{d(53), d(0), d(0), d(0), d(0), d(50)}, rotatedRightCarry},       // rcr
    {{25, 1, 1, 1, 1, 25}, nullptr},                                   // mul
    {{26, 1, 1, 1, 1, 26}, nullptr},                                   // imul
    {{d(0), d(0), d(0), d(0), d(0), 24}, nullptr},                     // bts
    {{17, 13, 14, 15, 16, 18}, shiftedLeft},                           // shl1
    {{1, 1, 23, 1, 1, 1}, nullptr},                                    // bsc
    {{46, 30, 31, 47, 29, 48}, negated},                               // neg
    UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED, UNUSED,    // 24-31
    {{d(0), d(0), d(0), d(0), d(0), d(0)}, nullptr},                   // rectified
    {{1, 1, 1, 1, 1, 1}, nullptr},                                     // clr
    UNUSED,                                                            // 34
    {{d(0), 28, 28, 28, 28, 28}, nullptr},                             // sahf
    {{1, 1, 35, d(27), 29, 27}, asciiAdjustedAdd},                     // aaa
    {{1, 1, 35, d(27), 29, 27}, asciiAdjustedSubtract},                // aas
    {{1, 34, 35, 1, 29, 1}, asciiDivided},                             // aad
    {{1, 34, 35, 1, 29, 1}, asciiMultiplied},                          // aam
    {{1, 34, 35, d(36), 29, d(37)}, decimalAdded},                     // daa
    {{1, 34, 35, d(36), 29, d(38)}, decimalSubtracted},                // das
    {{d(0), d(0), d(0), d(0), d(0), 1}, nullptr},                      // clc
    {{d(0), d(0), d(0), d(0), d(0), d(32)}, nullptr},                  // cmc
    {{d(0), d(0), d(0), d(0), d(0), 2}, nullptr},                      // stc
    {{d(1), 1, 42, d(1), 43, 44}, nullptr},                            // fcomi
    {{d(0), d(0), 41, d(0), d(0), d(0)}, arpl},                        // arpl
    UNUSED,                                                            // 47
};

// The rows refer to readers by position, so entries cannot be reordered. readFlagError holds index
// 52, READ_FLAG_ERROR.
const LazyFlagReader lazyFlagReaders[LAZY_FLAG_READER_COUNT] = {
    r0,  r1,  r2,  r3,  r4,  r5,  r6,  r7,  r8,  r9,  r10, r11, r12, r13, r14, r15, r16, r17,
    r18, r19, r20, r21, r22, r23, r24, r25, r26, r27, r28, r29, r30, r31, r32, r33, r34, r35,
    r36, r37, r38, r39, r40, r41, r42, r43, r44, r45, r46, r47, r48, r49, r50, r51, readFlagError, r53,
};
