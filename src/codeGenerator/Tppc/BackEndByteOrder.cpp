#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndLinks.h"

namespace {

// The cache-line size the maintenance walks by.
constexpr TargetAddress CACHE_LINE = 32;

}  // namespace

void flushInstructionCache(TargetAddress start, std::uint64_t length) {
  if (length == 0) return;
  const TargetAddress first = start & ~(CACHE_LINE - 1);
  const TargetAddress last = (start + length + CACHE_LINE - 1) & ~(CACHE_LINE - 1);
  for (TargetAddress line = first; line < last; line += CACHE_LINE) BackEndLinks::flushDataCacheLine(line);
  BackEndLinks::orderCacheOperations();
  for (TargetAddress line = first; line < last; line += CACHE_LINE) BackEndLinks::invalidateInstructionCacheLine(line);
  BackEndLinks::discardPrefetchedInstructions();
}
