// The segment loads and the protection builders against the interpreter (the segment table,
// ARPL, BOUND and LAR cases and seeded states) and by the IR they build.
#include <string>

#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

using namespace singleinstruction;
typedef std::vector<std::uint8_t> Bytes;
typedef X86CompatibilityTag Tag;

class ProtectionBuilders : public oracle::GeneratedDecoder<oracle::OracleHarness> {};

TEST_F(ProtectionBuilders, AgreeWithTheInterpreterOnTheSegmentTable) {
  for (const oracle::OracleCase& c : oracle::probeCases("segment", [](const Bytes&) { return true; })) {
    EXPECT_EQ(differences(c), "") << c.name;
  }
}

TEST_F(ProtectionBuilders, AgreeWithTheInterpreterOnSeededStatesInBothCodeSizes) {
  const oracle::SeededForm forms[] = {
      {"arpl [ebx],cx", {0x63, 0x0B}},
      {"arpl dx,si", {0x63, 0xF2}},
      {"bound eax,[ebx]", {0x62, 0x03}},
      {"bound si,[ebx]", {0x66, 0x62, 0x33}},
      {"lar ecx,[ebx]", {0x0F, 0x02, 0x0B}},
      {"verw si", {0x0F, 0x00, 0xEE}},
      {"16-bit code: arpl [ebx],ax", {0x67, 0x63, 0x03}, {}, Tag::CODE16},
      {"16-bit code: bound ax,[ebx]", {0x67, 0x62, 0x03}, {}, Tag::CODE16},
      {"16-bit code: lsl dx,cx", {0x0F, 0x03, 0xD1}, {}, Tag::CODE16},
  };
  for (const oracle::SeededForm& form : forms) agreesOnRandomStates(form, 64, 8, {REG_EBX}, {REG_ESI, REG_ECX});
}

// ARPL [x],CX: 0x0010 with RPL 3 from CX stores 0x0013 with ZF 1; 0x0013 stays with ZF 0
// (ZF as the interpreter sets it).
TEST_F(ProtectionBuilders, ArplRaisesTheRequestedPrivilege) {
  const struct { std::uint32_t memory, stored; } cases[] = {{0x0010, 0x0013}, {0x0013, 0x0013}};
  for (const auto& c : cases) {
    oracle::OracleCase oc;
    oc.name = "arpl [ebx],cx with " + std::to_string(c.memory);
    oc.code = {0x63, 0x0B};
    oc.registers = {{REG_EBX, DATA}, {REG_ECX, 0x0003}};
    oc.memory = {{DATA, 2, c.memory}};
    oc.flagMask = 0x8D5;
    EXPECT_EQ(differences(oc), "") << oc.name;
    EXPECT_EQ(get16(DATA), c.stored);
  }
}

// LDS ESI,[EBX] under an FS override reads the offset at FS base + EBX and the selector
// after it.
TEST_F(ProtectionBuilders, AFarPointerLoadReadsThroughTheOverride) {
  const std::uint32_t fsBase = 0x80;
  bench.setWord(REG_FS_BASE, fsBase);
  bench.setWord(REG_EBX, DATA);
  put32(DATA + fsBase, 0xCAFEF00D);
  put16(DATA + fsBase + 4, 0x2B);
  const BlockOutcome outcome = run({0x64, 0xC5, 0x33});
  EXPECT_EQ(outcome.registers[REG_ESI], 0xCAFEF00Du);
  EXPECT_EQ(outcome.registers[REG_DS], 0x2Bu);
}

