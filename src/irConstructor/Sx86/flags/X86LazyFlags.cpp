/*
 * Computes real flag words from the recorded operation, working directly on the register file.
 * rectify settles a pending x87 compare first, then a pending FSTSW AX, whose status word is built
 * from the compare's condition words; it then loads A, B and C, decodes kind and size from the tag
 * and calls the kind's routine from the table. Each routine writes only some of the flag words and
 * leaves the rest standing. A pending increment comes last, over the routine's flags.
 */
#include "irConstructor/Sx86/flags/X86LazyFlags.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

typedef X86LazyFlags Flags;

// A position outside 0-31 reads as 0, which the shifts rely on: an 8-bit left shift by 9 asks for
// bit -1 as its carry.
std::uint32_t bit(std::uint32_t value, std::int32_t n) { return n < 0 || n > 31 ? 0 : (value >> n) & 1; }
std::uint32_t parity(std::uint32_t value) { return (__builtin_popcount(value & 0xFF) & 1) ^ 1; }
// The value's low `size` bits at the top of the word, where its sign bit is bit 31.
std::uint32_t top(const Flags* f, std::uint32_t value) { return value << (32 - f->size); }

// ZF, SF and PF of a result.
void setResultFlags(Flags* f, std::uint32_t result) {
  f->setFlag(FLAG_ZF, top(f, result) == 0);
  f->setFlag(FLAG_SF, bit(result, f->size - 1));
  f->setFlag(FLAG_PF, parity(result));
}

void rectified(Flags*) {}

void subtract(Flags* f) {
  const std::uint32_t r = f->a - f->b;
  setResultFlags(f, r);
  const std::uint32_t sf = bit(r, f->size - 1);
  f->setFlag(FLAG_CF, top(f, f->a) < top(f, f->b));
  // Signed less-than equals SF xor OF, so OF is recovered from the comparison and SF. For 8-bit
  // 0x80 - 1 = 0x7F, -128 < 1 holds and SF is 0, giving OF 1.
  f->setFlag(FLAG_OF, (std::int32_t(top(f, f->a)) < std::int32_t(top(f, f->b))) ^ sf);
  // A borrow out of the low nibble wraps the difference below zero, which sets bit 4: 0 - 1 is
  // 0xFFFFFFFF.
  f->setFlag(FLAG_AF, bit((f->a & 15) - (f->b & 15), 4));
}

void add(Flags* f) {
  const std::uint32_t r = f->a + f->b;
  setResultFlags(f, r);
  f->setFlag(FLAG_CF, top(f, r) < top(f, f->a));
  // Overflow means both operands differ in sign from the result: 8-bit 0x7F + 1 = 0x80 gives 0xFF
  // & 0x81, with bit 7 set.
  f->setFlag(FLAG_OF, bit((f->a ^ r) & (f->b ^ r), f->size - 1));
  f->setFlag(FLAG_AF, ((f->a & 15) + (f->b & 15)) >> 4);
}

// AND alone asks for AF to be cleared; after OR and XOR the AF word keeps its earlier value.
void logic(Flags* f, std::uint32_t r, bool clearsAf) {
  setResultFlags(f, r);
  f->setFlag(FLAG_OF, 0);
  f->setFlag(FLAG_CF, 0);
  if (clearsAf) f->setFlag(FLAG_AF, 0);
}
void andRoutine(Flags* f) { logic(f, f->a & f->b, true); }
void orRoutine(Flags* f) { logic(f, f->a | f->b, false); }
void xorRoutine(Flags* f) { logic(f, f->a ^ f->b, false); }

void addWithCarry(Flags* f) {
  // The incoming carry must be read before the CF word is overwritten below.
  const std::uint32_t carry = f->word(REG_CF) & 1;
  const std::uint32_t addend = f->b + carry;
  const std::uint32_t r = f->a + addend;
  setResultFlags(f, r);
  // With B 0xFF and a carry in, the 8-bit addend wraps to 0 and the sum equals A, so the
  // comparison misses the carry out; the second test catches it.
  f->setFlag(FLAG_CF, top(f, r) < top(f, f->a) || (top(f, addend) == 0 && carry == 1));
  f->setFlag(FLAG_OF, bit((f->a ^ r) & (f->b ^ r), f->size - 1));
  f->setFlag(FLAG_AF, bit((f->a & 15) + (f->b & 15) + carry, 4));
}

