#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/operands/OperandDescriptor.h"
#include "irConstructor/Sx86/operands/X86OperandContext.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "x86Decoder/ModRMCaseAnalysis.h"

// The translator's ModRM decoders: the same case analysis as the interpreter's, building
// the address as IR expression nodes through the folding interface. A memory operand fills
// the r/m descriptor with the address (without segment base) and kind 1, a register operand
// with kind 0 and ModRM.rm; the reg descriptor (unless null) receives ModRM.reg as a
// register. Descriptor sizes are the caller's.
namespace modrm {

class IRArithmetic {
 public:
  typedef Expression* Value;
  typedef GenericExpressionInterfaceIRMkI Build;

  explicit IRArithmetic(X86OperandContext* context) : context(context) {}

  Value register32(std::uint32_t n) const {
    return context->dataManagement->loadRegister(n, X86DataManagement::NO_EXTENSION);
  }
  Value register16(std::uint32_t n) const {
    return context->dataManagement->loadRegister(WORD_VIEW + n, X86DataManagement::ZERO_EXTEND);
  }
  Value add(Value a, Value b) const { return Build::add32(context->ir(), a, b); }
  Value addImmediate(Value a, std::uint32_t k) const { return Build::addImm32(context->ir(), a, signedOf(k)); }
  Value andImmediate(Value a, std::uint32_t k) const { return Build::andImm32(context->ir(), a, signedOf(k)); }
  Value constant(std::uint32_t k) const { return Build::constant32(context->ir(), signedOf(k)); }
  Value shiftLeft(Value a, std::uint32_t k) const { return Build::shiftLeft32(context->ir(), a, signedOf(k)); }

 private:
  static constexpr std::uint32_t WORD_VIEW = 16;  // RegisterID of AX; CX ... DI follow
  static std::int32_t signedOf(std::uint32_t k) { return static_cast<std::int32_t>(k); }
  X86OperandContext* context;
};

template <typename Record, typename Decode>
ModRMForm decodeToIR(Record* record, OperandDescriptor* operand, X86OperandContext* context, OperandDescriptor* regSlot,
                     Decode decode) {
  IRArithmetic arithmetic(context);
  Expression* address = nullptr;
  std::uint32_t registerNumber = 0, field = 0;
  ModRMForm form = decode(record, arithmetic, &address, &registerNumber, regSlot != nullptr ? &field : nullptr);
  if (form == MODRM_MEMORY) {
    operand->expression = address;
    operand->kind = OperandDescriptor::MEMORY;
  } else {
    operand->kind = OperandDescriptor::REGISTER;
    operand->reg = static_cast<std::uint8_t>(registerNumber);
  }
  if (regSlot != nullptr) {
    regSlot->kind = OperandDescriptor::REGISTER;
    regSlot->reg = static_cast<std::uint8_t>(field);
  }
  return form;
}

}  // namespace modrm

template <typename Record>
ModRMForm decodeModRM16ToIR(Record* record, OperandDescriptor* operand, X86OperandContext* context,
                             OperandDescriptor* regSlot) {
  return modrm::decodeToIR(record, operand, context, regSlot,
                           [](Record* r, modrm::IRArithmetic& a, Expression** out, std::uint32_t* number,
                              std::uint32_t* field) { return modrm::decode16(r, a, out, number, field); });
}

template <typename Record>
ModRMForm decodeModRM32ToIR(Record* record, OperandDescriptor* operand, X86OperandContext* context,
                             OperandDescriptor* regSlot) {
  return modrm::decodeToIR(record, operand, context, regSlot,
                           [](Record* r, modrm::IRArithmetic& a, Expression** out, std::uint32_t* number,
                              std::uint32_t* field) { return modrm::decode32(r, a, out, number, field); });
}

// The 16-bit base combination of rm (rm 6: BP), recording BP as base where it is one.
template <typename Record>
Expression* modRM16BaseToIR(std::uint32_t rm, Record* record, X86OperandContext* context) {
  modrm::IRArithmetic arithmetic(context);
  return modrm::base16(rm, record, arithmetic);
}

// The ModRM operand under the record's address size: 32-bit or 16-bit addressing; any other
// size decodes nothing and gives 0.
template <typename Record>
ModRMForm decodeModRMOperand(Record* record, OperandDescriptor* operand, X86OperandContext* context,
                             OperandDescriptor* regSlot) {
  if (record->addressSize == X86_ADDRESS_SIZE_32) return decodeModRM32ToIR(record, operand, context, regSlot);
  if (record->addressSize == X86_ADDRESS_SIZE_16) return decodeModRM16ToIR(record, operand, context, regSlot);
  return MODRM_NOT_DECODED;
}
