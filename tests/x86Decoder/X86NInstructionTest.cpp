/*
 * Checks the record that holds the state of one x86 instruction during decoding. A test gives the
 * record a byte source, calls beginInstruction with an address and an address size, and then reads
 * through the record, which asks the source for the bytes and moves its cursor on. The source logs
 * the addresses it is asked for, so a test can tell a repeated read from a remembered byte. The
 * tests of prefixes and length use a record without a source, since they fetch nothing.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "x86Decoder/X86NInstruction.h"

namespace {

// Bytes at addresses from `base`, with every fetch logged.
struct ArraySource {
  std::uint32_t base;
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint32_t> fetches;

  // An address below base wraps to a huge index, so vector::at throws for a read on either side of
  // the bytes. The 32-bit result keeps the shift by 24 in fetch32 unsigned.
  std::uint32_t at(std::uint32_t address) const { return bytes.at(address - base); }
  std::uint32_t fetch8(std::uint32_t address) {
    fetches.push_back(address);
    return at(address);
  }
  std::uint32_t fetch16(std::uint32_t address) {
    // A wide fetch is logged once, at its lowest address, not once per byte.
    fetches.push_back(address);
    return at(address) | at(address + 1) << 8;
  }
  std::uint32_t fetch32(std::uint32_t address) {
    fetches.push_back(address);
    return at(address) | at(address + 1) << 8 | at(address + 2) << 16 | at(address + 3) << 24;
  }
};

TEST(X86NInstruction, fetchesReadLittleEndianAtTheCursorAndAdvanceIt) {
  // 34 12 at 0x1001 reads as 0x1234 and 78 56 34 12 at 0x1003 as 0x12345678. The 0x99 behind them
  // stays unread, so the length is 1 + 2 + 4 = 7.
  ArraySource source{0x1000, {0x8B, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x99}, {}};
  X86NInstruction<ArraySource> record(&source);
  record.beginInstruction(0x1000, X86_ADDRESS_SIZE_32);
  EXPECT_EQ(record.fetch8(), 0x8Bu);
  EXPECT_EQ(record.fetch16(), 0x1234u);
  EXPECT_EQ(record.fetch32(), 0x12345678u);
  EXPECT_EQ(record.cursor, 0x1007u);
  EXPECT_EQ(record.length(), 7u);
  EXPECT_EQ(source.fetches, (std::vector<std::uint32_t>{0x1000, 0x1001, 0x1003}));
}

TEST(X86NInstruction, modRMAndSibAreReadOncePerInstruction) {
  ArraySource source{0x2000, {0x04, 0x24, 0x44, 0x24, 0x08}, {}};
  X86NInstruction<ArraySource> record(&source);
  record.beginInstruction(0x2000, X86_ADDRESS_SIZE_32);
  EXPECT_EQ(record.modRMByte(), 0x04u);
  EXPECT_EQ(record.modRMByte(), 0x04u);
  EXPECT_EQ(record.sibByte(), 0x24u);
  EXPECT_EQ(record.sibByte(), 0x24u);
  EXPECT_EQ(record.cursor, 0x2002u);
  // The next instruction reads its own.
  record.beginInstruction(0x2002, X86_ADDRESS_SIZE_32);
  EXPECT_EQ(record.modRMByte(), 0x44u);
  EXPECT_EQ(record.sibByte(), 0x24u);
  // Two bytes for each of the two instructions: the repeated calls above must add no fetch.
  EXPECT_EQ(source.fetches.size(), 4u);
}

TEST(X86NInstruction, beginInstructionClearsWhatAnInstructionLeft) {
  ArraySource source{0, {0}, {}};
  X86NInstruction<ArraySource> record(&source);
  // The fields first get values that differ from those expected below, so one that
  // beginInstruction leaves alone shows up.
  record.prefixes = 0xFF;
  record.mandatoryPrefixes = 0x40;
  record.escape0F = record.invalid = record.sibRead = record.modRMRead = 1;
  record.defaultSegment = X86_SS;
  record.baseRegister = 5;
  record.addressSize = X86_ADDRESS_SIZE_32;
  record.beginInstruction(0x40, X86_ADDRESS_SIZE_16);
  EXPECT_EQ(record.cursor, 0x40u);
  EXPECT_EQ(record.start, 0x40u);
  EXPECT_EQ(record.prefixes, 0);
  EXPECT_EQ(record.mandatoryPrefixes, 0);
  EXPECT_EQ(record.escape0F + record.invalid + record.sibRead + record.modRMRead, 0);
  EXPECT_EQ(record.defaultSegment, X86_DS);
  EXPECT_EQ(record.baseRegister, 0);
  EXPECT_EQ(record.addressSize, X86_ADDRESS_SIZE_16);
}

TEST(X86NInstruction, segmentOverridesAreToldApartFromNoneAndTheLastOneWins) {
  X86NInstruction<ArraySource> record;
  record.beginInstruction(0, X86_ADDRESS_SIZE_32);
  EXPECT_FALSE(record.hasSegmentOverride());
  EXPECT_FALSE(record.isUnusual());
  EXPECT_EQ(record.unusualSegment(), X86_DS);
  record.defaultSegment = X86_SS;
  EXPECT_EQ(record.unusualSegment(), X86_SS);

  struct Case {
    std::uint32_t segment;
  } cases[] = {{X86_ES}, {X86_CS}, {X86_SS}, {X86_DS}, {X86_FS}, {X86_GS}};
  for (const Case& c : cases) {
    // Starting from FS shows that a new override replaces the earlier one instead of adding its
    // bits to it.
    record.setSegmentOverride(X86_FS);
    record.setSegmentOverride(c.segment);
    EXPECT_TRUE(record.hasSegmentOverride()) << c.segment;
    EXPECT_TRUE(record.isUnusual()) << c.segment;
    EXPECT_EQ(record.overrideSegment(), c.segment);
    EXPECT_EQ(record.unusualSegment(), c.segment);
  }
  // The other bits survive an override.
  record.prefixes = x86prefix::OPERAND_SIZE | x86prefix::REP;
  record.setSegmentOverride(X86_ES);
  EXPECT_EQ(record.prefixes, x86prefix::OPERAND_SIZE | x86prefix::REP | x86prefix::OVERRIDE_ES);
}

TEST(X86NInstruction, onlyOverrideLockAndRepeatPrefixesMakeAnInstructionUnusual) {
  X86NInstruction<ArraySource> record;
  record.beginInstruction(0, X86_ADDRESS_SIZE_32);
  record.prefixes = x86prefix::OPERAND_SIZE | x86prefix::ADDRESS_SIZE;
  EXPECT_FALSE(record.isUnusual());
  for (std::uint8_t bit : {x86prefix::LOCK, x86prefix::REPNE, x86prefix::REP}) {
    record.prefixes = bit;
    EXPECT_TRUE(record.isUnusual()) << int(bit);
  }
}

TEST(X86NInstruction, lengthIsExhaustedAtFifteenBytes) {
  X86NInstruction<ArraySource> record;
  record.beginInstruction(0xFFFFFFF8u, X86_ADDRESS_SIZE_32);  // the count wraps with the address
  // 0xFFFFFFF8 + 14 wraps to 6 and + 15 to 7, so the length has to be the unsigned difference of
  // cursor and start; comparing the two addresses would fail here.
  record.cursor = record.start + 14;
  EXPECT_FALSE(record.lengthExhausted());
  record.cursor = record.start + 15;
  EXPECT_TRUE(record.lengthExhausted());
  EXPECT_EQ(record.length(), 15u);
}

}  // namespace