void subtractWithBorrow(Flags* f) {
  const std::uint32_t borrow = f->word(REG_CF) & 1;
  const std::uint32_t subtrahend = f->b + borrow;
  const std::uint32_t r = f->a - subtrahend;
  setResultFlags(f, r);
  f->setFlag(FLAG_CF, top(f, f->a) < top(f, subtrahend) || (top(f, subtrahend) == 0 && borrow == 1));
  f->setFlag(FLAG_OF, bit((f->a ^ f->b) & (f->a ^ r), f->size - 1));
  f->setFlag(FLAG_AF, bit((f->a & 15) - ((f->b & 15) + borrow), 4));
}

// CF is not written, so it still holds what an earlier operation put there.
void increment(Flags* f) {
  const std::uint32_t r = f->a + 1;
  setResultFlags(f, r);
  f->setFlag(FLAG_OF, bit((f->a ^ r) & (r ^ 1), f->size - 1));
  f->setFlag(FLAG_AF, ((f->a & 15) + 1) >> 4);
}

// The shifts by the count modulo 32; a count of 0 leaves every flag.
std::uint32_t shiftCount(const Flags* f) { return f->b & 31; }
std::int32_t signedSize(const Flags* f) { return std::int32_t(f->size); }

void shiftLeft(Flags* f) {
  const std::uint32_t n = shiftCount(f);
  if (n == 0) return;
  const std::uint32_t r = f->a << n;
  setResultFlags(f, r);
  // The last bit shifted out is bit size - n. For 8-bit 0x81 by 1 that is bit 7, so CF is 1, and
  // OF is bit 6 xor CF, also 1. For larger counts the OF word is kept.
  const std::uint32_t cf = bit(f->a, signedSize(f) - std::int32_t(n));
  f->setFlag(FLAG_CF, cf);
  if (n == 1) f->setFlag(FLAG_OF, bit(f->a, f->size - 2) ^ cf);
}

void shiftRight(Flags* f, std::uint32_t r) {
  const std::uint32_t n = shiftCount(f);
  setResultFlags(f, r);
  f->setFlag(FLAG_CF, bit(f->a, std::int32_t(n) - 1));
}

void shiftRightLogical(Flags* f) {
  const std::uint32_t n = shiftCount(f);
  if (n == 0) return;
  shiftRight(f, f->a >> n);
  if (n == 1) f->setFlag(FLAG_OF, bit(f->a, f->size - 1));
}

void shiftRightArithmetic(Flags* f) {
  const std::uint32_t n = shiftCount(f);
  if (n == 0) return;
  // A is sign-extended from its size first, so copies of the sign come in from the left: 8-bit
  // 0x80 becomes 0xFFFFFF80 and shifts by 4 to 0xFFFFFFF8.
  const std::int32_t value = std::int32_t(top(f, f->a)) >> (32 - f->size);
  shiftRight(f, std::uint32_t(value >> n));
  if (n == 1) f->setFlag(FLAG_OF, 0);
}

void doubleShiftFlags(Flags* f, std::uint32_t n, std::uint32_t r, std::uint32_t cf) {
  setResultFlags(f, r);
  f->setFlag(FLAG_CF, cf);
  if (n == 1) f->setFlag(FLAG_OF, bit(f->a, f->size - 1) ^ bit(r, f->size - 1));
}

void shiftDoubleLeft(Flags* f) {
  const std::uint32_t n = shiftCount(f);
  if (n == 0) return;
  // C supplies the vacated low bits from its top: a 32-bit shift by 4 takes C >> 28. A 16-bit
  // operand with a count of 16 or more takes nothing, which also keeps the shift distance from
  // going negative.
  const std::uint32_t shiftedIn = f->size > n ? f->c >> (f->size - n) : 0;
  doubleShiftFlags(f, n, (f->a << n) | shiftedIn, bit(f->a, signedSize(f) - std::int32_t(n)));
}

void shiftDoubleRight(Flags* f) {
  const std::uint32_t n = shiftCount(f);
  if (n == 0) return;
  const std::uint32_t shiftedIn = f->size > n ? f->c << (f->size - n) : 0;
  doubleShiftFlags(f, n, (f->a >> n) | shiftedIn, bit(f->a, std::int32_t(n) - 1));
}

void multiply(Flags* f) {
  // A product bit at or above the operand size sets OF and CF, as for 8-bit 0x10 * 0x10 = 0x100. A
  // and B must be zero-extended, since their whole words are multiplied.
  const std::uint64_t product = std::uint64_t{f->a} * f->b;
  const std::uint32_t wide = (product >> f->size) != 0;
  f->setFlag(FLAG_OF, wide);
  f->setFlag(FLAG_CF, wide);
}

