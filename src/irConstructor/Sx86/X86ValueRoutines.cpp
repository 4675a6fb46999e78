/*
 * Builds the expressions for x86 results that take several nodes or a choice: shifts, rotates,
 * decimal adjustment, ARPL, locked arithmetic, branch targets and string index steps. The free
 * functions do the work, and the delegate's methods at the end pass them its IR or, where tags,
 * registers or flags are needed, its data manager. Special counts are settled by select nodes, so
 * no branch is planted. Narrow results can carry extra bits above the operand size, which the user
 * of the value must ignore.
 */
#include "irConstructor/Sx86/X86ValueRoutines.h"

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef GenericExpressionInterface GEI;
constexpr std::uint32_t UNSIGNED = 1;
constexpr std::uint32_t SIGNED = 0;
constexpr std::uint32_t WORD_SIZE_TYPE = 2;

Expression* k(IR* ir, std::uint32_t value) { return MkI::constant32(ir, std::int32_t(value)); }
Expression* shl(IR* ir, Expression* a, Expression* n) { return MkI::shiftLeftVariable(ir, a, n, WORD_SIZE_TYPE); }
Expression* shr(IR* ir, Expression* a, Expression* n) { return MkI::shiftRightVariable32(ir, UNSIGNED, a, n); }
Expression* lowBits(IR* ir, Expression* value, std::uint32_t size) {
  // Size 32 is handled apart because shifting 1u by 32 is undefined in C++. Size 8 gives the mask
  // 0xFF.
  return size == 32 ? value : MkI::andImm32(ir, value, std::int32_t((1u << size) - 1));
}

// The size code of the locked nodes: 8, 16, 32 bits 0, 1, 2; any other size 6.
std::uint32_t lockedSizeCode(std::uint32_t size) { return size == 8 ? 0 : size == 16 ? 1 : size == 32 ? 2 : 6; }

void advanceIndex(X86DataManagement* data, std::uint32_t number, std::uint32_t addressSizeCode,
                  std::uint32_t elementSize) {
  Expression* index = data->loadSizedGPR(number, addressSizeCode, X86DataManagement::NO_EXTENSION);
  // Without a loaded index nothing is stored.
  if (index == nullptr) return;
  // The direction is taken from the tag while translating, so only one of the two steps is
  // planted. With 4-byte elements an index of 0x1000 becomes 0x0FFC going down and 0x1004 going
  // up.
  const bool down = (data->currentTag & X86CompatibilityTag::DIRECTION) != 0;
  const std::int32_t step = static_cast<std::int32_t>(elementSize);
  data->storeSizedGPR(number, addressSizeCode,
                      down ? MkI::subImm32(data->ir(), index, step) : MkI::addImm32(data->ir(), index, step));
}

// The x86 register numbers of ESI and EDI, as loadSizedGPR and storeSizedGPR take them.
constexpr std::uint32_t ESI_NUMBER = 6;
constexpr std::uint32_t EDI_NUMBER = 7;

}  // namespace

Expression* shiftValue(IR* ir, Expression* count, Expression* value, std::uint32_t kind) {
  // x86 masks the count to five bits for narrow operands too. No size is passed in, so the caller
  // must extend a narrow value to suit the shift: for an arithmetic shift of the byte 0x80 by 1 it
  // must be 0xFFFFFF80, which gives 0xFFFFFFC0 and the low byte 0xC0.
  Expression* c = MkI::andImm32(ir, count, 31);
  switch (kind) {
    case lazykind::SHL:
      return shl(ir, value, c);
    case lazykind::SHR:
      return shr(ir, value, c);
    case lazykind::SAR:
      return MkI::shiftRightVariable32(ir, SIGNED, value, c);
  }
  // Rotates and other kinds are not built here and give null.
  return nullptr;
}

Expression* rotateValue(IR* ir, Expression* count, Expression* value, std::uint32_t size, std::uint32_t kind) {
  if (kind != lazykind::ROL && kind != lazykind::ROR) return nullptr;
  // The value is cut to its size first, or bits above it would come down in the right shift. ROL
  // of the byte 0x81 by 1 gives 0x102 from the left shift and 1 from the right shift by 7;
  // together 0x103, whose low byte is 0x03.
  Expression* v = lowBits(ir, value, size);
  Expression* c = MkI::andImm32(ir, count, std::int32_t(size - 1));
  Expression* rest = MkI::sub32(ir, k(ir, size), c);
  Expression* rotated = kind == lazykind::ROL ? MkI::or32(ir, shl(ir, v, c), shr(ir, v, rest))
                                              : MkI::or32(ir, shl(ir, v, rest), shr(ir, v, c));
  // At count 0 the opposite shift would be by the full size, 32 for a doubleword, so the value is
  // returned as it is. A byte rotated by 8 also lands here.
  return MkI::select32(ir, MkI::eqImm32(ir, c, 0), v, rotated);
}

