/*
 * Keeps shared mappings in host windows within a reserved address range and records which subject
 * ranges show which bytes of them. An ordered node list shares out the range, a mapping describes
 * one host window, and access windows tie subject ranges to offsets in a mapping. Opening a window
 * reserves a node, maps it and adds the first access window; unmapping cuts access windows and
 * then drops mappings that have none left. Remapping file pages reuses, redirects or adds window
 * pages. Lists and counts are shared state under the mapper lock, which the LockHeld methods
 * expect to be held already.
 */
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/DescriptorPlacement.h"
#include "utilities/common/SignalBlockedLockHold.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"

// Stays null until instance() is first called. Unmapping and protecting take null to mean that
// nothing is redirected and return without creating a mapper.
RedirectingSharedMemoryMapper* theRedirectingMapper = nullptr;
thread_local bool RedirectingSharedMemoryMapper::lockHeldByFaultPath = false;

namespace {

std::uint64_t unit() { return std::uint64_t{1} << hostPageShift; }
// Relies on the unit being a power of two. With a 64 KiB unit 0x8000 becomes 0x10000, while 0 and
// 0x10000 stay as they are.
std::uint64_t roundUpToUnit(std::uint64_t value) { return (value + unit() - 1) & ~(unit() - 1); }
// Returned in place of a window start when no window could be opened; the error result then tells
// why.
constexpr std::uint64_t NO_WINDOW = ~std::uint64_t{0};

// The mapper lock, taken without a context and with every host signal blocked: the fault
// prefilter takes it inside the SIGSEGV handler.
using MapperHold = SignalBlockedLockHold;

// The memory comes zeroed, which makes fresh use counts mean "free". At least one element is
// requested because calloc may answer null for a size of 0, which would look like a failure.
template <class T>
T* allocateArray(std::uint64_t count) {
  T* array = static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T)));
  if (array == nullptr) reportInternalError("Failed to allocate memory");
  return array;
}

}  // namespace

AbstractRedirectedMapping::AbstractRedirectedMapping(std::uint64_t windowStart, std::uint64_t size,
                                                     std::uint64_t fileOffset, bool read, bool write, bool execute)
    : windowStart(windowStart), size(size), fileOffset(fileOffset), read(read), write(write), execute(execute) {
  useCounts = allocateArray<std::uint32_t>(pageCount());
}

AbstractRedirectedMapping::~AbstractRedirectedMapping() {
  std::free(pageOffsets);
  std::free(useCounts);
}

std::uint64_t AbstractRedirectedMapping::pageCount() const { return size >> hostPageShift; }

// Without pageOffsets the window is linear: page n shows the file n units after fileOffset. The
// array exists once some page has departed from that.
std::uint64_t AbstractRedirectedMapping::shownFileOffset(std::uint64_t page) const {
  return pageOffsets != nullptr ? pageOffsets[page] : fileOffset + page * unit();
}

// The bits match PROT_READ 1, PROT_WRITE 2 and PROT_EXEC 4, so a readable and writable mapping
// gives 3 and the result can go straight to the host's map call.
int AbstractRedirectedMapping::hostRights() const { return read | write << 1 | execute << 2; }

// Use is counted in bytes per host page, so several access windows can share a page and it becomes
// free when the last of them is taken off. With 64 KiB pages, offset 0xF000 and length 0x2000 add
// 0x1000 to page 0 and 0x1000 to page 1. A removal must repeat the exact offset and length that
// were added, or the page never returns to 0.
void AbstractRedirectedMapping::countUse(std::uint64_t offset, std::uint64_t length, bool remove) {
  const std::uint64_t end = offset + length;
  for (std::uint64_t page = offset >> hostPageShift; page < pageCount() && page * unit() < end; ++page) {
    const std::uint64_t from = page * unit() > offset ? page * unit() : offset;
    const std::uint64_t to = (page + 1) * unit() < end ? (page + 1) * unit() : end;
    const std::uint32_t bytes = static_cast<std::uint32_t>(to - from);
    useCounts[page] = remove ? useCounts[page] - bytes : useCounts[page] + bytes;
  }
}

// The array is made at the first page that departs from the linear layout, and has to be filled
// with the linear offsets of all pages then, because shownFileOffset stops computing them once it
// exists.
void AbstractRedirectedMapping::recordShownOffset(std::uint64_t page, std::uint64_t offset) {
  if (pageOffsets == nullptr) {
    if (offset == fileOffset + page * unit()) return;
    pageOffsets = allocateArray<std::uint64_t>(pageCount());
    for (std::uint64_t i = 0; i < pageCount(); ++i) pageOffsets[i] = fileOffset + i * unit();
  }
  pageOffsets[page] = offset;
}

// Must run while size still holds the old value, since pageCount() derives the old page count from
// it. Added pages start unused and are recorded as showing the file linearly from fileOffset.
void AbstractRedirectedMapping::resizeArrays(std::uint64_t newSize) {
  const std::uint64_t oldPages = pageCount();
  const std::uint64_t newPages = newSize >> hostPageShift;
  std::uint32_t* counts = allocateArray<std::uint32_t>(newPages);
  std::memcpy(counts, useCounts, (oldPages < newPages ? oldPages : newPages) * sizeof(std::uint32_t));
  std::free(useCounts);
  useCounts = counts;
  if (pageOffsets != nullptr) {
    std::uint64_t* offsets = allocateArray<std::uint64_t>(newPages);
    for (std::uint64_t i = 0; i < newPages; ++i) offsets[i] = i < oldPages ? pageOffsets[i] : fileOffset + i * unit();
    std::free(pageOffsets);
    pageOffsets = offsets;
  }
  size = newSize;
}