void signedMultiply(Flags* f) {
  const std::int64_t product = std::int64_t(std::int32_t(f->a)) * std::int32_t(f->b);
  const std::uint32_t shift = 64 - f->size;
  // Sign-extends the low part of the product and compares it with the whole: 16-bit 0x100 * 0x80 =
  // 0x8000 comes back as -0x8000, so the result did not fit.
  const std::int64_t narrowed = std::int64_t(std::uint64_t(product) << shift) >> shift;
  const std::uint32_t wide = narrowed != product;
  f->setFlag(FLAG_OF, wide);
  f->setFlag(FLAG_CF, wide);
}

void negate(Flags* f) {
  const std::uint32_t r = 0 - f->a;
  setResultFlags(f, r);
  // Only the most negative value overflows: 8-bit 0x80 negates to itself, so the first term is 0
  // and SF is 1.
  f->setFlag(FLAG_OF, (std::int32_t(top(f, f->a)) > 0) ^ bit(r, f->size - 1));
  f->setFlag(FLAG_AF, (f->a & 15) != 0);
  f->setFlag(FLAG_CF, top(f, f->a) != 0);
}

void bitScan(Flags* f) { f->setFlag(FLAG_ZF, top(f, f->b) == 0); }

void clear(Flags* f) {
  for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) f->setFlag(X86FlagId(flag), 0);
}

void storeAhIntoFlags(Flags* f) {
  // OF has no bit in AH and keeps its word. When A is the x87 status byte, C0, C2 and C3 land in
  // CF, PF and ZF.
  const std::uint32_t ah = f->a & 0xFF;
  f->setFlag(FLAG_SF, bit(ah, 7));
  f->setFlag(FLAG_ZF, bit(ah, 6));
  f->setFlag(FLAG_AF, bit(ah, 4));
  f->setFlag(FLAG_PF, bit(ah, 2));
  f->setFlag(FLAG_CF, bit(ah, 0));
}

void compareIntoFlags(Flags* f) {
  f->setFlag(FLAG_CF, bit(f->a, 0));
  f->setFlag(FLAG_PF, bit(f->a, 1));
  f->setFlag(FLAG_ZF, bit(f->a, 2));
  f->setFlag(FLAG_AF, 0);
  f->setFlag(FLAG_OF, 0);
  f->setFlag(FLAG_SF, 0);
}

// CLC and STC: CF alone; the other flags stand in their words.
void clearCarry(Flags* f) { f->setFlag(FLAG_CF, 0); }
void setCarry(Flags* f) { f->setFlag(FLAG_CF, 1); }

// ARPL, the destination selector in A and the source in B: ZF set when the destination's
// RPL is raised to the source's, cleared otherwise.
void adjustRpl(Flags* f) { f->setFlag(FLAG_ZF, (f->a & 3) < (f->b & 3)); }

// A pending 32-bit increment or decrement of lazyinc: every flag but CF.
void rectifyPendingIncrement(Flags* f, bool decrement) {
  const std::uint32_t v = f->word(REG_LAZYINC);
  const std::uint32_t r = decrement ? v - 1 : v + 1;
  const std::uint32_t sf = bit(r, 31);
  f->setFlag(FLAG_ZF, r == 0);
  f->setFlag(FLAG_SF, sf);
  // Decrement overflows only from 0x80000000: v - 1 is 0x7FFFFFFF, the OR has bit 31 set and SF is
  // 0. Increment overflows only from 0x7FFFFFFF.
  f->setFlag(FLAG_OF, decrement ? bit((v - 1) | v, 31) ^ sf : bit(r & ~v, 31));
  f->setFlag(FLAG_PF, parity(r));
  f->setFlag(FLAG_AF, decrement ? (v & 15) == 0 : ((v & 15) + 1) >> 4);
}

constexpr Flags::Routine U = &Flags::rectifyUnimplemented;

}  // namespace

// Kinds without a lazy code (dec, the rotates, bts, the decimal adjusts and the carry
// operations, arpl) are flushed to the flag words before they could stand in a tag.
const X86LazyFlags::Routine lazyRectifyRoutines[lazykind::COUNT] = {
    subtract,        add,  andRoutine, orRoutine, xorRoutine, addWithCarry, subtractWithBorrow, increment,
    U,               shiftLeft, shiftDoubleLeft, shiftRightLogical, shiftDoubleRight, shiftRightArithmetic, U, U,
    U,               U,    multiply,   signedMultiply, U, shiftLeft, bitScan, negate,
    U,               U,    U,          U,         U,          U,            U,                  U,
    rectified,       clear, U,         storeAhIntoFlags, U, U, U, U,
    U,               U,    clearCarry, U,         setCarry,   compareIntoFlags, adjustRpl,
};

