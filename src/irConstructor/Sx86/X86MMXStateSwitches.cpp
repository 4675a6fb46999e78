// The x87 register file handed to the MMX instructions and back (tag bit 50), and the
// switch of a double-mode block to 80-bit x87 values.
#include "irConstructor/Sx86/QuarnFlagManagement.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/X87Substitutes.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

constexpr std::uint32_t SLOTS = 8;
constexpr std::uint64_t SHADOW_BITS = 0xFFull << Tag::EXACT_INTEGER_SHIFT;
// An MMX value seen as an x87 value: the 64 bits as significand, sign and exponent all ones.
constexpr std::int32_t MMX_EXPONENT_WORD = 0xFFFF;
// The x87 indefinite (the negative quiet NaN) in the constant table, as a double.
constexpr std::uint32_t X87_INDEFINITE = 7, DOUBLE_KIND = 4;

std::uint64_t shadowBit(std::uint32_t slot) { return std::uint64_t{1} << (Tag::EXACT_INTEGER_SHIFT + slot); }

}  // namespace

void X86VoskIRDelegate::enterMMXState(OH_BaseClass32*) {
  IR* const x = ir();
  flagManagement->commitX87ConditionCodes();
  // A deferred FNSTSW AX keeps the TOP from before.
  flagManagement->commitLazyFstswAx();
  *currentTag &= ~(Tag::X87_STACK_FAULT | Tag::TOP_MASK);
  dataManagement->storeRegister(REG_FP_STACK_TOP, MkI::constant32(x, 0));
  flagManagement->setX87StatusWord(MkI::constant32(x, 0));
  dataManagement->storeRegister(REG_FPTAG, MkI::constant32(x, 0));
  // Every slot valid, none an integer image.
  *currentTag = (*currentTag | Tag::IN_USE_MASK | Tag::MMX) & ~SHADOW_BITS;
}

bool X86VoskIRDelegate::leaveMMXState(Record* record) {
  if (x87Is80Bit == 0 && isX87Precision64BitPlus()) {
    plantSwitchTo80BitMode(record);
    return true;
  }
  IR* const x = ir();
  for (std::uint32_t slot = 0; slot < SLOTS; ++slot) {
    if ((*currentTag & shadowBit(slot)) == 0) continue;
    *currentTag &= ~shadowBit(slot);
    Expression* value = x87Is80Bit != 0
                            ? GEI::createExtendedFromPartsExpr(x, dataManagement->loadMMXRegister(REG_MM0 + 4 * slot),
                                                               MkI::constant32(x, MMX_EXPONENT_WORD))
                            : GEI::createExtendedConstExpr(x, X87_INDEFINITE, DOUBLE_KIND);
    dataManagement->storeX87Register(dataManagement->getX87StackRegister(slot), value, false, false);
  }
  *currentTag &= ~(SHADOW_BITS | Tag::MMX);
  return false;
}

void X86VoskIRDelegate::plantSwitchTo80BitMode(Record* record) {
  *currentTag |= Tag::F80;
  record->segmentUse = 1;
  dataManagement->plantSubstituteCall(&subst_switchX87To80Bit, record);
  flagManagement->commitX87ConditionCodes();
  endBlockBeforeInstruction(record);
}
