// The host floating-point unit's status around subject floating point: the rounding mode
// set from the subject's rounding control, compares into the subject's condition codes or
// flags, and rounding to an integral value by conversion.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

// FPSCR's rounding-mode bits.
constexpr std::uint32_t RN_HIGH = 30, RN_LOW = 31;
// The condition-register bits of field f.
constexpr std::uint32_t crBit(std::uint32_t field, std::uint32_t bit) { return 4 * field + bit; }

void branchTo(std::uint16_t label) { theBackEnd->plantBranchToLabel(label); }

// The rounding control of s under mask, whose two lower settings are low and high.
void plantRoundingModeChange(TRegID d, TRegID s, std::uint32_t mask, std::int32_t low, std::int32_t high) {
  using namespace gen;
  const std::uint32_t rd = field5(d);
  emit(ppcAndiDot(rd, field5(s), mask));
  emit(ppcCmpwi(0, rd, low));
  const std::uint16_t upper = theBackEnd->newLabel(), down = theBackEnd->newLabel(), chop = theBackEnd->newLabel(),
                      end = theBackEnd->newLabel();
  plantConditionalBranch(BO_IF_SET, BI_GT, upper);
  plantConditionalBranch(BO_IF_SET, BI_EQ, down);
  emit(ppcMtfsb0(RN_HIGH));  // nearest
  emit(ppcMtfsb0(RN_LOW));
  branchTo(end);
  theBackEnd->bindLabel(down);  // toward minus infinity
  emit(ppcMtfsb1(RN_HIGH));
  emit(ppcMtfsb1(RN_LOW));
  branchTo(end);
  theBackEnd->bindLabel(upper);
  emit(ppcCmpwi(0, rd, high));
  plantConditionalBranch(BO_IF_CLEAR, BI_EQ, chop);
  emit(ppcMtfsb1(RN_HIGH));  // toward plus infinity
  emit(ppcMtfsb0(RN_LOW));
  branchTo(end);
  theBackEnd->bindLabel(chop);  // toward zero
  emit(ppcMtfsb0(RN_HIGH));
  emit(ppcMtfsb1(RN_LOW));
  theBackEnd->bindLabel(end);
  emit(ppcMr(rd, field5(s)));
}

// d = greater, less, equal or unordered by the compare of a with b.
void plantCompareValues(TRegID d, TRegID a, TRegID b, const std::int32_t (&values)[4]) {
  using namespace gen;
  const std::uint32_t rd = field5(d);
  const std::uint16_t notGreater = theBackEnd->newLabel(), notLess = theBackEnd->newLabel(),
                      unordered = theBackEnd->newLabel(), end = theBackEnd->newLabel();
  emit(ppcFcmpu(0, field5(a), field5(b)));
  plantConditionalBranch(BO_IF_CLEAR, BI_GT, notGreater);
  emit(ppcLi(rd, values[0]));
  branchTo(end);
  theBackEnd->bindLabel(notGreater);
  plantConditionalBranch(BO_IF_CLEAR, BI_LT, notLess);
  emit(ppcLi(rd, values[1]));
  branchTo(end);
  theBackEnd->bindLabel(notLess);
  plantConditionalBranch(BO_IF_CLEAR, BI_EQ, unordered);
  emit(ppcLi(rd, values[2]));
  branchTo(end);
  theBackEnd->bindLabel(unordered);
  emit(ppcLi(rd, values[3]));
  theBackEnd->bindLabel(end);
}

}  // namespace

void BackEnd::plantX87RoundingModeChange(TRegID d, TRegID s) { plantRoundingModeChange(d, s, 0xC00, 0x400, 0x800); }
void BackEnd::plantSseRoundingModeChange(TRegID d, TRegID s) {
  plantRoundingModeChange(d, s, 0x6000, 0x2000, 0x4000);
}

void BackEnd::plantX87CompareCode(TRegID d, TRegID a, TRegID b) { plantCompareValues(d, a, b, {0, 1, 4, 7}); }
void BackEnd::plantFloatCompareToEflags(TRegID d, TRegID a, TRegID b) {
  plantCompareValues(d, a, b, {0, 0x01, 0x40, 0x45});
}

void BackEnd::plantRoundToIntegerByConversion(TRegID d, TRegID a, TRegID t) {
  using namespace gen;
  const std::uint32_t fd = field5(d), fa = field5(a), ft = field5(t);
  const bool inPlace = fd == fa;
  const std::uint16_t end = newLabel(), sign = newLabel();
  if (!inPlace) emit(ppcFmr(fd, fa));
  // 2a equals a for zeros and infinities and is unordered with a NaN; cr6 LT: a < 0.
  emit(ppcFadd(ft, fa, fa));
  emit(ppcFcmpu(6, ft, fa));
  emit(ppcCror(crBit(6, BI_SO), crBit(6, BI_EQ), crBit(6, BI_SO)));
  plantConditionalBranch(BO_IF_SET, crBit(6, BI_SO), end);
  if (inPlace) emit(ppcFmr(ft, fa));
  const std::uint32_t source = inPlace ? ft : fa;
  emit(ppcMtfsb0(23));  // VXCVI
  emit(ppcFctid(fd, source));
  emit(ppcFcfidDot(fd, fd));
  emit(ppcMcrfs(5, 5));  // cr5 SO: VXCVI, the conversion was invalid
  emit(ppcMcrfs(7, 4));  // cr7 LT: FL, the result is negative
  emit(ppcCrxor(crBit(6, BI_LT), crBit(6, BI_LT), crBit(7, BI_LT)));
  plantConditionalBranch(BO_IF_CLEAR, crBit(5, BI_SO), sign);
  // A magnitude of 2^63 or more is integral already.
  emit(ppcFmr(fd, source));
  branchTo(end);
  bindLabel(sign);
  plantConditionalBranch(BO_IF_CLEAR, crBit(6, BI_LT), end);
  emit(ppcFneg(fd, fd));  // a negative value that rounded to zero
  bindLabel(end);
}
