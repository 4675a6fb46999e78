// The scheduling tests' seeded random blocks, now generated as code by the block drivers
// and run, under the spill policies 4 (the alternative driver), 7 and 11 (the main one).
#include <cstdlib>

#include <gtest/gtest.h>

#include "AllocationOracle.h"
#include "ExecutedOracle.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"

namespace codegentest {
namespace {

struct PolicyCase {
  std::int32_t policy;
  Driver driver;
  std::int32_t spillPolicySwitch;  // SPILL_POLICY: 0 or less gives 7, above 0 gives 11
};

class RandomBlockCodeTest : public ExecutedOracleTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(RandomBlockCodeTest, SeededRandomBlocksRunAsTheEvaluatorComputes) {
  const PolicyCase& c = GetParam();
  const std::int32_t switchBefore = SPILL_POLICY;
  SPILL_POLICY = c.spillPolicySwitch;
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    // The allocator draws registers with the C library's random, seeded as the scheduling
    // tests seed it.
    srandom(seed);
    const RandomBlockState block = buildRandomBlock(ir(), seed, 0, ORACLE_WINDOW);
    fillStandInConstraints(&block.standIns);
    exitTo(0x08049000);
    OracleState state;
    state.registers = block.entry;
    std::copy(block.memory.begin(), block.memory.end(), state.window.begin());
    EXPECT_TRUE(agree(run(c.driver, state)));
    fillStandInConstraints(nullptr);
  }
  SPILL_POLICY = switchBefore;
}

INSTANTIATE_TEST_SUITE_P(Policies, RandomBlockCodeTest,
                         ::testing::Values(PolicyCase{4, Driver::ALTERNATIVE, 0}, PolicyCase{7, Driver::MAIN, 0},
                                           PolicyCase{11, Driver::MAIN, 1}),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) {
                           return "Policy" + std::to_string(info.param.policy);
                         });

}  // namespace
}  // namespace codegentest
