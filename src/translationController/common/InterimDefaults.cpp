#include "generationController/common/GenerationControllerSwitches.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationController/common/EditionDefaults.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

// Each row goes when the machinery its shipped value selects is built.
void applyInterimDefaults() {
  // Until the daemon-backed shared-cache repository exists.
  SBC_CACHE_METHOD = 0;
}
