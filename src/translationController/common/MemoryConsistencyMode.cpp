/*
 * Defines the process-wide memory-consistency mode, which starts at 0.
 */
#include "translationController/common/MemoryConsistencyMode.h"

std::int32_t memoryConsistencyMode = 0;
