#pragma once

#include <cstdint>

// Bits of X86NInstruction::prefixes. Bits 0-2 name the segment override: 0 none, 1 CS,
// 2 SS, 3 DS, 4 FS, 5 GS and 6 ES (ES has its own code, so that an ES override is told
// apart from no override; it stands for segment 0).
namespace x86prefix {
constexpr std::uint8_t SEGMENT_MASK = 0x07;
constexpr std::uint8_t NO_OVERRIDE = 0;
constexpr std::uint8_t OVERRIDE_CS = 1;
constexpr std::uint8_t OVERRIDE_SS = 2;
constexpr std::uint8_t OVERRIDE_DS = 3;
constexpr std::uint8_t OVERRIDE_FS = 4;
constexpr std::uint8_t OVERRIDE_GS = 5;
constexpr std::uint8_t OVERRIDE_ES = 6;
constexpr std::uint8_t LOCK = 0x08;       // F0
constexpr std::uint8_t REPNE = 0x10;      // F2
constexpr std::uint8_t REP = 0x20;        // F3
constexpr std::uint8_t OPERAND_SIZE = 0x40;  // 66
constexpr std::uint8_t ADDRESS_SIZE = 0x80;  // 67
// Any of these selects the _unusual variant of a handler: an override, LOCK, F2 or F3.
constexpr std::uint8_t UNUSUAL_MASK = 0x3F;

// The override code of a segment number (0 ES ... 5 GS).
constexpr std::uint8_t overrideCode(std::uint32_t segment) {
  return segment == 0 ? OVERRIDE_ES : static_cast<std::uint8_t>(segment);
}
}  // namespace x86prefix

// Segment numbers of the x86 segment-register encoding.
enum X86SegmentNumber : std::uint8_t { X86_ES = 0, X86_CS = 1, X86_SS = 2, X86_DS = 3, X86_FS = 4, X86_GS = 5 };

// Address-size codes of X86NInstruction::addressSize.
constexpr std::uint32_t X86_ADDRESS_SIZE_32 = 1;
constexpr std::uint32_t X86_ADDRESS_SIZE_16 = 2;

// The architecture refuses an instruction whose bytes, prefixes included, run past this.
constexpr std::uint32_t X86_MAX_INSTRUCTION_LENGTH = 15;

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

  std::uint32_t cursor = 0;  // linear address of the next byte to take
  std::uint32_t start = 0;   // linear address of the first byte, the first prefix included
  Source* reader = nullptr;  // the byte source
  std::uint8_t prefixes = 0;           // x86prefix bits
  std::uint8_t mandatoryPrefixes = 0;  // prefixes taken as part of an opcode (bits 4 F2, 5 F3, 6 66)
  std::uint32_t addressSize = X86_ADDRESS_SIZE_32;  // X86_ADDRESS_SIZE_32 or X86_ADDRESS_SIZE_16
  std::uint8_t escape0F = 0;  // the 0F escape was read
  std::uint8_t invalid = 0;   // a handler refused the encoding
  std::uint8_t sib = 0;
  std::uint8_t sibRead = 0;
  std::uint8_t modRM = 0;
  std::uint8_t modRMRead = 0;
  std::uint8_t defaultSegment = X86_DS;  // segment of a memory operand without override
  std::uint8_t baseRegister = 0;         // base register of the decoded memory operand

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
  std::uint32_t overrideSegment() const {
    std::uint32_t code = prefixes & x86prefix::SEGMENT_MASK;
    return code == x86prefix::OVERRIDE_ES ? static_cast<std::uint32_t>(X86_ES) : code;
  }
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
