// The subject's state as the interpreter's handlers reach it, the one home of its
// helpers: register words and flag words, registers by ModRM number and size, segment
// bases and the stack. All words are read and written in the run byte order.
#pragma once

#include <cstdint>

#include "interpreter/Sx86/DelegateState.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// Register words of a register file, in the run byte order. Inline: every handler reads
// and writes several of them for each instruction.
inline std::uint32_t readRegisterFileWord(const ThreadContext* registers, std::uint32_t id) {
  return readRegisterWord(registers->registers, id);
}
inline void writeRegisterFileWord(ThreadContext* registers, std::uint32_t id, std::uint32_t value) {
  writeRegisterWord(registers->registers, id, value);
}

// A flag word as 0 or 1.
inline std::uint32_t readFlag(const DelegateState* state, std::uint32_t id) {
  return readRegisterFileWord(state->registers, id) != 0 ? 1 : 0;
}
inline void writeFlag(DelegateState* state, std::uint32_t id, std::uint32_t set) {
  writeRegisterFileWord(state->registers, id, set != 0 ? 1 : 0);
}

// The size code of the by-size routines for a width in bits (64 0, 32 1, 16 2, 8 3), and
// the mask of a width.
constexpr std::uint32_t sizeCode(std::uint32_t bits) { return bits == 64 ? 0 : bits == 32 ? 1 : bits == 16 ? 2 : 3; }
constexpr std::uint32_t maskOf(std::uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// Registers by ModRM number and size code (1 32-bit, 2 16-bit, 3 8-bit with 4-7 the high
// bytes AH-BH). Reading another size gives 0; writing another size writes the whole word.
std::uint32_t readRegisterBySize(const DelegateState* state, std::uint32_t number, std::uint32_t size);
void writeRegisterBySize(DelegateState* state, std::uint32_t number, std::uint32_t size, std::uint32_t value);
// The same by width in bits.
inline std::uint32_t readRegister(const DelegateState* state, std::uint32_t number, std::uint32_t bits) {
  return readRegisterBySize(state, number, sizeCode(bits));
}
inline void writeRegister(DelegateState* state, std::uint32_t number, std::uint32_t bits, std::uint32_t value) {
  writeRegisterBySize(state, number, sizeCode(bits), value);
}

// `offset` plus the base of segment n (0 ES ... 5 GS): FS and GS always, ES to DS only when
// the running tag marks their base non-zero; other numbers add nothing.
std::uint32_t addSegmentBase(const ThreadContext* registers, std::uint64_t tag, std::uint32_t offset, std::uint32_t n);
inline std::uint32_t addSegmentBase(const DelegateState* state, std::uint64_t tag, std::uint32_t offset,
                                    std::uint32_t n) {
  return addSegmentBase(state->registers, tag, offset, n);
}

// The subject stack, SS:ESP, or SS:SP when tag bit 0 says the stack is 16-bit. Pushes write
// memory, then the stack pointer; pops give the new stack pointer without writing it.
void stackPush32(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t value);
void stackPush16(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t value);
std::uint32_t stackPop32(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t* newSP);
std::uint32_t stackPop16(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t* newSP);
// The stack pointer as the stack's size sees it (SP on a 16-bit stack), its write (keeping
// ESP's upper half on a 16-bit stack), and pops at a given stack pointer, for instructions
// that pop several items before they write the stack pointer once.
std::uint32_t readStackPointer(const DelegateState* state, std::uint64_t tag);
void writeStackPointer(DelegateState* state, std::uint64_t tag, std::uint32_t sp);
std::uint32_t stackPopFrom32(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t sp,
                             std::uint32_t* newSP);
// A push at a given stack pointer, for instructions that push several items before they
// write the stack pointer once: the item of `bits` (32 or 16) goes below *sp, which moves
// down to it (16 bits on a 16-bit stack).
void stackPushAt(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t bits,
                 std::uint32_t value, std::uint32_t* sp);
std::uint32_t stackPopFrom16(LastAccessRecord* record, DelegateState* state, std::uint64_t tag, std::uint32_t sp,
                             std::uint32_t* newSP);
