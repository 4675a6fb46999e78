// The x87 builders through the real IR decoder, evaluated on the bench: the stack resolved
// on the tag (slots read and written, pushes onto a full slot and reads of an empty one),
// the integer shadow, the compares left pending and the status word built only when AX is
// read, the control and housekeeping instructions, FXAM of an empty register, the switch
// to the 80-bit model and its forms on the 80-bit nodes, and the substitute routines that
// stand in where the back end does not generate a node yet.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "IRConsistency.h"
#include "IRFrontEndBench.h"
#include "bench/InterpBench.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irConstructor/Sx86-autogen/X86IRBlocks.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86CompatibilityTagUpdate.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

namespace x87BuildersTest {

namespace {

using namespace singleinstruction;
using interpbench::Bench;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

bool everyClassGenerated(const std::type_info&) { return true; }
bool noClassGenerated(const std::type_info&) { return false; }

constexpr std::uint64_t ONE = 0x3FF0000000000000ull, TWO = 0x4000000000000000ull, THREE = 0x4008000000000000ull,
                        MINUS_ONE = 0xBFF0000000000000ull, INDEFINITE = 0xFFF8000000000000ull;
constexpr std::uint32_t OPERAND = DATA + 0x40;

std::uint64_t stackTag(std::uint32_t top, std::uint32_t valid) {
  return (std::uint64_t{top} << Tag::TOP_SHIFT) | (std::uint64_t{valid} << Tag::IN_USE_SHIFT);
}
std::uint32_t topOf(std::uint64_t tag) { return std::uint32_t((tag & Tag::TOP_MASK) >> Tag::TOP_SHIFT); }
std::uint32_t validOf(std::uint64_t tag) { return std::uint32_t((tag & Tag::IN_USE_MASK) >> Tag::IN_USE_SHIFT); }

// The bytes of an instruction with a 32-bit displacement operand at OPERAND + offset.
Bytes withOperand(std::uint8_t escape, std::uint8_t reg, std::uint32_t offset = 0) {
  const std::uint32_t at = OPERAND + offset;
  return {escape, std::uint8_t(0x05 | (reg << 3)), std::uint8_t(at), std::uint8_t(at >> 8), std::uint8_t(at >> 16),
          std::uint8_t(at >> 24)};
}
// Subject memory is little-endian.
void putLittle(std::uint32_t address, std::uint64_t value, unsigned bytes) {
  for (unsigned k = 0; k < bytes; ++k) Bench::host(address)[k] = std::uint8_t(value >> (8 * k));
}
std::uint64_t little64(std::uint32_t address) {
  std::uint64_t value = 0;
  for (unsigned k = 8; k-- > 0;) value = value << 8 | Bench::host(address)[k];
  return value;
}
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

class X87Builders : public IRFrontEndBench {
 protected:
  X87Builders() {
    dispatch16 = irDispatchBlock16;
    dispatch32 = irDispatchBlock32;
  }

  // Decodes code at CODE (NOPs after it) under tag, with the double slots `slots` set.
  void build(const Bytes& code, std::uint64_t tag, std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> slots = {}) {
    Bytes padded = code;
    padded.insert(padded.end(), 4, 0x90);
    std::memcpy(Bench::host(CODE), padded.data(), padded.size());
    for (const auto& [slot, bits] : slots) writeRegister64(bench.context->registers, REG_FP0 + 2 * slot, bits);
    decode(CODE, tag);
  }
  std::uint64_t slot(const BlockOutcome& outcome, std::uint32_t s) {
    return readRegister64(outcome.registers.data(), REG_FP0 + 2 * s);
  }
  // C3 C2 C1 C0 as FNSTSW AX and MOV AL,AH after the code (STATUS_TO_AL) leave them in AL.
  static std::uint32_t conditionCodes(const BlockOutcome& outcome) {
    const std::uint32_t high = outcome.registers[REG_EAX] & 0xFF;
    return (high >> 6 & 1) << 3 | (high >> 2 & 1) << 2 | (high >> 1 & 1) << 1 | (high & 1);
  }
  const Bytes STATUS_TO_AL = {0xDF, 0xE0, 0x88, 0xE0};

