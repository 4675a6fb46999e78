/*
 * Maps subject memory made of 4096-byte pages onto a host whose pages may be larger, keeping one
 * map of entries for subject pages and another for host pages. A subject page is composed (held in
 * private anonymous host pages), direct (a host mapping at its own place) or redirected (shown
 * through a window of the redirecting mapper). New mappings go through beginMapping, one of these
 * three ways, then finishMapping, which sets the sub-page rights and entries and tells the code
 * manager. Release and remap depend on subject entries being given up before unmapTargetPages
 * looks for host pages that hold nothing.
 */
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/FoundationWords.h"
#include "utilities/memoryManager/common/MemoryManagerLinks.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

using Mapper = SoftwareMultiRangePosixMemoryMapper;

namespace {

constexpr std::uint64_t SUBJECT_PAGE = 4096;
// The mapping calls return this together with a nonzero error when they fail.
constexpr std::uint64_t NO_ADDRESS = ~std::uint64_t{0};

std::uint64_t pageSize() { return Mapper::hostPageSize(); }
// Masking works because the page size is a power of two. With 64 KiB host pages 0x12345 becomes
// 0x10000.
std::uint64_t roundDown(std::uint64_t value) { return value & ~(pageSize() - 1); }
// An aligned value stays as it is: with 64 KiB pages 0x10000 gives 0x10000, while 0x10001 gives
// 0x20000.
std::uint64_t roundUp(std::uint64_t value) { return (value + pageSize() - 1) & ~(pageSize() - 1); }
// The cast keeps the low 32 bits, so an address inside a view finds the same entry as its plain
// subject address.
std::uint32_t subjectIndex(std::uint64_t address) { return static_cast<std::uint32_t>(address) >> SUBJECT_PAGE_SHIFT; }
std::uint32_t hostIndex(std::uint64_t address) { return static_cast<std::uint32_t>(address) >> hostPageShift; }
std::uint64_t subjectOf(std::uint64_t address) { return address & 0xFFFFFFFFu; }
// The result stands for the slot in the map: assigning to it changes the map. Code that needs the
// old value after a write must first copy it to a std::uint16_t.
PageMapEntry subjectEntry(std::uint64_t address) { return subjectPageMap[subjectIndex(address)]; }
PageMapEntry hostEntry(std::uint64_t address) { return hostPageMap[hostIndex(address)]; }
bool exists(std::uint16_t entry) { return entryAddressSpaceID(entry) != NO_ADDRESS_SPACE; }
bool isMapped(std::uint64_t address) { return exists(subjectEntry(address)); }
unsigned subPagesPerHostPage() { return static_cast<unsigned>(pageSize() / SUBJECT_PAGE); }

// No-access 3 for a redirected or unreadable page, 1 without write, else 0.
unsigned subPageValue(std::uint16_t entry) {
  // A redirected page is closed at its own place whatever its rights are, because its contents are
  // in a window.
  if ((entry & PAGE_REDIRECTED) != 0 || (entry & PAGE_NO_READ) != 0) return 3;
  return (entry & PAGE_NO_WRITE) != 0 ? 1 : 0;
}

// Calls action(run start, run length, entry) for each run of equal host entries over the
// whole host pages covering [start, end).
template <typename Action>
void forEachHostRun(std::uint64_t start, std::uint64_t end, Action action) {
  // View bits are dropped first, so callers may pass view addresses. Rounding widens the walk:
  // with 64 KiB pages, [0x11000, 0x22000) is walked as [0x10000, 0x30000), and an action must
  // itself spare subject pages outside the request.
  std::uint64_t page = roundDown(subjectOf(start));
  const std::uint64_t last = roundUp(subjectOf(start) + (end - start));
  while (page < last) {
    // This copy is taken and the run measured before the action is called, so the action may
    // rewrite the entries of its own run without upsetting the walk.
    const std::uint16_t entry = hostEntry(page);
    std::uint64_t runEnd = page + pageSize();
    while (runEnd < last && hostEntry(runEnd) == entry) runEnd += pageSize();
    action(page, runEnd - page, entry);
    page = runEnd;
  }
}

void issueSubPageRights(std::uint64_t viewAddress, std::uint64_t length, const std::vector<std::uint32_t>& words,
                        std::uint16_t entry) {
  // There is one word per host page of the length. A failure is reported here and not passed back
  // to the caller.
  int result = hostMemory().setSubPageRights(viewAddress, length, words.data(), entry);
  if (result != 0) {
    reportInternalError("subpage_prot failed, res %d, address 0x%lx\n", result,
                        static_cast<unsigned long>(viewAddress));
  }
}

// Host pages released in runs: consecutive pages of one view go to the host in one munmap
// (a large free of the subject would otherwise cost a call per page).
class HostUnmapRun {
 public:
  // Pages have to arrive in ascending order to be joined. The owner must call flush after the last
  // one, since no destructor does it and the pending run would stay mapped.
  void add(std::uint64_t page, AddressSpaceID view) {
    // With 64 KiB pages, 0x10000 and 0x20000 of one view form a run of 0x20000 bytes. A following
    // 0x40000, or a page of another view, first sends that run to the host.
    if (length != 0 && (view != runView || page != start + length)) flush();
    if (length == 0) {
      start = page;
      runView = view;
    }
    length += pageSize();
  }
  // A second call in a row does nothing, because the length is reset once the run has been handed
  // over.
  void flush() {
    if (length == 0) return;
    if (hostMemory().unmap(Mapper::viewAddress(start, runView), length) != 0) {
      reportInternalError("munmap failed (errno %d)", errno);
    }
    length = 0;
  }

