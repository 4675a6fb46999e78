// The 64-bit integer arithmetic, shift and extension nodes. Counts and bit numbers are
// taken modulo 64.
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"

using namespace gen;

namespace {

std::uint32_t count64(const AbstractOperation* n, unsigned i = 0) { return immediate(n, i) % 64; }

void multiply(AbstractOperation* n) { emit(ppcMulld(rD(n), rA(n), rB(n))); }
void multiplyHighSigned(AbstractOperation* n) { emit(ppcMulhd(rD(n), rA(n), rB(n))); }
void multiplyHighUnsigned(AbstractOperation* n) { emit(ppcMulhdu(rD(n), rA(n), rB(n))); }
void shiftLeft(AbstractOperation* n) { emit(ppcSld(rD(n), rA(n), rB(n))); }
void shiftRight(AbstractOperation* n) { emit(ppcSrd(rD(n), rA(n), rB(n))); }
void shiftRightSigned(AbstractOperation* n) { emit(ppcSrad(rD(n), rA(n), rB(n))); }
void signExtend(AbstractOperation* n) { emit(ppcExtsw(rD(n), rA(n))); }
void zeroExtend(AbstractOperation* n) { emit(ppcRlwinm(rD(n), rA(n), 0, 0, 31)); }
void countLeadingZeros(AbstractOperation* n) { emit(ppcCntlzd(rD(n), rA(n))); }
void countBytePopulations(AbstractOperation* n) { emit(ppcPopcntb(rD(n), rA(n))); }

// An addend from 0x7FFF8000 up has an adjusted high half of 0x8000, which addis would
// sign-extend: in 64 bits the sum would be off by 2^32, so such an addend goes through r0.
void addImmediate(AbstractOperation* n) {
  const std::uint32_t d = immediate(n, 0);
  if (static_cast<std::int32_t>(d) >= 0x7FFF8000) {
    theBackEnd->loadImmediate64(R0, d);
    emit(ppcAdd(rD(n), rA(n), R0));
    return;
  }
  plantAddImmediate(rD(n), rA(n), d, true);
}

void shiftLeftImmediate(AbstractOperation* n) { emit(ppcRldicr(rD(n), rA(n), count64(n), 63 - count64(n))); }
void shiftRightImmediate(AbstractOperation* n) {
  emit(ppcRldicl(rD(n), rA(n), (64 - count64(n)) % 64, count64(n)));
}
void shiftRightSignedImmediate(AbstractOperation* n) { emit(ppcSradi(rD(n), rA(n), count64(n))); }
void rotateLeftAndClear(AbstractOperation* n) { emit(ppcRldicl(rD(n), rA(n), count64(n, 0), count64(n, 1))); }

// rD = A with B rotated left by n inserted under the mask from bit m.
void insertBits(AbstractOperation* n) {
  const std::uint32_t source = prepareInsert(n);
  emit(ppcRldimi(rD(n), source, count64(n, 0), count64(n, 1)));
}

template <std::uint32_t (*Divide)(std::uint32_t, std::uint32_t, std::uint32_t)>
void divide(AbstractOperation* n) {
  plantZeroDivisorCheck(n, rB(n), true);
  emit(Divide(rD(n), rA(n), rB(n)));
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/Integer64GeneratesTable.inc"
