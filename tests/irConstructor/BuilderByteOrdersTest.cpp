// The builders against the interpreter once more under the byte orders qemu-ppc64 does not
// run: the register file byte-swapped and subject memory accessed in natural order.
#include <gtest/gtest.h>

#include <string>

#include "GeneratedDecoderOracle.h"

namespace {

// One case per probe table, so that the tables spread over the shards.
class BuilderByteOrders : public oracle::GeneratedDecoder<oracle::ByteOrderOracle>,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(BuilderByteOrders, TheProbeTableAgreesWithTheInterpreter) {
  agreesOnTable(GetParam(), oracle::crossesIntoTheMappedPage);
}

INSTANTIATE_TEST_SUITE_P(Tables, BuilderByteOrders,
                         ::testing::Values("mov", "movement", "stack", "branch", "cmov", "additive", "incdec", "logic",
                                           "muldiv", "flagmisc", "shift", "bits", "exchange", "strings", "system"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
