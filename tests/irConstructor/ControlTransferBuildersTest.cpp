// The control-transfer builders against the interpreter (the branch, farbranch and cmov
// tables' cases and seeded states in both code sizes) and the exits and stack effects they
// build: folded conditions, 16-bit targets, RET imm16, ENTER, CMOVcc's read, and the far
// jumps, calls and returns.
#include <cstring>

#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "irBuilders/common/FoldingShapes.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irManager/common/ResultDestination.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace controlTransferBuildersTest {

namespace {

using namespace singleinstruction;
using oracle::OracleCase;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t SP0 = STACK + 0x800;  // the fixture's ESP

class ControlTransferBuilders : public oracle::GeneratedDecoder<oracle::OracleHarness> {
 protected:
  // The register writes of `id` in the block.
  std::vector<ResultDestination*> writesOf(std::uint32_t id) {
    std::vector<ResultDestination*> writes, of;
    ir()->collectRegisterWrites(&writes);
    for (ResultDestination* write : writes)
      if (write->getRegID() == id) of.push_back(write);
    return of;
  }
};

TEST_F(ControlTransferBuilders, AgreeWithTheInterpreterOnTheBranchTable) { agreesOnTable("branch"); }

TEST_F(ControlTransferBuilders, AgreeWithTheInterpreterOnTheCmovTable) { agreesOnTable("cmov"); }

// A null selector's fault is the run-time segment load's to raise: those cases are listed
// and left out.
TEST_F(ControlTransferBuilders, AgreeWithTheInterpreterOnTheFarbranchTable) {
  std::vector<std::string> nullSelectors;
  for (const OracleCase& c : oracle::probeCases("farbranch", [](const Bytes&) { return true; })) {
    // The bench maps the probe's unmapped page: a selector read there is 0.
    if (c.name.find("selector 0") != std::string::npos || c.name.find(" 0:") != std::string::npos ||
        c.name.find("far [unmapped]") != std::string::npos || c.name.find("retf from unmapped") != std::string::npos) {
      nullSelectors.push_back(c.name);
      continue;
    }
    EXPECT_EQ(differences(c), "") << c.name;
  }
  std::printf("%zu null-selector cases are left to the run-time segment load:\n", nullSelectors.size());
  for (const std::string& name : nullSelectors) std::printf("  %s\n", name.c_str());
}

TEST_F(ControlTransferBuilders, AgreeWithTheInterpreterOnSeededStatesInBothCodeSizes) {
  const oracle::SeededForm forms[] = {
      {"jl rel8", {0x7C, 0x10}},
      {"jbe rel32", {0x0F, 0x86, 0x00, 0x01, 0x00, 0x00}},
      {"jp rel16", {0x66, 0x0F, 0x8A, 0x10, 0x00}},
      {"loop", {0xE2, 0xF0}, {{REG_ECX, 2}}},
      {"loope cx", {0x67, 0xE1, 0xF0}, {{REG_ECX, 0x10001}}},
      {"loopne", {0xE0, 0xF0}, {{REG_ECX, 3}}},
      {"jecxz", {0xE3, 0x08}},
      {"jcxz", {0x67, 0xE3, 0x08}, {{REG_ECX, 0xFFFF0000}}},
      {"call rel32", {0xE8, 0x00, 0x02, 0x00, 0x00}},
      {"jmp [ebx]", {0xFF, 0x23}},
      {"call ebx", {0xFF, 0xD3}},
      {"66 call [ebx]", {0x66, 0xFF, 0x13}},
      {"ret", {0xC3}},
      {"ret 12", {0xC2, 0x0C, 0x00}},
      {"leave", {0xC9}},
      {"66 leave", {0x66, 0xC9}},
      {"enter 8,2", {0xC8, 0x08, 0x00, 0x02}},
      {"cmovg ecx,[ebx]", {0x0F, 0x4F, 0x0B}},
      {"cmovs dx,si", {0x66, 0x0F, 0x48, 0xD6}},
      {"16-bit code: jne rel8", {0x75, 0x20}, {}, Tag::CODE16},
      {"16-bit code: jae rel16", {0x0F, 0x83, 0x00, 0x10}, {}, Tag::CODE16},
      {"16-bit code: loop cx", {0xE2, 0xF0}, {{REG_ECX, 0x30001}}, Tag::CODE16},
      {"16-bit code: jmp rel8", {0xEB, 0x40}, {}, Tag::CODE16},
      {"16-bit code: call rel16", {0xE8, 0x00, 0x10}, {}, Tag::CODE16},
      {"16-bit code: ret", {0xC3}, {}, Tag::CODE16},
      {"16-bit code: cmovb ax,cx", {0x0F, 0x42, 0xC1}, {}, Tag::CODE16},
      {"16-bit code: 66 cmovle eax,edi", {0x66, 0x0F, 0x4E, 0xC7}, {}, Tag::CODE16},
  };
  for (const oracle::SeededForm& form : forms) {
    oracle::SeededForm c = form;
    // The frame pointer lies in the stack the fixture's ESP points into.
    c.registers.push_back({REG_EBP, SP0 + 0x40});
    agreesOnRandomStates(c, 63, 6, {REG_EBX});
  }
}

TEST_F(ControlTransferBuilders, AConditionThatFoldsExtendsTheBlockToItsTarget) {
  // STC; JB +2; two bytes skipped; NOP.
  const BlockOutcome outcome = run({0xF9, 0x72, 0x02, 0xF4, 0xF4, 0x90}, 0, 3);
  EXPECT_EQ(delegate().instructionCount, 3u);
  EXPECT_NE(context.exitMode, X86IRConstructorContext::EXIT_CONDITIONAL);
  EXPECT_EQ(outcome.nextAddress, CODE + 6);
}

TEST_F(ControlTransferBuilders, SixteenBitTargetsWrapInThirtyTwoBitCode) {
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t target;
  } cases[] = {{"66 jmp rel16", {0x66, 0xE9, 0x00, 0x10}, (CODE + 4 + 0x1000) & 0xFFFF},
               {"66 jmp rel8", {0x66, 0xEB, 0x10}, (CODE + 3 + 0x10) & 0xFFFF},
               {"66 jo rel16 taken", {0x66, 0x0F, 0x80, 0xFC, 0x0F}, (CODE + 5 + 0xFFC) & 0xFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bench.setWord(REG_OF, 1);
    EXPECT_EQ(run(c.code).nextAddress, c.target);
  }
}

TEST_F(ControlTransferBuilders, RetReleasesItsImmediateAfterTheOffset) {
  put32(SP0, CODE + 0x40);
  bench.setWord(REG_ESP, SP0);
  const BlockOutcome outcome = run({0xC2, 0x08, 0x00});
  EXPECT_EQ(outcome.registers[REG_ESP], SP0 + 12);
  EXPECT_EQ(outcome.nextAddress, CODE + 0x40);
}

// ENTER 16,3 pushes EBP, copies the enclosing frames' two pointers and pushes the new
// frame's; ESP ends 16 bytes below the last item, as on x86.
TEST_F(ControlTransferBuilders, EnterCopiesTheEnclosingFramePointers) {
  const std::uint32_t oldFrame = SP0 + 0x40;
  put32(oldFrame - 4, 0xF1F1F1F1);
  put32(oldFrame - 8, 0xF2F2F2F2);
  bench.setWord(REG_EBP, oldFrame);
  bench.setWord(REG_ESP, SP0);
  const BlockOutcome outcome = run({0xC8, 0x10, 0x00, 0x03});
  const std::uint32_t frame = SP0 - 4;
  EXPECT_EQ(get32(frame), oldFrame);
  EXPECT_EQ(get32(frame - 4), 0xF1F1F1F1u);
  EXPECT_EQ(get32(frame - 8), 0xF2F2F2F2u);
  EXPECT_EQ(get32(frame - 12), frame);
  EXPECT_EQ(outcome.registers[REG_EBP], frame);
  EXPECT_EQ(outcome.registers[REG_ESP], frame - 12 - 16);
}

TEST_F(ControlTransferBuilders, CmovneFromMemoryReadsItWhenTheConditionIsFalse) {
  bench.setWord(REG_ZF, 1);
  bench.setWord(REG_ECX, 0x1234);
  put32(DATA, 0x5678);
  BlockOutcome outcome = run({0x0F, 0x45, 0x0D, 0x00, 0x00, 0x20, 0x25});  // cmovne ecx,[DATA]
  EXPECT_FALSE(outcome.faulted);
  EXPECT_EQ(outcome.registers[REG_ECX], 0x1234u);
  outcome = run({0x0F, 0x45, 0x0D, 0x00, 0x00, 0x21, 0x25});  // cmovne ecx,[DATA_END]
  EXPECT_TRUE(outcome.faulted) << "the unreadable source faults";
}

// To the flat code selector 0x23 the block leaves in 32-bit code with a zero CS base;
// any other selector plants the descriptor load, may not extend and adds the loaded base.
TEST_F(ControlTransferBuilders, FarJumpsToTheFlatSelectorAndToOthers) {
  facts.modes.extensionAllowed = 0;
  BlockOutcome outcome = run({0xEA, 0x34, 0x12, 0x23, 0x00}, Tag::CODE16 | Tag::CS_BASE);
  EXPECT_EQ(context.exitTag & (Tag::CODE16 | Tag::CS_BASE), 0u);
  EXPECT_EQ(outcome.nextAddress, 0x1234u);
  EXPECT_EQ(outcome.registers[REG_CS], 0x23u);
  EXPECT_EQ(outcome.registers[REG_CS_BASE], 0u);
  EXPECT_EQ(data().noExtension, 0);

  facts.modes.extensionAllowed = 1;
  run({0xEA, 0x78, 0x56, 0x34, 0x12, 0x1B, 0x00});
  EXPECT_EQ(data().noExtension, 1);
  EXPECT_EQ(data().exitTagFromThread, 1);
  EXPECT_EQ((context.exitTag & Tag::PENDING_UPDATE_MASK) >> Tag::PENDING_UPDATE_SHIFT, 3u);
  ASSERT_EQ(context.exitMode, X86IRConstructorContext::EXIT_COMPUTED);
  // The offset plus the base the lookup gives.
  Expression* target = context.target;
  ASSERT_EQ(target->operandCount, 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(target->immediates[0]), 0x12345678u);
  Expression* base = target->operands[0];
  ASSERT_EQ(base->expressionType, MultiResultNodeExpr::TYPE);
  EXPECT_EQ(base->operands[0]->expressionType, X86ThreeOperandExpr::TYPE) << "the loaded CS base";
}

TEST_F(ControlTransferBuilders, AFarPointerInARegisterIsAnIllegalInstruction) {
  for (const Bytes& code : {Bytes{0xFF, 0xD8}, Bytes{0x66, 0xFF, 0xD9}, Bytes{0xFF, 0xE8}, Bytes{0x66, 0xFF, 0xEB}}) {
    SCOPED_TRACE(static_cast<int>(code.back()));
    bench.setWord(REG_ESP, SP0);
    const BlockOutcome outcome = run(code);
    EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst);
    EXPECT_EQ(outcome.registers[REG_ESP], SP0);
  }
}

