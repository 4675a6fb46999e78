#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "irConstructor/Sx86/X86InstructionReader.h"

namespace {

constexpr std::uint32_t CODE = 0x22000000;
constexpr std::size_t PAGE = 4096;

std::uint8_t* host(std::uint32_t address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}

// A page of subject code at CODE; the reader finds subject memory at its own addresses.
class InstructionReader : public ::testing::Test {
 protected:
  InstructionReader() {
    void* got =
        mmap(host(CODE), PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != host(CODE)) std::abort();
  }
  ~InstructionReader() override { munmap(host(CODE), PAGE); }

  // The bytes at CODE + offset, and a record starting there with the capture attached.
  X86InstructionReader::Record* begin(std::uint32_t offset, std::initializer_list<std::uint8_t> bytes) {
    std::memcpy(host(CODE + offset), bytes.begin(), bytes.size());
    record.beginInstruction(CODE + offset, X86_ADDRESS_SIZE_32);
    reader.beginInstruction(&record);
    return &record;
  }

  X86InstructionCapture capture;
  X86InstructionReader::Record record;
  X86InstructionReader reader{&record, &capture};
};

TEST_F(InstructionReader, theCaptureHoldsTheBytesTakenAndCountsThem) {
  // ADD dword [esp+0x11223344], 0x12345678 with four DS prefixes: fifteen bytes.
  X86InstructionReader::Record* r =
      begin(0x107, {0x3E, 0x3E, 0x3E, 0x3E, 0x81, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11, 0x78, 0x56, 0x34, 0x12});
  EXPECT_EQ(r->reader, &reader);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(X86InstructionReader::fetch8(r), 0x3Eu);
  EXPECT_EQ(r->fetch8(), 0x81u);
  EXPECT_EQ(r->modRMByte(), 0x84u);
  EXPECT_EQ(r->sibByte(), 0x24u);
  EXPECT_EQ(X86InstructionReader::fetch32(r), 0x11223344u);
  EXPECT_EQ(X86InstructionReader::fetch16(r), 0x5678u);
  EXPECT_EQ(X86InstructionReader::fetch16(r), 0x1234u);
  EXPECT_EQ(r->length(), 15u);
  EXPECT_EQ(capture.count, 15u);
  EXPECT_TRUE(capture.complete());
  EXPECT_EQ(0, std::memcmp(capture.bytes, host(CODE + 0x107), 15));
  // The next instruction starts counting again.
  r = begin(0x200, {0x90});
  EXPECT_EQ(r->fetch8(), 0x90u);
  EXPECT_EQ(capture.count, 1u);
}

TEST_F(InstructionReader, nothingIsWrittenPastTheArrayButTheCountGoesOn) {
  std::memset(host(CODE + 0x300), 0x3E, 40);
  begin(0x300, {});
  std::memset(capture.bytes, 0, capture.capacity);
  for (int i = 0; i < 9; ++i) record.fetch32();
  EXPECT_EQ(capture.count, 36u);
  EXPECT_EQ(capture.overflowed, 1);
  EXPECT_FALSE(capture.complete());
  for (std::uint32_t i = 0; i < capture.capacity; ++i) EXPECT_EQ(capture.bytes[i], 0x3E) << i;
  // The mark belongs to one instruction.
  begin(0x300, {});
  record.fetch8();
  EXPECT_EQ(capture.overflowed, 0);
}

TEST_F(InstructionReader, aReplaySourceGivesTheSavedBytesAndStoresNothing) {
  // Memory now holds MOV EAX,imm32 with other bytes than the saved copy of the block.
  const std::uint8_t saved[] = {0x90, 0xB8, 0x01, 0x02, 0x03};
  capture.setReplaySource(saved, CODE + 0x3FF, sizeof saved);
  begin(0x400, {0xB8, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE});
  std::memset(capture.bytes, 0x55, capture.capacity);
  EXPECT_EQ(capture.replayIndex, 1u);
  EXPECT_EQ(record.fetch8(), 0xB8u);
  // The copy ends after three of the immediate's bytes; the fourth comes from memory.
  EXPECT_EQ(record.fetch32(), 0xDD030201u);
  EXPECT_EQ(capture.count, 5u);
  EXPECT_EQ(capture.replayIndex, 6u);
  EXPECT_FALSE(capture.complete());
  for (std::uint32_t i = 0; i < capture.capacity; ++i) EXPECT_EQ(capture.bytes[i], 0x55) << i;
  // Without the source the reader records memory again.
  capture.clearReplaySource();
  begin(0x400, {0xB8, 0xAA, 0xBB, 0xCC, 0xDD});
  EXPECT_EQ(record.fetch8(), 0xB8u);
  EXPECT_EQ(record.fetch32(), 0xDDCCBBAAu);
  EXPECT_EQ(0, std::memcmp(capture.bytes, host(CODE + 0x400), 5));
}

TEST_F(InstructionReader, withoutCaptureTheReaderOnlyReads) {
  X86InstructionReader::Record plain;
  X86InstructionReader bare(&plain, nullptr);
  std::memcpy(host(CODE + 0x500), "\x66\x05\x34\x12", 4);
  plain.beginInstruction(CODE + 0x500, X86_ADDRESS_SIZE_32);
  bare.beginInstruction(&plain);
  EXPECT_EQ(plain.fetch8(), 0x66u);
  EXPECT_EQ(plain.fetch8(), 0x05u);
  EXPECT_EQ(plain.fetch16(), 0x1234u);
  EXPECT_EQ(plain.cursor, CODE + 0x504);
}

}  // namespace
