/*
 * Builds the IR steps shared by integer instructions: operand reads, the 32-bit result, and an
 * entry of operand values from which flags can be derived later. The handler's three descriptors
 * first describe the operands and then carry the entry, so recording overwrites them and has to
 * follow every use of them. Under LOCK, the address is obtained first and a null one ends the
 * build.
 */
#include "irConstructor/Sx86/X86IntegerBuilderSupport.h"

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86ValueRoutines.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "irConstructor/Sx86/operands/X86OperandContext.h"

namespace integerbuilders {

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

X86DataManagement* dataOf(const X86IROperandHandler* handler) { return handler->operandContext->dataManagement; }

}  // namespace

bool locked(const X86IROperandHandler* handler) { return handler->instruction->hasPrefix(x86prefix::LOCK); }

// Descriptor 0 must already be filled. For memory its expression is the address, not the value, so
// this cannot be called again once a recorder has replaced it.
Expression* readFirstOperand(X86IROperandHandler* handler, std::uint32_t bits) {
  X86DataManagement* const data = dataOf(handler);
  const OperandDescriptor& first = handler->operands[0];
  if (first.kind == OperandDescriptor::MEMORY)
    return data->load(data->operandSegmentBase(handler->instruction, first.expression), 0, bits, 0);
  return data->loadRegister(X86IROperandHandler::generalRegister(first.reg, bits), X86DataManagement::NO_EXTENSION);
}

void readOperands(X86IROperandHandler* handler, std::uint32_t bits, Expression** source, Expression** destination) {
  *source = handler->getValue();
  *destination = readFirstOperand(handler, bits);
}

void loadEbIbOperands(X86IROperandHandler* handler, Expression** source, Expression** destination) {
  readOperands(handler, 8, source, destination);
}

// Both expressions are overwritten, and for a memory operand that loses the address; any
// write-back through the handler therefore comes before this call.
void recordLazyFlags(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, Expression* source,
                     Expression* destination, std::uint32_t kind) {
  OperandDescriptor* const operands = handler->operands;
  operands[0].expression = destination;
  operands[1].expression = source;
  // A value stands in each of the first two slots, whatever the form described there.
  if (operands[1].kind == OperandDescriptor::NONE) operands[1].kind = OperandDescriptor::IMMEDIATE;
  // Only a missing size is filled in; a source that has its own size keeps it, unlike in the
  // ternary form.
  if (operands[1].size == 0) operands[1].size = operands[0].size;
  // Clears whatever a third operand left here, since this entry has no C.
  operands[2] = OperandDescriptor();
  delegate->flagManagement->recordLazyEntry(operands, kind);
}

void recordLazyFlagsUnary(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, Expression* value,
                          std::uint32_t kind) {
  OperandDescriptor* const operands = handler->operands;
  operands[0].expression = value;
  operands[1] = OperandDescriptor();
  operands[2] = OperandDescriptor();
  delegate->flagManagement->recordLazyEntry(operands, kind);
}

// The slots take destination, source, third, although the source comes first in the parameters.
void recordLazyFlagsTernary(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, Expression* source,
                            Expression* destination, Expression* third, std::uint32_t kind) {
  OperandDescriptor* const operands = handler->operands;
  Expression* const values[] = {destination, source, third};
  for (std::uint32_t i = 0; i < 3; ++i) {
    operands[i].expression = values[i];
    if (operands[i].kind == OperandDescriptor::NONE) operands[i].kind = OperandDescriptor::IMMEDIATE;
    // B and C take A's size even if they had their own: with a 32-bit destination, a source
    // described as 8 bits is recorded as 32.
    if (i != 0) operands[i].size = operands[0].size;
  }
  delegate->flagManagement->recordLazyEntry(operands, kind);
}

// Call it before the recorder, never after, because it resets all three descriptors together with
// their expressions.
void describeByteRegister(X86IROperandHandler* handler, std::uint32_t number) {
  OperandDescriptor* const operands = handler->operands;
  operands[0] = OperandDescriptor();
  operands[0].kind = OperandDescriptor::REGISTER;
  operands[0].reg = static_cast<std::uint8_t>(number);
  operands[0].size = 8;
  operands[1] = OperandDescriptor();
  operands[2] = OperandDescriptor();
}

// A null result means the illegal instruction is already planted, so the caller must return
// without writing or recording anything.
Expression* lockedAddress(X86VoskIRDelegate* delegate, X86IROperandHandler* handler) {
  handler->decode();
  if (handler->form != X86IROperandHandler::MEMORY_FORM) {
    delegate->irIllegal(handler->instruction);
    return nullptr;
  }
  X86DataManagement* const data = dataOf(handler);
  // Taken only once the register form is ruled out, and before the address is built.
  data->recordFaultPoint();
  return data->operandSegmentBase(handler->instruction, handler->operands[0].expression);
}

Expression* lockedReadModifyWrite(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, Expression* source,
                                  std::uint32_t kind, std::uint32_t bits) {
  Expression* address = lockedAddress(delegate, handler);
  if (address == nullptr) return nullptr;
  return delegate->buildLockedArith(source, address, kind, bits);
}

// The arithmetic is 32 bits wide for every operand size, and nothing is trimmed here. ADC and SBB
// add CF to the source first: 5 SBB 3 with CF set gives 5 - (3 + 1) = 1. A source of 0xFFFFFFFF
// plus CF wraps to 0, which still gives the right result modulo 2^32.
Expression* binaryValue(X86VoskIRDelegate* delegate, std::uint32_t kind, Expression* destination, Expression* source) {
  IR* const ir = delegate->ir();
  switch (kind) {
    case lazykind::ADD:
      return MkI::add32(ir, destination, source);
    case lazykind::ADC:
      return MkI::add32(ir, destination, MkI::add32(ir, source, delegate->flagManagement->readFlag(FLAG_CF)));
    case lazykind::SBB:
      return MkI::sub32(ir, destination, MkI::add32(ir, source, delegate->flagManagement->readFlag(FLAG_CF)));
    case lazykind::AND:
      return MkI::and32(ir, destination, source);
    case lazykind::OR:
      return MkI::or32(ir, destination, source);
    case lazykind::XOR:
      return MkI::xor32(ir, destination, source);
    default:  // SUB
      return MkI::sub32(ir, destination, source);
  }
}

void binaryOperation(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, std::uint32_t kind, bool compare,
                     std::uint32_t bits) {
  // LOCK reaches only the forms whose first operand is the ModRM operand.
  if (!compare && locked(handler)) {
    Expression* address = lockedAddress(delegate, handler);
    if (address == nullptr) return;
    // Asked for only after lockedAddress has decoded the instruction and accepted its form.
    Expression* source = handler->getValue();
    Expression* old = delegate->buildLockedArith(source, address, kind, bits);
    // The old memory value serves as A, the same role the destination's value has in the unlocked
    // path.
    recordLazyFlags(delegate, handler, source, old, kind);
    return;
  }
  Expression* source;
  Expression* destination;
  readOperands(handler, bits, &source, &destination);
  // The result is built before the new entry is recorded, so that ADC and SBB read the CF of
  // earlier instructions rather than their own. The entry gets the plain source, without the carry
  // added.
  if (!compare) handler->setValue(binaryValue(delegate, kind, destination, source));
  recordLazyFlags(delegate, handler, source, destination, kind);
}

}  // namespace integerbuilders
