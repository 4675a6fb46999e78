// The integer arithmetic and logic nodes.
#include <cstdint>

#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"

using namespace gen;

namespace {

void multiply(AbstractOperation* n) { emit(ppcMullw(rD(n), rA(n), rB(n))); }
void multiplyHighSigned(AbstractOperation* n) { emit(ppcMulhw(rD(n), rA(n), rB(n))); }
void multiplyHighUnsigned(AbstractOperation* n) { emit(ppcMulhwu(rD(n), rA(n), rB(n))); }
void bitwiseAnd(AbstractOperation* n) { emit(ppcAnd(rD(n), rA(n), rB(n))); }
void andComplement(AbstractOperation* n) { emit(ppcAndc(rD(n), rA(n), rB(n))); }
void bitwiseOr(AbstractOperation* n) { emit(ppcOr(rD(n), rA(n), rB(n))); }
void bitwiseXor(AbstractOperation* n) { emit(ppcXor(rD(n), rA(n), rB(n))); }
void bitwiseNot(AbstractOperation* n) { emit(ppcNor(rD(n), rA(n), rA(n))); }
void booleanNot(AbstractOperation* n) { emit(ppcXori(rD(n), rA(n), 1)); }

void multiplyImmediate(AbstractOperation* n) { plantWithSignedImmediate(n, &ppcMulli, &ppcMullw); }

void addImmediate(AbstractOperation* n) { plantAddImmediate(rD(n), rA(n), immediate(n, 0), false); }
void subtractImmediate(AbstractOperation* n) { plantAddImmediate(rD(n), rA(n), 0u - immediate(n, 0), true); }

// rD = imm - A: subfic, or subf rD,A,r0.
void subtractFromImmediate(AbstractOperation* n) { plantWithSignedImmediate(n, &ppcSubfic, &ppcSubf); }

void andImmediate(AbstractOperation* n) {
  const std::uint32_t m = immediate(n, 0);
  const std::uint32_t below = (m - 1) & ~m;
  if (~below == m) {  // one run of ones from the most significant bit
    emit(ppcRlwinm(rD(n), rA(n), 0, 0, 31 - static_cast<std::uint32_t>(__builtin_popcount(below))));
  } else if ((m & ~(m + 1)) == m) {  // one run of ones up to the least significant bit
    emit(ppcRlwinm(rD(n), rA(n), 0, static_cast<std::uint32_t>(__builtin_clz(m)), 31));
  } else if (fitsUnsigned16(m)) {
    emit(ppcAndiDot(rD(n), rA(n), m));
  } else if (low16(m) == 0) {
    emit(ppcAndisDot(rD(n), rA(n), high16(m)));
  } else {
    theBackEnd->loadImmediate64(R0, m);
    emit(ppcAnd(rD(n), rA(n), R0));
  }
}

// The logical immediates: the low form alone, the high form alone, or both.
template <std::uint32_t (*Low)(std::uint32_t, std::uint32_t, std::uint32_t),
          std::uint32_t (*High)(std::uint32_t, std::uint32_t, std::uint32_t)>
void logicalImmediate(AbstractOperation* n) {
  const std::uint32_t value = immediate(n, 0);
  if (fitsUnsigned16(value)) {
    emit(Low(rD(n), rA(n), value));
  } else if (low16(value) != 0) {
    emit(Low(rD(n), rA(n), low16(value)));
    emit(High(rD(n), rD(n), high16(value)));
  } else {
    emit(High(rD(n), rA(n), high16(value)));
  }
}

template <std::uint32_t (*Divide)(std::uint32_t, std::uint32_t, std::uint32_t)>
void divide(AbstractOperation* n) {
  plantZeroDivisorCheck(n, rB(n), false);
  emit(Divide(rD(n), rA(n), rB(n)));
}

// The remainder through r0, so that A and B stay intact.
template <std::uint32_t (*Divide)(std::uint32_t, std::uint32_t, std::uint32_t)>
void remainder(AbstractOperation* n) {
  emit(Divide(R0, rA(n), rB(n)));
  emit(ppcMullw(R0, R0, rB(n)));
  emit(ppcSubf(rD(n), R0, rA(n)));
}

void constant(AbstractOperation* n) { theBackEnd->loadImmediate64(static_cast<TRegID>(rD(n)), immediate(n, 0)); }

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/IntegerGeneratesTable.inc"
