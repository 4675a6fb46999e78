#include "irConstructor/Sx86/X86InstructionReader.h"

#include "utilities/Tlinux/OrderedAccess.h"

namespace {

const volatile void* host(std::uint32_t address) {
  return reinterpret_cast<const volatile void*>(static_cast<std::uintptr_t>(address));
}

// Little-endian value of `size` bytes of subject memory.
std::uint32_t readSubject(std::uint32_t address, std::uint32_t size) {
  if (size == 1) return loadAcquire8(host(address));
  if (size == 2) return loadAcquireSwapped16(host(address));
  return loadAcquireSwapped32(host(address));
}

// The same for the translation of a block: a byte whose fetch faults (a file page past its
// file's end is readable by its protection, but not there) reads 0 and is reported.
std::uint32_t fetchSubject(std::uint32_t address, std::uint32_t size, std::uint8_t* failed) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::int64_t byte = fetchSubjectCodeByte(host(address + i));
    if (byte == FAILED_CODE_FETCH) {
      *failed = 1;
      continue;
    }
    value |= static_cast<std::uint32_t>(byte) << (8 * i);
  }
  return value;
}

}  // namespace

X86InstructionReader::X86InstructionReader(Record* record, X86InstructionCapture* capture) : capture(capture) {
  record->reader = this;
}

void X86InstructionReader::beginInstruction(Record* record) {
  if (capture == nullptr) return;
  capture->count = 0;
  capture->overflowed = 0;
  capture->ranPastReadable = 0;
  if (capture->replayBytes != nullptr) capture->replayIndex = record->start - capture->replayBase;
}

std::uint32_t X86InstructionReader::take(std::uint32_t address, std::uint32_t size) {
  if (capture == nullptr) return readSubject(address, size);
  std::uint32_t value = 0;
  if (capture->replayBytes != nullptr) {
    // The saved copy, byte by byte; past its end, subject memory.
    std::uint32_t index = address - capture->replayBase;
    for (std::uint32_t i = 0; i < size; ++i) {
      std::uint32_t byte =
          index + i < capture->replayLength ? capture->replayBytes[index + i] : readSubject(address + i, 1);
      value |= byte << (8 * i);
    }
    capture->replayIndex = index + size;
  } else {
    if (capture->count + size > capture->readableLength) {
      // Byte by byte, none of them past the readable ones.
      for (std::uint32_t i = 0; i < size; ++i) {
        std::uint32_t byte = 0;
        if (capture->count + i < capture->readableLength) {
          byte = fetchSubject(address + i, 1, &capture->ranPastReadable);
        } else {
          capture->ranPastReadable = 1;
        }
        value |= byte << (8 * i);
      }
    } else {
      value = fetchSubject(address, size, &capture->ranPastReadable);
    }
    for (std::uint32_t i = 0; i < size; ++i) {
      std::uint32_t slot = capture->count + i;
      if (slot < capture->capacity) {
        capture->bytes[slot] = static_cast<std::uint8_t>(value >> (8 * i));
      } else {
        capture->overflowed = 1;
      }
    }
  }
  capture->count += size;
  return value;
}
