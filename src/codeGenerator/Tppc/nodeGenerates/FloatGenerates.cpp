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

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/FloatGeneratesTable.inc"
