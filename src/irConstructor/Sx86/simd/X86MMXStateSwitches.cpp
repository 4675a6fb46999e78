// The x87 register file handed to the MMX instructions and back (tag bit 50), and the
// switch of a double-mode block to 80-bit x87 values.
#include <typeinfo>

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "irManager/common-autogen/IRNodeClasses.h"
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
std::uint64_t validBit(std::uint32_t slot) { return std::uint64_t{1} << (Tag::IN_USE_SHIFT + slot); }

// The nodes that take the significands out of the x87 slots, as code generation gets them.
bool significandsGenerated(bool extended) {
  // The significand of an 80-bit value is lowered to a shift by nothing.
  if (extended) return FrontEndLinks::nodeClassGenerated(typeid(ShiftLeft64ImmExpr));
  for (const std::type_info* node :
       {&typeid(ConvertDoubleToExtendedBitsExpr), &typeid(ConvertInt64ToExtendedCallExpr),
        &typeid(ShiftLeft64ImmExpr), &typeid(ZeroExtend32To64Expr), &typeid(Add64Expr)})
    if (!FrontEndLinks::nodeClassGenerated(*node)) return false;
  return true;
}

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
  // MMi is the significand of physical register i. The 80-bit model keeps every register's
  // contents, empty or not. The double model keeps no significand beyond a double's: an
  // empty register keeps the MMX value last written to it, which EMMS and x87 code that
  // emptied the stack may leave there for the next MMX code.
  if (significandsGenerated(x87Is80Bit != 0)) {
    for (std::uint32_t slot = 0; slot < SLOTS; ++slot) {
      if (x87Is80Bit == 0 && (*currentTag & validBit(slot)) == 0) continue;
      MkI::writeRegister(x, RegisterID(REG_MM0 + 4 * slot), dataManagement->loadX87Significand(slot));
    }
  }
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
