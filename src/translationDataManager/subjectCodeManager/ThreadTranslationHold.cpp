/*
 * Switches translation off and on for the whole process through two flags that change together,
 * without nesting: a repeated hold returns before the flush, and a single release ends the hold
 * however often it was asked for.
 */
#include "translationDataManager/subjectCodeManager/ThreadTranslationHold.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"

void holdTranslationForThreads(ThreadContext* context) {
  if (translationHeldForThreads) return;
  translationHeldForThreads = true;
  translationSuspended = true;
  // The creator's return from the call goes through the run loop: nothing it left runs again.
  leaveCurrentPartition(context);
  context->restartRequested = 1;
  acquireCodeManagerLock(context);
  // Without a code manager only the flush is skipped; the hold still stands.
  if (theCodeManager != nullptr) theCodeManager->flushAllPartitions(context);
  releaseStaticLock(&codeManagerLock, context);
}

void releaseTranslationForThreads() {
  if (!translationHeldForThreads) return;
  translationHeldForThreads = false;
  translationSuspended = false;
}
