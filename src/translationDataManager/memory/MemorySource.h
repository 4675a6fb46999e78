#pragma once

#include <cstddef>

#include "translationDataManager/memory/MemoryRegion.h"

class ThreadContext;

// A growing set of mapped chunks from which typed regions are cut and never freed singly;
// the whole source is released at once.
class MemorySource {
 public:
  // A region with at least size usable bytes. When aligned, the data area minus prefix
  // bytes starts on a page boundary. A null context means the caller's own.
  MemoryRegion* getRegion(std::size_t size, MemoryRegionType type, bool aligned, std::size_t prefix,
                          ThreadContext* context);
};
