// The exchange builders: XCHG (one atomic exchange with memory, LOCK or not), XADD and
// CMPXCHG (loads, selects and stores, or one atomic node under LOCK) and CMPXCHG8B, which
// its substitute performs at run time.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IntegerBuilderSupport.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace irexchange {

typedef X86VoskIRDelegate Delegate;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef GenericExpressionInterface GEI;

constexpr std::uint32_t atomicSize(std::uint32_t bits) { return bits == 8 ? 0 : bits == 16 ? 1 : 2; }

inline Expression* lowBits(IR* ir, Expression* value, std::uint32_t bits) {
  return bits == 32 ? value : MkI::andImm32(ir, value, static_cast<std::int32_t>((1u << bits) - 1));
}
inline std::uint32_t reg(std::uint32_t number, std::uint32_t bits) {
  return X86IROperandHandler::generalRegister(number, bits);
}

// XCHG of the ModRM operand and the G register: with memory one atomic exchange.
template <std::uint32_t BITS, typename Operands>
void exchange(Delegate* delegate, Operands* handler) {
  X86DataManagement* const data = delegate->dataManagement;
  Expression* source = handler->getValue();
  const std::uint32_t g = reg(handler->operands[1].reg, BITS);
  if (handler->form == X86IROperandHandler::MEMORY_FORM) {
    data->recordFaultPoint();
    Expression* address = data->operandSegmentBase(handler->instruction, handler->operands[0].expression);
    data->storeRegister(g, GEI::createAtomicXchgExpr(delegate->ir(), address, source, atomicSize(BITS)));
    return;
  }
  Expression* other = data->loadRegister(reg(handler->operands[0].reg, BITS), X86DataManagement::NO_EXTENSION);
  data->storeRegister(g, other);
  handler->setValue(source);
}

// XCHG of the opcode's register and the accumulator (the handler's two planted registers):
// both read first.
template <typename Operands>
void exchangeWithAccumulator(Delegate* delegate, Operands* handler) {
  X86DataManagement* const data = delegate->dataManagement;
  handler->decode();
  const std::uint32_t bits = handler->operands[0].size;
  Expression* read = handler->getValue();
  Expression* written = data->loadRegister(reg(handler->destNumber, bits), X86DataManagement::NO_EXTENSION);
  data->storeRegister(reg(handler->regNumber, bits), written);
  handler->setValue(read);
}

// XADD: the sum into the ModRM operand, its old value into the G register.
template <std::uint32_t BITS, typename Operands>
void exchangeAdd(Delegate* delegate, Operands* handler) {
  X86DataManagement* const data = delegate->dataManagement;
  if (integerbuilders::locked(handler)) {
    Expression* address = integerbuilders::lockedAddress(delegate, handler);
    if (address == nullptr) return;
    Expression* source = handler->getValue();
    Expression* old = GEI::createAtomicAddExpr(delegate->ir(), address, source, atomicSize(BITS));
    data->storeRegister(reg(handler->operands[1].reg, BITS), old);
    integerbuilders::recordLazyFlags(delegate, handler, source, old, lazykind::ADD);
    return;
  }
  Expression* source;
  Expression* old;
  integerbuilders::readOperands(handler, BITS, &source, &old);
  Expression* sum = MkI::add32(delegate->ir(), source, old);
  if (handler->form == X86IROperandHandler::REGISTER_FORM) {
    data->storeRegister(reg(handler->operands[1].reg, BITS), old);
    handler->setValue(sum);
  } else {
    handler->setValue(sum);
    data->storeRegister(reg(handler->operands[1].reg, BITS), old);
  }
  integerbuilders::recordLazyFlags(delegate, handler, source, old, lazykind::ADD);
}

// CMPXCHG: the G register into the ModRM operand when it equals the accumulator, else the
// operand into the accumulator; memory is written either way. Flags of accumulator - operand.
template <std::uint32_t BITS, typename Operands>
void compareExchange(Delegate* delegate, Operands* handler) {
  X86DataManagement* const data = delegate->dataManagement;
  IR* const ir = delegate->ir();
  const std::uint32_t accumulatorId = reg(0, BITS);
  if (integerbuilders::locked(handler)) {
    Expression* address = integerbuilders::lockedAddress(delegate, handler);
    if (address == nullptr) return;
    Expression* source = lowBits(ir, handler->getValue(), BITS);
    Expression* accumulator = lowBits(ir, data->loadRegister(accumulatorId, X86DataManagement::NO_EXTENSION), BITS);
    Expression* old = GEI::createAtomicCmpxchgExpr(ir, address, source, accumulator, atomicSize(BITS));
    data->storeRegister(accumulatorId, old);
    integerbuilders::recordLazyFlags(delegate, handler, old, accumulator, lazykind::SUB);
    return;
  }
  Expression* source;
  Expression* old;
  integerbuilders::readOperands(handler, BITS, &source, &old);
  old = lowBits(ir, old, BITS);
  Expression* accumulator = lowBits(ir, data->loadRegister(accumulatorId, X86DataManagement::NO_EXTENSION), BITS);
  Expression* equal = MkI::eq32(ir, accumulator, old);
  if (handler->form == X86IROperandHandler::REGISTER_FORM) {
    data->storeRegister(accumulatorId, MkI::select32(ir, equal, accumulator, old));
    handler->setValue(MkI::select32(ir, equal, source, old));
  } else {
    handler->setValue(MkI::select32(ir, equal, source, old));
    data->storeRegister(accumulatorId, MkI::select32(ir, equal, accumulator, old));
  }
  integerbuilders::recordLazyFlags(delegate, handler, old, accumulator, lazykind::SUB);
}

// CMPXCHG8B: the operand's address to temp1 for the substitute, which leaves ZF in the
// register file. A register operand is no address. The quadword's pages are tried first by
// a locked OR of 0 into the operand's first byte and into the first byte of the page it
// runs on to (the operand's first again when it does not), which x86 reads and writes
// whether the compare matches or not: a page the subject may not touch faults in translated
// code at the byte x86 names, and the substitute, which goes on once the handler returns,
// never meets the fault.
template <typename Operands>
void compareExchange8(Delegate* delegate, Operands* handler) {
  handler->decode();
  if (handler->form != X86IROperandHandler::MEMORY_FORM) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  X86DataManagement* const data = delegate->dataManagement;
  IR* const ir = delegate->ir();
  Expression* const address = handler->getAddress();
  Expression* const nextPage = MkI::andImm32(ir, MkI::addImm32(ir, address, 7), -4096);
  Expression* const zero = MkI::constant32(ir, 0);
  constexpr std::uint32_t UNSIGNED = 1;
  Expression* const crossed = MkI::lt32(ir, UNSIGNED, address, nextPage);
  for (Expression* at : {address, MkI::select32(ir, crossed, nextPage, address)}) {
    data->recordFaultPoint();
    GEI::createAtomicOrExpr(ir, at, zero, 0);
  }
  data->storeRegister(REG_TEMP1, address);
  handler->instruction->segmentUse = 1;
  data->plantSubstituteCall(&subst_Cmpxchg8b, handler->instruction);
  delegate->flagManagement->recordOperandlessEntry(lazykind::RECTIFIED);
}

}  // namespace irexchange
