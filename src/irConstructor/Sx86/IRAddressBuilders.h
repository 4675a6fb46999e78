#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86DataManagement.h"
#include "irManager/common/IR.h"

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
