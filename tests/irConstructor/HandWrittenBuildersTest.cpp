// The hand-written builders through the oracle harness and on their own: MOV in the forms
// it serves, NOP, CLD and STD, CPUID's and the illegal instruction's substitutes, and the
// carry instructions' lazy entries.
#include <set>

#include <gtest/gtest.h>

#include "OracleHarness.h"
#include "TestDispatchBlocks.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

using namespace singleinstruction;
using oracle::OracleCase;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

class HandWrittenBuilders : public oracle::OracleHarness {
 protected:
  // The harness decodes through these two dispatch blocks, so they are set in the constructor,
  // before a test can call decode or differences.
  HandWrittenBuilders() {
    dispatch16 = &testdispatch::code16;
    dispatch32 = &testdispatch::code32;
  }
};

// The opcode after the prefixes.
std::uint8_t opcodeOf(const Bytes& code) {
  // The segment overrides, the operand-size and the address-size prefix. LOCK and the repeat
  // prefixes are not listed and would be returned as the opcode.
  static const std::set<std::uint8_t> prefixes = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67};
  for (std::uint8_t byte : code) {
    if (prefixes.count(byte) == 0) return byte;
  }
  // Empty code or prefixes alone give 0, which servedByMov rejects, so such a case is left out.
  return 0;
}

bool servedByMov(const Bytes& code) {
  const std::uint8_t opcode = opcodeOf(code);
  return opcode == 0x88 || opcode == 0x8A || (opcode >= 0xA0 && opcode <= 0xA3) || (opcode >= 0xB0 && opcode <= 0xBF) ||
         opcode == 0xC6 || opcode == 0xC7;
}

TEST_F(HandWrittenBuilders, MovAgreesWithTheInterpreterOnTheProbeTablesCases) {
  const std::vector<OracleCase> cases = oracle::probeCases("mov", &servedByMov);
  // Without this check an empty list would let the loop below pass with nothing compared.
  ASSERT_FALSE(cases.empty()) << "the mov table's cases of 88, 8A, A0-A3, B0-BF, C6 and C7";
  for (const OracleCase& c : cases) EXPECT_EQ(differences(c), "") << c.name;
}

TEST_F(HandWrittenBuilders, MovAgreesWithTheInterpreterOnSeededRandomStates) {
  const OracleCase forms[] = {
      {"mov [esi+edi*4+8],bh", {0x88, 0x7C, 0xBE, 0x08}, {}, 0, {}, 0, 1, 0},
      {"mov ah,[ebx+disp32]", {0x8A, 0xA3, 0x00, 0x00, 0x00, 0x00}, {}, 0, {}, 0, 1, 0},
      {"mov dx,imm16", {0x66, 0xBA, 0x34, 0x12}, {}, 0, {}, 0, 1, 0},
      {"mov byte [ecx],imm8", {0xC6, 0x01, 0x7F}, {}, 0, {}, 0, 1, 0},
  };
  for (const OracleCase& form : forms) {
    for (OracleCase c : oracle::randomStates(form, 61, 8)) {
      // Point the address registers into the window: ESI+EDI*4+8, EBX, ECX.
      for (auto& reg : c.registers) {
        // Keeping the low 4 bits covers unaligned addresses too. With EDI at most 3, the highest
        // byte reached by the first form is DATA + 15 + 3 * 4 + 8 = DATA + 35.
        if (reg.first == REG_ESI || reg.first == REG_EBX || reg.first == REG_ECX) reg.second = DATA + (reg.second & 15);
        if (reg.first == REG_EDI) reg.second &= 3;
      }
      EXPECT_EQ(differences(c), "") << c.name;
    }
  }
}

TEST_F(HandWrittenBuilders, HandTablesAgreeWithTheInterpreter) {
  // The absolute addresses 0x25200044 and 0x25200048 are spelled out in the code bytes below, so
  // they must change together with DATA; the second has to equal window + 8, where its case puts
  // 0xCAFEF00D.
  const std::uint32_t window = DATA + 0x40;
  const OracleCase cases[] = {
      {"nop", {0x90}, {}, 0, {}, 0, 1, 0},
      {"cld then std", {0xFC, 0xFD}, {}, 0, {}, 0, 2, 0},
      {"cpuid leaf 0", {0x90, 0x0F, 0xA2}, {{REG_EAX, 0}}, 0, {}, 0, 2, 0},
      {"cpuid leaf 1", {0x0F, 0xA2}, {{REG_EAX, 1}}, 0, {}, 0, 1, 0},
      {"ud2", {0x90, 0x0F, 0x0B}, {}, 0, {}, 0, 2, 0},
      {"LEA with a register operand", {0x90, 0x8D, 0xC0}, {}, 0, {}, 0, 2, 0},
      {"mov al,imm8 then mov [moffs],al", {0xB0, 0x5A, 0xA2, 0x44, 0x00, 0x20, 0x25}, {}, 0, {}, window, 2, 0},
      {"es: mov eax,[moffs] with ES known flat", {0x26, 0xA1, 0x48, 0x00, 0x20, 0x25}, {}, 0,
       {{window + 8, 4, 0xCAFEF00D}}, window, 1, 0},
  };
  for (const OracleCase& c : cases) EXPECT_EQ(differences(c), "") << c.name;
}

