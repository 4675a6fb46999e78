// The x87 register stack over the register file and the running tag, which translated
// code shares: no x87 state lives anywhere else.
#include <initializer_list>

#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "interpreter/Sx86/X87Slots.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "interpreter/common/InterpreterSwitches.h"
#include "softFloat/SoftFloatConversions.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "utilities/common/HostMath.h"

namespace {

// Turns ST(i) into a physical register through TOP in runningTag, then works on that register's
// double slot or its 80-bit slot. The F80 bit of runningTag tells which set of slots is live, and
// callers pick the Double or Extended routine to match. The checked reads set x87Underflow on an
// empty register, and the ST(0) setters consult it, so an operation reads its operands before it
// stores. Pushes and pops report trouble through the stack-fault bit instead. The other routines
// move the unit between MMX, double and 80-bit state, or load it from defaults or a memory image.
typedef X86CompatibilityTag Tag;

// An MMX value moved to the x87 stack: the MMX bits as significand under this exponent.
constexpr std::uint16_t MMX_VALUE_EXPONENT = 0xFFFF;
constexpr std::uint32_t INITIAL_CONTROL_WORD = 0x37F;
constexpr std::uint32_t ALL_EMPTY_TAG_WORD = 0xFFFF;
constexpr unsigned ROUNDING_CONTROL_SHIFT = 10;

}  // namespace

// The result names a physical slot, not a stack position: it keeps naming the same register after
// TOP moves, but is the wrong slot once F80 changes. With TOP = 6, ST(3) is register (6 + 3) & 7 =
// 1.
RegisterID X87Unit::getX87StackRegisterId(std::uint32_t i) const {
  std::uint32_t p = x87::physical(runningTag, i);
  return (runningTag & Tag::F80) != 0 ? x87::extendedSlot(p) : x87::doubleSlot(p);
}

double X87Unit::readDoubleRegister(RegisterID id) const { return x87::readDouble(threadContext, id); }

void X87Unit::writeDoubleRegister(RegisterID id, double value) {
  x87::writeDouble(threadContext, id, value);
  // The integer kept beside this slot no longer matches the new double, so its shadow bit has to
  // go.
  runningTag &= ~x87::shadowBit(x87IndexFromDoubleSlot(id));
}

floatx80 X87Unit::readExtendedRegister(RegisterID id) const {
  return x87::readExtended(threadContext, id);
}

void X87Unit::writeExtendedRegister(RegisterID id, floatx80 value) {
  x87::writeExtended(threadContext, id, value);
}

double X87Unit::getX87ST0Double() { return getX87STDouble(0); }

double X87Unit::getX87STDouble(std::uint32_t i) {
  std::uint32_t p = x87::physical(runningTag, i);
  // An empty register yields the indefinite value and leaves the tag alone; x87Underflow carries
  // the news to the later store.
  if ((runningTag & x87::validBit(p)) == 0) {
    x87Underflow = 1;
    return x87::doubleOfBits(x87::DOUBLE_INDEFINITE);
  }
  return readDoubleRegister(x87::doubleSlot(p));
}

floatx80 X87Unit::getX87ST0Extended() { return getX87STExtended(0); }

floatx80 X87Unit::getX87STExtended(std::uint32_t i) {
  std::uint32_t p = x87::physical(runningTag, i);
  if ((runningTag & x87::validBit(p)) == 0) {
    x87Underflow = 1;
    return x87::EXTENDED_INDEFINITE;
  }
  return readExtendedRegister(x87::extendedSlot(p));
}

void X87Unit::setX87ST0Double(double value) {
  std::uint32_t p = x87::top(runningTag);
  writeDoubleRegister(x87::doubleSlot(p), value);
  // After an underflowing read the value is still stored, but the register's valid bit stays as it
  // was.
  if (x87Underflow == 0) runningTag |= x87::validBit(p);
}

void X87Unit::setX87ST0Extended(floatx80 value) {
  std::uint32_t p = x87::top(runningTag);
  writeExtendedRegister(x87::extendedSlot(p), value);
  if (x87Underflow == 0) runningTag |= x87::validBit(p);
}

bool X87Unit::pushX87Double(double value) {
  // The stack grows downwards and wraps: with TOP = 0 the push lands in register 7. If that
  // register is still in use, the stack fault is raised and the indefinite value replaces the
  // operand, yet TOP moves all the same; only the return value tells the caller.
  std::uint32_t p = (x87::top(runningTag) - 1) & 7;
  bool pushed = (runningTag & x87::validBit(p)) == 0;
  if (!pushed) {
    runningTag |= Tag::X87_STACK_FAULT;
    value = x87::doubleOfBits(x87::DOUBLE_INDEFINITE);
  }
  x87::writeDouble(threadContext, x87::doubleSlot(p), value);
  runningTag = x87::withTop((runningTag | x87::validBit(p)) & ~x87::shadowBit(p), p);
  return pushed;
}

