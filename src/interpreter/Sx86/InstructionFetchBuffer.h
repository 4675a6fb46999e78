#pragma once

#include <atomic>
#include <cstdint>

#include "interpreter/Sx86/SubjectMemory.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "x86Decoder/X86NInstruction.h"

class X86InterpreterCommon;

// The interpreter's code reader: the bytes of the instruction being decoded, held in up
// to three 8-byte chunks from the instruction's start rounded down to 8, which cover
// every instruction of at most 15 bytes. Each chunk is read from subject memory once per
// instruction; when a further chunk is loaded every earlier one is read again and
// compared, and a change abandons the instruction, which the run loop restarts at its
// first byte. So no instruction runs from a mix of old and new bytes.
//
// A fetch that reaches past the 15th byte of the instruction is never served: the
// instruction is abandoned and marked, and beginInstruction refuses it when the run loop
// comes back to it, so that the translator takes it over.
//
// Code is fetched only from pages the subject may execute: the instruction's first byte,
// and a chunk that begins a further page, are checked against the subject page map, and a
// fetch the map refuses is the page fault of that byte.
class InstructionFetchBuffer {
 public:
  explicit InstructionFetchBuffer(X86InterpreterCommon* interpreter);
  InstructionFetchBuffer(const InstructionFetchBuffer&) = delete;
  InstructionFetchBuffer& operator=(const InstructionFetchBuffer&) = delete;

  // The per-instruction reset: no chunk loaded, based at `instructionStart` & ~7. False
  // when this very instruction was abandoned as too long: it must not be decoded again.
  // An instruction that starts on a page the subject may not execute faults here.
  bool beginInstruction(SubjectAddress instructionStart);

  // Little-endian values at `address`; the caller moves its own cursor. A byte already
  // buffered is served here, and so is a byte of the first chunk while nothing is loaded
  // (every instruction's first byte): that chunk has no earlier one to compare, so it is
  // one read. Everything else goes through the loading path.
  std::uint32_t fetch8(SubjectAddress address) {
    std::uint32_t offset = address - baseAddress;
    if (address - instructionStart < X86_MAX_INSTRUCTION_LENGTH) {
      if (static_cast<std::int32_t>(offset >> 3) < chunkCount) return byteAt(offset);
      if (chunkCount == 0 && offset < 8) {
        // The mark is read by the fault handler: kept in place around the read.
        loading = 1;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        chunks[0] = readSubjectMemory64(lastAccess, baseAddress);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        loading = 0;
        chunkCount = 1;
        return byteAt(offset);
      }
    }
    return fetch8Loading(address);
  }
  std::uint32_t fetch16(SubjectAddress address);
  std::uint32_t fetch32(SubjectAddress address);

  std::uint64_t chunks[3] = {0, 0, 0};  // chunk i: the 8 bytes at baseAddress + 8i, little-endian
  std::int32_t chunkCount = 0;
  SubjectAddress baseAddress = 0;
  // Set while chunks are read: a fault then is the fetch of the instruction's code.
  std::uint8_t loading = 0;
  LastAccessRecord* lastAccess;
  X86InterpreterCommon* interpreter;

 private:
  static constexpr std::uint32_t CHUNK_LIMIT = 3;

  // Makes sure chunk `index` is loaded; re-reads the earlier chunks after each load.
  void loadThrough(std::uint32_t index);
  // The buffered byte at `offset` from the base.
  std::uint32_t byteAt(std::uint32_t offset) const {
    return static_cast<std::uint32_t>(chunks[offset >> 3] >> ((offset * 8) & 56)) & 0xFF;
  }
  // The offset of `address`, checked against the length limit for `size` bytes.
  std::uint32_t reach(SubjectAddress address, std::uint32_t size);
  [[noreturn]] void refuseOverlongInstruction();
  std::uint32_t fetch8Loading(SubjectAddress address);
  // Code is fetched at `address`: refused when its page is mapped and the subject may not
  // execute it. A page mapped nowhere is left to the read, whose fault names it unmapped;
  // pages are checked only where a page map keeps them.
  void requireExecutable(SubjectAddress address) {
    if (subjectPageMap == nullptr) return;
    const std::uint16_t entry = subjectPageMap[address >> SUBJECT_PAGE_SHIFT];
    if ((entry & PAGE_NO_EXECUTE) != 0 && entryAddressSpaceID(entry) != NO_ADDRESS_SPACE) refuseFetch(address);
  }
  [[noreturn]] void refuseFetch(SubjectAddress address);

  SubjectAddress instructionStart = 0;
  SubjectAddress refusedStart = 0;
  bool refusing = false;
};
