#pragma once

#include <cstdint>

// Prefix bits, override codes, segment numbers and address-size codes, generated from the
// instruction description.
#include "x86Decoder/X86PrefixCodes.h"

// The decode record of one x86 instruction, shared by the interpreter's decoder and the
// IR decoder. `Source` is where the bytes come from: the interpreter's
// InstructionFetchBuffer or the IR side's X86InstructionReader. The call goes straight to
// the source's member, so the interpreter's path has no virtual call. A source provides
//   std::uint32_t fetch8(std::uint32_t address);   // the byte, zero-extended
//   std::uint32_t fetch16(std::uint32_t address);  // little-endian, zero-extended
//   std::uint32_t fetch32(std::uint32_t address);  // little-endian
// and moves no cursor: the record's fetches read at `cursor` and advance it themselves.
//
// The record's owner calls beginInstruction before the first byte of every instruction;
// the fields then carry state to the end of that instruction's handler chain only.
template <typename Source>
class X86NInstruction {
 public:
  typedef Source ByteSource;

  std::uint32_t cursor = 0;                         // linear address of the next byte to take
  std::uint32_t start = 0;                          // linear address of the first byte, the first prefix included
  Source* reader = nullptr;                         // the byte source
  std::uint8_t prefixes = 0;                        // x86prefix bits
  std::uint8_t mandatoryPrefixes = 0;               // prefixes taken as part of an opcode (bits 4 F2, 5 F3, 6 66)
  std::uint32_t addressSize = X86_ADDRESS_SIZE_32;  // X86_ADDRESS_SIZE_32 or X86_ADDRESS_SIZE_16
  std::uint8_t escape0F = 0;                        // the 0F escape was read
  std::uint8_t invalid = 0;                         // a handler refused the encoding
  std::uint8_t sib = 0;
  std::uint8_t sibRead = 0;
  std::uint8_t modRM = 0;
  std::uint8_t modRMRead = 0;
  std::uint8_t defaultSegment = X86_DS;  // segment of a memory operand without override
  std::uint8_t baseRegister = 0;         // base register of the decoded memory operand
  // Set by the IR side when the instruction formed a segment-based address, reached memory
  // through a substitute or was refused: a substitute of the instruction then sees the
  // state at its start.
  std::uint8_t segmentUse = 0;

  X86NInstruction() {}
  explicit X86NInstruction(Source* source) : reader(source) {}

  // The start-of-instruction state: cursor and start at `address`, every flag and prefix
  // clear, DS the default segment, the decoder instance's own address size.
  void beginInstruction(std::uint32_t address, std::uint32_t defaultAddressSize) {
    cursor = address;
    start = address;
    prefixes = 0;
    mandatoryPrefixes = 0;
    addressSize = defaultAddressSize;
    escape0F = 0;
    invalid = 0;
    sib = 0;
    sibRead = 0;
    modRM = 0;
    modRMRead = 0;
    defaultSegment = X86_DS;
    baseRegister = 0;
    segmentUse = 0;
  }

  // Bytes at the cursor, which moves past them.
  std::uint32_t fetch8() {
    std::uint32_t value = reader->fetch8(cursor);
    cursor += 1;
    return value;
  }
  std::uint32_t fetch16() {
    std::uint32_t value = reader->fetch16(cursor);
    cursor += 2;
    return value;
  }
  std::uint32_t fetch32() {
    std::uint32_t value = reader->fetch32(cursor);
    cursor += 4;
    return value;
  }

  // The ModRM byte, read at the cursor the first time it is asked for in an instruction
  // and taken from the record afterwards. The same for the SIB byte.
  std::uint32_t modRMByte() {
    if (modRMRead == 0) {
      modRM = static_cast<std::uint8_t>(fetch8());
      modRMRead = 1;
    }
    return modRM;
  }
  std::uint32_t sibByte() {
    if (sibRead == 0) {
      sib = static_cast<std::uint8_t>(fetch8());
      sibRead = 1;
    }
    return sib;
  }

  // Bytes consumed so far.
  std::uint32_t length() const { return cursor - start; }
  // True when the instruction already holds its longest legal length, so one more byte
  // would make it invalid. Prefix handlers look before they read the next byte.
  bool lengthExhausted() const { return cursor - start >= X86_MAX_INSTRUCTION_LENGTH; }

  // Segment-override prefixes, operand-size and address-size prefixes.
  bool hasSegmentOverride() const { return (prefixes & x86prefix::SEGMENT_MASK) != x86prefix::NO_OVERRIDE; }
  // The overriding segment's number (ES 0 ... GS 5); only meaningful with an override.
  std::uint32_t overrideSegment() const { return x86prefix::overrideSegment(prefixes); }
  // The segment of an operation that honours overrides: the override when there is one,
  // else the default segment.
  std::uint32_t unusualSegment() const { return hasSegmentOverride() ? overrideSegment() : defaultSegment; }
  void setSegmentOverride(std::uint32_t segment) {
    prefixes = static_cast<std::uint8_t>((prefixes & ~x86prefix::SEGMENT_MASK) | x86prefix::overrideCode(segment));
  }
  // True when the instruction needs the _unusual variant of its handler.
  bool isUnusual() const { return (prefixes & x86prefix::UNUSUAL_MASK) != 0; }
  bool hasPrefix(std::uint8_t bit) const { return (prefixes & bit) != 0; }
};
