#pragma once

#include <sys/mman.h>

#include <cstdint>

#include "utilities/memoryManager/common/PageMap.h"

namespace ppctest {

// Two subject pages A and B at a fixed low address, mapped and held in view 0 with the
// rights a test gives them.
class TwoPages {
 public:
  static constexpr std::uint32_t A = 0x31000000, B = A + 4096;
  TwoPages() {
    memory = static_cast<unsigned char*>(
        mmap(reinterpret_cast<void*>(A), 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ensurePageMaps();
    hold(A, true);
    hold(B, true);
  }
  ~TwoPages() {
    munmap(memory, 8192);
    resetPageMapsForTesting();
  }
  void hold(std::uint32_t page, bool write) {
    subjectPageMap[page >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, write, false, false);
  }
  void release(std::uint32_t page) { subjectPageMap[page >> SUBJECT_PAGE_SHIFT] = INITIAL_PAGE_MAP_ENTRY; }
  unsigned char* at(std::uint32_t address) { return memory + (address - A); }
  bool inPlace() const { return reinterpret_cast<std::uint64_t>(memory) == A; }

 private:
  unsigned char* memory;
};

}  // namespace ppctest
