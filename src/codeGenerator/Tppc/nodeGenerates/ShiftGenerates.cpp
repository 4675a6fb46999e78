// The shift, rotate, bit-field, extension and byte-reversal nodes of 32-bit values. Counts
// and mask bits enter 5-bit fields: only their values modulo 32 count.
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"

using namespace gen;

namespace {

std::uint32_t count(const AbstractOperation* n, unsigned i = 0) { return immediate(n, i) % 32; }

void shiftLeft(AbstractOperation* n) { emit(ppcSlw(rD(n), rA(n), rB(n))); }
void shiftRight(AbstractOperation* n) { emit(ppcSrw(rD(n), rA(n), rB(n))); }
void shiftRightSigned(AbstractOperation* n) { emit(ppcSraw(rD(n), rA(n), rB(n))); }
void rotateLeft(AbstractOperation* n) { emit(ppcRlwnm(rD(n), rA(n), rB(n), 0, 31)); }
void signExtend8(AbstractOperation* n) { emit(ppcExtsb(rD(n), rA(n))); }
void signExtend16(AbstractOperation* n) { emit(ppcExtsh(rD(n), rA(n))); }

void shiftLeftImmediate(AbstractOperation* n) { emit(ppcRlwinm(rD(n), rA(n), count(n), 0, (31 - count(n)) % 32)); }
void shiftRightImmediate(AbstractOperation* n) {
  emit(ppcRlwinm(rD(n), rA(n), (32 - count(n)) % 32, count(n), 31));
}
void shiftRightSignedImmediate(AbstractOperation* n) { emit(ppcSrawi(rD(n), rA(n), count(n))); }
void rotateLeftImmediate(AbstractOperation* n) { emit(ppcRlwinm(rD(n), rA(n), count(n), 0, 31)); }
void rotateLeftAndMask(AbstractOperation* n) { emit(ppcRlwinm(rD(n), rA(n), count(n, 0), count(n, 1), count(n, 2))); }

void insert(AbstractOperation* n) {
  const std::uint32_t source = prepareInsert(n);
  emit(ppcRlwimi(rD(n), source, count(n, 0), count(n, 1), count(n, 2)));
}

// The byte reversals read their source after the first word has written rD, so a source
// in rD is first copied to r0.
std::uint32_t reversalSource(const AbstractOperation* n) {
  if (rD(n) != rA(n)) return rA(n);
  emit(ppcMr(R0, rA(n)));
  return R0;
}

void byteSwapWord(AbstractOperation* n) {
  const std::uint32_t source = reversalSource(n);
  emit(ppcRlwinm(rD(n), source, 8, 0, 31));
  emit(ppcRlwimi(rD(n), source, 24, 0, 7));
  emit(ppcRlwimi(rD(n), source, 24, 16, 23));
}

void byteSwapHalfword(AbstractOperation* n) {
  const std::uint32_t source = reversalSource(n);
  emit(ppcRlwinm(rD(n), source, 8, 0, 31));
  emit(ppcRlwimi(rD(n), source, 24, 24, 31));
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/ShiftGeneratesTable.inc"
