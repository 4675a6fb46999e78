// The two halves of a floating-point load in subject byte order, which the scheduler places
// apart: the park reads the subject bytes (into a floating-point register through the
// stack, or reversed into a thread-context slot), the finish brings the value into its
// floating-point register. And the store of a floating-point value in subject byte order.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "codeGenerator/Tppc/SplitFloatLoads.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/NodeGenerateLinks.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

constexpr std::uint32_t DOUBLE_KIND = 4;
// The park's slot word when the picker found no free slot.
constexpr std::uint32_t NO_SLOT = 32;

bool isDouble(const AbstractOperation* node) { return node->dataKind == DOUBLE_KIND; }

// The byte displacement from r4 of split-load slot s.
std::int32_t slotDisplacement(std::uint32_t s) { return CONTEXT_SPLIT_LOAD_SLOTS + 8 * static_cast<std::int32_t>(s); }

std::uint32_t parkSlot(const AbstractOperation* park) {
  return static_cast<const SpillStoreExpr*>(static_cast<const Expression*>(park))->stackSlotWord;
}

void park(AbstractOperation* node) {
  const std::uint32_t address = slotField(node, 1), s = parkSlot(node);
  if (s >= NO_SLOT) {
    plantReversedFloatLoad(node, address, slotField(node, 0), isDouble(node));
    return;
  }
  recordFaultPoint(node);
  theBackEnd->emit(ppcLwbrx(R0, 0, address));
  if (isDouble(node)) {
    theBackEnd->emit(ppcAddi(R11, address, 4));
    recordFaultPoint(node);
    theBackEnd->emit(ppcLwbrx(R11, 0, R11));
    theBackEnd->emit(ppcRldimi(R0, R11, 32, 0));
    theBackEnd->emit(ppcStd(R0, slotDisplacement(s), R4));
  } else {
    theBackEnd->emit(ppcStw(R0, slotDisplacement(s), R4));
  }
}

// From the park's slot, or a copy of the park's register (nothing when it is this one's).
// The branch before the slot's load always comes: it only spaces the load from the park's
// store, and no result depends on it.
void finish(AbstractOperation* node) {
  const std::uint32_t s = parkSlot(node->operands[0]), d = slotField(node, 0);
  if (s < NO_SLOT) {
    theBackEnd->plantBranchToNextInstruction();
    theBackEnd->emit(isDouble(node) ? ppcLfd(d, slotDisplacement(s), R4) : ppcLfs(d, slotDisplacement(s), R4));
    return;
  }
  if (slotRegister(node, 0) != slotRegister(node, 1)) theBackEnd->emit(ppcFmr(d, slotField(node, 1)));
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/SplitFloatLoadGeneratesTable.inc"

void plantReversedFloatLoad(const AbstractOperation* node, std::uint32_t address, std::uint32_t value, bool isDouble) {
  recordFaultPoint(node);
  theBackEnd->emit(ppcLwbrx(R0, 0, address));
  theBackEnd->emit(ppcStw(R0, -4, R1));
  if (isDouble) {
    theBackEnd->emit(ppcAddi(R11, address, 4));
    recordFaultPoint(node);
    theBackEnd->emit(ppcLwbrx(R0, 0, R11));
    theBackEnd->emit(ppcStw(R0, -8, R1));
  }
  theBackEnd->plantBranchToNextInstruction();
  theBackEnd->emit(isDouble ? ppcLfd(value, -8, R1) : ppcLfs(value, -4, R1));
}

void BackEnd::plantStoreFloatReversed(GenerationObserver* observer, const AbstractOperation* node, TRegID base,
                                      TRegID index, TRegID value) {
  const auto record = [&] { observer->recordFaultPoint(getCurrentPosition(), 0, 0, 0); };
  if (isDouble(node)) {
    emit(ppcStfd(field5(value), -8, R1));
    emit(ppcAddi(R11, field5(base), 4));
    plantBranchToNextInstruction();
    emit(ppcLd(R0, -8, R1));
    record();
    emit(ppcStwbrx(R0, field5(index), field5(base)));
    emit(ppcRldicl(R0, R0, 32, 32));
    record();
    emit(ppcStwbrx(R0, field5(index), R11));
    return;
  }
  emit(ppcStfs(field5(value), -4, R1));
  plantBranchToNextInstruction();
  emit(ppcLwz(R0, -4, R1));
  record();
  emit(ppcStwbrx(R0, field5(index), field5(base)));
}
