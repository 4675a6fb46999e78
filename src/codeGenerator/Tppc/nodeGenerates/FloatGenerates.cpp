// Floating-point arithmetic, conversions and register moves: one or two words each, the
// arithmetic ones after a fault-point notification (with precise exceptions a
// floating-point word may trap and must map back to its subject instruction).
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/NodeGenerateLinks.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

using Binary = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);
using Unary = std::uint32_t (*)(std::uint32_t, std::uint32_t);

// frD = A op B; the multiplies take B in their C field, which their emitters name.
template <Binary form>
void binaryArithmetic(AbstractOperation* node) {
  recordFaultPoint(node);
  theBackEnd->emit(form(slotField(node, 0), slotField(node, 1), slotField(node, 2)));
}

// frD = op A, A in the B field; notify when the word can trap.
template <Unary form, bool notify>
void unary(AbstractOperation* node) {
  if (notify) recordFaultPoint(node);
  theBackEnd->emit(form(slotField(node, 0), slotField(node, 1)));
}

// The single-precision reciprocal square root: the estimate, rounded to single.
void reciprocalSquareRootSingle(AbstractOperation* node) {
  const std::uint32_t d = slotField(node, 0);
  theBackEnd->emit(ppcFrsqrte(d, slotField(node, 1)));
  theBackEnd->emit(ppcFrsp(d, d));
}

// The signed word at address A into frD.
void loadWordAlgebraicToFloat(AbstractOperation* node) {
  recordFaultPoint(node);
  theBackEnd->emit(ppcLfiwax(slotField(node, 0), 0, slotField(node, 1)));
}

// The 64-bit integer to double. The integer comes from a general register (it is an
// integer node's value), which reaches the floating-point register through r1-8 first.
void convertInt64ToDouble(AbstractOperation* node) {
  const std::uint32_t d = slotField(node, 0);
  std::uint32_t source = slotField(node, 1);
  if (slotRegister(node, 1) < FIRST_FPR) {
    theBackEnd->emit(ppcStd(source, -8, R1));
    theBackEnd->emit(ppcLfd(d, -8, R1));
    source = d;
  }
  theBackEnd->emit(ppcFcfid(d, source));
}

// A copy into another register; nothing when the value is already there.
void floatMove(AbstractOperation* node) {
  if (slotRegister(node, 0) == slotRegister(node, 1)) return;
  theBackEnd->emit(ppcFmr(slotField(node, 0), slotField(node, 1)));
}

}  // namespace

void registerFloatGenerates() {
  NodeGenerateLinks::set(typeid(AddDoubleExpr), &binaryArithmetic<ppcFadd>);
  NodeGenerateLinks::set(typeid(AddSingleExpr), &binaryArithmetic<ppcFadds>);
  NodeGenerateLinks::set(typeid(SubDoubleExpr), &binaryArithmetic<ppcFsub>);
  NodeGenerateLinks::set(typeid(SubSingleExpr), &binaryArithmetic<ppcFsubs>);
  NodeGenerateLinks::set(typeid(MulDoubleExpr), &binaryArithmetic<ppcFmul>);
  NodeGenerateLinks::set(typeid(MulSingleExpr), &binaryArithmetic<ppcFmuls>);
  NodeGenerateLinks::set(typeid(DivDoubleExpr), &binaryArithmetic<ppcFdiv>);
  NodeGenerateLinks::set(typeid(DivSingleExpr), &binaryArithmetic<ppcFdivs>);
  NodeGenerateLinks::set(typeid(SqrtDoubleExpr), &unary<ppcFsqrt, true>);
  NodeGenerateLinks::set(typeid(SqrtSingleExpr), &unary<ppcFsqrts, true>);
  NodeGenerateLinks::set(typeid(RoundToSingleExpr), &unary<ppcFrsp, true>);
  NodeGenerateLinks::set(typeid(RecipSingleExpr), &unary<ppcFres, false>);
  NodeGenerateLinks::set(typeid(RecipSqrtSingleExpr), &reciprocalSquareRootSingle);
  NodeGenerateLinks::set(typeid(AbsDoubleExpr), &unary<ppcFabs, false>);
  NodeGenerateLinks::set(typeid(AbsSingleExpr), &unary<ppcFabs, false>);
  NodeGenerateLinks::set(typeid(NegDoubleExpr), &unary<ppcFneg, false>);
  NodeGenerateLinks::set(typeid(NegSingleExpr), &unary<ppcFneg, false>);
  NodeGenerateLinks::set(typeid(ConvertInt64ToDoubleExpr), &convertInt64ToDouble);
  NodeGenerateLinks::set(typeid(ConvertGpr64ToDoubleExpr), &convertInt64ToDouble);
  NodeGenerateLinks::set(typeid(LoadWordAlgebraicToFloatExpr), &loadWordAlgebraicToFloat);
  NodeGenerateLinks::set(typeid(CopyDoubleExpr), &floatMove);
  NodeGenerateLinks::set(typeid(CopySingleExpr), &floatMove);
  NodeGenerateLinks::set(typeid(FloatMoveExpr), &floatMove);
}
