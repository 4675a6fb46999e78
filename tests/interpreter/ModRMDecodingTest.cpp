/*
 * Tests two sets of x86 ModRM and SIB decoders against each other: the interpreter's, which
 * compute an offset from live register values, and the IR ones, which build an expression for the
 * same address. A table of worked addresses pins the interpreter's results first. A sweep over the
 * ModRM and SIB values then evaluates the IR expression on the same registers and expects the same
 * offset, form, segment, base and byte count. The remaining tests cover a ModRM byte already read,
 * an unknown address size, the unwrapped 16-bit sums and the shape of the IR nodes.
 */
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "InterpBench.h"
#include "RecycledNodePages.h"
#include "interpreter/Sx86/ModRMValueDecoders.h"
#include "irConstructor/Sx86/operands/ModRMIRDecoders.h"
#include "translationDataManager/common/BasicBlockCommon.h"

using interpbench::Bench;

namespace {

// Instruction bytes from an array; a record over it starts at address 0x1000.
struct ArraySource {
  std::vector<std::uint8_t> bytes;
  // vector::at throws outside the array, so a decoder that reads too far fails the test instead of
  // picking up stray memory. An address below 0x1000 wraps to a huge index and throws too.
  std::uint32_t at(std::uint32_t address) const { return bytes.at(address - 0x1000); }
  std::uint32_t fetch8(std::uint32_t a) { return at(a); }
  // Little-endian, and the shift binds tighter than the OR: bytes 0x34, 0x12 give 0x1234.
  std::uint32_t fetch16(std::uint32_t a) { return at(a) | at(a + 1) << 8; }
  std::uint32_t fetch32(std::uint32_t a) { return fetch16(a) | fetch16(a + 2) << 16; }
};
typedef X86NInstruction<ArraySource> Record;

// Indexed by x86 register number: EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI. The upper halves all
// differ, so a wrong register, or an upper half leaking into a 16-bit address, shows in the
// offset.
constexpr std::uint32_t REGISTERS[8] = {0x11110010, 0x22220020, 0x33330030, 0x4444FFF8,
                                        0x55550050, 0x66660000, 0x77770000, 0x88880080};

struct Case {
  const char* name;
  std::uint32_t addressSize;
  std::vector<std::uint8_t> bytes;  // ModRM onwards, plus one spare byte
  // 1 for a register operand, 2 for memory; this decides how the next field is read.
  std::uint32_t form;
  std::uint32_t out;  // register number or offset
  std::uint8_t defaultSegment;
  // 0 stands for EAX as base and also for no base, for register operands, and for 16-bit forms
  // without BP, which report 5 instead.
  std::uint8_t baseRegister;
  std::uint32_t consumed;
};

const std::vector<Case>& cases() {
  // Several rows are chosen to overflow. [bx+di+0x8000] sums 0xFFF8 + 0x0080 + 0x8000 = 0x18078
  // and must wrap to 0x8078; [ebp*4+disp32] gives 0x199980000 + 1 and keeps 0x99980001. EBP or BP
  // as base selects SS, but EBP as a scaled index stays with DS, as [eax+ebp*2] shows.
  static const std::vector<Case> table = {
      // 16-bit addressing: BP = SI = 0, BX = 0xFFF8, DI = 0x0080.
      {"[bp+si-1]", 2, {0x42, 0xFF, 0x90}, 2, 0xFFFF, X86_SS, 5, 2},
      {"[bx+0x10]", 2, {0x47, 0x10, 0x90}, 2, 0x0008, X86_DS, 0, 2},
      {"[disp16]", 2, {0x06, 0x34, 0x12, 0x90}, 2, 0x1234, X86_DS, 0, 3},
      {"[bp+5]", 2, {0x46, 0x05, 0x90}, 2, 0x0005, X86_SS, 5, 2},
      {"[bp+si]", 2, {0x02, 0x90}, 2, 0x0000, X86_SS, 5, 1},
      {"[bx+si]", 2, {0x00, 0x90}, 2, 0xFFF8, X86_DS, 0, 1},
      {"[bx+di+0x8000]", 2, {0x81, 0x00, 0x80, 0x90}, 2, 0x8078, X86_DS, 0, 3},
      {"[bp+di+0x8000]", 2, {0x83, 0x00, 0x80, 0x90}, 2, 0x8080, X86_SS, 5, 3},
      {"[si]", 2, {0x04, 0x90}, 2, 0x0000, X86_DS, 0, 1},
      {"bx (16)", 2, {0xC3, 0x90}, 1, 3, X86_DS, 0, 1},
      // 32-bit addressing.
      {"[esp+8]", 1, {0x44, 0x24, 0x08, 0x90}, 2, 0x55550058, X86_SS, 4, 3},
      {"[eax+ebp*2]", 1, {0x04, 0x68, 0x90}, 2, 0xDDDD0010, X86_DS, 0, 2},
      {"[ecx]", 1, {0x01, 0x90}, 2, 0x22220020, X86_DS, 1, 1},
      {"[disp32]", 1, {0x05, 0x78, 0x56, 0x34, 0x12, 0x90}, 2, 0x12345678, X86_DS, 0, 5},
      {"sib [disp32]", 1, {0x04, 0x25, 0x78, 0x56, 0x34, 0x12, 0x90}, 2, 0x12345678, X86_DS, 0, 6},
      {"sib [ebp*4+disp32]", 1, {0x04, 0xAD, 0x01, 0x00, 0x00, 0x00, 0x90}, 2, 0x99980001, X86_DS, 0, 6},
      {"[ebp-8]", 1, {0x45, 0xF8, 0x90}, 2, 0x6665FFF8, X86_SS, 5, 2},
      {"sib [ebp+disp8]", 1, {0x44, 0x25, 0x10, 0x90}, 2, 0x66660010, X86_SS, 5, 3},
      {"[ebx+esi*4+0x100]", 1, {0x84, 0xB3, 0x00, 0x01, 0x00, 0x00, 0x90}, 2, 0x222100F8, X86_DS, 3, 6},
      {"[edi+disp32]", 1, {0x87, 0x00, 0x00, 0x00, 0x80, 0x90}, 2, 0x08880080, X86_DS, 7, 5},
      {"ecx (32)", 1, {0xC1, 0x90}, 1, 1, X86_DS, 0, 1},
  };
  return table;
}

class ModRMDecoding : public ::testing::Test {
 protected:
  ModRMDecoding() {
    for (std::uint32_t n = 0; n < 8; ++n) bench.setWord(n, REGISTERS[n]);
  }
  // The returned record reads from the fixture's one source, so a later call replaces the bytes
  // beneath earlier records. Finish decoding with a record before asking for the next; its cursor
  // and segment can still be compared afterwards.
  Record record(const std::vector<std::uint8_t>& bytes, std::uint32_t addressSize) {
    source.bytes = bytes;
    Record r(&source);
    r.beginInstruction(0x1000, addressSize);
    return r;
  }
  Bench bench;
  ArraySource source;
};

TEST_F(ModRMDecoding, theInterpreterDecodersGiveOffsetSegmentAndBase) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Record r = record(c.bytes, c.addressSize);
    // Start values that no row expects, so an output the decoder fails to write is noticed.
    std::uint32_t out = 0xDEAD;
    std::uint8_t reg = 0xFF;
    EXPECT_EQ(decodeEffectiveAddress(&r, &out, bench.state(), &reg), c.form);
    EXPECT_EQ(out, c.out);
    // The middle field of the ModRM byte, bits 3 to 5, is reported for memory and register forms
    // alike.
    EXPECT_EQ(reg, (c.bytes[0] >> 3) & 7);
    EXPECT_EQ(r.defaultSegment, c.defaultSegment);
    EXPECT_EQ(r.baseRegister, c.baseRegister);
    EXPECT_EQ(r.cursor - r.start, c.consumed);
  }
}

