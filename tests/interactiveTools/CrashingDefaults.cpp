// The crashing test build of the translator: at the system call that the environment
// variable VEXA_TEST_CRASH_AT names ("NUMBER:fault" or "NUMBER:error"), the translator
// itself fails: it stores through an unmapped host address, or it raises an internal error.
// "start:fault" fails the same way at start-up, as soon as the subject is built (before the
// translator is ready to describe it).
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/CallRing.h"
#include "translationController/common/EditionDefaults.h"
#include "translationController/common/StartupLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"

namespace {

long markedCall = -1;
bool internalError = false;
SubjectExecutionState (*buildSubject)(ThreadContext* context) = nullptr;

void fault() {
  // Nothing is mapped at the first page of the host's address space.
  *static_cast<volatile std::uint32_t*>(reinterpret_cast<void*>(std::uintptr_t{0x10})) = 1;
}

void failAtTheMarkedCall(ThreadContext*) {
  // The hook runs as a call ends: the call is the newest of the thread's ring.
  if (lastSyscallsOfThread.count() == 0 || static_cast<long>(lastSyscallsOfThread.newest(0)) != markedCall) return;
  if (internalError) reportInternalError("The marked system call %ld failed the translator.", markedCall);
  fault();
}

// The subject is built (and the host signal actions are in place), but the translator is
// not ready yet.
SubjectExecutionState failAtStart(ThreadContext* context) {
  const SubjectExecutionState state = buildSubject(context);
  fault();
  return state;
}

void readTheMarkedCall() {
  const char* mark = std::getenv("VEXA_TEST_CRASH_AT");
  if (mark == nullptr) return;
  if (std::strcmp(mark, "start:fault") == 0) {
    buildSubject = StartupLinks::initialiseSubjectMachineState;
    StartupLinks::initialiseSubjectMachineState = &failAtStart;
    return;
  }
  char* end = nullptr;
  markedCall = std::strtol(mark, &end, 10);
  internalError = end != nullptr && std::strcmp(end, ":error") == 0;
  systemCallHook = &failAtTheMarkedCall;
}

const bool installed = (applyBuildDefaults = &readTheMarkedCall, true);

}  // namespace
