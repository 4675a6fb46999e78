/*
 * Checks that subject registers are read and written correctly in both swap modes. The fixture
 * supplies a zeroed register file and sets swapMode from the test parameter. Values go in through
 * the access functions and are then compared with the raw words or bytes as well as read back, so
 * a mistake made equally in writing and reading still shows.
 */
#include <gtest/gtest.h>

#include "RegisterFileFixture.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"

namespace {

using RegisterAccessTest = RegisterFileTest;

struct ViewCase {
  RegisterID view;
  RegisterID general;
  std::uint32_t expected;  // the general register after writing 0x1234 into the view
};

// Every general register starts as 0xAABBCCDD + id; writing 0x1234 into a view changes
// exactly the view's bits.
const ViewCase VIEW_CASES[] = {
    {REG_AL, REG_EAX, 0xAABBCC34}, {REG_CL, REG_ECX, 0xAABBCC34}, {REG_DL, REG_EDX, 0xAABBCC34},
    {REG_BL, REG_EBX, 0xAABBCC34}, {REG_AH, REG_EAX, 0xAABB34DD}, {REG_CH, REG_ECX, 0xAABB34DD},
    {REG_DH, REG_EDX, 0xAABB34DD}, {REG_BH, REG_EBX, 0xAABB34DD}, {REG_AX, REG_EAX, 0xAABB1234},
    {REG_CX, REG_ECX, 0xAABB1234}, {REG_DX, REG_EDX, 0xAABB1234}, {REG_BX, REG_EBX, 0xAABB1234},
    {REG_SP, REG_ESP, 0xAABB1234}, {REG_BP, REG_EBP, 0xAABB1234}, {REG_SI, REG_ESI, 0xAABB1234},
    {REG_DI, REG_EDI, 0xAABB1234},
};

TEST_P(RegisterAccessTest, ViewWritesChangeOnlyTheirBits) {
  for (const ViewCase& c : VIEW_CASES) {
    // All eight registers are reset for each view, so a write that lands in the wrong one is
    // noticed.
    for (std::uint32_t id = REG_EAX; id <= REG_EDI; ++id) writeRegisterWord(registers, id, 0xAABBCCDD);
    setSubjectRegister(registers, c.view, 0x1234);
    for (std::uint32_t id = REG_EAX; id <= REG_EDI; ++id) {
      std::uint32_t want = id == c.general ? c.expected : 0xAABBCCDD;
      EXPECT_EQ(registers[id], stored(want)) << "view " << c.view << ", register " << id;
    }
    // Ids below REG_AX are the byte views, which keep only 0x34 of 0x1234; reads come back
    // extended with zeros.
    EXPECT_EQ(getSubjectRegister(registers, c.view), c.view < REG_AX ? 0x34u : 0x1234u) << "view " << c.view;
  }
}

TEST_P(RegisterAccessTest, PlainWordsAreStoredInTheRunOrder) {
  setSubjectRegister(registers, REG_EIP, 0x08048000);
  EXPECT_EQ(registers[REG_EIP], stored(0x08048000));
  EXPECT_EQ(getSubjectRegister(registers, REG_EIP), 0x08048000u);
}

// Swapped order reverses all eight bytes together and not each word by itself, so the low half
// comes first in memory.
TEST_P(RegisterAccessTest, SixtyFourBitValuesFormOneQuantity) {
  writeRegister64(registers, REG_FP0, 0x0102030405060708ull);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(registers + REG_FP0);
  const unsigned char natural[] = {1, 2, 3, 4, 5, 6, 7, 8};
  const unsigned char swapped[] = {8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(0, std::memcmp(bytes, swapMode == SWAP_MODE_SWAPPED ? swapped : natural, 8));
  EXPECT_EQ(readRegister64(registers, REG_FP0), 0x0102030405060708ull);
  if (swapMode == SWAP_MODE_NATURAL) {
    EXPECT_EQ(registers[REG_FP0], 0x01020304u);  // most significant word first
    EXPECT_EQ(registers[REG_FP0_W2], 0x05060708u);
  }
}

INSTANTIATE_FOR_BOTH_SWAP_MODES(RegisterAccessTest);

}  // namespace
