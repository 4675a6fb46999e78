/*
 * Decodes a small x86 subset for the front end's tests and drives the delegate's builders with it.
 * A table entry notes its instance and hands its opcode to handle, which calls a builder with an
 * operand handler, ends the block through the data management, or, for a prefix, changes the
 * record and goes back through dispatchNext for the following byte. Operand bytes must be taken
 * from the record before its length is returned. Both tables share these handlers: operand width
 * comes from the current tag and the 66 prefix, address size from the record.
 */
#include "TestDispatchBlocks.h"

#include <utility>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/operands/X86OperandContext.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace testdispatch {

// Null until the first NOP. No handler resets it between blocks, so it may still name the instance
// of an earlier block's NOP.
const X86IRDispatchBlock* lastNopInstance = nullptr;
std::uint32_t lastNopAddressSize = 0;

namespace {

typedef X86VoskIRDelegate::Record Record;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;
typedef X86VoskIRDelegate D;

// The cast only changes the type constant32 asks for; the 32 bits stay the same, so a high address
// such as 0xFFFFFFF0 goes in as -16.
Expression* constant(X86VoskIRDelegate* d, std::uint32_t value) {
  return MkI::constant32(d->ir(), static_cast<std::int32_t>(value));
}

std::uint32_t length(Record* record) { return record->length(); }


// True for 32-bit operands: 32-bit code without 66 (false == false) or 16-bit code with it (true
// == true). The two mixed cases give 16 bits.
bool wide(X86VoskIRDelegate* d, Record* record) {
  const bool code16 = (*d->currentTag & Tag::CODE16) != 0;
  return code16 == record->hasPrefix(x86prefix::OPERAND_SIZE);
}

// Declared early because the prefix handlers and handle call each other.
std::uint32_t dispatchNext(X86VoskIRDelegate* d, Record* record);

// Marks the record before the illegal-instruction builder runs, and still returns a length as the
// other handlers do.
std::uint32_t invalid(X86VoskIRDelegate* d, Record* record) {
  record->invalid = 1;
  d->irIllegal(record);
  return length(record);
}

// The length check comes before the recursion, so a long run of prefixes ends in invalid and the
// recursion stays bounded.
std::uint32_t prefix(X86VoskIRDelegate* d, Record* record, std::uint8_t bit) {
  if (record->lengthExhausted()) return invalid(d, record);
  record->prefixes |= bit;
  return dispatchNext(d, record);
}

std::uint32_t segment(X86VoskIRDelegate* d, Record* record, std::uint32_t number) {
  if (record->lengthExhausted()) return invalid(d, record);
  record->setSegmentOverride(number);
  return dispatchNext(d, record);
}

std::uint32_t addressSizePrefix(X86VoskIRDelegate* d, Record* record) {
  if (record->lengthExhausted()) return invalid(d, record);
  record->prefixes |= x86prefix::ADDRESS_SIZE;
  // Flips the size the record starts with, so one handler serves 16-bit and 32-bit code.
  record->addressSize = record->addressSize == X86_ADDRESS_SIZE_32 ? X86_ADDRESS_SIZE_16 : X86_ADDRESS_SIZE_32;
  return dispatchNext(d, record);
}

// MOV with the operand handler of Class, as the IR decoder builds it on its stack.
template <class Class>
std::uint32_t mov(X86VoskIRDelegate* d, Record* record) {
  Class handler(record, d->operandContext, d->currentTag);
  d->irMov(&handler);
  return length(record);
}

// The same with the register the opcode names.
template <class Class>
std::uint32_t movToRegister(X86VoskIRDelegate* d, Record* record, std::uint32_t number) {
  Class handler(record, d->operandContext, d->currentTag);
  // The constructor is not told the opcode's register, so it has to be set before irMov reads the
  // handler.
  handler.regNumber = number;
  d->irMov(&handler);
  return length(record);
}

template <void (X86VoskIRDelegate::*builder)(X86VoskIRDelegate::OH_BaseClass32*)>
std::uint32_t operandless(X86VoskIRDelegate* d, Record* record) {
  D::OH_NoOH handler(record, d->operandContext, d->currentTag);
  (d->*builder)(&handler);
  return length(record);
}

// The instance whose entry decodes the current instruction.
const X86IRDispatchBlock* currentInstance = nullptr;

// currentInstance is set by entry alone, so a prefixed NOP reports the table that took its first
// prefix. The address size is read after the prefixes: 67 90 records the flipped one.
std::uint32_t nop(X86VoskIRDelegate* d, Record* record) {
  lastNopInstance = currentInstance;
  lastNopAddressSize = record->addressSize;
  return operandless<&X86VoskIRDelegate::irNop>(d, record);
}

std::uint32_t relative8(Record* record) {
  // The signed cast extends the sign, and the fetch must come before the cursor is read, since the
  // displacement counts from the byte after it. EB FE at 0x1000: 0x1002 + 0xFFFFFFFE wraps to
  // 0x1000, a jump to itself.
  const std::uint32_t displacement = static_cast<std::uint32_t>(static_cast<std::int8_t>(record->fetch8()));
  return record->cursor + displacement;
}

std::uint32_t jump8(X86VoskIRDelegate* d, Record* record) {
  const std::uint32_t target = relative8(record);
  d->dataManagement->endBlockWithJump(record, constant(d, target));
  return length(record);
}

std::uint32_t jump32(X86VoskIRDelegate* d, Record* record) {
  // A statement of its own: in a single sum C++ would not fix whether the cursor is read before or
  // after the fetch.
  const std::uint32_t displacement = record->fetch32();
  const std::uint32_t target = record->cursor + displacement;
  d->dataManagement->endBlockWithJump(record, constant(d, target));
  return length(record);
}

// After relative8 the cursor is at the next instruction, which is the way taken when the condition
// is 0. 70 02 at 0x1000 gives target 0x1004 and next 0x1002.
std::uint32_t conditional(X86VoskIRDelegate* d, Record* record, Expression* condition) {
  const std::uint32_t target = relative8(record);
  d->dataManagement->endBlockWithConditionalJump(record, constant(d, target), constant(d, record->cursor), condition,
                                                 0);
  return length(record);
}

// LOOP continues at the target while the count is not 0; JCXZ jumps when it is 0, so the
// count's test leads to the next instruction.
std::uint32_t loop(X86VoskIRDelegate* d, Record* record, bool isLoop) {
  const std::uint32_t target = relative8(record);
  // The address size picks the count's width, not the operand size, so 67 matters here and 66 does
  // not.
  const std::uint32_t countSize = record->addressSize == X86_ADDRESS_SIZE_16 ? 16 : 32;
  Expression* jump = constant(d, target);
  Expression* next = constant(d, record->cursor);
  // The first address is taken while the count is not 0. E3 10 at 0x1000 therefore passes 0x1002
  // first and 0x1012 second; E2 10 passes them the other way round.
  d->dataManagement->endBlockWithLoop(record, isLoop ? jump : next, isLoop ? next : jump, 1, countSize, isLoop, 0);
  return length(record);
}

std::uint32_t jumpToEax(X86VoskIRDelegate* d, Record* record) {
  if (record->fetch8() != 0xE0) return invalid(d, record);
  d->dataManagement->endBlockWithJump(record, d->dataManagement->loadRegister(REG_EAX, 0));
  return length(record);
}

// Builds no jump, so it must stop the decoding itself, where the jump handlers leave the block's
// end to the data management.
std::uint32_t tagFromThread(X86VoskIRDelegate* d, Record* record) {
  d->dataManagement->exitTagFromThread = 1;
  d->constructorContext->decoding = 0;
  d->constructorContext->extension = 0;
  return length(record);
}

std::uint32_t farLikeJump(X86VoskIRDelegate* d, Record* record) {
  // Must be set before jump8, which ends the block.
  d->dataManagement->noExtension = 1;
  return jump8(d, record);
}

std::uint32_t x87(X86VoskIRDelegate* d, Record* record) {
  if (record->fetch8() != 0xC0) return invalid(d, record);
  if ((*d->currentTag & Tag::SSE) != 0) {
    d->fpPrologue(X86_FP_UNIT_X87, record->start);
    return length(record);
  }
  *d->currentTag &= ~Tag::IN_USE_MASK;
  return length(record);
}

// D6 n: a test instruction of n + 2 bytes that builds nothing.
std::uint32_t filler(X86VoskIRDelegate* d, Record* record) {
  // D6 03 takes three more bytes, five in all. They are fetched and dropped so that the record's
  // length covers them.
  const std::uint32_t count = record->fetch8();
  for (std::uint32_t i = 0; i < count; ++i) record->fetch8();
  return operandless<&X86VoskIRDelegate::irNop>(d, record);
}

std::uint32_t twoByte(X86VoskIRDelegate* d, Record* record) {
  record->escape0F = 1;
  switch (record->fetch8()) {
    case 0x0B:
      return operandless<&X86VoskIRDelegate::irUd2>(d, record);
    case 0xA2:
      return operandless<&X86VoskIRDelegate::irCpuid>(d, record);
    default:
      return invalid(d, record);
  }
}

std::uint32_t handle(X86VoskIRDelegate* d, Record* record, std::uint32_t opcode) {
  // Worked out afresh for each byte: for 66 C7 it is first computed at the 66, then again at the
  // C7 with the prefix recorded, and only the second result counts.
  const bool w = wide(d, record);
  // The low three bits name the register: BB gives 3 (EBX), while B4 gives 4, which is AH among
  // the byte registers.
  if (opcode >= 0xB0 && opcode <= 0xB7) return movToRegister<D::OH_OpReg8_Imm8>(d, record, opcode & 7);
  if (opcode >= 0xB8 && opcode <= 0xBF) {
    return w ? movToRegister<D::OH_OpReg32_Imm32>(d, record, opcode & 7)
             : movToRegister<D::OH_OpReg16_Imm16>(d, record, opcode & 7);
  }
  switch (opcode) {
    case 0x26: return segment(d, record, X86_ES);
    case 0x2E: return segment(d, record, X86_CS);
    case 0x36: return segment(d, record, X86_SS);
    case 0x37: return operandless<&X86VoskIRDelegate::irAaa>(d, record);
    case 0x3E: return segment(d, record, X86_DS);
    case 0x3F: return operandless<&X86VoskIRDelegate::irAas>(d, record);
    case 0x64: return segment(d, record, X86_FS);
    case 0x65: return segment(d, record, X86_GS);
    case 0x66: return prefix(d, record, x86prefix::OPERAND_SIZE);
    case 0x67: return addressSizePrefix(d, record);
    case 0x0F: return twoByte(d, record);
    case 0x70: return conditional(d, record, constant(d, 1));
    case 0x71: return conditional(d, record, constant(d, 0));
    case 0x74: return conditional(d, record, MkI::eqImm32(d->ir(), d->dataManagement->loadRegister(REG_EAX, 0), 0));
    case 0x88: return mov<D::OH_RM8_Reg8>(d, record);
    case 0x8A: return mov<D::OH_Reg8_RM8>(d, record);
    case 0x90: return nop(d, record);
    case 0x9D: return tagFromThread(d, record);
    case 0xA0: return mov<D::OH_AL_Moffs8>(d, record);
    case 0xA1: return w ? mov<D::OH_EAX_Moffs32>(d, record) : mov<D::OH_AX_Moffs16>(d, record);
    case 0xA2: return mov<D::OH_Moffs8_AL>(d, record);
    case 0xA3: return w ? mov<D::OH_Moffs32_EAX>(d, record) : mov<D::OH_Moffs16_AX>(d, record);
    case 0xC6: return mov<D::OH_RM8_Imm8>(d, record);
    case 0xC7: return w ? mov<D::OH_RM32_Imm32>(d, record) : mov<D::OH_RM16_Imm16>(d, record);
    case 0xCF: return farLikeJump(d, record);
    case 0xD6: return filler(d, record);
    case 0xD9: return x87(d, record);
    case 0xE2: return loop(d, record, true);
    case 0xE3: return loop(d, record, false);
    case 0xE9: return jump32(d, record);
    case 0xEB: return jump8(d, record);
    case 0xF5: return operandless<&X86VoskIRDelegate::irCmc>(d, record);
    case 0xF8: return operandless<&X86VoskIRDelegate::irClc>(d, record);
    case 0xF9: return operandless<&X86VoskIRDelegate::irStc>(d, record);
    case 0xFC: return operandless<&X86VoskIRDelegate::irCld>(d, record);
    case 0xFD: return operandless<&X86VoskIRDelegate::irStd>(d, record);
    case 0xFF: return jumpToEax(d, record);
    default: return invalid(d, record);
  }
}

std::uint32_t dispatchNext(X86VoskIRDelegate* d, Record* record) { return handle(d, record, record->fetch8()); }

// The opcode is a template argument and is not fetched here, so the caller must have moved the
// record past that byte already.
template <const X86IRDispatchBlock* instance, std::uint32_t opcode>
std::uint32_t entry(X86VoskIRDelegate* d, Record* record) {
  currentInstance = instance;
  return handle(d, record, opcode);
}

// Position n of the sequence fills slot n of the table, so the sequence has to run upwards from 0
// without gaps.
template <const X86IRDispatchBlock* instance, std::uint32_t... opcodes>
constexpr X86IRDispatchBlock makeBlock(std::integer_sequence<std::uint32_t, opcodes...>) {
  return X86IRDispatchBlock{{&entry<instance, opcodes>...}};
}

}  // namespace

// A block can pass its own address to its entries because the header declares it extern, which
// makes the address a valid template argument. The table does not itself select 16-bit operands;
// the CODE16 bit of the tag does.
const X86IRDispatchBlock code16 = makeBlock<&code16>(std::make_integer_sequence<std::uint32_t, 256>());
const X86IRDispatchBlock code32 = makeBlock<&code32>(std::make_integer_sequence<std::uint32_t, 256>());

}  // namespace testdispatch
