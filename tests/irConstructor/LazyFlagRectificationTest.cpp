// The lazy flag format and its run-time rectification: the code tables, the operand
// sources, the rectifier's rows against the interpreter's own flag routines, the x87
// compare and status word, the thread-side entry with the XMM join, the subject-memory
// wrappers, and the interpreter's block entry on a lazy state.
#include <sys/mman.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "FlagOracle.h"
#include "InterpBench.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "irConstructor/Sx86/SubstituteMemory.h"
#include "irConstructor/Sx86/ThreadStateRectification.h"
#include "irConstructor/Sx86/flags/X86LazyFlags.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

namespace {

using interpbench::Bench;
using interpbench::Scoped;
using namespace flagoracle;
typedef X86VoskInterpreterDelegate Interp;

// The rows write 0 or 1, so a 7 still in a flag word proves that it was left alone.
constexpr std::uint32_t KEPT = 7;  // a flag word the rectifier must not write
// A's source number sits three bits above B's, so the two combine with a plain OR.
constexpr std::uint32_t A_LAZY0 = std::uint32_t{lazytag::A_IN_LAZY0} << 3;
constexpr std::uint32_t B_LAZY1 = lazytag::B_IN_LAZY1;

// The code is placed above a two-bit pending INC or DEC field: code 5 with pending 2 gives 5 << 2
// | 2 = 22. The sources go in at their own shift; by default A is in lazy0 and B in lazy1.
std::uint64_t lazyState(std::uint32_t code, std::uint32_t pending = 0, std::uint32_t sources = A_LAZY0 | B_LAZY1) {
  return std::uint64_t{sources} << lazytag::B_SOURCE_SHIFT | std::uint64_t{code << 2 | pending} << lazytag::FIELD_SHIFT;
}

// Each TEST_P runs once per byte order, since the halves of 64-bit values change places in the
// register file.
class LazyFlagRectification : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  LazyFlagRectification() : order(&swapMode, GetParam()) {
    // Starts every flag word as untouched, so a test that expects writes sees them.
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) bench.setWord(REG_OF + flag, KEPT);
  }

  std::uint32_t* file() { return bench.context->registers; }
  // Gives the words in the order OF SF ZF AF PF CF, the order of the expected lists in the tests
  // below.
  std::vector<std::uint32_t> flagWords() {
    std::vector<std::uint32_t> words;
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) words.push_back(bench.word(REG_OF + flag));
    return words;
  }
  void operands(std::uint32_t a, std::uint32_t b, std::uint32_t c = 0) {
    bench.setWord(REG_LAZY0, a);
    bench.setWord(REG_LAZY1, b);
    bench.setWord(REG_LAZY2, c);
  }
  // Works on its own copy of the tag and returns the updated one, so a caller can compare it with
  // what it passed in.
  std::uint64_t rectify(std::uint64_t tag) {
    X86LazyFlags::rectify(file(), &tag);
    return tag;
  }
  void setDouble(RegisterID id, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeRegister64(file(), id, bits);
  }

  // Declared before order, so the bench is built before swapMode changes and destroyed after it
  // has been put back.
  Bench bench;
  Scoped<std::uint32_t> order;
};