// The size and windowStart members describe the target, so they have to be updated before the call
// while the old values are passed in. At an unchanged address the host is free to move the pages,
// hence the check of the result: node list and access windows would otherwise point at the wrong
// place.
void AbstractRedirectedMapping::remapFrom(std::uint64_t oldAddress, std::uint64_t oldSize) {
  const int flags = MREMAP_MAYMOVE | (oldAddress != windowStart ? MREMAP_FIXED : 0);
  const long moved = hostMemory().remap(oldAddress, oldSize, size, flags, windowStart);
  if (moved < 0) reportInternalError("mremap failed (errno %d)", static_cast<int>(-moved));
  if (static_cast<std::uint64_t>(moved) != windowStart) reportInternalError("mremap unexpectedly moved");
}

bool AbstractRedirectedMapping::remapFilePages(std::uint64_t windowPage, std::uint64_t count, std::uint64_t filePage) {
  return hostMemory().remapFilePages(windowStart + unit() * windowPage, unit() * count, filePage) == 0;
}

void AbstractRedirectedMapping::printRange() const {
  std::printf("%lx-%lx %c%c%c", static_cast<unsigned long>(windowStart), static_cast<unsigned long>(windowStart + size),
              read ? 'r' : '-', write ? 'w' : '-', execute ? 'x' : '-');
}

void AbstractRedirectedMapping::print() const { printRange(); }

// A duplicate of the descriptor is kept so that pages can still be mapped from the file after the
// caller closes its own. A negative fd, as for anonymous or private mappings, leaves -1 and rules
// out that fallback.
RedirectedMapping::RedirectedMapping(std::uint64_t windowStart, std::uint64_t size, std::uint64_t fileOffset, bool read,
                                     bool write, bool execute, int fd)
    : AbstractRedirectedMapping(windowStart, size, fileOffset, read, write, execute),
      // The copy lies at the top of the descriptor range, out of the subject's numbers.
      descriptor(fd >= 0 ? vacateFileDescriptor(fcntl(fd, F_DUPFD_CLOEXEC, 0)) : -1) {}

RedirectedMapping::~RedirectedMapping() {
  if (descriptor >= 0) close(descriptor);
}

bool RedirectedMapping::remapFilePages(std::uint64_t windowPage, std::uint64_t count, std::uint64_t filePage) {
  if (AbstractRedirectedMapping::remapFilePages(windowPage, count, filePage)) return true;
  // Without the host's call the pages are mapped again from the file.
  if (errno != ENOSYS || descriptor < 0) return false;
  return hostMemory().map(windowStart + unit() * windowPage, unit() * count, hostRights(), MAP_SHARED | MAP_FIXED,
                          descriptor, filePage * unit()) != MAP_FAILED;
}

void RedirectedMapping::unmap() {
  if (hostMemory().unmap(windowStart, size) != 0) reportInternalError("munmap failed (errno %d)", errno);
}

void RedirectedMapping::print() const {
  std::fputs("mmap ", stdout);
  printRange();
}

void RedirectedIPCMapping::unmap() {
  if (hostMemory().detach(windowStart) != 0) reportInternalError("shmdt failed (errno %d)", errno);
}

void RedirectedIPCMapping::print() const {
  std::fputs("shm  ", stdout);
  printRange();
}

// Two empty nodes mark the ends of the window range, so searching and unlinking need no special
// case for the first or last window.
RedirectingSharedMemoryMapper::RedirectingSharedMemoryMapper()
    : head{nullptr, &tail, REDIRECT_WINDOW_START, 0, nullptr},
      tail{&head, nullptr, REDIRECT_WINDOW_END, 0, nullptr},
      accessWindows(&windowPool) {}

// Frees the records and closes the kept descriptors; the host windows themselves are not unmapped
// here.
RedirectingSharedMemoryMapper::~RedirectingSharedMemoryMapper() {
  for (LiteListNode<RedirectedMappingAccessWindow*>* node = accessWindows.head; node != nullptr; node = node->next) {
    delete node->item;
  }
  accessWindows.clear();
  while (head.next != &tail) {
    AddressNode* node = head.next;
    delete node->mapping;
    unlink(node);
  }
  if (theRedirectingMapper == this) theRedirectingMapper = nullptr;
}

RedirectingSharedMemoryMapper& RedirectingSharedMemoryMapper::instance() {
  if (theRedirectingMapper == nullptr) theRedirectingMapper = new RedirectingSharedMemoryMapper();
  return *theRedirectingMapper;
}

