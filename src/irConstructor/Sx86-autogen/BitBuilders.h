// The bit scan and bit test builders: BSF and BSR as a search by halving (the destination
// kept when the source is 0), and BT, BTC, BTR and BTS over a register, or over the aligned
// word or doubleword of memory that holds the addressed bit, atomic under LOCK. The flags
// are left to one lazy entry.
#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IntegerBuilderSupport.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"

namespace irbits {

typedef X86VoskIRDelegate Delegate;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef GenericExpressionInterface GEI;

constexpr std::uint32_t ARITHMETIC = 0, LOGICAL = 1, WORD_SIZE_TYPE = 2;

enum BitTest : std::uint32_t { BT = 0, BTC = 1, BTR = 2, BTS = 3 };

// BSF (FORWARD) and BSR of the BITS-bit source into the G register; a source of 0 leaves it.
template <bool FORWARD, std::uint32_t BITS, typename Operands>
void bitScan(Delegate* delegate, Operands* handler) {
  IR* const ir = delegate->ir();
  Expression* source = handler->getValue();
  if (BITS == 16) source = MkI::andImm32(ir, source, 0xFFFF);
  Expression* old = delegate->dataManagement->loadRegister(X86IROperandHandler::generalRegister(handler->operands[0].reg, BITS),
                                                           X86DataManagement::NO_EXTENSION);
  static const std::int32_t FORWARD_MASKS[] = {0xFFFF, 0xFF, 0xF, 3};
  static const std::int32_t REVERSE_MASKS[] = {static_cast<std::int32_t>(0xFFFF0000), static_cast<std::int32_t>(0xFF000000),
                                               static_cast<std::int32_t>(0xF0000000), static_cast<std::int32_t>(0xC0000000)};
  static const std::int32_t STEPS[] = {16, 8, 4, 2};
  const std::int32_t end = FORWARD ? 1 : static_cast<std::int32_t>(0x80000000);
  Expression* x = source;
  Expression* p = MkI::constant32(ir, FORWARD ? 0 : 31);
  for (std::uint32_t i = 0; i < 4; ++i) {
    Expression* z = MkI::eqImm32(ir, MkI::andImm32(ir, x, FORWARD ? FORWARD_MASKS[i] : REVERSE_MASKS[i]), 0);
    Expression* moved = FORWARD ? MkI::shiftRight32(ir, LOGICAL, x, STEPS[i]) : MkI::shiftLeft32(ir, x, STEPS[i]);
    Expression* stepped = FORWARD ? MkI::addImm32(ir, p, STEPS[i]) : MkI::subImm32(ir, p, STEPS[i]);
    x = MkI::select32(ir, z, moved, x);
    p = MkI::select32(ir, z, stepped, p);
  }
  Expression* z1 = MkI::eqImm32(ir, MkI::andImm32(ir, x, end), 0);
  Expression* x2 = FORWARD ? MkI::shiftRight32(ir, LOGICAL, x, 1) : MkI::shiftLeft32(ir, x, 1);
  Expression* p2 = FORWARD ? MkI::addImm32(ir, p, 1) : MkI::subImm32(ir, p, 1);
  Expression* z2 = MkI::eqImm32(ir, MkI::andImm32(ir, x2, end), 0);
  handler->setValue(MkI::select32(ir, z1, MkI::select32(ir, z2, old, p2), p));
  integerbuilders::recordLazyFlags(delegate, handler, source, old, lazykind::BSC);
}

// BT, BTC, BTR and BTS (OPERATION) of the BITS-bit ModRM operand at the bit offset of the G
// register or (IMMEDIATE) of the immediate byte. A register offset reaches beyond the
// memory operand, to the aligned word or doubleword that holds the bit; an immediate offset
// is taken modulo the width and stays inside the operand.
template <BitTest OPERATION, std::uint32_t BITS, bool IMMEDIATE, typename Operands>
void bitTest(Delegate* delegate, Operands* handler) {
  IR* const ir = delegate->ir();
  X86DataManagement* const data = delegate->dataManagement;
  Expression* offset = handler->getValue();  // decodes the operand (and the immediate)
  // A 16-bit register offset is signed.
  if (!IMMEDIATE && BITS == 16) offset = MkI::shiftRight32(ir, ARITHMETIC, MkI::shiftLeft32(ir, offset, 16), 16);
  const std::int32_t mask = static_cast<std::int32_t>(BITS - 1);
  const bool memory = handler->form == X86IROperandHandler::MEMORY_FORM;
  Expression* address = nullptr;
  if (memory) {
    address = handler->operands[0].expression;
    if (!IMMEDIATE) {
      // The aligned unit of the addressed bit, and the offset within it.
      Expression* aligned = MkI::andImm32(ir, MkI::add32(ir, address, MkI::shiftRight32(ir, ARITHMETIC, offset, 3)),
                                          -static_cast<std::int32_t>(BITS / 8));
      offset = MkI::sub32(ir, offset, MkI::shiftLeft32(ir, MkI::sub32(ir, aligned, address), 3));
      address = aligned;
    }
    address = data->operandSegmentBase(handler->instruction, address);
  }
  offset = MkI::andImm32(ir, offset, mask);
  Expression* value;
  if (memory && OPERATION != BT && integerbuilders::locked(handler)) {
    data->recordFaultPoint();
    // The locked nodes take the bit's index.
    const std::uint32_t size = BITS == 32 ? 2 : 1;
    value = OPERATION == BTC   ? GEI::createAtomicBTCExpr(ir, address, offset, size)
            : OPERATION == BTR ? GEI::createAtomicBTRExpr(ir, address, offset, size)
                               : GEI::createAtomicBTSExpr(ir, address, offset, size);
  } else {
    value = memory ? data->load(address, 0, BITS, 0)
                   : data->loadRegister(X86IROperandHandler::generalRegister(handler->operands[0].reg, BITS),
                                        X86DataManagement::NO_EXTENSION);
    if (OPERATION != BT) {
      Expression* bit = MkI::shiftLeftVariable(ir, MkI::constant32(ir, 1), offset, WORD_SIZE_TYPE);
      Expression* changed = OPERATION == BTC   ? MkI::xor32(ir, value, bit)
                            : OPERATION == BTR ? MkI::and32(ir, value, MkI::not32(ir, bit))
                                               : MkI::or32(ir, value, bit);
      if (memory)
        data->store(address, 0, changed, BITS);
      else
        data->storeRegister(X86IROperandHandler::generalRegister(handler->operands[0].reg, BITS), changed);
    }
  }
  integerbuilders::recordLazyFlags(delegate, handler, offset, value, lazykind::BTS);
}

}  // namespace irbits
