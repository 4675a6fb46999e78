#include "codeGenerator/common/NodeGenerateRegistration.h"

#include "codeGenerator/Tppc/NodeGenerates.h"

void registerNodeGenerates() {
  registerExitGenerates();
  registerRegisterNodeGenerates();
  registerFloatGenerates();
  registerSpillCopyGenerates();
  registerMemoryGenerates();
  registerReversedMemoryGenerates();
  registerSplitFloatLoadGenerates();
  registerIntegerGenerates();
  registerShiftGenerates();
  registerConditionGenerates();
  registerLabelBranchGenerates();
  registerUnimplementedGenerates();
  registerInteger64Generates();
  registerCompare64Generates();
  registerVectorGenerates();
  registerAtomicGenerates();
  registerStringGenerates();
  registerTimeBaseAndDescriptorGenerates();
  registerRoutineCallGenerates();
  registerX87Generates();
  registerExtendedGenerates();
  registerVectorTransferGenerates();
}
