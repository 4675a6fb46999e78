#include "fuse/common/FuseLinks.h"

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

int noRunLoop(ThreadContext*, RestartRecord*) {
  reportInternalError("The process has no run loop.");
  return 1;
}
void noTurn(ThreadContext*, bool) {}
void noTurnToWaitFor(ThreadContext*, SubjectExecutionState) {}
void alwaysConsistent(ThreadContext*) {}
int noTranslator(int, char**, char**) {
  reportInternalError("The process has no translator to start.");
  return 1;
}
const char* noProgramPath() { return nullptr; }
void leaveTranslator(X86CompatibilityTag, std::uint32_t, ThreadContext* context) { context->inTranslator = 0; }

}  // namespace

namespace FuseLinks {

int (*enterRunLoop)(ThreadContext*, RestartRecord*) = &noRunLoop;
void (*releaseTurn)(ThreadContext*, bool) = &noTurn;
void (*waitForTurnAtSafePoint)(ThreadContext*, SubjectExecutionState) = &noTurnToWaitFor;
void (*ensureMemoryConsistent)(ThreadContext*) = &alwaysConsistent;
int (*startTranslator)(int, char**, char**) = &noTranslator;
const char* (*subjectProgramPath)() = &noProgramPath;
void (*serviceInterruptAtSafePoint)(X86CompatibilityTag, std::uint32_t, ThreadContext*) = &leaveTranslator;

}  // namespace FuseLinks
