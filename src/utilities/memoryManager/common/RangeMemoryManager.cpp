/*
 * Keeps the ordered, non-overlapping list of the subject's mapped areas and finds room in it for
 * new mappings. A new or moved mapping first goes through unmapMemory, which clears the range and
 * hands back the neighbours of the hole; placeArea then extends a heap neighbour or links a new
 * area there. The two caches hold bare pointers into the list, so an area has to leave them before
 * it is freed. Lookups rewrite the caches and the walk counter, so even a query needs
 * memoryMapLock held. File mapping takes that lock itself and keeps it from choosing the place to
 * recording it.
 */
#include "utilities/memoryManager/common/RangeMemoryManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/Tlinux/OrderedAccess.h"
#include "utilities/common/FoundationWords.h"
#include "utilities/memoryManager/common/MemoryManagerLinks.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

// The head ends at 0 and the tail starts at 0xFFFFFFFF, so gap tests against a neighbour work at
// both ends of the list without a special case. The end-marker type is what keeps placeArea from
// merging a heap mapping without rights into a marker, whose name is null and whose rights are all
// false too.
RangeMemoryManager::VMArea RangeMemoryManager::headMarker = {
    &RangeMemoryManager::tailMarker, nullptr, 0, 0, false, false, false, false,
    MEMORY_MAP_END_MARKER,           nullptr, 0, 0, 0,     false};
RangeMemoryManager::VMArea RangeMemoryManager::tailMarker = {
    nullptr, &RangeMemoryManager::headMarker, 0xFFFFFFFFu, 0, false, false, false,
    false,   MEMORY_MAP_END_MARKER,           nullptr,     0, 0,     0,     false};
// Each cache is a ring searched from index onward. A new entry goes into the slot just before
// index, which is the last one searched, and index then moves to it.
RangeMemoryManager::AreaCache RangeMemoryManager::precedingAreaCache = {{}, 0};
RangeMemoryManager::AreaCache RangeMemoryManager::containingAreaCache = {{}, 0};
address_t RangeMemoryManager::subjectPageSize = 4096;
std::uint64_t RangeMemoryManager::areaListWalkSteps = 0;

namespace {

char* copyName(const char* name) {
  if (name == nullptr) return nullptr;
  std::size_t size = std::strlen(name) + 1;
  char* copy = new char[size];
  std::memcpy(copy, name, size);
  return copy;
}

// Every area owns its name, so the two are freed together; the caller unlinks the area and clears
// it from the caches.
void destroyArea(RangeMemoryManager::VMArea* area) {
  delete[] area->name;
  delete area;
}

void linkAfter(RangeMemoryManager::VMArea* before, RangeMemoryManager::VMArea* area) {
  area->prev = before;
  area->next = before->next;
  before->next->prev = area;
  before->next = area;
}

// The part of an area from splitAt on, as a new area behind it.
RangeMemoryManager::VMArea* splitOff(RangeMemoryManager::VMArea* area, std::uint64_t splitAt) {
  RangeMemoryManager::VMArea* piece = new RangeMemoryManager::VMArea(*area);
  piece->start = static_cast<address_t>(splitAt);
  piece->length = static_cast<address_t>(area->end() - splitAt);
  // The struct copy shares the name pointer; without a copy of its own, the name would be freed
  // twice.
  piece->name = copyName(area->name);
  piece->offset = area->offset + (splitAt - area->start);
  piece->fileBacked = area->fileBacked;
  linkAfter(area, piece);
  return piece;
}

// The unit must be a power of two: 0x1001 with unit 0x1000 gives 0x2000. A value within one unit
// of 2^64 wraps to 0, which selectAddressInRange refuses as a length.
std::uint64_t roundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) & ~(unit - 1); }

}  // namespace

void acquireMemoryManagerLock(BaseThreadContext* context) {
  if (tryAcquireStaticLock(&memoryMapLock, context)) return;
  MemoryManagerLinks::leavePartitionToWait(context);
  acquireStaticLock(&memoryMapLock, context);
}

