/*
 * Reads and writes the subject's registers at 8, 16 or 32 bits, forms linear addresses and moves
 * items on the subject stack. The stack routines build on the other two: tag bit 0 selects the
 * stack pointer's width, the SS base is added to the offset, and memory is accessed at the sum.
 * Single pushes store the new stack pointer themselves; pops and stackPushAt only hand it back, so
 * the caller must write it to complete the instruction.
 */
#include "interpreter/Sx86/InterpreterState.h"

#include "x86Decoder/X86PrefixCodes.h"

namespace {

constexpr std::uint64_t TAG_SEGMENT_BASE_SHIFT = 44;

}  // namespace

std::uint32_t readRegisterBySize(const DelegateState* state, std::uint32_t number, std::uint32_t size) {
  switch (size) {
    case 1:
      return readRegisterFileWord(state->registers, number);
    case 2:
      return readRegisterFileWord(state->registers, number) & 0xFFFF;
    case 3:
      if (number < 4) return readRegisterFileWord(state->registers, number) & 0xFF;
      // Numbers 4 to 7 are bits 8 to 15 of registers 0 to 3, so number 4 (AH) reads register 0
      // shifted right by 8.
      return (readRegisterFileWord(state->registers, number - 4) >> 8) & 0xFF;
    default:
      return 0;
  }
}

void writeRegisterBySize(DelegateState* state, std::uint32_t number, std::uint32_t size, std::uint32_t value) {
  ThreadContext* registers = state->registers;
  if (size == 2) {
    std::uint32_t word = readRegisterFileWord(registers, number);
    // A 16-bit write keeps the upper half: 0xABCD into 0x12345678 gives 0x1234ABCD.
    writeRegisterFileWord(registers, number, (word & 0xFFFF0000) | (value & 0xFFFF));
  } else if (size == 3) {
    std::uint32_t id = number < 4 ? number : number - 4;
    std::uint32_t shift = number < 4 ? 0 : 8;
    std::uint32_t word = readRegisterFileWord(registers, id);
    // Only the addressed byte changes: number 7 gives id 3 and shift 8, so 0x12 into 0xAABBCCDD
    // leaves 0xAABB12DD.
    writeRegisterFileWord(registers, id, (word & ~(0xFFu << shift)) | ((value & 0xFF) << shift));
  } else {
    writeRegisterFileWord(registers, number, value);
  }
}

std::uint32_t addSegmentBase(const ThreadContext* registers, std::uint64_t tag, std::uint32_t offset, std::uint32_t n) {
  // Tag bits 44 to 47 stand for ES, CS, SS and DS, so SS (2) tests bit 46. FS and GS have no bit
  // tested here, so their base is added even when zero.
  bool addBase = n == X86_FS || n == X86_GS || (n < X86_FS && ((tag >> (TAG_SEGMENT_BASE_SHIFT + n)) & 1) != 0);
  if (!addBase) return offset;
  return offset + readRegisterFileWord(registers, REG_ES_BASE + n);
}

namespace {

constexpr std::uint32_t STACK_POINTER = 4;
constexpr std::uint32_t STACK_SEGMENT = X86_SS;

std::uint32_t stackPointerSize(std::uint64_t tag) { return (tag & 1) != 0 ? 2 : 1; }

std::uint32_t pushedStackPointer(const DelegateState* state, std::uint64_t tag, std::uint32_t bytes) {
  std::uint32_t size = stackPointerSize(tag);
  std::uint32_t sp = readRegisterBySize(state, STACK_POINTER, size) - bytes;
  // The subtraction is done in 32 bits, so a 16-bit stack must wrap by hand: SP 2 less 4 bytes
  // becomes 0xFFFE.
  return size == 2 ? (sp & 0xFFFF) : sp;
}

}  // namespace

void stackPush32(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t value) {
  std::uint32_t sp = pushedStackPointer(state, tag, 4);
  // Memory goes first so that a store that does not complete leaves the stack pointer as it was,
  // and the instruction can be run again.
  writeSubjectMemory32(record, addSegmentBase(state, tag, sp, STACK_SEGMENT), value);
  writeRegisterBySize(state, STACK_POINTER, stackPointerSize(tag), sp);
}

void stackPush16(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t value) {
  std::uint32_t sp = pushedStackPointer(state, tag, 2);
  writeSubjectMemory16(record, addSegmentBase(state, tag, sp, STACK_SEGMENT), value & 0xFFFF);
  writeRegisterBySize(state, STACK_POINTER, stackPointerSize(tag), sp);
}

std::uint32_t readStackPointer(const DelegateState* state, std::uint64_t tag) {
  return readRegisterBySize(state, STACK_POINTER, stackPointerSize(tag));
}

void writeStackPointer(DelegateState* state, std::uint64_t tag, std::uint32_t sp) {
  writeRegisterBySize(state, STACK_POINTER, stackPointerSize(tag), sp);
}

void stackPushAt(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t bits,
                 std::uint32_t value, std::uint32_t* sp) {
  // The new position reaches *sp only after the store, and the register itself is untouched, so
  // several pushes can be chained before one writeStackPointer.
  std::uint32_t at = *sp - bits / 8;
  if (stackPointerSize(tag) == 2) at &= 0xFFFF;
  std::uint32_t linear = addSegmentBase(state, tag, at, STACK_SEGMENT);
  if (bits == 32) {
    writeSubjectMemory32(record, linear, value);
  } else {
    writeSubjectMemory16(record, linear, value & 0xFFFF);
  }
  *sp = at;
}

std::uint32_t stackPopFrom32(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t sp,
                             std::uint32_t* newSP) {
  // The returned pointer is not wrapped: a 32-bit pop at 0xFFFE gives 0x10002. Masking on entry
  // brings the next pop in a chain back to offset 2.
  if (stackPointerSize(tag) == 2) sp &= 0xFFFF;
  std::uint32_t value = readSubjectMemory32(record, addSegmentBase(state, tag, sp, STACK_SEGMENT));
  *newSP = sp + 4;
  return value;
}

std::uint32_t stackPopFrom16(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t sp,
                             std::uint32_t* newSP) {
  if (stackPointerSize(tag) == 2) sp &= 0xFFFF;
  std::uint32_t value = readSubjectMemory16(record, addSegmentBase(state, tag, sp, STACK_SEGMENT));
  *newSP = sp + 2;
  return value;
}

std::uint32_t stackPop32(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t* newSP) {
  return stackPopFrom32(record, state, tag, readStackPointer(state, tag), newSP);
}

std::uint32_t stackPop16(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t* newSP) {
  return stackPopFrom16(record, state, tag, readStackPointer(state, tag), newSP);
}
