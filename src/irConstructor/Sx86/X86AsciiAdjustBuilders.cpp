// The ASCII adjusts after addition and subtraction (AAA, AAS): AX is adjusted at once, the
// flags are left to the lazy kind with AX before as its operand.
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "irConstructor/Sx86/operands/X86IROperandHandler.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
constexpr std::uint32_t UNSIGNED = 1;

}  // namespace

void X86VoskIRDelegate::irAaa(OH_BaseClass32* handler) { asciiAdjust(handler, lazykind::AAA); }

void X86VoskIRDelegate::irAas(OH_BaseClass32* handler) { asciiAdjust(handler, lazykind::AAS); }

// Builds both adjusts without a branch: the condition becomes a factor of 0 or 1 on the
// correction. AAA with AX 0x000F has a low digit above 9, so 0x106 is added, giving 0x0115, and
// the mask leaves 0x0105.
void X86VoskIRDelegate::asciiAdjust(OH_BaseClass32* handler, std::uint32_t kind) {
  IR* const x = ir();
  Expression* ax = MkI::andImm32(x, dataManagement->loadRegister(REG_AX, X86DataManagement::ZERO_EXTEND), 0xFFFF);
  // AF is read before the new lazy entry is recorded below, since the adjust depends on the flag
  // as the preceding instruction left it.
  Expression* af = flagManagement->readFlag(FLAG_AF);
  Expression* adjust = MkI::orValues(x, af, MkI::gtImm32(x, UNSIGNED, MkI::andImm32(x, ax, 15), 9));
  // 0x106 is 1 for AH and 6 for AL in one number, so a carry or borrow out of AL also reaches AH.
  Expression* delta = MkI::mulImm32(x, adjust, 0x106);
  Expression* adjusted = kind == lazykind::AAA ? MkI::add32(x, ax, delta) : MkI::sub32(x, ax, delta);
  dataManagement->storeRegister(REG_AX, MkI::andImm32(x, adjusted, 0xFF0F));
  OperandDescriptor* operands = handler->operands;
  operands[0].expression = ax;
  operands[0].kind = OperandDescriptor::REGISTER;
  operands[0].reg = 0;
  operands[0].size = 16;
  for (std::uint32_t i = 1; i < 3; ++i) {
    operands[i].expression = nullptr;
    operands[i].kind = OperandDescriptor::NONE;
  }
  flagManagement->recordLazyEntry(operands, kind);
}