// First fit over the gaps between neighbours, which keeps the list sorted by address. If one
// window ends 0x20000 bytes before the next starts, a request for 0x20000 fits exactly and is
// placed at that end. The node comes back reserved but without a mapping; the caller must set one
// or unlink it.
RedirectingSharedMemoryMapper::AddressNode* RedirectingSharedMemoryMapper::findRoom(std::uint64_t size) {
  for (AddressNode* node = &head; node != &tail; node = node->next) {
    const std::uint64_t holeStart = node->start + node->size;
    if (node->next->start - holeStart >= size) {
      AddressNode* added = new AddressNode{node, node->next, holeStart, size, nullptr};
      node->next->previous = added;
      node->next = added;
      return added;
    }
  }
  return nullptr;
}

void RedirectingSharedMemoryMapper::unlink(AddressNode* node) {
  node->previous->next = node->next;
  node->next->previous = node->previous;
  delete node;
}

RedirectingSharedMemoryMapper::AddressNode* RedirectingSharedMemoryMapper::nodeOf(
    const AbstractRedirectedMapping* mapping) {
  for (AddressNode* node = head.next; node != &tail; node = node->next) {
    if (node->mapping == mapping) return node;
  }
  return nullptr;
}

// Ranges are half open: a window from 0x1000 of length 0x2000 holds 0x2FFF but not 0x3000. Null
// means that the address is not redirected.
RedirectedMappingAccessWindow* RedirectingSharedMemoryMapper::findRedirectedMapping(std::uint64_t address) {
  for (LiteListNode<RedirectedMappingAccessWindow*>* node = accessWindows.head; node != nullptr; node = node->next) {
    RedirectedMappingAccessWindow* window = node->item;
    if (address >= window->start && address < window->end()) return window;
  }
  return nullptr;
}

// The reference count is the number of access windows on the mapping, and the use counts say which
// pages they cover. Both must change together with the list, or a window is dropped while in use
// or never released.
RedirectedMappingAccessWindow* RedirectingSharedMemoryMapper::addAccessWindowLockHeld(
    AbstractRedirectedMapping* mapping, std::uint64_t start, std::uint64_t length, std::uint64_t offset) {
  RedirectedMappingAccessWindow* window = new RedirectedMappingAccessWindow{mapping, start, length, offset};
  ++mapping->referenceCount;
  mapping->countUse(offset, length, false);
  accessWindows.append(window);
  return window;
}

void RedirectingSharedMemoryMapper::addAccessWindow(AbstractRedirectedMapping* mapping, std::uint64_t start,
                                                    std::uint64_t length, std::uint64_t offset) {
  RedirectingSharedMemoryMapper& self = instance();
  MapperHold hold(&self.lock);
  self.addAccessWindowLockHeld(mapping, start, length, offset);
}

// The old bytes have to be taken off before the fields change, because countUse needs the old
// offset and length. The reference count stays, as the access window still belongs to the same
// mapping.
void RedirectingSharedMemoryMapper::reshape(RedirectedMappingAccessWindow* window, std::uint64_t start,
                                            std::uint64_t length, std::uint64_t offset) {
  window->mapping->countUse(window->offset, window->length, true);
  window->start = start;
  window->length = length;
  window->offset = offset;
  window->mapping->countUse(offset, length, false);
}

// The mapping is left in place even if this was its last access window; dropUnusedMappings
// releases it later.
void RedirectingSharedMemoryMapper::removeAccessWindow(LiteListNode<RedirectedMappingAccessWindow*>* node) {
  RedirectedMappingAccessWindow* window = node->item;
  accessWindows.remove(node);
  window->mapping->countUse(window->offset, window->length, true);
  --window->mapping->referenceCount;
  delete window;
}

// Reserves room, lets make build the record for that address and lets place do the host call.
// noRoom separates a full window range, where errno says nothing, from a host call that failed.
template <class Make, class Place>
AbstractRedirectedMapping* RedirectingSharedMemoryMapper::openWindow(std::uint64_t size, std::uint64_t start,
                                                                     std::uint64_t length, std::uint64_t offset,
                                                                     bool& noRoom, Make make, Place place) {
  AddressNode* node = findRoom(size);
  noRoom = node == nullptr;
  if (node == nullptr) return nullptr;
  AbstractRedirectedMapping* mapping = make(node->start);
  if (!place(mapping)) {
    // Deleting the mapping may close a descriptor and change errno, which the callers translate
    // afterwards.
    const int number = errno;
    delete mapping;
    unlink(node);
    errno = number;
    return nullptr;
  }
  node->mapping = mapping;
  addAccessWindowLockHeld(mapping, start, length, offset);
  return mapping;
}

