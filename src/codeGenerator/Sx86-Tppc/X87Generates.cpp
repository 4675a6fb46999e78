// The code of the x87 and SSE floating-point support nodes over host doubles: the rounding-
// mode changes, compares into condition codes and flags, FCMOV, FRNDINT and FSCALE, the
// conversions between doubles and integers with the x86 integer indefinite, and the x87
// constants.
#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "x86Facts/X87ConstantTable.h"

using namespace gen;

namespace {

constexpr unsigned FIRST_SCRATCH_SLOT = 1 + AbstractOperation::MAX_OPERANDS;

TRegID scratchRegister(const AbstractOperation* node, unsigned i) { return slotRegister(node, FIRST_SCRATCH_SLOT + i); }
std::uint32_t scratch(const AbstractOperation* node, unsigned i) { return field5(scratchRegister(node, i)); }

bool littleEndianRun() { return glueSelector == 1; }

// The address of a doubleword of static data as translated code reads it: its byte-reversed
// copy in a little-endian run.
const std::uint64_t* runOrdered(const std::uint64_t* natural, const std::uint64_t* reversed) {
  return littleEndianRun() ? reversed : natural;
}

void x87RoundingModeChange(AbstractOperation* node) {
  theBackEnd->plantX87RoundingModeChange(slotRegister(node, 0), slotRegister(node, 1));
}
void sseRoundingModeChange(AbstractOperation* node) {
  theBackEnd->plantSseRoundingModeChange(slotRegister(node, 0), slotRegister(node, 1));
}
void x87CompareCode(AbstractOperation* node) {
  theBackEnd->plantX87CompareCode(slotRegister(node, 0), slotRegister(node, 1), slotRegister(node, 2));
}
void floatCompareToEflags(AbstractOperation* node) {
  theBackEnd->plantFloatCompareToEflags(slotRegister(node, 0), slotRegister(node, 1), slotRegister(node, 2));
}

// FCMOV: B when the condition is zero, else C; through the scratch so that the result may be
// either operand's register.
void conditionalMove(AbstractOperation* node) {
  const std::uint32_t t = scratch(node, 0);
  emit(ppcFmr(t, slotField(node, 2)));
  emit(ppcCmpwi(0, slotField(node, 1), 0));
  const std::uint16_t keep = plantForwardBranch(BO_IF_SET, BI_EQ);
  emit(ppcFmr(t, slotField(node, 3)));
  bindForwardBranch(keep);
  emit(ppcFmr(slotField(node, 0), t));
}

// FRNDINT by the rounding control in B (0 nearest, 1 down, 2 up, 3 toward zero). With the
// round-to-integer instructions: frim, frip and friz for their controls; frin rounds halves
// away from zero, so the nearest control takes the conversion, which rounds in the current
// mode, nearest as the rounding-mode changes keep it. Without them the conversion for all.
void roundToInteger(AbstractOperation* node) {
  const TRegID d = slotRegister(node, 0), a = slotRegister(node, 1);
  if (!littleEndianModeAvailable) {
    theBackEnd->plantRoundToIntegerByConversion(d, a, scratchRegister(node, 0));
    return;
  }
  const std::uint32_t fd = field5(d), fa = field5(a), control = slotField(node, 2);
  const std::uint16_t end = theBackEnd->newLabel();
  const struct {
    std::int32_t control;
    std::uint32_t (*round)(std::uint32_t, std::uint32_t);
  } directed[] = {{1, &ppcFrim}, {2, &ppcFrip}};
  for (const auto& form : directed) {
    emit(ppcCmpwi(0, control, form.control));
    const std::uint16_t next = plantForwardBranch(BO_IF_CLEAR, BI_EQ);
    emit(form.round(fd, fa));
    theBackEnd->plantBranchToLabel(end);
    bindForwardBranch(next);
  }
  emit(ppcCmpwi(0, control, 0));
  const std::uint16_t chop = plantForwardBranch(BO_IF_CLEAR, BI_EQ);
  theBackEnd->plantRoundToIntegerByConversion(d, a, scratchRegister(node, 0));
  theBackEnd->plantBranchToLabel(end);
  bindForwardBranch(chop);
  emit(ppcFriz(fd, fa));
  theBackEnd->bindLabel(end);
}

// FSCALE: A times 2 to the power of B truncated toward zero. Inline when A is normal and the
// result is normal: the exponent sum replaces A's exponent; every other case (a NaN, a zero,
// denormal or infinite A, a result that would be denormal, zero or overflow) calls the
// slow-path routine.
void scale(AbstractOperation* node) {
  const std::uint32_t fd = slotField(node, 0), fa = slotField(node, 1), fb = slotField(node, 2);
  const std::uint32_t g = scratch(node, 0), ft = scratch(node, 1);
  const std::uint16_t slow = theBackEnd->newLabel(), end = theBackEnd->newLabel();
  emit(ppcFcmpu(0, fa, fb));
  emit(ppcFctidz(ft, fb));
  emit(ppcStfd(fa, -8, R1));
  emit(ppcStfd(ft, -16, R1));
  emit(ppcLd(R0, -8, R1));
  emit(ppcLd(R11, -16, R1));
  plantConditionalBranch(BO_IF_SET, BI_SO, slow);
  emit(ppcRldiclDot(g, R0, 12, 53));  // A's biased exponent
  plantConditionalBranch(BO_IF_SET, BI_EQ, slow);
  emit(ppcCmpdi(0, g, 0x7FF));
  plantConditionalBranch(BO_IF_SET, BI_EQ, slow);
  emit(ppcAdd(g, g, R11));
  emit(ppcCmpdi(0, g, 1));
  plantConditionalBranch(BO_IF_SET, BI_LT, slow);
  emit(ppcCmpdi(0, g, 0x7FE));
  plantConditionalBranch(BO_IF_SET, BI_GT, slow);
  emit(ppcRldimi(R0, g, 52, 1));
  emit(ppcStd(R0, -8, R1));
  theBackEnd->plantBranchToNextInstruction();
  emit(ppcLfd(fd, -8, R1));
  theBackEnd->plantBranchToLabel(end);
  theBackEnd->bindLabel(slow);
  plantCallWithTwoDoubleOperands(boundRoutine(extendedCallRoutines.scaleSlowPath), slotRegister(node, 0),
                                 slotRegister(node, 1), slotRegister(node, 2));
  theBackEnd->bindLabel(end);
}

// A double converted to a signed integer of `bits` (32 or 16), toward zero or in the current
// rounding mode, sign-extended to 64 bits; NaN and values out of range give the integer
// indefinite, -2^(bits-1).
template <bool truncate, unsigned bits>
void doubleToInteger(AbstractOperation* node) {
  const std::uint32_t t = slotField(node, 0), x = scratch(node, 0);
  emit(truncate ? ppcFctidz(x, slotField(node, 1)) : ppcFctid(x, slotField(node, 1)));
  emit(ppcStfd(x, -8, R1));
  theBackEnd->plantBranchToNextInstruction();
  emit(ppcLd(t, -8, R1));
  auto indefinite = [t] { emit(bits == 32 ? ppcLis(t, -0x8000) : ppcLi(t, -0x8000)); };
  emit(bits == 32 ? ppcLis(R11, -0x8000) : ppcLi(R11, -0x8000));
  emit(ppcCmpd(0, t, R11));
  const std::uint16_t above = plantForwardBranch(BO_IF_CLEAR, BI_LT);
  indefinite();
  const std::uint16_t end = theBackEnd->newLabel();
  theBackEnd->plantBranchToLabel(end);
  bindForwardBranch(above);
  if (bits == 32) {
    emit(ppcLis(R11, 0x7FFF));
    emit(ppcOri(R11, R11, 0xFFFF));
  } else {
    emit(ppcLi(R11, 0x7FFF));
  }
  emit(ppcCmpd(0, t, R11));
  plantConditionalBranch(BO_IF_CLEAR, BI_GT, end);
  indefinite();
  theBackEnd->bindLabel(end);
}

// The bounds of the 64-bit conversion: -2^63 and the largest double below 2^63.
const std::uint64_t SATURATION_BOUNDS[] = {0xC3E0000000000000ull, 0x43DFFFFFFFFFFFFFull};
const std::uint64_t SATURATION_BOUNDS_REVERSED[] = {__builtin_bswap64(SATURATION_BOUNDS[0]),
                                                    __builtin_bswap64(SATURATION_BOUNDS[1])};

// A double to a 64-bit integer in the current rounding mode; below -2^63 or above the upper
// bound 0x8000000000000000 (a NaN gives that too).
void doubleToInteger64(AbstractOperation* node) {
  const std::uint32_t t = slotField(node, 0), s = slotField(node, 1), x0 = scratch(node, 0), x1 = scratch(node, 1);
  const std::uint64_t* bounds = runOrdered(SATURATION_BOUNDS, SATURATION_BOUNDS_REVERSED);
  const std::uint16_t inRange = theBackEnd->newLabel(), indefinite = theBackEnd->newLabel();
  emit(ppcFctid(x0, s));
  emit(ppcStfd(x0, -8, R1));
  theBackEnd->loadImmediate64(R11, &bounds[0]);
  emit(ppcLfd(x1, 0, R11));
  emit(ppcLd(t, -8, R1));
  emit(ppcFcmpu(0, s, x1));
  plantConditionalBranch(BO_IF_SET, BI_LT, indefinite);
  theBackEnd->loadImmediate64(R11, &bounds[1]);
  emit(ppcLfd(x1, 0, R11));
  emit(ppcFcmpu(0, s, x1));
  plantConditionalBranch(BO_IF_CLEAR, BI_GT, inRange);
  theBackEnd->bindLabel(indefinite);
  emit(ppcLi(t, 1));
  emit(ppcRldicr(t, t, 63, 0));
  theBackEnd->bindLabel(inRange);
}

// A signed 32-bit integer to double (exact). A value already in a floating-point register
// (a word loaded there) is converted in place.
void int32ToDouble(AbstractOperation* node) {
  const std::uint32_t d = slotField(node, 0);
  std::uint32_t source = slotField(node, 1);
  if (slotRegister(node, 1) < FIRST_FPR) {
    emit(ppcExtsw(R0, source));
    emit(ppcStd(R0, -8, R1));
    theBackEnd->plantBranchToNextInstruction();
    emit(ppcLfd(d, -8, R1));
    source = d;
  }
  emit(ppcFcfid(d, source));
}

// Entry k of the x87 constant table as a double.
void extendedConstant(AbstractOperation* node) {
  const std::uint32_t k = (node->immediates[0] & 0xFF) % X87_CONSTANT_COUNT;
  theBackEnd->loadImmediate64(R11, &runOrdered(x87ConstantTable, x87ConstantTableReversed)[k]);
  emit(ppcLfd(slotField(node, 0), 0, R11));
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/X87GeneratesTable.inc"