Expression* rotateThroughCarry(IR* ir, Expression* count, Expression* value, Expression* carry, std::uint32_t size,
                               std::uint32_t kind) {
  // The carry takes part as one more bit, so the rotation repeats after size + 1 steps: 9 for a
  // byte, 17 for a word. At 32 bits the modulus 33 changes nothing, as the count is at most 31.
  Expression* c = MkI::mod32(ir, UNSIGNED, MkI::andImm32(ir, count, 31), k(ir, size + 1));
  Expression* v = lowBits(ir, value, size);
  Expression* back = MkI::sub32(ir, k(ir, size + 1), c);
  Expression* one;
  Expression* full;
  if (kind == lazykind::RCL) {
    // The carry must be 0 or 1. RCL of the byte 0x81 by 2 with carry 1: 0x204, the carry at bit 1
    // makes 0x206, and the value shifted right by 7 adds 1. The low byte of 0x207 is 0x07.
    one = MkI::or32(ir, shl(ir, v, c), shl(ir, carry, MkI::subImm32(ir, c, 1)));
    full = MkI::or32(ir, one, shr(ir, v, back));
  } else {
    // The mirror case: RCR of the byte 0x81 by 2 with carry 1 gives 0x20, the carry at bit 6 makes
    // 0x60, and the value shifted left by 7 brings 0x80, so the low byte is 0xE0.
    one = MkI::or32(ir, shr(ir, v, c), shl(ir, carry, MkI::sub32(ir, k(ir, size), c)));
    full = MkI::or32(ir, one, shl(ir, v, back));
  }
  // At count 1 only the carry moves in and no bit of the value comes round; for a doubleword the
  // shift back would be by 32, so that part is left out. At count 0 the carry's shift amount is
  // not usable either, and the value stands.
  return MkI::select32(ir, MkI::eqImm32(ir, c, 0), v, MkI::select32(ir, MkI::eqImm32(ir, c, 1), one, full));
}

// The count is taken modulo 32, not modulo the size: a 16-bit double shift by 16 moves the
// whole source in, as x86 does.
Expression* shiftDoubleLeft(IR* ir, Expression* destination, Expression* source, Expression* count,
                            std::uint32_t size) {
  Expression* c = MkI::andImm32(ir, count, 31);
  // The source is cut to size because its upper bits would come down into the result. For words
  // 0x1234 and 0xABCD and count 4 this gives 0xA, and with 0x12340 the low word is 0x234A.
  Expression* shiftedIn = shr(ir, lowBits(ir, source, size), MkI::sub32(ir, k(ir, size), c));
  Expression* shifted = MkI::or32(ir, shl(ir, destination, c), shiftedIn);
  return MkI::select32(ir, MkI::eqImm32(ir, c, 0), destination, shifted);
}

Expression* shiftDoubleRight(IR* ir, Expression* destination, Expression* source, Expression* count,
                             std::uint32_t size) {
  Expression* c = MkI::andImm32(ir, count, 31);
  Expression* shiftedIn = shl(ir, source, MkI::sub32(ir, k(ir, size), c));
  // Here the destination is the one shifted right, so it is the one cut to size; the source's
  // excess moves up out of the way. Words 0x1234 and 0xABCD with count 4 give 0x123 and 0xABCD000,
  // low word 0xD123.
  Expression* shifted = MkI::or32(ir, shr(ir, lowBits(ir, destination, size), c), shiftedIn);
  return MkI::select32(ir, MkI::eqImm32(ir, c, 0), destination, shifted);
}

