// The register constraints of the node classes whose code needs more than the default.
#include "irManager/common/IR.h"

void MaxDoubleExpr::fillRegisterConstraints(RegisterConstraints* record) {
  AbstractOperation::fillRegisterConstraints(record);
  // The result is computed in the register of operand 0.
  for (std::uint32_t k = 0; k < RegisterConstraints::MAX_RESULTS; ++k) record->pairing[k][0] = 1;
  record->pairing[0][0] = 2;
}
