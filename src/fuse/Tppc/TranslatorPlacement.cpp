#include "fuse/Tppc/TranslatorPlacement.h"

#include <cstdlib>

namespace TranslatorPlacement {

namespace {
int placementDataProbe = 1;
}

Extent sample() {
  Extent extent{};
  // On ELFv1 a function's address names its descriptor; the descriptor's first word
  // is the entry point in the text.
  const auto* descriptor = reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const void*>(&sample));
  extent.textAddress = descriptor[0];
  extent.dataAddress = reinterpret_cast<std::uint64_t>(&placementDataProbe);
  void* heap = std::malloc(64);
  extent.heapAddress = reinterpret_cast<std::uint64_t>(heap);
  std::free(heap);
  return extent;
}

bool liesAboveSubjectSpace(const Extent& extent) {
  return extent.textAddress >= subjectSpaceEnd && extent.dataAddress >= subjectSpaceEnd &&
         extent.heapAddress >= subjectSpaceEnd;
}

}  // namespace TranslatorPlacement