 private:
  std::uint64_t start = 0;
  // Zero means that no run is pending; start and runView then have no meaning.
  std::uint64_t length = 0;
  AddressSpaceID runView = 0;
};

// Whether a subject page of the host page holding `address` is mapped outside [start, end).
bool mappedOutside(std::uint64_t hostPage, std::uint64_t start, std::uint64_t end) {
  // The first argument must lie on a host page boundary, or the loop would look into the next host
  // page.
  for (std::uint64_t page = hostPage; page < hostPage + pageSize(); page += SUBJECT_PAGE) {
    // With an empty range such as (0, 0) each subject page counts as outside, so the call then
    // asks whether anything at all is mapped in the host page.
    if ((page < start || page >= end) && isMapped(page)) return true;
  }
  return false;
}

// Tells whether the last host page is shared with another mapping, so that a host mapping laid
// over it would destroy the neighbour. With 64 KiB pages, a range of 0x5000 bytes at 0x10000
// conflicts if the page at 0x15000 is mapped. The first host page is not examined, hence the
// separate alignment test of start in the callers.
bool lastPageConflict(std::uint64_t start, std::uint64_t length) {
  return mappedOutside(roundUp(start + length) - pageSize(), start, start + length);
}

bool isAligned(std::uint64_t value) { return (value & (pageSize() - 1)) == 0; }

// The code manager learns here of new or changed ranges. protectMemory is the one caller that
// passes lockHeld on from its own caller; the others rely on the default.
void notifyMapped(BaseThreadContext* context, std::uint64_t start, std::uint64_t length, bool writable,
                  bool lockHeld = false) {
  MemoryManagerLinks::codeRangeMapped(context, start, length, writable, lockHeld);
}

void notifyGone(BaseThreadContext* context, std::uint64_t start, std::uint64_t length) {
  MemoryManagerLinks::codeRangeGone(context, start, length);
}

void writeMappedEntries(std::uint64_t start, std::uint64_t length, AddressSpaceID view, bool read, bool write,
                        bool execute, bool redirected) {
  // A partly covered last page gets an entry too: 0x1800 bytes write two entries. Each entry is
  // replaced, not merged with the old one.
  for (std::uint64_t page = start; page < start + length; page += SUBJECT_PAGE) {
    subjectEntry(page) = mappedPageEntry(view, read, write, execute, redirected);
  }
}

void writeHostEntries(std::uint64_t start, std::uint64_t length, std::uint16_t entry) {
  // The range is widened to whole host pages, so a caller may pass a length that ends inside one.
  for (std::uint64_t page = roundDown(start); page < roundUp(start + length); page += pageSize()) {
    hostEntry(page) = entry;
  }
}

bool beyondSubjectSpace(std::uint64_t start, std::uint64_t length) {
  // The second test catches a sum that wraps around 64 bits and would look small to the first.
  return start + length > SUBJECT_SPACE_LIMIT || start + length < start;
}

// Clears direct host pages of the target range that hold no subject page outside the
// request (they are replaced whole); a direct page shared with another mapping would have
// to move into a window. False when such a page cannot be moved.
bool prepareRange(std::uint64_t start, std::uint64_t length) {
  const std::uint64_t end = start + length;
  bool movable = true;
  HostUnmapRun unmapped;
  forEachHostRun(start, end, [&](std::uint64_t run, std::uint64_t runLength, std::uint16_t entry) {
    // Composed host pages stay in place. Their subject pages are separate contents, so the new
    // mapping can take over its own share without touching the neighbours.
    if (!exists(entry) || (entry & PAGE_DIRECT) == 0) return;
    for (std::uint64_t page = run; page < run + runLength; page += pageSize()) {
      if (mappedOutside(page, start, end)) {
        unmapped.flush();
        // A page that finds no room does not stop the walk: the rest of the range is still
        // cleared, and the caller turns the false result into its own error code.
        if (!Mapper::redirectDirectMappedMemory({page, pageSize()})) movable = false;
        continue;
      }
      // The view must be read before the entry is released, as munmap needs it to find the page.
      PageMapEntry host = hostEntry(page);
      unmapped.add(page, entryAddressSpaceID(host));
      host = releasedPageEntry(host);
    }
  });
  unmapped.flush();
  // This comes after the loop because moving a shared page also opens access windows for subject
  // pages of the request in it. Taking the request out here leaves the neighbours' windows alone.
  RedirectingSharedMemoryMapper::unmapSubjectRange(start, length);
  return movable;
}

// Bits 3-1 for host mprotect rights.
std::uint16_t hostProtectionBits(int prot) {
  return protectionBitsFor((prot & PROT_READ) != 0, (prot & PROT_WRITE) != 0, (prot & PROT_EXEC) != 0);
}

int protFor(bool read, bool write, bool execute) {
  return (read ? PROT_READ : 0) | (write ? PROT_WRITE : 0) | (execute ? PROT_EXEC : 0);
}

}  // namespace

// Rebuilds the host's sub-page rights from the subject entries and gives them at the view named by
// the caller. The promote functions use it at the place a page has just moved to, so the entries
// must be up to date before the call.
void Mapper::subPageProtect(const PageInfo& range, AddressSpaceID view) {
  const unsigned perPage = subPagesPerHostPage();
  forEachHostRun(range.start, range.start + range.length,
                 [&](std::uint64_t run, std::uint64_t runLength, std::uint16_t entry) {
                   if (!exists(entry)) return;
                   std::vector<std::uint32_t> words(runLength / pageSize(), 0);
                   for (std::size_t i = 0; i < words.size(); ++i) {
                     for (unsigned k = 0; k < perPage; ++k) {
                       // Two bits go to each subject page, the lowest address in the highest bits.
                       // With 64 KiB host pages, page 0 takes bits 31-30 and page 15 bits 1-0, so
                       // value 3 for page 3 is 3 << 24.
                       words[i] |= subPageValue(subjectEntry(run + i * pageSize() + k * SUBJECT_PAGE)) << (30 - 2 * k);
                     }
                   }
                   issueSubPageRights(viewAddress(run, view), runLength, words, entry);
                 });
}

// Gives the range rights taken from the arguments, while the rest of its host pages keeps what the
// entries say. No entry is changed here, so callers must write matching entries themselves; a
// later rebuild from the map would otherwise bring back the old rights.
void Mapper::subPageProtect(const PageInfo& range, bool read, bool write, bool execute, bool noAccess,
                            bool honourRedirect) {
  const unsigned perPage = subPagesPerHostPage();
  // Callers pass plain subject addresses as well as view addresses; both lead to the same entries.
  // The view used for the host call comes from the host entry.
  const std::uint64_t start = subjectOf(range.start);
  const std::uint64_t end = start + range.length;
  forEachHostRun(start, end, [&](std::uint64_t run, std::uint64_t runLength, std::uint16_t entry) {
    if (!exists(entry)) return;
    std::vector<std::uint32_t> words(runLength / pageSize(), 0);
    for (std::size_t i = 0; i < words.size(); ++i) {
      for (unsigned k = 0; k < perPage; ++k) {
        const std::uint64_t page = run + i * pageSize() + k * SUBJECT_PAGE;
        unsigned value;
        // The host takes rights by whole host page, so neighbours must be included unchanged. For
        // 0x12000 to 0x14000 with 64 KiB pages, pages 2 and 3 take the new value and the other
        // fourteen their present one.
        if (page < start || page >= end) {
          value = subPageValue(subjectEntry(page));
        } else if (noAccess || (honourRedirect && (subjectEntry(page) & PAGE_REDIRECTED) != 0) ||
                   !(read || write || execute)) {
          value = 3;
        } else {
          // Execute has no value of its own here: a page with execute but no write gets 1, the
          // same as a read-only page.
          value = write ? 0 : 1;
        }
        words[i] |= value << (30 - 2 * k);
      }
    }
    issueSubPageRights(viewAddress(run, entryAddressSpaceID(entry)), runLength, words, entry);
  });
}

void Mapper::zeroSubjectPage(std::uint64_t targetAddress) {
  // A page without the used bit is skipped, so callers set the bit on pages whose old contents
  // must go.
  if ((subjectEntry(targetAddress) & PAGE_USED) == 0) return;
  const std::uint64_t page = targetAddress & ~(SUBJECT_PAGE - 1);
  // The block size is a hint passed only when it divides the page evenly: 128 is passed on, while
  // an unset size gives 0.
  const std::uint64_t block = targetDataCacheLineSize;
  hostMemory().zeroBytes(page, SUBJECT_PAGE, block != 0 && SUBJECT_PAGE % block == 0 ? block : 0);
}

// Clears whole host pages by dropping them and the odd subject pages at both ends by writing
// zeros. With 64 KiB pages, 0x1E000 to 0x42000 writes the pages at 0x1E000 and 0x1F000, drops
// 0x20000 to 0x40000 and writes those at 0x40000 and 0x41000. The range is given in host
// addresses, view included.
void Mapper::zeroMemory(const PageInfo& range) {
  std::uint64_t address = range.start;
  const std::uint64_t end = range.start + range.length;
  while (!isAligned(address) && address < end) {
    zeroSubjectPage(address);
    address += SUBJECT_PAGE;
  }
  const std::uint64_t wholeEnd = roundDown(end);
  if (wholeEnd > address) {
    // For private anonymous memory MADV_DONTNEED discards the contents, and the next touch reads
    // zeros. It works by host page, which is why the ends are treated apart.
    if (hostMemory().advise(address, wholeEnd - address, MADV_DONTNEED) != 0) {
      reportLogRecord("Madvised(%lx,%lx) failed %d", static_cast<unsigned long>(address),
                      static_cast<unsigned long>(wholeEnd - address), errno);
    }
    address = wholeEnd;
  }
  for (; address < end; address += SUBJECT_PAGE) zeroSubjectPage(address);
}