INSTANTIATE_TEST_SUITE_P(ByteOrders, LazyFlagRectification,
                         ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

// ---- The format ----

TEST(LazyState, TheCodeTableHoldsItsHeadersAndEachMapsBackToItsCode) {
  // The position in this list is the code and the value is the header. Code 1 is header 2, code 23
  // is header 55, code 29 is header 15.
  const std::uint32_t headers[32] = {3,  2,  6,  10, 8,  0,  38, 18, 1,  54, 14, 78, 46, 22, 9,  74,
                                     86, 94, 7,  16, 5,  50, 26, 55, 90, 13, 84, 44, 42, 15, 28, 12};
  for (std::uint32_t code = 0; code < 32; ++code) {
    // The forward table keeps the header in the top seven bits of its word; the largest header,
    // 94, still fits there. The reverse table is indexed by the plain header.
    EXPECT_EQ(lazyHeaderCodes[code], headers[code] << 25) << code;
    EXPECT_EQ(lazyHeaderCodeOf[headers[code]], code);
  }
  // adc/8, rol/32, dec/16 and aaa have no code.
  for (std::uint32_t header : {X86LazyState::headerOf(lazykind::ADC, 8), X86LazyState::headerOf(lazykind::ROL, 32),
                               X86LazyState::headerOf(lazykind::DEC, 16), X86LazyState::headerOf(lazykind::AAA, 0)}) {
    // 0 stands for having no code, which is also the code of the rectified state.
    EXPECT_EQ(lazyHeaderCodeOf[header], 0u) << header;
  }
  EXPECT_EQ(X86LazyState::headerOf(lazykind::SAHF, 0), 15u);
  EXPECT_EQ(X86LazyState::kindOf(55), lazykind::FCOMI);
  EXPECT_EQ(X86LazyState::getSizeTypeFromHeader(X86LazyState::headerOf(lazykind::SUB, 16)), 16u);
  // The call has to end the process with status 1, so it runs in a child process and the test
  // itself goes on.
  EXPECT_EXIT(X86LazyState::getSizeTypeFromHeader(X86LazyState::RECTIFIED_HEADER), ::testing::ExitedWithCode(1),
              "- Invaid header for operation");
  EXPECT_EXIT(X86LazyState::getHeaderFromSizeType(64), ::testing::ExitedWithCode(1),
              "- Invaid size type for operation");
}

TEST_P(LazyFlagRectification, OperandSourcesGiveRegistersConstantsAndTheStatusHighByte) {
  bench.setWord(REG_ESI, 0x1234);
  bench.setWord(REG_LAZY2, 99);
  struct Case {
    std::uint32_t aSource, bSource, a, b;
  } cases[] = {{6, 0, 0x1234, 0xFFFFFFFF}, {6, 5, 0x1234, 4}, {6, 6, 0x1234, 0x1234}, {4, 1, 0x55, 0}};
  // In the rows below A source 6 reads ESI and source 4 reads lazy0. B source 0 gives -1, source 1
  // gives 0 and source 5 gives 4, all without reading a register, and source 6 gives the same
  // value as A.
  bench.setWord(REG_LAZY0, 0x55);
  for (const Case& c : cases) {
    X86LazyFlags flags{};
    flags.registerFile = file();
    flags.tag = lazyState(0, 0, c.aSource << 3 | c.bSource);
    // Called directly, without a rectification: the sources are decoded even though the code in
    // this tag is 0.
    flags.loadOperands();
    EXPECT_EQ(flags.a, c.a) << c.aSource << " " << c.bSource;
    EXPECT_EQ(flags.b, c.b) << c.aSource << " " << c.bSource;
    // C has no source field; it is read from lazy2 in every case.
    EXPECT_EQ(flags.c, 99u);
  }
}

// ---- The rows ----

struct RowCase {
  const char* name;
  std::uint64_t tag;
  // carry is the value of CF before the rectification and lazyinc the operand of a pending INC or
  // DEC before its step.
  std::uint32_t a, b, c, carry, lazyinc;
  std::uint32_t flags[6];  // OF SF ZF AF PF CF; KEPT for a word left alone
};

// 5 - 7 is 0xFFFFFFFE: SF, AF and CF set, PF clear because 0xFE has seven one bits. A shift by 32
// has a masked count of 0 and writes nothing. With a pending DEC of 0x80000000 the result
// 0x7FFFFFFF gives OF, SF, ZF, AF and PF, while CF still comes from the subtraction beneath it.
// SAHF takes the low byte 0xD5 and leaves OF alone.
const RowCase rowCases[] = {
    {"sub/32 5-7", lazyState(1), 5, 7, 0, 0, 0, {0, 1, 0, 1, 0, 1}},
    {"shl/32 by 32", lazyState(6), 5, 32, 0, 0, 0, {KEPT, KEPT, KEPT, KEPT, KEPT, KEPT}},
    {"adc/32", lazyState(13), 0xFFFFFFFF, 0x7FFFFFFF, 0, 1, 0, {0, 0, 0, 1, 1, 1}},
    {"sbb/32", lazyState(22), 5, 0x7FFFFFFF, 0, 1, 0, {0, 1, 0, 1, 1, 1}},
    {"sbb/32 signed", lazyState(22), 0x80000005, 0x7FFFFFFF, 0, 1, 0, {1, 0, 0, 1, 1, 0}},
    {"dec of 0x80000000 over sub", lazyState(1, lazytag::PENDING_DEC), 5, 7, 0, 0, 0x80000000, {1, 0, 0, 1, 1, 1}},
    {"inc of 0xFFFFFFFF over sub", lazyState(1, lazytag::PENDING_INC), 7, 5, 0, 0, 0xFFFFFFFF, {0, 0, 1, 1, 1, 0}},
    {"clr", lazyState(18), 0, 0, 0, 0, 0, {0, 0, 0, 0, 0, 0}},
    {"sahf", lazyState(29), 0x1D5, 0, 0, 0, 0, {KEPT, 1, 1, 1, 1, 1}},
    {"fcomi unordered", lazyState(23), 7, 0, 0, 0, 0, {0, 0, 1, 0, 1, 1}},
    {"bsc/32 of 0", lazyState(24), 3, 0, 0, 0, 0, {KEPT, KEPT, 1, KEPT, KEPT, KEPT}},
    {"rectified", lazyState(0), 1, 2, 3, 0, 0, {KEPT, KEPT, KEPT, KEPT, KEPT, KEPT}},
};

TEST_P(LazyFlagRectification, EachRowWritesItsFlagsAndTheTagBecomesRectified) {
  for (const RowCase& row : rowCases) {
    SCOPED_TRACE(row.name);
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) bench.setWord(REG_OF + flag, KEPT);
    // CF is both an input and an output. It starts as KEPT when the row must leave it alone and
    // has no carry to pass in; otherwise it starts as the row's carry.
    bench.setWord(REG_CF, row.carry == 0 && row.flags[FLAG_CF] == KEPT ? KEPT : row.carry);
    operands(row.a, row.b, row.c);
    bench.setWord(REG_LAZYINC, row.lazyinc);
    // Tag bits that have nothing to do with the lazy state must come through unchanged.
    const std::uint64_t other = X86CompatibilityTag::DIRECTION | X86CompatibilityTag::CS_BASE;
    EXPECT_EQ(rectify(row.tag | other), (row.tag & ~lazytag::FIELD_MASK) | other);
    EXPECT_EQ(flagWords(), std::vector<std::uint32_t>(row.flags, row.flags + 6));
  }
}

