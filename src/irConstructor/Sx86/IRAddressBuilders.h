#pragma once

#include <cstdint>

// What the IR ModRM decoders build addresses with: register loads and 32-bit integer
// expressions of the IR model. The builders fold constants and share equal nodes, so the
// decoders build naively.
class IRExpression;

class X86DataManagement {
 public:
  virtual ~X86DataManagement() {}
  // The subject register `id` (a RegisterID: 0-7 the 32-bit registers, 16-23 their
  // 16-bit views).
  virtual IRExpression* loadRegister(std::uint32_t id) = 0;
};

class GenericExpressionInterfaceIRMkI {
 public:
  virtual ~GenericExpressionInterfaceIRMkI() {}
  virtual IRExpression* add32(IRExpression* a, IRExpression* b) = 0;
  virtual IRExpression* addImm32(IRExpression* a, std::uint32_t constant) = 0;
  virtual IRExpression* andImm32(IRExpression* a, std::uint32_t constant) = 0;
  virtual IRExpression* constant32(std::uint32_t constant) = 0;
  virtual IRExpression* shiftLeft32(IRExpression* a, std::uint32_t count) = 0;
};

// The IR delegate's context as the decoders reach it.
struct IROperandContext {
  X86DataManagement* dataManagement;
  GenericExpressionInterfaceIRMkI* expressions;
};

// A decoded operand: a memory address (kind 1) or a register (kind 0).
struct IROperandSlot {
  static constexpr std::uint32_t REGISTER = 0;
  static constexpr std::uint32_t MEMORY = 1;

  IRExpression* address = nullptr;
  std::uint32_t kind = REGISTER;
  std::uint8_t registerNumber = 0;
};
