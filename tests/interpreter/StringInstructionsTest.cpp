// MOVS, CMPS, STOS, LODS and SCAS, single and repeated, run one instruction at a time
// through the interpreter's decoder instances and delegate.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SingleInstruction.h"
#include "translationDataManager/common/RunModeWords.h"

using interpbench::FaultRecord;
using interpbench::Scoped;

namespace singleinstruction {
namespace {

typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t SRC = DATA + 0x100, DST = DATA + 0x800;

class StringInstructions : public SingleInstruction, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void setIndexes(std::uint32_t ecx) {
    bench.setWord(ESI, SRC);
    bench.setWord(EDI, DST);
    bench.setWord(ECX, ecx);
  }
  static void fill(std::uint32_t at, const char* text) { std::memcpy(Bench::host(at), text, std::strlen(text)); }
};

// A count of 0 changes nothing but EIP, whatever the instruction.
TEST_P(StringInstructions, ACountOfZeroOnlyAdvances) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  const Bytes instructions[] = {{0xF3, 0xA4}, {0xF3, 0xAB}, {0x66, 0xF3, 0xAD}, {0xF3, 0xA6}, {0xF2, 0xAE}};
  for (const Bytes& bytes : instructions) {
    setIndexes(0);
    bench.setWord(EAX, 0x12345678);
    setFlags(1, 0, 1, 0, 1, 0);
    std::memset(Bench::host(DST), 0xEE, 16);
    std::vector<std::uint32_t> before = bench.snapshot();
    ASSERT_FALSE(run(bytes));
    EXPECT_EQ(bench.snapshot(), before) << bytes.size();
    EXPECT_EQ(get32(DST), 0xEEEEEEEEu);
    EXPECT_EQ(eip(), CODE + static_cast<std::uint32_t>(bytes.size()));
  }
}

// With 16-bit addressing the indexes and the count wrap in their low halves.
TEST_P(StringInstructions, SixteenBitIndexesWrap) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  useSegmentBase(X86_ES, DATA);
  bench.setWord(EDI, 0xAAAAFFFF);
  bench.setWord(ECX, 0xBBBB0002);
  bench.setWord(EAX, 0x5A);
  ASSERT_FALSE(run({0x67, 0xF3, 0xAA}));  // REP STOSB, 16-bit addressing
  EXPECT_EQ(Bench::host(DATA + 0xFFFF)[0], 0x5A);
  EXPECT_EQ(Bench::host(DATA)[0], 0x5A);
  EXPECT_EQ(bench.word(EDI), 0xAAAA0001u);
  EXPECT_EQ(bench.word(ECX), 0xBBBB0000u);
  EXPECT_EQ(eip(), CODE + 3);
}