TEST_P(LazyFlagRectification, ASecondRectificationWritesNothing) {
  operands(5, 7);
  bench.setWord(REG_LAZYINC, 3);
  // Everything that can be pending is pending at once: a subtraction, an INC over it, an x87
  // compare and a status word store.
  std::uint64_t tag = lazyState(1, lazytag::PENDING_INC) | lazytag::X87_COMPARE_PENDING | lazytag::FSTSW_PENDING;
  X86LazyFlags::rectify(file(), &tag);
  const std::vector<std::uint32_t> after = bench.snapshot();
  const std::uint64_t rectifiedTag = tag;
  EXPECT_EQ(lazytag::lazyField(tag), 0u);
  // Changes both inputs and outputs, so repeated work would show. Lazy0 and lazy1 go from 5 and 7
  // to 0x5F and 0x5D, which would turn CF from 1 to 0, and a second store to AX or C0 would undo
  // the change there.
  for (std::uint32_t id : {REG_LAZY0, REG_LAZY1, REG_EAX, REG_FPC0}) bench.setWord(id, bench.word(id) ^ 0x5A);
  const std::vector<std::uint32_t> changed = bench.snapshot();
  X86LazyFlags::rectify(file(), &tag);
  EXPECT_EQ(tag, rectifiedTag);
  EXPECT_EQ(bench.snapshot(), changed);
  // Makes sure that the changes really altered the state, so the equality above means something.
  EXPECT_NE(after, changed);
}

