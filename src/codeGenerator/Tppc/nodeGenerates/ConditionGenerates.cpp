// The condition-value nodes: 1 when the condition holds, else 0. Integer equality through
// the count of leading zeros of the low word; the double comparisons through fcmpu into
// cr0 and a branch over the load of 0.
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"

using namespace gen;

namespace {

// rD = 1 when the low word of rD is 0, else 0.
void lowWordIsZero(std::uint32_t d, std::uint32_t source) {
  emit(ppcCntlzw(d, source));
  emit(ppcRlwinm(d, d, 27, 5, 31));
}

void equal(AbstractOperation* n) {
  emit(ppcSubf(rD(n), rA(n), rB(n)));
  lowWordIsZero(rD(n), rD(n));
}

void equalImmediate(AbstractOperation* n) {
  const std::int32_t c = signedImmediate(n, 0);
  if (c == 0) {
    lowWordIsZero(rD(n), rA(n));
    return;
  }
  const std::int64_t negated = -static_cast<std::int64_t>(c);
  if (fitsSigned16(negated)) {
    emit(ppcAddi(rD(n), rA(n), static_cast<std::int32_t>(negated)));
  } else if (fitsSigned16(c)) {
    emit(ppcSubfic(rD(n), rA(n), c));
  } else {
    theBackEnd->loadImmediate64(R0, signExtended(immediate(n, 0)));
    emit(ppcSubf(rD(n), rA(n), R0));
  }
  lowWordIsZero(rD(n), rD(n));
}

// fcmpu cr0,A,B; li rD,1; [the cr bit combination]; branch keeping 1; li rD,0.
template <std::uint32_t Combine, std::uint32_t BO, std::uint32_t BI, bool Notify>
void compareDoubles(AbstractOperation* n) {
  const std::uint16_t label = theBackEnd->newLabel();
  if (Notify) recordFaultPoint(n);
  emit(ppcFcmpu(0, rA(n), rB(n)));
  emit(ppcLi(rD(n), 1));
  if (Combine != 0) emit(Combine);
  plantConditionalBranch(BO, BI, label);
  emit(ppcLi(rD(n), 0));
  bindForwardBranch(label);
}

constexpr std::uint32_t NO_COMBINATION = 0;
constexpr std::uint32_t EQ_OR_LT = ppcCror(BI_EQ, BI_EQ, BI_LT);
constexpr std::uint32_t LT_OR_GT = ppcCror(BI_EQ, BI_LT, BI_GT);

// frD = A when A > B, else B; frD shares A's register.
void maximum(AbstractOperation* n) {
  const std::uint16_t label = theBackEnd->newLabel();
  recordFaultPoint(n);
  emit(ppcFcmpu(0, rA(n), rB(n)));
  plantConditionalBranch(BO_IF_SET, BI_GT, label);
  emit(ppcFmr(rD(n), rB(n)));
  bindForwardBranch(label);
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/ConditionGeneratesTable.inc"
