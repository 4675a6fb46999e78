/*
 * Changes the rights of a range in two passes over the area list: the first only proves that the
 * range has no hole, the second splits areas at the borders and sets the rights. It works on the
 * list's records and makes no call that changes the pages themselves.
 */
#include "binUtils/fileLoader-elf/AreaProtection.h"

#include <cstring>

#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

typedef RangeMemoryManager::VMArea VMArea;

// Splits the area at `at` (inside it); the part from `at` on follows it in the list.
void splitArea(VMArea* area, std::uint64_t at) {
  VMArea* piece = new VMArea(*area);
  piece->start = static_cast<address_t>(at);
  piece->length = static_cast<address_t>(area->end() - at);
  piece->offset = area->offset + (at - area->start);
  // The copied record shares the name pointer, so the piece gets a string of its own.
  if (area->name != nullptr) {
    const std::size_t size = std::strlen(area->name) + 1;
    piece->name = new char[size];
    std::memcpy(piece->name, area->name, size);
  }
  piece->prev = area;
  piece->next = area->next;
  area->next->prev = piece;
  area->next = piece;
  // Shortened last, because area->end() above must still give the old end.
  area->length = static_cast<address_t>(at - area->start);
}

}  // namespace

bool protectSubjectAreas(std::uint64_t start, std::uint64_t end, bool read, bool write, bool execute) {
  if (start >= end) return true;
  VMArea* first = RangeMemoryManager::findAreaContaining(static_cast<address_t>(start));
  if (first == nullptr) return false;
  // Covered without holes?
  std::uint64_t covered = first->start;
  for (VMArea* area = first; area != RangeMemoryManager::tail() && covered < end; area = area->next) {
    if (area->start != covered) return false;
    covered = area->end();
  }
  if (covered < end) return false;
  RangeMemoryManager::dropCachedAreas(RangeMemoryManager::precedingAreaCache, 0, SUBJECT_SPACE_LIMIT);
  RangeMemoryManager::dropCachedAreas(RangeMemoryManager::containingAreaCache, 0, SUBJECT_SPACE_LIMIT);
  if (first->start < start) {
    splitArea(first, start);
    first = first->next;
  }
  for (VMArea* area = first; area != RangeMemoryManager::tail() && area->start < end; area = area->next) {
    // With one area 0x1000-0x5000 and the range 0x2000-0x3000, this cuts at 0x3000 and leaves
    // three areas.
    if (area->end() > end) splitArea(area, end);
    area->read = read;
    area->write = write;
    area->execute = execute;
  }
  return true;
}
