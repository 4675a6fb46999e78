#pragma once

#include <cstdint>

#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/common/FoundationWords.h"

// The start-up probe of the host platform. The words it sets (BE_TARSEL_VMX and the
// little-endian run modes) are the host layer's; targetDataCacheLineSize (AT_DCACHEBSIZE)
// is declared with the foundation words.

// Probes the host from the auxiliary vector behind envp and the kernel: AltiVec
// (BE_TARSEL_VMX), the data-cache line size (required) and the little-endian run mode.
// Runs once, during configuration, before the first mapping is made.
void configureTargetPlatform(char** envp);
