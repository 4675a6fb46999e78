// The counting test build of the translator: at the subject's exit it writes whether blocks
// were translated, and translated code entered, while two subject threads lived.
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "translationController/common/EditionDefaults.h"
#include "translationController/common/ThreadedRunCounts.h"

namespace {

void countWhileThreaded() {
  countThreadedRuns = true;
  // Threads run translated under the fully precise mechanism.
  DYNAMIC_PRECISE_EXCEPTIONS = true;
}

const bool installed = (applyBuildDefaults = &countWhileThreaded, true);

}  // namespace
