/*
 * Builds the IR for x86 integer multiplication and division. Multiplications become plain nodes
 * plus a lazy flag record. A division goes through a short-lived Division object, which widens the
 * divisor, then picks between inline nodes, the x86 divide node, a call to a run-time substitute,
 * or ending the block so that the division starts the next one. Inline forms that may fault
 * compute a fault condition, keep the old registers under it and leave the block through a
 * conditional exit. That exit and the entry test in build() form a pair: the predicate set by one
 * is what the other recognises.
 */
#include "irConstructor/Sx86/X86MultiplyDivideBuilders.h"

#include "irBuilders/common/FoldingShapes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86IntegerBuilderSupport.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace integerbuilders {

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;
typedef X86IROperandHandler::Record Record;
typedef X86DataManagement::SubstituteRoutine Routine;

// Selector for the signedness of shifts, high products, divisions and comparisons. SIGNED is 0, so
// a bool isSigned must be mapped with ?: and not passed directly.
constexpr std::uint32_t SIGNED = 0, UNSIGNED = 1;

Expression* constant(IR* ir, std::uint32_t value) { return MkI::constant32(ir, static_cast<std::int32_t>(value)); }

// False means only that the block does not know the value to be this constant, not that it
// differs.
bool isConstantValue(const Expression* x, std::uint32_t value) {
  return folding::isConstant(x) && folding::immediate(x) == value;
}

// The low `bits` of value zero- or sign-extended to 32 bits.
Expression* extended(IR* ir, Expression* value, std::uint32_t bits, bool isSigned) {
  // Full width returns early, since the mask below would need a shift by 32, which is undefined in
  // C++.
  if (bits >= 32) return value;
  if (!isSigned) return MkI::andImm32(ir, value, static_cast<std::int32_t>((1u << bits) - 1));
  // Moves the sign bit to bit 31 and back arithmetically: for 8 bits, 0x80 becomes 0x80000000 and
  // then 0xFFFFFF80.
  const auto shift = static_cast<std::int32_t>(32 - bits);
  return MkI::shiftRight32(ir, SIGNED, MkI::shiftLeft32(ir, value, shift), shift);
}

// Loaded without extension, so the caller must pass the value through extended() before using it
// at 32 bits.
Expression* accumulator(X86DataManagement* data, std::uint32_t bits) {
  return data->loadRegister(X86IROperandHandler::generalRegister(0, bits), X86DataManagement::NO_EXTENSION);
}

// ---- Divisions ----

class Division {
 public:
  Division(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, bool isSigned, std::uint32_t bits)
      : delegate(delegate),
        handler(handler),
        data(delegate->dataManagement),
        ir(delegate->ir()),
        record(handler->instruction),
        isSigned(isSigned),
        bits(bits) {}

  void build();

 private:
  Routine routine(bool noHigh) const;
  void plant(Routine substitute);
  void recordClear() { recordLazyFlagsUnary(delegate, handler, divisor, lazykind::CLR); }
  // The substitute in place of the division; the flags become 0.
  void substitute(bool noHigh) {
    plant(routine(noHigh));
    recordClear();
  }
  // Ends the block with the division left out. Callers return at once without building anything,
  // and use it only when instructions precede the division.
  void endBefore() { delegate->endBlockBeforeInstruction(record); }
  void endAfter() {
    delegate->constructorContext->decoding = 0;
    delegate->constructorContext->extension = 0;
  }
  void precise(Expression* quotient);
  void writeResults(Expression* fault, Expression* quotient, Expression* remainder);
  void endOnFault(Expression* fault);
  void divideInline(Expression* dividend);
  void divideNode();
  void divideWide();
  void divide32();

  X86VoskIRDelegate* delegate;
  X86IROperandHandler* handler;
  X86DataManagement* data;
  IR* ir;
  Record* record;
  bool isSigned;
  std::uint32_t bits;
  // Set at the start of build(), already extended to 32 bits; the other methods rely on it.
  Expression* divisor = nullptr;
};

// noHigh matters only at 32 bits; the narrower routines take their whole dividend from AX or
// DX:AX.
Routine Division::routine(bool noHigh) const {
  if (bits == 8) return isSigned ? &subst_Idiv8 : &subst_Div8;
  if (bits == 16) return isSigned ? &subst_Idiv16 : &subst_Div16;
  if (noHigh) return isSigned ? &subst_Idiv32NoHigh : &subst_Div32NoHigh;
  return isSigned ? &subst_Idiv32 : &subst_Div32;
}