Expression* decimalAdjust(IR* ir, Expression* al, Expression* af, Expression* cf, std::uint32_t kind) {
  // Expects AL zero-extended and both flags as 0 or 1, since the conditions are multiplied by 6
  // and 0x60 to make the corrections without a branch. AL 0x3C has a low digit above 9, so DAA
  // makes it 0x42.
  Expression* adjustLow = MkI::orValues(ir, af, MkI::gtImm32(ir, UNSIGNED, MkI::andImm32(ir, al, 15), 9));
  Expression* six = MkI::mulImm32(ir, adjustLow, 6);
  if (kind == lazykind::DAA) {
    Expression* s = MkI::add32(ir, al, six);
    // Catches a sum that passed 0xFF: 0xFA + 6 = 0x100 has a zero high digit, so the test against
    // 0x90 alone would miss it.
    Expression* carried = MkI::and32(ir, MkI::shiftRight32(ir, UNSIGNED, s, 8), adjustLow);
    Expression* high = MkI::orValues(
        ir, MkI::orValues(ir, cf, carried), MkI::gtImm32(ir, UNSIGNED, MkI::andImm32(ir, s, 0xF0), 0x90));
    return MkI::add32(ir, s, MkI::mulImm32(ir, high, 0x60));
  }
  Expression* s = MkI::sub32(ir, al, six);
  // The high digit is judged on AL as it came in, not after the 6 is taken off. For 0x00 - 0x01 in
  // decimal, AL is 0xFF with both flags set: 0xF9 after the first step, 0x99 after the second.
  Expression* high = MkI::orValues(ir, cf, MkI::gtImm32(ir, UNSIGNED, al, 0x99));
  return MkI::sub32(ir, s, MkI::mulImm32(ir, high, 0x60));
}

Expression* arplResult(IR* ir, Expression* source, Expression* destination) {
  Expression* sourceRpl = MkI::andImm32(ir, source, 3);
  // The destination's low two bits are raised to the source's, never lowered. Destination 0x10
  // with source 0x1B becomes 0x13; destination 0x13 with source 0x18 stays as it is.
  Expression* lower = MkI::lt32(ir, UNSIGNED, MkI::andImm32(ir, destination, 3), sourceRpl);
  Expression* raised = MkI::or32(ir, MkI::andImm32(ir, destination, 0xFFFC), sourceRpl);
  return MkI::select32(ir, lower, raised, destination);
}

Expression* buildLockedArith(X86DataManagement* data, Expression* value, Expression* address, std::uint32_t kind,
                             std::uint32_t size) {
  // Relies on the numeric order of the lazykind constants: a kind numbered above DEC is refused
  // with null.
  if (kind > lazykind::DEC) return nullptr;
  IR* const ir = data->ir();
  const std::uint32_t code = lockedSizeCode(size);
  // The carry is folded into the operand beforehand, so the memory update stays one atomic node:
  // SBB of 5 with carry 1 subtracts 6. INC and DEC use the value passed in, which unaryOperation
  // gives as 1.
  if (kind == lazykind::ADC || kind == lazykind::SBB)
    value = MkI::add32(ir, value, data->flagManager->readFlag(FLAG_CF));
  switch (kind) {
    case lazykind::SUB:
    case lazykind::SBB:
    case lazykind::DEC:
      return GEI::createAtomicSubExpr(ir, address, value, code);
    case lazykind::AND:
      return GEI::createAtomicAndExpr(ir, address, value, code);
    case lazykind::OR:
      return GEI::createAtomicOrExpr(ir, address, value, code);
    case lazykind::XOR:
      return GEI::createAtomicXorExpr(ir, address, value, code);
    default:  // ADD, ADC, INC
      return GEI::createAtomicAddExpr(ir, address, value, code);
  }
}

Expression* buildNegOrNot(IR* ir, Expression* address, std::uint32_t selector, std::uint32_t size) {
  // Must equal the selector that unaryOperation passes for NOT; the two constants are defined
  // separately. Any selector but this one and NEG gives null.
  constexpr std::uint32_t NOT_SELECTOR = 48;
  if (selector == lazykind::NEG) return GEI::createAtomicNegExpr(ir, address, lockedSizeCode(size));
  if (selector == NOT_SELECTOR) return GEI::createAtomicNotExpr(ir, address, lockedSizeCode(size));
  return nullptr;
}

Expression* relativeBranchTarget(X86DataManagement* data, const X86DataManagement::Record* record, std::uint32_t next,
                                 std::int32_t displacement) {
  IR* const ir = data->ir();
  const bool code16 = (data->currentTag & X86CompatibilityTag::CODE16) != 0;
  const bool operandPrefix = record->hasPrefix(x86prefix::OPERAND_SIZE);
  // Added unsigned, so a negative displacement wraps to the right address without signed overflow.
  const std::uint32_t target = next + static_cast<std::uint32_t>(displacement);
  // The same test as operandSize32: equal means a 32-bit operand size, and the target is a
  // constant that needs no wrap.
  if (code16 == operandPrefix) return k(ir, target);
  // A 16-bit target depends on whether the CS base may be non-zero.
  data->tagMask &= ~X86CompatibilityTag::CS_BASE;
  // With a zero CS base the offset is the address itself, so the wrap is done while translating:
  // next 0xFFF0 plus 0x20 becomes 0x0010.
  if ((data->currentTag & X86CompatibilityTag::CS_BASE) == 0) return k(ir, target & 0xFFFF);
  Expression* base = data->loadRegister(REG_CS_BASE, X86DataManagement::NO_EXTENSION);
  // The 16-bit wrap applies to the offset within the segment, so the base comes off first and goes
  // back on after. With base 0x10000, next 0x1FFF0 and displacement 0x20 the offset wraps to
  // 0x0010 and the target is 0x10010.
  Expression* offset = MkI::addImm32(ir, MkI::sub32(ir, k(ir, next), base), displacement);
  return MkI::add32(ir, MkI::andImm32(ir, offset, 0xFFFF), base);
}

