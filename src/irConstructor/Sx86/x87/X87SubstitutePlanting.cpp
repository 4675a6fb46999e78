// The planting of x87 substitute routines: a row's operands in the temporary registers and
// its stack effect on the tag at translation time, so that the following blocks are built
// with the stack positions the routine leaves.
#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/x87/X87SubstituteTables.h"
#include "irManager/common/IR.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

// Turns one x87 instruction into operand stores and a call of a substitute routine, at translation
// time. x87Substitute passes a parameter whose low seven bits name a table row and whose bit 7
// asks for a pop. The setup step stores the row's operands in REG_TEMP1 to REG_TEMP3 and applies
// its pushes and pops to *currentTag, which holds TOP, the in-use bits, the exact-integer bits and
// the stack fault. plantX87Row then picks the routine for the current register model. Pushes must
// come before REG_TEMP1 is stored and pops after it.
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

// How a row's operands are prepared.
enum Preparation { NONE, STACK_INDEX, STACK_INDEX_TWO_POPS, ADDRESS_PUSHING, ADDRESS, VALUE, VALUE_PUSH, OLD_TOP, PUSH, UNKNOWN };

// The row numbers are those that index x87SubstituteFunctions, so this list has to change together
// with that table. A row not listed here is reported as an internal error during setup.
Preparation preparationOf(std::uint32_t row) {
  switch (row) {
    case 0: case 1: case 2: case 3: case 6: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 16: case 17: case 19: case 21: case 22: case 69:
      return NONE;
    case 4: case 23: case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 65: case 67:
      return STACK_INDEX;
    case 24:
      return STACK_INDEX_TWO_POPS;
    case 8: case 18: case 25: case 26: case 27: case 28: case 29: case 30: case 31: case 40: case 41:
      return ADDRESS_PUSHING;
    case 48: case 49: case 50: case 51: case 52: case 55: case 56: case 57: case 58: case 61: case 62: case 63:
    case 64: case 71: case 72:
      return ADDRESS;
    case 7:
      return VALUE;
    case 46:
      return VALUE_PUSH;
    case 66:
      return OLD_TOP;
    case 20: case 47: case 53: case 60: case 68: case 70: case 73: case 74:
      return PUSH;
    default:
      return UNKNOWN;
  }
}

// Of the rows prepared as ADDRESS_PUSHING only these four push; the others just get the address.
bool addressRowPushes(std::uint32_t row) { return row == 8 || row == 25 || row == 27 || row == 40; }

// The stack registers (bit i for ST(i) before the row runs) whose values a row's routine
// replaces where they stand; the exact integers kept beside them no longer hold. Pushed
// values get their slot's shadow dropped by the push.
std::uint32_t replacedInPlace(std::uint32_t row, std::uint32_t stackIndex) {
  // Bits count from TOP as it was before the row's own push or pop, so the caller must apply the
  // mask before moving TOP.
  switch (row) {
    case 0: case 1: case 2: case 6: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
    case 20: case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43: case 44:
    case 45: case 49: case 50: case 51: case 52: case 54: case 55: case 57: case 58: case 59: case 61: case 62:
    case 63: case 64:
      return 1u;
    case 9: case 21: case 22:
      return 2u;
    case 65:
      // Both registers change here: stack index 3 gives the mask 1001b, and index 0 gives just bit
      // 0.
      return 1u | 1u << stackIndex;
    case 67:
      return 1u << stackIndex;
    default:
      return 0;
  }
}

// Numbered by physical slot, not by stack index, so a bit stays with its value when TOP moves.
std::uint64_t shadowBit(std::uint32_t slot) { return std::uint64_t{1} << (Tag::EXACT_INTEGER_SHIFT + slot); }
std::uint64_t validBit(std::uint32_t slot) { return std::uint64_t{1} << (Tag::IN_USE_SHIFT + slot); }

}  // namespace

std::uint32_t X86VoskIRDelegate::x87Top() const {
  return static_cast<std::uint32_t>((*currentTag & Tag::TOP_MASK) >> Tag::TOP_SHIFT);
}

// Wraps modulo 8: with TOP = 6, ST(3) is slot 1.
std::uint32_t X86VoskIRDelegate::x87Slot(std::uint32_t i) const { return (x87Top() + i) & 7; }