// The divisor to temp1 and the substitute planted; the substitute sees the instruction's
// start.
void Division::plant(Routine substitute) {
  // The run-time routine reads the divisor from temp1 and masks it to the operand width, so the
  // extension bits above it do no harm.
  data->storeRegister(REG_TEMP1, divisor);
  record->segmentUse = 1;
  data->plantSubstituteCall(substitute, record);
}

// A division that may trap stays with the block's loads and stores under the precise
// option, unless its divisor is a constant other than 0.
void Division::precise(Expression* quotient) {
  // A quotient folded to a constant leaves no division that could trap.
  if (generationOptions.preciseDivision == 0 || folding::isConstant(quotient)) return;
  if (quotient->hasFlag(NodeFlag::ROOTED)) return;
  if (folding::isConstant(divisor) && folding::immediate(divisor) != 0) return;
  AbstractOperation::addToLoadStoreArray(quotient);
}

// AH then AL (8 bits), AX then DX, EAX then EDX; with a fault condition each keeps its
// value where the division faults.
void Division::writeResults(Expression* fault, Expression* quotient, Expression* remainder) {
  // The 8-bit form swaps roles: the first register, AH, takes the remainder and AL the quotient.
  // With AX = 263 and an unsigned divisor of 2, AH gets 1 and AL gets 131.
  const RegisterID first = bits == 8 ? REG_AH : bits == 16 ? REG_AX : REG_EAX;
  const RegisterID second = bits == 8 ? REG_AL : bits == 16 ? REG_DX : REG_EDX;
  Expression* firstValue = bits == 8 ? remainder : quotient;
  Expression* secondValue = bits == 8 ? quotient : remainder;
  // Both old values are loaded before either register is stored, so the selects see the state from
  // before the division.
  if (fault != nullptr) {
    Expression* firstBefore = data->loadRegister(first, X86DataManagement::NO_EXTENSION);
    Expression* secondBefore = data->loadRegister(second, X86DataManagement::NO_EXTENSION);
    firstValue = MkI::select32(ir, fault, firstBefore, firstValue);
    secondValue = MkI::select32(ir, fault, secondBefore, secondValue);
  }
  data->storeRegister(first, firstValue);
  data->storeRegister(second, secondValue);
}

// The block ends after the division: at the next instruction, or where it faults at its own
// start under predicate 1.
void Division::endOnFault(Expression* fault) {
  data->exitPlanted = 1;
  data->flushState(record);
  // The fault exit goes back to record->start with the predicate added to the tag, and the other
  // goes to record->cursor without it. Stripping the old predicate first keeps it from leaking
  // into the normal successor.
  const std::uint64_t next = data->currentTag & ~Tag::PREDICATE_MASK;
  delegate->constructorContext->setConditionalExit(data->block, fault, record->start, record->cursor,
                                                   next | Tag::PREDICATE_FALSE, next);
}

// A 32-bit dividend by the divisor with the builder's division: a zero divisor (and for
// IDIV the one overflow of 32 bits) is replaced by 1 before it reaches the node, and the
// quotient is checked against the destination's range.
void Division::divideInline(Expression* dividend) {
  const std::uint32_t signedness = isSigned ? SIGNED : UNSIGNED;
  Expression* early = MkI::eqImm32(ir, divisor, 0);
  if (isSigned) {
    // INT32_MIN / -1 is 2^31, which no signed 32-bit quotient can hold. The 16-bit form can reach
    // it too, with DX = 0x8000, AX = 0 and a divisor of 0xFFFF extended to -1.
    Expression* overflow =
        MkI::and32(ir, MkI::eqImm32(ir, dividend, INT32_MIN), MkI::eqImm32(ir, divisor, -1));
    early = MkI::orValues(ir, early, overflow);
  }
  // The division node is computed even when the fault condition holds, so it must get a harmless
  // divisor. The results of dividing by 1 are then dropped by the selects in writeResults().
  Expression* safeDivisor = MkI::select32(ir, early, constant(ir, 1), divisor);
  Expression* quotient = MkI::div32(ir, signedness, dividend, safeDivisor, false);
  Expression* remainder = MkI::mod32(ir, signedness, dividend, safeDivisor);
  Expression* fault = early;
  if (bits < 32) {
    // One unsigned comparison checks both ends of the signed range after adding a bias. For 8 bits
    // the bias is 128: -128 maps to 0 and 127 to 255, which pass, while 128 maps to 256 and -129
    // wraps to 0xFFFFFFFF, which fault. At 32 bits the early test already covers every overflow.
    const std::uint32_t range = (1u << bits) - 1;
    Expression* shifted = isSigned ? MkI::addImm32(ir, quotient, static_cast<std::int32_t>(1u << (bits - 1))) : quotient;
    fault = MkI::orValues(ir, fault, MkI::gtImm32(ir, UNSIGNED, shifted, static_cast<std::int32_t>(range)));
  }
  precise(quotient);
  // When the condition folds to 0, as it can for a 32-bit DIV by a nonzero constant, no exit is
  // needed: the block goes on and the flags are recorded as cleared.
  if (isConstantValue(fault, 0)) {
    writeResults(nullptr, quotient, remainder);
    recordClear();
    return;
  }
  writeResults(fault, quotient, remainder);
  endOnFault(fault);
}

