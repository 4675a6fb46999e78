/*
 * Translates between a thread's x87 registers and the i386 status word, tag word and 80-bit
 * values. The compatibility tag decides how a register is read: the MMX form is tested first, then
 * the 80-bit slots, and otherwise a host double that an integer shadow may accompany. Restoring
 * has an order: applyX87Precision must settle the F80 bit before restoreX87Registers, which stores
 * values in the form that bit selects, and the top passed there must be the one the stack values
 * were numbered from.
 */
#include "fuse/Slinux-Sx86/X87StateImage.h"

#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

typedef X86CompatibilityTag Tag;

constexpr unsigned TAG_VALID = 0;
constexpr unsigned TAG_ZERO = 1;
constexpr unsigned TAG_SPECIAL = 2;
constexpr unsigned TAG_EMPTY = 3;

constexpr std::uint64_t DOUBLE_MAGNITUDE = 0x7fffffffffffffffull;
constexpr std::uint64_t DOUBLE_EXPONENT = 0x7ff0000000000000ull;
constexpr std::uint16_t MMX_SIGN_AND_EXPONENT = 0xffff;

// Status-word bits of the condition codes, in the order of their words fpc0..fpc3.
constexpr unsigned CONDITION_BITS[4] = {8, 9, 10, 14};
constexpr RegisterID CONDITION_WORDS[4] = {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3};
constexpr unsigned STATUS_TOP_SHIFT = 11;
constexpr unsigned STATUS_STACK_FAULT_BIT = 6;

// The same eight tag bits serve two forms: with host doubles a set bit says the integer shadow
// holds the exact value, while under MMX it marks a register whose MMX value is to be read.
bool hasShadowBit(std::uint64_t tag, unsigned physical) {
  return (tag & (1ull << (Tag::EXACT_INTEGER_SHIFT + physical))) != 0;
}

// Slots are counted in 32-bit words, so a double or a shadow takes two and an 80-bit or MMX slot
// four: physical register 3 has its 80-bit slot at REG_FP0_80BIT + 12.
std::uint32_t doubleSlot(unsigned physical) { return REG_FP0 + 2 * physical; }
std::uint32_t shadowSlot(unsigned physical) { return REG_FP_INT_0_L + 2 * physical; }
std::uint32_t slot80(unsigned physical) { return REG_FP0_80BIT + 4 * physical; }
std::uint32_t mmxSlot(unsigned physical) { return REG_MM0 + 4 * physical; }

SoftFloatStatus clearedStatus() { return SoftFloatStatus{0, 0, softFloatRoundNearestEven, softFloatPrecision64}; }

}  // namespace

bool x87RegisterEmpty(std::uint64_t tag, unsigned physical) {
  return (tag & (1ull << (Tag::IN_USE_SHIFT + physical))) == 0;
}
unsigned x87StackTop(std::uint64_t tag) { return static_cast<unsigned>((tag & Tag::TOP_MASK) >> Tag::TOP_SHIFT); }

floatx80 readX87Slot80(const std::uint32_t* registers, unsigned physical) {
  floatx80 value;
  value.low = readRegister64(registers, slot80(physical));
  value.high = static_cast<std::uint16_t>(readRegister64(registers, slot80(physical) + 2) >> 48);
  return value;
}

void writeX87Slot80(std::uint32_t* registers, unsigned physical, floatx80 value) {
  writeRegister64(registers, slot80(physical), value.low);
  writeRegister64(registers, slot80(physical) + 2, static_cast<std::uint64_t>(value.high) << 48);
}

unsigned getX87TagClassFromTargetContext(const std::uint32_t* registers, std::uint64_t tag, unsigned physical) {
  if (tag & Tag::MMX) return hasShadowBit(tag, physical) ? TAG_SPECIAL : TAG_VALID;
  if (tag & Tag::F80) {
    const floatx80 value = readX87Slot80(registers, physical);
    const int exponent = extractFloatx80Exp(value);
    if (exponent == 0x7fff) return value.low == 0 ? TAG_VALID : TAG_SPECIAL;
    if (exponent == 0) return value.low == 0 ? TAG_ZERO : TAG_VALID;
    return TAG_VALID;
  }
  const std::uint64_t bits = readRegister64(registers, doubleSlot(physical));
  if ((bits & DOUBLE_MAGNITUDE) == 0) return TAG_ZERO;
  return (bits & DOUBLE_EXPONENT) == DOUBLE_EXPONENT ? TAG_SPECIAL : TAG_VALID;
}

