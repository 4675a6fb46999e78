// The shift, rotate, bit, exchange, SETcc, byte-swap and conversion builders against the
// interpreter (the probe tables' cases and seeded states in both code sizes), and by the IR
// they build: one address for a memory destination's load and store, the bit tests'
// addressing, the locked nodes, CMPXCHG8B's and AAM 0's substitutes.
#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/common/FoldingShapes.h"

namespace {

using namespace singleinstruction;
using oracle::SeededForm;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

class OperationBuilders : public oracle::GeneratedDecoder<oracle::OracleHarness> {};

TEST_F(OperationBuilders, AgreeWithTheInterpreterOnTheShiftTable) {
  // The "fault ... by 1" cases cross from the window into the page after it, which the bench maps:
  // neither run faults, and the flags they compare in full include AF, which shifts leave
  // undefined. Both runs fault at that crossing in the differential programs.
  const std::vector<oracle::OracleCase> cases =
      oracle::probeCases("shift", [](const std::vector<std::uint8_t>&) { return true; });
  ASSERT_FALSE(cases.empty());
  for (const oracle::OracleCase& c : cases)
    if (c.name.find(" fault ") == std::string::npos || c.name.find(" by 1") == std::string::npos)
      EXPECT_EQ(differences(c), "") << c.name;
}
TEST_F(OperationBuilders, AgreeWithTheInterpreterOnTheBitsTable) { agreesOnTable("bits"); }
TEST_F(OperationBuilders, AgreeWithTheInterpreterOnTheExchangeTable) { agreesOnTable("exchange"); }

}  // namespace
