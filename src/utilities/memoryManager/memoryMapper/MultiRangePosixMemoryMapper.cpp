/*
 * Answers queries about a subject page from its page map entry and passes subject remaps to the
 * host layer. It keeps no state of its own.
 */
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

#include <sys/mman.h>

#include "utilities/memoryManager/memoryMapper/HostMemory.h"

namespace {

// The address is cut to 32 bits first, so 0x100001000 reads the entry of 0x1000 and an address in
// any view finds the same page. Without a page map the initial entry stands in.
std::uint16_t entryOf(std::uint64_t address) {
  const PageMapEntries map = subjectPageMap;
  if (map == nullptr) return INITIAL_PAGE_MAP_ENTRY;
  return map[static_cast<std::uint32_t>(address) >> SUBJECT_PAGE_SHIFT];
}

}  // namespace

void MultiRangePosixMemoryMapper::getPageFlags(std::uint64_t address, std::uint16_t& entry) {
  entry = static_cast<std::uint16_t>(entryOf(address) ^ PAGE_PROTECTION_BITS);
}

int MultiRangePosixMemoryMapper::getPageProt(std::uint64_t address) {
  std::uint16_t entry = entryOf(address);
  return ((entry & PAGE_NO_READ) ? 0 : PROT_READ) | ((entry & PAGE_NO_WRITE) ? 0 : PROT_WRITE) |
         ((entry & PAGE_NO_EXECUTE) ? 0 : PROT_EXEC);
}

bool MultiRangePosixMemoryMapper::isPageUsed(std::uint64_t address) { return (entryOf(address) & PAGE_USED) != 0; }

std::uint64_t MultiRangePosixMemoryMapper::selectAddressSpaceID(BaseThreadContext*, std::uint64_t address, bool,
                                                                AddressSpaceID& view) {
  view = 0;
  return address;
}

long MultiRangePosixMemoryMapper::sysMremap(std::uint64_t oldAddress, std::uint64_t oldSize, std::uint64_t newAddress,
                                            std::uint64_t newSize) {
  // Without MREMAP_FIXED the kernel ignores newAddress and may move the pages, so the result has
  // to be checked.
  int flags = MREMAP_MAYMOVE | (oldAddress == newAddress ? 0 : MREMAP_FIXED);
  return hostMemory().remap(oldAddress, oldSize, newSize, flags, newAddress);
}
