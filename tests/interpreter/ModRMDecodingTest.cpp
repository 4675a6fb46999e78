#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86/ModRMValueDecoders.h"
#include "irConstructor/Sx86/ModRMIRDecoders.h"

using interpbench::Bench;

// The IR model's node, for the recording builders of this test: the value the
// expression has with the test's registers.
class IRExpression {
 public:
  std::uint32_t value;
};

namespace {

// Instruction bytes from an array; a record over it starts at address 0x1000.
struct ArraySource {
  std::vector<std::uint8_t> bytes;
  std::uint32_t at(std::uint32_t address) const { return bytes.at(address - 0x1000); }
  std::uint32_t fetch8(std::uint32_t a) { return at(a); }
  std::uint32_t fetch16(std::uint32_t a) { return at(a) | at(a + 1) << 8; }
  std::uint32_t fetch32(std::uint32_t a) { return fetch16(a) | fetch16(a + 2) << 16; }
};
typedef X86NInstruction<ArraySource> Record;

// Builders that record every call and evaluate it with the test's registers.
class RecordingBuilders : public X86DataManagement, public GenericExpressionInterfaceIRMkI {
 public:
  explicit RecordingBuilders(const std::uint32_t* registers) : registers(registers) {}

  IRExpression* loadRegister(std::uint32_t id) override {
    calls.push_back("loadRegister(" + std::to_string(id) + ")");
    if (id < 8) return node(registers[id]);
    EXPECT_TRUE(id >= 16 && id < 24) << id;
    return node(registers[id - 16] & 0xFFFF);
  }
  IRExpression* add32(IRExpression* a, IRExpression* b) override {
    calls.push_back("add32");
    return node(a->value + b->value);
  }
  IRExpression* addImm32(IRExpression* a, std::uint32_t k) override {
    calls.push_back("addImm32(" + std::to_string(k) + ")");
    return node(a->value + k);
  }
  IRExpression* andImm32(IRExpression* a, std::uint32_t k) override {
    calls.push_back("andImm32(" + std::to_string(k) + ")");
    return node(a->value & k);
  }
  IRExpression* constant32(std::uint32_t k) override {
    calls.push_back("constant32(" + std::to_string(k) + ")");
    return node(k);
  }
  IRExpression* shiftLeft32(IRExpression* a, std::uint32_t k) override {
    calls.push_back("shiftLeft32(" + std::to_string(k) + ")");
    return node(a->value << k);
  }

  std::vector<std::string> calls;
  const std::uint32_t* registers;

 private:
  IRExpression* node(std::uint32_t value) {
    nodes.push_back(IRExpression{value});
    return &nodes.back();
  }
  std::deque<IRExpression> nodes;
};

constexpr std::uint32_t REGISTERS[8] = {0x11110010, 0x22220020, 0x33330030, 0x4444FFF8,
                                        0x55550050, 0x66660000, 0x77770000, 0x88880080};

struct Case {
  const char* name;
  std::uint32_t addressSize;
  std::vector<std::uint8_t> bytes;  // ModRM onwards, plus one spare byte
  std::uint32_t form;
  std::uint32_t out;  // register number or offset
  std::uint8_t defaultSegment;
  std::uint8_t baseRegister;
  std::uint32_t consumed;
};

const std::vector<Case>& cases() {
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
    std::uint32_t out = 0xDEAD;
    std::uint8_t reg = 0xFF;
    EXPECT_EQ(decodeEffectiveAddress(&r, &out, bench.state(), &reg), c.form);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(reg, (c.bytes[0] >> 3) & 7);
    EXPECT_EQ(r.defaultSegment, c.defaultSegment);
    EXPECT_EQ(r.baseRegister, c.baseRegister);
    EXPECT_EQ(r.cursor - r.start, c.consumed);
  }
}

TEST_F(ModRMDecoding, theIRDecodersBuildTheSameAddresses) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Record r = record(c.bytes, c.addressSize);
    RecordingBuilders builders(REGISTERS);
    IROperandContext context{&builders, &builders};
    IROperandSlot operand, reg;
    ModRMForm form = c.addressSize == 1 ? decodeModRM32ToIR(&r, &operand, &context, &reg)
                                        : decodeModRM16ToIR(&r, &operand, &context, &reg);
    EXPECT_EQ(form, c.form);
    EXPECT_EQ(reg.kind, IROperandSlot::REGISTER);
    EXPECT_EQ(reg.registerNumber, (c.bytes[0] >> 3) & 7);
    if (c.form == 2) {
      EXPECT_EQ(operand.kind, IROperandSlot::MEMORY);
      ASSERT_NE(operand.address, nullptr);
      EXPECT_EQ(operand.address->value, c.out);
      if (c.addressSize == 2) {
        EXPECT_EQ(builders.calls.back(), "andImm32(65535)");
      }
    } else {
      EXPECT_EQ(operand.kind, IROperandSlot::REGISTER);
      EXPECT_EQ(operand.registerNumber, c.out);
      EXPECT_TRUE(builders.calls.empty());
    }
    EXPECT_EQ(r.defaultSegment, c.defaultSegment);
    EXPECT_EQ(r.baseRegister, c.baseRegister);
    EXPECT_EQ(r.cursor - r.start, c.consumed);
  }
}