// The upper piece is split off first, because its length comes from end(), which the shortening
// below changes. Chopping 0x2000 bytes at 0x3000 out of [0x1000, 0x9000) leaves [0x1000, 0x3000)
// and [0x5000, 0x9000), the latter with its offset raised by 0x4000.
RangeMemoryManager::VMArea* RangeMemoryManager::VMArea::chop(address_t chopStart, address_t chopLength) {
  splitOff(this, std::uint64_t{chopStart} + chopLength);
  length = chopStart - start;
  return this;
}

void RangeMemoryManager::initialise() {
  MemoryManagerLinks::startTranslationMemory();
  resetAreaList();
}

void RangeMemoryManager::resetAreaList() {
  // From here on zeroSubjectMemory takes its ordered path instead of the plain memset.
  addressSpaceIDsInUse = true;
  subjectPageSize = 4096;
  headMarker = {&tailMarker, nullptr, 0, 0, false, false, false, false, MEMORY_MAP_END_MARKER, nullptr, 0, 0, 0, false};
  tailMarker = {nullptr, &headMarker,           0xFFFFFFFFu, 0, false, false, false,
                false,   MEMORY_MAP_END_MARKER, nullptr,     0, 0,     0,     false};
  precedingAreaCache = {{}, 0};
  containingAreaCache = {{}, 0};
}

// The areas are freed before the reset, since resetAreaList overwrites the head's link, the way to
// reach them.
void RangeMemoryManager::resetForTesting() {
  VMArea* area = headMarker.next;
  while (area != nullptr && area != &tailMarker) {
    VMArea* next = area->next;
    destroyArea(area);
    area = next;
  }
  resetAreaList();
}

// Returns the last area that starts below address, whether or not it reaches that far, or the head
// marker when there is none. The cached area with the highest start below address shortens the
// walk; the list decides the result.
RangeMemoryManager::VMArea* RangeMemoryManager::findAreaBefore(address_t address) {
  AreaCache& cache = precedingAreaCache;
  VMArea* candidate = nullptr;
  VMArea* first = cache.slots[cache.index];
  if (first != nullptr && first->start != 0 && first->start < address) candidate = first;
  for (unsigned step = 1; step < CACHE_SLOTS; ++step) {
    VMArea* slot = cache.slots[(cache.index + step) % CACHE_SLOTS];
    if (slot == nullptr || slot->start >= address) continue;
    if (slot->start > (candidate == nullptr ? 0 : candidate->start)) candidate = slot;
  }
  // Starting one area early makes walkStart->next the candidate itself, so stepping onto it is
  // neither counted as a walk step nor cached a second time.
  VMArea* walkStart = candidate != nullptr ? candidate->prev : &headMarker;
  VMArea* area = walkStart;
  while (area->next != nullptr && area->next != &tailMarker && area->next->start < address) {
    area = area->next;
    if (area != walkStart->next) ++areaListWalkSteps;
  }
  if (area != &headMarker && area != walkStart->next) {
    cache.index = (cache.index + CACHE_SLOTS - 1) % CACHE_SLOTS;
    cache.slots[cache.index] = area;
  }
  return area;
}

// Returns the area holding address, or null when it falls into a hole. Cached slots are tested
// against their current bounds, so an area that was shortened or extended in place may stay
// cached.
RangeMemoryManager::VMArea* RangeMemoryManager::findAreaContaining(address_t address) {
  AreaCache& cache = containingAreaCache;
  for (unsigned step = 0; step < CACHE_SLOTS; ++step) {
    VMArea* slot = cache.slots[(cache.index + step) % CACHE_SLOTS];
    if (slot != nullptr && slot->start <= address && address < slot->end()) {
      // A hit further along the ring is put in front as well, so one area can occupy two slots;
      // dropCachedAreas therefore looks at every slot.
      if (step != 0) {
        cache.index = (cache.index + CACHE_SLOTS - 1) % CACHE_SLOTS;
        cache.slots[cache.index] = slot;
      }
      return slot;
    }
  }
  for (VMArea* area = headMarker.next; area != &tailMarker; area = area->next) {
    ++areaListWalkSteps;
    // The list is ordered by start, so no later area can hold the address.
    if (area->start > address) break;
    if (address < area->end()) {
      cache.index = (cache.index + CACHE_SLOTS - 1) % CACHE_SLOTS;
      cache.slots[cache.index] = area;
      return area;
    }
  }
  return nullptr;
}