// LSS ends the block with the segment state taken from the thread (tag bits 16-17 = 3);
// LFS ends it at the load's check only, the tag its own; a null selector put into FS, which
// needs no check, leaves the block going.
TEST_F(ProtectionBuilders, LssEndsTheBlockAndLfsOnlyForItsCheck) {
  bench.setWord(REG_EBX, DATA);
  put32(DATA, STACK + 0x100);
  put16(DATA + 4, 0x2B);
  bench.setWord(REG_EAX, 0);
  run({0x0F, 0xB2, 0x23, 0xB0, 0x07}, 0, 2);  // LSS ESP,[EBX]; MOV AL,7
  EXPECT_EQ(delegate().instructionCount, 1u);
  EXPECT_EQ(data().exitTagFromThread, 1);
  EXPECT_EQ((context.exitTag & Tag::PENDING_UPDATE_MASK) >> Tag::PENDING_UPDATE_SHIFT, 3u);
  EXPECT_EQ(generation->pendingSubstitute, &subst_SegmentLoadCheck);

  BlockOutcome outcome = run({0x0F, 0xB4, 0x33, 0xB0, 0x07}, 0, 2);  // LFS ESI,[EBX]; MOV AL,7
  EXPECT_EQ(delegate().instructionCount, 1u);
  EXPECT_EQ(data().exitTagFromThread, 0);
  EXPECT_EQ(generation->pendingSubstitute, &subst_SegmentLoadCheck);
  EXPECT_EQ(outcome.registers[REG_FS], 0x2Bu);
  EXPECT_EQ(outcome.registers[REG_TEMP3], 0u) << "nothing to raise";

  // MOV EAX,0; MOV FS,AX; MOV AL,7.
  outcome = run({0xB8, 0, 0, 0, 0, 0x8E, 0xE0, 0xB0, 0x07}, 0, 3);
  EXPECT_EQ(delegate().instructionCount, 3u);
  EXPECT_EQ(generation->pendingSubstitute, nullptr);
  EXPECT_EQ(outcome.registers[REG_EAX], 7u);
}

TEST_F(ProtectionBuilders, ARegisterOperandIsIllegal) {
  const Bytes codes[] = {{0xC4, 0xC0},       {0xC5, 0xC0}, {0x0F, 0xB2, 0xC0}, {0x0F, 0xB4, 0xC0},
                         {0x0F, 0xB5, 0xC0}, {0x62, 0xC0}, {0x66, 0x62, 0xC0}};
  for (const Bytes& code : codes) {
    SCOPED_TRACE(testing::PrintToString(code));
    run(code);
    EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst);
  }
}

// BOUND: temp1 the index, temp2 and temp3 the bounds (sign-extended in the word form), temp4
// the instruction's address, subst_Bound at that address.
TEST_F(ProtectionBuilders, BoundFillsItsArgumentsAndPlantsItsRoutine) {
  bench.setWord(REG_EBX, DATA);
  bench.setWord(REG_EAX, 0x1234FFFE);
  put32(DATA, 0xFFF0FFFB);
  put32(DATA + 4, 0x00000005);
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t index, lower, upper;
  } cases[] = {{"bound eax,[ebx]", {0x62, 0x03}, 0x1234FFFE, 0xFFF0FFFB, 5},
               {"bound ax,[ebx]", {0x66, 0x62, 0x03}, 0xFFFFFFFE, 0xFFFFFFFB, 0xFFFFFFF0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const BlockOutcome outcome = run(c.code);
    EXPECT_EQ(generation->pendingSubstitute, &subst_Bound);
    EXPECT_EQ(outcome.registers[REG_TEMP1], c.index);
    EXPECT_EQ(outcome.registers[REG_TEMP2], c.lower);
    EXPECT_EQ(outcome.registers[REG_TEMP3], c.upper);
    EXPECT_EQ(outcome.registers[REG_TEMP4], CODE);
    EXPECT_EQ(outcome.registers[REG_EIP], CODE);
  }
}

// LAR, VERR and VERW: temp1 3 and the selector, then their own slots.
TEST_F(ProtectionBuilders, TheSegmentQueriesFillTheirArguments) {
  bench.setWord(REG_EDX, 0xABCD002B);
  const struct {
    const char* what;
    Bytes code;
    X86DataManagement::SubstituteRoutine routine;
    std::uint32_t temp3, temp4;
  } cases[] = {{"lar ecx,dx", {0x0F, 0x02, 0xCA}, &subst_loadSegmentAccessRights, ECX, 1},
               {"lar cx,dx", {0x66, 0x0F, 0x02, 0xCA}, &subst_loadSegmentAccessRights, ECX, 2},
               {"verr dx", {0x0F, 0x00, 0xE2}, &subst_verifySegmentAccess, 0, 0},
               {"verw dx", {0x0F, 0x00, 0xEA}, &subst_verifySegmentAccess, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bench.setWord(REG_TEMP4, 0);
    const BlockOutcome outcome = run(c.code);
    EXPECT_EQ(generation->pendingSubstitute, c.routine);
    EXPECT_EQ(outcome.registers[REG_TEMP1], 3u);
    EXPECT_EQ(outcome.registers[REG_TEMP2] & 0xFFFF, 0x2Bu);
    EXPECT_EQ(outcome.registers[REG_TEMP3], c.temp3);
    EXPECT_EQ(outcome.registers[REG_TEMP4], c.temp4);
  }
}

}  // namespace