// The IR decoders' side: a real data manager in a block of its own, and the address an IR
// decoder builds written to a spare register and evaluated on a register image.
struct IRDecoding {
  explicit IRDecoding(const std::uint32_t* values) : registers(IR::REGISTER_COUNT, 0) {
    for (std::uint32_t n = 0; n < 8; ++n) registers[REG_EAX + n] = values[n];
    test.ir()->reset();
    test.ir()->releaseNodeChunks();
    data.startBlock(&block);
  }
  // An address expression has no effect by itself, so it is written to a temporary register, the
  // block is run on the register image, and that register is read back.
  std::uint64_t evaluate(Expression* address) {
    GenericExpressionInterfaceIRMkI::writeRegister(test.ir(), REG_TEMP5, address);
    IREvaluator evaluator;
    return evaluator.evaluateBlock(test.ir(), registers).registers[REG_TEMP5];
  }

  // Declaration order matters: cell takes the address of test.context, data takes the address of
  // cell, and context points to both data and test, so each must be built before the next.
  IRTestContext test;
  GenerationContext* cell = &test.context;
  X86DataManagement data{nullptr, &cell};
  BasicBlockCommon block{0, 0x1000};
  X86OperandContext context{&data, &test.context, nullptr, nullptr, 0x1000, 0};
  std::vector<std::uint32_t> registers;
};

