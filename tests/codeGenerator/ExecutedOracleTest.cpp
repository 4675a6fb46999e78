// The block drivers and the block exits, executed against the IR reference evaluator.
#include <gtest/gtest.h>

#include "ExecutedOracle.h"

namespace codegentest {
namespace {

constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, UNPINNED = 12, OTHER_UNPINNED = 13;
constexpr std::uint32_t NEXT = 0x08049000, TAKEN = 0x0804A000;

class BlockDriverTest : public ExecutedOracleTest, public ::testing::WithParamInterface<Driver> {};

OracleState entryState() {
  OracleState state;
  for (std::uint32_t id = 0; id < 16; ++id) state.registers[id] = 0x01010101u * (id + 1);
  return state;
}

// Register moves between pinned and register-file registers, and a jump to a known block.
TEST_P(BlockDriverTest, RegisterMovesAndAKnownExitAgreeWithTheEvaluator) {
  writeRegister(EAX, readRegister(ECX));
  writeRegister(UNPINNED, readRegister(EDX));
  writeRegister(OTHER_UNPINNED, readRegister(EAX));
  writeRegister(EDX, readRegister(UNPINNED));
  exitTo(NEXT);
  EXPECT_TRUE(agree(run(GetParam(), entryState())));
}

// The value tested against zero chooses between two known blocks.
TEST_P(BlockDriverTest, ANonZeroTestLeavesForTheBlockItsValueChooses) {
  for (std::uint32_t value : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    OracleState state = entryState();
    state.registers[UNPINNED] = value;
    writeRegister(EAX, readRegister(UNPINNED));
    branchExit(readRegister(UNPINNED), TAKEN, NEXT);
    EXPECT_TRUE(agree(run(GetParam(), state)));
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, BlockDriverTest, ::testing::Values(Driver::ALTERNATIVE, Driver::MAIN));

}  // namespace
}  // namespace codegentest
