// The run glue keeps the host's callee-saved vector registers (v20-v31) across a block only
// where the host has a vector unit: without one their instructions are illegal, so the glue
// neither saves nor restores them.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "CodeGeneratorHarness.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

namespace codegentest {
namespace {

// v20's bytes all 1, as the test's own value before the block.
void setV20ToOnes() { asm volatile(".machine push\n.machine altivec\nvspltisb 20, 1\n.machine pop" ::: "memory"); }

std::uint8_t firstByteOfV20() {
  alignas(16) std::uint8_t bytes[16];
  asm volatile(".machine push\n.machine altivec\nstvx 20, 0, %0\n.machine pop" : : "r"(bytes) : "memory");
  return bytes[0];
}

using RunGlueVectors = BackEndTest;

TEST_F(RunGlueVectors, v20IsKeptAcrossABlockOnlyWithAVectorUnit) {
  for (const bool vectorUnit : {true, false}) {
    SCOPED_TRACE(vectorUnit ? "with a vector unit" : "without");
    ScopedLink<bool> gate(BE_TARSEL_VMX, vectorUnit);
    restartBuffer();
    backEnd.emit(ppcVspltisb(20, 5));
    backEnd.emit(ppcBlr());
    setV20ToOnes();
    run();
    EXPECT_EQ(firstByteOfV20(), vectorUnit ? 1 : 5);
  }
}

}  // namespace
}  // namespace codegentest
