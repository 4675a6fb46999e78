/*
 * Drives the block-start counter cache through its static calls, then inspects the entries
 * directly by index. The fixture's count() zeroes the interpreter's status, feeds in arrivals at
 * one address and returns the status, where 1 is a request for translation. indexOf() finds the
 * slot an address sits in, which tells the ordinary ways from the victim entries behind them. The
 * cache is static and outlives a test, so the fixture resets it before and after, and the
 * replacement checks depend on the order of the calls before them.
 */
#include <cstdint>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "interpreter/common/TranslationThreshold.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/TranslationControllerSwitches.h"

using interpbench::Bench;
using interpbench::Scoped;

namespace {

constexpr std::uint32_t SET_STRIDE = 4 * ExecutionCountCache::SET_COUNT;  // same set, next address
constexpr unsigned VICTIMS = ExecutionCountCache::SET_COUNT * ExecutionCountCache::WAYS;

// Where an address is kept, or -1.
int indexOf(std::uint32_t address) {
  // Scans the victim entries as well as the sets, so a result of VICTIMS or more means the address
  // has been evicted from its set.
  for (unsigned i = 0; i < ExecutionCountCache::ENTRY_COUNT; ++i) {
    if (ExecutionCountCache::entryAt(i).address == address) return static_cast<int>(i);
  }
  return -1;
}

class ExecutionCount : public ::testing::Test {
 protected:
  void SetUp() override { ExecutionCountCache::resetForTesting(); }
  void TearDown() override { ExecutionCountCache::resetForTesting(); }

  // Counts `address` `times` times, leaving the status it ended with.
  std::uint32_t count(std::uint32_t address, int times) {
    // Cleared once, before the arrivals, so a request left by an earlier call cannot show in the
    // result.
    bench.interpreter->status = 0;
    for (int i = 0; i < times; ++i) ExecutionCountCache::countBlockStart(address, bench.interpreter);
    return bench.interpreter->status;
  }

