// The words of the locked sequences in both byte orders against the cross assembler: a
// byte, a halfword and a word add, the little-endian ones as words only (this host runs
// big-endian; the big-endian ones also run in the executed tests).
#include <gtest/gtest.h>

#include <vector>

#include "GoldenSequences.h"
#include "NodeGenerateHarness.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

namespace lockedSequenceWordsTest {

DECLARE_GOLDEN(locked_add_byte_big);
DECLARE_GOLDEN(locked_add_halfword_big);
DECLARE_GOLDEN(locked_add_word_big);
DECLARE_GOLDEN(locked_add_byte_little);
DECLARE_GOLDEN(locked_add_halfword_little);
DECLARE_GOLDEN(locked_add_word_little);

using namespace codegentest;

namespace {

using LockedSequenceWords = NodeGenerateTest;

constexpr std::uint32_t SYNC = 0x7C0004AC;
constexpr std::uint32_t BIG_ENDIAN_GLUE = 2, LITTLE_ENDIAN_GLUE = 1;

// The halfword and the word end with the call for an operand no reservation covers, whose
// descriptor address changes from build to build: their golden words stop at the branch
// over it, and the sequence still ends with sync.
TEST_F(LockedSequenceWords, AnAddAtEachSizeInEitherRunIsItsGoldenSequence) {
  struct Case {
    const char* name;
    std::uint32_t run;
    std::uint32_t size;
    std::vector<std::uint32_t> golden;
  };
  const Case cases[] = {
      {"byte, big-endian", BIG_ENDIAN_GLUE, 0, GOLDEN(locked_add_byte_big)},
      {"halfword, big-endian", BIG_ENDIAN_GLUE, 1, GOLDEN(locked_add_halfword_big)},
      {"word, big-endian", BIG_ENDIAN_GLUE, 2, GOLDEN(locked_add_word_big)},
      {"byte, little-endian", LITTLE_ENDIAN_GLUE, 0, GOLDEN(locked_add_byte_little)},
      {"halfword, little-endian", LITTLE_ENDIAN_GLUE, 1, GOLDEN(locked_add_halfword_little)},
      {"word, little-endian", LITTLE_ENDIAN_GLUE, 2, GOLDEN(locked_add_word_little)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLink<std::uint32_t> order(glueSelector, c.run);
    restart();
    AbstractOperation* n = node<AtomicAddExpr>({5, 6, 7, 104, 104, 14, 15, 16, 17, 18, 19});
    n->sizeType = c.size;
    generate(n);
    std::vector<std::uint32_t> words = emitted();
    ASSERT_GE(words.size(), c.golden.size());
    EXPECT_EQ(words.back(), SYNC);
    if (c.size != 0) words.resize(c.golden.size());
    EXPECT_EQ(words, c.golden);
  }
}

}  // namespace

}  // namespace lockedSequenceWordsTest
