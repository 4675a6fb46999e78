#pragma once

#include "translationDataManager/common/RunModeWords.h"

// Raw code addresses that blocks take as their code pointer: the counting trampolines
// of the two run byte orders and the exec stubs a block may lead to. They are plain
// addresses of instructions, not function descriptors; translated code and the run glue
// branch to them directly.
extern "C" {
extern const unsigned int countTrampoline[];
extern const unsigned int countTrampolineLittleEndian[];
extern const unsigned int execLeaveRunLoop[];
extern const unsigned int execPartitionSwitch[];
extern const unsigned int execCacheFlush[];
extern const unsigned int execNullTargetCodeError[];
extern const unsigned int execNullTargetCodeBorderGuardEntryBlockError[];
}

// The counting trampoline of the run's glue: the code of a block that is not translated.
inline const unsigned int* runCountTrampoline() {
  return glueSelector == 2 ? countTrampoline : countTrampolineLittleEndian;
}
