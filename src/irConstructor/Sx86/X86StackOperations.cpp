// The delegate's stack: operand and stack sizes, pushes and pops through SS, the frame
// pointer check of memory-ordered code, and the end of a block in front of an instruction.
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

constexpr std::uint32_t UNSIGNED = 1;
// The memory-consistency mode of memory-ordered code, in which EBP may stand for ESP.
constexpr std::int32_t MEMORY_ORDERED_CODE = 4;

}  // namespace

bool X86VoskIRDelegate::operandSize32(const Record* record) const {
  // The prefix flips the default size, so the size is 32 when both sides agree: 32-bit code
  // without the prefix (false, false) or 16-bit code with it (true, true). 32-bit code with the
  // prefix compares false with true and gives 16.
  return ((*currentTag & Tag::CODE16) != 0) == record->hasPrefix(x86prefix::OPERAND_SIZE);
}

bool X86VoskIRDelegate::stack16() const {
  // The translation depends on the stack's width whichever it is.
  dataManagement->tagMask &= ~Tag::STACK16;
  // The pointer helpers below choose SP or ESP, BP or EBP through this method, so the dependence
  // is noted with each choice they make.
  return (*currentTag & Tag::STACK16) != 0;
}

std::uint32_t X86VoskIRDelegate::stackPointerId() const { return stack16() ? REG_SP : REG_ESP; }

std::uint32_t X86VoskIRDelegate::framePointerId() const { return stack16() ? REG_BP : REG_EBP; }

Expression* X86VoskIRDelegate::stackPointer() const {
  // On a 16-bit stack the address comes from SP alone; zero extension keeps the upper half of ESP
  // out of it, so SP 0xFFFE gives 0x0000FFFE.
  return dataManagement->loadRegister(stackPointerId(),
                                      stack16() ? X86DataManagement::ZERO_EXTEND : X86DataManagement::NO_EXTENSION);
}

Expression* X86VoskIRDelegate::pushAt(OH_BaseClass32* handler, std::uint32_t bits, Expression* pointer,
                                      Expression* value) {
  // Returns the new stack pointer without writing it; push32 and push16 do that with
  // writeStackPointer.
  handler->instruction->segmentUse = 1;
  return dataManagement->storeStackValue(value, bits, pointer);
}

Expression* X86VoskIRDelegate::popFrom(OH_BaseClass32* handler, std::uint32_t bits, Expression* pointer,
                                       Expression** newStackPointer) {
  // The stack pointer register is not changed here. The new value goes out through
  // newStackPointer, and the caller must write it when the rest of the instruction allows.
  handler->instruction->segmentUse = 1;
  return dataManagement->loadStackValue(bits, pointer, newStackPointer);
}

void X86VoskIRDelegate::push32(OH_BaseClass32* handler, GenerationContext**, Expression* value) {
  // The store is built before the stack pointer is written, so a push whose store faults has not
  // moved the pointer yet.
  writeStackPointer(pushAt(handler, 32, stackPointer(), value));
}

void X86VoskIRDelegate::push16(OH_BaseClass32* handler, GenerationContext**, Expression* value) {
  writeStackPointer(pushAt(handler, 16, stackPointer(), value));
}

Expression* X86VoskIRDelegate::pop32(OH_BaseClass32* handler, GenerationContext**, Expression** newStackPointer) {
  return popFrom(handler, 32, stackPointer(), newStackPointer);
}

Expression* X86VoskIRDelegate::pop16(OH_BaseClass32* handler, GenerationContext**, Expression** newStackPointer) {
  return popFrom(handler, 16, stackPointer(), newStackPointer);
}

void X86VoskIRDelegate::pushSized(OH_BaseClass32* handler, Expression* value) {
  // The operand size sets how much is pushed, while the stack's width sets which pointer register
  // moves. The two are independent: a 16-bit push can go through ESP.
  if (operandSize32(handler->instruction))
    push32(handler, generationContextCell, value);
  else
    push16(handler, generationContextCell, value);
}

Expression* X86VoskIRDelegate::popSized(OH_BaseClass32* handler, Expression** newStackPointer) {
  return operandSize32(handler->instruction) ? pop32(handler, generationContextCell, newStackPointer)
                                             : pop16(handler, generationContextCell, newStackPointer);
}

void X86VoskIRDelegate::writeStackPointer(Expression* value) { dataManagement->storeRegister(stackPointerId(), value); }

void X86VoskIRDelegate::checkFramePointer(Record* record) {
  if (memoryConsistencyMode != MEMORY_ORDERED_CODE || SYNC_ON_STACK_ACCESSES) return;
  // Code translated under EBP_STACK has passed the check already.
  if ((*currentTag & Tag::EBP_STACK) != 0) return;
  IR* const x = ir();
  X86DataManagement* const data = dataManagement;
  // The difference is compared unsigned, so one test covers both ends. EBP equal to ESP gives 0,
  // which is near; EBP 4 below ESP gives 0xFFFFFFFC, which counts as far.
  Expression* distance = MkI::sub32(x, data->loadRegister(REG_EBP, X86DataManagement::NO_EXTENSION),
                                    data->loadRegister(REG_ESP, X86DataManagement::NO_EXTENSION));
  Expression* farAbove =
      MkI::gtImm32(x, UNSIGNED, distance, static_cast<std::int32_t>(NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE - 1));
  // Both ways out lead to the next instruction and differ only in the tag: one keeps it, the other
  // adds EBP_STACK, with which this check returns at once.
  const std::uint32_t next = record->cursor;
  data->exitPlanted = 1;
  // The state is flushed before the exit is set, since code after the exit relies on the thread's
  // state being written out.
  data->flushState(record);
  constructorContext->setConditionalExit(data->block, farAbove, next, next, *currentTag, *currentTag | Tag::EBP_STACK);
}

void X86VoskIRDelegate::endBlockBeforeInstruction(Record* record) {
  // Continues at the instruction's start, not at its cursor, so the instruction is translated
  // again as the first of the next block.
  constructorContext->stopAndContinueAt(record->start);
}
