// The flushing test build of the translator: every block is translated on its first entry,
// and every few system calls ask for a flush of every translation; the code a flush releases
// is overwritten with trap words first, so a return into it dies by SIGTRAP.
#include <atomic>

#include "interpreter/common/TranslationThreshold.h"
#include "translationController/common/EditionDefaults.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/targetCodeStore/ReleasedCodeTraps.h"

namespace {

constexpr unsigned CALLS_BETWEEN_FLUSHES = 4;

std::atomic<unsigned> systemCalls{0};

void requestFlushEveryFewCalls(ThreadContext* /*context*/) {
  if (systemCalls.fetch_add(1) % CALLS_BETWEEN_FLUSHES != CALLS_BETWEEN_FLUSHES - 1) return;
  if (theCodeManager != nullptr) theCodeManager->setFlushRequested();
}

void translateOnFirstEntryAndFlush() {
  INTERPRET_ONLY = false;
  TRANSLATION_THRESHOLD = 0;
  systemCallHook = &requestFlushEveryFewCalls;
  TargetCodeStoreLinks::trapReleasedCode = true;
}

const bool installed = (applyBuildDefaults = &translateOnFirstEntryAndFlush, true);

}  // namespace
