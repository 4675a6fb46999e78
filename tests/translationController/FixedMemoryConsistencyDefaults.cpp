// The fixed-mode test builds of the translator: every block is translated on its first
// entry, and the memory-consistency mode is the one the build is made for
// (FIXED_MEMORY_CONSISTENCY_MODE: 0, 1, 2 or 4) and never changes at run time. The affinity
// build keeps the exclusive mode off, as a process in mode 2 has it. Each counts the
// exclusive turn's holders, which the process's information file then shows.
#include "TranslateOnFirstEntry.h"
#include "translationController/common/EditionDefaults.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationDataManager/common/TurnHolderCount.h"

namespace {

constexpr std::int32_t AFFINITY_MODE = 2;

void translateOnFirstEntryInOneMode() {
  translateOnFirstEntry();
  MEMORY_CONSISTENCY_MODE = FIXED_MEMORY_CONSISTENCY_MODE;
  DYNAMIC_MEMORY_CONSISTENCY = false;
  ALLOW_EXCLUSIVE_MODE = FIXED_MEMORY_CONSISTENCY_MODE != AFFINITY_MODE;
  countTurnHolders = true;
}

const bool installed = (applyBuildDefaults = &translateOnFirstEntryInOneMode, true);

}  // namespace