bool X86VoskIRDelegate::x87SlotValid(std::uint32_t slot) const { return (*currentTag & validBit(slot)) != 0; }

void X86VoskIRDelegate::x87PushOnTag() {
  // A deferred FNSTSW AX holds the TOP from before.
  if (flagManagement != nullptr) flagManagement->commitLazyFstswAx();
  // TOP 0 wraps to 7. The new slot becomes valid and loses its exact-integer bit, since that
  // described an earlier value; a row that loads an exact integer must set the bit again after the
  // push.
  const std::uint32_t slot = (x87Top() + 7) & 7;
  *currentTag = ((*currentTag & ~Tag::TOP_MASK & ~shadowBit(slot)) | validBit(slot)) |
                (std::uint64_t{slot} << Tag::TOP_SHIFT);
}

void X86VoskIRDelegate::x87PopOnTag() {
  if (flagManagement != nullptr) flagManagement->commitLazyFstswAx();
  const std::uint32_t slot = x87Top();
  // Popping an empty slot records a stack fault in the tag and then goes on as usual, so TOP still
  // advances.
  if (!x87SlotValid(slot)) *currentTag |= Tag::X87_STACK_FAULT;
  *currentTag = (*currentTag & ~Tag::TOP_MASK & ~shadowBit(slot) & ~validBit(slot)) |
                (std::uint64_t{(slot + 1) & 7} << Tag::TOP_SHIFT);
}

bool X86VoskIRDelegate::x87Prologue(OH_BaseClass32* handler) {
  // The 80-bit model's routines round as the control word in the register file says.
  if (x87Is80Bit != 0) ir()->noteRegisterFileRead(REG_FPCW);
  // A true result means the instruction was decoded a second time after leaving the SSE state.
  if ((*currentTag & Tag::SSE) != 0) {
    fpPrologue(X86_FP_UNIT_X87, handler->instruction->start);
    handler->decode();
    return true;
  }
  // leaveMMXState runs only when the tag says MMX, and the instruction is decoded again only if
  // that call returns true.
  if ((*currentTag & Tag::MMX) != 0 && leaveMMXState(handler->instruction)) {
    handler->decode();
    return true;
  }
  return false;
}