// EDX:EAX by the divisor in the x86 divide node, whose third result is the fault.
void Division::divideNode() {
  Expression* low = data->loadRegister(REG_EAX, X86DataManagement::NO_EXTENSION);
  Expression* high = data->loadRegister(REG_EDX, X86DataManagement::NO_EXTENSION);
  // Results 0, 1 and 2 are quotient, remainder and fault. The divisor goes in unreplaced, since
  // the node itself reports the fault, and the full 64-bit dividend is used.
  Expression* node = GenericExpressionInterface::createX86DivideExpr(ir, high, low, divisor, isSigned ? SIGNED : UNSIGNED);
  Expression* quotient = node->getResult(0);
  precise(quotient);
  Expression* fault = node->getResult(2);
  writeResults(fault, quotient, node->getResult(1));
  endOnFault(fault);
}

// The substitute option wins over the own-block option. With the latter, a division that is not
// first in its block only ends that block; as the first instruction it is built and the block
// closed behind it.
void Division::divideWide() {
  if (FE_INT_DIVS_IN_SUBSTITUTES) {
    substitute(false);
    return;
  }
  if (FE_INT_DIVS_IN_OWN_BLOCK && delegate->instructionCount != 0) {
    endBefore();
    return;
  }
  divideNode();
  if (FE_INT_DIVS_IN_OWN_BLOCK) endAfter();
}

// A 32-bit division whose dividend the block may know to fit 32 bits: EDX 0 for DIV, EDX the
// sign of EAX for IDIV.
void Division::divide32() {
  Expression* eax = data->loadRegister(REG_EAX, X86DataManagement::NO_EXTENSION);
  Expression* edx = data->loadRegister(REG_EDX, X86DataManagement::NO_EXTENSION);
  if (!isSigned) {
    if (!isConstantValue(edx, 0)) {
      divideWide();
      return;
    }
    if (!FE_INT_DIVS_IN_OWN_BLOCK) {
      divideInline(eax);
    } else if (delegate->instructionCount != 0) {
      endBefore();
    } else {
      substitute(true);
      endAfter();
    }
    return;
  }
  // EDX counts as the sign of EAX in two cases: it is 0 while EAX is a positive constant, or it is
  // the very node the builder returns for EAX >> 31, as a preceding CDQ can leave it. The second
  // test compares node pointers, so a miss merely takes the wide path, which is correct for any
  // EDX.
  const bool positiveConstant =
      isConstantValue(edx, 0) && folding::isConstant(eax) && folding::asSigned(folding::immediate(eax)) > 0;
  if (!positiveConstant && edx != MkI::shiftRight32(ir, SIGNED, eax, 31)) {
    divideWide();
    return;
  }
  if (FE_INT_DIVS_IN_SUBSTITUTES) {
    substitute(true);
    return;
  }
  divideInline(eax);
}

