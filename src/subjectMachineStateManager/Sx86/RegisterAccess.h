#pragma once

#include <cstdint>
#include <cstring>

#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

// Reading and writing words of a subject register file (the 306 register words and the
// spill words behind them), each kept in the run byte order.

// The stored word of an id, converted to its plain value. The byte and word views are not
// treated as views here: see getSubjectRegister.
inline std::uint32_t readRegisterWord(const std::uint32_t* registers, std::uint32_t id) {
  return toRunByteOrder32(registers[id]);
}

inline void writeRegisterWord(std::uint32_t* registers, std::uint32_t id, std::uint32_t value) {
  registers[id] = toRunByteOrder32(value);
}

// A 64-bit quantity at ids id and id + 1: in natural order most significant word first,
// byte-swapped with all eight bytes reversed.
inline std::uint64_t readRegister64(const std::uint32_t* registers, std::uint32_t id) {
  std::uint64_t stored;
  std::memcpy(&stored, registers + id, sizeof stored);
  return toRunByteOrder64(stored);
}

inline void writeRegister64(std::uint32_t* registers, std::uint32_t id, std::uint64_t value) {
  std::uint64_t stored = toRunByteOrder64(value);
  std::memcpy(registers + id, &stored, sizeof stored);
}

// XMM register n of a register file as its two 64-bit halves: in natural order the more
// significant half comes first, byte-swapped the sixteen bytes are in x86 memory order.
inline void readXmmRegister(const std::uint32_t* registers, unsigned n, std::uint64_t* low, std::uint64_t* high) {
  const std::uint32_t id = REG_XMM0 + 4 * n;
  const std::uint64_t first = readRegister64(registers, id);
  const std::uint64_t second = readRegister64(registers, id + 2);
  const bool swapped = swapMode == SWAP_MODE_SWAPPED;
  *low = swapped ? first : second;
  *high = swapped ? second : first;
}

inline void writeXmmRegister(std::uint32_t* registers, unsigned n, std::uint64_t low, std::uint64_t high) {
  const std::uint32_t id = REG_XMM0 + 4 * n;
  const bool swapped = swapMode == SWAP_MODE_SWAPPED;
  writeRegister64(registers, id, swapped ? low : high);
  writeRegister64(registers, id + 2, swapped ? high : low);
}

// Whether the interpreter reads or writes an id by readRegister or writeRegister, from the
// register table's readable and writable columns; ids past the table are neither.
namespace registertable {
constexpr bool READABLE[LAST_VALUE_RegisterID] = {
#define X86_REGISTER(id, name, readable, writable) (readable) != 0,
#include "subjectMachineStateManager/Sx86/RegisterTable.h"
#undef X86_REGISTER
};
constexpr bool WRITABLE[LAST_VALUE_RegisterID] = {
#define X86_REGISTER(id, name, readable, writable) (writable) != 0,
#include "subjectMachineStateManager/Sx86/RegisterTable.h"
#undef X86_REGISTER
};
}  // namespace registertable

constexpr bool isRegisterReadable(RegisterID id) { return id < LAST_VALUE_RegisterID && registertable::READABLE[id]; }
constexpr bool isRegisterWritable(RegisterID id) { return id < LAST_VALUE_RegisterID && registertable::WRITABLE[id]; }

// The value of a subject register: the byte views (AL ... BH) and word views (AX ... DI)
// are taken from their general register, every other id is its own word.
std::uint32_t getSubjectRegister(const std::uint32_t* registers, RegisterID id);

// Writes a subject register. A byte or word view changes only its bits of the general
// register; the value is cut to the view's width.
void setSubjectRegister(std::uint32_t* registers, RegisterID id, std::uint32_t value);