TEST_F(ModRMDecoding, theIRExpressionsFollowTheEncodingNotTheRegisters) {
  struct Shape {
    const char* name;
    std::uint32_t addressSize;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> calls;
  } shapes[] = {
      {"[bp+si-1]",
       2,
       {0x42, 0xFF},
       {"loadRegister(21)", "loadRegister(22)", "add32", "addImm32(65535)", "andImm32(65535)"}},
      {"[disp16]", 2, {0x06, 0x34, 0x12}, {"constant32(4660)", "andImm32(65535)"}},
      {"[eax+ebp*2]", 1, {0x04, 0x68}, {"loadRegister(0)", "loadRegister(5)", "shiftLeft32(1)", "add32"}},
      {"sib [disp32]", 1, {0x04, 0x25, 0x10, 0, 0, 0}, {"constant32(0)", "constant32(16)", "add32"}},
      {"sib [ebp*4+disp32]",
       1,
       {0x04, 0xAD, 0x10, 0, 0, 0},
       {"loadRegister(5)", "shiftLeft32(2)", "constant32(16)", "add32"}},
      {"[ebp-8]", 1, {0x45, 0xF8}, {"loadRegister(5)", "addImm32(4294967288)"}},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    Record r = record(s.bytes, s.addressSize);
    RecordingBuilders builders(REGISTERS);
    IROperandContext context{&builders, &builders};
    IROperandSlot operand;
    if (s.addressSize == 1) {
      decodeModRM32ToIR(&r, &operand, &context, nullptr);
    } else {
      decodeModRM16ToIR(&r, &operand, &context, nullptr);
    }
    EXPECT_EQ(builders.calls, s.calls);
  }
}

TEST_F(ModRMDecoding, aHeldModRMByteIsNotReadAgainButTheDisplacementIs) {
  // [ebx+disp8] with two displacement bytes behind it.
  Record r = record({0x43, 0x10, 0x20}, 1);
  EXPECT_EQ(r.modRMByte(), 0x43u);  // read by a group dispatcher
  std::uint32_t out = 0;
  EXPECT_EQ(decodeModRM32(&r, out, bench.state(), nullptr), MODRM_MEMORY);
  EXPECT_EQ(out, REGISTERS[3] + 0x10);
  EXPECT_EQ(r.cursor - r.start, 2u);
  EXPECT_EQ(decodeModRM32(&r, out, bench.state(), nullptr), MODRM_MEMORY);
  EXPECT_EQ(out, REGISTERS[3] + 0x20);
  EXPECT_EQ(r.cursor - r.start, 3u);
}

TEST_F(ModRMDecoding, anUnknownAddressSizeDecodesNothing) {
  Record r = record({0x05, 0x78, 0x56, 0x34, 0x12}, 3);
  std::uint32_t out = 0xAAAA;
  std::uint8_t reg = 0xBB;
  EXPECT_EQ(decodeEffectiveAddress(&r, &out, bench.state(), &reg), 0u);
  EXPECT_EQ(out, 0xAAAAu);
  EXPECT_EQ(reg, 0xBB);
  EXPECT_EQ(r.cursor, r.start);
  EXPECT_EQ(r.modRMRead, 0);
}

TEST_F(ModRMDecoding, theSixteenBitBasesSumWithoutWrapping) {
  Record r = record({0x00}, 2);
  EXPECT_EQ(modRM16Base(0, &r, bench.state()), 0xFFF8u + 0x0000u);
  EXPECT_EQ(modRM16Base(1, &r, bench.state()), 0xFFF8u + 0x0080u);
  EXPECT_EQ(r.defaultSegment, X86_DS);
  EXPECT_EQ(modRM16Base(6, &r, bench.state()), 0u);
  EXPECT_EQ(r.defaultSegment, X86_SS);
  EXPECT_EQ(r.baseRegister, 5);
}

}  // namespace
