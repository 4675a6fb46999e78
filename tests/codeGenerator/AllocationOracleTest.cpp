/*
 * Runs seeded random blocks through the allocation oracle and requires the register file and data
 * page left by the allocated code to equal those of the evaluator. Each parameter set fixes the
 * spill policy and three switches; the seed picks the block, and an extra draw number shifts the
 * allocator's own random choices. Every run gets a fresh GenerationContext, so no block inherits
 * state from the one before.
 */
#include <string>

#include <gtest/gtest.h>

#include "AllocationOracle.h"

namespace {

struct OracleCase {
  std::int32_t spillPolicy;
  bool sseEnabled;
  bool schedule;
  bool unpinDead;
};

class AllocationOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(AllocationOracleTest, randomBlocksComputeWhatTheEvaluatorComputes) {
  const OracleCase& c = GetParam();
  std::uint32_t spilled = 0;
  std::uint32_t mostLive = 0;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    GenerationContext context;
    const OracleRun run =
        runAllocationOracle(&context, OracleSettings{seed, c.spillPolicy, c.sseEnabled, c.schedule, c.unpinDead});
    EXPECT_EQ(run.invariantFailure, "");
    // The sizes are asserted first because the loop below indexes both vectors by the expected
    // size.
    ASSERT_EQ(run.actual.size(), run.expected.size());
    for (std::uint32_t id = 0; id < run.expected.size(); ++id)
      ASSERT_EQ(run.actual[id], run.expected[id]) << "register file word " << id;
    EXPECT_EQ(run.actualMemory, run.expectedMemory);
    spilled += run.spills;
    mostLive = std::max(mostLive, run.maxLive);
  }
  // Both figures are taken over all 12 seeds, so a single block with little pressure is allowed,
  // but a parameter set that never had more than 30 live values or never spilled would prove
  // nothing about spilling.
  EXPECT_GT(mostLive, 30u) << "more live values than general registers";
  EXPECT_GT(spilled, 0u);
}

// Other draws of the allocator's random choices: a result tied to an operand was copied over
// another operand's register, and a rematerialisation read a dead value from a register a
// node had clobbered.
TEST_P(AllocationOracleTest, otherDrawsOfTheAllocatorsRandomComputeTheSame) {
  const OracleCase& c = GetParam();
  for (std::uint32_t draws : {2u, 5u}) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
      SCOPED_TRACE(std::to_string(draws) + " " + std::to_string(seed));
      GenerationContext context;
      OracleSettings settings{seed, c.spillPolicy, c.sseEnabled, c.schedule, c.unpinDead};
      settings.randomDraws = draws;
      const OracleRun run = runAllocationOracle(&context, settings);
      EXPECT_EQ(run.invariantFailure, "");
      EXPECT_EQ(run.actual, run.expected);
      EXPECT_EQ(run.actualMemory, run.expectedMemory);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, AllocationOracleTest,
                         ::testing::Values(OracleCase{4, true, false, false}, OracleCase{7, true, true, false},
                                           OracleCase{11, true, true, false}, OracleCase{7, false, true, false},
                                           OracleCase{11, false, false, false}, OracleCase{4, false, true, false},
                                           OracleCase{7, true, true, true}, OracleCase{11, false, true, true}));

}  // namespace
