#pragma once

#include <cstdint>

// The process's memory-consistency mode: 0 none, 1 exclusive, 2 affinity, 4 memory-ordered
// code. Set from MEMORY_CONSISTENCY_MODE by the configuration; it only ever rises later.
extern std::int32_t memoryConsistencyMode;
