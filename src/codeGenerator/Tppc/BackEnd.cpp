/*
 * Defines the process-wide back-end pointer and the parts of BackEnd that set up, clear and
 * reposition its state, plus the lookup of a pinned register's context offset.
 */
#include "codeGenerator/Tppc/BackEnd.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"

BackEnd* theBackEnd = nullptr;

int getContextOffsetForTargetRegister(int hostRegister) {
  const PinnedRegisterRun* run = pinnedRunOf(hostRegister);
  if (run == nullptr) return -1;
  return (run->inXmmArea ? 0 : CONTEXT_REGISTERS) + 4 * pinnedSubjectRegister(hostRegister);
}

std::int32_t backEndFloatingPointGenerator = 0;

BackEnd::BackEnd() { backEndFloatingPointGenerator = BE_FLOATING_POINT_GENERATOR; }

BackEnd::~BackEnd() {
  unreversedRegions.clear();
  resetLabelState();
}

void BackEnd::setCurrentPosition(TargetAddress position) {
  TargetCodeBuffer* buffer = currentSection;
  // A buffer that has already failed stays failed, even for a position inside it.
  if (buffer->ok && position >= buffer->startAddress() && position < buffer->end) {
    buffer->current = reinterpret_cast<std::uint32_t*>(position);
  } else {
    buffer->ok = false;
  }
}
