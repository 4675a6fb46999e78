// The early test build of the translator: every block is translated on its first entry, and
// group blocks form after few executions.
#include "translationController/common/EditionDefaults.h"
#include "TranslateOnFirstEntry.h"

namespace {

const bool installed = (applyBuildDefaults = &translateOnFirstEntry, true);

}  // namespace
