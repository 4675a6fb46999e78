/*
 * Takes the three locks ahead of a fork and gives them back after it, so that none of them is held
 * by some other thread at the moment the process is copied. A child has only the forking thread,
 * and nobody there could release such a lock.
 */
#include "generationController/common/TranslationLock.h"

#include "interpreter/Sx86/InterpreterAtomicLock.h"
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

bool holdsTranslationLock(BaseThreadContext* context) { return isStaticLockHeldBy(&translationLock, context); }