void X86VoskIRDelegate::setupForX87Substitute(X86DataManagement* data, Record* record, std::uint8_t parameter,
                                              OH_BaseClass32* handler) {
  IR* const x = ir();
  const std::uint32_t row = parameter & 127u;
  const Preparation preparation = preparationOf(row);
  // The routines write the condition codes: a deferred FNSTSW AX takes them first.
  if (flagManagement != nullptr) flagManagement->commitLazyFstswAx();
  // Done before the switch below, because a push there would shift what ST(i) means. The ModRM
  // index is read only for the two rows whose mask depends on it.
  const std::uint32_t replaced = replacedInPlace(row, row == 65 || row == 67 ? record->modRMByte() & 7 : 0);
  for (std::uint32_t i = 0; i < 8; ++i)
    if ((replaced >> i & 1) != 0) *currentTag &= ~shadowBit(x87Slot(i));
  bool extraPop = false;
  switch (preparation) {
    case NONE:
      break;
    case STACK_INDEX_TWO_POPS:
      // The index is fixed at 1, so the routine works on ST(0) and ST(1). Both are released
      // afterwards, one by the parameter's pop bit when it is set and one by extraPop.
      data->storeRegister(REG_TEMP2, MkI::constant32(x, 1));
      extraPop = true;
      break;
    case OLD_TOP:
      // The index in ModRM counts from the old TOP, so that is saved before the push. With TOP = 5
      // the routine gets 5 in REG_TEMP3 and 4 in REG_TEMP1.
      data->storeRegister(REG_TEMP3, MkI::constant32(x, static_cast<std::int32_t>(x87Top())));
      data->storeRegister(REG_TEMP2, MkI::constant32(x, static_cast<std::int32_t>(record->modRMByte() & 7)));
      x87PushOnTag();
      break;
    case STACK_INDEX:
      data->storeRegister(REG_TEMP2, MkI::constant32(x, static_cast<std::int32_t>(record->modRMByte() & 7)));
      break;
    case ADDRESS_PUSHING:
    case ADDRESS:
      data->storeRegister(REG_TEMP2, handler->getAddress());
      record->segmentUse = 1;
      if (preparation == ADDRESS_PUSHING && addressRowPushes(row)) {
        x87PushOnTag();
        // Must follow the push, which clears this bit. Only the host-double model needs it, as an
        // 80-bit slot holds a 64-bit integer exactly.
        if (row == 25 && x87Is80Bit == 0) *currentTag |= shadowBit(x87Top());
      }
      break;
    case VALUE:
    case VALUE_PUSH: {
      // The routine takes a 32-bit integer: a word operand is sign-extended.
      Expression* value = handler->getValue();
      // The word moves to the upper half and back down with its sign: 0xFFFF becomes 0xFFFF0000
      // and then -1.
      if (handler->getSourceSize() == 16) value = MkI::shiftRight32(x, 0, MkI::shiftLeft32(x, value, 16), 16);
      data->storeRegister(REG_TEMP2, value);
      if (preparation == VALUE_PUSH) x87PushOnTag();
      break;
    }
    case PUSH:
      x87PushOnTag();
      break;
    case UNKNOWN:
      reportInternalError("Unknown parameter %i for setUpForX87Substitute", static_cast<int>(row));
      return;
  }
  // Stored after a push and before the pops, so the routine sees the slot it works on. With TOP =
  // 3, a storing and popping row reads slot 3, while the following code is built with TOP = 4.
  data->storeRegister(REG_TEMP1, MkI::constant32(x, static_cast<std::int32_t>(x87Top())));
  if ((parameter & 128u) != 0) x87PopOnTag();
  if (extraPop) x87PopOnTag();
  // The in-use bits exist only in the translation-time tag, so rows that need them at run time get
  // them as a constant. They are taken after the pushes and pops above.
  if (row == 3 || row == 29 || row == 30) {
    const std::uint32_t valid = static_cast<std::uint32_t>((*currentTag & Tag::IN_USE_MASK) >> Tag::IN_USE_SHIFT);
    data->storeRegister(REG_FPTAG, MkI::constant32(x, static_cast<std::int32_t>(valid)));
  }
  if (row == 3 || row == 13 || row == 29 || row == 30 || row == 31) {
    // The fault is handed over as 0 or 1 in the same way.
    data->storeRegister(REG_FPSF, MkI::constant32(x, (*currentTag & Tag::X87_STACK_FAULT) != 0 ? 1 : 0));
  }
  // Comes last, because the constants stored above must still describe the state before the reset.
  // Afterwards TOP is 0, and no slot is in use or has an exact integer.
  if (row == 29) {
    *currentTag &= ~(Tag::TOP_MASK | Tag::X87_STACK_FAULT | Tag::IN_USE_MASK | (0xFFull << Tag::EXACT_INTEGER_SHIFT));
  }
}

void X86VoskIRDelegate::x87Substitute(int parameter, OH_BaseClass32* handler) {
  const std::uint32_t kind = handler->getKind();
  const std::uint32_t size = handler->getSourceSize();
  // Word integers and single reals use the second table, so one row number serves both operand
  // sizes of an instruction.
  const bool second = (kind == OH_BaseClass32::X87_INTEGER_MEMORY && size == 16) ||
                      (kind == OH_BaseClass32::X87_FLOAT_MEMORY && size == 32);
  setupForX87Substitute(dataManagement, handler->instruction, static_cast<std::uint8_t>(parameter & 255), handler);
  plantX87Row(second ? 1 : 0, static_cast<std::uint32_t>(parameter & 127), parameter, handler->instruction);
}

void X86VoskIRDelegate::plantX87Row(std::uint32_t table, std::uint32_t row, int parameter, Record* record) {
  const X87SubstituteRecord& entry = x87SubstituteFunctions[table][row];
  X87SubstituteRoutine routine = x87Is80Bit != 0 ? entry.extendedRoutine : entry.hostDoubleRoutine;
  // An empty table entry is reported and no call is planted.
  if (routine == nullptr) {
    reportInternalError("unimplemented substitute x87SubstituteFunctions(Single)[%i]", parameter);
    return;
  }
  // The routine sets the condition codes in the register file: a compare still pending in the
  // lazy slots is written out first.
  flagManagement->commitX87ConditionCodes();
  dataManagement->plantSubstituteCall(routine, record);
}