bool X87Unit::pushX87Extended(floatx80 value) {
  std::uint32_t p = (x87::top(runningTag) - 1) & 7;
  bool pushed = (runningTag & x87::validBit(p)) == 0;
  if (!pushed) {
    runningTag |= Tag::X87_STACK_FAULT;
    value = x87::EXTENDED_INDEFINITE;
  }
  writeExtendedRegister(x87::extendedSlot(p), value);
  runningTag = x87::withTop((runningTag | x87::validBit(p)) & ~x87::shadowBit(p), p);
  return pushed;
}

bool X87Unit::pushX87Integer(std::int64_t value) {
  std::uint32_t p = (x87::top(runningTag) - 1) & 7;
  // Converted in the host's rounding mode, which follows the x87 rounding control.
  double converted = static_cast<double>(value);
  bool pushed = (runningTag & x87::validBit(p)) == 0;
  if (!pushed) runningTag |= Tag::X87_STACK_FAULT;
  x87::writeDouble(threadContext, x87::doubleSlot(p), converted);
  // A double holds 53 significant bits, so 2^53 + 1 would come back as 2^53 under
  // round-to-nearest. The shadow slot keeps all 64 bits, and the shadow bit set below announces
  // them.
  writeRegister64(threadContext->registers, x87::shadowSlot(p), std::uint64_t(value));
  runningTag = x87::withTop(runningTag | x87::shadowBit(p) | x87::validBit(p), p);
  return pushed;
}

double X87Unit::popX87Double(bool wantValue) {
  std::uint32_t p = x87::top(runningTag);
  double value = wantValue ? readDoubleRegister(x87::doubleSlot(p)) : 0.0;
  if ((runningTag & x87::validBit(p)) == 0) runningTag |= Tag::X87_STACK_FAULT;
  // The valid bit must be cleared before the empty-stack check, or popping the last register would
  // never leave 80-bit mode. TOP moves last, and withTop wraps 7 + 1 to 0.
  runningTag &= ~x87::validBit(p);
  leaveExtendedModeIfStackEmpty();
  runningTag = x87::withTop(runningTag, p + 1);
  return value;
}

floatx80 X87Unit::popX87Extended(bool wantValue) {
  std::uint32_t p = x87::top(runningTag);
  floatx80 value = wantValue ? readExtendedRegister(x87::extendedSlot(p)) : floatx80{0, 0};
  if ((runningTag & x87::validBit(p)) == 0) runningTag |= Tag::X87_STACK_FAULT;
  runningTag &= ~x87::validBit(p);
  leaveExtendedModeIfStackEmpty();
  runningTag = x87::withTop(runningTag, p + 1);
  return value;
}

void X87Unit::incrementX87StackTop() { runningTag = x87::withTop(runningTag, x87::top(runningTag) + 1); }

void X87Unit::decrementX87StackTop() { runningTag = x87::withTop(runningTag, x87::top(runningTag) - 1); }

void X87Unit::setX87ConditionCodes(std::uint32_t c3, std::uint32_t c2, std::uint32_t c1,
                                                std::uint32_t c0) {
  writeRegister(REG_FPC3, c3);
  writeRegister(REG_FPC2, c2);
  writeRegister(REG_FPC1, c1);
  writeRegister(REG_FPC0, c0);
}

void X87Unit::convertX87StackToExtended() {
  runningTag |= Tag::F80;
  // Widening a double to 80 bits is exact, and the flags go to a throwaway record because a change
  // of representation must not show up as a guest exception.
  SoftFloatStatus discarded = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
  for (std::uint32_t i = 0; i < 8; ++i) {
    std::uint32_t p = x87::physical(runningTag, i);
    floatx80 widened = float64_to_floatx80(readRegister64(threadContext->registers, x87::doubleSlot(p)), &discarded);
    writeExtendedRegister(x87::extendedSlot(p), widened);
  }
}

void X87Unit::leaveExtendedModeIfStackEmpty() {
  // Only an entirely empty stack may fall back to double slots, since nothing here converts live
  // 80-bit values back.
  if ((runningTag & Tag::F80) == 0 || !isX87Precision64BitPlus() || (runningTag & Tag::IN_USE_MASK) != 0) return;
  runningTag &= ~Tag::F80;
  countInterpretedAddress(currentAddress);
}

