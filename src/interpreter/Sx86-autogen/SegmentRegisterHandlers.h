// The segment-register instructions: MOV to and from a segment register, PUSH and POP of
// one, the far-pointer loads LES, LDS, LSS, LFS and LGS, and the descriptor queries LAR,
// VERR and VERW. One template carries every form out; the generated family file
// instantiates it per method.
//
// A load the platform refuses raises its fault and changes nothing (validateSegmentLoad);
// the queries answer through ZF only. Segment register numbers 6 and 7 name no register,
// and CS cannot be loaded by MOV: both are invalid opcodes, as is a far-pointer load from a
// register.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "interpreter/Sx86/X86OperandFamilies.h"

enum class SegmentOperation { MOV_TO_SEGMENT, MOV_FROM_SEGMENT, PUSH, POP, LOAD_FAR_POINTER, LAR, VERR, VERW };

namespace segmentfamily {

constexpr std::uint32_t SEGMENT_COUNT = 6;
constexpr std::uint32_t PRIVILEGE_LEVEL = 3;  // the subject's

// Loads segment register n with the low 16 bits of `value`: the check point, the selector
// word, then base, limit and the tag's segment bits from the descriptor. False, with
// nothing loaded, when the check point refused the selector.
bool loadSegmentRegister(X86VoskInterpreterDelegate* delegate, std::uint32_t segment, std::uint32_t value);

// The segment register ModRM.reg names for MOV to or from one; numbers 6 and 7 raise the
// invalid-opcode fault and give false.
bool segmentOfModRM(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, std::uint32_t* segment);

// The 16-bit selector of a G,E query (LAR, LSL): the low half of the E register, or 16 bits
// at the memory operand in the override segment (the default one without override).
template <typename Operands>
std::uint32_t selectorOperand(Operands* operands, std::uint32_t* regField) {
  std::uint32_t location = 0;
  if (operands->resolveOperands(&location, regField) == MODRM_REGISTER) {
    return readRegisterBySize(operands->registers, location, sizeCode(16));
  }
  return readSubjectMemory16(operands->instruction->reader->lastAccess, location);
}

// PUSH and POP of segment register n at the effective operand size; a refused POP gives
// false with ESP as it was.
void pushSegment(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, std::uint32_t segment);
bool popSegment(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, std::uint32_t segment);

// LES, LDS, LSS, LFS, LGS: the offset of N bits at the memory operand, then the selector
// after it, both read before anything is written; false when the selector was refused.
template <bool UNUSUAL, typename Operands>
bool loadFarPointer(X86VoskInterpreterDelegate* delegate, Operands* operands, std::uint32_t segment,
                    std::uint32_t bits) {
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  std::uint32_t pointer = operands->template linearOf<UNUSUAL>(operands->address);
  std::uint32_t selectorAt = operands->template linearOf<UNUSUAL>(operands->address + bits / 8);
  std::uint32_t target = bits == 32 ? readSubjectMemory32(access, pointer) : readSubjectMemory16(access, pointer);
  std::uint32_t selector = readSubjectMemory16(access, selectorAt);
  if (!loadSegmentRegister(delegate, segment, selector)) return false;
  writeRegisterBySize(delegate->state, operands->reg, sizeCode(bits), target);
  return true;
}

}  // namespace segmentfamily

// The family's template: operation, segment (PUSH, POP and the far-pointer loads), size N
// (the far-pointer loads and LAR), plain or _unusual.
template <SegmentOperation OPERATION, std::uint32_t SEGMENT, std::uint32_t N, bool UNUSUAL, typename Operands>
void segmentInstruction(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  using namespace segmentfamily;
  if constexpr (OPERATION == SegmentOperation::MOV_TO_SEGMENT) {
    std::uint32_t segment = 0;
    if (!segmentOfModRM(delegate, operands, &segment)) return;
    if (segment == X86_CS) {
      X86VoskInterpreterDelegate::raiseInvalidOpcode(delegate);
      return;
    }
    std::uint64_t value = UNUSUAL ? operands->getValueUnusual() : operands->getValue();
    if (!loadSegmentRegister(delegate, segment, static_cast<std::uint32_t>(value))) return;
  } else if constexpr (OPERATION == SegmentOperation::MOV_FROM_SEGMENT) {
    std::uint32_t segment = 0;
    if (!segmentOfModRM(delegate, operands, &segment)) return;
    std::uint64_t selector = operands->getValue();
    // A register takes the selector zero-extended at 32 bits, into its low half at 16.
    operands->wholeRegister = operands->wideOperands() ? 1 : 0;
    if (UNUSUAL) {
      operands->setValueUnusual(selector);
    } else {
      operands->setValue(selector);
    }
  } else if constexpr (OPERATION == SegmentOperation::PUSH) {
    pushSegment(delegate, operands, SEGMENT);
  } else if constexpr (OPERATION == SegmentOperation::POP) {
    if (!popSegment(delegate, operands, SEGMENT)) return;
  } else if constexpr (OPERATION == SegmentOperation::LOAD_FAR_POINTER) {
    if (operands->decode() == MODRM_REGISTER) {
      X86VoskInterpreterDelegate::raiseInvalidOpcode(delegate);
      return;
    }
    if (!loadFarPointer<UNUSUAL>(delegate, operands, SEGMENT, N)) return;
  } else if constexpr (OPERATION == SegmentOperation::LAR) {
    std::uint32_t regField = 0;
    std::uint32_t selector = selectorOperand(operands, &regField);
    std::uint32_t rights = 0;
    if (X86VoskInterpreterDelegate::loadSegmentAccessRights(delegate, PRIVILEGE_LEVEL, selector, &rights) != 0) {
      writeRegisterBySize(delegate->state, regField, sizeCode(N), rights);
    }
  } else {
    std::uint32_t selector = static_cast<std::uint32_t>(UNUSUAL ? operands->getValueUnusual() : operands->getValue());
    X86VoskInterpreterDelegate::verifySegmentAccess(delegate, PRIVILEGE_LEVEL, selector,
                                                    OPERATION == SegmentOperation::VERW);
  }
  delegate->state->eip += operands->instruction->length();
}