// The repeated comparisons stop where their prefix says, with the flags of the last pair.
TEST_P(StringInstructions, RepeatedComparisonsStopAtTheirCondition) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  struct Case {
    const char* name;
    Bytes bytes;
    const char* source;
    const char* destination;
    std::uint32_t ecx;
    std::uint32_t ecxAfter;
    std::uint32_t moved;               // elements
    std::vector<std::uint32_t> flags;  // OF SF ZF AF PF CF
  } cases[] = {
      {"REPE CMPSB", {0xF3, 0xA6}, "abcd", "abxd", 4, 1, 3, {0, 1, 0, 1, 1, 1}},
      {"F2 F3 CMPSB", {0xF2, 0xF3, 0xA6}, "abcd", "abxd", 4, 1, 3, {0, 1, 0, 1, 1, 1}},
      {"REPE CMPSB equal", {0xF3, 0xA6}, "abcd", "abcd", 4, 0, 4, {0, 0, 1, 0, 1, 0}},
      {"REPNE CMPSB", {0xF2, 0xA6}, "abcd", "xxcd", 4, 1, 3, {0, 0, 1, 0, 1, 0}},
      {"REPNE SCASB", {0xF2, 0xAE}, "----", "ab\0c", 10, 7, 3, {0, 0, 1, 0, 1, 0}},
      {"REPE SCASB", {0xF3, 0xAE}, "----", "\0\0\0c", 10, 6, 4, {0, 1, 0, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setIndexes(c.ecx);
    bench.setWord(EAX, 0xFFFFFF00);
    std::memcpy(Bench::host(SRC), c.source, 4);
    std::memcpy(Bench::host(DST), c.destination, 4);
    setFlags(1, 1, 1, 1, 1, 1);
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(bench.word(ECX), c.ecxAfter);
    EXPECT_EQ(bench.word(EDI), DST + c.moved);
    if (c.bytes.back() == 0xA6) {
      EXPECT_EQ(bench.word(ESI), SRC + c.moved);
    }
    if (c.bytes.back() == 0xAE) {
      EXPECT_EQ(bench.word(ESI), SRC);
    }
    EXPECT_EQ(flags(), c.flags);
  }
}

// CMPS sets the flags of source minus destination at the element's width.
TEST_P(StringInstructions, ComparisonFlags) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  struct Case {
    Bytes bytes;
    std::uint32_t source, destination;
    std::vector<std::uint32_t> flags;  // OF SF ZF AF PF CF
  } cases[] = {
      {{0x66, 0xA7}, 0x8000, 0x0001, {1, 0, 0, 1, 1, 0}},
      {{0xA7}, 0x00000001, 0x80000000, {1, 1, 0, 0, 0, 1}},
      {{0xA6}, 0x10, 0x10, {0, 0, 1, 0, 1, 0}},
      {{0xAF}, 0x7FFFFFFF, 0xFFFFFFFF, {1, 1, 0, 0, 1, 1}},  // SCASD: EAX - [EDI]
  };
  for (const Case& c : cases) {
    setIndexes(0);
    put32(SRC, c.source);
    put32(DST, c.destination);
    bench.setWord(EAX, c.source);
    setFlags(0, 0, 0, 0, 0, 0);
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(flags(), c.flags) << c.bytes.size() << " " << std::hex << c.source;
  }
}

// Moves, stores and loads: element sizes, DF, the source override, REP under F2.
TEST_P(StringInstructions, MovesStoresAndLoads) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  struct Case {
    const char* name;
    Bytes bytes;
    bool down;
    std::uint32_t ecx;
    std::uint32_t eax;         // after
    std::uint32_t dst0, dst4;  // the doublewords at DST and DST - 4 after
    std::int32_t si, di;       // index moves
  } cases[] = {
      {"MOVSB", {0xA4}, false, 9, 0xA0A0A0A0, 0xEEEEEE11, 0xEEEEEEEE, 1, 1},
      {"MOVSW", {0x66, 0xA5}, false, 9, 0xA0A0A0A0, 0xEEEE2211, 0xEEEEEEEE, 2, 2},
      {"REP MOVSD down", {0xF3, 0xA5}, true, 2, 0xA0A0A0A0, 0x44332211, 0x0D0C0B0A, -8, -8},
      {"F2 MOVSB", {0xF2, 0xA4}, false, 3, 0xA0A0A0A0, 0xEE332211, 0xEEEEEEEE, 3, 3},
      {"FS: MOVSB", {0x64, 0xA4}, false, 9, 0xA0A0A0A0, 0xEEEEEE99, 0xEEEEEEEE, 1, 1},
      {"STOSD", {0xAB}, false, 9, 0xA0A0A0A0, 0xA0A0A0A0, 0xEEEEEEEE, 0, 4},
      {"FS: STOSB", {0x64, 0xAA}, false, 9, 0xA0A0A0A0, 0xEEEEEEA0, 0xEEEEEEEE, 0, 1},
      {"REP STOSW down", {0x66, 0xF3, 0xAB}, true, 2, 0xA0A0A0A0, 0xEEEEA0A0, 0xA0A0EEEE, 0, -4},
      {"LODSB", {0xAC}, false, 9, 0xA0A0A011, 0xEEEEEEEE, 0xEEEEEEEE, 1, 0},
      {"LODSW down", {0x66, 0xAD}, true, 9, 0xA0A02211, 0xEEEEEEEE, 0xEEEEEEEE, -2, 0},
      {"FS: LODSD", {0x64, 0xAD}, false, 9, 0x99999999, 0xEEEEEEEE, 0xEEEEEEEE, 4, 0},
      {"REP LODSB", {0xF3, 0xAC}, false, 3, 0xA0A0A033, 0xEEEEEEEE, 0xEEEEEEEE, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setIndexes(c.ecx);
    bench.setWord(EAX, 0xA0A0A0A0);
    put32(SRC, 0x44332211);
    put32(SRC - 4, 0x0D0C0B0A);
    put32(DST, 0xEEEEEEEE);
    put32(DST - 4, 0xEEEEEEEE);
    useSegmentBase(X86_FS, 0x40);
    put32(SRC + 0x40, 0x99999999);
    tag() = c.down ? (tag() | X86CompatibilityTag::DIRECTION) : (tag() & ~X86CompatibilityTag::DIRECTION);
    setFlags(1, 0, 1, 0, 1, 0);
    std::vector<std::uint32_t> before = flags();
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(bench.word(EAX), c.eax);
    EXPECT_EQ(get32(DST), c.dst0);
    EXPECT_EQ(get32(DST - 4), c.dst4);
    EXPECT_EQ(bench.word(ESI), SRC + c.si);
    EXPECT_EQ(bench.word(EDI), DST + c.di);
    std::uint8_t prefix = c.bytes.size() >= 2 ? c.bytes[c.bytes.size() - 2] : 0;
    bool repeated = prefix == 0xF3 || prefix == 0xF2;
    EXPECT_EQ(bench.word(ECX), repeated ? 0u : c.ecx);
    EXPECT_EQ(flags(), before);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 0);
  }
}

