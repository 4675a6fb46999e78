/*
 * Decides whether a thread may interpret at all, and moves it to the partition holding an address,
 * with two global locks held around the lookup.
 */
#include "interpreter/common/GenericSubjectInterpreter.h"

#include "interpreter/common/TranslationThreshold.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

bool GenericSubjectInterpreter::shouldInterpret() {
  if (INTERPRET_ONLY || forceInterpret != 0) return true;
  // A threshold of 0 refuses interpretation unless one of the two overrides above applies.
  return TRANSLATION_THRESHOLD != 0;
}

bool GenericSubjectInterpreter::enterPartitionFor(SubjectAddress address) {
  ThreadContext* context = threadContext;
  // Keep this order, memoryMapLock first and released last: taking the two the other way round
  // could deadlock.
  acquireMemoryManagerLock(context);
  acquireCodeManagerLock(context);
  const bool held = theCodeManager->holdsAddress(address);
  context->currentPartition = held ? theCodeManager->acquirePartition(context, address) : nullptr;
  releaseStaticLock(&codeManagerLock, context);
  releaseStaticLock(&memoryMapLock, context);
  return held;
}
