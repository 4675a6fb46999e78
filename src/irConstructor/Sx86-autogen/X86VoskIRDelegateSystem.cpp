/*
 * Builds IR for the instructions that touch privileged or system state, mostly by handing the work
 * to a runtime routine. In those cases the builder first stores the routine's arguments in the
 * temp registers and then plants the substitute call, so the stores must come before the call. The
 * return from interrupt and the table and status stores are built from ordinary pops, stores and a
 * jump instead. Addresses come from the instruction record: its start names the instruction
 * itself, its cursor the byte after what has been fetched so far.
 */
#include "irConstructor/Sx86-autogen/X86VoskIRDelegateSystem.h"

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/SegmentRegisterLoad.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86CompatibilityTagUpdate.h"

namespace irsystem {

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t SYSTEM_CALL_VECTOR = 0x80, BREAKPOINT_VECTOR = 3, OVERFLOW_VECTOR = 4;
constexpr std::uint32_t CODE_SEGMENT = 1;
constexpr std::uint32_t SELECTOR_BITS = 16;

void plantAtStart(Delegate* delegate, Operands::Record* record, X86DataManagement::SubstituteRoutine routine) {
  record->segmentUse = 1;
  delegate->dataManagement->plantSubstituteCall(routine, record);
}

// Shared by INTO and INT 4: they differ only in temp1, which is the current OF for the first and a
// constant 1 for the second, so INT 4 does not depend on the flags.
void plantOverflowTrap(Delegate* delegate, Operands::Record* record, Expression* overflow) {
  delegate->dataManagement->storeRegister(REG_TEMP1, overflow);
  delegate->dataManagement->storeRegister(REG_TEMP2, constant(delegate, record->start));
  delegate->dataManagement->plantSubstituteCall(&subst_Into, record);
}

}  // namespace

// The cast keeps the bit pattern, so addresses in the upper half survive: 0xFFFFF000 is passed as
// -4096 and is the same 32 bits in the node.
Expression* constant(Delegate* delegate, std::uint32_t value) {
  return MkI::constant32(delegate->ir(), static_cast<std::int32_t>(value));
}

void cplViolation(Delegate* delegate, Operands* handler) {
  Operands::Record* record = handler->instruction;
  delegate->dataManagement->storeRegister(REG_TEMP1, constant(delegate, record->start));
  plantAtStart(delegate, record, &subst_CPLViolation);
}

void trap(Delegate* delegate, Operands* handler, std::uint32_t kind) {
  X86DataManagement* data = delegate->dataManagement;
  data->storeRegister(REG_TEMP1, constant(delegate, kind));
  data->storeRegister(REG_TEMP2, constant(delegate, handler->instruction->start));
  data->plantSubstituteCall(&subst_Trap, handler->instruction);
}

void interrupt(Delegate* delegate, Operands* handler) {
  Operands::Record* record = handler->instruction;
  // The fetch moves the cursor past the vector byte, so it has to come before the cursor is used
  // as the return address. An unprefixed INT 0x80 at 0x1000 leaves the cursor at 0x1002.
  const std::uint32_t vector = record->fetch8();
  if (vector == SYSTEM_CALL_VECTOR) {
    delegate->dataManagement->storeRegister(REG_TEMP1, constant(delegate, record->cursor));
    // The link is read while the block is built, so the planted call keeps the routine that was
    // wired at that moment.
    delegate->dataManagement->plantSubstituteCall(FrontEndLinks::systemCall, record);
    return;
  }
  if (vector == BREAKPOINT_VECTOR) return trap(delegate, handler, BREAKPOINT_VECTOR);
  if (vector == OVERFLOW_VECTOR) return plantOverflowTrap(delegate, record, constant(delegate, 1));
  // This is logged when the instruction is translated, not each time the block runs; at run time
  // the subject sees only the fault.
  reportLogRecord("Received non-syscall interrupt (0x%x), not currently supported.", vector);
  cplViolation(delegate, handler);
}

void overflowTrap(Delegate* delegate, Operands* handler) {
  plantOverflowTrap(delegate, handler->instruction, delegate->flagManagement->readFlag(FLAG_OF));
}

