#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86InstructionCapture.h"
#include "x86Decoder/X86NInstruction.h"

// The IR side's byte source: instruction bytes at subject addresses, read from subject
// memory (mapped at the same host addresses) with ordered loads, or from the capture's
// replay source. With a capture attached every byte taken is counted, and recorded unless
// it was replayed. Values are little-endian whatever the run byte order.
class X86InstructionReader {
 public:
  typedef X86NInstruction<X86InstructionReader> Record;

  // Attaches the capture (or none) and makes this the record's reader.
  X86InstructionReader(Record* record, X86InstructionCapture* capture);

  // The start-of-instruction reset of the capture: nothing counted, the replay position
  // at the record's start.
  void beginInstruction(Record* record);

  // The byte source of the record.
  std::uint32_t fetch8(std::uint32_t address) { return take(address, 1); }
  std::uint32_t fetch16(std::uint32_t address) { return take(address, 2); }
  std::uint32_t fetch32(std::uint32_t address) { return take(address, 4); }

  // Values at the record's cursor, which moves past them.
  static std::uint32_t fetch8(Record* record) { return record->fetch8(); }
  static std::uint32_t fetch16(Record* record) { return record->fetch16(); }
  static std::uint32_t fetch32(Record* record) { return record->fetch32(); }

  X86InstructionCapture* capture;

 private:
  std::uint32_t take(std::uint32_t address, std::uint32_t size);
};
