// The builders against the interpreter once more under the byte orders qemu-ppc64 does not
// run: the register file byte-swapped and subject memory accessed in natural order.
#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"

namespace {

class BuilderByteOrders : public oracle::GeneratedDecoder<oracle::ByteOrderOracle> {};

TEST_F(BuilderByteOrders, TheProbeTablesAgreeWithTheInterpreter) {
  for (const char* table : {"mov", "movement", "stack", "branch", "cmov", "additive", "incdec", "logic", "muldiv",
                            "flagmisc", "shift", "bits", "exchange", "strings", "system"}) {
    SCOPED_TRACE(table);
    agreesOnTable(table, oracle::crossesIntoTheMappedPage);
  }
}

}  // namespace