TEST_P(LazyFlagRectification, APendingX87CompareAndStatusWordBecomeConditionWordsAndAx) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double first, second;
    // An unordered pair sets C0, C2 and C3, a smaller first operand sets C0, equal operands set
    // C3, and a greater first operand sets none.
    std::uint32_t c0, c2, c3;
  } cases[] = {{1.0, nan, 1, 1, 1}, {nan, nan, 1, 1, 1}, {1.0, 2.0, 1, 0, 0}, {2.0, 2.0, 0, 0, 1}, {3.0, 2.0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    setDouble(REG_FP0_LAZY, c.first);
    setDouble(REG_FP1_LAZY, c.second);
    // Starts at 1 so that the compare's clearing of C1 can be seen.
    bench.setWord(REG_FPC1, 1);
    bench.setWord(REG_EAX, 0xABCD1234);
    // TOP 5, a stack fault, FSTSW AX pending; A the status word's high byte, B = A.
    const std::uint64_t x87 = X86CompatibilityTag::X87_STACK_FAULT | std::uint64_t{5} << X86CompatibilityTag::TOP_SHIFT;
    // Three steps depend on each other: the compare gives the condition words, these go into the
    // status word, and its high byte is the operand of the pending and/8, which is code 4.
    const std::uint64_t tag = lazyState(4, 0, lazytag::A_STATUS_HIGH << 3 | lazytag::B_EQUALS_A) | x87 |
                              lazytag::X87_COMPARE_PENDING | lazytag::FSTSW_PENDING;
    EXPECT_EQ(rectify(tag), (tag & ~(lazytag::FIELD_MASK | lazytag::X87_COMPARE_PENDING | lazytag::FSTSW_PENDING)));
    EXPECT_EQ(bench.word(REG_FPC0), c.c0);
    EXPECT_EQ(bench.word(REG_FPC1), 0u);
    EXPECT_EQ(bench.word(REG_FPC2), c.c2);
    EXPECT_EQ(bench.word(REG_FPC3), c.c3);
    // For 1.0 against 2.0 this is 0x40 | 0x100 | 0x2800 = 0x2940: the stack fault bit, C0 and TOP
    // 5. AX receives it and the upper half of EAX stays 0xABCD.
    const std::uint32_t status = 0x40 | c.c0 << 8 | c.c2 << 10 | 5 << 11 | c.c3 << 14;
    EXPECT_EQ(bench.word(REG_EAX), 0xABCD0000 | status);
    // and/8 of the high byte with itself: ZF and SF from it.
    EXPECT_EQ(bench.word(REG_ZF), (status >> 8) == 0 ? 1u : 0u);
    EXPECT_EQ(bench.word(REG_SF), (status >> 15) & 1);
  }
  // Only the status word is pending: AX receives it from the condition words as they are.
  bench.setWord(REG_EAX, 0x12345678);
  // Sets C1 and C3, which are bits 9 and 14 of the status word. With TOP 0 and no stack fault AX
  // becomes 0x4200.
  for (std::uint32_t i = 0; i < 4; ++i) bench.setWord(REG_FPC0 + i, i & 1);
  rectify(lazytag::FSTSW_PENDING);
  EXPECT_EQ(bench.word(REG_EAX), 0x12340000u | 1 << 9 | 1 << 14);
}