// The illegal instruction: temp1 holds its start, the substitute sees EIP and the tag words
// of that start, and the block ends at it. UD2 and the over-long instruction are the same.
TEST_F(HandWrittenBuilders, IllegalInstructionsPlantTheSubstituteAtTheirStart) {
  // The leading NOP moves the tested instruction to CODE + 1, so its start differs from the
  // block's. The trailing NOP must not be decoded, which the count of 2 checks. In the last case
  // 15 prefixes and an opcode make 16 bytes, one over the x86 limit of 15.
  const struct {
    const char* what;
    Bytes code;
  } cases[] = {
      {"undefined", {0x90, 0x8D, 0xC0, 0x90}},
      {"UD2", {0x90, 0x0F, 0x0B, 0x90}},
      {"over-long", {0x90, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                     0x90}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memcpy(Bench::host(CODE), c.code.data(), c.code.size());
    // A nonzero tag is passed so that the tag word read back at the end can be told from a cleared
    // register.
    decode(CODE, Tag::DIRECTION);
    EXPECT_EQ(delegate().instructionCount, 2u);
    EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst);
    EXPECT_EQ(delegate().instruction->segmentUse, 1);
    const BlockOutcome outcome = evaluate();
    EXPECT_EQ(outcome.registers[REG_TEMP1], CODE + 1);
    EXPECT_EQ(outcome.registers[REG_EIP], CODE + 1);
    EXPECT_EQ(outcome.registers[REG_COMPTAG2], static_cast<std::uint32_t>(Tag::DIRECTION));
  }
}

TEST_F(HandWrittenBuilders, CpuidPlantsItsSubstituteWithEipAfterTheInstruction) {
  std::memcpy(Bench::host(CODE), "\x90\x0F\xA2\x90", 4);
  decode(CODE);
  EXPECT_EQ(delegate().instructionCount, 2u);
  EXPECT_EQ(generation->pendingSubstitute, &subst_Cpuid);
  // One byte of NOP and two of CPUID put the next instruction at CODE + 3; an illegal instruction
  // leaves EIP at its own start instead.
  EXPECT_EQ(evaluate().registers[REG_EIP], CODE + 3);
}

TEST_F(HandWrittenBuilders, TheDirectionFlagIsATranslationTimeConstant) {
  const struct {
    std::uint8_t opcode;
    std::uint64_t tag;
    std::uint64_t exitBit;
  } cases[] = {{0xFD, 0, Tag::DIRECTION}, {0xFC, Tag::DIRECTION, 0}, {0x90, Tag::DIRECTION, Tag::DIRECTION}};
  // STD sets the bit from a clear tag, CLD clears it from a set one, and NOP shows that an
  // untouched bit is carried through to the exit tag.
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.opcode));
    Bench::host(CODE)[0] = c.opcode;
    // None of these opcodes ends a block, so the limit stops decoding before the bytes that
    // follow, which this test does not write.
    context.maximumInstructions = 1;
    decode(CODE, c.tag);
    EXPECT_EQ(context.exitTag & Tag::DIRECTION, c.exitBit);
  }
}

TEST_F(HandWrittenBuilders, TheCarryInstructionsRecordOperandlessEntries) {
  const struct {
    void (X86VoskIRDelegate::*builder)(X86VoskIRDelegate::OH_BaseClass32*);
    std::uint8_t kind;
  } cases[] = {{&X86VoskIRDelegate::irStc, 44}, {&X86VoskIRDelegate::irClc, 42}, {&X86VoskIRDelegate::irCmc, 43}};
  // A block of one NOP leaves the delegate set up for another block at CODE.
  Bench::host(CODE)[0] = 0x90;
  context.maximumInstructions = 1;
  decode(CODE);
  // Starts a new block in the same context, so the entries counted below come from the three
  // builder calls alone.
  context.initialise(CODE, block, bench.context);
  // The builders get a null instruction, so they must work without reading any operand from it.
  for (const auto& c : cases) (delegate().*c.builder)(nullptr);
  const QuarnFlagManagement& flags = *delegate().flagManagement;
  // A fatal check, since the loop below reads three entries in call order.
  ASSERT_EQ(flags.entryCount, 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(flags.entries[i].kind, cases[i].kind);
    EXPECT_EQ(flags.entries[i].operands[0], nullptr);
    EXPECT_EQ(flags.entries[i].size, 32u);
  }
}

}  // namespace
