#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"
#include "utilities/common/StaticLock.h"

// The reservation instructions are not executed: the run stops at them with result 1, NIP
// unchanged, and when the owner installed a list one met in translated code (NIP inside a
// code store, its end address included) is recorded there. The data-stream hints do
// nothing.

namespace {

void meetReservation(PPCTargetInterpreter* interpreter) {
  interpreter->result = TargetInterpreter::TRANSLATED_CODE_ACCESS;
  if (interpreter->faultingAccesses == nullptr) return;
  const std::uint64_t nip = interpreter->nip();
  bool inCodeStore = false;
  acquireStaticLockNoContext(&TargetCodeStoreMapper::lock);
  for (auto* node = TargetCodeStoreMapper::codeRanges.head; node != nullptr && !inCodeStore; node = node->next) {
    inCodeStore = node->item->start <= nip && nip <= node->item->end;
  }
  releaseStaticLockNoContext(&TargetCodeStoreMapper::lock);
  if (inCodeStore) interpreter->faultingAccesses->append(FaultingAccess{nip, 1});
}

}  // namespace

void PPCTargetInterpreter::decodeLwarx(PPCTargetInterpreterInstruction) { meetReservation(this); }
void PPCTargetInterpreter::decodeLdarx(PPCTargetInterpreterInstruction) { meetReservation(this); }
void PPCTargetInterpreter::decodeStwcx(PPCTargetInterpreterInstruction) { meetReservation(this); }
void PPCTargetInterpreter::decodeStdcx(PPCTargetInterpreterInstruction) { meetReservation(this); }

void PPCTargetInterpreter::decodeDss(PPCTargetInterpreterInstruction) {}
void PPCTargetInterpreter::decodeDst(PPCTargetInterpreterInstruction) {}
void PPCTargetInterpreter::decodeDstst(PPCTargetInterpreterInstruction) {}
