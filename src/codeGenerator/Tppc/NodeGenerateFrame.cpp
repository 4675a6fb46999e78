/*
 * Reads a node's register slots and immediates for the generators and reports fault points to the
 * observer.
 */
#include "codeGenerator/Tppc/NodeGenerateFrame.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "irManager/common/AbstractOperation.h"
#include "irManager/common/GenerationContext.h"

// Drops the bank: f3 is register 35, and 35 & 31 gives 3.
std::uint32_t slotField(const AbstractOperation* node, unsigned slot) { return field5(slotRegister(node, slot)); }

TRegID slotRegister(const AbstractOperation* node, unsigned slot) { return node->registerSlots[slot]; }

std::int32_t signedImmediate(const AbstractOperation* node, unsigned i) {
  return static_cast<std::int32_t>(node->immediates[i]);
}

void recordFaultPoint(const AbstractOperation* node) {
  // Call before emitting the word, while the current position is still its own.
  node->context()->observer->recordFaultPoint(theBackEnd->getCurrentPosition(), 0, 0, 0);
}
