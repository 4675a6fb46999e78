/*
 * Creates and edits two maps of 16-bit page entries, one for 4 KiB subject pages and one for host
 * pages. Both come from anonymous mappings and are made together on first use. Entries are stored
 * XORed with the initial entry, so zeroed memory means initial entries both in a fresh mapping and
 * after a refill.
 */
#include "utilities/memoryManager/common/PageMap.h"

#include <sys/mman.h>

#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/HostPage.h"

PageMapEntries subjectPageMap;
PageMapEntries hostPageMap;
unsigned hostPageShift = 0;

namespace {

// The host map's entries as allocated.
std::uint32_t hostPageMapCapacity = 0;

// A shift of 12 gives 1048576 pages and 16 gives 65536; hostPageShift must be set before this is
// called.
std::uint32_t hostPageCount() { return 1u << (32 - hostPageShift); }

// Every entry initial: stored as zero.
void fill(PageMapEntries entries, std::uint32_t count) {
  std::memset(entries.stored, 0, std::size_t{count} * sizeof(std::uint16_t));
}

// A fresh mapping's pages are zero, so its entries are initial as they come.
PageMapEntries allocateMap(std::uint32_t count) {
  void* map = mmap(nullptr, std::size_t{count} * sizeof(std::uint16_t), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) reportInternalError("Failed to allocate memory");
  PageMapEntries entries;
  entries.stored = static_cast<std::uint16_t*>(map);
  return entries;
}

}  // namespace

void ensurePageMaps() {
  if (subjectPageMap != nullptr) return;
  hostPageShift = HostPage::shift();
  hostPageMap = allocateMap(hostPageCount());
  hostPageMapCapacity = hostPageCount();
  // Made last, because a non-null subject map is the sign that everything is ready.
  subjectPageMap = allocateMap(SUBJECT_PAGE_COUNT);
}

void resetPageMapsForTesting() {
  ensurePageMaps();
  fill(subjectPageMap, SUBJECT_PAGE_COUNT);
  fill(hostPageMap, hostPageCount());
}

void setAddressSpaceIDOfPage(std::uint32_t address, AddressSpaceID id) {
  ensurePageMaps();
  PageMapEntry entry = subjectPageMap[address >> SUBJECT_PAGE_SHIFT];
  // Replaces bits 14 to 8 and keeps the rest, view 0 bit included: id 5 turns 0x7f0e into 0x050e.
  entry = static_cast<std::uint16_t>((entry & ~0x7f00u) | ((id & 0x7f) << 8));
}

void setHostPageShiftForTesting(unsigned shift) {
  ensurePageMaps();
  hostPageShift = shift;
  // A smaller shift means more pages. A map that is already large enough is kept, and its capacity
  // remembers the size munmap needs.
  if (hostPageCount() > hostPageMapCapacity) {
    munmap(hostPageMap.stored, std::size_t{hostPageMapCapacity} * sizeof(std::uint16_t));
    hostPageMap = allocateMap(hostPageCount());
    hostPageMapCapacity = hostPageCount();
  }
  resetPageMapsForTesting();
}
