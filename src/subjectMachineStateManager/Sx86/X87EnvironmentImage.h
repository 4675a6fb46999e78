// The 28-byte x87 environment FNSTENV and FNSAVE write with a 32-bit operand size: the
// control, status and tag words, each in a doubleword whose upper half is zero, then the
// last instruction's and operand's pointers (offset, selector and opcode), which the
// machine state does not keep: they are written as zeros, as after FNINIT.
#pragma once

#include <cstdint>

constexpr std::uint32_t X87_ENVIRONMENT_BYTES = 28;

// `store(offset, word)` writes each doubleword of the image in order, from offset 0; a store
// that faults leaves the words before it written.
template <typename Store>
void writeX87Environment(std::uint32_t control, std::uint32_t status, std::uint32_t tag, Store store) {
  const std::uint32_t words[X87_ENVIRONMENT_BYTES / 4] = {control & 0xFFFF, status & 0xFFFF, tag & 0xFFFF, 0, 0, 0, 0};
  for (std::uint32_t k = 0; k < X87_ENVIRONMENT_BYTES / 4; ++k) store(4 * k, words[k]);
}
