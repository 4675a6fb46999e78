// The demoting test build of the translator: every block is translated on its first entry,
// and volatile block stores may not grow past one byte, so that every write into
// translated code demotes its partition instead of opening it for writes. A writer inside
// translated code runs on in the demoted code until its next safe point.
#include "interpreter/common/TranslationThreshold.h"
#include "translationController/common/EditionDefaults.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

namespace {

void translateOnFirstEntryAndDemoteWrittenCode() {
  INTERPRET_ONLY = false;
  TRANSLATION_THRESHOLD = 0;
  MAX_VOLATILE_BLOCKSTORE_SIZE = 1;
}

const bool installed = (applyBuildDefaults = &translateOnFirstEntryAndDemoteWrittenCode, true);

}  // namespace
