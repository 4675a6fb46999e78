#pragma once

#include <cstddef>
#include <vector>

#include "utilities/common/TaggedLinkedArray.h"

// While it lives, the node pages a generation context gives back are kept for the next
// context that asks for as many, instead of unmapped and mapped again: a test that makes a
// context for every block or case would otherwise pay two system calls, the emulator's
// upkeep of the pages and a fault on every page touched again, for every one. A context
// then takes pages that held an earlier context's nodes, as the translator's one context
// does from block to block. One kept inside another gives its pages to the outer one.
class RecycledNodePages {
 public:
  RecycledNodePages()
      : outer(active), savedMap(TaggedChunkMapping::map), savedUnmap(TaggedChunkMapping::unmap) {
    active = this;
    TaggedChunkMapping::map = &take;
    TaggedChunkMapping::unmap = &keep;
  }
  ~RecycledNodePages() {
    active = outer;
    TaggedChunkMapping::map = savedMap;
    TaggedChunkMapping::unmap = savedUnmap;
    for (const Region& region : kept) savedUnmap(region.address, region.bytes);
  }
  RecycledNodePages(const RecycledNodePages&) = delete;
  RecycledNodePages& operator=(const RecycledNodePages&) = delete;

 private:
  struct Region {
    void* address;
    std::size_t bytes;
  };

  // The latest region of that size given back, else a new one.
  static void* take(std::size_t bytes) {
    std::vector<Region>& kept = active->kept;
    for (std::size_t i = kept.size(); i-- > 0;) {
      if (kept[i].bytes != bytes) continue;
      void* address = kept[i].address;
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      return address;
    }
    return active->savedMap(bytes);
  }
  static int keep(void* address, std::size_t bytes) {
    active->kept.push_back({address, bytes});
    return 0;
  }

  inline static RecycledNodePages* active = nullptr;
  RecycledNodePages* const outer;
  void* (*const savedMap)(std::size_t);
  int (*const savedUnmap)(void*, std::size_t);
  std::vector<Region> kept;
};
