/*
 * Turns an x87 stack index into the id of its physical register, using the TOP kept in the block's
 * tag.
 */
#include <cstdio>

#include "irConstructor/Sx86/operands/IRX87OperandFamilies.h"

namespace x86iroperands {

std::uint32_t x87StackRegister(const X86OperandContext* context, std::uint32_t i) {
  constexpr std::uint32_t TOP_SHIFT = 41;
  const std::uint32_t top = static_cast<std::uint32_t>(context->dataManagement->currentTag >> TOP_SHIFT) & 7;
  // TOP 6 and i 3 wrap to slot 1.
  const std::uint32_t slot = (top + i) & 7;
  return context->x87Extended ? REG_FP0_80BIT + 4 * slot : REG_FP0 + 2 * slot;
}

Expression* unsupportedExtendedLoad() {
  std::fputs("Implement me! 80\n", stderr);
  return nullptr;
}

}  // namespace x86iroperands
