// The early test build of the translator: every block is translated on its first entry, and
// group blocks form after few executions.
#include "generationController/common/GenerationControllerSwitches.h"
#include "interpreter/common/TranslationThreshold.h"
#include "translationController/common/EditionDefaults.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

void translateOnFirstEntry() {
  INTERPRET_ONLY = false;
  TRANSLATION_THRESHOLD = 0;
  TRIGGER_THRESHOLD = 50;
  EXECUTION_THRESHOLD = 10;
}

const bool installed = (applyBuildDefaults = &translateOnFirstEntry, true);

}  // namespace