// Empty slots count as kept. With A, B, C, D in the slots and only B overlapping, the result is
// null, A, C, D with index 1. The order kept is that of the slots, not of the ring, which affects
// how soon an area is found but not which one.
void RangeMemoryManager::dropCachedAreas(AreaCache& cache, std::uint64_t start, std::uint64_t end) {
  VMArea* kept[CACHE_SLOTS];
  unsigned keptCount = 0;
  unsigned removed = 0;
  for (unsigned slot = 0; slot < CACHE_SLOTS; ++slot) {
    VMArea* area = cache.slots[slot];
    if (area != nullptr && area->start < end && area->end() > start) {
      ++removed;
    } else {
      kept[keptCount++] = area;
    }
  }
  if (removed == 0) return;
  for (unsigned slot = 0; slot < removed; ++slot) cache.slots[slot] = nullptr;
  for (unsigned i = 0; i < keptCount; ++i) cache.slots[removed + i] = kept[i];
  // When all four slots were removed, the remainder brings index back to 0 instead of past the
  // array.
  cache.index = removed % CACHE_SLOTS;
}

// Tries the hint first, then takes the highest gap below HIGHEST_ADDRESS_32BIT that is large
// enough. That ceiling holds for both permitted values of rangeEnd; a free hint may lie above it,
// up to SUBJECT_SPACE_LIMIT.
address_t RangeMemoryManager::selectAddressInRange(address_t hint, std::uint64_t length, address_t rangeStart,
                                                   address_t rangeEnd, bool, bool, bool, bool, MemoryMapType,
                                                   std::uint64_t alignment) {
  if (rangeStart != 0) reportInternalError("Region needs to start at zero");
  if (rangeEnd != HIGHEST_ADDRESS_32BIT && rangeEnd != HIGHEST_ADDRESS_64BIT) {
    reportInternalError(
        "[X86LinuxAddressSelector]::[selectAddyInRange]:space-finding ranges may only end at "
        "highestAddress32Bit or highestAddress64Bit");
  }
  // Rounding and ends in 64 bits, so that no range wraps past 4 GiB.
  std::uint64_t start = hint & ~std::uint64_t{subjectPageSize - 1};
  std::uint64_t len = roundUp(length, subjectPageSize);
  if (len == 0 || len > SUBJECT_SPACE_LIMIT) return NO_SUBJECT_ADDRESS;
  if (start != 0 && start + len <= SUBJECT_SPACE_LIMIT) {
    // prev is the last area starting below the hint, so the place is free exactly when prev ends
    // by then and its successor starts no earlier than the new end.
    VMArea* prev = findAreaBefore(static_cast<address_t>(start));
    if (prev->end() <= start && prev->next->start >= start + len) return static_cast<address_t>(start);
  }
  // The alignment must be a power of two, as it is used as a mask below.
  std::uint64_t align = alignment != 0 ? alignment : SoftwareMultiRangePosixMemoryMapper::hostPageSize();
  // Skips the areas that end at or below the ceiling; the search then goes down from the first one
  // reaching past it, or from the tail.
  VMArea* above = headMarker.next;
  while (above != &tailMarker && above->end() <= HIGHEST_ADDRESS_32BIT) above = above->next;
  for (;;) {
    std::uint64_t top = above->start < HIGHEST_ADDRESS_32BIT ? above->start : HIGHEST_ADDRESS_32BIT;
    VMArea* below = above->prev;
    std::uint64_t bottom = below == &headMarker ? 0 : roundUp(below->end(), align);
    // Rounding the lower area's end up can carry bottom past top; the gap then counts as 0 rather
    // than wrapping to a huge value.
    std::uint64_t gap = top - (top < bottom ? top : bottom);
    if (gap >= len) {
      // bottom is aligned already, so rounding down cannot reach into the area below. With an
      // empty list, a length of 0x3000 and an alignment of 0x10000, 0xBF000000 - 0x3000 =
      // 0xBEFFD000 becomes 0xBEFF0000.
      std::uint64_t answer = (top - len) & ~(align - 1);
      // Address 0 is never handed out. It can only come from the lowest gap, so there is nowhere
      // left to search.
      return answer == 0 ? NO_SUBJECT_ADDRESS : static_cast<address_t>(answer);
    }
    if (below == &headMarker) return NO_SUBJECT_ADDRESS;
    above = below;
  }
}

