/*
 * Carries out MASKMOVQ at run time: both MMX registers are put together from two 32-bit thread
 * registers, then the selected bytes are written one by one.
 */
#include "irConstructor/Sx86/simd/X86MmxSubstitutes.h"

#include <cstdint>

#include "irConstructor/Sx86/SubstituteMemory.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

constexpr std::uint32_t MASK_TOP_BIT = 0x80;
constexpr std::uint32_t REGISTERS = 8;

std::uint32_t word(ThreadContext* context, std::uint32_t id) {
  return static_cast<std::uint32_t>(readThreadRegister(context, RegisterID(id), THREAD_REGISTER_WHOLE));
}

// MMX register n (the number masked to the eight registers), high word first in the file.
std::uint64_t mmxRegister(ThreadContext* context, std::uint32_t n) {
  // Number 9 wraps to register 1, since 9 % 8 is 1.
  const std::uint32_t id = REG_MM0 + 4 * (n % REGISTERS);
  return std::uint64_t{word(context, id)} << 32 | word(context, id + 1);
}

}  // namespace

void subst_Maskmovq(ThreadContext* context) {
  const std::uint64_t data = mmxRegister(context, word(context, REG_TEMP2));
  const std::uint64_t mask = mmxRegister(context, word(context, REG_TEMP3));
  const std::uint32_t address = word(context, REG_TEMP4);
  for (std::uint32_t i = 0; i < 8; ++i) {
    // With mask 0x8000 only i = 1 passes, so bits 8 to 15 of data go to address + 1.
    if ((mask >> (8 * i) & MASK_TOP_BIT) == 0) continue;
    substituteWriteMemory8(context, data >> (8 * i) & 0xFF, address + i);
  }
}
