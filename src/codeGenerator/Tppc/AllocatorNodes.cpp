/*
 * Builds the copy, spill-store and reload nodes of the register allocator. Each constructor takes
 * the node's register kind from its one host-register operand (for a copy, the destination), so
 * the kind follows the register's number range.
 */
#include "codeGenerator/Tppc/AllocatorNodes.h"

#include "irManager/common/IR.h"

static_assert(sizeof(CopyRegDest) <= sizeof(LargestExpressionType), "a copy fits a node slot");
static_assert(sizeof(SaveStateDest) <= sizeof(LargestExpressionType), "a spill store fits a node slot");
static_assert(sizeof(RestoreStateDest) <= sizeof(LargestExpressionType), "a reload fits a node slot");

// Both ranges are half-open; a number outside them, FIRST_CR and above included, counts as
// general.
std::uint32_t registerKindOf(TRegID r) {
  if (r >= FIRST_FPR && r < FIRST_VR) return REGISTER_KIND_FLOAT;
  if (r >= FIRST_VR && r < FIRST_CR) return REGISTER_KIND_VECTOR;
  return REGISTER_KIND_GENERAL;
}

CopyRegDest::CopyRegDest(TRegID destination, TRegID source) : ResultDestination(TYPE, 2, 6) {
  setRegisterKind(registerKindOf(destination));
  registerSlots[0] = destination;
  registerSlots[1] = source;
}

SaveStateDest::SaveStateDest(TRegID source, std::int16_t slot) : ResultDestination(TYPE, 2, 6) {
  setRegisterKind(registerKindOf(source));
  registerSlots[1] = source;
  immediateCount = 1;
  // A negative slot is sign-extended: -1 is stored as 0xFFFFFFFF.
  immediates[0] = static_cast<std::uint32_t>(slot);
}

RestoreStateDest::RestoreStateDest(TRegID destination, std::uint32_t word) : ResultDestination(TYPE, 2, 6) {
  setRegisterKind(registerKindOf(destination));
  registerSlots[0] = destination;
  immediateCount = 1;
  immediates[0] = word;
}