// Gives back host pages in which no subject page is mapped any more. The subject entries must be
// released before the call, since a single one still mapped keeps its whole host page.
void Mapper::unmapTargetPages(const PageInfo& range) {
  const std::uint64_t start = roundDown(subjectOf(range.start));
  const std::uint64_t end = roundUp(subjectOf(range.start) + range.length);
  HostUnmapRun unmapped;
  for (std::uint64_t page = start; page < end; page += pageSize()) {
    if (mappedOutside(page, 0, 0)) continue;
    PageMapEntry entry = hostEntry(page);
    // The copy is needed because the next line writes through entry into the map, while the view
    // is still wanted for the munmap.
    const std::uint16_t old = entry;
    entry = releasedPageEntry(old);
    if (exists(old)) unmapped.add(page, entryAddressSpaceID(old));
  }
  unmapped.flush();
}

// Makes the range's host pages exist in one view and returns that view, which may differ from the
// wanted one. NO_ADDRESS_SPACE means failure with the error set. Callers must go on with the
// returned view.
AddressSpaceID Mapper::ensureHostPages(const PageInfo& range, AddressSpaceID wanted, MemoryMapError& error) {
  const std::uint64_t start = roundDown(subjectOf(range.start));
  const std::uint64_t end = roundUp(subjectOf(range.start) + range.length);
  AddressSpaceID target = wanted;
  for (std::uint64_t page = start; page < end; page += pageSize()) {
    // A single host page already in view 0 brings the whole range to view 0, so that the range
    // does not end up split between views.
    if (entryAddressSpaceID(hostEntry(page)) == 0) target = 0;
  }
  bool failed = false;
  forEachHostRun(start, end, [&](std::uint64_t run, std::uint64_t runLength, std::uint16_t entry) {
    // The walk cannot be left early, so the runs after a failure are passed over.
    if (failed) return;
    if (exists(entry)) {
      if (entryAddressSpaceID(entry) != target) promoteRegionToThreadID(run, runLength, target);
      return;
    }
    void* made = hostMemory().map(viewAddress(run, target), runLength, PROT_READ | PROT_WRITE,
                                  MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS, -1, 0);
    if (made == MAP_FAILED) {
      error = memoryMapErrorFromErrno(errno);
      failed = true;
      return;
    }
    // The absence of PAGE_DIRECT marks these pages as composed. The host mapping itself is
    // readable and writable; the subject's rights are laid over it by the sub-page calls.
    writeHostEntries(run, runLength, withAddressSpaceID(0, target) | PAGE_USED | PAGE_NO_EXECUTE);
  });
  if (failed) return NO_ADDRESS_SPACE;
  // The loop covers whole host pages, because neighbours outside the request moved along with them
  // and their entries must name the new view too.
  for (std::uint64_t page = start; page < end; page += SUBJECT_PAGE) {
    PageMapEntry entry = subjectEntry(page);
    if (exists(entry)) entry = withAddressSpaceID(entry, target);
  }
  return target;
}

// Moves one host page to the same subject address in another view. The host move comes first, then
// the subject entries, then the host entry, and the sub-page rights last, since they are rebuilt
// from those entries. An absent page is left alone.
void Mapper::promotePageToThreadID(std::uint64_t address, AddressSpaceID view) {
  const std::uint64_t page = roundDown(subjectOf(address));
  PageMapEntry entry = hostEntry(page);
  if (!exists(entry)) return;
  const std::uint64_t from = viewAddress(page, entryAddressSpaceID(entry));
  const std::uint64_t to = viewAddress(page, view);
  if (from != to) {
    if (sysMremap(from, pageSize(), to, pageSize()) != static_cast<long>(to)) reportInternalError("failed remap");
  }
  for (std::uint64_t at = page; at < page + pageSize(); at += SUBJECT_PAGE) {
    if (isMapped(at)) subjectEntry(at) = withAddressSpaceID(subjectEntry(at), view);
  }
  entry = withAddressSpaceID(entry, view);
  // Rights that belong to addresses are given at the new place once the page is there.
  if (from != to && !hostMemory().subPageRightsFollowPages()) subPageProtect({page, pageSize()}, view);
}

// Moves whole runs to the view with one host call each, skipping absent pages, pages already there
// and pinned ones.
void Mapper::promoteRegionToThreadID(std::uint64_t start, std::uint64_t length, AddressSpaceID view) {
  const std::uint64_t from = subjectOf(start);
  forEachHostRun(from, from + length, [&](std::uint64_t run, std::uint64_t runLength, std::uint16_t entry) {
    if (!exists(entry) || entryAddressSpaceID(entry) == view || (entry & PAGE_PINNED) != 0) return;
    const std::uint64_t to = viewAddress(run, view);
    // Equal entries do not prove that the host sees one mapping, and mremap can refuse a range
    // spanning several. The run is then moved page by page.
    if (sysMremap(viewAddress(run, entryAddressSpaceID(entry)), runLength, to, runLength) != static_cast<long>(to)) {
      for (std::uint64_t page = run; page < run + runLength; page += pageSize()) promotePageToThreadID(page, view);
      return;
    }
    for (std::uint64_t page = run; page < run + runLength; page += SUBJECT_PAGE) {
      if (isMapped(page)) subjectEntry(page) = withAddressSpaceID(subjectEntry(page), view);
    }
    writeHostEntries(run, runLength, withAddressSpaceID(entry, view));
    if (!hostMemory().subPageRightsFollowPages()) subPageProtect({run, runLength}, view);
  });
}

void Mapper::reapplySubPageProtection() {
  // Rights given by mprotect survive fork; only rights kept by address need setting again.
  if (hostMemory().subPageRightsFollowPages()) return;
  // The counter has 64 bits so that it can reach 2^32 and end the loop. With 64 KiB pages that is
  // 65536 entries.
  for (std::uint64_t page = 0; page < (std::uint64_t{1} << 32); page += pageSize()) {
    std::uint16_t entry = hostEntry(page);
    if (exists(entry)) subPageProtect({page, pageSize()}, entryAddressSpaceID(entry));
  }
}

// The bit changes the entry, so a pinned page falls into a run apart from unpinned neighbours, and
// promoteRegionToThreadID passes over it.
void Mapper::pinHostPage(std::uint64_t address) { hostEntry(subjectOf(address)) |= PAGE_PINNED; }

