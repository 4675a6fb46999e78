/*
 * Checks the PowerPC encoder functions against assembled words, literal words and, for oversized
 * operands, against their own results for operands in range. The description rows, the emitted
 * samples and the assembled words are parallel tables: index i means the same instruction in each.
 * One test walks them by index, another calls one emitter per form and finds the expected word by
 * mnemonic, and the last two use no table.
 */
#include <cstddef>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include "utilities/Tppc/PowerPCEncodingSamples.h"

extern "C" const std::uint32_t powerPCAssembledEncodings[];
// The linked table has no size in its type, so its length is the distance from its start to this
// end symbol.
extern "C" const std::uint32_t powerPCAssembledEncodingsEnd[];

namespace {

constexpr std::size_t encodingCount = sizeof powerPCEncodings / sizeof powerPCEncodings[0];

// The assembler's word for the sample of row `mnemonic`.
std::uint32_t assembled(const char* mnemonic) {
  for (std::size_t i = 0; i < encodingCount; ++i) {
    if (std::strcmp(powerPCEncodings[i].mnemonic, mnemonic) == 0) return powerPCAssembledEncodings[i];
  }
  // A missing row fails the test without stopping it; the 0 returned then goes into the caller's
  // comparison like any other word.
  ADD_FAILURE() << "no row " << mnemonic;
  return 0;
}

TEST(PowerPCEncoders, EveryRowEmitsAsTheAssemblerDoes) {
  // Both lengths are asserted before the loop, since one index runs through all three tables and a
  // shorter one would be read past its end.
  ASSERT_EQ(static_cast<std::size_t>(powerPCAssembledEncodingsEnd - powerPCAssembledEncodings), encodingCount);
  ASSERT_EQ(sizeof powerPCEmittedSamples / sizeof powerPCEmittedSamples[0], encodingCount);
  for (std::size_t i = 0; i < encodingCount; ++i) {
    const PowerPCEncoding& row = powerPCEncodings[i];
    EXPECT_EQ(powerPCEmittedSamples[i].word, powerPCAssembledEncodings[i]) << row.mnemonic;
    EXPECT_TRUE(row.matches(powerPCAssembledEncodings[i])) << row.mnemonic;
  }
}

// One row of each form through its emitter, with the operands of the row's assembler
// sample (register fields 3, 4, 5, 6 by slot, floating-point 1-4; see tools/ppcdesc).
TEST(PowerPCEncoders, OneRowOfEachFormAgreesWithTheAssembler) {
  struct Case {
    PowerPCForm form;
    const char* mnemonic;
    std::uint32_t emitted;
  };
  // Operands follow assembler order, not slot order: sradi takes its target in the RA slot, hence
  // 4 before 3, and fnmsubs names FRC (4) before FRB (3). The shift 37 is 32 + 5, so both parts of
  // the split shift field are non-zero.
  const Case cases[] = {
      {PowerPCForm::I, "bl", ppcBl(-16)},
      {PowerPCForm::B, "bc", ppcBc(12, 6, -16)},
      {PowerPCForm::D, "cmplwi", ppcCmplwi(7, 4, 0x8765)},
      {PowerPCForm::DS, "stdu", ppcStdu(3, -16, 4)},
      {PowerPCForm::X, "cmpd", ppcCmpd(7, 4, 5)},
      {PowerPCForm::XL, "crandc", ppcCrandc(5, 6, 7)},
      {PowerPCForm::XFX, "mtspr", ppcMtspr(256, 3)},
      {PowerPCForm::XFL, "mtfsf", ppcMtfsf(0x81, 3)},
      {PowerPCForm::XO, "mulldo.", ppcMulldoDot(3, 4, 5)},
      {PowerPCForm::XS, "sradi", ppcSradi(4, 3, 37)},
      {PowerPCForm::A, "fnmsubs", ppcFnmsubs(1, 2, 4, 3)},
      {PowerPCForm::M, "rlwimi", ppcRlwimi(4, 3, 5, 6, 7)},
      {PowerPCForm::MD, "rldimi", ppcRldimi(4, 3, 37, 40)},
      {PowerPCForm::MDS, "rldcr", ppcRldcr(4, 3, 5, 40)},
      {PowerPCForm::VA, "vmaddfp", ppcVmaddfp(3, 4, 6, 5)},
      {PowerPCForm::VX, "vspltisw", ppcVspltisw(3, -5)},
      {PowerPCForm::VC, "vcmpgtsw.", ppcVcmpgtswDot(3, 4, 5)},
      {PowerPCForm::SC, "sc", ppcSc()},
  };
  std::set<PowerPCForm> covered, described;
  for (const Case& c : cases) {
    EXPECT_EQ(c.emitted, assembled(c.mnemonic)) << c.mnemonic;
    covered.insert(c.form);
  }
  for (const PowerPCEncoding& row : powerPCEncodings) described.insert(row.form);
  // Equal sets catch both a described form without a case and a case whose form no row has.
  EXPECT_EQ(covered, described) << "a form of the description has no case here";
}

TEST(PowerPCEncoders, TheWordsTheBackEndPlants) {
  struct Case {
    const char* text;
    std::uint32_t emitted, word;
  };
  // For beq, opcode 16 gives 0x40000000, BO 12 gives 0x01800000 and BI 2 gives 0x00020000,
  // together 0x41820000. The shifts are rotates with a mask: srwi by 3 rotates left by 32 - 3 = 29
  // and keeps bits 3 to 31.
  const Case cases[] = {
      {"mftb r0", ppcMftb(0), 0x7C0C42E6u},
      {"rldicl r0,r0,32,32", ppcRldicl(0, 0, 32, 32), 0x78000022u},
      {"sldi r0,r0,32", ppcRldicr(0, 0, 32, 31), 0x780007C6u},
      {"li r0,0", ppcLi(0, 0), 0x38000000u},
      {"oris r0,r0,0", ppcOris(0, 0, 0), 0x64000000u},
      {"ld r0,0(r0)", ppcLd(0, 0, 0), 0xE8000000u},
      {"mtlr r0", ppcMtlr(0), 0x7C0803A6u},
      {"mtctr r0", ppcMtctr(0), 0x7C0903A6u},
      {"blrl", ppcBlrl(), 0x4E800021u},
      {"bctr", ppcBctr(), 0x4E800420u},
      {"cmpwi r0,0", ppcCmpwi(0, 0, 0), 0x2C000000u},
      {"cmpdi r0,0", ppcCmpdi(0, 0, 0), 0x2C200000u},
      {"cmpd r0,r0", ppcCmpd(0, 0, 0), 0x7C200000u},
      {"beq", ppcBc(12, 2, 0), 0x41820000u},
      {"bne", ppcBc(4, 2, 0), 0x40820000u},
      {"srwi r0,r0,3", ppcRlwinm(0, 0, 29, 3, 31), 0x5400E8FEu},
      {"andi. r0,r0,1", ppcAndiDot(0, 0, 1), 0x70000001u},
      {"mulli r0,r0,16", ppcMulli(0, 0, 16), 0x1C000010u},
      {"lfd f24,928(r4)", ppcLfd(24, 928, 4), 0xCB0403A0u},
      {"lvx v24,r4,r0", ppcLvx(24, 4, 0), 0x7F0400CEu},
      {"stvx v24,r4,r0", ppcStvx(24, 4, 0), 0x7F0401CEu},
      {"nop", ppcNop(), 0x60000000u},
  };
  for (const Case& c : cases) EXPECT_EQ(c.emitted, c.word) << c.text;
}

TEST(PowerPCEncoders, AValueWiderThanItsFieldStaysInIt) {
  // Each excess is a multiple of the field's range, so masking has to give the plain operand back:
  // 35, 68 and 101 modulo 32 are 3, 4 and 5.
  EXPECT_EQ(ppcAdd(3 + 32, 4 + 64, 5 + 96), ppcAdd(3, 4, 5));
  EXPECT_EQ(ppcRldicl(4, 3, 37 + 64, 40 + 128), ppcRldicl(4, 3, 37, 40));
  EXPECT_EQ(ppcCmpw(7 + 8, 4, 5), ppcCmpw(7, 4, 5)) << "BF must not reach L";
  EXPECT_EQ(ppcB(0x4000000), ppcB(0)) << "a displacement past 32 MiB must not reach the opcode";
  EXPECT_EQ(ppcMfspr(3, 256 + 1024), ppcMfspr(3, 256));
  // In five bits -5 and -37 are both 27, so a negative immediate is cut like an unsigned one.
  EXPECT_EQ(ppcVspltisb(3, -5 - 32), ppcVspltisb(3, -5));
}

}  // namespace
