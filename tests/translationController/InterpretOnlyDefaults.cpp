// The interpret-only test build of the translator: no block is translated.
#include "translationController/common/EditionDefaults.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

void interpretOnly() { INTERPRET_ONLY = true; }

const bool installed = (applyBuildDefaults = &interpretOnly, true);

}  // namespace
