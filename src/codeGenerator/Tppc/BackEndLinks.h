#pragma once

#include "utilities/common/TargetAddress.h"

// The host instructions the back end issues itself, each with the host's own as its
// production default; tests replace them (ScopedLink) to see which lines are touched.
namespace BackEndLinks {

// Writes back and drops the data-cache line holding the address (dcbf).
extern void (*flushDataCacheLine)(TargetAddress address);
// Orders the cache operations before it against those after it (sync).
extern void (*orderCacheOperations)();
// Drops the instruction-cache line holding the address (icbi).
extern void (*invalidateInstructionCacheLine)(TargetAddress address);
// Discards prefetched instructions (isync).
extern void (*discardPrefetchedInstructions)();

}  // namespace BackEndLinks
