/*
 * Checks the rule that the translator's text, data and heap must lie at or above 4 GiB, first on a
 * sample of the running program and then on made-up extents.
 */
#include <gtest/gtest.h>

#include "fuse/Tppc/TranslatorPlacement.h"

// Test programs are linked as PIEs above 4 GiB; the translator checks its own placement at start.
TEST(TranslatorPlacement, TextDataAndHeapLieAboveFourGiB) {
  const TranslatorPlacement::Extent extent = TranslatorPlacement::sample();
  EXPECT_GE(extent.textAddress, TranslatorPlacement::subjectSpaceEnd);
  EXPECT_GE(extent.dataAddress, TranslatorPlacement::subjectSpaceEnd);
  EXPECT_GE(extent.heapAddress, TranslatorPlacement::subjectSpaceEnd);
  EXPECT_TRUE(TranslatorPlacement::liesAboveSubjectSpace(extent));
}

TEST(TranslatorPlacement, AnyLowExtentIsRefused) {
  // A low address is tried in each position. The last two checks fix the boundary: 0xffffffff is
  // refused, 0x100000000 accepted.
  const std::uint64_t high = 0x7000000000ULL, low = 0x10000000ULL;
  EXPECT_FALSE(TranslatorPlacement::liesAboveSubjectSpace({low, high, high}));
  EXPECT_FALSE(TranslatorPlacement::liesAboveSubjectSpace({high, low, high}));
  EXPECT_FALSE(TranslatorPlacement::liesAboveSubjectSpace({high, high, 0xffffffffULL}));
  EXPECT_TRUE(TranslatorPlacement::liesAboveSubjectSpace({high, high, 0x100000000ULL}));
}
