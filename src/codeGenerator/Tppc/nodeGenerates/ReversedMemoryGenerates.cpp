// Accesses of more than one plain instruction: integers and floating-point values in
// reversed byte order, 128-bit vectors (aligned, or as two doublewords through the stack
// for any alignment), and 64-bit moves between the general and floating-point registers.
// The 16 bytes below the stack pointer are their scratch; r0 and r11 are free to use.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "codeGenerator/Tppc/SplitFloatLoads.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/NodeGenerateLinks.h"
#include "irManager/common/GenerationContext.h"
#include "utilities/Tlinux/HostTrap.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

using Indexed = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);
using Extension = std::uint32_t (*)(std::uint32_t, std::uint32_t);

std::uint32_t noExtension(std::uint32_t, std::uint32_t) { return 0; }

// The reversed load or store of the data register at A, then the load's sign extension.
template <Indexed form, unsigned dataSlot, Extension extend = noExtension>
void reversedAccess(AbstractOperation* node) {
  recordFaultPoint(node);
  theBackEnd->emit(form(slotField(node, dataSlot), 0, slotField(node, 1)));
  if (extend != noExtension) theBackEnd->emit(extend(slotField(node, 0), slotField(node, 0)));
}

// One ld, then the doubleword reversed as two words through r1-8: the word at r1-8 becomes
// the low half, the one at r1-4 the high half.
void load64Reversed(AbstractOperation* node) {
  const std::uint32_t d = slotField(node, 0);
  recordFaultPoint(node);
  theBackEnd->emit(ppcLd(d, 0, slotField(node, 1)));
  theBackEnd->emit(ppcStd(d, -8, R1));
  theBackEnd->emit(ppcLi(R0, -8));
  theBackEnd->emit(ppcLwbrx(d, R1, R0));
  theBackEnd->emit(ppcLi(R0, -4));
  theBackEnd->emit(ppcLwbrx(R11, R1, R0));
  theBackEnd->emit(ppcRldimi(d, R11, 32, 0));
}

// The reversed high word at r1-4 and low word at r1-8, then one std to A.
void store64Reversed(AbstractOperation* node) {
  const std::uint32_t value = slotField(node, 2);
  theBackEnd->loadImmediate64(R0, static_cast<std::uint64_t>(-4));
  theBackEnd->emit(ppcSradi(R11, value, 32));
  theBackEnd->emit(ppcStwbrx(R11, R1, R0));
  theBackEnd->loadImmediate64(R0, static_cast<std::uint64_t>(-8));
  theBackEnd->emit(ppcStwbrx(value, R1, R0));
  theBackEnd->emit(ppcLd(R0, -8, R1));
  recordFaultPoint(node);
  theBackEnd->emit(ppcStd(R0, 0, slotField(node, 1)));
}

template <bool isDouble>
void loadFloatReversed(AbstractOperation* node) {
  plantReversedFloatLoad(node, slotField(node, 1), slotField(node, 0), isDouble);
}

void storeFloatReversed(AbstractOperation* node) {
  theBackEnd->plantStoreFloatReversed(node->context()->observer, node, slotRegister(node, 1), R0,
                                      slotRegister(node, 2));
}

std::uint64_t extended(std::int32_t value) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(value)); }

// d and d + 8 as the 32-bit sum, both sign-extended.
std::uint64_t displacement(const AbstractOperation* node) { return extended(signedImmediate(node, 0)); }
std::uint64_t secondDisplacement(const AbstractOperation* node) {
  return extended(static_cast<std::int32_t>(node->immediates[0] + 8u));
}

// The alignment trap in front of an aligned access that asks for it: r0 takes the four low
// bits of A + d (A + (d AND 15) has the same), and the trap word fires when they are not 0.
// It is a fault point of the access's instruction, before any of its effects.
void trapIfMisaligned(const AbstractOperation* node) {
  const std::uint32_t base = slotField(node, 1);
  const std::int32_t low = signedImmediate(node, 0) & 15;
  if (low != 0) {
    theBackEnd->emit(ppcAddi(R0, base, low));
    theBackEnd->emit(ppcRldicl(R0, R0, 0, 60));
  } else {
    theBackEnd->emit(ppcRldicl(R0, base, 0, 60));
  }
  recordFaultPoint(node);
  theBackEnd->emit(HOST_ALIGNMENT_TRAP_INSTRUCTION);
}

// The aligned vector forms: A + d, d in r0 (they ignore the four low address bits).
template <Indexed form, unsigned dataSlot>
void alignedVectorAccess(AbstractOperation* node) {
  if (node->hasFlag(NodeFlag::ALIGNMENT_TRAP)) trapIfMisaligned(node);
  theBackEnd->loadImmediate64(R0, displacement(node));
  recordFaultPoint(node);
  theBackEnd->emitVector(form(slotField(node, dataSlot), slotField(node, 1), R0));
}

// The 16 bytes at A + d as two doublewords into r1-16 and r1-8, then the quadword.
void loadVectorViaStack(AbstractOperation* node) {
  const std::uint32_t base = slotField(node, 1);
  theBackEnd->loadImmediate64(R0, displacement(node));
  recordFaultPoint(node);
  theBackEnd->emit(ppcLdx(R0, base, R0));
  theBackEnd->emit(ppcStd(R0, -16, R1));
  theBackEnd->loadImmediate64(R0, secondDisplacement(node));
  recordFaultPoint(node);
  theBackEnd->emit(ppcLdx(R0, base, R0));
  theBackEnd->emit(ppcStd(R0, -8, R1));
  theBackEnd->loadImmediate64(R0, static_cast<std::uint64_t>(-16));
  theBackEnd->emitVector(ppcLvx(slotField(node, 0), R1, R0));
}

// The vector to r1-16, then its two doublewords to A + d and A + d + 8; the data goes
// through r0, so the displacements go through r11.
void storeVectorViaStack(AbstractOperation* node) {
  if (node->hasFlag(NodeFlag::ALIGNMENT_TRAP)) trapIfMisaligned(node);
  const std::uint32_t base = slotField(node, 1);
  theBackEnd->loadImmediate64(R0, static_cast<std::uint64_t>(-16));
  theBackEnd->emitVector(ppcStvx(slotField(node, 2), R1, R0));
  theBackEnd->loadImmediate64(R11, displacement(node));
  theBackEnd->emit(ppcLd(R0, -16, R1));
  recordFaultPoint(node);
  theBackEnd->emit(ppcStdx(R0, base, R11));
  theBackEnd->loadImmediate64(R11, secondDisplacement(node));
  theBackEnd->emit(ppcLd(R0, -8, R1));
  recordFaultPoint(node);
  theBackEnd->emit(ppcStdx(R0, base, R11));
}

void moveGprToFpr(AbstractOperation* node) {
  theBackEnd->emit(ppcStd(slotField(node, 1), -8, R1));
  theBackEnd->emit(ppcLfd(slotField(node, 0), -8, R1));
}

void moveFprToGpr(AbstractOperation* node) {
  theBackEnd->emit(ppcStfd(slotField(node, 1), -8, R1));
  theBackEnd->emit(ppcLd(slotField(node, 0), -8, R1));
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/ReversedMemoryGeneratesTable.inc"
