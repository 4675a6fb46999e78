#include "generationController/common/TranslationLock.h"

#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"

void acquireTranslationLocksBeforeFork(BaseThreadContext* context) {
  acquireStaticLock(&interpreterAtomicLock, context);
  acquireStaticLock(&translationLock, context);
  acquireCodeManagerLock(context);
}

void releaseTranslationLocksAfterFork(BaseThreadContext* context) {
  releaseStaticLock(&codeManagerLock, context);
  releaseStaticLock(&translationLock, context);
  releaseStaticLock(&interpreterAtomicLock, context);
}

namespace {

bool holdsTranslationLock(BaseThreadContext* context) { return isStaticLockHeldBy(&translationLock, context); }

const bool forkLocksLinked = (MachineStateLinks::acquireTranslationLocksBeforeFork = &acquireTranslationLocksBeforeFork,
                              MachineStateLinks::releaseTranslationLocksAfterFork = &releaseTranslationLocksAfterFork,
                              MachineStateLinks::holdsTranslationLock = &holdsTranslationLock, true);

}  // namespace
