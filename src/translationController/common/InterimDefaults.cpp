#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationController/common/EditionDefaults.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

// Each row goes when the machinery its shipped value selects is built.
void applyInterimDefaults() {
  // Until the fully precise exception mechanism and its fault maps exist: faults in
  // translated code reach the subject through the classic mechanism.
  DYNAMIC_PRECISE_EXCEPTIONS = false;
  // While faults in translated code resume where they stand (the classic mechanism): a
  // self-checking group block checks its members only where it is entered, so a writer
  // inside one would run stale members until it left it.
  SELF_CHECKING_CODE_ALLOWS_GB = false;
  // Until the daemon-backed shared-cache repository exists.
  SBC_CACHE_METHOD = 0;
}