// Moves direct host pages into windows and opens an access window for each unbroken stretch of
// mapped subject pages. A run without room stays direct and makes the result false, but the other
// runs are still moved.
bool Mapper::redirectDirectMappedMemory(const PageInfo& range, int fd) {
  bool redirected = true;
  forEachHostRun(range.start, range.start + range.length, [&](std::uint64_t run, std::uint64_t runLength,
                                                              std::uint16_t entry) {
    if (!exists(entry) || (entry & PAGE_DIRECT) == 0) return;
    const std::uint64_t runEnd = run + runLength;
    // The run may begin with subject pages that are not mapped and belong to no area, so the area
    // is looked up from the first mapped one.
    std::uint64_t shown = run;
    while (shown < runEnd && !isMapped(shown)) shown += SUBJECT_PAGE;
    if (shown == runEnd) shown = run;
    std::uint64_t offset = 0;
    const RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(static_cast<address_t>(shown));
    if (area == nullptr) {
      reportInternalError("VMArea not found at %p", reinterpret_cast<void*>(shown));
    } else if (area->fileBacked) {
      // The offset is that of the run's start, not of the page used for the lookup. For an area at
      // 0x30000 with file offset 0x20000, a run at 0x40000 shows the file from 0x30000.
      offset = area->offset + run - area->start;
      if ((offset & (pageSize() - 1)) != 0) {
        reportInternalError("File offset unexpectedly not target page aligned: %p", reinterpret_cast<void*>(offset));
      }
    }
    RedirectedMapping* mapping = RedirectingSharedMemoryMapper::redirectFromSubjectSpace(
        viewAddress(run, entryAddressSpaceID(entry)), runLength, offset, (entry & PAGE_NO_READ) == 0,
        (entry & PAGE_NO_WRITE) == 0, (entry & PAGE_NO_EXECUTE) == 0, area != nullptr && area->fileBacked ? fd : -1);
    if (mapping == nullptr) {
      redirected = false;
      return;
    }
    // No munmap is needed here: the host pages themselves have gone to the window, and only the
    // record of them at the old place is given up.
    writeHostEntries(run, runLength, releasedPageEntry(entry));
    for (std::uint64_t page = run; page < runEnd;) {
      if (!isMapped(page)) {
        page += SUBJECT_PAGE;
        continue;
      }
      std::uint64_t pagesEnd = page;
      while (pagesEnd < runEnd && isMapped(pagesEnd)) {
        subjectEntry(pagesEnd) |= PAGE_REDIRECTED;
        pagesEnd += SUBJECT_PAGE;
      }
      // The last argument is the distance from the window's start. Pages mapped from run + 0x2000
      // to run + 0x5000 get 0x3000 bytes at offset 0x2000, so unmapped gaps have no access window.
      RedirectingSharedMemoryMapper::addAccessWindow(mapping, page, pagesEnd - page, page - run);
      subPageProtect({page, pagesEnd - page}, false, false, false, true, false);
      page = pagesEnd;
    }
  });
  return redirected;
}

int MultiRangePosixMemoryMapper::setPageProtection(std::uint64_t start, std::uint64_t length, bool read, bool write,
                                                   bool execute) {
  // Nothing is mapped on the last page, so a range reaching it is protected below it.
  if (start >= SUBJECT_SPACE_LIMIT) return 0;
  // A range that is too long is cut short here, whereas protectMemory refuses it with error 6.
  if (start + length > SUBJECT_SPACE_LIMIT) length = SUBJECT_SPACE_LIMIT - start;
  for (std::uint64_t page = start; page < start + length; page += SUBJECT_PAGE) {
    PageMapEntry entry = subjectEntry(page);
    // The code manager's protection takes write away and gives it back; it never gives
    // what the subject's own mapping does not. A page the subject may not touch at all
    // (mapped nowhere, or mapped without access) keeps no access, and execute permission
    // stays as the subject set it.
    if ((entry & PAGE_NO_READ) != 0) continue;
    const bool executable = execute && (entry & PAGE_NO_EXECUTE) == 0;
    entry = static_cast<std::uint16_t>((entry & ~PAGE_PROTECTION_BITS) | protectionBitsFor(read, write, executable));
  }
  // The host's sub-page rights follow the entries.
  forEachHostRun(start, start + length, [](std::uint64_t run, std::uint64_t runLength, std::uint16_t entry) {
    // This form reads the rights back from the entries just changed, so pages skipped above keep
    // theirs.
    if (exists(entry)) Mapper::subPageProtect({run, runLength}, entryAddressSpaceID(entry));
  });
  return 0;
}

// Cuts the range into runs of equal subject entries and hands each to the callback with host
// addresses. Runs that are not mapped are passed with their subject address and false. A false
// answer ends the walk and is returned.
bool Mapper::forEachHostRange(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                              HostRangeCallback callback, void* argument, int* result) {
  const std::uint64_t end = start + length;
  std::uint64_t run = start;
  while (run < end) {
    const std::uint16_t entry = subjectEntry(run);
    // The start need not lie on a page boundary. For 0x1800 to 0x2800 with two equal entries, the
    // run ends first at 0x2000, then at 0x3000, and is cut back to 0x2800.
    std::uint64_t runEnd = (run & ~(SUBJECT_PAGE - 1)) + SUBJECT_PAGE;
    while (runEnd < end && subjectEntry(runEnd) == entry) runEnd += SUBJECT_PAGE;
    if (runEnd > end) runEnd = end;
    bool goOn;
    if (!exists(entry)) {
      goOn = callback(context, run, runEnd - run, argument, result, false);
    } else if ((entry & PAGE_REDIRECTED) != 0) {
      goOn = RedirectingSharedMemoryMapper::doMemoryHintOp(context, run, runEnd - run, callback, argument, result);
    } else {
      goOn = callback(context, viewAddress(run, entryAddressSpaceID(entry)), runEnd - run, argument, result, true);
    }
    if (!goOn) return false;
    run = runEnd;
  }
  return true;
}

// Windows are asked first, because the contents of a redirected page are not at the view address
// its entry would give.
std::uint64_t Mapper::getTargetAddress(std::uint64_t address) {
  // The window list is read without the redirecting mapper's lock.
  RedirectingSharedMemoryMapper* redirecting = theRedirectingMapper;
  if (redirecting != nullptr) {
    const RedirectedMappingAccessWindow* window = redirecting->findRedirectedMapping(address);
    if (window != nullptr) return RedirectingSharedMemoryMapper::redirectedAddress(window, address);
  }
  return viewAddress(address, entryAddressSpaceID(subjectEntry(address)));
}

