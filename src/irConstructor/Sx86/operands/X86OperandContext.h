#pragma once

#include <cstdint>

#include "irManager/common/GenerationContext.h"

class X86DataManagement;
class X86IRConstructorContext;
class QuarnFlagManagement;
class Expression;

// The record the IR delegate hands to every operand handler of an instruction: the x86 state
// mapping, the IR the block is built in, the constructor context and the flag manager, the
// instruction's start address and whether the block keeps x87 values as 80-bit values.
struct X86OperandContext {
  X86DataManagement* dataManagement = nullptr;
  GenerationContext* generation = nullptr;
  X86IRConstructorContext* constructor = nullptr;
  QuarnFlagManagement* flags = nullptr;
  std::uint32_t instructionStart = 0;
  std::uint8_t x87Extended = 0;
  // The instruction's checked segment-register load: the descriptor lookup of its selector
  // and whether the load is refused (null: no load checked yet).
  Expression* segmentLookup = nullptr;
  Expression* segmentLoadRefused = nullptr;

  IR* ir() const { return generation->ir; }
};
