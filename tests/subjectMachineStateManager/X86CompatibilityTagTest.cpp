/*
 * Pins the 64-bit compatibility tag down to single bits: its default, the masked comparison, the
 * text form and the settling of a pending update. Bits 16 and 17 hold the kind of pending update,
 * and applyPendingTagUpdateToRegisters() resolves it from the register file into a tag with that
 * field cleared. The cases for this form a table, and its rows run against a freshly prepared
 * register file in both swap modes.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "RegisterFileFixture.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86CompatibilityTagUpdate.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

// Sets the global precision type for one scope and restores the earlier value at its end, also
// when a failed assertion leaves the test early. Tags built by default inside the scope depend on
// it.
class PrecisionSwitch {
 public:
  explicit PrecisionSwitch(std::uint32_t value) : saved(X87_PRECISION_TYPE) { X87_PRECISION_TYPE = value; }
  ~PrecisionSwitch() { X87_PRECISION_TYPE = saved; }

 private:
  std::uint32_t saved;
};

TEST(X86CompatibilityTagTest, DefaultFollowsThePrecisionSwitch) {
  const struct {
    std::uint32_t precision;
    // Of the three types tried, type 1 gives a tag with bit 7 set, 0x80, and the others give 0.
    std::uint64_t tag;
  } cases[] = {{0, 0}, {1, 0x80}, {2, 0}};
  for (const auto& c : cases) {
    PrecisionSwitch precision(c.precision);
    EXPECT_EQ(X86CompatibilityTag().value(), c.tag) << "precision type " << c.precision;
  }
}

TEST(X86CompatibilityTagTest, MaskLeavesOnlyItsBitsUncompared) {
  const std::uint64_t mask = X86CompatibilityTag::INITIAL_TRANSLATION_MASK;
  ASSERT_EQ(mask, 0x0000F00000000003ull);
  const X86CompatibilityTag blockTag(0x0000000000000080ull);
  EXPECT_TRUE(blockTag.serves(mask, blockTag));
  for (unsigned bit = 0; bit < 64; ++bit) {
    // Flips one bit at a time. A set mask bit means "do not compare", so a match is expected for
    // bits 0, 1 and 44 to 47, and a mismatch elsewhere. Bit 7 is set in the block's tag, so there
    // the flip tests a cleared bit: 0x80 becomes 0.
    X86CompatibilityTag wanted(blockTag.value() ^ (1ull << bit));
    bool uncompared = bit == 0 || bit == 1 || (bit >= 44 && bit <= 47);
    EXPECT_EQ(blockTag.serves(mask, wanted), uncompared) << "bit " << bit;
    EXPECT_FALSE(blockTag.serves(0, wanted)) << "bit " << bit;
  }
  // A mask of several bits lets all of them differ at once.
  EXPECT_TRUE(blockTag.serves(mask, X86CompatibilityTag(blockTag.value() | mask)));
}

TEST(X86CompatibilityTagTest, TextFormOfTheDefaultUnderEightyBitPrecision) {
  PrecisionSwitch precision(1);
  std::ostringstream text;
  text << X86CompatibilityTag();
  // The two leading spaces are no slip: the ogps part is empty here but its separator remains.
  // Clear bits 0 and 1 print as s32 and c32.
  EXPECT_EQ(text.str(), "  x87 0 0 0 0 0 n 0 0 0 f80 0 0 0 0 0 0 c32 s32");
}

TEST(X86CompatibilityTagTest, TextFormShowsEveryFieldInHexadecimal) {
  std::ostringstream text;
  // ogps 2, mmx, sse, segments 0xf, top 5, lazy header 0x7f, bit 33, single step, fstsw,
  // in-use 0xab, df, stack fault, f80 clear, integers 0xcd, lazy constants 6 and 3,
  // pending 2, ebp, bit 2, c16, s16.
  std::uint64_t bits = (2ull << 51) | (1ull << 50) | (1ull << 6) | (0xfull << 44) | (5ull << 41) | (0x7full << 34) |
                       (1ull << 33) | (1ull << 5) | (1ull << 32) | (0xabull << 24) | (1ull << 4) | (1ull << 3) |
                       (0xcdull << 8) | (6ull << 21) | (3ull << 18) | (2ull << 16) | (1ull << 49) | (1ull << 2) | 3;
  // The text does not follow bit order: the segment bits 44 to 47 print as f before the top in
  // bits 41 to 43, which prints as 5.
  text << X86CompatibilityTag(bits);
  EXPECT_EQ(text.str(), " ogps:t mmx sse f 5 7f 1 1 y ab 1 1 f64 cd 6 3 2 1 1 c16 s16");
  std::ostringstream other;
  other << X86CompatibilityTag(1ull << 51);
  // Value 1 of the field at bit 51 prints f, where value 2 above printed t. Seven characters cover
  // just that part of the text.
  EXPECT_EQ(other.str().substr(0, 7), " ogps:f");
}

using PendingUpdateTest = RegisterFileTest;

constexpr std::uint64_t kind(unsigned k) { return std::uint64_t{k} << 16; }
constexpr std::uint64_t top(unsigned t) { return std::uint64_t{t} << 41; }
// The in-use bits fill 24 to 31, one per physical register slot and not per position relative to
// the top. Slot 5, for example, is bit 29.
constexpr std::uint64_t inUse(unsigned i) { return 1ull << (24 + i); }

struct RegisterValue {
  std::uint32_t id;
  std::uint32_t value;
};

// One update to settle: the tag before, up to four register words to set first, and the tag and
// segment bases expected after. Unused places in the set stay {0, 0} and are skipped, which loses
// nothing because the register file is cleared to zero beforehand.
struct PendingCase {
  const char* what;
  std::uint64_t tag;
  RegisterValue set[4];
  std::uint64_t expected;
  std::uint32_t csBase;  // words 70 and 71 start as 0x1000 and 0x2000
  std::uint32_t ssBase;
};

constexpr std::uint64_t DOUBLE_ONE = 0x3ff0000000000000ull;
// A NaN in the slot at the new top leaves that slot's in-use bit as it was, set or clear, while an
// ordinary number sets it.
constexpr std::uint64_t DOUBLE_NAN = 0x7ff8000000000000ull;

// Kind 0 takes the low three bits of REG_TEMP1 as top: 0xfd gives 5. Kind 1 reads two bits per
// slot, 11 meaning empty: 0x3c3c leaves slots 0, 3, 4 and 7 in use. Kind 2 follows the lowest bit
// of REG_DF, so 0xff sets it and 2 clears it. Kind 3 names a segment register in REG_TEMP1: a flat
// selector clears its tag bit, and for CS and SS also zeroes the base, while REG_TEMP2 chooses
// 32-bit (1) or 16-bit (0) if not flat.
const PendingCase PENDING_CASES[] = {
    {"kind 0 sets top and marks the slot in use",
     kind(0) | top(1),
     {{REG_TEMP1, 0xfd}},
     top(5) | inUse(5),
     0x1000,
     0x2000},
    {"kind 0 keeps other in-use bits",
     kind(0) | inUse(0),
     {{REG_TEMP1, 2}},
     top(2) | inUse(0) | inUse(2),
     0x1000,
     0x2000},
    {"kind 0 with a NaN at the new top", kind(0) | inUse(3), {{REG_TEMP1, 3}}, top(3) | inUse(3), 0x1000, 0x2000},
    {"kind 0 with a NaN at the new top, bit clear", kind(0), {{REG_TEMP1, 3}}, top(3), 0x1000, 0x2000},
    {"kind 0 with an 80-bit NaN", kind(0) | 0x80, {{REG_TEMP1, 6}}, 0x80 | top(6), 0x1000, 0x2000},
    {"kind 0 with an 80-bit number", kind(0) | 0x80, {{REG_TEMP1, 4}}, 0x80 | top(4) | inUse(4), 0x1000, 0x2000},
    {"kind 1 with an empty tag word",
     kind(1) | inUse(1) | top(7),
     {{REG_FPTAG, 0xffff}, {REG_FP_STACK_TOP, 0x1a}},
     top(2),
     0x1000,
     0x2000},
    {"kind 1 with a full tag word and a stack fault",
     kind(1),
     {{REG_FPTAG, 0}, {REG_FPSF, 1}},
     0xffull << 24 | (1ull << 3),
     0x1000,
     0x2000},
    {"kind 1 with a mixed tag word",
     kind(1) | (1ull << 3),
     {{REG_FPTAG, 0x3c3c}, {REG_FP_STACK_TOP, 4}},
     top(4) | inUse(0) | inUse(3) | inUse(4) | inUse(7),
     0x1000,
     0x2000},
    {"kind 2 sets DF", kind(2), {{REG_DF, 0xff}}, 1ull << 4, 0x1000, 0x2000},
    {"kind 2 clears DF", kind(2) | (1ull << 4), {{REG_DF, 2}}, 0, 0x1000, 0x2000},
    {"kind 3 flat CS", kind(3) | (1ull << 45) | 2, {{REG_TEMP1, REG_CS}, {REG_CS, 0x23}, {REG_TEMP2, 0}}, 0, 0, 0x2000},
    {"kind 3 flat CS with size bit",
     kind(3) | (1ull << 45) | 2,
     {{REG_TEMP1, REG_CS}, {REG_CS, 0x23}, {REG_TEMP2, 1}},
     0,
     0,
     0x2000},
    {"kind 3 other CS, 16-bit",
     kind(3),
     {{REG_TEMP1, REG_CS}, {REG_CS, 0x73}, {REG_TEMP2, 0}},
     (1ull << 45) | 2,
     0x1000,
     0x2000},
    {"kind 3 other CS, 32-bit",
     kind(3) | 2,
     {{REG_TEMP1, REG_CS}, {REG_CS, 0x73}, {REG_TEMP2, 1}},
     1ull << 45,
     0x1000,
     0x2000},
    {"kind 3 flat SS", kind(3) | (1ull << 46) | 1, {{REG_TEMP1, REG_SS}, {REG_SS, 0x2b}, {REG_TEMP2, 0}}, 0, 0x1000, 0},
    {"kind 3 other SS, 16-bit",
     kind(3),
     {{REG_TEMP1, REG_SS}, {REG_SS, 0x7b}, {REG_TEMP2, 0}},
     (1ull << 46) | 1,
     0x1000,
     0x2000},
    {"kind 3 other SS, 32-bit",
     kind(3) | 1,
     {{REG_TEMP1, REG_SS}, {REG_SS, 0x7b}, {REG_TEMP2, 1}},
     1ull << 46,
     0x1000,
     0x2000},
    {"kind 3 flat ES", kind(3) | (1ull << 44), {{REG_TEMP1, REG_ES}, {REG_ES, 0x2b}}, 0, 0x1000, 0x2000},
    {"kind 3 other ES", kind(3), {{REG_TEMP1, REG_ES}, {REG_ES, 0x33}}, 1ull << 44, 0x1000, 0x2000},
    {"kind 3 flat DS", kind(3) | (1ull << 47), {{REG_TEMP1, REG_DS}, {REG_DS, 0x2b}}, 0, 0x1000, 0x2000},
    {"kind 3 other DS", kind(3), {{REG_TEMP1, REG_DS}, {REG_DS, 0x23}}, 1ull << 47, 0x1000, 0x2000},
    {"kind 3 FS",
     kind(3) | 0xf000000000000ull,
     {{REG_TEMP1, REG_FS}, {REG_FS, 0x63}},
     0xf000000000000ull,
     0x1000,
     0x2000},
    {"kind 3 GS", kind(3), {{REG_TEMP1, REG_GS}, {REG_GS, 0x2b}}, 0, 0x1000, 0x2000},
};

TEST_P(PendingUpdateTest, SettlesEveryKind) {
  for (const PendingCase& c : PENDING_CASES) {
    // Starts again from zero for each row, because settling writes to the register file and a base
    // cleared by one row would spoil the next.
    std::memset(registers, 0, sizeof registers);
    writeRegisterWord(registers, REG_CS_BASE, 0x1000);
    writeRegisterWord(registers, REG_SS_BASE, 0x2000);
    // A double takes two register words, hence the step of 2. Slot 3 is then overwritten with a
    // NaN for the rows that make it the top.
    for (unsigned i = 0; i < 8; ++i) writeRegister64(registers, REG_FP0 + 2 * i, DOUBLE_ONE);
    writeRegister64(registers, REG_FP0 + 2 * 3, DOUBLE_NAN);
    // 80-bit slot 6 holds a quiet NaN, slot 4 the number 1.0.
    writeRegister64(registers, REG_FP0_80BIT + 4 * 6, 0xc000000000000000ull);
    // An 80-bit slot spans four words: the significand fills the first pair, and sign and exponent
    // sit in the upper 16 bits of the second. The exponent 0x7fff marks a NaN or infinity, 0x3fff
    // is that of 1.0.
    writeRegister64(registers, REG_FP0_80BIT + 4 * 6 + 2, 0x7fffull << 48);
    writeRegister64(registers, REG_FP0_80BIT + 4 * 4, 0x8000000000000000ull);
    writeRegister64(registers, REG_FP0_80BIT + 4 * 4 + 2, 0x3fffull << 48);
    for (const RegisterValue& v : c.set) {
      if (v.id != 0 || v.value != 0) writeRegisterWord(registers, v.id, v.value);
    }
    // Starts with all bits set, so a bit the function fails to write shows up as a wrong 1.
    X86CompatibilityTag out(~0ull);
    applyPendingTagUpdateToRegisters(&out, X86CompatibilityTag(c.tag), registers);
    EXPECT_EQ(out.value(), c.expected) << c.what;
    EXPECT_EQ(out.value() & X86CompatibilityTag::PENDING_UPDATE_MASK, 0u) << c.what;
    EXPECT_EQ(readRegisterWord(registers, REG_CS_BASE), c.csBase) << c.what;
    EXPECT_EQ(readRegisterWord(registers, REG_SS_BASE), c.ssBase) << c.what;
  }
}

INSTANTIATE_FOR_BOTH_SWAP_MODES(PendingUpdateTest);

}  // namespace
