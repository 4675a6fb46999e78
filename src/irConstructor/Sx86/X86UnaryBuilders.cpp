/*
 * Builds INC, DEC, NEG and NOT, in a plain form that reads, computes and writes back through the
 * operand handler and a locked form that uses one atomic node on memory. Both forms keep the
 * operand's old value and record it for the lazy flags, so the flags are worked out from the input
 * and not from the result. NOT changes no flags and records nothing.
 */
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IntegerBuilderSupport.h"

namespace integerbuilders {

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

// The selector of a locked NOT (a locked NEG takes the lazy kind).
constexpr std::uint32_t NOT_SELECTOR = 48;

}  // namespace

void unaryOperation(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, UnaryOperation operation,
                    std::uint32_t bits, bool opcodeRegister) {
  IR* const ir = delegate->ir();
  const bool counting = operation == UNARY_INC || operation == UNARY_DEC;
  // NOT also falls to NEG here, but no NOT path reads kind.
  const std::uint32_t kind = operation == UNARY_INC ? lazykind::INC : operation == UNARY_DEC ? lazykind::DEC
                                                                                              : lazykind::NEG;
  Expression* const one = MkI::constant32(ir, 1);
  if (locked(handler)) {
    // A register named in the opcode is no memory operand, so a lock on it is illegal.
    if (opcodeRegister) {
      delegate->irIllegal(handler->instruction);
      return;
    }
    if (counting) {
      Expression* old = lockedReadModifyWrite(delegate, handler, one, kind, bits);
      // A null result means no access was built, so no flags are recorded for it.
      if (old != nullptr) recordLazyFlags(delegate, handler, one, old, kind);
      return;
    }
    Expression* address = lockedAddress(delegate, handler);
    if (address == nullptr) return;
    Expression* old =
        delegate->buildNegOrNot(address, operation == UNARY_NEG ? lazykind::NEG : NOT_SELECTOR, bits);
    if (operation == UNARY_NEG) recordLazyFlagsUnary(delegate, handler, old, kind);
    return;
  }
  Expression* old = handler->getValue();
  switch (operation) {
    case UNARY_INC:
      handler->setValue(MkI::addImm32(ir, old, 1));
      recordLazyFlags(delegate, handler, one, old, kind);
      break;
    case UNARY_DEC:
      handler->setValue(MkI::subImm32(ir, old, 1));
      recordLazyFlags(delegate, handler, one, old, kind);
      break;
    case UNARY_NEG:
      handler->setValue(MkI::neg32(ir, old));
      recordLazyFlagsUnary(delegate, handler, old, kind);
      break;
    default:  // NOT records nothing: pending entries stay.
      handler->setValue(MkI::not32(ir, old));
      break;
  }
}

}  // namespace integerbuilders