// After the walk, next is the first area ending beyond the range, or the tail. If that is still
// prev, the range lies inside one area, which is split; otherwise everything between the two goes
// and their edges are trimmed.
void RangeMemoryManager::unmapMemory(address_t start, address_t length, VMArea** first, VMArea** last) {
  const std::uint64_t end = std::uint64_t{start} + length;
  VMArea* prev = findAreaBefore(start);
  VMArea* next = prev;
  while (next->next != nullptr && next->end() <= end) next = next->next;
  // Has to follow findAreaBefore, which may cache an area, and precede the frees and trims,
  // because the overlap test reads the areas' bounds.
  dropCachedAreas(precedingAreaCache, start, end);
  dropCachedAreas(containingAreaCache, start, end);
  if (prev != next) {
    VMArea* area = prev->next;
    while (area != next) {
      VMArea* following = area->next;
      destroyArea(area);
      area = following;
    }
    prev->next = next;
    next->prev = prev;
    if (prev->end() > start) prev->length = start - prev->start;
    if (next != &tailMarker && next->start < end) {
      // For an area [0x5000, 0x9000) and an end of 0x7000, cut is 0x2000: the area becomes
      // [0x7000, 0x9000) and its offset grows by 0x2000, so each remaining byte keeps its place in
      // the file.
      address_t cut = static_cast<address_t>(end - next->start);
      next->start = static_cast<address_t>(end);
      next->length -= cut;
      next->offset += cut;
    }
  } else {
    next = splitOff(prev, end);
    prev->length = start - prev->start;
  }
  if (first != nullptr) *first = prev;
  if (last != nullptr) *last = next;
}

namespace {

// Puts the record of a mapping into the hole [shape.start, shape.end()) between prev and
// next: a nameless heap mapping joins a touching nameless heap neighbour of equal rights,
// any other gets a new area (a copy of shape with its own copy of the name).
void placeArea(RangeMemoryManager::VMArea* prev, RangeMemoryManager::VMArea* next,
               const RangeMemoryManager::VMArea& shape) {
  if (shape.type == MEMORY_MAP_HEAP && shape.name == nullptr) {
    auto mergeable = [&](const RangeMemoryManager::VMArea* area) {
      return area->name == nullptr && area->type == MEMORY_MAP_HEAP && area->read == shape.read &&
             area->write == shape.write && area->execute == shape.execute && area->shared == shape.shared;
    };
    // The lower neighbour is tried first. When both sides touch, it takes the mapping and the
    // upper one stays a separate area.
    if (mergeable(prev) && prev->end() == shape.start) {
      prev->length += shape.length;
      return;
    }
    if (mergeable(next) && next->start == shape.end()) {
      next->start = shape.start;
      next->length += shape.length;
      return;
    }
  }
  // The links copied from shape are overwritten by linkAfter, and the name stays the caller's to
  // free.
  RangeMemoryManager::VMArea* area = new RangeMemoryManager::VMArea(shape);
  area->name = copyName(shape.name);
  linkAfter(prev, area);
}

}  // namespace

void RangeMemoryManager::recordMappingInRange(address_t start, address_t length, bool read, bool write, bool execute,
                                              MemoryMapType type, bool shared, const char* name, std::uint64_t device,
                                              std::uint64_t inode, int fd, std::uint64_t offset) {
  VMArea* prev;
  VMArea* next;
  unmapMemory(start, length, &prev, &next);
  // The const_cast only fits the name into the struct: placeArea copies it and does not write
  // through it.
  placeArea(prev, next,
            VMArea{nullptr, nullptr, start, length, read, write, execute, shared, type, const_cast<char*>(name), offset,
                   device, inode, fd != -1});
}

void RangeMemoryManager::remapMemory(address_t oldStart, address_t newStart, address_t oldLength, address_t newLength) {
  VMArea* moving = findAreaContaining(oldStart);
  if (moving == nullptr) {
    reportInternalError("[%s]Asked to move map at :%p , no map contains that address!", "RangeMemoryManager",
                        reinterpret_cast<void*>(static_cast<std::uintptr_t>(oldStart)));
  }
  // The record and its name are copied before the removals, since either unmapMemory call may free
  // the moving area. The neighbours come from the second call, as they must border the new range.
  VMArea shape = *moving;
  shape.start = newStart;
  shape.length = newLength;
  shape.offset = moving->offset + (oldStart - moving->start);
  shape.name = copyName(moving->name);
  unmapMemory(oldStart, oldLength);
  VMArea* prev;
  VMArea* next;
  unmapMemory(newStart, newLength, &prev, &next);
  placeArea(prev, next, shape);
  delete[] shape.name;
}

