#pragma once

#include <cstdint>

#include "irManager/common/IR.h"

// The x86 state mapping as the IR ModRM decoders reach it: the value of a subject register.
class X86DataManagement {
 public:
  virtual ~X86DataManagement() {}
  // The subject register `id` (a RegisterID: 0-7 the 32-bit registers, 16-23 their
  // 16-bit views).
  virtual Expression* loadRegister(std::uint32_t id) = 0;
};

// The IR delegate's context as the decoders reach it: the IR the block is built in and the
// x86 state mapping.
struct IROperandContext {
  IR* ir;
  X86DataManagement* dataManagement;
};

// A decoded operand: a memory address (kind 1) or a register (kind 0).
struct IROperandSlot {
  static constexpr std::uint32_t REGISTER = 0;
  static constexpr std::uint32_t MEMORY = 1;

  Expression* address = nullptr;
  std::uint32_t kind = REGISTER;
  std::uint8_t registerNumber = 0;
};