namespace {

// The first step of every new mapping: the range must lie in the subject space and its
// ground is cleared of direct pages and windows of other mappings; view is the view it
// goes to. False with error set to refusal when the range cannot be had.
bool beginMapping(BaseThreadContext* context, std::uint64_t start, std::uint64_t length, bool shared,
                  AddressSpaceID& view, std::uint32_t refusal, std::uint32_t& error) {
  // Cleared here so that the callers can test error once, after whichever way of mapping they
  // took.
  error = 0;
  if (beyondSubjectSpace(start, length)) {
    error = refusal;
    return false;
  }
  view = 0;
  Mapper::selectAddressSpaceID(context, start, shared, view);
  // From here on the old direct pages and windows of the range are gone, so a later failure does
  // not bring the former mapping back.
  if (!prepareRange(start, length)) {
    error = refusal;
    return false;
  }
  return true;
}

// The last step of a new mapping that succeeded: the sub-page rights and page-map entries
// of its pages, and the code manager told. The mapping's start.
std::uint64_t finishMapping(BaseThreadContext* context, std::uint64_t start, std::uint64_t length, AddressSpaceID view,
                            bool read, bool write, bool execute, bool redirected) {
  // Rights come from the arguments because the entries still describe the state before the
  // mapping. For the same reason a redirected range is closed through noAccess and not by looking
  // at the entries.
  Mapper::subPageProtect({start, length}, read, write, execute, redirected, false);
  writeMappedEntries(start, length, view, read, write, execute, redirected);
  notifyMapped(context, start, length, write);
  return start;
}

// Zero-fills fresh composed pages in the view, marking used those that are mapped.
void zeroFreshPages(std::uint64_t start, std::uint64_t length, AddressSpaceID view) {
  for (std::uint64_t page = start; page < start + length; page += SUBJECT_PAGE) {
    // zeroSubjectPage skips pages without this bit, so without it the old contents of a page being
    // mapped over would show through.
    if (isMapped(page)) subjectEntry(page) |= PAGE_USED;
  }
  Mapper::zeroMemory({Mapper::viewAddress(start, view), length});
}

// The part of a copied file mapping past the end of the file, from done bytes into
// [start, start + length): the rest of the page holding the end reads zero; whole host
// pages beyond it map the file itself, where a touch faults with SIGBUS as in any mapping
// of a file past its end. Where the file's offsets do not fall on host pages, or a host
// page is only partly past the end, the rest reads zero too.
void fillPastEndOfFile(std::uint64_t start, std::uint64_t length, std::uint64_t done, AddressSpaceID view, int prot,
                       int fd, std::uint64_t offset, MemoryMapError& error) {
  const std::uint64_t end = start + length;
  const std::uint64_t beyond = roundUp(start + done);
  const std::uint64_t wholeEnd = roundDown(end);
  // True when file offset and subject address have the same position in a host page. The
  // subtraction may wrap, but the low bits stay right: start 0x11000 with offset 0x1000 counts as
  // aligned for 64 KiB pages.
  const bool fileOnPages = isAligned(offset - start);
  if (!fileOnPages || beyond >= wholeEnd) {
    hostMemory().zeroBytes(Mapper::viewAddress(start + done, view), length - done, 0);
    return;
  }
  // With 64 KiB pages, start 0x10000, length 0x40000 and done 0x12345, zeros fill 0x22345 to
  // 0x30000, and the file is mapped from 0x30000 to 0x50000 at offset + 0x20000.
  hostMemory().zeroBytes(Mapper::viewAddress(start + done, view), beyond - (start + done), 0);
  if (hostMemory().map(Mapper::viewAddress(beyond, view), wholeEnd - beyond, prot, MAP_PRIVATE | MAP_FIXED, fd,
                       offset + (beyond - start)) == MAP_FAILED) {
    error = memoryMapErrorFromErrno(errno);
    return;
  }
  // These pages are now a host file mapping, unlike the composed pages before them, and the direct
  // bit makes later protect, remap and prepare steps treat them so.
  writeHostEntries(beyond, wholeEnd - beyond,
                   withAddressSpaceID(0, view) | PAGE_USED | hostProtectionBits(prot) | PAGE_DIRECT);
  if (wholeEnd < end) hostMemory().zeroBytes(Mapper::viewAddress(wholeEnd, view), end - wholeEnd, 0);
}

}  // namespace

// A private mapping of a file that begins with the ELF magic is copied into composed pages. Other
// files are mapped directly when host pages allow it and through a window otherwise; shared
// mappings have just these last two ways.
std::uint64_t Mapper::mapMemoryFromFile(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                                        bool read, bool write, bool execute, bool, bool shared, int fd,
                                        unsigned long offset, bool, MemoryMapError& error, MemoryMapType, const char*) {
  AddressSpaceID view = 0;
  if (!beginMapping(context, start, length, shared, view, 5, error)) return NO_ADDRESS;
  if (execute) read = true;
  const std::uint64_t targetStart = roundDown(start);
  const std::uint64_t targetLength = roundUp(start + length) - targetStart;
  const int prot = protFor(read, write, execute);
  // The host can map just whole pages at page-aligned offsets. An unaligned start or offset, or a
  // neighbour in the last host page, rules it out.
  const bool direct = isAligned(start) && isAligned(offset) && !lastPageConflict(start, length);
  bool redirected = false;
  if (!shared) {
    unsigned char magic[4] = {};
    ssize_t got;
    do {
      // pread leaves the descriptor's file position unchanged. A failed or short read simply means
      // that the file is not taken for ELF.
      got = pread(fd, magic, sizeof magic, 0);
    } while (got < 0 && errno == EINTR);
    if (got == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F') {
      view = ensureHostPages({start, length}, view, error);
      if (view == NO_ADDRESS_SPACE) return NO_ADDRESS;
      // The pages must be writable while the file is read into them; finishMapping sets the
      // requested rights afterwards.
      subPageProtect({viewAddress(start, view), length}, true, true, false, false, false);
      const std::uint64_t to = viewAddress(start, view);
      std::uint64_t done = 0;
      while (done < length) {
        long part = hostMemory().readFile(fd, to + done, length - done, offset + done);
        if (part < 0 && errno == EINTR) continue;
        if (part < 0) {
          error = memoryMapErrorFromErrno(errno);
          break;
        }
        // Zero is the end of the file; what is left of the range goes to fillPastEndOfFile.
        if (part == 0) break;
        done += static_cast<std::uint64_t>(part);
      }
      if (error == 0 && done < length) fillPastEndOfFile(start, length, done, view, prot, fd, offset, error);
    } else if (direct) {
      promoteRegionToThreadID(targetStart, targetLength, 0);
      if (hostMemory().map(viewAddress(targetStart, view), targetLength, prot, MAP_PRIVATE | MAP_FIXED, fd, offset) ==
          MAP_FAILED) {
        error = memoryMapErrorFromErrno(errno);
      } else {
        writeHostEntries(targetStart, targetLength,
                         withAddressSpaceID(0, view) | PAGE_USED | hostProtectionBits(prot) | PAGE_DIRECT);
      }
    } else {
      // The returned window address is not used, since the subject range finds its window through
      // the access window. Success is judged by error.
      RedirectingSharedMemoryMapper::mapFileRedirected(start, length, read, write, execute, false, fd, offset, error);
      redirected = true;
    }
  } else if (direct) {
    promoteRegionToThreadID(targetStart, targetLength, 0);
    if (hostMemory().map(targetStart, targetLength, prot, MAP_SHARED | MAP_FIXED, fd, offset) == MAP_FAILED) {
      error = memoryMapErrorFromErrno(errno);
    } else {
      writeHostEntries(targetStart, targetLength, 0x8021 | hostProtectionBits(prot));
    }
  } else {
    RedirectingSharedMemoryMapper::mapFileRedirected(start, length, read, write, execute, true, fd, offset, error);
    redirected = true;
  }
  // On failure the subject entries are not written and the code manager is not told of a new
  // range.
  if (error != 0) return NO_ADDRESS;
  return finishMapping(context, start, length, view, read, write, execute, redirected);
}

std::uint64_t Mapper::mapMemoryPageOffset(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                                          bool read, bool write, bool execute, bool fixed, bool shared, int fd,
                                          unsigned long pageOffset, bool updateFile, MemoryMapError& error,
                                          MemoryMapType type, const char* name) {
  // The offset counts units of 4096 bytes whatever the host page size: 3 means byte 12288.
  return mapMemoryFromFile(context, start, length, read, write, execute, fixed, shared, fd, pageOffset * 4096,
                           updateFile, error, type, name);
}