void advanceSourceIndex(X86DataManagement* data, std::uint32_t addressSizeCode, std::uint32_t elementSize) {
  advanceIndex(data, ESI_NUMBER, addressSizeCode, elementSize);
}

void advanceDestinationIndex(X86DataManagement* data, std::uint32_t addressSizeCode, std::uint32_t elementSize) {
  advanceIndex(data, EDI_NUMBER, addressSizeCode, elementSize);
}

void advanceStringIndices(X86DataManagement* data, std::uint32_t addressSizeCode, std::uint32_t elementSize) {
  // Both indices move by the same element size and in the same direction, for operations that walk
  // two strings.
  advanceDestinationIndex(data, addressSizeCode, elementSize);
  advanceSourceIndex(data, addressSizeCode, elementSize);
}

// The delegate's forms, over the block being built.

Expression* X86VoskIRDelegate::buildNegOrNot(Expression* address, std::uint32_t selector, std::uint32_t size) {
  // The leading :: is needed: inside the class the plain name finds this method and hides the free
  // function.
  return ::buildNegOrNot(ir(), address, selector, size);
}
Expression* X86VoskIRDelegate::buildLockedArith(Expression* value, Expression* address, std::uint32_t kind,
                                                std::uint32_t size) {
  // Takes the data manager instead of the IR because ADC and SBB read the carry through its flag
  // manager.
  return ::buildLockedArith(dataManagement, value, address, kind, size);
}
Expression* X86VoskIRDelegate::arplResult(Expression* source, Expression* destination) {
  return ::arplResult(ir(), source, destination);
}
Expression* X86VoskIRDelegate::relativeBranchTarget(OH_BaseClass32* handler, std::uint32_t next,
                                                    std::int32_t displacement) {
  // The data manager goes along because the routine reads the tag and clears a bit of its mask;
  // the instruction supplies the operand-size prefix.
  return ::relativeBranchTarget(dataManagement, handler->instruction, next, displacement);
}
Expression* X86VoskIRDelegate::decimalAdjust(Expression* al, Expression* af, Expression* cf, std::uint32_t kind) {
  return ::decimalAdjust(ir(), al, af, cf, kind);
}
Expression* X86VoskIRDelegate::shiftValue(Expression* count, Expression* value, std::uint32_t kind) {
  return ::shiftValue(ir(), count, value, kind);
}
Expression* X86VoskIRDelegate::rotateValue(Expression* count, Expression* value, std::uint32_t size,
                                           std::uint32_t kind) {
  return ::rotateValue(ir(), count, value, size, kind);
}
Expression* X86VoskIRDelegate::rotateThroughCarry(Expression* count, Expression* value, Expression* carry,
                                                  std::uint32_t size, std::uint32_t kind) {
  return ::rotateThroughCarry(ir(), count, value, carry, size, kind);
}
Expression* X86VoskIRDelegate::shiftDoubleLeft(Expression* destination, Expression* source, Expression* count,
                                               std::uint32_t size) {
  return ::shiftDoubleLeft(ir(), destination, source, count, size);
}
Expression* X86VoskIRDelegate::shiftDoubleRight(Expression* destination, Expression* source, Expression* count,
                                                std::uint32_t size) {
  return ::shiftDoubleRight(ir(), destination, source, count, size);
}
void X86VoskIRDelegate::advanceSourceIndex(std::uint32_t addressSizeCode, std::uint32_t elementSize) {
  ::advanceSourceIndex(dataManagement, addressSizeCode, elementSize);
}
void X86VoskIRDelegate::advanceDestinationIndex(std::uint32_t addressSizeCode, std::uint32_t elementSize) {
  ::advanceDestinationIndex(dataManagement, addressSizeCode, elementSize);
}
void X86VoskIRDelegate::advanceStringIndices(std::uint32_t addressSizeCode, std::uint32_t elementSize) {
  ::advanceStringIndices(dataManagement, addressSizeCode, elementSize);
}
