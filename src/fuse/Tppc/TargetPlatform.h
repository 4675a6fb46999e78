#pragma once

#include <cstdint>

// What the start-up probe learns of the host platform.

// Bytes cleared by one data-cache-block-zero instruction (AT_DCACHEBSIZE).
extern std::uint32_t targetDataCacheLineSize;
// The processor can run translated code in little-endian data order.
extern bool littleEndianModeAvailable;
// The kernel's fast endian-switch call works.
extern bool fastEndianSwitchAvailable;

// Probes the host from the auxiliary vector behind envp and the kernel: AltiVec
// (BE_TARSEL_VMX), the data-cache line size (required) and the little-endian run mode.
// Runs once, during configuration, before the first mapping is made.
void configureTargetPlatform(char** envp);