// An override makes CMPS and SCAS differ: CMPS reads its source there, SCAS stays at ES.
TEST_P(StringInstructions, AnOverrideMovesOnlyTheSource) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  useSegmentBase(X86_FS, 0x40);
  setIndexes(0);
  put32(SRC, 9);
  put32(SRC + 0x40, 5);
  put32(DST, 5);
  put32(DST + 0x40, 6);
  bench.setWord(EAX, 5);
  ASSERT_FALSE(run({0x64, 0xA6}));  // FS: CMPSB
  EXPECT_EQ(bench.word(REG_ZF), 1u);
  setIndexes(0);
  ASSERT_FALSE(run({0x64, 0xAE}));  // FS: SCASB
  EXPECT_EQ(bench.word(REG_ZF), 1u);
}

// An element that faults stops the repetition there: the completed elements stay done
// with their counters, the comparison flags stay, EIP stays at the instruction, and the
// instruction run again completes.
TEST_P(StringInstructions, AFaultStopsAtTheElement) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  const std::uint32_t k = 3;
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {{"REP MOVSD", {0xF3, 0xA5}}, {"REPE CMPSD", {0xF3, 0xA7}}, {"REP STOSD", {0xF3, 0xAB}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t source = DATA_END - 0x100, destination = DATA_END - 4 * k;  // element k on the guard page
    bench.setWord(ESI, source);
    bench.setWord(EDI, destination);
    bench.setWord(ECX, 5);
    bench.setWord(EAX, 0x77777777);
    bool compares = c.bytes[1] == 0xA7;
    for (std::uint32_t i = 0; i < 5; ++i) put32(source + 4 * i, 0x77777777);
    for (std::uint32_t i = 0; i < k; ++i) put32(destination + 4 * i, compares ? 0x77777777 : 0);
    setFlags(1, 1, 0, 1, 0, 1);
    std::vector<std::uint32_t> flagsBefore = flags();
    FaultRecord fault = runCatching(c.bytes);
    EXPECT_TRUE(fault.faulted);
    EXPECT_EQ(bench.word(ECX), 5 - k);
    EXPECT_EQ(bench.word(EDI), destination + 4 * k);
    if (c.bytes[1] != 0xAB) {
      EXPECT_EQ(bench.word(ESI), source + 4 * k);
    }
    EXPECT_EQ(flags(), flagsBefore);
    EXPECT_EQ(eip(), CODE);
    for (std::uint32_t i = 0; i < k && !compares; ++i) {
      EXPECT_EQ(get32(destination + 4 * i), 0x77777777u);
    }
    // The page becomes accessible: the rest completes.
    ASSERT_EQ(mprotect(Bench::host(DATA_END), 0x1000, PROT_READ | PROT_WRITE), 0);
    std::memset(Bench::host(DATA_END), 0x77, 0x1000);
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(bench.word(ECX), 0u);
    EXPECT_EQ(bench.word(EDI), destination + 20);
    EXPECT_EQ(eip(), CODE + 2);
    ASSERT_EQ(mprotect(Bench::host(DATA_END), 0x1000, PROT_NONE), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, StringInstructions, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace
}  // namespace singleinstruction
