// The logic family: AND, OR, XOR, TEST and NOT in every form, one template over the
// operation, the operand size, the twin (plain or _unusual) and the operand class. The
// generated family unit binds each delegate method to its instantiation.
#pragma once

#include <cstdint>
#include <type_traits>

#include "interpreter/Sx86-autogen/IntegerOperandAccess.h"

namespace integerhandlers {

// The value an operand class gives first: the E,G source register, the G,E operand, the
// immediate of the E,I and accumulator classes, the count of the shift classes. Reading
// it decodes ModRM, SIB, displacement and an immediate of the class.
template <bool UNUSUAL, std::uint32_t N>
inline std::uint32_t firstValue(x86operands::RMImm8<N>* operands) {
  return static_cast<std::uint32_t>(UNUSUAL ? operands->getImmediateUnusual() : operands->getImmediate());
}
template <bool UNUSUAL, typename Operands>
inline std::uint32_t firstValue(Operands* operands) {
  return static_cast<std::uint32_t>(UNUSUAL ? operands->getValueUnusual() : operands->getValue());
}

enum LogicOperation { LOGIC_AND, LOGIC_OR, LOGIC_XOR, LOGIC_TEST, LOGIC_NOT };

constexpr std::uint32_t logicResult(LogicOperation operation, std::uint32_t destination, std::uint32_t source) {
  return operation == LOGIC_OR    ? destination | source
         : operation == LOGIC_XOR ? destination ^ source
                                  : destination & source;
}

constexpr X86AtomicOperation atomicOperationOf(LogicOperation operation) {
  return operation == LOGIC_OR    ? X86_ATOMIC_OR
         : operation == LOGIC_XOR ? X86_ATOMIC_XOR
         : operation == LOGIC_AND ? X86_ATOMIC_AND
                                  : X86_ATOMIC_NOT;
}

// A LOCK-prefixed read-modify-write of the E operand: stops before the instruction when
// the operand is a register, x86 having no such form; otherwise one atomic operation
// whose new value is given. False when it stopped.
template <LogicOperation OP, std::uint32_t N>
inline bool lockedUpdate(X86VoskInterpreterDelegate* delegate, const EOperand* operands, std::uint32_t source,
                         std::uint32_t* result) {
  if (operands->form == MODRM_REGISTER) {
    delegate->stopBeforeInstruction();
    return false;
  }
  SubjectAddress old = 0;
  *result = static_cast<std::uint32_t>(delegate->interpreter->performAtomicOperation(
      atomicOperationOf(OP), N, linearAddress<true>(operands, operands->address), &old, source));
  return true;
}

// One logic instruction. Operands is the method's operand class: E,G (RMReg), G,E (RegRM),
// E,I (RMImm, RMImm8), the accumulator with its immediate (OpRegImm) or, for NOT, the E
// operand alone (RM). Memory is read and written before any flag, and EIP moves last.
template <LogicOperation OP, std::uint32_t N, bool UNUSUAL, typename Operands>
void logicInstruction(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  constexpr bool G_DESTINATION = std::is_same<Operands, x86operands::RegRM<N, N>>::value;
  constexpr bool ACCUMULATOR = std::is_same<Operands, x86operands::OpRegImm<N>>::value;
  constexpr std::uint32_t MASK = maskOf(N);
  // The forms x86 lets LOCK reach; the decoder refuses it on every other one.
  constexpr bool LOCKABLE = UNUSUAL && !G_DESTINATION && !ACCUMULATOR && OP != LOGIC_TEST;

  if constexpr (OP == LOGIC_NOT) {
    operands->decode();
    if (LOCKABLE && locked(operands)) {
      std::uint32_t unused;
      if (!lockedUpdate<OP, N>(delegate, operands, 0, &unused)) return;
    } else {
      writeE<N, UNUSUAL>(operands, ~readE<N, UNUSUAL>(operands) & MASK);
    }
    advance(operands);
    return;
  }

  std::uint32_t source = firstValue<UNUSUAL>(operands) & MASK;
  std::uint32_t result;
  if constexpr (G_DESTINATION) {
    std::uint32_t destination = readRegister(operands->registers, operands->reg, N);
    result = logicResult(OP, destination, source);
    if (OP != LOGIC_TEST) operands->setValue(result);
  } else if constexpr (ACCUMULATOR) {
    std::uint32_t destination = readRegister(operands->registers, operands->regNumber, N);
    result = logicResult(OP, destination, source);
    if (OP != LOGIC_TEST) writeRegister(operands->registers, operands->regNumber, N, result);
  } else {
    if (LOCKABLE && locked(operands)) {
      if (!lockedUpdate<OP, N>(delegate, operands, source, &result)) return;
    } else {
      result = logicResult(OP, readE<N, UNUSUAL>(operands), source);
      if (OP != LOGIC_TEST) writeE<N, UNUSUAL>(operands, result);
    }
  }
  X86VoskInterpreterDelegate::setLogicFlags(delegate->state, N, result);
  advance(operands);
}

}  // namespace integerhandlers