// Returns true when this call switched the stack to 80-bit mode. That switch comes first because
// it fills all eight 80-bit slots from the double slots and would otherwise overwrite the MMX
// values stored by the loop.
bool X87Unit::leaveMMXState() {
  bool entered = false;
  if ((runningTag & Tag::F80) == 0 && isX87Precision64BitPlus()) {
    convertX87StackToExtended();
    entered = true;
  }
  for (std::uint32_t i = 0; i < 8; ++i) {
    // In MMX state shadow bit i marks MMi rather than an exact integer beside physical register i,
    // so the index goes through TOP: with TOP = 2, MM7 moves to register 1.
    if ((runningTag & x87::shadowBit(i)) == 0) continue;
    runningTag &= ~x87::shadowBit(i);
    std::uint32_t p = x87::physical(runningTag, i);
    if ((runningTag & Tag::F80) != 0) {
      writeExtendedRegister(x87::extendedSlot(p),
                            floatx80{readRegister64(threadContext->registers, REG_MM0 + 4 * i), MMX_VALUE_EXPONENT});
    } else {
      // A double has no room for a 64-bit significand, so the MMX bits are not carried over in
      // this mode.
      writeRegister64(threadContext->registers, x87::doubleSlot(p), x87::DOUBLE_INDEFINITE);
    }
  }
  runningTag &= ~(x87::SHADOW_MASK | Tag::MMX);
  return entered;
}

void X87Unit::prepareX87ForBlock() {
  // This call receives the tag by pointer, so it has to run before the MMX and SSE bits are
  // tested.
  InterpreterLinks::rectifyThreadState(threadContext, &runningTag);
  if ((runningTag & Tag::MMX) != 0) leaveMMXState();
  if ((runningTag & Tag::SSE) != 0) {
    // The host rounding mode is reloaded from control word bits 10 and 11 when coming from SSE
    // code, as the x87 paths rely on it.
    setFpuRM((readRegister(REG_FPCW) >> ROUNDING_CONTROL_SHIFT) & 3);
    runningTag &= ~Tag::SSE;
  }
}

void X87Unit::initialiseX87() {
  writeRegister(REG_FPCW, INITIAL_CONTROL_WORD);
  setFpuRM((INITIAL_CONTROL_WORD >> ROUNDING_CONTROL_SHIFT) & 3);
  setX87ConditionCodes(0, 0, 0, 0);
  runningTag &= ~Tag::X87_STACK_FAULT;
  writeRegister(REG_FPIE, 0);
  runningTag = x87::withTop(runningTag, 0);
  for (RegisterID id : {REG_FP_OPTR_OFFSET, REG_FP_OPTR_SEL, REG_FP_IPTR_OFFSET, REG_FP_IPTR_SEL, REG_FP_LASTOPCODE})
    writeRegister(id, 0);
  for (std::uint32_t p = 0; p < 8; ++p) {
    runningTag &= ~x87::validBit(p);
    // Checked after each cleared bit; the check takes effect once the last valid register is gone.
    leaveExtendedModeIfStackEmpty();
  }
  writeRegister(REG_FPTAG, ALL_EMPTY_TAG_WORD);
}

void X87Unit::loadX87Environment32(SubjectAddress address) {
  auto field = [&](std::uint32_t offset) { return readSubjectMemory32(&lastAccess, address + offset); };
  std::uint32_t control = field(0) & 0xFFFF;
  writeRegister(REG_FPCW, control);
  setFpuRM((control >> ROUNDING_CONTROL_SHIFT) & 3);
  std::uint32_t status = field(4);
  writeRegister(REG_FPIE, status & 1);
  writeRegister(REG_FPC0, (status >> 8) & 1);
  writeRegister(REG_FPC1, (status >> 9) & 1);
  writeRegister(REG_FPC2, (status >> 10) & 1);
  // TOP sits in status bits 11 to 13: a status word of 0x3800 gives TOP = 7.
  runningTag = x87::withTop(runningTag, (status >> 11) & 7);
  writeRegister(REG_FPC3, (status >> 14) & 1);
  runningTag = (status & 0x40) != 0 ? runningTag | Tag::X87_STACK_FAULT : runningTag & ~Tag::X87_STACK_FAULT;
  std::uint32_t tagWord = field(8) & 0xFFFF;
  writeRegister(REG_FPTAG, tagWord);
  for (std::uint32_t p = 0; p < 8; ++p) {
    // The tag word has two bits per physical register, independent of TOP, and 3 means empty. The
    // other three codes all become valid: 0xFFFC marks register 0 valid and the rest empty.
    bool empty = ((tagWord >> (2 * p)) & 3) == 3;
    runningTag = empty ? runningTag & ~x87::validBit(p) : runningTag | x87::validBit(p);
  }
  writeRegister(REG_FP_IPTR_OFFSET, field(12));
  std::uint32_t selectorAndOpcode = field(16);
  writeRegister(REG_FP_IPTR_SEL, selectorAndOpcode & 0xFFFF);
  writeRegister(REG_FP_LASTOPCODE, selectorAndOpcode >> 16);
  writeRegister(REG_FP_OPTR_OFFSET, field(20));
  writeRegister(REG_FP_OPTR_SEL, field(24) & 0xFFFF);
}