// Maps anonymous memory. Private memory becomes zeroed composed pages, shared memory a direct host
// mapping where start is aligned and the last host page is not shared, and a window in other
// cases.
std::uint64_t Mapper::commitMapping(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                                    Protection protection, MemoryMapError& error, MemoryMapType) {
  const bool read = protection.read;
  const bool write = protection.write;
  const bool execute = protection.execute;
  const bool shared = protection.shared;
  AddressSpaceID view = 0;
  if (!beginMapping(context, start, length, shared, view, 5, error)) return NO_ADDRESS;
  const std::uint64_t targetStart = roundDown(start);
  const std::uint64_t targetLength = roundUp(start + length) - targetStart;
  bool redirected = false;
  if (!shared) {
    view = ensureHostPages({start, length}, view, error);
    if (view == NO_ADDRESS_SPACE) return NO_ADDRESS;
    // Zeroing writes to the pages, so they are opened first; the requested rights follow in
    // finishMapping.
    subPageProtect({viewAddress(start, view), length}, true, true, false, false, false);
    zeroFreshPages(start, length, view);
  } else if (isAligned(start) && !lastPageConflict(start, length)) {
    promoteRegionToThreadID(targetStart, targetLength, 0);
    if (hostMemory().map(targetStart, targetLength, protFor(read, write, false), MAP_SHARED | MAP_FIXED | MAP_ANONYMOUS,
                         -1, 0) == MAP_FAILED) {
      error = memoryMapErrorFromErrno(errno);
    } else {
      writeHostEntries(targetStart, targetLength, 0x8021 | protectionBitsFor(read, write, false));
    }
  } else {
    RedirectingSharedMemoryMapper::mapAnonymousRedirected(start, length, read, write, execute, error);
    redirected = true;
  }
  if (error != 0) return NO_ADDRESS;
  return finishMapping(context, start, length, view, read, write, execute, redirected);
}

void Mapper::releaseSubjectRange(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                                 MemoryMapError& error) {
  error = 0;
  if (start >= SUBJECT_SPACE_LIMIT) return;
  if (start + length > SUBJECT_SPACE_LIMIT) length = SUBJECT_SPACE_LIMIT - start;
  if (length == 0) return;
  // Access is taken away before the entries and host pages go, so a thread touching the range
  // meanwhile faults and does not read memory that is being taken apart.
  subPageProtect({start, length}, false, false, false, false, false);
  for (std::uint64_t page = start; page < start + length; page += SUBJECT_PAGE) {
    // This must precede unmapTargetPages, which keeps a host page as long as one of its subject
    // entries is mapped.
    subjectEntry(page) = releasedPageEntry(subjectEntry(page));
  }
  RedirectingSharedMemoryMapper::unmapSubjectRange(start, length);
  unmapTargetPages({roundDown(start), roundUp(start + length) - roundDown(start)});
  notifyGone(context, start, length);
}

void Mapper::releaseSubjectRange(BaseThreadContext* context, std::uint64_t start, MemoryMapError& error,
                                 std::uint64_t length) {
  // The two overloads differ in the order of their arguments alone.
  releaseSubjectRange(context, start, length, error);
}

// Applies the rights at each level in turn: host mprotect for direct pages, the windows for
// redirected ones, then sub-page rights and subject entries for the range. Composed pages need no
// mprotect here, as their rights are kept by sub-page.
void Mapper::protectMemory(BaseThreadContext* context, std::uint64_t start, std::uint64_t length, bool read, bool write,
                           bool execute, MemoryProtectError& error, bool codeManagerLockHeld) {
  error = 0;
  if (beyondSubjectSpace(start, length)) {
    error = 6;
    return;
  }
  const std::uint64_t end = start + length;
  const int requested = protFor(read, write, execute);
  bool failed = false;
  forEachHostRun(start, end, [&](std::uint64_t run, std::uint64_t runLength, std::uint16_t entry) {
    if (failed || !exists(entry) || (entry & PAGE_DIRECT) == 0) return;
    int prot = requested;
    for (std::uint64_t page = run; page < run + runLength; page += SUBJECT_PAGE) {
      // Mprotect acts on whole host pages, so mapped neighbours must not lose rights. If read is
      // asked for and a neighbour has read and write, the host run gets both, and the sub-page
      // rights below hold the range to read.
      if ((page < start || page >= end) && isMapped(page)) prot |= getPageProt(page);
    }
    if (hostMemory().protect(viewAddress(run, entryAddressSpaceID(entry)), runLength, prot) != 0) {
      error = memoryProtectErrorFromErrno(errno);
      failed = true;
      return;
    }
    // The direct mapping's own rights, read by windows, growth and the sub-page layer.
    writeHostEntries(run, runLength,
                     static_cast<std::uint16_t>((entry & ~PAGE_PROTECTION_BITS) | hostProtectionBits(prot)));
  });
  // The subject entries still hold the former rights at this point, as they are changed after the
  // host has agreed.
  if (failed) return;
  if (RedirectingSharedMemoryMapper::protectRedirected(start, length, read, write, execute) == -1) {
    error = memoryProtectErrorFromErrno(errno);
    return;
  }
  // The last argument keeps redirected pages closed at their own place even when the request
  // grants rights; those rights are used in the window.
  subPageProtect({start, length}, read, write, execute, false, true);
  for (std::uint64_t page = start; page < end; page += SUBJECT_PAGE) {
    PageMapEntry subject = subjectEntry(page);
    // Only the protection bits are replaced, so view, used and redirected marks survive.
    subject = static_cast<std::uint16_t>((subject & ~PAGE_PROTECTION_BITS) | protectionBitsFor(read, write, execute));
  }
  notifyMapped(context, start, length, write, codeManagerLockHeld);
}

std::uint64_t Mapper::attachSharedMemory(BaseThreadContext* context, int shmid, std::uint64_t start, bool execute,
                                         bool readOnly, SharedMemoryAttachError& error, std::uint64_t length) {
  AddressSpaceID view = 0;
  if (!beginMapping(context, start, length, true, view, 2, error)) return NO_ADDRESS;
  bool redirected = false;
  if (isAligned(start) && !lastPageConflict(start, length)) {
    const std::uint64_t targetStart = roundDown(start);
    promoteRegionToThreadID(targetStart, roundUp(start + length) - targetStart, 0);
    // The target range holds only this request's pages, which the segment replaces.
    if (hostMemory().attach(shmid, start, (readOnly ? SHM_RDONLY : 0) | SHM_REMAP) == reinterpret_cast<void*>(-1)) {
      error = sharedMemoryAttachErrorFromErrno(errno);
    } else {
      // The length may end inside a host page; writeHostEntries rounds it up, as the segment's
      // last page fills that host page.
      writeHostEntries(start, length, readOnly ? 0x8027 : 0x8023);
    }
  } else {
    RedirectingSharedMemoryMapper::attachSharedMemoryRedirected(shmid, start, length, readOnly, error);
    redirected = true;
  }
  if (error != 0) return NO_ADDRESS;
  subPageProtect({start, length}, true, !readOnly, false, redirected, false);
  const std::uint16_t entry = static_cast<std::uint16_t>(
      0x8020 | (readOnly ? PAGE_NO_WRITE : 0) | (execute ? 0 : PAGE_NO_EXECUTE) | (redirected ? PAGE_REDIRECTED : 0));
  for (std::uint64_t page = start; page < start + length; page += SUBJECT_PAGE) subjectEntry(page) = entry;
  notifyMapped(context, start, length, true);
  return start;
}

// Moves the whole area into windows, then makes the window show other file pages at [start, start
// + size). The parameter pageSize is the unit of pageOffset and hides the function of the same
// name within this body, while roundDown and roundUp still use the host page size.
void Mapper::remapFilePages(BaseThreadContext* context, std::uint64_t areaStart, std::uint64_t areaLength,
                            std::uint64_t start, std::uint64_t size, std::uint64_t pageOffset, std::uint64_t pageSize,
                            RemapFilePagesError& error, int fd) {
  error = 0;
  // Pages that could not move into a window cannot show other file pages.
  if (!redirectDirectMappedMemory({roundDown(areaStart), roundUp(areaStart + areaLength) - roundDown(areaStart)}, fd) ||
      (subjectEntry(start) & PAGE_REDIRECTED) == 0 ||
      !RedirectingSharedMemoryMapper::remapFilePages(start, size, pageOffset * pageSize, nullptr, false)) {
    error = 5;
    return;
  }
  // The range shows other contents now, so it is reported gone before it is reported mapped again.
  notifyGone(context, start, size);
  notifyMapped(context, start, size, true);
}