// The end is checked before start is narrowed to 32 bits. No area between the two neighbours can
// exist, so testing one on each side is enough.
bool RangeMemoryManager::isRangeFree(std::uint64_t start, std::uint64_t end) {
  if (end > SUBJECT_SPACE_LIMIT || start >= end) return false;
  VMArea* before = findAreaBefore(static_cast<address_t>(start));
  return before->end() <= start && before->next != nullptr && before->next->start >= end;
}

address_t RangeMemoryManager::mapMemoryFromFileInRange(BaseThreadContext* context, const FileMappingRequest& request,
                                                       std::uint32_t& error) {
  const auto& [address, length, protection, fd, offset, updateFile, type, rangeStart, rangeEnd, name, alignment] =
      request;
  const auto& [read, write, execute, fixed, shared] = protection;
  acquireMemoryManagerLock(context);
  std::uint64_t start = address & ~std::uint64_t{subjectPageSize - 1};
  std::uint64_t len = roundUp(length, subjectPageSize);
  if (!fixed) {
    // Choosing, mapping and recording happen under one hold of the lock; otherwise another thread
    // could take the chosen place before it is listed.
    address_t chosen = selectAddressInRange(static_cast<address_t>(start), len, rangeStart, rangeEnd, read, write,
                                            execute, shared, type, alignment);
    if (chosen == NO_SUBJECT_ADDRESS) {
      error = 5;
      releaseStaticLock(&memoryMapLock, context);
      return NO_SUBJECT_ADDRESS;
    }
    start = chosen;
  }
  std::uint64_t result = SoftwareMultiRangePosixMemoryMapper::mapMemoryFromFile(
      context, start, len, read, write, execute, fixed, shared, fd, offset, updateFile, error, type, name);
  if (error != 0) {
    releaseStaticLock(&memoryMapLock, context);
    return NO_SUBJECT_ADDRESS;
  }
  struct stat status;
  // The device and inode identify the file in the record, and joinAlikeAreasAround compares them
  // before it joins two pieces.
  if (fstat(fd, &status) != 0) {
    reportInternalError("Failed to stat mapped file '%s' (fd %d, error %d)", name != nullptr ? name : "", fd, errno);
  }
  recordMappingInRange(static_cast<address_t>(result), static_cast<address_t>(len), read, write, execute, type, shared,
                       name, status.st_dev, status.st_ino, fd, offset);
  releaseStaticLock(&memoryMapLock, context);
  return static_cast<address_t>(result);
}

// The caches need no update: the lower piece keeps its start, and lookups test its current end.
void RangeMemoryManager::splitAreaAt(address_t address) {
  VMArea* area = findAreaContaining(address);
  if (area == nullptr || area->start == address) return;
  splitOff(area, address);
  area->length = address - area->start;
}

void RangeMemoryManager::promoteAllAreasToView(AddressSpaceIDValue view) {
  MemoryManagerLinks::closeVolatileWindows();
  for (VMArea* area = headMarker.next; area != &tailMarker; area = area->next) {
    SoftwareMultiRangePosixMemoryMapper::promoteRegionToThreadID(area->start, area->length, view);
  }
}