TEST(LazyStateDeath, AKindWithoutARowIsAnInternalError) {
  std::uint32_t registers[LAST_VALUE_RegisterID] = {};
  X86LazyFlags flags{};
  flags.registerFile = registers;
  // The message prints the field from the tag: code 5 with pending 2 is 22, or 0x16. Kind 24 and
  // size 32 appear as 0x18 and 0x20.
  flags.tag = lazyState(5, 2);
  flags.kind = 24;
  flags.size = 32;
  EXPECT_EXIT(lazyRectifyRoutines[24](&flags), ::testing::ExitedWithCode(1),
              "Unimplemented lazy state rectification: enc 0x16, size 0x20, op 0x18");
}

// ---- The rows against the interpreter's flag routines ----

TEST_P(LazyFlagRectification, EveryRowAgreesWithTheInterpreterOnTheFlagsX86Defines) {
  // A fixed seed makes a failure repeatable.
  std::mt19937 random(62);
  // The sign and carry borders of the 8, 16 and 32-bit sizes.
  std::vector<std::uint32_t> values = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000,
                                       0xFFFFFFFF};
  for (int i = 0; i < 12; ++i) values.push_back(random());
  // Counts around the operand widths and around the masking to five bits, where 32 acts as 0 and
  // 33 as 1.
  const std::uint32_t counts[] = {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 5};
  for (const OracleRow& row : codedRows) {
    const std::uint32_t header = X86LazyState::headerOf(row.kind, row.size);
    const std::uint32_t code = lazyHeaderCodeOf[header];
    // Fatal, because code 0 would rectify nothing and the comparison would test the start flags.
    ASSERT_NE(code, 0u) << row.kind << "/" << row.size;
    const bool shift = isShift(row.kind);
    for (std::uint32_t x : values) {
      for (std::size_t j = 0; j < (shift ? std::size(counts) : values.size()); ++j) {
        const std::uint32_t y = shift ? counts[j] : values[j];
        // Ties the carry to the operands, so both values occur without another loop.
        const std::uint32_t carry = (x ^ y) & 1;
        std::uint32_t a, b;
        // Turns the instruction's operands x and y into the A and B that its lazy entry would
        // record.
        recordedOperands(row, x, y, &a, &b);
        const std::uint32_t c = random();
        const std::uint32_t start = random() & ALL;
        // Both runs have to start from the same flags, because some rows leave certain words
        // alone. CF is then replaced by this round's carry.
        auto reset = [&] {
          for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag)
            bench.setWord(REG_OF + flag, (start >> flag) & 1);
          bench.setWord(REG_CF, carry);
        };
        reset();
        // The result is a mask with one bit for each flag the instruction defines; the loop below
        // skips the others, where the two sides may differ.
        const std::uint32_t defined = interpret(bench.state(), row, carry, a, b, c);
        const std::vector<std::uint32_t> expected = flagWords();
        reset();
        operands(a, b, c);
        rectify(lazyState(code));
        const std::vector<std::uint32_t> actual = flagWords();
        for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) {
          if ((defined >> flag & 1) == 0) continue;
          EXPECT_EQ(actual[flag], expected[flag])
              << "kind " << row.kind << "/" << row.size << " A " << std::hex << a << " B " << b << " C " << c
              << " CF " << carry << " flag " << std::dec << flag;
        }
      }
    }
  }
}

