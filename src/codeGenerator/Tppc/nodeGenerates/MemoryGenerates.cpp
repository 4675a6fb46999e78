// Loads and stores of one instruction: displacement forms d(A) and register-indexed forms
// (the index in RA, the base in RB), each memory word after a fault-point notification.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/NodeGenerateLinks.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

using Displacement = std::uint32_t (*)(std::uint32_t, std::int32_t, std::uint32_t);
using Indexed = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);

// The data register (the result of a load, the value of a store) at d(A).
template <Displacement form, unsigned dataSlot>
void displacementAccess(AbstractOperation* node) {
  recordFaultPoint(node);
  theBackEnd->emit(form(slotField(node, dataSlot), signedImmediate(node, 0), slotField(node, 1)));
}

// The byte load, then its sign extension (PowerPC has no sign-extending byte load).
void loadByteSigned(AbstractOperation* node) {
  displacementAccess<ppcLbz, 0>(node);
  theBackEnd->emit(ppcExtsb(slotField(node, 0), slotField(node, 0)));
}

// The doubleword forms and lwa hold only displacements that are multiples of 4 (the two low
// bits of the word are opcode bits). Any other displacement goes into r0 for the indexed
// form, with the base in RA: r0 in RA would read as 0.
template <Displacement form, Indexed indexedForm, unsigned dataSlot>
void doublewordAccess(AbstractOperation* node) {
  const std::int32_t d = signedImmediate(node, 0);
  const std::uint32_t data = slotField(node, dataSlot), base = slotField(node, 1);
  if ((d & 3) == 0) {
    recordFaultPoint(node);
    theBackEnd->emit(form(data, d, base));
    return;
  }
  theBackEnd->loadImmediate64(R0, static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
  recordFaultPoint(node);
  theBackEnd->emit(indexedForm(data, base, R0));
}

// Stores operand 1 at d(A) only when the low word of the guard (operand 2) is not zero.
void conditionalStore64(AbstractOperation* node) {
  theBackEnd->emit(ppcCmplwi(0, slotField(node, 3), 0));
  const std::uint16_t skip = gen::plantForwardBranch(gen::BO_IF_SET, gen::BI_EQ);
  doublewordAccess<ppcStd, ppcStdx, 2>(node);
  gen::bindForwardBranch(skip);
}

// The data register at A + index: the index (operand 1) in RA, the base (operand 0) in RB.
template <Indexed form, unsigned dataSlot>
void indexedAccess(AbstractOperation* node) {
  recordFaultPoint(node);
  theBackEnd->emit(form(slotField(node, dataSlot), slotField(node, 2), slotField(node, 1)));
}

void loadByteSignedIndexed(AbstractOperation* node) {
  indexedAccess<ppcLbzx, 0>(node);
  theBackEnd->emit(ppcExtsb(slotField(node, 0), slotField(node, 0)));
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/MemoryGeneratesTable.inc"
