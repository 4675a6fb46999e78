// The vector transfer nodes: values cross between the vector registers and the general and
// floating-point registers through the 16 bytes below the stack pointer (r1-16 to r1-1, in
// the area the calling convention leaves to running code; r1-16 is 16-byte aligned), one
// vector store or load on the vector side with r0 = -16 as its index, scalar stores and loads
// of the lanes on the other. Lane j counts from the least significant end in both run byte
// orders: the lanes' displacements are chosen by the run byte order when the code is made.
// The splits and joins of 64-bit general-register values rotate and mask.
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "translationDataManager/common/RunModeWords.h"

using namespace gen;

namespace {

constexpr std::uint32_t LITTLE_ENDIAN_RUN = 1;
constexpr std::int32_t SCRATCH = -16;

bool littleEndian() { return glueSelector == LITTLE_ENDIAN_RUN; }
std::int32_t slot32(std::uint32_t j) { return littleEndian() ? SCRATCH + 4 * static_cast<std::int32_t>(j) : -4 - 4 * static_cast<std::int32_t>(j); }
std::int32_t slot64(std::uint32_t j) { return littleEndian() ? SCRATCH + 8 * static_cast<std::int32_t>(j) : -8 - 8 * static_cast<std::int32_t>(j); }

void scratchIndex() { theBackEnd->loadImmediate64(R0, static_cast<std::uint64_t>(std::int64_t{SCRATCH})); }
void loadVector(AbstractOperation* n) { theBackEnd->emitVector(ppcLvx(rD(n), R1, R0)); }
void storeOperandVector(AbstractOperation* n) {
  scratchIndex();
  theBackEnd->emitVector(ppcStvx(rA(n), R1, R0));
}

// Result j's register, or -1 when the result is not used.
std::int32_t resultRegister(AbstractOperation* n, unsigned j) {
  AbstractOperation* result = n->getResult(j);
  const std::int16_t slot = result->registerSlots[0];
  if (slot < 0 || result->useCount <= 0) return -1;
  return slot & 31;
}

// Vectors built from scalars: every operand stored into its lane, then the vector loaded.
template <std::uint32_t (*STORE)(std::uint32_t, std::int32_t, std::uint32_t), std::int32_t (*SLOT)(std::uint32_t)>
void fromScalars(AbstractOperation* n) {
  for (std::uint32_t j = 0; j < n->operandCount; ++j) emit(STORE(slotField(n, 1 + j), SLOT(j), R1));
  scratchIndex();
  loadVector(n);
}

void fromGpr64(AbstractOperation* n) {
  theBackEnd->loadImmediate64(R0, std::uint64_t{0});
  emit(ppcStd(rA(n), slot64(0), R1));
  emit(ppcStd(R0, slot64(1), R1));
  scratchIndex();
  loadVector(n);
}

// Scalars taken from a vector: the vector stored, then every used result loaded from its lane.
template <std::uint32_t (*LOAD)(std::uint32_t, std::int32_t, std::uint32_t), std::int32_t (*SLOT)(std::uint32_t)>
void toScalars(AbstractOperation* n) {
  storeOperandVector(n);
  for (std::uint32_t j = 0; j < n->resultCount; ++j) {
    const std::int32_t r = resultRegister(n, j);
    if (r >= 0) emit(LOAD(static_cast<std::uint32_t>(r), SLOT(j), R1));
  }
}

// One lane: element 0 or the immediate's.
template <std::uint32_t (*LOAD)(std::uint32_t, std::int32_t, std::uint32_t), std::int32_t (*SLOT)(std::uint32_t),
          bool BY_IMMEDIATE>
void toScalar(AbstractOperation* n) {
  storeOperandVector(n);
  emit(LOAD(rD(n), SLOT(BY_IMMEDIATE ? immediate(n, 0) : 0), R1));
}

template <std::uint32_t (*STORE)(std::uint32_t, std::int32_t, std::uint32_t), std::int32_t (*SLOT)(std::uint32_t)>
void insertScalar(AbstractOperation* n) {
  storeOperandVector(n);
  emit(STORE(rB(n), SLOT(immediate(n, 0)), R1));
  loadVector(n);
}

// The joins compute in operand 0's register, which the allocator gives the result.
void joinPair(AbstractOperation* n) { emit(ppcRldimi(rD(n), rB(n), 32, 0)); }
void joinQuad(AbstractOperation* n) {
  emit(ppcRldimi(rD(n), rB(n), 48, 0));
  emit(ppcRldimi(rD(n), slotField(n, 3), 32, 16));
  emit(ppcRldimi(rD(n), slotField(n, 4), 16, 32));
}

// The splits read operand 0 after each result is written: no result shares its register.
void splitPair(AbstractOperation* n) {
  const std::int32_t low = resultRegister(n, 0), high = resultRegister(n, 1);
  if (low >= 0) emit(ppcClrldi(static_cast<std::uint32_t>(low), rA(n), 32));
  if (high >= 0) emit(ppcRldicl(static_cast<std::uint32_t>(high), rA(n), 32, 32));
}
void splitQuad(AbstractOperation* n) {
  const std::uint32_t rotations[] = {0, 16, 32, 48};
  for (unsigned j = 0; j < 4; ++j) {
    const std::int32_t r = resultRegister(n, j);
    if (r < 0) continue;
    if (j == 0)
      emit(ppcClrldi(static_cast<std::uint32_t>(r), rA(n), 48));
    else
      emit(ppcRldicl(static_cast<std::uint32_t>(r), rA(n), rotations[j], 48));
  }
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/VectorTransferGeneratesTable.inc"
