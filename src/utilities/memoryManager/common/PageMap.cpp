#include "utilities/memoryManager/common/PageMap.h"

#include <sys/mman.h>

#include "errorManager/jx/common/Report.h"

std::uint16_t* subjectPageMap = nullptr;

void setAddressSpaceIDOfPage(std::uint32_t address, AddressSpaceID id) {
  if (subjectPageMap == nullptr) {
    void* map = mmap(nullptr, SUBJECT_PAGE_COUNT * sizeof(std::uint16_t), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) reportInternalError("Failed to allocate memory");
    std::uint16_t* entries = static_cast<std::uint16_t*>(map);
    for (std::uint32_t page = 0; page < SUBJECT_PAGE_COUNT; ++page) entries[page] = INITIAL_PAGE_MAP_ENTRY;
    subjectPageMap = entries;
  }
  std::uint16_t& entry = subjectPageMap[address >> SUBJECT_PAGE_SHIFT];
  entry = static_cast<std::uint16_t>((entry & ~0x7f00u) | ((id & 0x7f) << 8));
}