std::uint32_t X86LazyFlags::word(std::uint32_t id) const { return readRegisterWord(registerFile, id); }
void X86LazyFlags::setWord(std::uint32_t id, std::uint32_t value) { writeRegisterWord(registerFile, id, value); }

void X86LazyFlags::rectifyUnimplemented(X86LazyFlags* flags) {
  reportInternalError("Unimplemented lazy state rectification: enc 0x%x, size 0x%x, op 0x%x",
                      lazytag::lazyField(flags->tag), flags->size, flags->kind);
}

void X86LazyFlags::compareX87Operands() {
  // Ordered comparisons with a NaN are false, so unordered is ORed in and sets C0, C2 and C3
  // together; equal operands set C3 alone.
  const std::uint32_t unordered = std::isnan(first) || std::isnan(second);
  setWord(REG_FPC0, (first < second) || unordered);
  setWord(REG_FPC1, 0);
  setWord(REG_FPC2, unordered);
  setWord(REG_FPC3, (first == second) || unordered);
}

void X86LazyFlags::rectifyPendingX87() {
  if ((tag & lazytag::X87_COMPARE_PENDING) == 0) return;
  for (double* value : {&first, &second}) {
    const std::uint64_t bits = readRegister64(registerFile, value == &first ? REG_FP0_LAZY : REG_FP1_LAZY);
    std::memcpy(value, &bits, sizeof bits);
  }
  compareX87Operands();
  tag &= ~lazytag::X87_COMPARE_PENDING;
}

std::uint32_t X86LazyFlags::buildX87StatusWord() const {
  std::uint32_t status = (tag & X86CompatibilityTag::X87_STACK_FAULT) != 0 ? 0x40 : 0;
  status |= (word(REG_FPC0) & 1) << 8 | (word(REG_FPC1) & 1) << 9 | (word(REG_FPC2) & 1) << 10;
  status |= std::uint32_t((tag & X86CompatibilityTag::TOP_MASK) >> X86CompatibilityTag::TOP_SHIFT) << 11 | (word(REG_FPC3) & 1) << 14;
  return status;
}

void X86LazyFlags::loadOperands() {
  const std::uint32_t aSource = lazytag::aSource(tag);
  if (aSource == lazytag::A_IN_LAZY0) {
    a = word(REG_LAZY0);
  } else if (aSource == lazytag::A_STATUS_HIGH) {
    a = buildX87StatusWord() >> 8;
  } else {
    a = word(aSource);
  }
  const std::uint32_t bSource = lazytag::bSource(tag);
  b = bSource == lazytag::B_IN_LAZY1 ? word(REG_LAZY1) : bSource == lazytag::B_EQUALS_A ? a : bSource - 1;
  c = word(REG_LAZY2);
}

void X86LazyFlags::rectify(std::uint32_t* registerFile, std::uint64_t* tag) {
  X86LazyFlags flags{};
  flags.registerFile = registerFile;
  flags.tag = *tag;
  flags.rectifyPendingX87();
  if ((flags.tag & lazytag::FSTSW_PENDING) != 0) {
    flags.tag &= ~lazytag::FSTSW_PENDING;
    flags.setWord(REG_EAX, (flags.word(REG_EAX) & 0xFFFF0000u) | (flags.buildX87StatusWord() & 0xFFFF));
  }
  *tag &= ~(lazytag::X87_COMPARE_PENDING | lazytag::FSTSW_PENDING);
  flags.loadOperands();
  const X86LazyState::FlagSettingOperationSize header = X86LazyState::headerOfCode(lazytag::lazyCode(*tag));
  flags.kind = X86LazyState::kindOf(header);
  // Sizeless kinds carry size code 3, which getSizeTypeFromHeader reports as an internal error, so
  // they must not reach it.
  flags.size = flags.kind < lazykind::SIZELESS ? X86LazyState::getSizeTypeFromHeader(header) : 0;
  lazyRectifyRoutines[flags.kind](&flags);
  // The increment came after the recorded operation, so it must run second: SUB then INC leaves CF
  // from SUB and the other flags from INC.
  if ((*tag & lazytag::PENDING_MASK) != 0) rectifyPendingIncrement(&flags, (*tag & lazytag::PENDING_DECREMENT) != 0);
  *tag = lazytag::withLazyField(*tag, std::uint32_t{lazyHeaderCodeOf[X86LazyState::RECTIFIED_HEADER]} << 2);
}
