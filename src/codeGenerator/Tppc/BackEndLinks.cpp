/*
 * Points each replaceable cache operation at the host's own instruction. The lambdas capture
 * nothing, which lets them convert to the plain function pointers that tests swap.
 */
#include "codeGenerator/Tppc/BackEndLinks.h"

#include "utilities/Tlinux/HostCpu.h"

namespace BackEndLinks {

void (*flushDataCacheLine)(TargetAddress address) = [](TargetAddress address) { flushDataCacheBlock(address); };
void (*orderCacheOperations)() = [] { hostFullBarrier(); };
void (*invalidateInstructionCacheLine)(TargetAddress address) = [](TargetAddress address) {
  invalidateInstructionCacheBlock(address);
};
void (*discardPrefetchedInstructions)() = [] { hostReadBarrier(); };

}  // namespace BackEndLinks