// Every 16- and 32-bit ModRM and SIB form with random registers and displacements: the IR
// decoders' address, evaluated, is the interpreter's (16-bit addresses wrap at 64 KiB; the
// bits of a 32-bit sum above 4 GiB are the address cropping's), and both decoders read the
// same bytes and name the same segment and base.
TEST_F(ModRMDecoding, theIRDecodersEvaluateToTheInterpretersAddresses) {
  // A generation context for every form: each takes the node pages the one before gave back.
  RecycledNodePages keptPages;
  // The fixed seed makes a failing combination come back on every run.
  std::mt19937 random(58);
  for (std::uint32_t addressSize : {2u, 1u}) {
    for (std::uint32_t modRM = 0; modRM < 256; ++modRM) {
      // A SIB byte follows only in 32-bit addressing, when the low three bits are 4 and the
      // operand is memory: 0x44 has one, 0xC4 names ESP itself. That makes 24 ModRM values with
      // 256 SIB values each.
      const bool hasSIB = addressSize == 1 && (modRM & 7) == 4 && modRM < 0xC0;
      for (std::uint32_t sib = 0; sib < (hasSIB ? 256u : 1u); ++sib) {
        SCOPED_TRACE(testing::Message() << "address size " << addressSize << " ModRM 0x" << std::hex << modRM
                                        << " SIB 0x" << sib);
        std::uint32_t registers[8];
        // The inner assignment keeps the same random value for the IR side's register image.
        for (std::uint32_t n = 0; n < 8; ++n) bench.setWord(n, registers[n] = static_cast<std::uint32_t>(random()));
        std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(modRM)};
        if (hasSIB) bytes.push_back(static_cast<std::uint8_t>(sib));
        // The longest displacement is four bytes, which leaves one byte to spare.
        for (int i = 0; i < 5; ++i) bytes.push_back(static_cast<std::uint8_t>(random()));

        Record interpreted = record(bytes, addressSize);
        std::uint32_t offset = 0;
        std::uint8_t reg = 0;
        const std::uint32_t form = decodeEffectiveAddress(&interpreted, &offset, bench.state(), &reg);

        IRDecoding ir(registers);
        OperandDescriptor operand, regSlot;
        Record built = record(bytes, addressSize);
        const ModRMForm irForm = decodeModRMOperand(&built, &operand, &ir.context, &regSlot);
        // Has to match before going on, since the form picks the branch below.
        ASSERT_EQ(irForm, form);
        EXPECT_EQ(regSlot.reg, reg);
        EXPECT_EQ(built.cursor - built.start, interpreted.cursor - interpreted.start);
        EXPECT_EQ(built.defaultSegment, interpreted.defaultSegment);
        EXPECT_EQ(built.baseRegister, interpreted.baseRegister);
        if (form == MODRM_MEMORY) {
          ASSERT_EQ(operand.kind, OperandDescriptor::MEMORY);
          EXPECT_EQ(ir.evaluate(operand.expression), offset);
        } else {
          EXPECT_EQ(operand.kind, OperandDescriptor::REGISTER);
          // For a register operand the interpreter's offset output carries the register number.
          EXPECT_EQ(operand.reg, offset);
        }
      }
    }
  }
}

TEST_F(ModRMDecoding, aHeldModRMByteIsNotReadAgainButTheDisplacementIs) {
  // [ebx+disp8] with two displacement bytes behind it.
  Record r = record({0x43, 0x10, 0x20}, 1);
  // Reads the byte and keeps it in the record, moving the cursor to 1. The first decode then takes
  // only 0x10, giving 0x4444FFF8 + 0x10 = 0x44450008.
  EXPECT_EQ(r.modRMByte(), 0x43u);  // read by a group dispatcher
  std::uint32_t out = 0;
  EXPECT_EQ(decodeModRM32(&r, out, bench.state(), nullptr), MODRM_MEMORY);
  EXPECT_EQ(out, REGISTERS[3] + 0x10);
  EXPECT_EQ(r.cursor - r.start, 2u);
  // A second decode of the same record reuses 0x43 but takes the next byte, 0x20, as displacement.
  // Decoding an operand twice therefore consumes too much and gives another address.
  EXPECT_EQ(decodeModRM32(&r, out, bench.state(), nullptr), MODRM_MEMORY);
  EXPECT_EQ(out, REGISTERS[3] + 0x20);
  EXPECT_EQ(r.cursor - r.start, 3u);
}