floatx80 getX87RegisterAsFloatx80(const std::uint32_t* registers, std::uint64_t tag, unsigned physical) {
  if (tag & Tag::MMX) {
    if (!hasShadowBit(tag, physical)) return floatx80{0, 0};
    return floatx80{readRegister64(registers, mmxSlot(physical)), MMX_SIGN_AND_EXPONENT};
  }
  if (tag & Tag::F80) return readX87Slot80(registers, physical);
  // The shadow is preferred because a double has 53 significant bits: 9007199254740993 (2^53 + 1)
  // survives only as an integer.
  if (hasShadowBit(tag, physical)) {
    return int64_to_floatx80(static_cast<std::int64_t>(readRegister64(registers, shadowSlot(physical))));
  }
  SoftFloatStatus status = clearedStatus();
  return float64_to_floatx80(readRegister64(registers, doubleSlot(physical)), &status);
}

std::uint32_t formX87StatusWord(const std::uint32_t* registers, std::uint64_t tag) {
  // With TOP 6 and only C3 set the word becomes 0x3000 | 0x4000 = 0x7000.
  std::uint32_t word = x87StackTop(tag) << STATUS_TOP_SHIFT;
  if (tag & Tag::X87_STACK_FAULT) word |= 1u << STATUS_STACK_FAULT_BIT;
  for (int i = 0; i < 4; ++i) word |= (readRegisterWord(registers, CONDITION_WORDS[i]) & 1) << CONDITION_BITS[i];
  return word;
}

std::uint32_t formX87TagWord(const std::uint32_t* registers, std::uint64_t tag) {
  std::uint32_t word = 0;
  for (unsigned physical = 0; physical < 8; ++physical) {
    // Empty is decided first, because the class function looks at stored bits, which mean nothing
    // for an empty register. With all registers empty but physical 7, which holds 1.0, the word is
    // 0x3fff.
    const unsigned field =
        x87RegisterEmpty(tag, physical) ? TAG_EMPTY : getX87TagClassFromTargetContext(registers, tag, physical);
    word |= field << (2 * physical);
  }
  return word;
}

void applyX87StatusWord(std::uint32_t* registers, std::uint64_t* tag, std::uint32_t statusWord) {
  std::uint64_t bits = *tag & ~(Tag::TOP_MASK | Tag::X87_STACK_FAULT);
  bits |= static_cast<std::uint64_t>((statusWord >> STATUS_TOP_SHIFT) & 7) << Tag::TOP_SHIFT;
  if (statusWord & (1u << STATUS_STACK_FAULT_BIT)) bits |= Tag::X87_STACK_FAULT;
  *tag = bits;
  for (int i = 0; i < 4; ++i) writeRegisterWord(registers, CONDITION_WORDS[i], (statusWord >> CONDITION_BITS[i]) & 1);
}

void applyX87Precision(std::uint64_t* tag, std::uint32_t tagWord) {
  bool extended;
  if (isX87Precision64BitPlus()) {
    extended = false;
    for (unsigned physical = 0; physical < 8; ++physical) {
      if (((tagWord >> (2 * physical)) & 3) != TAG_EMPTY) extended = true;
    }
  } else {
    extended = isX87Precision80Bit();
  }
  *tag = extended ? *tag | Tag::F80 : *tag & ~Tag::F80;
}

void restoreX87Registers(std::uint32_t* registers, std::uint64_t* tag, std::uint32_t tagWord, unsigned top,
                         const floatx80 stack[8]) {
  for (unsigned physical = 0; physical < 8; ++physical) {
    const std::uint64_t inUse = 1ull << (Tag::IN_USE_SHIFT + physical);
    // The old shadow bit goes before anything else: a stale one would make
    // getX87RegisterAsFloatx80 return the former integer instead of the new double.
    const std::uint64_t shadow = 1ull << (Tag::EXACT_INTEGER_SHIFT + physical);
    *tag &= ~shadow;
    if (((tagWord >> (2 * physical)) & 3) == TAG_EMPTY) {
      *tag &= ~inUse;
      continue;
    }
    *tag |= inUse;
    // Stack values come in ST order while tag fields go by physical register. With top 6, physical
    // 1 takes stack[(1 - 6) & 7], which is ST(3); the mask absorbs the unsigned wrap.
    const floatx80 value = stack[(physical - top) & 7];
    if (*tag & Tag::F80) {
      writeX87Slot80(registers, physical, value);
      continue;
    }
    SoftFloatStatus status = clearedStatus();
    writeRegister64(registers, doubleSlot(physical), floatx80_to_float64(value, &status));
    const std::int64_t integer = floatx80_to_int64(value, &status);
    // Converting back proves the integer exact: 2.5 rounds to 2 and differs, so it gets no shadow,
    // while 3.0 does. A NaN compares unequal to everything and gets none either.
    if (floatx80_eq(int64_to_floatx80(integer), value, &status)) {
      writeRegister64(registers, shadowSlot(physical), static_cast<std::uint64_t>(integer));
      *tag |= shadow;
    }
  }
}
