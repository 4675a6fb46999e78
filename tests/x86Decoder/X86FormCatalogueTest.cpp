// The generated form catalogue and class list: what the rows' operand codes mean, and the
// operand classes the interpreter binding names.
#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "x86Decoder/X86FormCatalogue.h"
#include "x86Decoder/X86SlotMap.h"

namespace {

// A linear search by slot number. A slot that no row has records a failure without ending the
// test, and the first row of the table is returned so that the callers still get a valid
// reference; their later checks then compare the wrong row.
const X86DescribedRow& rowAt(std::uint32_t slot) {
  for (const X86DescribedRow& row : x86DescribedRows)
    if (row.slot == slot) return row;
  ADD_FAILURE() << "no row at slot " << slot;
  return x86DescribedRows[0];
}

TEST(X86FormCatalogue, FactsOfThePilotForms) {
  struct Case {
    std::uint32_t slot;
    bool with66;  // in the 16-bit-code block
    const char* codes;
    std::uint32_t operandSize;
    bool modRM;
    // Position in the code list of the operand that ModRM.rm gives, or -1 when there is none:
    // "Ev,Gv" has it at 0 and the reg operand at 1, while "Gv,Ev" has them the other way round.
    int rmOperand;
    int regOperand;
    std::uint32_t immediateBytes;
    bool signExtended;
  };
  const Case cases[] = {
      {0x01, false, "Ev,Gv", 16, true, 0, 1, 0, false},    {0x01, true, "Ev,Gv", 32, true, 0, 1, 0, false},
      {0x04, false, "AL,Ib", 16, false, -1, -1, 1, false}, {0x8B, true, "Gv,Ev", 32, true, 1, 0, 0, false},
      {0x40, true, "Zv", 32, false, -1, -1, 0, false},     {512, false, "Eb,Ib", 16, true, 0, -1, 1, false},
      {520, false, "Ev,Iz", 16, true, 0, -1, 2, false},    {520, true, "Ev,Iz", 32, true, 0, -1, 4, false},
  };
  for (const Case& c : cases) {
    const X86DescribedRow& row = rowAt(c.slot);
    // A row holds two form indices. form66 is the one for the 32-bit operand size, so slot 520
    // gives Ev,Iz with a 2-byte immediate through form and a 4-byte one through form66.
    std::uint32_t index = c.with66 ? row.form66 : row.form;
    // The bound has to hold before x86Forms is indexed, so a failure here ends the test instead of
    // going on.
    ASSERT_LT(index, x86FormCount);
    const X86Form& form = x86Forms[index];
    SCOPED_TRACE(std::string(row.handler) + (c.with66 ? " with 66" : ""));
    EXPECT_STREQ(form.codes, c.codes);
    EXPECT_EQ(form.operandSize, c.operandSize);
    EXPECT_EQ(form.modRM, c.modRM);
    EXPECT_EQ(form.rmOperand, c.rmOperand);
    EXPECT_EQ(form.regOperand, c.regOperand);
    EXPECT_EQ(form.immediateBytes, c.immediateBytes);
    EXPECT_EQ(form.immediateSignExtended, c.signExtended);
    EXPECT_FALSE(form.moffs);
    EXPECT_EQ(form.portBytes, 0u);
  }
}

TEST(X86FormCatalogue, FixedRegistersAndSegments) {
  const X86Form& alIb = x86Forms[rowAt(0x04).form];
  ASSERT_EQ(alIb.operandCount, 2u);
  EXPECT_EQ(alIb.operands[0].kind, X86OperandKind::FixReg);
  EXPECT_EQ(alIb.operands[0].register_, 0);
  EXPECT_EQ(alIb.operands[0].bits, 8u);
  EXPECT_EQ(alIb.operands[1].kind, X86OperandKind::Imm);

  const X86Form& pushEs = x86Forms[rowAt(0x06).form];
  ASSERT_EQ(pushEs.operandCount, 1u);
  EXPECT_EQ(pushEs.operands[0].kind, X86OperandKind::FixSeg);
  EXPECT_EQ(pushEs.operands[0].register_, 0);

  const X86Form& lods = x86Forms[rowAt(0xAC).form];
  EXPECT_EQ(lods.operands[1].kind, X86OperandKind::StrSrc);
  EXPECT_FALSE(lods.modRM);
}

// The general classes are counted apart from the memory-operand classes of the x87 and
// memory-only forms and from the MMX and SSE classes, which the list gives after them.
TEST(X86OperandClasses, NinetySixClassesInTwentyFamilies) {
  // The list header is included once with three macros defined, and each macro files its entries
  // into a pair of sets of its own. Sets drop repeats, so the sizes below count distinct names and
  // distinct family numbers.
  std::set<std::string> names;
  std::set<int> families;
  std::set<std::string> memoryNames;
  std::set<int> memoryFamilies;
  std::set<std::string> simdNames;
  std::set<int> simdFamilies;
#define X86_OPERAND_CLASS(name, family, bits, argument) \
  names.insert(#name);                                  \
  families.insert(family);
#define X86_MEMORY_OPERAND_CLASS(name, family, bits, argument) \
  memoryNames.insert(#name);                                   \
  memoryFamilies.insert(family);
#define X86_SIMD_OPERAND_CLASS(name, family, bits, argument) \
  simdNames.insert(#name);                                   \
  simdFamilies.insert(family);
#include "interpreter/Sx86-autogen/X86OperandClasses.h"
#undef X86_SIMD_OPERAND_CLASS
#undef X86_MEMORY_OPERAND_CLASS
#undef X86_OPERAND_CLASS
  EXPECT_EQ(names.size(), 96u);
  EXPECT_EQ(families.size(), 20u);
  EXPECT_EQ(memoryNames, (std::set<std::string>{"OH_M16Int", "OH_M32Int", "OH_Mem8", "OH_MemEnv", "OH_M64Int",
                                                 "OH_M80Bcd", "OH_X87Register", "OH_X87DestRegister", "OH_M32Fp",
                                                 "OH_M64Fp", "OH_M80Fp"}));
  // A memory-operand family that reused a number of the general classes would be found here, and
  // the failure prints the number.
  for (int family : memoryFamilies) EXPECT_EQ(families.count(family), 0u) << family;
  EXPECT_EQ(simdNames.size(), 37u);
  EXPECT_EQ(simdFamilies, std::set<int>{22});
  for (const X86DescribedRow& row : x86DescribedRows) {
    // The three counts are 0 or 1 each, so a sum of 1 means that the row's class is in exactly one
    // list: 0 would be a class the header does not name, 2 a name shared by two lists.
    EXPECT_EQ(names.count(row.className) + memoryNames.count(row.className) + simdNames.count(row.className), 1u)
        << row.className;
    EXPECT_EQ(names.count(row.className66) + memoryNames.count(row.className66) + simdNames.count(row.className66), 1u)
        << row.className66;
  }
}

}  // namespace
