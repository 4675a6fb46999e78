// The compare-and-branch label nodes: the comparison into cr0, then one conditional branch
// to the node's label (immediate 0), taken when the condition holds. The 32-bit zero tests
// of OR, AND and AND-complement look at the low word only: operands may carry stray upper
// halves (the carries and high products of add, subf, neg and mullw), so the combination
// goes into r0 without the record bit and cmpwi tests its low word.
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"

using namespace gen;

namespace {

std::uint16_t labelOf(const AbstractOperation* n) { return static_cast<std::uint16_t>(immediate(n, 0) & 0xFFFF); }

// The ordering compares of A with the immediate c: signed or unsigned by the value kind.
void compareWithImmediate(const AbstractOperation* n) {
  const std::int32_t c = signedImmediate(n, 1);
  if (!isUnsigned(n)) {
    if (fitsSigned16(c)) {
      emit(ppcCmpwi(0, rA(n), c));
      return;
    }
    theBackEnd->loadImmediate64(R0, signExtended(immediate(n, 1)));
    emit(ppcCmpw(0, rA(n), R0));
    return;
  }
  if (fitsUnsigned16(immediate(n, 1))) {
    emit(ppcCmplwi(0, rA(n), immediate(n, 1)));
    return;
  }
  theBackEnd->loadImmediate64(R0, signExtended(immediate(n, 1)));
  emit(ppcCmplw(0, rA(n), R0));
}

void compareRegisters(const AbstractOperation* n) {
  emit(isUnsigned(n) ? ppcCmplw(0, rA(n), rB(n)) : ppcCmpw(0, rA(n), rB(n)));
}

void compareEqualImmediate(const AbstractOperation* n) {
  const std::int32_t c = signedImmediate(n, 1);
  const std::uint32_t value = immediate(n, 1);
  if (fitsSigned16(c)) {
    emit(ppcCmpwi(0, rA(n), c));
  } else if (low16(value) == 0) {
    emit(ppcLis(R0, static_cast<std::int32_t>(high16(value))));
    emit(ppcCmpw(0, rA(n), R0));
  } else {
    emit(ppcAddis(R0, rA(n), static_cast<std::int32_t>(0u - highAdjusted16(value))));
    emit(ppcCmpwi(0, R0, signedLow16(value)));
  }
}

void testLowWordOfR0() { emit(ppcCmpwi(0, R0, 0)); }

void testOr(const AbstractOperation* n) {
  emit(ppcOr(R0, rA(n), rB(n)));
  testLowWordOfR0();
}

void testAnd(const AbstractOperation* n) {
  emit(ppcAnd(R0, rA(n), rB(n)));
  testLowWordOfR0();
}

void testAnd64(const AbstractOperation* n) {
  emit(ppcAnd(R0, rA(n), rB(n)));
  emit(ppcCmpdi(0, R0, 0));
}

// A AND m: andi. for a 16-bit mask; else the mask (or, when its bit 15 is set, its
// complement, so that li does not sign-extend) loaded into r0.
void testAndImmediate(const AbstractOperation* n) {
  const std::uint32_t m = immediate(n, 1);
  if (fitsUnsigned16(m)) {
    emit(ppcAndiDot(R0, rA(n), m));
    return;
  }
  const bool complement = (m & 0x8000) != 0;
  const std::uint32_t loaded = complement ? ~m : m;
  emit(ppcLi(R0, static_cast<std::int32_t>(low16(loaded))));
  emit(ppcOris(R0, R0, high16(loaded)));
  emit(complement ? ppcAndc(R0, rA(n), R0) : ppcAnd(R0, rA(n), R0));
  testLowWordOfR0();
}

void testShifted(const AbstractOperation* n) {
  const std::uint32_t count = immediate(n, 1) % 32;
  if (isUnsigned(n)) {
    emit(ppcRlwinmDot(R0, rA(n), (32 - count) % 32, count, 31));
  } else {
    emit(ppcSrawiDot(R0, rA(n), count));
  }
}

void testLowWordOfA(const AbstractOperation* n) { emit(ppcCmpwi(0, rA(n), 0)); }
void compareEqualRegisters(const AbstractOperation* n) { emit(ppcCmpw(0, rA(n), rB(n))); }

void compareDoubles(const AbstractOperation* n) { emit(ppcFcmpu(0, rA(n), rB(n))); }
void compareDoublesEqualOrLess(const AbstractOperation* n) {
  compareDoubles(n);
  emit(ppcCror(BI_EQ, BI_EQ, BI_LT));
}
void compareDoublesLessOrGreater(const AbstractOperation* n) {
  compareDoubles(n);
  emit(ppcCror(BI_EQ, BI_LT, BI_GT));
}

// The comparison, then the branch to the label when cr0 bit BI is set (BO 12) or clear (4).
template <void (*Compare)(const AbstractOperation*), std::uint32_t BO, std::uint32_t BI>
void branch(AbstractOperation* n) {
  Compare(n);
  plantConditionalBranch(BO, BI, labelOf(n));
}

constexpr std::uint32_t SET = BO_IF_SET, CLEAR = BO_IF_CLEAR;

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/LabelBranchGeneratesTable.inc"
