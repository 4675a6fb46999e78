// The far transfers of the delegate: far CALL, far JMP and far RET, which change CS as
// well as EIP. Every completed one ends the block, since the next instruction may lie in
// another code segment with another operand size.
//
// Both stack items are read or written before the stack pointer is written once, and CS
// and EIP change only after them: a transfer whose stack access faults leaves ESP, CS and
// EIP as they were.
#include <csignal>

#include "interpreter/Sx86-autogen/ControlTransfer.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Selectors 0 to 3 name no descriptor: index 0 of the GDT, whatever the requested level.
bool isNullSelector(std::uint32_t selector) { return (selector & 0xFFFC) == 0; }

constexpr std::uint32_t GENERAL_PROTECTION = 13;
constexpr std::int32_t SIGNAL_FROM_KERNEL = 128;  // SI_KERNEL

std::uint32_t popItem(LastAccessRecord* access, DelegateState* state, std::uint64_t tag, std::uint32_t bits,
                      std::uint32_t* sp) {
  std::uint32_t next = 0;
  std::uint32_t value =
      bits == 32 ? stackPopFrom32(access, state, tag, *sp, &next) : stackPopFrom16(access, state, tag, *sp, &next);
  *sp = next;
  return value;
}

// CS takes the selector, EIP the offset, the interpreter the new code-segment base, and
// the block ends.
void loadCodeSegment(X86VoskInterpreterDelegate* delegate, std::uint32_t selector, std::uint32_t offset) {
  DelegateState* state = delegate->state;
  writeRegisterFileWord(state->registers, REG_CS, selector & 0xFFFF);
  loadSegmentDescriptor(state->registers, X86_CS, selector & 0xFFFF, delegate->tag);
  state->eip = offset;
  *delegate->codeSegmentBase = readRegisterFileWord(state->registers, REG_CS_BASE);
  *delegate->endOfBlockFlag = 1;
}

// A far CALL with items of `bits`: the old CS, then the offset of the next instruction.
void farCall(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, std::uint32_t bits,
             std::uint32_t selector, std::uint32_t offset) {
  if (isNullSelector(selector)) {
    X86VoskInterpreterDelegate::raiseSubjectFault(delegate, SIGSEGV, GENERAL_PROTECTION, SIGNAL_FROM_KERNEL);
    return;
  }
  DelegateState* state = delegate->state;
  std::uint64_t tag = *delegate->tag;
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  std::uint32_t next = state->eip + operands->instruction->length();
  std::uint32_t sp = readStackPointer(state, tag);
  stackPushAt(access, state, tag, bits, readRegisterFileWord(state->registers, REG_CS), &sp);
  stackPushAt(access, state, tag, bits, next, &sp);
  writeStackPointer(state, tag, sp);
  loadCodeSegment(delegate, selector, offset);
}

}  // namespace

void X86VoskInterpreterDelegate::doLcall32(OH_BaseClass32* operands, std::uint32_t selector, std::uint32_t offset) {
  farCall(this, operands, 32, selector, offset);
}

void X86VoskInterpreterDelegate::doLcall16(OH_BaseClass32* operands, std::uint32_t selector, std::uint32_t offset) {
  farCall(this, operands, 16, selector, offset & 0xFFFF);
}

void X86VoskInterpreterDelegate::doLjmp(std::uint32_t selector, std::uint32_t offset) {
  if (isNullSelector(selector)) {
    raiseSubjectFault(this, SIGSEGV, GENERAL_PROTECTION, SIGNAL_FROM_KERNEL);
    return;
  }
  loadCodeSegment(this, selector, offset);
}

// Both items are popped before anything is written. A null CS item cannot be returned to:
// the subject gets the general-protection SIGSEGV with nothing changed.
void X86VoskInterpreterDelegate::doLret(OH_BaseClass32* operands, std::uint32_t release) {
  std::uint32_t bits = operands->wideOperands() ? 32 : 16;
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  std::uint32_t sp = readStackPointer(state, *tag);
  std::uint32_t offset = popItem(access, state, *tag, bits, &sp);
  std::uint32_t selector = popItem(access, state, *tag, bits, &sp) & 0xFFFF;
  if (isNullSelector(selector)) {
    raiseSubjectFault(this, SIGSEGV, GENERAL_PROTECTION, SIGNAL_FROM_KERNEL);
    return;
  }
  writeStackPointer(state, *tag, sp + release);
  loadCodeSegment(this, selector, offset);
}
