#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndLinks.h"
#include "utilities/Tlinux/CodeWriteViews.h"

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

namespace {

// Reverses the bytes of every word from start while below end, up to the end marker.
void swapWords(TargetAddress start, TargetAddress end) {
  for (TargetAddress at = start; at + 4 <= end; at += 4) {
    const std::uint32_t* word = reinterpret_cast<const std::uint32_t*>(at);
    if (*word == END_OF_CODE_MARKER) return;
    *CodeWriteViews::writable(const_cast<std::uint32_t*>(word)) = __builtin_bswap32(*word);
  }
}

}  // namespace

void BackEnd::openUnreversedRegion() {
  unreversedRegions.append(UnreversedRegion{getCurrentPosition(), getCurrentPosition()});
}

void BackEnd::closeUnreversedRegion() {
  if (unreversedRegions.tail != nullptr) unreversedRegions.tail->item.end = getCurrentPosition();
}

void BackEnd::byteSwapCode(TargetAddress start, TargetAddress end) {
  swapWords(start, end);
  // The regions go back to big-endian order: swapped a second time.
  while (LiteListNode<UnreversedRegion>* node = unreversedRegions.head) {
    const UnreversedRegion region = node->item;
    unreversedRegions.remove(node);
    swapWords(region.start, region.end);
  }
}
