// The x87 instructions that one interpreter routine carries out, through the decoder
// instance: each changes exactly what its routine changes and moves EIP past itself.
#include <sys/mman.h>

#include <vector>

#include "X87RoutineBench.h"

namespace {

using interpbench::Bench;

constexpr std::uint32_t CODE = 0x24000000;

class X87RoutineHandlers : public x87bench::X87RoutineTest {
 protected:
  void SetUp() override {
    X87RoutineTest::SetUp();
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
  }
  X86NInstruction<InstructionFetchBuffer>* record = nullptr;
  SubjectExecutionState restartedAt;
};

// FWAIT: no x87 exception is ever pending, so it only advances.
TEST_F(X87RoutineHandlers, WaitOnlyAdvances) {
  for (bool mode : {false, true}) {
    useMode(mode);
    setStack({1.0, 2.0});
    x87()->runningTag |= X86CompatibilityTag::X87_STACK_FAULT;
    bench.state()->eip = CODE;
    std::uint64_t tag = x87()->runningTag;
    std::vector<std::uint32_t> before = bench.snapshot();
    EXPECT_FALSE(bench.runInstruction({0x9B}, CODE, &record, &restartedAt));
    EXPECT_EQ(bench.state()->eip, CODE + 1);
    bench.state()->eip = CODE;
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(x87()->runningTag, tag);
  }
}

}  // namespace