TEST_F(ControlTransferBuilders, FarCallPushesCSThenTheNextAddress) {
  bench.setWord(REG_ESP, SP0);
  const BlockOutcome outcome = run({0x9A, 0x00, 0x10, 0x00, 0x00, 0x23, 0x00});
  EXPECT_EQ(get32(SP0 - 4), 0x23u);
  EXPECT_EQ(get32(SP0 - 8), CODE + 7);
  EXPECT_EQ(outcome.registers[REG_ESP], SP0 - 8);
  EXPECT_EQ(outcome.nextAddress, 0x1000u);
  EXPECT_EQ(writesOf(REG_ESP).size(), 1u);
}

// RETF pops the offset and CS and writes ESP once, past both items and the release; at a
// 16-bit operand size the items are words and the offset 16 bits.
TEST_F(ControlTransferBuilders, FarReturnWritesTheStackPointerOnceAfterBothPops) {
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t esp;
    std::uint32_t target;
  } cases[] = {
      {"retf 8", {0xCA, 0x08, 0x00}, SP0 + 16, 0xABCD1000},
      {"retf", {0xCB}, SP0 + 8, 0xABCD1000},
      {"66 retf", {0x66, 0xCB}, SP0 + 4, 0x1000},
      {"66 retf 4", {0x66, 0xCA, 0x04, 0x00}, SP0 + 8, 0x1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool words = c.code[0] == 0x66;
    put32(SP0, 0xABCD1000);
    if (words)
      put16(SP0 + 2, 0x23);
    else
      put32(SP0 + 4, 0x23);
    bench.setWord(REG_ESP, SP0);
    const BlockOutcome outcome = run(c.code);
    EXPECT_EQ(outcome.registers[REG_ESP], c.esp);
    EXPECT_EQ(outcome.registers[REG_CS], 0x23u);
    EXPECT_EQ(outcome.nextAddress, c.target);
    EXPECT_EQ(writesOf(REG_ESP).size(), 1u);
  }
}

}  // namespace

}  // namespace controlTransferBuildersTest
