/*
 * Serves the decoder's code bytes out of 8-byte chunks. After beginInstruction empties the buffer,
 * the fetches here go through reach, which checks the length and has loadThrough fill in missing
 * chunks. A fetch that cannot be served never returns to its caller, so the members are put in
 * order before control passes to the interpreter.
 */
#include "interpreter/Sx86/InstructionFetchBuffer.h"

#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

InstructionFetchBuffer::InstructionFetchBuffer(X86InterpreterCommon* interpreter)
    : lastAccess(&interpreter->lastAccess), interpreter(interpreter) {}

bool InstructionFetchBuffer::beginInstruction(SubjectAddress start) {
  chunkCount = 0;
  loading = 0;
  baseAddress = start & ~7u;
  instructionStart = start;
  // The mark refuses once: it is cleared here, so a later start at the same address is decoded
  // normally.
  if (refusing && refusedStart == start) {
    refusing = false;
    return false;
  }
  requireExecutable(start);
  return true;
}

std::uint32_t InstructionFetchBuffer::reach(SubjectAddress address, std::uint32_t size) {
  // Both differences wrap like the addresses; an address before the start is far beyond.
  if (address - instructionStart + size > X86_MAX_INSTRUCTION_LENGTH) refuseOverlongInstruction();
  std::uint32_t offset = address - baseAddress;
  // The last byte decides how many chunks are needed: with base 0x1000, four bytes at 0x1009 end
  // at offset 12, in chunk 1. The furthest offset is 7 + 14 = 21, still in chunk 2.
  std::uint32_t last = (offset + size - 1) >> 3;
  if (static_cast<std::int32_t>(last) >= chunkCount) loadThrough(last);
  return offset;
}

void InstructionFetchBuffer::loadThrough(std::uint32_t index) {
  loading = 1;
  while (static_cast<std::int32_t>(index) >= chunkCount) {
    std::uint32_t next = static_cast<std::uint32_t>(chunkCount);
    // A chunk on the next page begins there: the instruction's first byte on that page.
    const SubjectAddress chunk = baseAddress + 8 * next;
    // Chunks on the starting page were covered by the check in beginInstruction.
    if (next != 0 && ((chunk ^ instructionStart) >> SUBJECT_PAGE_SHIFT) != 0) requireExecutable(chunk);
    chunks[next] = readSubjectMemory64(lastAccess, chunk);
    chunkCount = static_cast<std::int32_t>(next + 1);
    for (std::uint32_t earlier = 0; earlier < next; ++earlier) {
      if (readSubjectMemory64(lastAccess, baseAddress + 8 * earlier) != chunks[earlier]) {
        loading = 0;
        interpreter->abandonChangedInstruction();
      }
    }
  }
  loading = 0;
}

std::uint32_t InstructionFetchBuffer::fetch8Loading(SubjectAddress address) { return byteAt(reach(address, 1)); }

std::uint32_t InstructionFetchBuffer::fetch16(SubjectAddress address) {
  std::uint32_t offset = reach(address, 2);
  // An even address keeps both bytes in one chunk: offset 6 shifts by 48. An odd one may straddle
  // two, as offset 7 does.
  if ((address & 1) == 0) return static_cast<std::uint32_t>(chunks[offset >> 3] >> ((offset * 8) & 56)) & 0xFFFF;
  return byteAt(offset) | byteAt(offset + 1) << 8;
}

std::uint32_t InstructionFetchBuffer::fetch32(SubjectAddress address) {
  std::uint32_t offset = reach(address, 4);
  if ((address & 3) == 0) return static_cast<std::uint32_t>(chunks[offset >> 3] >> ((offset * 8) & 56));
  return byteAt(offset) | byteAt(offset + 1) << 8 | byteAt(offset + 2) << 16 | byteAt(offset + 3) << 24;
}

void InstructionFetchBuffer::refuseFetch(SubjectAddress address) {
  // The refusal can cut loadThrough short, so its mark is cleared here.
  loading = 0;
  interpreter->refuseCodeFetch(address);
}

void InstructionFetchBuffer::refuseOverlongInstruction() {
  refusing = true;
  refusedStart = instructionStart;
  interpreter->abandonChangedInstruction();
}
