// The x87 instructions that one interpreter routine carries out, through the decoder
// instance: each changes exactly what its routine changes and moves EIP past itself.
#include <sys/mman.h>

#include <algorithm>
#include <string>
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
  // Every register word as `words` holds it.
  void restore(const std::vector<std::uint32_t>& words) {
    std::copy(words.begin(), words.end(), bench.context->registers);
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

// Each instruction changes what its routine changes, and EIP moves past its two bytes.
TEST_F(X87RoutineHandlers, EachInstructionRunsItsRoutine) {
  typedef void (X86InterpreterCommon::*Routine)();
  const struct {
    std::uint8_t modrm;
    Routine routine;
  } cases[] = {
      {0xE0, &X86InterpreterCommon::doFchs},    {0xE1, &X86InterpreterCommon::doFabs},
      {0xE5, &X86InterpreterCommon::doFxam},    {0xF4, &X86InterpreterCommon::doFxtract},
      {0xFE, &X86InterpreterCommon::doFsin},    {0xFF, &X86InterpreterCommon::doFcos},
      {0xFB, &X86InterpreterCommon::doFsincos}, {0xF2, &X86InterpreterCommon::doFptan},
      {0xFA, &X86InterpreterCommon::doFsqrt},   {0xF0, &X86InterpreterCommon::doF2xm1},
      {0xF3, &X86InterpreterCommon::doFpatan},  {0xF1, &X86InterpreterCommon::doFyl2x},
      {0xF9, &X86InterpreterCommon::doFyl2xp1}, {0xFD, &X86InterpreterCommon::doFscale},
      {0xF8, &X86InterpreterCommon::doFprem},   {0xF5, &X86InterpreterCommon::doFprem1},
  };
  for (bool mode : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.modrm) + (mode ? " 80-bit" : " double"));
      useMode(mode);
      setStack({-0.75, 2.5});
      std::vector<std::uint32_t> start = bench.snapshot();
      std::uint64_t startTag = x87()->runningTag;
      (x87()->*c.routine)();
      std::vector<std::uint32_t> expected = bench.snapshot();
      std::uint64_t expectedTag = x87()->runningTag;
      restore(start);
      x87()->runningTag = startTag;
      bench.state()->eip = CODE;
      EXPECT_FALSE(bench.runInstruction({0xD9, c.modrm}, CODE, &record, &restartedAt));
      EXPECT_EQ(bench.state()->eip, CODE + 2);
      EXPECT_EQ(bench.snapshot(), expected);
      EXPECT_EQ(x87()->runningTag, expectedTag);
    }
  }
}

}  // namespace
