// The data manager's x87 stack registers with their valid and integer-shadow bits, and the
// MMX and XMM registers.
#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

constexpr std::uint32_t FIRST_DOUBLE_SLOT = REG_FP0;             // 232 + 2s
constexpr std::uint32_t FIRST_EXTENDED_SLOT = REG_FP0_80BIT;     // 252 + 4s
constexpr std::uint32_t FIRST_INTEGER_SHADOW = REG_FP_INT_0_L;   // 216 + 2s
constexpr std::uint32_t X87_INDEFINITE = 7;                      // index in the x87 constant table
constexpr std::uint32_t DOUBLE_KIND = 4, EXTENDED_KIND = 5;
constexpr std::uint32_t LOW_DOUBLE_OFFSET = REG_XMM0_FP_L - REG_XMM0;  // 32
// Tag bits 53 to 60, one for each of the eight XMM registers, are set while the register's low
// double is kept in a register of its own.
constexpr unsigned SPLIT_SHIFT = 53;

// The lazy slots stand outside the eight physical ones. They have no valid or shadow bit, so the
// load and store below skip the stack checks for them.
bool isLazySlot(std::uint32_t id) {
  return id == REG_FP0_LAZY || id == REG_FP1_LAZY || id == REG_FP0_LAZY_80BIT || id == REG_FP1_LAZY_80BIT;
}
// Only each fourth id names a slot: 256 is slot 1, while 254 lies between two slots and is
// refused.
bool isExtendedSlot(std::uint32_t id) { return id >= FIRST_EXTENDED_SLOT && id <= REG_FP7_80BIT && (id - FIRST_EXTENDED_SLOT) % 4 == 0; }
// The physical slot of a double or 80-bit slot id.
std::uint32_t slotOf(std::uint32_t id) {
  // The form is told from the id, not from the run's mode: 236 gives (236 - 232) >> 1 = 2, and 260
  // gives (260 - 252) >> 2 = 2.
  return id >= FIRST_EXTENDED_SLOT ? (id - FIRST_EXTENDED_SLOT) >> 2 : (id - FIRST_DOUBLE_SLOT) >> 1;
}
std::uint64_t validBit(std::uint32_t slot) { return std::uint64_t{1} << (Tag::IN_USE_SHIFT + slot); }
// Set while the slot's exact integer value is also available, which loadX87Significand prefers to
// the double.
std::uint64_t shadowBit(std::uint32_t slot) { return std::uint64_t{1} << (Tag::EXACT_INTEGER_SHIFT + slot); }
std::uint32_t xmmNumber(std::uint32_t id) { return (id - REG_XMM0) >> 2; }
std::uint64_t splitBit(std::uint32_t n) { return std::uint64_t{1} << (SPLIT_SHIFT + n); }

// The stack fault shows in the status word from here on; a deferred FNSTSW AX keeps the
// word from before it.
void markStackFault(X86DataManagement* data) {
  if (data->flagManager != nullptr) data->flagManager->commitLazyFstswAx();
  data->currentTag |= Tag::X87_STACK_FAULT;
}

}  // namespace

Expression* X86DataManagement::x87Indefinite() {
  return GEI::createExtendedConstExpr(ir(), X87_INDEFINITE, x87Extended ? EXTENDED_KIND : DOUBLE_KIND);
}

// Maps ST(i) to the id of its physical slot, modulo 8. With TOP 6 and i 3 the slot is 9 & 7 = 1,
// so the id is 234 for doubles and 256 for 80-bit values.
std::uint32_t X86DataManagement::getX87StackRegister(std::uint32_t i) const {
  const std::uint32_t slot = (static_cast<std::uint32_t>((currentTag & Tag::TOP_MASK) >> Tag::TOP_SHIFT) + i) & 7;
  return x87Extended ? FIRST_EXTENDED_SLOT + 4 * slot : FIRST_DOUBLE_SLOT + 2 * slot;
}

// Gives the physical slot, not the distance from TOP. The id must be in the form the run uses,
// since the mode and not the id picks the formula.
std::uint32_t X86DataManagement::getX87StackIndex(std::uint32_t id) const {
  return x87Extended ? (id - FIRST_EXTENDED_SLOT) >> 2 : (id - FIRST_DOUBLE_SLOT) >> 1;
}

