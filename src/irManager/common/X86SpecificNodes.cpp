// The operations of the x86-specific classes: the classes the back end has no code for report
// reaching their generate, and the register constraints of the locked and the string nodes
// name the scratch registers their sequences use (and the string nodes where their loops keep
// the subject's registers).
#include <initializer_list>

#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"

namespace {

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

// The subject registers the string loops keep: EAX, ECX, ESI and EDI.
constexpr std::uint32_t EAX = 0, ECX = 1, ESI = 6, EDI = 7;
// Where a string loop keeps a subject register at its fault points: the register of result
// -location, or CTR (no register).
constexpr std::int32_t IN_COUNT_REGISTER = AbstractOperation::NO_REGISTER_SLOT;

struct RegisterLocation {
  std::uint32_t subjectRegister;
  std::int32_t location;
};

// The string loops work in their results, so no result shares an operand's register; word
// MOVS and STOS ask one scratch register for their unrolled form. The observer hears where
// the loop keeps each subject register.
void stringRegisters(AbstractOperation* node, RegisterConstraints* record, std::initializer_list<RegisterLocation> kept,
                     bool unrolls = false) {
  node->AbstractOperation::fillRegisterConstraints(record);
  for (std::uint32_t j = 0; j < node->resultCount && j < RegisterConstraints::MAX_RESULTS; ++j)
    for (std::uint32_t i = 0; i < 3; ++i) record->pairing[j][i] = 1;
  record->counts[0] = unrolls && node->sizeType == 2 && generationOptions.simpleStringLoop == 0 ? 1 : 0;
  for (const RegisterLocation& where : kept)
    node->context()->observer->recordRegisterLocation(where.subjectRegister, where.location);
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
void StringMoveExpr::fillRegisterConstraints(RegisterConstraints* record) {
  stringRegisters(this, record, {{ECX, IN_COUNT_REGISTER}, {ESI, -1}, {EDI, -2}}, true);
}
void StringStoreExpr::fillRegisterConstraints(RegisterConstraints* record) {
  stringRegisters(this, record, {{ECX, IN_COUNT_REGISTER}, {EDI, -1}}, true);
}
void StringLodsExpr::fillRegisterConstraints(RegisterConstraints* record) {
  stringRegisters(this, record, {{ECX, IN_COUNT_REGISTER}, {ESI, -1}, {EAX, -2}});
}
void StringCompareExpr::fillRegisterConstraints(RegisterConstraints* record) {
  stringRegisters(this, record, {{ECX, 0}, {EDI, -1}, {ESI, -3}});
}
void StringScanExpr::fillRegisterConstraints(RegisterConstraints* record) {
  stringRegisters(this, record, {{ECX, 0}, {EDI, -1}});
}
