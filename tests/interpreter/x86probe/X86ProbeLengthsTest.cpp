// Every instruction of the MMX, SSE and SSE2 probe tables, decoded by both decoder
// instances, against the length the i686 assembler gives it (probelengths.py assembles the
// disassembly of each case's bytes). The IR decoder instance runs with its real builders,
// which take every byte of the instruction: the one-instruction block continues at the
// instruction's end. The interpreter's MMX and SSE operand classes read nothing (their
// methods stop in front of the instruction for the translator), so its instance reaches a
// method that stops, leaves EIP at the instruction and reads no byte past its end. The
// undefined encodings (no assembled length) are left to the tables' SIGILL cases.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IRFrontEndBench.h"
#include "ProbeMetadata.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

namespace {

using namespace singleinstruction;
typedef X86CompatibilityTag Tag;

struct AssembledInstruction {
  const char* table;
  const char* name;  // the first case of the table with these bytes
  std::uint8_t bytes[15];
  std::uint32_t size;
  std::uint32_t assembled;  // the assembler's length for the disassembly of the bytes
  const char* text;         // that disassembly
};

const AssembledInstruction ASSEMBLED[] = {
#include "x86probe_lengths.inc"
};

std::string hex(const AssembledInstruction& a) {
  std::string out;
  static const char digits[] = "0123456789ABCDEF";
  for (std::uint32_t i = 0; i < a.size; ++i)
    out += std::string(i ? " " : "") + digits[a.bytes[i] >> 4] + digits[a.bytes[i] & 15];
  return out;
}

class X86ProbeLengths : public IRFrontEndBench, public ::testing::WithParamInterface<std::string> {
 protected:
  X86ProbeLengths() {
    dispatch16 = irDispatchBlock16;
    dispatch32 = irDispatchBlock32;
  }

  // The instruction at CODE followed by NOPs, so a decoder that reads on takes them.
  static void place(const AssembledInstruction& a) {
    std::memset(Bench::host(CODE), 0x90, 32);
    std::memcpy(Bench::host(CODE), a.bytes, a.size);
  }

  // The address the IR decoder's one-instruction block continues at, in MMX state with the
  // SSE unit owning the rounding mode (no builder ends the block in front of itself).
  std::uint32_t irLength(const AssembledInstruction& a) {
    place(a);
    context.maximumInstructions = 1;
    decode(CODE, Tag::SSE | Tag::MMX);
    EXPECT_EQ(context.notTranslatable, 0u);
    return context.currentAddress - CODE;
  }

  interpbench::Scoped<bool> mmx{&MMX_ENABLED, true};
  interpbench::Scoped<bool> sse{&SSE_ENABLED, true};
  interpbench::Scoped<bool> sse2{&SSE2_ENABLED, true};
};

TEST_P(X86ProbeLengths, BothDecodersTakeTheAssembledLength) {
  std::size_t count = 0;
  for (const AssembledInstruction& a : ASSEMBLED) {
    if (GetParam() != a.table) continue;
    ++count;
    SCOPED_TRACE(std::string(a.name) + ": " + hex(a) + " (" + a.text + ")");
    EXPECT_EQ(a.size, a.assembled) << "the case's bytes are not one whole instruction";
    EXPECT_EQ(irLength(a), a.assembled) << "the IR decoder";

    place(a);
    Record* record = beginInterpretedInstruction(bench.interpreter, CODE);
    ASSERT_NE(record, nullptr);
    const std::uint32_t first = record->fetch8();
    const std::uint32_t length = X86InterpreterInstanceB::block.entries[first](&bench.interpreter->delegate, record);
    EXPECT_EQ(record->invalid, 0u) << "the interpreter refused it";
    EXPECT_EQ(bench.interpreter->stopFlag, 1u) << "the interpreter carried it out";
    EXPECT_EQ(bench.state()->eip, CODE);
    EXPECT_EQ(length, record->cursor - record->start);
    EXPECT_LE(length, a.assembled) << "the interpreter read past the instruction";
  }
  EXPECT_NE(count, 0u) << "no instruction of the table was assembled";
}

INSTANTIATE_TEST_SUITE_P(Tables, X86ProbeLengths, ::testing::ValuesIn(x86probe::tableList(VEXA_X86PROBE_LENGTH_TABLES)),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