void interruptReturn(Delegate* delegate, Operands* handler) {
  Operands::Record* record = handler->instruction;
  // With instructions already in the block, nothing is built for the IRET: the block ends in front
  // of it, and the pops below are reached only when the count is 0.
  if (delegate->instructionCount != 0) {
    delegate->endBlockBeforeInstruction(record);
    return;
  }
  X86DataManagement* data = delegate->dataManagement;
  const bool wide = delegate->operandSize32(record);
  // Each pop writes the stack pointer back before the next one reads it, so the three values come
  // from successive slots. In the 32-bit form with ESP at 0x1000, they are read at 0x1000, 0x1004
  // and 0x1008, and ESP ends at 0x100C.
  auto pop = [&]() {
    Expression* pointer = nullptr;
    Expression* value = wide ? delegate->pop32(handler, delegate->generationContextCell, &pointer)
                             : delegate->pop16(handler, delegate->generationContextCell, &pointer);
    delegate->writeStackPointer(pointer);
    return value;
  };
  Expression* offset = pop();
  // A 32-bit pop takes a whole doubleword for CS, but only its low half is the selector:
  // 0xABCD0023 becomes 0x0023.
  Expression* selector = MkI::andImm32(delegate->ir(), pop(), 0xFFFF);
  Expression* flags = pop();
  if (wide) {
    data->setEflags32(flags);
  } else {
    data->setEflags16(flags);
  }
  data->noExtension = 1;
  storeSegmentRegister(delegate->operandContext, CODE_SEGMENT, selector);
  // The settle of the segment state takes the popped direction flag too.
  data->storeRegister(REG_TEMP3, constant(delegate, SETTLE_DIRECTION_TOO));
  // The CS base is read after the selector has been stored, and the popped offset is added to it
  // with 32-bit wraparound: offset 0x1234 on base 0x10000 jumps to 0x11234.
  data->endBlockWithJump(
      record, MkI::add32(delegate->ir(), offset, data->loadRegister(REG_CS_BASE, X86DataManagement::NO_EXTENSION)));
}

void storeEmptyTable(Delegate* delegate, Operands* handler) {
  handler->decode();
  if (handler->form == Operands::REGISTER_FORM) return delegate->irIllegal(handler->instruction);
  X86DataManagement* data = delegate->dataManagement;
  // One address expression serves both stores. For 0x2000 the 16-bit limit fills 0x2000 and 0x2001
  // and the 32-bit base 0x2002 to 0x2005, six bytes in all.
  Expression* address = handler->getAddress();
  data->store(address, 0, constant(delegate, 0), 16);
  data->store(MkI::addImm32(delegate->ir(), address, 2), 0, constant(delegate, 0), 32);
}

void storeZero(Delegate* delegate, Operands* handler) { handler->setValue(constant(delegate, 0)); }

Expression* selectorOperand(Delegate* delegate, Operands* handler, std::uint32_t index) {
  handler->decode();
  X86DataManagement* data = delegate->dataManagement;
  const OperandDescriptor& operand = handler->operands[index];
  // The register is read through its 16-bit name, so EAX holding 0x12345678 yields 0x5678,
  // zero-extended. The memory path likewise reads two bytes even when the operand size is 32 bits.
  if (handler->form == Operands::REGISTER_FORM)
    return data->loadRegister(REG_AX + operand.reg, X86DataManagement::ZERO_EXTEND);
  return data->load(data->operandSegmentBase(handler->instruction, operand.expression), 0, SELECTOR_BITS, 0);
}

void loadSegmentLimit(Delegate* delegate, Operands* handler, std::uint32_t sizeCode) {
  X86DataManagement* data = delegate->dataManagement;
  delegate->flagManagement->recordOperandlessEntry(lazykind::RECTIFIED);
  // This call also decodes the ModRM operands, so it must stay ahead of the next line, which reads
  // the register number of operand 0. That number, not the register's value, goes into temp1.
  data->storeRegister(REG_TEMP2, selectorOperand(delegate, handler, 1));
  data->storeRegister(REG_TEMP1, constant(delegate, handler->operands[0].reg));
  data->storeRegister(REG_TEMP3, constant(delegate, sizeCode));
  plantAtStart(delegate, handler->instruction, &subst_loadSegmentLimit);
}

}  // namespace irsystem
