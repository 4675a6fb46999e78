#pragma once

#include <cstdint>

#include "irManager/common/Expression.h"

// One operand of an IR operand handler: an address or a constant expression, what kind of
// operand it is, its register number and its size in bits. Three per handler, descriptor 0
// the destination; a lazy-flag entry takes its operands in the same shape.
struct OperandDescriptor {
  static constexpr std::uint32_t REGISTER = 0;
  static constexpr std::uint32_t MEMORY = 1;
  static constexpr std::uint32_t IMMEDIATE = 2;
  static constexpr std::uint32_t NONE = 3;

  Expression* expression = nullptr;
  std::uint32_t kind = NONE;
  std::uint8_t reg = 0;
  std::uint8_t size = 0;
};
