// The 64-bit compares with a 0 or 1 result, through the carry: the 32-bit compares become
// these with sign-extended operands and immediates. r0 and r11 are scratch; every sequence
// reads its operands before it first writes rD.
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"

using namespace gen;

namespace {

std::int32_t d(const AbstractOperation* n) { return signedImmediate(n, 0); }
void loadD(const AbstractOperation* n) { theBackEnd->loadImmediate64(R0, signExtended(immediate(n, 0))); }

// rD = 1 when rD (or A) is 0: the count of leading zeros is 64 exactly then.
void isZero(std::uint32_t target, std::uint32_t source) {
  emit(ppcCntlzd(target, source));
  emit(ppcRlwinm(target, target, 26, 6, 31));
}
// rD = 1 when the value in r0 is not 0.
void r0IsNotZero(const AbstractOperation* n) {
  emit(ppcAddic(rD(n), R0, -1));
  emit(ppcSubfe(rD(n), rD(n), R0));
}
// rD = 1 when the carry is clear (borrow), and 1 when it is set.
void carryClear(const AbstractOperation* n) {
  emit(ppcSubfe(rD(n), rD(n), rD(n)));
  emit(ppcNeg(rD(n), rD(n)));
}
void carrySet(const AbstractOperation* n) {
  emit(ppcLi(rD(n), -1));
  emit(ppcSubfze(rD(n), rD(n)));
}
// The sign bits differ (eqv's top bit clear) or agree, then the carry of the subtraction.
void signedLess(const AbstractOperation* n, std::uint32_t b) {
  emit(ppcEqv(rD(n), b, rA(n)));
  emit(ppcRldicl(rD(n), rD(n), 1, 63));
  emit(ppcAddze(rD(n), rD(n)));
  emit(ppcRlwinm(rD(n), rD(n), 0, 31, 31));
}
// rD = d - A (d in range) or r0 - A, setting the carry.
void subtractFromD(const AbstractOperation* n) {
  if (fitsSigned16(d(n))) {
    emit(ppcSubfic(rD(n), rA(n), d(n)));
    return;
  }
  loadD(n);
  emit(ppcSubfc(rD(n), rA(n), R0));
}
// The EQ bit of cr0 into rD.
void equalBit(const AbstractOperation* n) {
  emit(ppcMfcr(rD(n)));
  emit(ppcRlwinm(rD(n), rD(n), 3, 31, 31));
}

void equal(AbstractOperation* n) {
  emit(ppcSubf(rD(n), rA(n), rB(n)));
  isZero(rD(n), rD(n));
}

void notEqual(AbstractOperation* n) {
  emit(ppcSubf(R0, rA(n), rB(n)));
  r0IsNotZero(n);
}

void lessUnsigned(AbstractOperation* n) {
  emit(ppcSubfc(rD(n), rB(n), rA(n)));
  carryClear(n);
}

void lessSigned(AbstractOperation* n) {
  emit(ppcSubfc(R0, rB(n), rA(n)));
  signedLess(n, rB(n));
}

void lessOrEqualUnsigned(AbstractOperation* n) {
  emit(ppcSubfc(rD(n), rA(n), rB(n)));
  carrySet(n);
}

void lessOrEqualSigned(AbstractOperation* n) {
  emit(ppcRldicl(R11, rA(n), 1, 63));
  emit(ppcSradi(R0, rB(n), 63));
  emit(ppcSubfc(rD(n), rA(n), rB(n)));
  emit(ppcAdde(rD(n), R0, R11));
}

void equalImmediate(AbstractOperation* n) {
  if (d(n) == 0) {
    isZero(rD(n), rA(n));
    return;
  }
  if (fitsSigned16(d(n))) {
    emit(ppcCmpdi(0, rA(n), d(n)));
  } else {
    loadD(n);
    emit(ppcCmpld(0, rA(n), R0));
  }
  equalBit(n);
}

void notEqualImmediate(AbstractOperation* n) {
  if (d(n) == 0) {
    isZero(rD(n), rA(n));
    emit(ppcXori(rD(n), rD(n), 1));
    return;
  }
  if (fitsSigned16(d(n))) {
    emit(ppcSubfic(R0, rA(n), d(n)));
  } else {
    loadD(n);
    emit(ppcSubf(R0, rA(n), R0));
  }
  r0IsNotZero(n);
}

void lessUnsignedImmediate(AbstractOperation* n) {
  loadD(n);
  emit(ppcSubfc(rD(n), R0, rA(n)));
  carryClear(n);
}

void greaterOrEqualUnsignedImmediate(AbstractOperation* n) {
  loadD(n);
  emit(ppcSubfc(rD(n), R0, rA(n)));
  carrySet(n);
}

void lessSignedImmediate(AbstractOperation* n) {
  loadD(n);
  emit(ppcSubfc(R11, R0, rA(n)));
  signedLess(n, R0);
}

void greaterOrEqualSignedImmediate(AbstractOperation* n) {
  loadD(n);
  emit(ppcSradi(R11, rA(n), 63));
  emit(ppcSubfc(rD(n), R0, rA(n)));
  if (d(n) >= 0) {
    emit(ppcAddze(rD(n), R11));
    return;
  }
  emit(ppcLi(R0, 1));
  emit(ppcAdde(rD(n), R11, R0));
}

void lessOrEqualUnsignedImmediate(AbstractOperation* n) {
  subtractFromD(n);
  carrySet(n);
}

void greaterUnsignedImmediate(AbstractOperation* n) {
  subtractFromD(n);
  carryClear(n);
}

void lessOrEqualSignedImmediate(AbstractOperation* n) {
  emit(ppcRldicl(R11, rA(n), 1, 63));
  subtractFromD(n);
  emit(d(n) >= 0 ? ppcAddze(rD(n), R11) : ppcAddme(rD(n), R11));
}

void greaterSignedImmediate(AbstractOperation* n) {
  lessOrEqualSignedImmediate(n);
  emit(ppcXori(rD(n), rD(n), 1));
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/Compare64GeneratesTable.inc"