// The flag-only kinds of CLC, STC and ARPL, called through their rows, against the
// interpreter's flags over RPL pairs and every start of the other flags.
TEST_P(LazyFlagRectification, TheFlagOnlyKindsLeaveTheFlagsAsTheInterpreter) {
  // The low two bits are the RPL: 0, 1, 3, 3 and 3. Pairs such as 0x13 and 0x2B differ as
  // selectors but have equal RPLs.
  const std::uint32_t selectors[] = {0x10, 0x11, 0x13, 0x2B, 0xFFFF};
  for (const std::uint32_t kind : {lazykind::CLC, lazykind::STC, lazykind::ARPL}) {
    // All clear, all set, and two alternating patterns that are each other's complement, so each
    // flag is started at both values.
    for (const std::uint32_t start : {0u, ALL, 0x15u, 0x2Au}) {
      for (const std::uint32_t a : selectors) {
        for (const std::uint32_t b : selectors) {
          auto reset = [&] {
            for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag)
              bench.setWord(REG_OF + flag, (start >> flag) & 1);
          };
          reset();
          interpret(bench.state(), OracleRow{kind, 16}, start >> FLAG_CF & 1, a, b, 0);
          const std::vector<std::uint32_t> expected = flagWords();
          reset();
          // The row is called directly, so kind, a and b are filled in by hand instead of being
          // taken from a tag.
          X86LazyFlags flags{};
          flags.registerFile = file();
          flags.kind = kind;
          flags.a = a;
          flags.b = b;
          lazyRectifyRoutines[kind](&flags);
          EXPECT_EQ(expected, flagWords()) << "kind " << kind << " start " << start << std::hex << " A " << a << " B " << b;
        }
      }
    }
  }
  // ARPL: RPLs 1 and 3 set ZF, equal RPLs clear it.
  X86LazyFlags flags{};
  flags.registerFile = file();
  flags.a = 0x11;
  flags.b = 0x13;
  lazyRectifyRoutines[lazykind::ARPL](&flags);
  EXPECT_EQ(1u, bench.word(REG_ZF));
  // 0x21 has RPL 1 like 0x11, so the rest of the selector must not matter.
  flags.b = 0x21;
  lazyRectifyRoutines[lazykind::ARPL](&flags);
  EXPECT_EQ(0u, bench.word(REG_ZF));
}

// ---- The thread-side entry ----

TEST_P(LazyFlagRectification, TheThreadEntryJoinsSplitXmmRegistersOnlyWithSse) {
  // A separate XMM area shows which words the join writes; the split halves are read from the
  // bench's own register file.
  alignas(16) std::uint32_t area[LAST_VALUE_RegisterID] = {};
  std::uint32_t* const saved = bench.context->xmmArea;
  bench.context->xmmArea = area;
  // Bits 53 and 55 mark XMM0 and XMM2 as split, which are the two the loop below expects to be
  // joined.
  const std::uint64_t split = std::uint64_t{1} << 53 | std::uint64_t{1} << 55;
  for (bool sse : {true, false}) {
    SCOPED_TRACE(sse);
    Scoped<bool> enabled(&SSE_ENABLED, sse);
    for (std::uint32_t n = 0; n < 8; ++n) writeRegister64(file(), REG_XMM0_FP_L + 4 * n, 0x1111111111111111ull * n);
    // XMM0's split half is 0, so the area is filled with another pattern to make that write
    // visible.
    for (std::uint32_t i = 0; i < 32; ++i) area[REG_XMM0 + i] = 0xEEEEEEEE;
    std::uint64_t tag = lazyState(1) | split;
    operands(5, 7);
    rectifyThreadState(bench.context, &tag);
    EXPECT_EQ(bench.word(REG_CF), 1u);
    EXPECT_EQ(lazytag::lazyField(tag), 0u);
    // Without SSE the join does not happen, and the bits must stay so that the registers are still
    // known to be split.
    EXPECT_EQ(tag & split, sse ? 0 : split);
    for (std::uint32_t n = 0; n < 8; ++n) {
      const std::uint32_t slot = REG_XMM0 + 4 * n;
      const bool swapped = swapMode == SWAP_MODE_SWAPPED;
      // In the swapped order the low half takes the first two words of the slot, in the natural
      // order the last two.
      const std::uint64_t low = readRegister64(area, swapped ? slot : slot + 2);
      const std::uint64_t high = readRegister64(area, swapped ? slot + 2 : slot);
      const bool joined = sse && (n == 0 || n == 2);
      EXPECT_EQ(low, joined ? 0x1111111111111111ull * n : 0xEEEEEEEEEEEEEEEEull) << n;
      EXPECT_EQ(high, 0xEEEEEEEEEEEEEEEEull) << n;
    }
  }
  // area lives on this function's stack, so the context must get its own pointer back before the
  // test returns.
  bench.context->xmmArea = saved;
}

