/*
 * Checks that shared values and target code pointers lie in memory in the byte order of the run,
 * while reads give back the value that was stored. bytesOf exposes the raw bytes, and the tests
 * compare them under the default mode words and under a RunWords object that switches the order
 * for its scope. swapMode belongs to the whole process, so the tests that give it an unusable
 * value do so inside a death-test child.
 */
#include <cstring>

#include "BlockTestSupport.h"
#include "translationDataManager/common/TCAccessedVariable.h"

using namespace blocktest;

namespace {

template <typename T>
std::vector<unsigned char> bytesOf(const TCAccessedVariable<T>& variable) {
  std::vector<unsigned char> bytes(sizeof(T));
  std::memcpy(bytes.data(), &variable, sizeof(T));
  return bytes;
}

TEST(RunModeWords, DefaultsAreABigEndianRun) {
  EXPECT_EQ(swapMode, 1u);
  EXPECT_EQ(glueSelector, 2u);
  EXPECT_EQ(runDataOrder, 2u);
}

TEST(TCAccessedVariable, NaturalModeStoresTheValueAsItIs) {
  TCAccessedVariable<std::uint32_t> word(0x11223344u);
  // The most significant byte is expected at the lowest address, so these bytes hold on a
  // big-endian host.
  EXPECT_EQ(bytesOf(word), (std::vector<unsigned char>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(word.get(), 0x11223344u);
}

TEST(TCAccessedVariable, SwappedModeStoresLowestByteFirst) {
  RunWords words(2, 1, 1);
  TCAccessedVariable<std::uint32_t> word(0x11223344u);
  EXPECT_EQ(bytesOf(word), (std::vector<unsigned char>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(word.get(), 0x11223344u);
  word = 0xA1B2C3D4u;
  EXPECT_EQ(bytesOf(word), (std::vector<unsigned char>{0xD4, 0xC3, 0xB2, 0xA1}));

  TCAccessedVariable<std::int32_t> counter(-2);
  // -2 is 0xFFFFFFFE, so its lowest byte, 0xFE, comes first.
  EXPECT_EQ(bytesOf(counter), (std::vector<unsigned char>{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(counter.get(), -2);

  BasicBlock* pointer = reinterpret_cast<BasicBlock*>(0x0102030405060708ull);
  TCAccessedVariable<BasicBlock*> link(pointer);
  EXPECT_EQ(bytesOf(link), (std::vector<unsigned char>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(link.get(), pointer);
}

TEST(TCAccessedVariable, UnsetSwapModeEndsTheProcess) {
  // Construction and assignment both check the mode.
  const char* message =
      "A shared variable \\(TCAccessedVariable\\) has been accessed before the swap mode has "
      "been configured\\.";
  // Built while the mode is still valid, so that the second check below ends in the assignment and
  // not in a constructor.
  TCAccessedVariable<std::uint32_t> word(1u);
  EXPECT_EXIT(
      {
        swapMode = 3;
        TCAccessedVariable<std::uint32_t> other(2u);
        (void)other;
      },
      ::testing::ExitedWithCode(1), message);
  EXPECT_EXIT(
      {
        swapMode = 3;
        word = 2u;
      },
      ::testing::ExitedWithCode(1), message);
  EXPECT_EXIT(
      {
        swapMode = 0;
        TCAccessedVariable<BasicBlock*> link(nullptr);
        (void)link;
      },
      ::testing::ExitedWithCode(1), message);
}

TEST(TargetCodePointer, StoredInTheRunByteOrder) {
  BasicBlock block(0x1000u);
  TargetCode code = reinterpret_cast<TargetCode>(0x0102030405060708ull);
  {
    RunWords words(2, 1, 1);
    block.setTargetCodePtr(code);
    EXPECT_EQ(block.rawTargetCode(), 0x0807060504030201ull);
    EXPECT_EQ(block.getTargetCodePtr(), code);
  }
  // The RunWords object has gone out of scope, so the same pointer is now stored unswapped.
  block.setTargetCodePtr(code);
  EXPECT_EQ(block.rawTargetCode(), 0x0102030405060708ull);
}

TEST(TargetCodePointer, NullIsRefusedAndTheOldPointerStays) {
  BasicBlock block(0x1000u);
  TargetCode before = block.getTargetCodePtr();
  block.setTargetCodePtr(nullptr);
  EXPECT_EQ(block.getTargetCodePtr(), before);
}

}  // namespace
