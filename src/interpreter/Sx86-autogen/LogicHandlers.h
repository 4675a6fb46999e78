// The logic family: AND, OR, XOR, TEST and NOT in every form, one template over the
// operation, the operand size, the twin (plain or _unusual) and the operand class. The
// generated family unit binds each delegate method to its instantiation. The E-operand
// access the shift and bit families share comes first.
#pragma once

#include <cstdint>
#include <type_traits>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "interpreter/Sx86/X86OperandFamilies.h"
#include "x86Decoder/ModRMCaseAnalysis.h"

namespace x86handlers {

// Size codes of the by-size accessors and the value mask of an operand size in bits.
constexpr std::uint32_t sizeCode(std::uint32_t bits) { return bits == 32 ? 1 : bits == 16 ? 2 : 3; }
constexpr std::uint32_t valueMask(std::uint32_t bits) { return bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// The E operand of an operand handler that has decoded its ModRM byte: a register by
// number and size, or memory by size at the operand's offset in its default segment
// (plain twin) or in the override segment when there is one (_unusual twin). The address
// is computed afresh for every access.
template <bool UNUSUAL>
inline std::uint32_t linearAddress(const x86operands::EOperand* operands) {
  const X86OperandHandler::Record* record = operands->instruction;
  std::uint32_t segment = UNUSUAL ? record->unusualSegment() : record->defaultSegment;
  return addSegmentBase(operands->registers, *operands->tagWord, operands->address, segment);
}

inline bool isRegister(const x86operands::EOperand* operands) { return operands->form == MODRM_REGISTER; }

template <std::uint32_t N, bool UNUSUAL>
inline std::uint32_t readE(const x86operands::EOperand* operands) {
  if (isRegister(operands)) return readRegisterBySize(operands->registers, operands->address & 0xFF, sizeCode(N));
  return static_cast<std::uint32_t>(readSubjectMemoryBySize(operands->instruction->reader->lastAccess,
                                                            linearAddress<UNUSUAL>(operands), sizeCode(N)));
}

template <std::uint32_t N, bool UNUSUAL>
inline void writeE(const x86operands::EOperand* operands, std::uint32_t value) {
  if (isRegister(operands)) {
    writeRegisterBySize(operands->registers, operands->address & 0xFF, sizeCode(N), value);
  } else {
    writeSubjectMemoryBySize(operands->instruction->reader->lastAccess, linearAddress<UNUSUAL>(operands), sizeCode(N),
                             value);
  }
}

// The instruction is complete: EIP moves past every byte it took.
inline void advanceEip(X86VoskInterpreterDelegate* delegate, const X86OperandHandler* operands) {
  delegate->state->eip += operands->instruction->length();
}

inline bool hasLock(const X86OperandHandler* operands) { return operands->instruction->hasPrefix(x86prefix::LOCK); }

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
  return operation == LOGIC_OR ? destination | source
         : operation == LOGIC_XOR ? destination ^ source
                                  : destination & source;
}

constexpr X86AtomicOperation atomicOperationOf(LogicOperation operation) {
  return operation == LOGIC_OR ? X86_ATOMIC_OR
         : operation == LOGIC_XOR ? X86_ATOMIC_XOR
         : operation == LOGIC_AND ? X86_ATOMIC_AND
                                  : X86_ATOMIC_NOT;
}

// A LOCK-prefixed read-modify-write of the E operand: stops before the instruction when
// the operand is a register, x86 having no such form; otherwise one atomic operation
// whose new value is given. False when it stopped.
template <LogicOperation OP, std::uint32_t N>
inline bool lockedUpdate(X86VoskInterpreterDelegate* delegate, const x86operands::EOperand* operands,
                         std::uint32_t source, std::uint32_t* result) {
  if (isRegister(operands)) {
    delegate->stopBeforeInstruction();
    return false;
  }
  SubjectAddress old = 0;
  *result = static_cast<std::uint32_t>(delegate->interpreter->performAtomicOperation(
      atomicOperationOf(OP), N, linearAddress<true>(operands), &old, source));
  return true;
}

// One logic instruction. Operands is the method's operand class: E,G (RMReg), G,E (RegRM),
// E,I (RMImm, RMImm8), the accumulator with its immediate (OpRegImm) or, for NOT, the E
// operand alone (RM). Memory is read and written before any flag, and EIP moves last.
template <LogicOperation OP, std::uint32_t N, bool UNUSUAL, typename Operands>
void logicInstruction(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  constexpr bool G_DESTINATION = std::is_same<Operands, x86operands::RegRM<N, N>>::value;
  constexpr bool ACCUMULATOR = std::is_same<Operands, x86operands::OpRegImm<N>>::value;
  constexpr std::uint32_t MASK = valueMask(N);
  // The forms x86 lets LOCK reach; the decoder refuses it on every other one.
  constexpr bool LOCKABLE = UNUSUAL && !G_DESTINATION && !ACCUMULATOR && OP != LOGIC_TEST;

  if constexpr (OP == LOGIC_NOT) {
    operands->decode();
    if (LOCKABLE && hasLock(operands)) {
      std::uint32_t unused;
      if (!lockedUpdate<OP, N>(delegate, operands, 0, &unused)) return;
    } else {
      writeE<N, UNUSUAL>(operands, ~readE<N, UNUSUAL>(operands) & MASK);
    }
    advanceEip(delegate, operands);
    return;
  }

  std::uint32_t source = firstValue<UNUSUAL>(operands) & MASK;
  std::uint32_t result;
  if constexpr (G_DESTINATION) {
    std::uint32_t destination = readRegisterBySize(operands->registers, operands->reg, sizeCode(N));
    result = logicResult(OP, destination, source);
    if (OP != LOGIC_TEST) operands->setValue(result);
  } else if constexpr (ACCUMULATOR) {
    std::uint32_t destination = readRegisterBySize(operands->registers, operands->regNumber, sizeCode(N));
    result = logicResult(OP, destination, source);
    if (OP != LOGIC_TEST) writeRegisterBySize(operands->registers, operands->regNumber, sizeCode(N), result);
  } else {
    if (LOCKABLE && hasLock(operands)) {
      if (!lockedUpdate<OP, N>(delegate, operands, source, &result)) return;
    } else {
      result = logicResult(OP, readE<N, UNUSUAL>(operands), source);
      if (OP != LOGIC_TEST) writeE<N, UNUSUAL>(operands, result);
    }
  }
  X86VoskInterpreterDelegate::setLogicFlags(delegate->state, N, result);
  advanceEip(delegate, operands);
}

}  // namespace x86handlers
