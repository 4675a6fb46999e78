// The operations of the x86-specific classes: their generate goes to the generator the code
// generator registered for the class, and the register constraints of the locked and the
// string nodes name the scratch registers their sequences use.
#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/NodeGenerateLinks.h"

namespace {

void generateRegistered(AbstractOperation* node) {
  if (NodeGenerateLinks::Generate g = NodeGenerateLinks::find(typeid(*node))) return g(node);
  reportInternalError("Reached an unimplemented generate.");
}

// The general scratch registers of a locked node: a byte or halfword works as a lane of its
// aligned word.
void lockedScratch(AbstractOperation* node, RegisterConstraints* record, std::uint32_t word) {
  node->AbstractOperation::fillRegisterConstraints(record);
  record->counts[0] = node->sizeType == 2 ? word : 6;
}

void bitTestScratch(AbstractOperation* node, RegisterConstraints* record) {
  node->AbstractOperation::fillRegisterConstraints(record);
  record->counts[0] = node->sizeType == 2 ? 2 : 3;
}

// The count, the two addresses (or address and value) and two elements.
void stringScratch(AbstractOperation* node, RegisterConstraints* record) {
  node->AbstractOperation::fillRegisterConstraints(record);
  record->counts[0] = 5;
}

}  // namespace

// The descriptor lookup: index, table bit, record, base, limit, flags and page bit.
void X86ThreeOperandExpr::fillRegisterConstraints(RegisterConstraints* record) {
  AbstractOperation::fillRegisterConstraints(record);
  record->counts[0] = 7;
}

void X86DivideExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void X86FldenvExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void X86FclexExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void StringMoveExpr::generate() { generateRegistered(this); }
void StringStoreExpr::generate() { generateRegistered(this); }
void StringLodsExpr::generate() { generateRegistered(this); }
void StringCompareExpr::generate() { generateRegistered(this); }
void StringScanExpr::generate() { generateRegistered(this); }

void AtomicNotExpr::fillRegisterConstraints(RegisterConstraints* record) { lockedScratch(this, record, 1); }
void AtomicNegExpr::fillRegisterConstraints(RegisterConstraints* record) { lockedScratch(this, record, 1); }
void AtomicAddExpr::fillRegisterConstraints(RegisterConstraints* record) { lockedScratch(this, record, 1); }
void AtomicSubExpr::fillRegisterConstraints(RegisterConstraints* record) { lockedScratch(this, record, 1); }
void AtomicAndExpr::fillRegisterConstraints(RegisterConstraints* record) { lockedScratch(this, record, 1); }
void AtomicOrExpr::fillRegisterConstraints(RegisterConstraints* record) { lockedScratch(this, record, 1); }
void AtomicXorExpr::fillRegisterConstraints(RegisterConstraints* record) { lockedScratch(this, record, 1); }
void AtomicXchgExpr::fillRegisterConstraints(RegisterConstraints* record) { lockedScratch(this, record, 1); }
void AtomicCmpxchgExpr::fillRegisterConstraints(RegisterConstraints* record) { lockedScratch(this, record, 1); }
void AtomicBTSExpr::fillRegisterConstraints(RegisterConstraints* record) { bitTestScratch(this, record); }
void AtomicBTRExpr::fillRegisterConstraints(RegisterConstraints* record) { bitTestScratch(this, record); }
void AtomicBTCExpr::fillRegisterConstraints(RegisterConstraints* record) { bitTestScratch(this, record); }
void StringMoveExpr::fillRegisterConstraints(RegisterConstraints* record) { stringScratch(this, record); }
void StringStoreExpr::fillRegisterConstraints(RegisterConstraints* record) { stringScratch(this, record); }
void StringLodsExpr::fillRegisterConstraints(RegisterConstraints* record) { stringScratch(this, record); }
void StringCompareExpr::fillRegisterConstraints(RegisterConstraints* record) { stringScratch(this, record); }
void StringScanExpr::fillRegisterConstraints(RegisterConstraints* record) { stringScratch(this, record); }