// Reading an empty slot doesn't stop translation: it marks the stack fault in the tag, plants a
// write of 1 to REG_FPIE, sets the underflow result and yields the indefinite value.
Expression* X86DataManagement::loadX87Register(std::uint32_t id, bool* underflow) {
  IR* const x = ir();
  if (!isLazySlot(id) && (currentTag & validBit(slotOf(id))) == 0) {
    *underflow = true;
    markStackFault(this);
    MkI::writeRegister(x, REG_FPIE, MkI::constant32(x, 1));
    return x87Indefinite();
  }
  *underflow = false;
  if (!isExtendedSlot(id) && id != REG_FP0_LAZY_80BIT && id != REG_FP1_LAZY_80BIT)
    return MkI::readRegister(x, RegisterID(id), DOUBLE_KIND, 3);
  // An 80-bit slot holds the significand and the sign-and-exponent word already placed in
  // its top 16 bits. A value written in this block is read back as the 80-bit node itself; a
  // read of the slot is its significand word, beside which the rewrite pass finds the read of
  // the exponent word.
  Expression* const significand = MkI::readRegister(x, RegisterID(id), EXTENDED_KIND, 3);
  if (significand->hasFlag(NodeFlag::REGISTER_READ) && significand->getRegID() == id)
    MkI::readRegister(x, RegisterID(id + IR::X87_EXPONENT_OFFSET), EXTENDED_KIND, 3);
  return significand;
}

// Writes a slot and marks it valid. If the fault is forced, or the overflow check finds the slot
// occupied, the indefinite value is written in place of the given one.
void X86DataManagement::storeX87Register(std::uint32_t id, Expression* value, bool forceFault, bool checkOverflow) {
  if (!isLazySlot(id)) {
    const std::uint32_t slot = slotOf(id);
    // The new value makes an earlier integer image stale, so a caller that has a fresh image must
    // set this bit again afterwards.
    currentTag &= ~shadowBit(slot);
    if (forceFault || (checkOverflow && (currentTag & validBit(slot)) != 0)) {
      markStackFault(this);
      value = x87Indefinite();
    }
    currentTag |= validBit(slot);
  }
  // In the 80-bit form the same node is written to both the significand's id and the exponent's
  // id.
  MkI::writeRegister(ir(), RegisterID(id), value);
  if (isExtendedSlot(id) || id == REG_FP0_LAZY_80BIT || id == REG_FP1_LAZY_80BIT)
    MkI::writeRegister(ir(), RegisterID(id + IR::X87_EXPONENT_OFFSET), value);
}

// Pushes a value, optionally with its exact 64-bit integer image, and returns false if the new top
// slot was already in use. TOP moves down modulo 8, so 0 becomes 7.
bool X86DataManagement::pushX87(Expression* value, Expression* integerImage) {
  // A deferred FNSTSW AX keeps the TOP from before.
  if (flagManager != nullptr) flagManager->commitLazyFstswAx();
  const std::uint32_t top = (static_cast<std::uint32_t>((currentTag & Tag::TOP_MASK) >> Tag::TOP_SHIFT) - 1) & 7;
  // This must be read before the store below, which sets the valid bit itself.
  const bool fits = (currentTag & validBit(top)) == 0;
  if (!fits) currentTag |= Tag::X87_STACK_FAULT;
  storeX87Register(FIRST_DOUBLE_SLOT + 2 * top, value, false, true);
  if (integerImage != nullptr) {
    // The image comes after the slot's store, because that store clears the shadow bit.
    storeRegisterPair(FIRST_INTEGER_SHADOW + 2 * top, integerImage);
    currentTag |= shadowBit(top);
  }
  currentTag |= validBit(top);
  currentTag = (currentTag & ~Tag::TOP_MASK) | std::uint64_t{top} << Tag::TOP_SHIFT;
  return fits;
}

// Splits a 64-bit value over two 32-bit registers, high half first unless the swap mode reverses
// them. 0x0000000100000002 puts 1 in id and 2 in id + 1, or the other way round when swapped.
void X86DataManagement::storeRegisterPair(std::uint32_t id, Expression* value) {
  IR* const x = ir();
  Expression* high = GEI::createShiftRight64ImmExpr(x, value, 32);
  // The mask changes no bit; the 32-bit operation takes the low half of the value.
  Expression* low = MkI::andImm32(x, value, -1);
  const bool swapped = swapMode == SWAP_MODE_SWAPPED;
  MkI::writeRegister(x, RegisterID(id), swapped ? low : high);
  MkI::writeRegister(x, RegisterID(id + 1), swapped ? high : low);
}

