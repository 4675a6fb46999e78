#pragma once

#include <cstdint>

// Switch and platform words of higher owners that the foundation reads. Each holds its
// compiled-in value until its owner sets it; the owner registers it as its switch or fills
// it in from its probe.

namespace JxdSwitches {
// LISTENER_IS_PTHREAD of the daemon link (Y: the translator's listener is a thread);
// process exit reads it.
extern bool listenerIsPthread;
}  // namespace JxdSwitches

// Bytes cleared by one data-cache-block-zero instruction (AT_DCACHEBSIZE), from the
// start-up probe of the host platform; 0 until it has run.
extern std::uint32_t targetDataCacheLineSize;