TEST_F(ModRMDecoding, anUnknownAddressSizeDecodesNothing) {
  // Size 3 is neither 1 (32-bit) nor 2 (16-bit). The bytes would be a valid [disp32] at size 1, so
  // only the size can be the reason that nothing is read.
  Record r = record({0x05, 0x78, 0x56, 0x34, 0x12}, 3);
  std::uint32_t out = 0xAAAA;
  std::uint8_t reg = 0xBB;
  EXPECT_EQ(decodeEffectiveAddress(&r, &out, bench.state(), &reg), 0u);
  EXPECT_EQ(out, 0xAAAAu);
  EXPECT_EQ(reg, 0xBB);
  EXPECT_EQ(r.cursor, r.start);
  EXPECT_EQ(r.modRMRead, 0);
  // The IR side's choice by address size does the same.
  IRDecoding ir(REGISTERS);
  OperandDescriptor operand;
  Record built = record({0x05, 0x78, 0x56, 0x34, 0x12}, 3);
  EXPECT_EQ(decodeModRMOperand(&built, &operand, &ir.context, nullptr), MODRM_NOT_DECODED);
  EXPECT_EQ(operand.kind, OperandDescriptor::NONE);
  EXPECT_EQ(built.cursor, built.start);
}

TEST_F(ModRMDecoding, theSixteenBitBasesSumWithoutWrapping) {
  Record r = record({0x00}, 2);
  EXPECT_EQ(modRM16Base(0, &r, bench.state()), 0xFFF8u + 0x0000u);
  // 0xFFF8 + 0x0080 stays 0x10078 here. The wrap to 64 KiB belongs after the displacement is
  // added, so users of this helper must still mask the sum.
  EXPECT_EQ(modRM16Base(1, &r, bench.state()), 0xFFF8u + 0x0080u);
  EXPECT_EQ(r.defaultSegment, X86_DS);
  // Case 6 is BP, which is 0 here; the helper is not given the mode bits and so cannot tell
  // [disp16] apart.
  EXPECT_EQ(modRM16Base(6, &r, bench.state()), 0u);
  EXPECT_EQ(r.defaultSegment, X86_SS);
  EXPECT_EQ(r.baseRegister, 5);
}

}  // namespace

// The IR decoders build through the folding interface: constants fold, displacements become
// add-immediate nodes and 16-bit sums end in their 64 KiB mask.
TEST_F(ModRMDecoding, theIRDecodersBuildFoldedShapes) {
  struct ShapeCase {
    const char* name;
    std::uint32_t addressSize;
    std::vector<std::uint8_t> bytes;
    std::uint32_t type;       // of the address node
    std::uint32_t immediate;  // its immediate
  };
  // Node type numbers as compared with expressionType; they must follow any renumbering of the IR
  // node types.
  constexpr std::uint32_t CONSTANT = 83, ADD_IMMEDIATE = 2, AND_IMMEDIATE = 5;
  // The byte 0xF8 is sign-extended to 0xFFFFFFF8 before it becomes the immediate. For [bp+si-1]
  // the outermost node is the mask, with the sum beneath it.
  const ShapeCase cases[] = {
      {"[disp32]", 1, {0x05, 0x78, 0x56, 0x34, 0x12}, CONSTANT, 0x12345678},
      {"SIB without base and index", 1, {0x04, 0x25, 0x10, 0x00, 0x00, 0x00}, CONSTANT, 16},
      {"[ebp-8]", 1, {0x45, 0xF8}, ADD_IMMEDIATE, 0xFFFFFFF8},
      {"[bp+si-1]", 2, {0x42, 0xFF}, AND_IMMEDIATE, 0xFFFF},
      {"[disp16]", 2, {0x06, 0x34, 0x12}, CONSTANT, 0x1234},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    IRDecoding ir(REGISTERS);
    OperandDescriptor operand;
    Record built = record(c.bytes, c.addressSize);
    const ModRMForm form = c.addressSize == 1 ? decodeModRM32ToIR(&built, &operand, &ir.context, nullptr)
                                              : decodeModRM16ToIR(&built, &operand, &ir.context, nullptr);
    ASSERT_EQ(form, MODRM_MEMORY);
    EXPECT_EQ(operand.expression->expressionType, c.type);
    EXPECT_EQ(operand.expression->immediates[0], c.immediate);
    // Asking for the same constant again must return the very same node, so this compares
    // pointers. For the add-immediate, the first operand must be a plain register read.
    if (c.type == CONSTANT)
      EXPECT_EQ(operand.expression, GenericExpressionInterfaceIRMkI::constant32(ir.test.ir(), c.immediate));
    else if (c.type == ADD_IMMEDIATE)
      EXPECT_EQ(operand.expression->operands[0]->expressionType, RegisterReadExpr::TYPE);
  }
}
