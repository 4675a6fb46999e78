// The register constraints of the nodes whose code calls a run-time routine.
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/RoutineCallConstraints.h"

namespace {

// f0-f13: host registers 32-45; v0-v19: 64-83.
constexpr std::uint64_t VOLATILE_FLOATS = ((std::uint64_t{1} << 14) - 1) << 32;
// The set's second word starts at host register 64, so v0-v19 are its bits 0 to 19 (0xFFFFF),
// while f0-f13 are bits 32 to 45 of the first word.
constexpr std::uint64_t VOLATILE_VECTORS = (std::uint64_t{1} << 20) - 1;

void routineCallConstraints(AbstractOperation* node, RegisterConstraints* record) {
  // The qualified call runs the base version. An unqualified one would dispatch to the node's own
  // override, which calls this function again, without end.
  node->AbstractOperation::fillRegisterConstraints(record);
  clobberRoutineVolatileRegisters(record);
}

}  // namespace

void clobberRoutineVolatileRegisters(RegisterConstraints* record) {
  // Replaces the whole set instead of adding to it, so clobbers recorded earlier are dropped and a
  // node that needs more must add them afterwards.
  record->clobbered = RegisterSet{{VOLATILE_FLOATS, VOLATILE_VECTORS}};
}

void ConvertInt64ToExtendedCallExpr::fillRegisterConstraints(RegisterConstraints* r) { routineCallConstraints(this, r); }
void ConvertExtendedToInt32CallExpr::fillRegisterConstraints(RegisterConstraints* r) { routineCallConstraints(this, r); }
void ConvertExtendedToInt64CallExpr::fillRegisterConstraints(RegisterConstraints* r) { routineCallConstraints(this, r); }
void AddExtendedCallExpr::fillRegisterConstraints(RegisterConstraints* r) { routineCallConstraints(this, r); }
void SubExtendedCallExpr::fillRegisterConstraints(RegisterConstraints* r) { routineCallConstraints(this, r); }
void MulExtendedCallExpr::fillRegisterConstraints(RegisterConstraints* r) { routineCallConstraints(this, r); }
void DivExtendedCallExpr::fillRegisterConstraints(RegisterConstraints* r) { routineCallConstraints(this, r); }
void ConvertExtendedToSingleCallExpr::fillRegisterConstraints(RegisterConstraints* r) { routineCallConstraints(this, r); }
void ConvertExtendedToDoubleCallExpr::fillRegisterConstraints(RegisterConstraints* r) { routineCallConstraints(this, r); }
