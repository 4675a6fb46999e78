/*
 * Checks two steps that make emitted code ready to run: reversing the bytes of its words and
 * flushing the instruction cache over it. The reversal walks a range up to a marker word or the
 * range's end and skips regions recorded while emitting. The cache test replaces the four cache
 * instructions by recorders and compares the order of operations.
 */
#include <vector>

#include <gtest/gtest.h>

#include "CodeGeneratorHarness.h"
#include "codeGenerator/Tppc/BackEndLinks.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;

namespace {

using ByteOrder = BackEndTest;

// For the numbers used here, below 14, the low byte never equals the top byte 0x10, so a reversed
// word cannot pass for an unreversed one: 0x10203001 becomes 0x01302010.
std::uint32_t wordNumber(unsigned n) { return 0x10203000u + n; }

TEST_F(ByteOrder, OnlyTheWordsBeforeTheEndMarkerAreReversed) {
  for (unsigned n = 0; n < 10; ++n) backEnd.emit(wordNumber(n));
  backEnd.emit(END_OF_CODE_MARKER);
  for (unsigned n = 11; n < 14; ++n) backEnd.emit(wordNumber(n));
  // The range is 64 words long, so it is the marker at word 10 that stops the reversal.
  backEnd.byteSwapCode(buffer.startAddress(), buffer.startAddress() + 4 * 64);
  for (unsigned n = 0; n < 10; ++n) EXPECT_EQ(code.words()[n], __builtin_bswap32(wordNumber(n))) << n;
  EXPECT_EQ(code.words()[10], END_OF_CODE_MARKER);
  for (unsigned n = 11; n < 14; ++n) EXPECT_EQ(code.words()[n], wordNumber(n)) << n;

  // Without a marker, up to the end.
  restartBuffer();
  for (unsigned n = 0; n < 4; ++n) backEnd.emit(wordNumber(n));
  // The end is exclusive: 12 bytes cover words 0 to 2, and word 3 stays.
  backEnd.byteSwapCode(buffer.startAddress(), buffer.startAddress() + 12);
  EXPECT_EQ(code.words()[2], __builtin_bswap32(wordNumber(2)));
  EXPECT_EQ(code.words()[3], wordNumber(3));
}

TEST_F(ByteOrder, AnUnreversedRegionKeepsItsWordsAsEmittedAndTheListEmpties) {
  for (unsigned n = 0; n < 3; ++n) backEnd.emit(wordNumber(n));
  backEnd.openUnreversedRegion();
  for (unsigned n = 3; n < 7; ++n) backEnd.emit(wordNumber(n));
  backEnd.closeUnreversedRegion();
  for (unsigned n = 7; n < 9; ++n) backEnd.emit(wordNumber(n));
  backEnd.emit(END_OF_CODE_MARKER);
  ASSERT_NE(backEnd.unreversedRegions.head, nullptr);
  // Words 3 to 6 give 4 * 4 = 16 bytes; the end is the address after the last word.
  EXPECT_EQ(backEnd.unreversedRegions.head->item.end - backEnd.unreversedRegions.head->item.start, 16u);
  backEnd.byteSwapCode(buffer.startAddress(), buffer.position());
  for (unsigned n = 0; n < 9; ++n) {
    const bool kept = n >= 3 && n < 7;
    EXPECT_EQ(code.words()[n], kept ? wordNumber(n) : __builtin_bswap32(wordNumber(n))) << n;
  }
  EXPECT_TRUE(backEnd.unreversedRegions.isEmpty());
  EXPECT_EQ(backEnd.unreversedRegions.tail, nullptr);
  // Regions of several blocks, each swapped back; the list empties whatever the range.
  backEnd.openUnreversedRegion();
  backEnd.closeUnreversedRegion();
  backEnd.openUnreversedRegion();
  backEnd.closeUnreversedRegion();
  backEnd.byteSwapCode(buffer.startAddress(), buffer.startAddress());
  EXPECT_TRUE(backEnd.unreversedRegions.isEmpty());
}

// What the cache maintenance did, in order: 'd' dcbf, 's' sync, 'i' icbi, 'y' isync.
std::vector<std::pair<char, TargetAddress>> cacheOperations;

TEST(InstructionCache, FlushTouchesEachLineOfTheRangeOnce) {
  ScopedLink<decltype(BackEndLinks::flushDataCacheLine)> flush(
      BackEndLinks::flushDataCacheLine, [](TargetAddress line) { cacheOperations.push_back({'d', line}); });
  ScopedLink<decltype(BackEndLinks::orderCacheOperations)> order(BackEndLinks::orderCacheOperations,
                                                                 [] { cacheOperations.push_back({'s', 0}); });
  ScopedLink<decltype(BackEndLinks::invalidateInstructionCacheLine)> invalidate(
      BackEndLinks::invalidateInstructionCacheLine, [](TargetAddress line) { cacheOperations.push_back({'i', line}); });
  ScopedLink<decltype(BackEndLinks::discardPrefetchedInstructions)> discard(
      BackEndLinks::discardPrefetchedInstructions, [] { cacheOperations.push_back({'y', 0}); });
  using Operations = std::vector<std::pair<char, TargetAddress>>;
  struct Case {
    TargetAddress start;
    std::uint64_t length;
    Operations expected;
  };
  // Lines are stepped in 32 bytes: 8 bytes from 0x1001C reach 0x10023 and so touch the lines at
  // 0x10000 and 0x10020. Data lines must be written back and synced before the instruction lines
  // are invalidated, or a refetch could bring in stale words. A zero length does nothing, not even
  // the sync.
  const Case cases[] = {
      {0x1001C, 8, {{'d', 0x10000}, {'d', 0x10020}, {'s', 0}, {'i', 0x10000}, {'i', 0x10020}, {'y', 0}}},
      {0x10000, 32, {{'d', 0x10000}, {'s', 0}, {'i', 0x10000}, {'y', 0}}},
      {0x1001C, 0, {}},
  };
  for (const Case& c : cases) {
    cacheOperations.clear();
    flushInstructionCache(c.start, c.length);
    EXPECT_EQ(cacheOperations, c.expected) << std::hex << c.start << " " << c.length;
  }
}

}  // namespace
