// The flag instructions, the decimal and ASCII adjustments, CBW to CDQ, XLAT and the NOP
// and PREFETCH forms through the interpreter's decoder and delegate. (AAM 0 and UD2 fault:
// their tests are with the other faults, in MultiplyDivideHandlersTest.cpp.)
#include "IntegerHandlerBench.h"

using namespace integerbench;

namespace {

// Counts on the segment base words following the x86 segment numbering, in which ES is 0 and DS is
// 3.
constexpr std::uint32_t DS_BASE = REG_ES_BASE + 3;

class FlagAndAdjust : public IntegerHandlerBench {};

TEST_P(FlagAndAdjust, FlagInstructions) {
  // flagWords takes OF, SF, ZF, AF, PF, CF in that order. LAHF packs the last five as SF 0x80, ZF
  // 0x40, AF 0x10, PF 0x04 and CF 0x01, with bit 1 fixed at one: all set gives 0xD7 and all clear
  // gives 0x02. OF has no place in AH, so the cases give it the opposite value to show that it is
  // left alone.
  const Case cases[] = {
      {"CLC", {0xF8}, {{CF, 1}}, {{CF, 0}}},
      {"STC", {0xF9}, {{CF, 0}}, {{CF, 1}}},
      {"CMC of set", {0xF5}, {{CF, 1}}, {{CF, 0}}},
      {"CMC of clear", {0xF5}, {{CF, 0}}, {{CF, 1}}},
      {"SAHF 0xFF leaves OF",
       {0x9E},
       Words{{EAX, 0x1234FF78}} + flagWords(0, 0, 0, 0, 0, 0),
       flagWords(0, 1, 1, 1, 1, 1)},
      {"SAHF 0x00", {0x9E}, {{EAX, 0x12340078}, {OF, 1}}, flagWords(1, 0, 0, 0, 0, 0)},
      {"LAHF of all set but OF", {0x9F}, Words{{EAX, 0x12340078}} + flagWords(0, 1, 1, 1, 1, 1), {{EAX, 0x1234D778}}},
      {"LAHF of all clear", {0x9F}, Words{{EAX, 0x1234FF78}} + flagWords(1, 0, 0, 0, 0, 0), {{EAX, 0x12340278}}},
      {"SALC with CF set", {0xD6}, {{EAX, 0x12345678}, {CF, 1}}, {{EAX, 0x123456FF}}},
      {"SALC with CF clear", {0xD6}, {{EAX, 0x12345678}, {CF, 0}}, {{EAX, 0x12345600}}},
  };
  for (const Case& c : cases) expectCase(c);
}

// SAHF 0xFF then LAHF gives 0xD7, OF untouched by both.
TEST_P(FlagAndAdjust, SahfThenLahf) {
  // AH starts as 0xFF, but bits 3 and 5 stand for no flag, so they are lost on the way: 0xFF -
  // 0x28 = 0xD7.
  Case c{"SAHF, LAHF", {0x9E}, Words{{EAX, 0xFF00}} + flagWords(0, 0, 0, 0, 0, 0), {}};
  // Prepared once for both instructions, so LAHF reads the flag words that SAHF has just written.
  prepare(c);
  ASSERT_FALSE(run({0x9E}));
  ASSERT_FALSE(run({0x9F}));
  EXPECT_EQ(word(EAX), 0xD700u);
  EXPECT_EQ(word(OF), 0u);
}

// CLD and STD change bit 4 of the running tag and no register word.
TEST_P(FlagAndAdjust, DirectionFlag) {
  std::vector<std::uint32_t> registers = bench.snapshot();
  // STD comes first so that CLD has a set bit to clear.
  ASSERT_FALSE(run({0xFD}));
  EXPECT_NE(interpreter()->runningTag & X86CompatibilityTag::DIRECTION, 0u);
  EXPECT_EQ(eip(), CODE + 1);
  ASSERT_FALSE(run({0xFC}));
  EXPECT_EQ(interpreter()->runningTag & X86CompatibilityTag::DIRECTION, 0u);
  EXPECT_EQ(bench.snapshot(), registers);
}

// DAA and DAS keep OF; AAA and AAS write only AF and CF; AAM and AAD write ZF, SF and PF.
TEST_P(FlagAndAdjust, DecimalAndAsciiAdjustments) {
  // DAA of 0x9A adds 6 for the low digit and 0x60 for the high one, and 0x100 leaves AL 0 with CF
  // set. DAS of 0x03 with AF set subtracts 6 and borrows, giving 0xFD and CF. AAA of 0x00FF adds
  // 0x106 to AX for 0x0205, then keeps the low digit of AL. AAS takes 6 from 0x0100, then 1 from
  // AH, and masks AL: 0xFF0A. AAM 10 splits 63 into 6 and 3, and AAD 16 joins 2 and 3 as 2 * 16 +
  // 3 = 0x23.
  const Case cases[] = {
      {"DAA of 0x9A",
       {0x27},
       Words{{EAX, 0x1234569A}} + flagWords(1, 1, 0, 0, 0, 0),
       Words{{EAX, 0x12345600}} + flagWords(1, 0, 1, 1, 1, 1)},
      {"DAA of 0x0F",
       {0x27},
       Words{{EAX, 0x1234560F}} + flagWords(0, 1, 1, 0, 1, 0),
       Words{{EAX, 0x12345615}} + flagWords(0, 0, 0, 1, 0, 0)},
      {"DAA with CF set",
       {0x27},
       Words{{EAX, 0x12345612}} + flagWords(0, 0, 0, 0, 0, 1),
       Words{{EAX, 0x12345672}} + flagWords(0, 0, 0, 0, 1, 1)},
      {"DAS of 0x03 with AF set",
       {0x2F},
       Words{{EAX, 0x12345603}} + flagWords(1, 0, 0, 1, 0, 0),
       Words{{EAX, 0x123456FD}} + flagWords(1, 1, 0, 1, 0, 1)},
      {"DAS of 0x9A",
       {0x2F},
       Words{{EAX, 0x1234569A}} + flagWords(0, 0, 0, 0, 0, 0),
       Words{{EAX, 0x12345634}} + flagWords(0, 0, 0, 1, 0, 1)},
      {"AAA of 0x00FF",
       {0x37},
       Words{{EAX, 0x123400FF}} + flagWords(1, 1, 1, 0, 1, 0),
       {{EAX, 0x12340205}, {AF, 1}, {CF, 1}}},
      {"AAA of 0x0105 clears AF and CF",
       {0x37},
       Words{{EAX, 0x12340135}} + flagWords(0, 0, 0, 0, 0, 1),
       {{EAX, 0x12340105}, {CF, 0}}},
      {"AAS of 0x0100 with AF set",
       {0x3F},
       Words{{EAX, 0x12340100}} + flagWords(1, 1, 1, 1, 1, 0),
       {{EAX, 0x1234FF0A}, {CF, 1}}},
      {"AAM 10 of 0x3F",
       {0xD4, 0x0A},
       Words{{EAX, 0x1234563F}} + flagWords(1, 1, 1, 1, 0, 1),
       Words{{EAX, 0x12340603}, {SF, 0}, {ZF, 0}, {PF, 1}}},
      {"AAM 16 of 0x80",
       {0xD4, 0x10},
       Words{{EAX, 0x12345680}} + flagWords(0, 1, 1, 0, 0, 0),
       Words{{EAX, 0x12340800}, {SF, 0}, {ZF, 1}, {PF, 1}}},
      {"AAD 10 of 0x0603",
       {0xD5, 0x0A},
       Words{{EAX, 0x12340603}} + flagWords(1, 1, 1, 1, 0, 1),
       Words{{EAX, 0x1234003F}, {SF, 0}, {ZF, 0}, {PF, 1}}},
      {"AAD 16 of 0x0203",
       {0xD5, 0x10},
       Words{{EAX, 0x12340203}} + flagWords(0, 0, 1, 0, 1, 0),
       Words{{EAX, 0x12340023}, {ZF, 0}, {PF, 0}}},
      {"AAD 10 of 0x0C08 wraps AL",
       {0xD5, 0x0A},
       Words{{EAX, 0x12340C08}} + flagWords(0, 0, 0, 0, 0, 0),
       Words{{EAX, 0x12340080}, {SF, 1}}},
  };
  for (const Case& c : cases) expectCase(c);
}

TEST_P(FlagAndAdjust, SignExtensions) {
  // Opcode 98 is CWDE in 32-bit code and needs the 66 prefix to be CBW. In 16-bit code the default
  // is reversed, so the last case gets CBW without a prefix.
  const Case cases[] = {
      {"CBW of 0x80 keeps EAX's upper half", {0x66, 0x98}, {{EAX, 0x12345680}}, {{EAX, 0x1234FF80}}},
      {"CBW of 0x7F", {0x66, 0x98}, {{EAX, 0x1234567F}}, {{EAX, 0x1234007F}}},
      {"CWDE of 0x8000", {0x98}, {{EAX, 0x12348000}}, {{EAX, 0xFFFF8000}}},
      {"CWD of 0x8000 keeps EDX's upper half",
       {0x66, 0x99},
       {{EAX, 0x00008000}, {EDX, 0x12345678}},
       {{EDX, 0x1234FFFF}}},
      {"CWD of 0x7FFF", {0x66, 0x99}, {{EAX, 0xFFFF7FFF}, {EDX, 0x12345678}}, {{EDX, 0x12340000}}},
      {"CDQ of 0x7FFFFFFF", {0x99}, {{EAX, 0x7FFFFFFF}, {EDX, 0x12345678}}, {{EDX, 0}}},
      {"CDQ of 0x80000000", {0x99}, {{EAX, 0x80000000}, {EDX, 0x12345678}}, {{EDX, 0xFFFFFFFF}}},
      {"CBW in 16-bit code", {0x98}, {{EAX, 0x12345680}}, {{EAX, 0x1234FF80}}, {}, {}, true},
  };
  for (const Case& c : cases) expectCase(c);
}

// XLAT reads the byte at segment base + EBX (BX under 67) + AL.
TEST_P(FlagAndAdjust, Xlat) {
  // AL is added unsigned: 0xFF reaches DATA + 0x10FF, the top byte of the little-endian word at
  // DATA + 0x10FC. Under 67 the 0xFFFF in EBX's upper half must be ignored.
  const Case cases[] = {
      {"XLAT with EBX",
       {0xD7},
       {{EBX, DATA + 0x1000}, {EAX, 0x123456FF}},
       {{EAX, 0x123456AB}},
       {{DATA + 0x10FC, 0xAB000000}}},
      {"XLAT under 67 uses BX",
       {0x67, 0xD7},
       {{DS_BASE, DATA}, {EBX, 0xFFFF0100}, {EAX, 0x12345610}},
       {{EAX, 0x123456CD}},
       {{DATA + 0x110, 0x000000CD}}},
      {"XLAT with FS",
       {0x64, 0xD7},
       {{FS_BASE, 0x800}, {EBX, DATA}, {EAX, 0x12345604}},
       {{EAX, 0x123456EF}},
       {{DATA + 0x804, 0x000000EF}}},
  };
  expectCase(cases[0]);
  // The 67 case addresses through DS, based at DATA.
  interpreter()->runningTag |= X86CompatibilityTag::DS_BASE;
  // BX holds just 0x100 here, so the DS base has to supply the rest: DATA + 0x100 + 0x10 = DATA +
  // 0x110.
  expectCase(cases[1]);
  interpreter()->runningTag &= ~X86CompatibilityTag::DS_BASE;
  expectCase(cases[2]);
}

// The NOP forms and the PREFETCH hints touch no memory, whatever the address: EAX points
// into the unmapped page.
TEST_P(FlagAndAdjust, NopAndPrefetchFormsReadNothing) {
  // The address bytes still belong to the instruction and have to be decoded, as in the eight-byte
  // 0F 1F 84 form, although the address they give is not accessed.
  const Case cases[] = {
      {"NOP", {0x90}, {}, {}},
      {"PAUSE", {0xF3, 0x90}, {}, {}},
      {"0F 1F 84 00 disp32", {0x0F, 0x1F, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00}, {{EAX, GUARD}}, {}},
      {"66 0F 1F 00", {0x66, 0x0F, 0x1F, 0x00}, {{EAX, GUARD}}, {}},
      {"0F 1F with FS", {0x64, 0x0F, 0x1F, 0x40, 0x08}, {{EAX, GUARD}}, {}},
      {"PREFETCHNTA", {0x0F, 0x18, 0x00}, {{EAX, GUARD}}, {}},
      {"PREFETCHT0", {0x0F, 0x18, 0x08}, {{EAX, GUARD}}, {}},
      {"PREFETCHT1 with disp32", join({{0x0F, 0x18, 0x15}, d32(GUARD + 8)}), {}, {}},
      {"PREFETCHT2 with FS", {0x64, 0x0F, 0x18, 0x18}, {{EAX, GUARD}, {FS_BASE, 4}}, {}},
  };
  for (const Case& c : cases) {
    // Catching the fault lets a stray read be reported under the name of its case.
    interpbench::FaultRecord fault = bench.catchFault([&] { expectCase(c); });
    EXPECT_FALSE(fault.faulted) << c.what;
  }
}

// Runs each test once per register-file byte order, so a handler that finds AL, AH or AX at the
// wrong byte offset fails under one of them.
INSTANTIATE_TEST_SUITE_P(ByteOrders, FlagAndAdjust, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace
