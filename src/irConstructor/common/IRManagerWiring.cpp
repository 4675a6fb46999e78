// The links of the IR that the x86 side fills in: the x87 precision of the initial
// compatibility tag and the builders of the rewrites.
#include "irConstructor/common/IRManagerWiring.h"

#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/RewriteBuilders.h"
#include "irManager/common/irManagerGlobals.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

Expression* shiftRight32(IR* ir, std::uint32_t signedness, Expression* a, std::int32_t count) {
  if (count == 0) return a;
  return signedness == 0 ? GEI::createShiftRightSigned32ImmExpr(ir, a, count)
                         : GEI::createShiftRight32ImmExpr(ir, a, count);
}

Expression* div32(IR* ir, std::uint32_t signedness, Expression* a, Expression* b, bool mayFault) {
  return signedness == 0 ? GEI::createDivSigned32Expr(ir, a, b, mayFault) : GEI::createDivUnsigned32Expr(ir, a, b, mayFault);
}

Expression* mul32(IR* ir, Expression* a, Expression* b) { return GEI::createMul32Expr(ir, a, b); }

struct IRManagerWiring {
  IRManagerWiring() { wireIRManagerLinks(); }
} wiring;

}  // namespace

void wireIRManagerLinks() {
  IRLinks::initialFPPrecision = &initialFPPrecisionSW;
  IRLinks::rewriteBuilders = RewriteBuilders{&MkI::constant32,
                                             &MkI::addImm32,
                                             &MkI::andImm32,
                                             &MkI::shiftLeft32,
                                             &shiftRight32,
                                             &GEI::createZeroExtend32To64Expr,
                                             &GEI::createSignExtend32To64Expr,
                                             &GEI::createSignExtend8To32Expr,
                                             &GEI::createSignExtend16To32Expr,
                                             &div32,
                                             &mul32};
}
