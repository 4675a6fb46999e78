#pragma once

#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/common/RunModeWords.h"

// The counting trampoline of the run's glue: the code of a block that is not translated.
inline const unsigned int* runCountTrampoline() {
  return glueSelector == 2 ? TranslationDataLinks::blockCode.countTrampoline
                           : TranslationDataLinks::blockCode.countTrampolineLittleEndian;
}