void Division::build() {
  divisor = extended(ir, handler->getValue(), bits, isSigned);
  // Entered again at a division that faulted: its substitute raises the divide error.
  if (delegate->instructionCount == 0 && (data->currentTag & Tag::PREDICATE_MASK) == Tag::PREDICATE_FALSE) {
    // The predicate concerns this one instruction, so it is removed from both the current and the
    // leaving tag. The full-width routine fits whichever path faulted, because the registers still
    // hold their old values and the substitute repeats the division from them.
    data->currentTag &= ~Tag::PREDICATE_MASK;
    data->leaveTag &= ~Tag::PREDICATE_MASK;
    plant(routine(false));
    return;
  }
  if (bits == 32) {
    divide32();
    return;
  }
  if (FE_INT_DIVS_IN_SUBSTITUTES) {
    substitute(false);
    return;
  }
  // At 8 and 16 bits the dividend always fits 32 bits, so no wide path is needed.
  Expression* dividend;
  if (bits == 8) {
    dividend = data->loadRegister(REG_AX, isSigned ? X86DataManagement::SIGN_EXTEND : X86DataManagement::ZERO_EXTEND);
  } else {
    // The shift pushes out whatever lies above DX, so DX needs no extension, but AX must be
    // zero-extended or its upper bits would corrupt the high half. DX = 1 and AX = 2 give
    // 0x00010002.
    Expression* high = data->loadRegister(REG_DX, X86DataManagement::NO_EXTENSION);
    dividend = MkI::or32(ir, MkI::shiftLeft32(ir, high, 16),
                         data->loadRegister(REG_AX, X86DataManagement::ZERO_EXTEND));
  }
  divideInline(dividend);
}

}  // namespace

// All three forms widen the factors to 32 bits, store the product and then record the widened
// factors, not the product, for lazy flag evaluation.
void multiply(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, bool isSigned, MultiplyForm form,
              std::uint32_t bits, std::uint32_t immediateBits) {
  IR* const ir = delegate->ir();
  X86DataManagement* const data = delegate->dataManagement;
  const std::uint32_t kind = isSigned ? lazykind::IMUL : lazykind::MUL;
  Expression* e = extended(ir, handler->getValue(), bits, isSigned);
  if (form == MULTIPLY_ACCUMULATOR) {
    Expression* a = extended(ir, accumulator(data, bits), bits, isSigned);
    Expression* product = MkI::mul32(ir, a, e);
    // Only the 32-bit form needs a separate high product. Narrower products fit the 32-bit node:
    // 0xFFFF * 0xFFFF is 0xFFFE0001, so DX gets 0xFFFE and AX 1. The 8-bit product lies wholly in
    // AX.
    if (bits == 32) {
      Expression* high = MkI::mulHigh32(ir, isSigned ? SIGNED : UNSIGNED, a, e);
      data->storeRegister(REG_EAX, product);
      data->storeRegister(REG_EDX, high);
    } else {
      data->storeRegister(REG_AX, product);
      if (bits == 16) data->storeRegister(REG_DX, MkI::shiftRight32(ir, isSigned ? SIGNED : UNSIGNED, product, 16));
    }
    recordLazyFlags(delegate, handler, a, e, kind);
    return;
  }
  if (form == MULTIPLY_REGISTER) {
    // The destination is also a factor, so it has to be read before setValue() overwrites it.
    Expression* g = extended(ir, readFirstOperand(handler, bits), bits, true);
    handler->setValue(MkI::mul32(ir, g, e));
    recordLazyFlags(delegate, handler, e, g, kind);
    return;
  }
  const std::uint32_t raw = immediateBits == 8    ? X86InstructionReader::fetch8(handler->instruction)
                            : immediateBits == 16 ? X86InstructionReader::fetch16(handler->instruction)
                                                  : X86InstructionReader::fetch32(handler->instruction);
  // Short immediates are sign-extended, so an 8-bit 0xFF multiplies by -1; a 32-bit one is used as
  // fetched.
  const std::uint32_t immediate = immediateBits == 8    ? static_cast<std::uint32_t>(static_cast<std::int8_t>(raw))
                                  : immediateBits == 16 ? static_cast<std::uint32_t>(static_cast<std::int16_t>(raw))
                                                        : raw;
  handler->setValue(MkI::mulImm32(ir, e, static_cast<std::int32_t>(immediate)));
  recordLazyFlags(delegate, handler, constant(ir, immediate), e, kind);
}

void divide(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, bool isSigned, std::uint32_t bits) {
  Division(delegate, handler, isSigned, bits).build();
}

}  // namespace integerbuilders