// Returns the 64-bit significand of a physical slot without testing its valid bit. The integer
// image is preferred to the double because a double has 53 significant bits: 2^53 + 1 would lose
// its last one.
Expression* X86DataManagement::loadX87Significand(std::uint32_t slot) {
  IR* const x = ir();
  Expression* value;
  if (x87Extended) {
    const RegisterID id = RegisterID(FIRST_EXTENDED_SLOT + 4 * slot);
    value = MkI::readRegister(x, id, EXTENDED_KIND, 3);
    if (value->hasFlag(NodeFlag::REGISTER_READ) && value->getRegID() == id)
      MkI::readRegister(x, RegisterID(id + IR::X87_EXPONENT_OFFSET), EXTENDED_KIND, 3);
  } else if ((currentTag & shadowBit(slot)) != 0) {
    const std::uint32_t pair = FIRST_INTEGER_SHADOW + 2 * slot;
    const bool swapped = swapMode == SWAP_MODE_SWAPPED;
    // The halves are picked by the same swap rule as in storeRegisterPair; the two must change
    // together.
    Expression* const low = loadRegister(swapped ? pair : pair + 1, NO_EXTENSION);
    Expression* const high = loadRegister(swapped ? pair + 1 : pair, NO_EXTENSION);
    // Both halves are zero-extended, so a low half of 0xFFFFFFFF adds 4294967295 and not -1, and
    // the sum never carries into the high half.
    Expression* const integer = GEI::createAdd64Expr(
        x, GEI::createZeroExtend32To64Expr(x, low),
        GEI::createShiftLeft64ImmExpr(x, GEI::createZeroExtend32To64Expr(x, high), 32));
    value = GEI::createConvertInt64ToExtendedExpr(x, integer);
  } else {
    // The double's 80-bit image: result 1 the significand, result 0 the exponent word.
    Expression* const parts = GEI::createConvertDoubleToExtendedBitsExpr(
        x, MkI::readRegister(x, RegisterID(FIRST_DOUBLE_SLOT + 2 * slot), DOUBLE_KIND, 3));
    return parts->getResult(1);
  }
  return GEI::createExtendedSignificandExpr(x, value);
}

Expression* X86DataManagement::loadMMXRegister(std::uint32_t id) { return MkI::readRegister(ir(), RegisterID(id), 1, 3); }

void X86DataManagement::storeMMXRegister(std::uint32_t id, Expression* value) {
  MkI::writeRegister(ir(), RegisterID(id), value);
  // Writing a whole MMX register sets the exact-integer bit of the slot with the same number; ids
  // in between set nothing.
  if (id >= REG_MM0 && id <= REG_MM7 && (id - REG_MM0) % 4 == 0) currentTag |= shadowBit((id - REG_MM0) / 4);
}

Expression* X86DataManagement::loadXMMRegister(std::uint32_t id) {
  IR* const x = ir();
  Expression* vector = MkI::readRegister(x, RegisterID(id), 1, 5);
  // While the split bit is set, the vector register's low half is out of date, so the separate low
  // double is inserted over it.
  if ((currentTag & splitBit(xmmNumber(id))) == 0) return vector;
  return GEI::createVectorInsertDoubleExpr(x, vector, MkI::readRegister(x, RegisterID(id + LOW_DOUBLE_OFFSET), 4, 3),
                                           0);
}

void X86DataManagement::storeXMMRegister(std::uint32_t id, Expression* value) {
  IR* const x = ir();
  const std::uint32_t n = xmmNumber(id);
  if (value->expressionType == VectorInsertDoubleExpr::TYPE && value->immediates[0] == 0) {
    // Only the low double changes: it is kept in its own register.
    MkI::writeRegister(x, RegisterID(id + LOW_DOUBLE_OFFSET), value->operands[1]);
    // The vector without the insertion goes to the main register; its low half stays unused until
    // the two are joined.
    MkI::writeRegister(x, RegisterID(id), value->operands[0]);
    currentTag |= splitBit(n);
    return;
  }
  // A full value replaces both halves. The low double's cached entry is flushed first, and
  // clearing the split bit then makes loadXMMRegister use the vector alone.
  flushCachedRegister(id + LOW_DOUBLE_OFFSET);
  MkI::writeRegister(x, RegisterID(id), value);
  currentTag &= ~splitBit(n);
}

// Makes the main XMM registers complete again; plantSubstituteCall does this before it stops for
// the routine.
void X86DataManagement::joinSplitXMMRegisters() {
  for (std::uint32_t n = 0; n < 8; ++n) {
    if ((currentTag & splitBit(n)) == 0) continue;
    const std::uint32_t id = REG_XMM0 + 4 * n;
    // The load has to run while the split bit is still set, or it would return the vector without
    // its current low double.
    MkI::writeRegister(ir(), RegisterID(id), loadXMMRegister(id));
    currentTag &= ~splitBit(n);
  }
}
