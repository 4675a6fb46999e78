// The test build with the shipped memory-consistency settings less the exclusive mode: a
// second thread raises the mode from 0 to 2 (affinity), and the daemon's high-load alerts
// re-evaluate it from there.
#include "translationController/common/EditionDefaults.h"
#include "translationController/common/TranslationControllerSwitches.h"

namespace {

void withoutExclusiveMode() { ALLOW_EXCLUSIVE_MODE = false; }

const bool installed = (applyBuildDefaults = &withoutExclusiveMode, true);

}  // namespace