// The first pass only checks that the areas follow one another without a hole, so a refusal leaves
// the list unchanged. An empty range counts as done. Changing [0x2000, 0x3000) inside [0x1000,
// 0x5000) makes three areas, of which the middle one gets the new rights.
bool RangeMemoryManager::protectAreasInRange(std::uint64_t start, std::uint64_t end, bool read, bool write,
                                             bool execute) {
  if (start >= end) return true;
  VMArea* first = findAreaContaining(static_cast<address_t>(start));
  if (first == nullptr) return false;
  std::uint64_t covered = first->start;
  for (VMArea* area = first; area != tail() && covered < end; area = area->next) {
    if (area->start != covered) return false;
    covered = area->end();
  }
  if (covered < end) return false;
  dropCachedAreas(precedingAreaCache, 0, SUBJECT_SPACE_LIMIT);
  dropCachedAreas(containingAreaCache, 0, SUBJECT_SPACE_LIMIT);
  splitAreaAt(static_cast<address_t>(start));
  if (end < SUBJECT_SPACE_LIMIT) splitAreaAt(static_cast<address_t>(end));
  // Looked up again because, after a split at start, the earlier result is the piece below the
  // range, whose rights must stay.
  first = findAreaContaining(static_cast<address_t>(start));
  for (VMArea* area = first; area != tail() && area->start < end; area = area->next) {
    area->read = read;
    area->write = write;
    area->execute = execute;
  }
  return true;
}

namespace {

// A null name matches only another null one.
bool sameName(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// The offset must continue even for areas without a file. splitOff advances it for every area, so
// split pieces fit together again, while two touching areas both recorded with offset 0 stay
// apart.
bool piecesAlike(const RangeMemoryManager::VMArea* a, const RangeMemoryManager::VMArea* b) {
  return a->end() == b->start && a->read == b->read && a->write == b->write && a->execute == b->execute &&
         a->shared == b->shared && a->type == b->type && a->fileBacked == b->fileBacked && a->device == b->device &&
         a->inode == b->inode && b->offset == a->offset + a->length && sameName(a->name, b->name);
}

}  // namespace

void RangeMemoryManager::joinAlikeAreasAround(std::uint64_t start, std::uint64_t end) {
  if (start >= end || start >= SUBJECT_SPACE_LIMIT) return;
  // Beginning with the area below start gives the left neighbour its chance to join; the head
  // marker itself is not a candidate.
  VMArea* area = findAreaBefore(static_cast<address_t>(start));
  if (area == &headMarker) area = headMarker.next;
  // Emptied after the lookup, which may have filled a slot, and before the loop frees areas that a
  // cache could still point to.
  dropCachedAreas(precedingAreaCache, 0, SUBJECT_SPACE_LIMIT);
  dropCachedAreas(containingAreaCache, 0, SUBJECT_SPACE_LIMIT);
  // The bound is inclusive, so an area beginning exactly at end is still compared with its
  // successor. After a join, area stays put, which lets a run of three alike pieces collapse into
  // one.
  while (area != &tailMarker && area->next != &tailMarker && area->start <= end) {
    VMArea* next = area->next;
    if (!piecesAlike(area, next)) {
      area = next;
      continue;
    }
    area->length += next->length;
    area->next = next->next;
    next->next->prev = area;
    destroyArea(next);
  }
}

std::uint64_t RangeMemoryManager::totalExecutableLength() {
  std::uint64_t total = 0;
  for (VMArea* area = headMarker.next; area != &tailMarker; area = area->next) {
    if (area->execute) total += area->length;
  }
  return total;
}

// The end is clamped to the subject space, so an address at or above the limit clears nothing.
// Clearing 0x200 bytes from 0x1050 with 128-byte blocks takes 48 single bytes up to 0x1080, three
// blocks up to 0x1200 and 80 single bytes up to 0x1250.
void zeroSubjectMemory(address_t address, address_t length) {
  std::uint64_t end = std::uint64_t{address} + length;
  if (end > SUBJECT_SPACE_LIMIT) end = SUBJECT_SPACE_LIMIT;
  if (end <= address) return;
  std::uint64_t cursor = address;
  if (!addressSpaceIDsInUse) {
    std::memset(reinterpret_cast<void*>(cursor), 0, end - cursor);
    return;
  }
  const std::uint64_t block = targetDataCacheLineSize != 0 ? targetDataCacheLineSize : 128;
  auto byteAt = [](std::uint64_t at) { return reinterpret_cast<volatile void*>(at); };
  while (cursor < end && (cursor & (block - 1)) != 0) storeRelease8(byteAt(cursor++), 0);
  // Only blocks lying wholly inside the range are cleared this way, as a block clear would also
  // wipe neighbouring bytes.
  while (cursor + block <= end) {
    zeroCacheBlock(cursor);
    cursor += block;
  }
  while (cursor < end) storeRelease8(byteAt(cursor++), 0);
}
