/*
 * Answers questions about subject addresses by walking the linked list of mapped areas, and adds a
 * bounded copy of mount data and a translation of mapping results to errno values. accessibleEnd
 * finds how far the asked access reaches, and coveredByAreas turns that into yes or no. The public
 * checks wrap these in memoryMapLock, except the Unlocked one, which leaves locking to its caller.
 * A write check that passes goes through showWrite before the lock is released, because
 * checkSubjectPageAccess looks areas up itself and needs memoryMapLock held.
 */
#include "fuse/Slinux/SubjectMemoryChecks.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

using VMArea = RangeMemoryManager::VMArea;

// Mount data is read in subject pages of this size, whatever the host's.
constexpr std::uint64_t MOUNT_DATA_PAGE = 4096;

// Where the run of areas without a gap, from the one holding address on, each granting
// the asked rights, ends, at most at end; address itself when the area holding it is
// missing or refuses.
std::uint64_t accessibleEnd(std::uint32_t address, std::uint64_t end, bool read, bool write) {
  const VMArea* area = RangeMemoryManager::findAreaContaining(address);
  std::uint64_t reached = address;
  // With read and write both false only the presence of an area counts, which is how
  // isSubjectRangeFullyMapped uses the walk. When a later area refuses, reached still holds the
  // end of the last one that granted the rights.
  while (area != nullptr && (!read || area->read) && (!write || area->write)) {
    reached = area->end();
    if (end <= reached) return end;
    const VMArea* next = area->next;
    // The tail node ends the list just as a null pointer does. With areas [0x1000, 0x3000) and
    // [0x4000, 0x5000) the walk stops at the gap and the answer is 0x3000.
    if (next == nullptr || next == RangeMemoryManager::tail() || next->start != area->end()) break;
    area = next;
  }
  return reached;
}

// Whether [address, end) is covered by areas without a gap from the one holding address
// on, each granting the asked rights; an empty range asks for the area of its address.
bool coveredByAreas(std::uint32_t address, std::uint64_t end, bool read, bool write) {
  // Length 0 at 0x2000 becomes end 0x2001. Without this, accessibleEnd would return 0x2000 for an
  // unmapped address too, and the comparison would pass.
  end = std::max(end, std::uint64_t{address} + 1);
  return accessibleEnd(address, end, read, write) == end;
}

// A write that passed: the process emulation handles writes into translated code.
void showWrite(ThreadContext* context, std::uint32_t address) {
  BaseFuse* fuse = theFuse;
  if (fuse != nullptr) fuse->checkSubjectPageAccess(context, address);
}

}  // namespace

bool isSubjectRangeAccessible(ThreadContext* context, std::uint32_t address, bool read, bool write) {
  acquireMemoryManagerLock(context);
  const bool accessible = coveredByAreas(address, std::uint64_t{address} + 1, read, write);
  if (accessible && write && isMemoryConsistencyModeOff()) showWrite(context, address);
  releaseStaticLock(&memoryMapLock, context);
  return accessible;
}

bool isSubjectRangeAccessibleUnlocked(ThreadContext* context, std::uint32_t address, std::uint32_t length, bool read,
                                      bool write) {
  const bool accessible = coveredByAreas(address, std::uint64_t{address} + length, read, write);
  // Unlike the locking checks, this one passes a write on without asking
  // isMemoryConsistencyModeOff.
  if (accessible && write) showWrite(context, address);
  return accessible;
}

bool isSubjectExtentAccessible(ThreadContext* context, std::uint32_t address, std::uint32_t length, bool read,
                               bool write) {
  acquireMemoryManagerLock(context);
  const bool accessible = coveredByAreas(address, std::uint64_t{address} + length, read, write);
  // Only the first address is passed on, whatever the length: checkSubjectPageAccess looks at its
  // page and at the page of address + 8.
  if (accessible && write && isMemoryConsistencyModeOff()) showWrite(context, address);
  releaseStaticLock(&memoryMapLock, context);
  return accessible;
}

std::uint32_t accessibleSubjectLength(ThreadContext* context, std::uint32_t address, std::uint32_t length, bool read,
                                      bool write) {
  acquireMemoryManagerLock(context);
  const std::uint64_t end = accessibleEnd(address, std::uint64_t{address} + length, read, write);
  // end lies between address and address + length, so the difference fits in 32 bits even when end
  // itself is past 4 GiB.
  const std::uint32_t accessible = static_cast<std::uint32_t>(end - address);
  if (accessible != 0 && write && isMemoryConsistencyModeOff()) showWrite(context, address);
  releaseStaticLock(&memoryMapLock, context);
  return accessible;
}

bool isSubjectRangeFullyMapped(ThreadContext* context, std::uint32_t address, std::uint32_t length) {
  acquireMemoryManagerLock(context);
  const bool mapped = coveredByAreas(address, std::uint64_t{address} + length, false, false);
  releaseStaticLock(&memoryMapLock, context);
  return mapped;
}

char* copyMountDataFromSubject(ThreadContext* context, int* errorNumber, bool* error, std::uint32_t,
                               std::uint32_t address) {
  *error = false;
  if (address == 0) return nullptr;
  const std::uint64_t page = address & ~(MOUNT_DATA_PAGE - 1);
  if (!isSubjectRangeAccessible(context, static_cast<std::uint32_t>(page), true, false)) {
    *errorNumber = EFAULT;
    *error = true;
    return nullptr;
  }
  const std::uint64_t size = HostPage::size();
  // Allocated only after the first page has passed, so the null returns leave nothing to free.
  char* buffer = new char[size];
  // For address 0x1ff0 the page is 0x1000 and 16 bytes remain in it; the second page may then add
  // up to 4080, which makes 4096 in all.
  std::uint64_t copied = std::min(page + MOUNT_DATA_PAGE - address, size);
  copyFromSubject(buffer, address, static_cast<std::uint32_t>(copied));
  const std::uint64_t nextPage = page + MOUNT_DATA_PAGE;
  // An aligned address already has its 4096 bytes. nextPage is compared in 64 bits before the
  // cast, which would turn 0x100000000 into page 0.
  if (address != page && copied < size && nextPage < SUBJECT_SPACE_LIMIT &&
      isSubjectRangeAccessible(context, static_cast<std::uint32_t>(nextPage), true, false)) {
    const std::uint64_t more = std::min(MOUNT_DATA_PAGE - copied, size - copied);
    copyFromSubject(buffer + copied, static_cast<std::uint32_t>(nextPage), static_cast<std::uint32_t>(more));
    copied += more;
  }
  std::memset(buffer + copied, 0, size - copied);
  return buffer;
}

int convertMemoryMapErrorToErrno(MemoryMapError error) {
  switch (error) {
    case 0:
      return 0;
    case 1:
      return EBADF;
    case 2:
      return EINVAL;
    case 5:
      return ENOMEM;
    case 6:
      return ENODEV;
    case 8:
      return EACCES;
    case 9:
      return EAGAIN;
    case 10:
      return EFAULT;
    case 11:
      return EPERM;
    default:
      break;
  }
  // Reached only for values the switch does not name, so the fixed codes take precedence over
  // passed-through ones.
  if (isPassedThroughErrno(error)) return passedThroughErrno(error);
  reportInternalError("convertMemoryMapErrorToErrno: Undefined error");
  return EINVAL;
}