  ScopedLink<decltype(FrontEndLinks::nodeClassGenerated)> generated{FrontEndLinks::nodeClassGenerated,
                                                                     &everyClassGenerated};
};

// TOP 6 with ST(3) = physical slot 1; DC C3 writes ST(3); a push onto a full slot stores the
// indefinite value with C1 and the stack-fault marks, onto a free one C1 = 0; an empty ST(0)
// reads as the indefinite value; FCOMPP pops twice from TOP 7; FXCH ST(0) keeps ST(0).
TEST_F(X87Builders, StackRegistersAreResolvedOnTheTag) {
  const struct {
    const char* what;
    Bytes code;
    std::uint64_t tag;
    std::uint32_t changed;  // the slot that changes
    std::uint64_t value;    // and its value after
    std::uint32_t topAfter, validAfter;
    int c1;  // C1 after, -1 where the instruction leaves it
    std::uint32_t stackFault;
  } cases[] = {
      {"D8 C3 at TOP 6 reads slot 1", {0xD8, 0xC3}, stackTag(6, 0x42), 6, THREE, 6, 0x42, -1, 0},
      {"DC C3 at TOP 6 writes slot 1", {0xDC, 0xC3}, stackTag(6, 0x42), 1, THREE, 6, 0x42, -1, 0},
      {"DC E3 writes ST(0) - ST(3) into ST(3)", {0xDC, 0xE3}, stackTag(6, 0x42), 1, ONE, 6, 0x42, -1, 0},
      {"FLD1 onto a free slot", {0xD9, 0xE8}, stackTag(6, 0x42), 5, ONE, 5, 0x62, 0, 0},
      {"FLD1 onto a full slot", {0xD9, 0xE8}, stackTag(0, 0xFF), 7, INDEFINITE, 7, 0xFF, 1, 1},
      {"FADD with ST(0) empty", {0xD8, 0xC3}, stackTag(6, 0x02), 6, INDEFINITE, 6, 0x42, -1, 1},
      {"FXCH ST(0)", {0xD9, 0xC8}, stackTag(6, 0x42), 6, TWO, 6, 0x42, 0, 0},
      {"FCOMPP from TOP 7", {0xDE, 0xD9}, stackTag(7, 0x81), 7, 0, 1, 0x00, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bench.setWord(REG_FPC1, c.c1 == 0 ? 1 : 0);
    build(c.code, c.tag, {{6, TWO}, {1, ONE}, {7, 0}, {5, 0}});
    const BlockOutcome outcome = evaluate();
    if (c.value != 0) EXPECT_EQ(slot(outcome, c.changed), c.value);
    EXPECT_EQ(topOf(context.exitTag), c.topAfter);
    EXPECT_EQ(validOf(context.exitTag), c.validAfter);
    if (c.c1 >= 0) EXPECT_EQ(outcome.registers[REG_FPC1], std::uint32_t(c.c1));
    EXPECT_EQ((context.exitTag & Tag::X87_STACK_FAULT) != 0, c.stackFault != 0);
    if (c.stackFault != 0) EXPECT_EQ(outcome.registers[REG_FPIE], 1u);
  }
}

// FILD m64 of 2^63 - 1 then FISTP m64 stores the integer exactly through the slot's shadow;
// FABS in between drops the shadow, and the double 2^63 stores the integer indefinite.
TEST_F(X87Builders, TheIntegerShadowKeepsA64BitIntegerUntilTheSlotIsWritten) {
  const Bytes load = withOperand(0xDF, 5), store = withOperand(0xDF, 7, 8);
  const struct {
    const char* what;
    Bytes code;
    std::uint64_t stored;
  } cases[] = {{"exact", joined({load, store}), 0x7FFFFFFFFFFFFFFFull},
               {"after FABS", joined({load, {0xD9, 0xE1}, store}), 0x8000000000000000ull}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putLittle(OPERAND, 0x7FFFFFFFFFFFFFFFull, 8);
    putLittle(OPERAND + 8, 0, 8);
    build(c.code, stackTag(0, 0));
    evaluate();
    EXPECT_EQ(little64(OPERAND + 8), c.stored);
  }
}

// FCOM leaves its operands pending; FNSTSW AX leaves AX to be built; MOV AX,1 then never
// builds the word, MOV AL,AH builds it from the pending compare.
TEST_F(X87Builders, TheStatusWordIsBuiltOnlyWhereAxIsRead) {
  const Bytes compare = {0xD8, 0xD1}, store = {0xDF, 0xE0};
  build(joined({compare, store, {0x66, 0xB8, 0x01, 0x00}}), stackTag(6, 0xC0), {{6, ONE}, {7, TWO}});
  BlockOutcome outcome = evaluate();
  EXPECT_EQ(outcome.registers[REG_EAX] & 0xFFFF, 1u);
  EXPECT_EQ(context.exitTag & Tag::FSTSW_PENDING, 0u);

  build(joined({compare, store, {0x88, 0xE0}}), stackTag(6, 0xC0), {{6, ONE}, {7, TWO}});
  outcome = evaluate();
  EXPECT_EQ(outcome.registers[REG_EAX] & 0xFF, 0x31u) << "C0 (1 < 2) and TOP 6 in the high byte";
}

TEST_F(X87Builders, WithoutTheFastStatusStoreFnstswStopsTheProcess) {
  interpbench::Scoped<bool> slow(&X87_FAST_FSTSW, false);
  EXPECT_EXIT(build({0xDF, 0xE0}, 0), ::testing::ExitedWithCode(1), "irFstsw: implement me!");
}

// FINCSTP and FDECSTP move TOP and clear C0 to C3; FFREE empties a slot; FFREEP empties
// ST(i) and ST(0) and advances TOP with no stack fault; FNSAVE empties the stack at TOP 0,
// where the next push lands in slot 7.
TEST_F(X87Builders, HousekeepingChangesOnlyTheTagAndTheCodes) {
  const struct {
    const char* what;
    Bytes code;
    std::uint64_t tag;
    std::uint32_t topAfter, validAfter;
  } cases[] = {
      {"FINCSTP from TOP 7", {0xD9, 0xF7}, stackTag(7, 0x80), 0, 0x80},
      {"FDECSTP from TOP 0", {0xD9, 0xF6}, stackTag(0, 0x01), 7, 0x01},
      {"FFREE ST(1)", {0xDD, 0xC1}, stackTag(6, 0xC0), 6, 0x40},
      {"FFREEP ST(1)", {0xDF, 0xC1}, stackTag(6, 0xC0), 7, 0x00},
      {"FFREEP ST(0) of an empty ST(0)", {0xDF, 0xC0}, stackTag(6, 0x80), 7, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::uint32_t id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3}) bench.setWord(id, 1);
    build(joined({c.code, STATUS_TO_AL}), c.tag);
    const BlockOutcome outcome = evaluate();
    EXPECT_EQ(topOf(context.exitTag), c.topAfter);
    EXPECT_EQ(validOf(context.exitTag), c.validAfter);
    EXPECT_EQ(context.exitTag & Tag::X87_STACK_FAULT, 0u);
    EXPECT_EQ(conditionCodes(outcome), c.code[1] >= 0xF6 && c.code[1] <= 0xF7 ? 0u : 0xFu);
  }

  build(withOperand(0xDD, 6), stackTag(3, 0x38));
  EXPECT_EQ(generation->pendingSubstitute, &subst_fnsave);
  const std::uint64_t saved = context.exitTag;
  EXPECT_EQ(topOf(saved), 0u);
  EXPECT_EQ(validOf(saved), 0u);
  build({0xD9, 0xE8}, saved);
  EXPECT_EQ(validOf(context.exitTag), 0x80u);
}

// FNCLEX and FLDCW begin their blocks: after another instruction the block ends in front of
// them, and as the first they end it after themselves.
TEST_F(X87Builders, FnclexAndFldcwStandAtTheStartOfTheirBlocks) {
  const Bytes clear = {0xDB, 0xE2}, control = withOperand(0xD9, 5);
  const std::uint32_t word = 0x0F7F;
  putLittle(OPERAND, word, 2);
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t next;
  } cases[] = {
      {"FNCLEX after a NOP", joined({{0x90}, clear}), CODE + 1},
      {"FNCLEX first", clear, CODE + 2},
      {"FLDCW third", joined({{0x90, 0x90}, control}), CODE + 2},
      {"FLDCW first", control, CODE + 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.code, stackTag(0, 0) | Tag::X87_STACK_FAULT);
    const BlockOutcome outcome = evaluate();
    EXPECT_EQ(outcome.nextAddress, c.next);
    if (c.code == clear) EXPECT_EQ(context.exitTag & Tag::X87_STACK_FAULT, 0u);
    if (c.code == control) EXPECT_EQ(outcome.registers[REG_FPCW] & 0xFFFF, word);
  }
}

// FLDENV of an image with TOP 5 (registers 5 and 6 valid) in a block at TOP 7: the block
// ends after it and the successor's tag is rebuilt from the registers it loaded, so that
// FLD ST(1) there reads physical register 6.
TEST_F(X87Builders, FldenvEndsTheBlockForTheTagRebuiltFromItsImage) {
  const std::uint32_t image[7] = {0x037F, 5u << 11, 0xC3FF, 0, 0, 0, 0};
  for (std::uint32_t k = 0; k < 7; ++k) putLittle(OPERAND + 4 * k, image[k], 4);
  build(joined({withOperand(0xD9, 4), {0xD9, 0xC1}}), stackTag(7, 0x80), {{6, THREE}});
  BlockOutcome outcome = evaluate();
  EXPECT_EQ(outcome.nextAddress, CODE + 6);
  X86CompatibilityTag successor(0);
  applyPendingTagUpdateToRegisters(&successor, X86CompatibilityTag(context.exitTag), outcome.registers.data());
  EXPECT_EQ(topOf(successor.bits), 5u);
  EXPECT_EQ(validOf(successor.bits), 0x60u);
  build({0xD9, 0xC1}, successor.bits, {{6, THREE}});
  outcome = evaluate();
  EXPECT_EQ(slot(outcome, 4), THREE);
}

// FXAM of an empty register: empty (C3 C2 C0 = 1 0 1), C1 the stale contents' sign.
TEST_F(X87Builders, FxamOfAnEmptyRegisterIsEmpty) {
  for (std::uint64_t stale : {MINUS_ONE, ONE}) {
    build(joined({{0xD9, 0xE5}, STATUS_TO_AL}), stackTag(2, 0x01), {{2, stale}});
    EXPECT_EQ(conditionCodes(evaluate()), stale == ONE ? 0b1001u : 0b1011u);
  }
}

// In the 80-bit model the forms build on the 80-bit nodes, which the rewrite lowers to the
// 80-bit routines and inline halves: slots resolved on the tag (TOP 6, ST(3) = slot 1) with
// all 64 significand bits kept, the DC destination form, FCHS, a register move, m80 loaded
// unchanged and a signalling NaN loaded from a double quieted. FSTP m80 calls its 80-bit
// routine with the operand's address, as in the double model: its two host stores could
// leave the first written by a fault in the second, which only the routine reports at the
// instruction; the block has written nothing there.
TEST_F(X87Builders, TheEightyBitModelBuildsOnTheExtendedNodes) {
  struct Extended {
    std::uint64_t significand;
    std::uint16_t high;
  };
  const Extended one = {0x8000000000000000ull, 0x3FFF}, twoPlus = {0x8000000000000001ull, 0x4000};
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t changed;
    Extended value;
    std::uint32_t topAfter;
    X86SubstituteRoutine routine;  // the routine the block ends in, if any
  } cases[] = {
      {"D8 C3 at TOP 6: 2(1 + 2^-63) + 1", {0xD8, 0xC3}, 6, {0xC000000000000001ull, 0x4000}, 6, nullptr},
      {"DC E3: ST(3) := ST(0) - ST(3)", {0xDC, 0xE3}, 1, {0x8000000000000002ull, 0x3FFF}, 6, nullptr},
      {"FCHS", {0xD9, 0xE0}, 6, {0x8000000000000001ull, 0xC000}, 6, nullptr},
      {"FLD ST(3)", {0xD9, 0xC3}, 5, one, 5, nullptr},
      {"FLD m80 then FSTP m80", joined({withOperand(0xDB, 5), withOperand(0xDB, 7, 16)}), 5,
       {0x9234567890ABCDEFull, 0xC123}, 6, &subst80_fstp_m80},
      {"FLD m64 of a signalling NaN then FSTP m80", joined({withOperand(0xDD, 0, 32), withOperand(0xDB, 7, 16)}), 5,
       {0xE000000000000000ull, 0x7FFF}, 6, &subst80_fstp_m80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putLittle(OPERAND, 0x9234567890ABCDEFull, 8);
    putLittle(OPERAND + 8, 0xC123, 8);
    putLittle(OPERAND + 16, 0, 8);
    putLittle(OPERAND + 24, 0, 8);
    putLittle(OPERAND + 32, 0x7FF4000000000000ull, 8);
    for (const auto& [s, value] : {std::pair<std::uint32_t, Extended>{6, twoPlus}, {1, one}}) {
      writeRegister64(bench.context->registers, REG_FP0_80BIT + 4 * s, value.significand);
      writeRegister64(bench.context->registers, REG_FP0_80BIT + 4 * s + 2, std::uint64_t{value.high} << 48);
    }
    // The control word's 64-bit precision: the 80-bit routines round to the thread's.
    bench.setWord(REG_FPCW, 0x37F);
    build(c.code, Tag::F80 | stackTag(6, 0x42));
    rewriteBasicBlock(ir(), true);
    EXPECT_TRUE(noLoweredClassSurvives(ir()));
    const BlockOutcome outcome = evaluate();
    EXPECT_EQ(readRegister64(outcome.registers.data(), REG_FP0_80BIT + 4 * c.changed), c.value.significand);
    EXPECT_EQ(readRegister64(outcome.registers.data(), REG_FP0_80BIT + 4 * c.changed + 2),
              std::uint64_t{c.value.high} << 48);
    EXPECT_EQ(topOf(context.exitTag), c.topAfter);
    EXPECT_EQ(generation->pendingSubstitute, c.routine);
    if (c.routine != nullptr) EXPECT_EQ(outcome.registers[REG_TEMP2], OPERAND + 16);
    EXPECT_EQ(little64(OPERAND + 16), 0u);
    EXPECT_EQ(little64(OPERAND + 24), 0u);
  }
}

// Under 64BIT_PLUS a double-model block ends in front of FLD m80 with the switch to the
// 80-bit model; under 64BIT the load is row 8's double routine.
TEST_F(X87Builders, AnEightyBitLoadSwitchesTheModelUnder64BitPlus) {
  for (std::uint32_t precision : {2u, 0u}) {
    SCOPED_TRACE(precision);
    interpbench::Scoped<std::uint32_t> scoped(&X87_PRECISION_TYPE, precision);
    build(joined({{0x90}, withOperand(0xDB, 5)}), stackTag(0, 0));
    const BlockOutcome outcome = evaluate();
    if (precision == 2) {
      EXPECT_EQ(generation->pendingSubstitute, &subst_switchX87To80Bit);
      EXPECT_NE(context.exitTag & Tag::F80, 0u);
      EXPECT_EQ(outcome.nextAddress, CODE + 1) << "the load is translated again in the 80-bit model";
    } else {
      EXPECT_EQ(generation->pendingSubstitute, &subst_fld_m80);
      EXPECT_EQ(topOf(context.exitTag), 7u);
    }
  }
}

// Where the back end generates none of the nodes, the forms call their substitute routines.
TEST_F(X87Builders, WithoutGeneratedNodesTheSubstitutesServe) {
  ScopedLink<decltype(FrontEndLinks::nodeClassGenerated)> none{FrontEndLinks::nodeClassGenerated,
                                                               &noClassGenerated};
  const struct {
    const char* what;
    Bytes code;
    X86SubstituteRoutine routine;
  } cases[] = {
      {"FLDPI", {0xD9, 0xEB}, &subst_fldpi},
      {"FADD m64", withOperand(0xDC, 0), &subst_fadd_m64},
      {"FIMUL m16", withOperand(0xDE, 1), &subst_fimul_m16},
      {"FCOMP m32", withOperand(0xD8, 3), &subst_fcom_m32},
      {"FICOMP m16", withOperand(0xDE, 3), &subst_ficom},
      {"FIST m32", withOperand(0xDB, 2), &subst_fist_m32},
      {"FILD m32", withOperand(0xDB, 0), &subst_fild},
      {"FCMOVB", {0xDA, 0xC1}, &subst_fcmov},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.code, stackTag(6, 0xC0));
    EXPECT_EQ(generation->pendingSubstitute, c.routine);
  }
}

}  // namespace

}  // namespace x87BuildersTest
