#pragma once

// The settings of the test builds that translate every block on its first entry and form
// group blocks after few executions.
#include "generationController/common/GenerationControllerSwitches.h"
#include "interpreter/common/TranslationThreshold.h"
#include "translationDataManager/common/RunModeWords.h"

inline void translateOnFirstEntry() {
  INTERPRET_ONLY = false;
  TRANSLATION_THRESHOLD = 0;
  TRIGGER_THRESHOLD = 50;
  EXECUTION_THRESHOLD = 10;
}