  Bench bench;
  Scoped<std::uint32_t> threshold{&TRANSLATION_THRESHOLD, 10};
};

TEST_F(ExecutionCount, ABlockStartAsksForTranslationOnItsThresholdPlusSecondArrival) {
  // With threshold 10 the first arrival stores 0 and the eleventh stores 10. The twelfth finds 10
  // already reached, asks, and leaves the count at 10.
  EXPECT_EQ(count(0x8048000, 11), 0u);
  EXPECT_EQ(ExecutionCountCache::getCount(0x8048000), 10u);
  EXPECT_EQ(count(0x8048000, 1), 1u);
  EXPECT_EQ(ExecutionCountCache::getCount(0x8048000), 10u);

  // Translation held back, or interpretation only: the count stays and nothing is asked.
  for (int held = 0; held < 2; ++held) {
    ExecutionCountCache::resetForTesting();
    // One switch is on in each pass, so each has to hold back the twelfth arrival's request by
    // itself.
    Scoped<volatile bool> suspended(&translationSuspended, held == 0);
    Scoped<bool> only(&INTERPRET_ONLY, held == 1);
    EXPECT_EQ(count(0x8048000, 12), 0u) << held;
    EXPECT_EQ(ExecutionCountCache::getCount(0x8048000), 10u);
  }
}

TEST_F(ExecutionCount, LookupsAndMarks) {
  // Zero is also the count after a first arrival, so it takes indexOf() to show that the address
  // is absent.
  EXPECT_EQ(ExecutionCountCache::getCount(0x1234), 0u);
  EXPECT_EQ(indexOf(0x1234), -1);
  ExecutionCountCache::markForTranslation(0x1234);
  // The mark stores the threshold plus two, 10 + 2, so the very next arrival asks.
  EXPECT_EQ(ExecutionCountCache::getCount(0x1234), 12u);
  EXPECT_EQ(count(0x1234, 1), 1u);
}

TEST_F(ExecutionCount, ReplacementWordEvictionAndVictimSwap) {
  EXPECT_EQ(ExecutionCountCache::replacementWord(), 0x51F6C929u);
  const std::uint32_t base = 0x1000;
  const unsigned set = ExecutionCountCache::setOf(base) * ExecutionCountCache::WAYS;
  for (std::uint32_t way = 0; way < 4; ++way) count(base + way * SET_STRIDE, 1 + way);  // counts 0, 1, 2, 3
  EXPECT_EQ(ExecutionCountCache::replacementWord(), 0x51F6C929u);                       // empty ways need no choice
  EXPECT_EQ(indexOf(base + 2 * SET_STRIDE), static_cast<int>(set + 2));

  // A fifth address: way 2 goes to victim entry 2.
  count(base + 4 * SET_STRIDE, 1);
  EXPECT_EQ(ExecutionCountCache::replacementWord(), 0xED925376u);
  EXPECT_EQ(ExecutionCountCache::entryAt(set + 2).address, base + 4 * SET_STRIDE);
  EXPECT_EQ(ExecutionCountCache::entryAt(VICTIMS + 2).address, base + 2 * SET_STRIDE);
  EXPECT_EQ(ExecutionCountCache::entryAt(VICTIMS + 2).count, 2u);

  // Counting it again swaps it, with its count, into way 0; way 0 goes to victim entry 2.
  count(base + 2 * SET_STRIDE, 1);
  EXPECT_EQ(ExecutionCountCache::replacementWord(), 0xDDF6C958u);
  EXPECT_EQ(ExecutionCountCache::entryAt(set + 0).address, base + 2 * SET_STRIDE);
  // The count moved with the entry: three arrivals had left 2, and this one makes it 3.
  EXPECT_EQ(ExecutionCountCache::entryAt(set + 0).count, 3u);
  EXPECT_EQ(ExecutionCountCache::entryAt(VICTIMS + 2).address, base);
  EXPECT_EQ(ExecutionCountCache::entryAt(VICTIMS + 2).count, 0u);

  // One more eviction shows the next word.
  count(base + 5 * SET_STRIDE, 1);
  EXPECT_EQ(ExecutionCountCache::replacementWord(), 0x59BBEDC1u);
}

struct InvalidateCase {
  const char* name;
  std::uint32_t threshold;
  std::uint32_t low, high;
};

TEST_F(ExecutionCount, InvalidateRangeEmptiesExactlyTheRange) {
  // Both bounds are inclusive. The large range ends at 0x7000 + 0x7FFC = 0xEFFC, so 0x6FFC and
  // 0xF000 lie just outside it.
  const InvalidateCase cases[] = {
      {"threshold 0 changes nothing", 0, 0, 0xFFFFFFFE},
      {"large range examines every entry", 10, 0x7000, 0x7000 + 4 * 8191},
      {"sets in order, and the victims", 10, 0x8000, 0x800C},
      {"wrapping set index, and the victims", 10, 0x7FF8, 0x8008},
  };
  for (const InvalidateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExecutionCountCache::resetForTesting();
    Scoped<std::uint32_t> threshold(&TRANSLATION_THRESHOLD, c.threshold);
    const std::uint32_t addresses[] = {0x6FFC, 0x7000, 0x7FF8, 0x7FFC, 0x8004, 0x8008, 0x800C, 0xF000, 0x8000};
    for (std::uint32_t a : addresses) count(a, 2);
    // More addresses of set 0 until 0x8000 has been evicted into the victim set.
    for (std::uint32_t k = 0; k < 64 && indexOf(0x8000) < static_cast<int>(VICTIMS); ++k) {
      count(0x10000 + k * SET_STRIDE, 1);
    }
    // Had 0x8000 dropped out of the victims too, indexOf() would give -1, the loop would run to
    // its limit, and the test would stop here.
    ASSERT_GE(indexOf(0x8000), static_cast<int>(VICTIMS));
    ExecutionCountCache::invalidateRange(c.low, c.high);
    for (std::uint32_t a : addresses) {
      bool inRange = c.threshold != 0 && a >= c.low && a <= c.high;
      EXPECT_EQ(indexOf(a) == -1, inRange) << std::hex << a;
    }
  }
}

}  // namespace
