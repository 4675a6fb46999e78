// The links of the IR that the x86 side fills in: the x87 precision of the initial
// compatibility tag and the builders of the rewrites.
#include "irConstructor/common/IRManagerWiring.h"

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86RegisterFacts.h"
#include "irManager/common/RewriteBuilders.h"
#include "irManager/common/irManagerGlobals.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

}  // namespace

// Stores function pointers through which the IR manager reaches these builders. It must run before
// anything follows the links; a second run only stores the same pointers again.
void wireIRManagerLinks() {
  IRLinks::initialFPPrecision = &initialFPPrecisionSW;
  IRLinks::registerSizeInBits = &getRegisterSizeInBits;
  // The entries go by position, so their order must match what RewriteBuilders expects. addImm32,
  // andImm32 and shiftLeft32 share one signature, so swapping two of them would still compile and
  // make the rewrites build the wrong node. Constants and 32-bit arithmetic come from MkI, the
  // extensions straight from GEI.
  IRLinks::rewriteBuilders = RewriteBuilders{&MkI::constant32,
                                             &MkI::addImm32,
                                             &MkI::andImm32,
                                             &MkI::shiftLeft32,
                                             &MkI::shiftRight32,
                                             &GEI::createZeroExtend32To64Expr,
                                             &GEI::createSignExtend32To64Expr,
                                             &GEI::createSignExtend8To32Expr,
                                             &GEI::createSignExtend16To32Expr,
                                             &MkI::div32,
                                             &MkI::mul32,
                                             &MkI::not32,
                                             &MkI::and32,
                                             &GEI::createVectorFromGpr64ExprAlt,
                                             &MkI::vectorConstant};
}