namespace {

enum class PageKind { composed, direct, redirected };

PageKind kindOf(std::uint64_t page) {
  // The subject entry is asked first because the host entry of a redirected page has been released
  // and would make it look composed. Unmapped pages count as composed as well.
  if ((subjectEntry(page) & PAGE_REDIRECTED) != 0) return PageKind::redirected;
  const std::uint16_t host = hostEntry(page);
  return exists(host) && (host & PAGE_DIRECT) != 0 ? PageKind::direct : PageKind::composed;
}

// Whether a subject page of the last host page of [start, start + length) is mapped
// outside [start, start + length) and outside [spareStart, spareEnd).
bool lastPageConflictBeside(std::uint64_t start, std::uint64_t length, std::uint64_t spareStart,
                            std::uint64_t spareEnd) {
  const std::uint64_t last = roundUp(start + length) - pageSize();
  for (std::uint64_t page = last; page < last + pageSize(); page += SUBJECT_PAGE) {
    // The spare range is the old place of a remap. Its pages belong to the mapping being moved or
    // grown, so they are no conflict.
    if ((page < start || page >= start + length) && (page < spareStart || page >= spareEnd) && isMapped(page)) {
      return true;
    }
  }
  return false;
}

// 5 for a range beyond the subject space, 2 for a request the host would refuse (no
// pages, a shrink, a move onto the old range), else 0.
MemoryMapError remapRequestError(std::uint64_t oldStart, std::uint64_t oldLength, std::uint64_t newLength,
                                 std::uint64_t newStart) {
  if (beyondSubjectSpace(oldStart, oldLength) || beyondSubjectSpace(newStart, newLength)) return 5;
  if (oldLength == 0 || newLength < oldLength) return 2;
  // Ranges that merely touch pass. Moving 0x4000 bytes from 0x10000 to 0x12000 is refused, to
  // 0x14000 is accepted, and equal starts mean growth in place.
  if (oldStart != newStart && newStart < oldStart + oldLength && oldStart < newStart + newLength) return 2;
  return 0;
}

// Marks bit 5 on the range's pages, then zero-fills those that held contents.
void markUsedAndZero(std::uint64_t start, std::uint64_t length, AddressSpaceID view) {
  // Unlike zeroFreshPages this marks unmapped pages too: the entries of the new range are written
  // later, and its odd pages would otherwise be skipped by the zeroing.
  for (std::uint64_t page = start; page < start + length; page += SUBJECT_PAGE) subjectEntry(page) |= PAGE_USED;
  Mapper::zeroMemory({Mapper::viewAddress(start, view), length});
}

// A remap part of composed pages: in place, the growth gets host pages of the part's
// view; moved, the pages are copied into host pages of a fresh view at the new range.
// False with the error set when no host pages can be had.
bool remapComposedPart(std::uint64_t oldStart, std::uint64_t oldLength, std::uint64_t newLength, std::uint64_t newStart,
                       AddressSpaceID& view, MemoryMapError& error) {
  const std::uint64_t oldEnd = oldStart + oldLength;
  const std::uint64_t newEnd = newStart + newLength;
  const bool inPlace = oldStart == newStart;
  if (inPlace) {
    // Without growth nothing has to move, and reporting the view is enough for the caller to
    // rewrite the entries.
    view = entryAddressSpaceID(hostEntry(oldStart));
    if (newEnd > oldEnd) {
      // Over the whole new range, so that the old pages and the growth share one view.
      view = Mapper::ensureHostPages({newStart, newLength}, view == NO_ADDRESS_SPACE ? 0 : view, error);
      if (view == NO_ADDRESS_SPACE) return false;
      Mapper::subPageProtect({Mapper::viewAddress(oldEnd, view), newEnd - oldEnd}, true, true, false, false, false);
      zeroFreshPages(oldEnd, newEnd - oldEnd, view);
    }
  } else {
    // Other threads see the old pages read-only while they are copied.
    Mapper::subPageProtect({oldStart, oldLength}, true, false, false, false, false);
    for (std::uint64_t page = oldStart; page < oldEnd; page += SUBJECT_PAGE) {
      // The view in each entry is kept, since the copy below still finds the old pages through it.
      subjectEntry(page) = static_cast<std::uint16_t>(subjectEntry(page) | PAGE_PROTECTION_BITS);
    }
    view = Mapper::ensureHostPages({newStart, newLength}, 0, error);
    if (view == NO_ADDRESS_SPACE) return false;
    Mapper::subPageProtect({Mapper::viewAddress(newStart, view), newLength}, true, true, false, false, false);
    std::uint64_t run = oldStart;
    while (run < oldEnd) {
      // Subject pages of the old range may lie in different views, so the copy is made in runs of
      // one view. Unmapped gaps have no source and are left out.
      const AddressSpaceID from = entryAddressSpaceID(subjectEntry(run));
      std::uint64_t runEnd = run + SUBJECT_PAGE;
      while (runEnd < oldEnd && entryAddressSpaceID(subjectEntry(runEnd)) == from) runEnd += SUBJECT_PAGE;
      if (from != NO_ADDRESS_SPACE) {
        // Bytes are copied because a composed host page may also hold pages of other mappings that
        // have to stay. Moving from 0x20000 to 0x50000, a run at 0x23000 lands at 0x53000.
        hostMemory().copyBytes(Mapper::viewAddress(newStart + (run - oldStart), view), Mapper::viewAddress(run, from),
                               runEnd - run);
      }
      run = runEnd;
    }
    if (newLength > oldLength) markUsedAndZero(newStart + oldLength, newLength - oldLength, view);
  }
  return true;
}

// A remap part of direct pages: the host mapping is grown or moved by the host, or, where
// its last host page is shared with other mappings, the part goes through a window
// (redirected). False with the error set when that cannot be done.
bool remapDirectPart(std::uint64_t oldStart, std::uint64_t oldLength, std::uint64_t newLength, std::uint64_t newStart,
                     AddressSpaceID& view, bool& redirected, MemoryMapError& error) {
  const std::uint64_t oldEnd = oldStart + oldLength;
  const std::uint64_t newEnd = newStart + newLength;
  const bool inPlace = oldStart == newStart;
  const std::uint64_t oldTargetStart = roundDown(oldStart);
  const std::uint64_t oldTargetLength = roundUp(oldEnd) - oldTargetStart;
  const std::uint64_t newTargetStart = roundDown(newStart);
  const std::uint64_t newTargetLength = roundUp(newEnd) - newTargetStart;
  // A moved part first goes to view 0, so the entry for its new place names that view.
  const std::uint16_t directEntry = withAddressSpaceID(hostEntry(oldStart), 0);
  const AddressSpaceID oldView = entryAddressSpaceID(hostEntry(oldStart));
  const bool conflict = lastPageConflictBeside(newStart, newLength, oldStart, oldEnd);
  // In place, the part may grow within host pages it already has, or into a last host page free of
  // others. With 64 KiB pages, 0x10000 to 0x14000 can grow to 0x18000 with no host call. A move
  // takes whole host pages along, hence the three alignment tests.
  const bool movable = inPlace ? roundUp(newEnd) <= roundUp(oldEnd) || !conflict
                               : isAligned(oldStart) && isAligned(oldEnd) && isAligned(newStart) && !conflict;
  if (!movable) {
    // The part would have to go through a window; without room for one it stays.
    if (!Mapper::redirectDirectMappedMemory({oldTargetStart, oldTargetLength})) {
      error = 5;
      return false;
    }
    Mapper::subPageProtect({oldStart, oldLength}, false, false, false, true, false);
    // The old range now has access windows, so the move or growth is done on those and not on host
    // pages at subject addresses.
    RedirectingSharedMemoryMapper::remapRedirectedMap(oldStart, oldLength, newStart, newLength);
    redirected = true;
  } else if (inPlace) {
    if (roundUp(newEnd) > roundUp(oldEnd)) {
      const long moved =
          hostMemory().remap(Mapper::viewAddress(oldTargetStart, oldView), oldTargetLength, newTargetLength, 0, 0);
      if (moved < 0) reportInternalError("mremap failed (errno %d)", static_cast<int>(-moved));
      // The added host pages continue the same mapping and therefore take the entry of its first
      // page.
      writeHostEntries(roundUp(oldEnd), roundUp(newEnd) - roundUp(oldEnd), hostEntry(oldStart));
    }
    view = oldView;
  } else {
    Mapper::promoteRegionToThreadID(oldTargetStart, oldTargetLength, 0);
    const long moved = hostMemory().remap(oldTargetStart, oldTargetLength, newTargetLength,
                                          MREMAP_MAYMOVE | MREMAP_FIXED, newTargetStart);
    if (moved < 0) reportInternalError("mremap failed (errno %d)", static_cast<int>(-moved));
    // mremap has taken the pages away, so the old host entries are released without an munmap.
    writeHostEntries(oldTargetStart, oldTargetLength, releasedPageEntry(directEntry));
    writeHostEntries(newTargetStart, newTargetLength, directEntry);
    for (std::uint64_t page = oldStart; page < oldEnd; page += SUBJECT_PAGE) {
      subjectEntry(page) = static_cast<std::uint16_t>(subjectEntry(page) | PAGE_PROTECTION_BITS);
    }
  }
  return true;
}

}  // namespace

