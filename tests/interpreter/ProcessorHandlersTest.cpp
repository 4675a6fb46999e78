// CPUID and RDTSC through the interpreter's decoder instance: the processor the subject is
// shown, its feature switches as they stand at each CPUID, and a faked time base.
#include <sys/mman.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "utilities/common/ScopedLink.h"

namespace processorHandlersTest {

using interpbench::Bench;
using interpbench::Scoped;

namespace {

constexpr std::uint32_t CODE = 0x24000000;
// Numbered in x86 encoding order, so EBX is 3, after EDX.
constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3;

class Processor : public ::testing::Test {
 protected:
  Processor() {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
    bench.interpreter->runningTag = 0;
  }

  // CPUID of `leaf` with ECX holding `subleaf`; the four registers after it.
  std::vector<std::uint32_t> cpuid(std::uint32_t leaf, std::uint32_t subleaf = 0) {
    bench.setWord(EAX, leaf);
    bench.setWord(ECX, subleaf);
    // EDX and EBX start with a marker that no expected result contains, so a register CPUID failed
    // to write would show up in the comparison.
    bench.setWord(EDX, 0xDEADBEEF);
    bench.setWord(EBX, 0xDEADBEEF);
    std::vector<std::uint32_t> flagsBefore = flagWords();
    EXPECT_FALSE(bench.runInstruction({0x0F, 0xA2}, CODE, &record, &restartedAt));
    EXPECT_EQ(bench.state()->eip, CODE + 2);
    EXPECT_EQ(flagWords(), flagsBefore);
    // Results come back as EAX, EBX, ECX, EDX, which is not the register numbering; expected
    // vectors must use this order.
    return {bench.word(EAX), bench.word(EBX), bench.word(ECX), bench.word(EDX)};
  }
  std::vector<std::uint32_t> flagWords() {
    std::vector<std::uint32_t> words;
    // Relies on the flag ids being consecutive from REG_OF to REG_CF, both ends included.
    for (std::uint32_t id = REG_OF; id <= REG_CF; ++id) words.push_back(bench.word(id));
    return words;
  }

  Bench bench;
  X86NInstruction<InstructionFetchBuffer>* record = nullptr;
  SubjectExecutionState restartedAt;
};

// Packs four characters with the first in the lowest byte: "Bran" gives 0x6E617242. Going through
// uint8_t keeps a negative char from sign-extending over the other bytes. The argument must have
// at least four readable characters.
std::uint32_t characters(const char* four) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(four[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(four[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(four[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(four[3])) << 24;
}

TEST_F(Processor, LeafZeroNamesTheVendor) {
  // EAX is the highest basic leaf, 1. The x86 vendor string reads EBX, EDX, ECX, so the last
  // literal here is the middle of the name.
  EXPECT_EQ(cpuid(0), (std::vector<std::uint32_t>{1, characters("Bran"), characters("Vexa"), characters("nok-")}));
}

// The feature word follows the three switches as they stand at each CPUID.
TEST_F(Processor, LeafOneFollowsTheSwitches) {
  Scoped<bool> mmx(&MMX_ENABLED, true), sse(&SSE_ENABLED, true), sse2(&SSE2_ENABLED, true);
  struct Case {
    bool mmx, sse, sse2;
    // The switches add to a base of 0x000BF1FF: bit 23 for MMX, 25 for SSE, 26 for SSE2. Bit 24
    // comes with MMX alone (0x018BF1FF) and with SSE plus SSE2 (0x070BF1FF), but not with SSE2
    // alone (0x040BF1FF).
    std::uint32_t edx;
  } cases[] = {
      {true, true, true, 0x078BF1FF},    {true, false, false, 0x018BF1FF}, {false, true, true, 0x070BF1FF},
      {false, false, false, 0x000BF1FF}, {false, false, true, 0x040BF1FF}, {true, true, true, 0x078BF1FF},
  };
  // The last case repeats the first, so features must come back after having been switched off.
  for (const Case& c : cases) {
    MMX_ENABLED = c.mmx;
    SSE_ENABLED = c.sse;
    SSE2_ENABLED = c.sse2;
    EXPECT_EQ(cpuid(1), (std::vector<std::uint32_t>{0x601, 0, 0, c.edx})) << c.mmx << c.sse << c.sse2;
  }
}

TEST_F(Processor, EveryOtherLeafGivesLeafOne) {
  Scoped<bool> mmx(&MMX_ENABLED, true), sse(&SSE_ENABLED, false), sse2(&SSE2_ENABLED, false);
  const std::vector<std::uint32_t> leafOne = cpuid(1);
  // The nonzero subleaf shows that ECX is overwritten: left alone it would still hold 7, not leaf
  // one's value.
  EXPECT_EQ(cpuid(2, 7), leafOne);
  EXPECT_EQ(cpuid(4, 1), leafOne);
  EXPECT_EQ(cpuid(0x80000000), leafOne);
  EXPECT_EQ(cpuid(0x80000004), leafOne);
  EXPECT_EQ(cpuid(0xFFFFFFFF), leafOne);
}

// The halves differ, so swapped or truncated registers cannot pass: EDX must get 1 and EAX
// 0xFFFFFFFF.
std::uint64_t fakeTimeBase() { return 0x00000001FFFFFFFFull; }

TEST_F(Processor, RdtscSplitsOneReadOfTheTimeBase) {
  ScopedLink<std::uint64_t (*)()> timeBase(InterpreterLinks::readHostTimeBase, &fakeTimeBase);
  bench.setWord(EAX, 0);
  bench.setWord(EDX, 0);
  // RDTSC writes only EDX and EAX, so this value must survive.
  bench.setWord(ECX, 0x5555);
  std::vector<std::uint32_t> flagsBefore = flagWords();
  EXPECT_FALSE(bench.runInstruction({0x0F, 0x31}, CODE, &record, &restartedAt));
  EXPECT_EQ(bench.word(EAX), 0xFFFFFFFFu);
  EXPECT_EQ(bench.word(EDX), 1u);
  EXPECT_EQ(bench.word(ECX), 0x5555u);
  EXPECT_EQ(flagWords(), flagsBefore);
  EXPECT_EQ(bench.state()->eip, CODE + 2);
}

// The host's own time base by default: it moves forward.
TEST_F(Processor, RdtscReadsTheHostTimeBase) {
  EXPECT_FALSE(bench.runInstruction({0x0F, 0x31}, CODE, &record, &restartedAt));
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  std::uint64_t first = (static_cast<std::uint64_t>(bench.word(EDX)) << 32) | bench.word(EAX);
  EXPECT_FALSE(bench.runInstruction({0x0F, 0x31}, CODE, &record, &restartedAt));
  std::uint64_t second = (static_cast<std::uint64_t>(bench.word(EDX)) << 32) | bench.word(EAX);
  EXPECT_NE(first, 0u);
  // Equality is allowed because both reads may fall on the same tick.
  EXPECT_GE(second, first);
}

}  // namespace

}  // namespace processorHandlersTest