TEST_P(LazyFlagRectification, TheInterpretersBlockEntryRectifiesALazySubtraction) {
  // Connects the interpreter's link to the real routine for the length of this test.
  ScopedLink<decltype(InterpreterLinks::rectifyThreadState)> real(InterpreterLinks::rectifyThreadState,
                                                                  &rectifyThreadState);
  // CMP ECX, 0x80000000 left lazily: A the general register ECX, B in lazy1.
  bench.setWord(REG_ECX, 0x7FFFFFFF);
  bench.setWord(REG_LAZY1, 0x80000000);
  bench.interpreter->runningTag = lazyState(1, 0, REG_ECX << 3 | B_LAZY1) | X86CompatibilityTag::F80;
  bench.interpreter->prepareX87ForBlock();
  EXPECT_EQ(bench.interpreter->runningTag & lazytag::FIELD_MASK, 0u);
  // Computes 0x7FFFFFFF - 0x80000000 = 0xFFFFFFFF with the interpreter's routine. OF, SF, PF and
  // CF are set: a positive number minus a negative one came out negative, with a borrow.
  Interp::setSubFlags(bench.state(), 32, 0x80000000, 0x7FFFFFFF, 0xFFFFFFFF);
  const std::vector<std::uint32_t> interpreted = flagWords();
  EXPECT_EQ(interpreted, (std::vector<std::uint32_t>{1, 1, 0, 0, 1, 1}));
  std::uint64_t tag = lazyState(1, 0, REG_ECX << 3 | B_LAZY1);
  // The interpreter's routine has just written the expected flags, so they are wiped before the
  // second block entry has to produce them.
  for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) bench.setWord(REG_OF + flag, KEPT);
  bench.interpreter->runningTag = tag;
  bench.interpreter->prepareX87ForBlock();
  EXPECT_EQ(flagWords(), interpreted);
}

TEST_P(LazyFlagRectification, SubjectMemoryWrappersKeepTheHalvesOf128BitValues) {
  constexpr std::uint32_t AREA = 0x25300000;
  bench.mapSubjectPages(AREA, 1, PROT_READ | PROT_WRITE);
  for (std::uint32_t i = 0; i < 16; ++i) Bench::host(AREA)[i] = std::uint8_t(i);
  std::uint64_t halves[2];
  // The address carries ones in its upper 32 bits and must still reach AREA, as a subject address
  // is 32 bits wide. The upper eight bytes arrive in halves[0], the lower eight in halves[1].
  substituteReadMemory128(halves, bench.context, 0xFFFFFFFF00000000ull | AREA);
  EXPECT_EQ(halves[0], 0x0F0E0D0C0B0A0908ull);
  EXPECT_EQ(halves[1], 0x0706050403020100ull);
  // Writing the same pair back has to restore the byte order in memory: halves[1] at the lower
  // address and halves[0] eight bytes above.
  substituteWriteMemory128(bench.context, halves, AREA + 32);
  EXPECT_EQ(Bench::getLittle(AREA + 32, 8), 0x0706050403020100ull);
  EXPECT_EQ(Bench::getLittle(AREA + 40, 8), 0x0F0E0D0C0B0A0908ull);
  std::uint64_t value = 0;
  substituteReadMemory64To(&value, bench.context, AREA + 8);
  EXPECT_EQ(value, halves[0]);
  substituteWriteMemory64From(bench.context, &value, AREA + 64);
  EXPECT_EQ(Bench::getLittle(AREA + 64, 8), value);
  // Only the low byte of 0x1FF may be stored. Reading two bytes back as 0xFF shows that the next
  // byte stayed 0.
  EXPECT_EQ(substituteWriteMemory8(bench.context, 0x1FF, AREA + 80), std::uint64_t{AREA + 80});
  EXPECT_EQ(Bench::getLittle(AREA + 80, 2), 0xFFu);
}

}  // namespace
