/*
 * Holds replaceable function pointers, each preset to a local fallback, so a call through one
 * reaches a real function even before another is installed. The fallbacks for the run loop and the
 * translator report an internal error and return 1, while the others do nothing, answer false or
 * null, or do a reduced form of the work.
 */
#include "fuse/common/FuseLinks.h"

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/Tlinux/OrderedAccess.h"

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
bool noStackGrowth(ThreadContext*, SubjectAddress) { return false; }
// Despite its name it reports every range as inaccessible instead of letting it pass.
bool noMemoryChecks(ThreadContext*, SubjectAddress, std::uint32_t, bool, bool) { return false; }
// Stores just the three leading words, at offsets 0, 4 and 8; whatever follows them at address
// keeps its old contents.
void putSiginfoHead(SubjectAddress address, const siginfo_t* info) {
  const int words[] = {info->si_signo, info->si_errno, info->si_code};
  for (int i = 0; i < 3; ++i) {
    storeReleaseSwapped32(reinterpret_cast<volatile void*>(static_cast<std::uintptr_t>(address) + 4 * i),
                          static_cast<std::uint32_t>(words[i]));
  }
}

}  // namespace

namespace FuseLinks {

// Function addresses are constant initialisers, so these pointers are set before any constructor
// of a global object runs.
int (*enterRunLoop)(ThreadContext*, RestartRecord*) = &noRunLoop;
void (*releaseTurn)(ThreadContext*, bool) = &noTurn;
void (*waitForTurnAtSafePoint)(ThreadContext*, SubjectExecutionState) = &noTurnToWaitFor;
void (*ensureMemoryConsistent)(ThreadContext*) = &alwaysConsistent;
int (*startTranslator)(int, char**, char**) = &noTranslator;
const char* (*subjectProgramPath)() = &noProgramPath;
void (*serviceInterruptAtSafePoint)(X86CompatibilityTag, std::uint32_t, ThreadContext*) = &leaveTranslator;
bool (*tryToAllocateMoreSubjectStack)(ThreadContext*, SubjectAddress) = &noStackGrowth;
bool (*isSubjectRangeAccessibleUnlocked)(ThreadContext*, SubjectAddress, std::uint32_t, bool, bool) = &noMemoryChecks;
void (*putSiginfo)(SubjectAddress, const siginfo_t*) = &putSiginfoHead;

}  // namespace FuseLinks