// The host can map only from a unit boundary, so the file offset is rounded down and the rest
// becomes the offset of the access window. With a 64 KiB unit, offset 0x13000 and length 0x5000
// give a window of 0x10000 bytes from file offset 0x10000, and the subject range begins 0x3000
// into it. The result is the window's start, without that 0x3000.
std::uint64_t RedirectingSharedMemoryMapper::mapFileRedirected(std::uint64_t start, std::uint64_t length, bool read,
                                                               bool write, bool execute, bool shared, int fd,
                                                               std::uint64_t offset, MemoryMapError& error) {
  RedirectingSharedMemoryMapper& self = instance();
  MapperHold hold(&self.lock);
  const std::uint64_t alignedOffset = offset & ~(unit() - 1);
  const std::uint64_t delta = offset - alignedOffset;
  const std::uint64_t size = roundUpToUnit(delta + length);
  bool noRoom = false;
  AbstractRedirectedMapping* mapping = self.openWindow(
      size, start, length, delta, noRoom,
      [&](std::uint64_t at) {
        // A private mapping gets no descriptor copy, because the fallback that uses it maps pages
        // as MAP_SHARED.
        return new RedirectedMapping(at, size, alignedOffset, read, write, execute, shared ? fd : -1);
      },
      [&](AbstractRedirectedMapping* made) {
        const int flags = (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_FIXED | (fd < 0 ? MAP_ANONYMOUS : 0);
        return hostMemory().map(made->windowStart, size, made->hostRights(), flags, fd, alignedOffset) != MAP_FAILED;
      });
  error = mapping != nullptr ? 0 : noRoom ? 5 : memoryMapErrorFromErrno(errno);
  return mapping != nullptr ? mapping->windowStart : NO_WINDOW;
}

// Descriptor -1 selects MAP_ANONYMOUS, and shared is set so that the pages are shared with a
// forked child.
std::uint64_t RedirectingSharedMemoryMapper::mapAnonymousRedirected(std::uint64_t start, std::uint64_t length,
                                                                    bool read, bool write, bool execute,
                                                                    MemoryMapError& error) {
  return mapFileRedirected(start, length, read, write, execute, true, -1, 0, error);
}

// The access window covers the exact length while its host window is rounded up to whole units. A
// lack of room is reported as 2, the same code as ENOMEM.
std::uint64_t RedirectingSharedMemoryMapper::attachSharedMemoryRedirected(int shmid, std::uint64_t start,
                                                                          std::uint64_t length, bool readOnly,
                                                                          SharedMemoryAttachError& error) {
  RedirectingSharedMemoryMapper& self = instance();
  MapperHold hold(&self.lock);
  const std::uint64_t size = roundUpToUnit(length);
  bool noRoom = false;
  AbstractRedirectedMapping* mapping = self.openWindow(
      size, start, length, 0, noRoom,
      [&](std::uint64_t at) { return new RedirectedIPCMapping(at, size, 0, true, !readOnly, false); },
      [&](AbstractRedirectedMapping* made) {
        return hostMemory().attach(shmid, made->windowStart, readOnly ? SHM_RDONLY : 0) != reinterpret_cast<void*>(-1);
      });
  error = mapping != nullptr ? 0 : noRoom ? 2 : sharedMemoryAttachErrorFromErrno(errno);
  return mapping != nullptr ? mapping->windowStart : NO_WINDOW;
}

// Moves pages that are already mapped, contents included, into a window instead of mapping them
// anew. Unlike openWindow it adds no access window, so addAccessWindow has to supply those
// afterwards. Null means that no room was found, and nothing has been moved then.
RedirectedMapping* RedirectingSharedMemoryMapper::redirectFromSubjectSpace(std::uint64_t from, std::uint64_t size,
                                                                           std::uint64_t fileOffset, bool read,
                                                                           bool write, bool execute, int fd) {
  RedirectingSharedMemoryMapper& self = instance();
  MapperHold hold(&self.lock);
  AddressNode* node = self.findRoom(size);
  if (node == nullptr) return nullptr;
  RedirectedMapping* mapping = new RedirectedMapping(node->start, size, fileOffset, read, write, execute, fd);
  const long moved = hostMemory().remap(from, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, node->start);
  if (moved < 0) {
    reportInternalError("mremap [%lx:%lx -> %lx:%lx] failed (errno %d)", static_cast<unsigned long>(from),
                        static_cast<unsigned long>(size), static_cast<unsigned long>(node->start),
                        static_cast<unsigned long>(size), static_cast<int>(-moved));
  }
  node->mapping = mapping;
  return mapping;
}

void RedirectingSharedMemoryMapper::unmapSubjectRange(std::uint64_t start, std::uint64_t length) {
  RedirectingSharedMemoryMapper* self = theRedirectingMapper;
  if (self == nullptr) return;
  MapperHold hold(&self->lock);
  self->unmapSubjectRangeLockHeld(start, length);
}

// Takes the range out of the access windows that overlap it by cutting the front, cutting the end,
// splitting or removing. The scan starts over after a change because the list may have lost the
// current node; it ends because a handled window no longer overlaps the range.
void RedirectingSharedMemoryMapper::unmapSubjectRangeLockHeld(std::uint64_t start, std::uint64_t length) {
  const std::uint64_t end = start + length;
  bool changed = true;
  while (changed) {
    changed = false;
    for (LiteListNode<RedirectedMappingAccessWindow*>* node = accessWindows.head; node != nullptr; node = node->next) {
      RedirectedMappingAccessWindow* window = node->item;
      const std::uint64_t windowEnd = window->end();
      if (windowEnd <= start || window->start >= end) continue;
      // The range lies strictly inside the window, so two parts survive. Cutting 0x3000-0x5000 out
      // of 0x1000-0x9000 at offset 0 leaves 0x1000-0x3000 at offset 0 and adds 0x5000-0x9000 at
      // offset 0x4000. The reshape keeps start and offset, which the next line still reads.
      if (window->start < start && windowEnd > end) {
        reshape(window, window->start, start - window->start, window->offset);
        addAccessWindowLockHeld(window->mapping, end, windowEnd - end, window->offset + (end - window->start));
      } else if (window->start < start) {
        reshape(window, window->start, start - window->start, window->offset);
      } else if (windowEnd > end) {
        // The surviving end keeps showing the same bytes, so its offset moves up by as much as its
        // start.
        reshape(window, end, windowEnd - end, window->offset + (end - window->start));
      } else {
        removeAccessWindow(node);
      }
      changed = true;
      break;
    }
  }
  dropUnusedMappings();
}

void RedirectingSharedMemoryMapper::dropUnusedMappings() {
  bool removed = true;
  while (removed) {
    removed = false;
    for (AddressNode* node = head.next; node != &tail; node = node->next) {
      // A node without a mapping is a reservation still being filled and must be left alone. The
      // host window is unmapped before its record is deleted, since the record holds the address
      // and size.
      if (node->mapping != nullptr && node->mapping->referenceCount == 0) {
        node->mapping->unmap();
        delete node->mapping;
        unlink(node);
        removed = true;
        break;
      }
    }
  }
}

// Rights are changed for whole host windows, which other subject ranges may share, so they are
// only ever widened. A window that is readable and gets a request for write ends up with both,
// value 3; a request for fewer rights changes nothing here.
int RedirectingSharedMemoryMapper::protectRedirected(std::uint64_t start, std::uint64_t length, bool read, bool write,
                                                     bool execute) {
  RedirectingSharedMemoryMapper* self = theRedirectingMapper;
  if (self == nullptr) return 0;
  const std::uint64_t end = start + length;
  std::vector<AbstractRedirectedMapping*> mappings;
  for (LiteListNode<RedirectedMappingAccessWindow*>* node = self->accessWindows.head; node != nullptr;
       node = node->next) {
    RedirectedMappingAccessWindow* window = node->item;
    if (window->end() <= start || window->start >= end) continue;
    // Several access windows may lead to one mapping; collecting it once avoids repeated host
    // calls.
    bool seen = false;
    for (AbstractRedirectedMapping* mapping : mappings) seen = seen || mapping == window->mapping;
    if (!seen) mappings.push_back(window->mapping);
  }
  for (AbstractRedirectedMapping* mapping : mappings) {
    const bool newRead = mapping->read || read, newWrite = mapping->write || write,
               newExecute = mapping->execute || execute;
    if (newRead == (mapping->read != 0) && newWrite == (mapping->write != 0) && newExecute == (mapping->execute != 0)) {
      continue;
    }
    const int result = hostMemory().protect(mapping->windowStart, mapping->size,
                                            newRead | newWrite << 1 | newExecute << 2);
    // Stops at the first failure with the host's result. Mappings handled before it keep their
    // wider rights, and the fields of the failed one still match its pages.
    if (result != 0) return result;
    mapping->read = newRead;
    mapping->write = newWrite;
    mapping->execute = newExecute;
  }
  return 0;
}

// Splits the subject range at access window borders, because neighbouring subject ranges may lie
// far apart in host memory, and gives the callback one contiguous host piece at a time. The
// callback runs with the mapper lock held, and false from it ends the walk. An empty range answers
// true without a call.
bool RedirectingSharedMemoryMapper::doMemoryHintOp(BaseThreadContext* context, std::uint64_t start,
                                                   std::uint64_t length, HostRangeCallback callback, void* argument,
                                                   int* result) {
  RedirectingSharedMemoryMapper& self = instance();
  MapperHold hold(&self.lock);
  const std::uint64_t end = start + length;
  bool answer = true;
  for (std::uint64_t at = start; at < end;) {
    RedirectedMappingAccessWindow* window = self.findRedirectedMapping(at);
    if (window == nullptr) {
      reportInternalError("unexpected missing redirecting subject window");
      return answer;
    }
    const std::uint64_t pieceEnd = window->end() < end ? window->end() : end;
    answer = callback(context, redirectedAddress(window, at), pieceEnd - at, argument, result, true);
    if (!answer) return false;
    at = pieceEnd;
  }
  return answer;
}

// Gives the mapping a larger window elsewhere and moves its pages there. Access windows need no
// change because they hold offsets into the mapping, but host addresses computed earlier become
// stale.
void RedirectingSharedMemoryMapper::growWindow(AbstractRedirectedMapping* mapping, std::uint64_t pages) {
  const std::uint64_t newSize = mapping->size + pages * unit();
  // Room is taken while the old node is still listed, so the new window cannot overlap the old
  // one, which mremap with MREMAP_FIXED would refuse.
  AddressNode* added = findRoom(newSize);
  if (added == nullptr) {
    reportInternalError("unable to allocate [length:%p]", reinterpret_cast<void*>(newSize));
    return;
  }
  AddressNode* old = nodeOf(mapping);
  if (old == nullptr) {
    reportInternalError("mapping no longer found in mapList");
  } else {
    unlink(old);
  }
  added->mapping = mapping;
  // The old place is saved first because the next steps overwrite it, and the host move needs both
  // old and new values.
  const std::uint64_t oldStart = mapping->windowStart;
  const std::uint64_t oldSize = mapping->size;
  mapping->windowStart = added->start;
  mapping->resizeArrays(newSize);
  mapping->remapFrom(oldStart, oldSize);
}

// Gives up the last page and grows the window back by one, so that the host creates that page
// afresh. The size is changed around the first call because remapFrom takes it as the target size.
// At least two pages are needed, since shrinking to 0 bytes is not a valid mremap.
void RedirectingSharedMemoryMapper::rebuildLastPage(AbstractRedirectedMapping* mapping) {
  const std::uint64_t fullSize = mapping->size;
  mapping->size = fullSize - unit();
  mapping->remapFrom(mapping->windowStart, fullSize);
  mapping->size = fullSize;
  mapping->remapFrom(mapping->windowStart, fullSize - unit());
  const std::uint64_t last = mapping->pageCount() - 1;
  if (mapping->pageOffsets != nullptr) mapping->pageOffsets[last] = mapping->fileOffset + last * unit();
}

// Chooses window pages for the start of file pages [first, first + count) and returns how many can
// be served in one go, so the caller loops until the range is done. Preference goes to a page in
// use that already shows the first file page, then to free pages at the hint, then to the longest
// free run, and last to pages added at the end. extraPages says how far the window must grow
// before the answer can be used.
std::uint64_t RedirectingSharedMemoryMapper::findBestPagesToMapFileRange(const AbstractRedirectedMapping* mapping,
                                                                         std::uint64_t first, std::uint64_t count,
                                                                         std::int64_t hint, std::uint64_t& windowPage,
                                                                         std::uint64_t& extraPages,
                                                                         bool& needsRemap) const {
  const std::uint64_t lo = first * unit(), hi = (first + count) * unit();
  const std::uint64_t pages = mapping->pageCount();
  std::uint64_t freePages = 0, inUseShowingRange = 0;
  std::uint64_t freeRunStart = 0, freeRunLength = 0, longestStart = 0, longestLength = 0;
  bool foundInUse = false;
  std::uint64_t lowestInUse = 0, lowestInUsePage = 0;
  bool inUseRunOpen = false;
  std::uint64_t inUseRunLength = 0;
  bool hintRun = false, hintRunOpen = false, hintExact = false, inUseShowingLoMet = false;
  std::uint64_t hintLength = 0;
  for (std::uint64_t i = 0; i < pages; ++i) {
    const std::uint64_t shown = mapping->shownFileOffset(i);
    // This run may pass through free pages too: what counts is that the pages show consecutive
    // file pages, so nothing needs remapping.
    if (inUseRunOpen) {
      if (shown == lo + unit() * inUseRunLength && inUseRunLength < count) {
        ++inUseRunLength;
      } else {
        inUseRunOpen = false;
      }
    }
    if (mapping->useCounts[i] == 0) {
      ++freePages;
      if (freeRunLength == 0) freeRunStart = i;
      ++freeRunLength;
      if (freeRunLength > longestLength) {
        longestStart = freeRunStart;
        longestLength = freeRunLength;
      }
      if (hintRunOpen) {
        if (hintLength < count) {
          hintExact = hintExact && shown == lo + unit() * hintLength;
          ++hintLength;
        }
      } else if (!hintRun && hint >= 0 && i == static_cast<std::uint64_t>(hint) && !inUseShowingLoMet) {
        hintRun = hintRunOpen = true;
        hintLength = 1;
        hintExact = shown == lo;
      }
    } else {
      freeRunLength = 0;
      hintRunOpen = false;
      if (shown >= lo && shown < hi) {
        ++inUseShowingRange;
        // The lowest file page already shown by a page in use is remembered, since it either
        // starts the answer or limits it.
        if (!foundInUse || shown < lowestInUse) {
          foundInUse = true;
          lowestInUse = shown;
          lowestInUsePage = i;
          if (shown == lo) {
            inUseShowingLoMet = true;
            inUseRunOpen = true;
            inUseRunLength = 1;
          }
        }
      }
    }
  }
  // Free pages and in-use pages showing part of the range count towards the need; the remainder
  // must be added. For 5 pages with 1 free and 2 already shown, 2 are missing.
  const std::uint64_t known = freePages + inUseShowingRange;
  const std::uint64_t extra = count > known ? count - known : 0;
  // A free run still open here touches the end of the window, so added pages lengthen it. In a
  // window of 4 pages with the last one free, a request for 3 can take 1 free and 2 added pages
  // from page 3 on.
  if (freeRunLength > 0) {
    const std::uint64_t withExtra = freeRunLength + extra < count ? freeRunLength + extra : count;
    if (withExtra > longestLength) {
      longestStart = pages - freeRunLength;
      longestLength = withExtra;
    }
  }
  // The added pages have not been compared with the file range, so the run no longer counts as
  // exact.
  if (hintRunOpen && extra > 0) {
    hintLength = hintLength + extra < count ? hintLength + extra : count;
    hintExact = false;
  }
  std::uint64_t length;
  if (foundInUse && lowestInUse == lo) {
    windowPage = lowestInUsePage;
    length = inUseRunLength;
    needsRemap = false;
  } else {
    needsRemap = !(hintRun && hintExact);
    // Stops short of the first file page that an in-use page already shows, so that the next round
    // can reuse that page. With first at 10 and file page 12 shown, the limit is 2.
    const std::uint64_t limit = foundInUse ? lowestInUse / unit() - first : count;
    if (hintRun) {
      windowPage = static_cast<std::uint64_t>(hint);
      length = hintLength;
    } else if (freePages > 0) {
      windowPage = longestStart;
      length = longestLength;
    } else {
      windowPage = pages;
      length = extra;
    }
    if (length > limit) length = limit;
    if (needsRemap && windowPage < pages && mapping->useCounts[windowPage] != 0) {
      reportInternalError("Suggesting remap of page which is in use");
    }
  }
  extraPages = windowPage + length > pages ? windowPage + length - pages : 0;
  return length;
}

// Tests whether the file reaches far enough by asking the host to show the last page of the range
// in some window page. A page showing it already or a free one can keep the result; otherwise a
// page in use is borrowed and put back.
bool RedirectingSharedMemoryMapper::areFilePagesInRange(AbstractRedirectedMapping* mapping, std::uint64_t fileOffset,
                                                        std::uint64_t length) {
  const std::uint64_t last = (fileOffset + length - 1) / unit();
  const std::uint64_t pages = mapping->pageCount();
  bool found = false, restore = false, pageZeroTaken = false;
  std::uint64_t probe = 0;
  for (std::uint64_t i = 0; i < pages && !found; ++i) {
    if (mapping->shownFileOffset(i) == last * unit()) {
      probe = i;
      found = true;
    }
  }
  // Searching from the end leaves the free pages at the front together for longer runs.
  for (std::uint64_t i = pages; i > 0 && !found; --i) {
    if (mapping->useCounts[i - 1] == 0) {
      probe = i - 1;
      found = true;
    }
  }
  if (!found && pages > 1) {
    probe = pages - 1;
    restore = true;
  } else if (!found) {
    // With a single page in use, remapping it to what it already shows proves that it can be put
    // back later. If even that is refused, a page is added and used for the test instead.
    if (mapping->remapFilePages(0, 1, mapping->shownFileOffset(0) / unit())) {
      probe = 0;
      restore = pageZeroTaken = true;
    } else {
      growWindow(mapping, 1);
      probe = pages;
    }
  }
  const std::uint64_t oldShown = mapping->shownFileOffset(probe);
  if (!mapping->remapFilePages(probe, 1, last)) return false;
  if (restore) {
    // A failed rollback would leave a used page showing the wrong part of the file, so the last
    // page is built again through mremap.
    if (!mapping->remapFilePages(probe, 1, oldShown / unit())) {
      if (pageZeroTaken) reportInternalError("Unexpectedly failed to rollback remap_file_pages range check");
      rebuildLastPage(mapping);
    }
    return true;
  }
  // A free page keeps the tested file page, so the record must follow; findBestPagesToMapFileRange
  // may then use it without another host call.
  mapping->recordShownOffset(probe, last * unit());
  return true;
}

bool RedirectingSharedMemoryMapper::remapFilePages(std::uint64_t start, std::uint64_t length,
                                                   std::uint64_t fileOffset, AbstractRedirectedMapping* mapping,
                                                   bool skipCheck) {
  RedirectingSharedMemoryMapper& self = instance();
  MapperHold hold(&self.lock);
  return self.remapFilePagesLockHeld(start, length, fileOffset, mapping, skipCheck);
}

// Makes the subject range show the file from fileOffset on, through pages of the mapping. Without
// a mapping, the one showing start is used. skipCheck leaves out the test of the file range and
// tolerates pages that the host refuses.
bool RedirectingSharedMemoryMapper::remapFilePagesLockHeld(std::uint64_t start, std::uint64_t length,
                                                           std::uint64_t fileOffset, AbstractRedirectedMapping* mapping,
                                                           bool skipCheck) {
  if (mapping == nullptr) {
    RedirectedMappingAccessWindow* window = findRedirectedMapping(start);
    if (window == nullptr) {
      reportInternalError("Shared map not resident");
      return false;
    }
    mapping = window->mapping;
  }
  // The check comes before the unmapping, so that a refused request leaves the subject's access
  // windows as they were.
  if (!skipCheck && !areFilePagesInRange(mapping, fileOffset, length)) return false;
  // The range may hold the mapping's last access window. The extra reference keeps the drop at the
  // end of the unmapping from deleting the mapping that is about to be filled.
  ++mapping->referenceCount;
  unmapSubjectRangeLockHeld(start, length);
  --mapping->referenceCount;

  const std::uint64_t end = start + length;
  std::int64_t hint = -1;
  RedirectedMappingAccessWindow* previous = nullptr;
  while (start < end) {
    // File pages are counted from the one holding fileOffset to the one holding the last byte.
    // With 64 KiB units, offset 0x13000 and 0x10000 bytes left, first is 1 and last is 3, so two
    // pages are needed for one page's worth of bytes.
    const std::uint64_t first = fileOffset / unit();
    const std::uint64_t last = roundUpToUnit(fileOffset + (end - start)) / unit();
    std::uint64_t windowPage = 0, extra = 0;
    bool needsRemap = false;
    std::uint64_t pages = findBestPagesToMapFileRange(mapping, first, last - first, hint, windowPage, extra, needsRemap);
    if (pages == 0) {
      reportInternalError("failed to find a range in the redirected mapping");
      return false;
    }
    hint = static_cast<std::int64_t>(windowPage + pages);
    // The window must grow before pages are remapped or counted, as windowPage + pages may lie
    // beyond its present end. Page numbers stay valid across the move.
    if (extra > 0) growWindow(mapping, extra);
    if (needsRemap) {
      // Free or added pages may show the right file pages already, which saves the host call.
      bool linear = true;
      for (std::uint64_t k = 0; k < pages; ++k) {
        linear = linear && mapping->shownFileOffset(windowPage + k) == (first + k) * unit();
      }
      if (!linear) {
        std::uint64_t done = pages;
        // With skipCheck a refused run is retried one page shorter until the host accepts it or
        // nothing is left. Only accepted pages are recorded, so the offsets keep matching what the
        // window shows.
        while (!mapping->remapFilePages(windowPage, done, first)) {
          if (!skipCheck) {
            reportInternalError("remap_file_pages failed");
            return false;
          }
          if (--done == 0) break;
        }
        for (std::uint64_t k = 0; k < done; ++k) mapping->recordShownOffset(windowPage + k, (first + k) * unit());
      }
    }
    // This is nonzero at most in the first round, since later rounds begin on a unit boundary. In
    // the example above it is 0x3000, and two pages give 0x1D000 bytes, which are cut to the
    // 0x10000 wanted.
    const std::uint64_t within = fileOffset - first * unit();
    std::uint64_t piece = pages * unit() - within;
    if (piece > end - start) piece = end - start;
    const std::uint64_t offset = windowPage * unit() + within;
    // A piece that follows the previous one in both the subject space and the window extends it,
    // which keeps the list short and lets hint operations work on larger pieces.
    if (previous != nullptr && previous->end() == start && previous->offset + previous->length == offset) {
      reshape(previous, previous->start, previous->length + piece, previous->offset);
    } else {
      previous = addAccessWindowLockHeld(mapping, start, piece, offset);
    }
    start += piece;
    fileOffset += piece;
  }
  return true;
}

// Follows a subject mremap in the records: the kept part changes its subject address while its
// bytes stay where they are in the window, a shortened end is unmapped, and a lengthened end is
// filled from the file.
void RedirectingSharedMemoryMapper::remapRedirectedMap(std::uint64_t oldStart, std::uint64_t oldLength,
                                                       std::uint64_t newStart, std::uint64_t newLength,
                                                       MemoryMapError* error) {
  RedirectingSharedMemoryMapper& self = instance();
  MapperHold hold(&self.lock);
  if (error != nullptr) *error = 0;
  RedirectedMappingAccessWindow* holding = self.findRedirectedMapping(oldStart);
  if (holding == nullptr) {
    reportInternalError("Shared map not resident");
    return;
  }
  AbstractRedirectedMapping* mapping = holding->mapping;
  if (newStart != oldStart) {
    const std::uint64_t kept = oldLength < newLength ? oldLength : newLength;
    const std::uint64_t from = oldStart, to = oldStart + kept;
    // The windows are collected first because the next loop appends to the list and moves windows
    // to new addresses, where a running scan could meet them again.
    std::vector<RedirectedMappingAccessWindow*> inside;
    for (LiteListNode<RedirectedMappingAccessWindow*>* node = self.accessWindows.head; node != nullptr;
         node = node->next) {
      if (node->item->end() > from && node->item->start < to) inside.push_back(node->item);
    }
    for (RedirectedMappingAccessWindow* window : inside) {
      const std::uint64_t windowEnd = window->end();
      // Parts outside the moved range stay at their old addresses as access windows of their own.
      // Moving 0x3000-0x5000 to 0x13000 out of a window 0x1000-0x9000 at offset 0 leaves
      // 0x1000-0x3000 at offset 0 and 0x5000-0x9000 at offset 0x4000; the window itself becomes
      // 0x13000-0x15000 at offset 0x2000.
      if (window->start < from) {
        self.addAccessWindowLockHeld(window->mapping, window->start, from - window->start, window->offset);
      }
      if (windowEnd > to) {
        self.addAccessWindowLockHeld(window->mapping, to, windowEnd - to, window->offset + (to - window->start));
      }
      const std::uint64_t partStart = window->start > from ? window->start : from;
      const std::uint64_t partEnd = windowEnd < to ? windowEnd : to;
      reshape(window, partStart + (newStart - oldStart), partEnd - partStart,
              window->offset + (partStart - window->start));
    }
  }
  // The cut-off end was not part of the move, so it is still found at the old addresses.
  if (newLength < oldLength) self.unmapSubjectRangeLockHeld(oldStart + newLength, oldLength - newLength);
  if (newLength > oldLength) {
    const std::uint64_t tail = oldStart + oldLength;
    std::uint64_t offset = 0;
    // The file offset of the new end comes from the VM area at the old start, which must therefore
    // still be recorded. An area from 0x40000000 with file offset 0x2000, grown from length
    // 0x3000, continues at 0x5000.
    const RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(static_cast<address_t>(oldStart));
    if (area == nullptr) {
      reportInternalError("VMArea not found at %p", reinterpret_cast<void*>(oldStart));
    } else {
      offset = area->offset + (tail - area->start);
    }
    // The mapping is passed along instead of being looked up at the new end's address, and
    // skipCheck allows growth past what the host will map.
    if (!self.remapFilePagesLockHeld(newStart + oldLength, newLength - oldLength, offset, mapping, true)) {
      reportInternalError("Couldn't map in all pages");
    }
  }
}