// Splits the old range into parts of one kind, as composed, direct and redirected pages are moved
// by different means, and remaps each part at the same distance from the new start.
std::uint64_t Mapper::remapMemory(BaseThreadContext* context, std::uint64_t oldStart, std::uint64_t oldLength,
                                  std::uint64_t newLength, std::uint64_t newStart, MemoryMapError& error) {
  error = remapRequestError(oldStart, oldLength, newLength, newStart);
  if (error != 0) return NO_ADDRESS;
  const std::uint64_t oldEnd = oldStart + oldLength;
  std::uint64_t result = newStart;
  bool first = true;
  std::uint64_t part = oldStart;
  while (part < oldEnd) {
    const PageKind kind = kindOf(part);
    std::uint64_t partEnd = part + SUBJECT_PAGE;
    while (partEnd < oldEnd && kindOf(partEnd) == kind) partEnd += SUBJECT_PAGE;
    const std::uint64_t partLength = partEnd - part;
    const std::uint64_t partNewStart = newStart + (part - oldStart);
    const bool last = partEnd >= oldEnd;
    // When the start does not change, the earlier parts are already where they belong and just the
    // last one can grow.
    if (last || oldStart != newStart) {
      const std::uint64_t answer = remapMemoryPart(
          context, part, partLength, last ? partLength + (newLength - oldLength) : partLength, partNewStart, error);
      // The first part's answer is the new start of the whole range; later answers replace it only
      // when they report a failure.
      if (first || error != 0) result = answer;
      first = false;
      // A failed part ends the remap: later parts would clear the error it set.
      if (error != 0) break;
    }
    part = partEnd;
  }
  // Parts may share a host page, so old host pages are given back after the last part. Those with
  // subject pages still mapped, as after growth in place, are kept.
  unmapTargetPages({roundDown(oldStart), roundUp(oldEnd) - roundDown(oldStart)});
  return result;
}

std::uint64_t Mapper::remapMemoryPart(BaseThreadContext* context, std::uint64_t oldStart, std::uint64_t oldLength,
                                      std::uint64_t newLength, std::uint64_t newStart, MemoryMapError& error) {
  error = remapRequestError(oldStart, oldLength, newLength, newStart);
  if (error != 0) return NO_ADDRESS;
  const std::uint64_t oldEnd = oldStart + oldLength;
  const std::uint64_t newEnd = newStart + newLength;
  const bool inPlace = oldStart == newStart;
  // The first page's rights are given to the whole new range, including its growth.
  const std::uint16_t firstEntry = subjectEntry(oldStart);
  const bool read = (firstEntry & PAGE_NO_READ) == 0;
  const bool write = (firstEntry & PAGE_NO_WRITE) == 0;
  const bool execute = (firstEntry & PAGE_NO_EXECUTE) == 0;

  bool anyComposed = false, anyDirect = false, anyRedirected = false, anyPlaced = false;
  forEachHostRun(oldStart, oldEnd, [&](std::uint64_t, std::uint64_t, std::uint16_t entry) {
    if (exists(entry) && (entry & PAGE_DIRECT) != 0) {
      anyDirect = true;
    } else {
      // Host pages of redirected subject pages are released and land here too, which is why the
      // redirected case is decided before anyComposed is looked at.
      anyComposed = true;
    }
  });
  for (std::uint64_t page = oldStart; page < oldEnd; page += SUBJECT_PAGE) {
    if ((subjectEntry(page) & PAGE_REDIRECTED) != 0) {
      anyRedirected = true;
    } else {
      anyPlaced = true;
    }
  }

  // Clear the ground the part moves or grows into: direct pages of other mappings and
  // windows there.
  // A direct part grows by whole host pages beyond its own.
  const std::uint64_t groundStart = !inPlace ? newStart : anyDirect ? roundUp(oldEnd) : oldEnd;
  // For growth in place of a direct part, the ground starts after its own last host page. Starting
  // at oldEnd would make prepareRange see the part's own pages as neighbours and move them into a
  // window.
  if (groundStart < newEnd) {
    if (!prepareRange(groundStart, newEnd - groundStart)) {
      error = 5;
      return NO_ADDRESS;
    }
  }

  AddressSpaceID view = 0;
  bool redirected = false;
  if (anyRedirected && !anyPlaced) {
    RedirectingSharedMemoryMapper::remapRedirectedMap(oldStart, oldLength, newStart, newLength);
    redirected = true;
  } else if (anyRedirected) {
    reportInternalError("unexpected redirected map fragmentation");
  } else if (anyComposed) {
    if (anyDirect) reportInternalError("unexpected direct map fragmentation");
    if (!remapComposedPart(oldStart, oldLength, newLength, newStart, view, error)) return NO_ADDRESS;
  } else if (!remapDirectPart(oldStart, oldLength, newLength, newStart, view, redirected, error)) {
    return NO_ADDRESS;
  }

  // The old range is closed and released before the new entries are written. In place the two
  // ranges overlap, and the other order would wipe the new entries.
  subPageProtect({oldStart, oldLength}, false, false, false, false, false);
  for (std::uint64_t page = oldStart; page < oldEnd; page += SUBJECT_PAGE) {
    subjectEntry(page) = releasedPageEntry(subjectEntry(page));
  }
  writeMappedEntries(newStart, newLength, view, read, write, execute, redirected);
  subPageProtect({newStart, newLength}, read, write, false, redirected, false);
  // Gone is reported before mapped because in place both cover the same pages, and the code
  // manager must end up knowing the range as mapped.
  notifyGone(context, oldStart, oldLength);
  notifyMapped(context, newStart, newLength, write);
  error = 0;
  return newStart;
}
