// The x87 builders that plant substitute routines: the routine of the block's model, TOP in
// temp1 and the stack the routine leaves in the tag at translation time; a stack fault left
// to the interpreter; the set-up's pops; the internal errors of an unknown row and an empty
// record.
#include <cstring>

#include <gtest/gtest.h>

#include "IRFrontEndBench.h"
#include "irConstructor/Sx86-autogen/X86IRBlocks.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

using namespace singleinstruction;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

class X87Planting : public IRFrontEndBench {
 protected:
  X87Planting() {
    dispatch16 = irDispatchBlock16;
    dispatch32 = irDispatchBlock32;
  }
};

std::uint64_t stackTag(std::uint32_t top, std::uint32_t valid) {
  return (std::uint64_t{top} << Tag::TOP_SHIFT) | (std::uint64_t{valid} << Tag::IN_USE_SHIFT);
}
std::uint32_t topOf(std::uint64_t tag) { return std::uint32_t((tag & Tag::TOP_MASK) >> Tag::TOP_SHIFT); }
std::uint32_t validOf(std::uint64_t tag) { return std::uint32_t((tag & Tag::IN_USE_MASK) >> Tag::IN_USE_SHIFT); }

TEST_F(X87Planting, EachRoutinePlantsItsModelsRoutineAndLeavesItsStack) {
  const struct {
    const char* what;
    Bytes code;
    std::uint64_t model;  // Tag::F80 or 0
    std::uint32_t top, valid;
    X86SubstituteRoutine routine;
    std::uint32_t temp1, topAfter, validAfter;
  } cases[] = {
      {"fpatan pops", {0xD9, 0xF3}, Tag::F80, 6, 0xC0, &subst80_fpatan, 6, 7, 0x80},
      {"fyl2x pops", {0xD9, 0xF1}, 0, 7, 0x81, &subst_fyl2x, 7, 0, 0x01},
      {"fyl2xp1 pops", {0xD9, 0xF9}, 0, 1, 0x06, &subst_fyl2xp1, 1, 2, 0x04},
      {"fxtract pushes from TOP 0", {0xD9, 0xF4}, 0, 0, 0x01, &subst_fxtract, 7, 7, 0x81},
      {"fprem keeps the stack", {0xD9, 0xF8}, 0, 3, 0x18, &subst_fprem, 3, 3, 0x18},
      {"fprem1", {0xD9, 0xF5}, Tag::F80, 3, 0x18, &subst80_fprem1, 3, 3, 0x18},
      {"fscale", {0xD9, 0xFD}, Tag::F80, 6, 0xC0, &subst80_fscale, 6, 6, 0xC0},
      {"fsin", {0xD9, 0xFE}, 0, 5, 0x20, &subst_fsin, 5, 5, 0x20},
      {"fcos", {0xD9, 0xFF}, Tag::F80, 5, 0x20, &subst80_fcos, 5, 5, 0x20},
      {"f2xm1", {0xD9, 0xF0}, 0, 2, 0x04, &subst_f2xm1, 2, 2, 0x04},
      {"fsqrt", {0xD9, 0xFA}, Tag::F80, 2, 0x04, &subst80_fsqrt, 2, 2, 0x04},
      {"frndint", {0xD9, 0xFC}, 0, 2, 0x04, &subst_frndint, 2, 2, 0x04},
      {"fxam", {0xD9, 0xE5}, Tag::F80, 4, 0x10, &subst80_fxam, 4, 4, 0x10},
      {"fldln2 pushes", {0xD9, 0xED}, 0, 0, 0x00, &subst_fldln2, 7, 7, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes code = {0x90};
    code.insert(code.end(), c.code.begin(), c.code.end());
    code.push_back(0x90);
    std::memcpy(Bench::host(CODE), code.data(), code.size());
    decode(CODE, c.model | stackTag(c.top, c.valid));
    EXPECT_EQ(delegate().instructionCount, 2u);
    EXPECT_EQ(generation->pendingSubstitute, c.routine);
    const BlockOutcome outcome = evaluate();
    EXPECT_EQ(outcome.registers[REG_TEMP1], c.temp1);
    EXPECT_EQ(outcome.registers[REG_EIP], CODE + 3) << "the routine returns after the instruction";
    const std::uint64_t tag = std::uint64_t{outcome.registers[REG_COMPTAG1]} << 32 | outcome.registers[REG_COMPTAG2];
    EXPECT_EQ(topOf(tag), c.topAfter);
    EXPECT_EQ(validOf(tag), c.validAfter);
  }
}

// Reading an empty register or pushing onto a full one faults the stack: the instruction
// ends the block in front of it and, as a block's first instruction, leaves it to the
// interpreter.
TEST_F(X87Planting, AStackFaultIsLeftToTheInterpreter) {
  const struct {
    const char* what;
    std::uint8_t second;
    std::uint32_t top, valid;
  } cases[] = {
      {"fsin of an empty ST(0)", 0xFE, 3, 0x00},
      {"fprem with an empty ST(1)", 0xF8, 3, 0x08},
      {"fpatan with an empty ST(1) at TOP 7", 0xF3, 7, 0x80},
      {"fxtract onto a full stack", 0xF4, 0, 0xFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint8_t code[] = {0xD9, c.second, 0x90};
    std::memcpy(Bench::host(CODE), code, sizeof code);
    decode(CODE, stackTag(c.top, c.valid));
    EXPECT_EQ(generation->pendingSubstitute, nullptr);
    EXPECT_EQ(context.notTranslatable, 1);
  }
}

// Parameter 24 pops once after its routine's own pop; with the pop bit (152) twice.
TEST_F(X87Planting, TheSetUpOfRow24PopsOnceMoreThanItsParameterSays) {
  const struct {
    std::uint8_t parameter;
    std::uint32_t topAfter, validAfter;
  } cases[] = {{24, 3, 0x18}, {152, 4, 0x10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.parameter));
    Bench::host(CODE)[0] = 0x90;
    context.maximumInstructions = 1;
    decode(CODE, stackTag(2, 0x1C));
    delegate().setupForX87Substitute(&data(), delegate().instruction, c.parameter, nullptr);
    EXPECT_EQ(topOf(*delegate().currentTag), c.topAfter);
    EXPECT_EQ(validOf(*delegate().currentTag), c.validAfter);
  }
}

TEST_F(X87Planting, AnUnknownRowIsAnInternalError) {
  Bench::host(CODE)[0] = 0x90;
  context.maximumInstructions = 1;
  decode(CODE);
  EXPECT_EXIT(delegate().setupForX87Substitute(&data(), delegate().instruction, 133, nullptr),
              ::testing::ExitedWithCode(1), "Unknown parameter 5 for setUpForX87Substitute");
  EXPECT_EXIT(delegate().plantX87Row(1, 0, 192, delegate().instruction), ::testing::ExitedWithCode(1),
              "unimplemented substitute x87SubstituteFunctions\\(Single\\)\\[192\\]");
}

}  // namespace
