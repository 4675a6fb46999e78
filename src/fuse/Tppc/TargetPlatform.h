#pragma once

#include <cstdint>

#include "utilities/common/FoundationWords.h"

// What the start-up probe learns of the host platform.

// targetDataCacheLineSize (AT_DCACHEBSIZE) is declared with the foundation words.
// BE_TARSEL_VMX, a switch of the PowerPC back end, defined here beside the probe that sets
// it: the host has AltiVec.
extern bool BE_TARSEL_VMX;
// The processor can run translated code in little-endian data order.
extern bool littleEndianModeAvailable;
// The kernel's fast endian-switch call works.
extern bool fastEndianSwitchAvailable;

// Probes the host from the auxiliary vector behind envp and the kernel: AltiVec
// (BE_TARSEL_VMX), the data-cache line size (required) and the little-endian run mode.
// Runs once, during configuration, before the first mapping is made.
void configureTargetPlatform(char** envp);
