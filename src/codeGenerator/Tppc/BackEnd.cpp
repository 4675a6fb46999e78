#include "codeGenerator/Tppc/BackEnd.h"

#include "translationDataManager/glueLayout/GlueOffsets.h"

BackEnd* theBackEnd = nullptr;

int getSubjectRegisterForTargetRegister(int hostRegister) { return pinnedSubjectRegister(hostRegister); }

int getContextOffsetForTargetRegister(int hostRegister) {
  const PinnedRegisterRun* run = pinnedRunOf(hostRegister);
  if (run == nullptr) return -1;
  return (run->inXmmArea ? 0 : CONTEXT_REGISTERS) + 4 * pinnedSubjectRegister(hostRegister);
}
