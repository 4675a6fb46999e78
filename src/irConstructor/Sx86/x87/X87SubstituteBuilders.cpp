#include "irConstructor/Sx86/X87SubstituteBuilders.h"

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X87ControlBuilders.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"

namespace irx87 {

// The low seven bits of parameter select the row, while the full value travels with the call: 146
// plants row 18 with parameter 146, keeping the pop bit 128.
void plantOnStack(Delegate* delegate, Operands* handler, std::uint32_t parameter, std::uint32_t reads,
                  bool pushes) {
  if (delegate->x87Prologue(handler)) return;
  // A push lands in the register below TOP, which is ST(7), so that slot must be empty.
  bool faults = pushes && delegate->x87SlotValid(delegate->x87Slot(7));
  for (std::uint32_t i = 0; i < reads; ++i) faults = faults || !delegate->x87SlotValid(delegate->x87Slot(i));
  if (faults) {
    delegate->standIn(handler);
    return;
  }
  delegate->setupForX87Substitute(delegate->dataManagement, handler->instruction,
                                  static_cast<std::uint8_t>(parameter), handler);
  delegate->plantX87Row(0, parameter & 127u, static_cast<int>(parameter), handler->instruction);
}

void plantPushingFunction(Delegate* delegate, Operands* handler, std::uint32_t parameter) {
  if (delegate->x87Prologue(handler)) return;
  const std::uint32_t top = delegate->x87Top();
  if (!delegate->x87SlotValid(top) || delegate->x87SlotValid(delegate->x87Slot(7))) {
    delegate->standIn(handler);
    return;
  }
  // With TOP 0 the mask passed below is 0x81, since (0 + 7) & 7 wraps to register 7.
  delegate->setupForX87Substitute(delegate->dataManagement, handler->instruction,
                                  static_cast<std::uint8_t>(parameter), handler);
  // ST(0) is rewritten and the register below it may be pushed into.
  endThroughRefreshedStack(delegate, 1u << top | 1u << ((top + 7) & 7));
  // The row is not masked as in plantOnStack, so parameter must stay below 128.
  delegate->plantX87Row(0, parameter, static_cast<int>(parameter), handler->instruction);
}

void examine(Delegate* delegate, Operands* handler) {
  constexpr std::uint32_t EXAMINE_ROW = 19;
  constexpr std::int32_t EMPTY_CLASS = 0x4100, C1_SHIFT = 9;
  if (delegate->x87Prologue(handler)) return;
  if (delegate->x87SlotValid(delegate->x87Top())) {
    plantOnStack(delegate, handler, EXAMINE_ROW, 1, false);
    return;
  }
  if (delegate->x87Is80Bit != 0) {
    delegate->standIn(handler);
    return;
  }
  typedef GenericExpressionInterfaceIRMkI MkI;
  IR* const x = delegate->ir();
  Expression* const stale = MkI::readRegister(x, RegisterID(delegate->dataManagement->getX87StackRegister(0)), 4, 3);
  // The sign bit of the double's pattern.
  Expression* const sign = MkI::andImm32(x, GenericExpressionInterface::createMoveFprToGprExpr(x, stale), 1);
  // 0x4100 sets C3 and C0, FXAM's code for an empty register; a one shifted into C1 at bit 9 makes
  // it 0x4300.
  delegate->flagManagement->setX87StatusWord(
      MkI::or32(x, MkI::constant32(x, EMPTY_CLASS), MkI::shiftLeft32(x, sign, C1_SHIFT)));
}

}  // namespace irx87
