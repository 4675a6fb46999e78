// mlock, munlock, mlockall, munlockall, msync, mincore and madvise: requests about subject
// pages that exist, passed to the host piece by piece.
#include "fuse/syscalls-Slinux/MemoryHints.h"

#include <sys/mman.h>
#include <sys/syscall.h>

#include <cerrno>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FuseIoBuffers.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/MemoryCalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"

namespace {

using Mapper = SoftwareMultiRangePosixMemoryMapper;
using VMArea = RangeMemoryManager::VMArea;

constexpr std::uint64_t SUBJECT_PAGE = 4096;
constexpr std::uint64_t SUBJECT_SPACE_END = std::uint64_t{1} << 32;
// The i386 values the calls read.
constexpr std::uint32_t MCL_CURRENT_BIT = 0x1;
constexpr std::uint32_t MCL_FUTURE_BIT = 0x2;
constexpr std::uint32_t MADV_DONTNEED_ADVICE = 4;

// The sum is taken in 64 bits: 0xFFFFF001 rounds up to 0x100000000 instead of wrapping to 0, so
// callers can see that a range leaves the subject's space.
std::uint64_t subjectPageUp(std::uint64_t value) { return (value + SUBJECT_PAGE - 1) & ~(SUBJECT_PAGE - 1); }
bool unaligned(std::uint32_t value) { return (value & (SUBJECT_PAGE - 1)) != 0; }
std::uint64_t hostPageDown(std::uint64_t value) { return value & ~(Mapper::hostPageSize() - 1); }
std::uint64_t hostPageUp(std::uint64_t value) {
  return (value + Mapper::hostPageSize() - 1) & ~(Mapper::hostPageSize() - 1);
}
// The low 32 bits of a host address are the subject address, so a callback handed a host range can
// find the area and the page entry behind it.
address_t subjectOf(unsigned long address) { return static_cast<address_t>(address & 0xFFFFFFFFu); }

// A walk under memoryMapLock; the errno it left (0 for none).
int walkLocked(ThreadContext* context, std::uint64_t start, std::uint64_t length, HostRangeCallback callback,
               void* data) {
  // The walk's bool result is dropped and this value alone is judged: a callback that stops the
  // walk must set it to report a failure, and one that sets it may still go on, as
  // hintOpCallbackMsync does at a hole.
  int error = 0;
  acquireMemoryManagerLock(context);
  walkSubjectRange(context, start, length, callback, data, &error);
  releaseStaticLock(&memoryMapLock, context);
  return error;
}

// Whether the host page holding the subject address is a direct one: pages of a file
// mapped straight through or of shared memory.
bool onDirectHostPage(address_t address) {
  if (hostPageMap == nullptr) return false;
  const std::uint16_t entry = hostPageMap[address >> hostPageShift];
  return entryAddressSpaceID(entry) != NO_ADDRESS_SPACE && (entry & PAGE_DIRECT) != 0;
}

// mlock, or munlock when unlock is set: the range grown to whole pages, which must not
// reach past the subject's 4 GiB.
SyscallReturn doMlock(ThreadContext* context, SyscallCall call, SyscallError error, bool unlock) {
  const std::uint32_t start = call.argument(1);
  const std::uint32_t length = call.argument(2);
  const std::uint64_t from = pageAlignDown(start);
  // The start's offset in its page counts towards the length: start 0x1FF0 with length 0x20 gives
  // from 0x1000 and 0xFF0 + 0x20 = 0x1010, rounded up to a span of 0x2000, two pages.
  const std::uint64_t span = subjectPageUp(start - from + std::uint64_t{length});
  // A range ending exactly at 4 GiB is refused as well; an empty one passes at any address.
  if (span != 0 && from + span >= SUBJECT_SPACE_END) return error.fail(EINVAL);
  return error.fromErrno(walkLocked(context, from, span, hintOpCallbackMlock, &unlock));
}

void zeroWhereWritable(const VMArea* area, address_t address, std::uint64_t length) {
  if (area->write && length != 0) zeroSubjectMemory(address, static_cast<address_t>(length));
}

}  // namespace

// Splits the range at area borders in rising address order. Parts inside an area go through
// forEachHostRange; holes go straight to the callback with mapped false. For 0x1000 to 0x5000 with
// one area from 0x2000 to 0x4000, the pieces are a hole of 0x1000, the area's 0x2000 and, after
// the loop, a hole of 0x1000. The caller must hold memoryMapLock, because the area list is
// followed link by link.
bool walkSubjectRange(ThreadContext* context, std::uint64_t start, std::uint64_t length, HostRangeCallback callback,
                      void* data, int* error) {
  std::uint64_t at = start;
  std::uint64_t left = length;
  for (VMArea* area = RangeMemoryManager::head()->next; area != RangeMemoryManager::tail(); area = area->next) {
    if (area->end() <= at) continue;
    if (area->start > at) {
      // An empty range that starts in front of an area still makes one callback with a gap of
      // length 0, which is why callbacks test the length before they treat a hole as an error.
      const std::uint64_t gap = area->start - at < left ? area->start - at : left;
      if (!callback(context, at, gap, data, error, false)) return false;
      at += gap;
      left -= gap;
      if (left == 0) return true;
    }
    const std::uint64_t piece = area->end() - at < left ? area->end() - at : left;
    if (!Mapper::forEachHostRange(context, at, piece, callback, data, error)) return false;
    at += piece;
    left -= piece;
    if (left == 0) return true;
  }
  if (left == 0) return true;
  return callback(context, at, left, data, error, false);
}

// data points to a bool that is true for munlock and false for mlock. The first hole ends the walk
// with ENOMEM, and what was locked or unlocked before it stays so.
bool hintOpCallbackMlock(BaseThreadContext*, unsigned long address, unsigned long length, void* data, int* error,
                         bool mapped) {
  if (!mapped && length != 0) {
    *error = ENOMEM;
    return false;
  }
  if (hostMemory().lock(address, length, *static_cast<bool*>(data)) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

bool hintOpCallbackMlockall(BaseThreadContext*, unsigned long address, unsigned long length, void*, int* error,
                            bool mapped) {
  // mlockall walks nearly the whole subject space, so holes are expected and passed over.
  if (!mapped) return true;
  if (hostMemory().lock(address, length, false) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

bool hintOpCallbackMsync(BaseThreadContext*, unsigned long address, unsigned long length, void* data, int* error,
                         bool mapped) {
  const int flags = *static_cast<int*>(data);
  // A hole does not end the walk: mapped parts after it are still synced, and the call then fails
  // with ENOMEM, or with the errno of a later host failure, which overwrites it.
  if (!mapped && length != 0) {
    *error = ENOMEM;
    return true;
  }
  // The host takes only a start on a host page boundary, so the range is widened to whole host
  // pages, which can take in neighbouring subject pages.
  const std::uint64_t from = hostPageDown(address);
  const std::uint64_t to = length != 0 ? hostPageUp(address + length) : from;
  if (hostMemory().sync(from, to - from, flags) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

bool hintOpCallbackMincore(BaseThreadContext*, unsigned long address, unsigned long length, void* data, int* error,
                           bool mapped) {
  if (length == 0) return true;
  if (!mapped) {
    *error = ENOMEM;
    return false;
  }
  // The host answers for whole host pages from a host-page boundary, one byte each.
  const std::uint64_t from = hostPageDown(address);
  const std::uint64_t hostLength = address + length - from;
  std::vector<unsigned char> resident((hostLength + Mapper::hostPageSize() - 1) >> hostPageShift);
  if (hostMemory().residency(from, hostLength, resident.data()) != 0) {
    *error = errno;
    return false;
  }
  // next runs on across the callbacks of one walk, so the vector fills in address order. Each
  // subject page takes the byte of the host page that holds it: with 64 KiB host pages, address
  // 0x13000 and length 0x2000 give from 0x10000 and one resident byte, which both subject pages
  // read.
  MincoreProgress* progress = static_cast<MincoreProgress*>(data);
  for (std::uint64_t offset = 0; offset < length; offset += SUBJECT_PAGE) {
    progress->vector[progress->next++] = resident[(address + offset - from) >> hostPageShift];
  }
  return true;
}

// The start moves down to a host page and the length grows to match. This can touch neighbouring
// subject pages, so MADV_DONTNEED has a callback of its own. The mapped argument is not read,
// since madvise has already refused a range with holes.
bool hintOpCallbackMadvise(BaseThreadContext*, unsigned long address, unsigned long length, void* data, int* error,
                           bool) {
  const std::uint64_t from = hostPageDown(address);
  if (hostMemory().advise(from, address + length - from, *static_cast<int*>(data)) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

bool hintOpCallbackMadviseDontneed(BaseThreadContext*, unsigned long address, unsigned long length, void*, int* error,
                                   bool mapped) {
  if (!mapped) {
    *error = ENOMEM;
    return false;
  }
  const address_t subject = subjectOf(address);
  const VMArea* area = RangeMemoryManager::findAreaContaining(subject);
  if (area == nullptr) {
    *error = ENOMEM;
    return false;
  }
  const bool direct = onDirectHostPage(subject);
  if (area->fileBacked && !direct) {
    reportInternalError("Unimplemented case: madvise(..., ..., MADV_DONTNEED)");
    *error = EINVAL;
    return false;
  }
  // Rounded inwards, because dropping a host page that lies only partly in the range would lose
  // its neighbours' content. With 64 KiB host pages, 0x1F000 to 0x41000 gives lo 0x20000 and hi
  // 0x40000, and the 0x1000 bytes at either end are left for zeroWhereWritable.
  const std::uint64_t lo = hostPageUp(address);
  const std::uint64_t hi = hostPageDown(address + length);
  if (hi <= lo) {
    // No whole host page: the subject pages are cleared where they lie.
    if (!direct) zeroWhereWritable(area, subject, length);
    return true;
  }
  if (hostMemory().advise(lo, hi - lo, MADV_DONTNEED) != 0) {
    *error = errno;
    return false;
  }
  // The edges of direct pages are left alone, as zeroes stored there would overwrite the mapped
  // file pages or shared memory.
  if (!direct) {
    zeroWhereWritable(area, subject, lo - address);
    zeroWhereWritable(area, static_cast<address_t>(subject + (hi - address)), address + length - hi);
  }
  return true;
}

SyscallReturn SyscallHandler::mlock(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doMlock(context, call, error, false);
}

SyscallReturn SyscallHandler::munlock(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doMlock(context, call, error, true);
}

SyscallReturn SyscallHandler::mlockall(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t flags = call.argument(1);
  if ((flags & (MCL_CURRENT_BIT | MCL_FUTURE_BIT)) == 0) return error.fail(EINVAL);
  if ((flags & MCL_CURRENT_BIT) != 0) {
    const int number = walkLocked(context, 0, 0xFFFFFFFFu, hintOpCallbackMlockall, nullptr);
    if (number != 0) return error.fail(number);
  }
  // MCL_FUTURE makes no host call here; it is only recorded, and only after the current pages were
  // locked if that was asked for too.
  if ((flags & MCL_FUTURE_BIT) != 0 && theFuse != nullptr) theFuse->futureMappingsLocked = 1;
  return 0;
}

SyscallReturn SyscallHandler::munlockall(ThreadContext*, SyscallCall call, SyscallError error) {
  return directHostCall(error, SYS_munlockall);
}

SyscallReturn SyscallHandler::msync(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t start = call.argument(1);
  const std::uint32_t length = call.argument(2);
  int flags = static_cast<int>(call.argument(3));
  if (unaligned(start)) return error.fail(EINVAL);
  // The end needs no check of its own: whatever lies past the last area is a hole, which the
  // callback answers with ENOMEM.
  return error.fromErrno(walkLocked(context, start, subjectPageUp(length), hintOpCallbackMsync, &flags));
}

SyscallReturn SyscallHandler::mincore(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t start = call.argument(1);
  const std::uint32_t length = call.argument(2);
  const std::uint32_t vector = call.argument(3);
  if (unaligned(start)) return error.fail(EINVAL);
  if (std::uint64_t{start} + length > i386mapping::SUBJECT_MAPPING_LIMIT) return error.fail(ENOMEM);
  const std::uint32_t pages = static_cast<std::uint32_t>(subjectPageUp(length) / SUBJECT_PAGE);
  auto* buffer = static_cast<std::uint8_t*>(fuseIoBuffers::allocateTargetBufferForSubject(context, vector, pages));
  if (buffer == nullptr) return error.fail(ENOMEM);
  MincoreProgress progress{0, buffer};
  int number = walkLocked(context, start, subjectPageUp(length), hintOpCallbackMincore, &progress);
  // The whole vector must be writable before any of it is.
  if (number == 0 && pages != 0 && !isSubjectExtentAccessible(context, vector, pages, false, true)) number = EFAULT;
  if (number != 0) error.fail(number);
  fuseIoBuffers::copyTargetBufferToSubjectAndFree(context, buffer, vector, pages, error);
  return number != 0 ? number : 0;
}

SyscallReturn SyscallHandler::madvise(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t start = call.argument(1);
  const std::uint32_t length = call.argument(2);
  int advice = static_cast<int>(call.argument(3));
  if (unaligned(start)) return error.fail(EINVAL);
  if (length == 0) return 0;
  // A larger length would be negative for the subject. Refusing it also keeps the span at or below
  // 0x80000000, so the 32-bit cast below loses nothing.
  if (static_cast<std::int32_t>(length) < 0) return error.fail(EINVAL);
  // The kernel works on whole pages: a partial last page is given up whole.
  const std::uint64_t span = subjectPageUp(length);
  if (std::uint64_t{start} + span > SUBJECT_SPACE_END ||
      !isSubjectRangeFullyMapped(context, start, static_cast<std::uint32_t>(span))) {
    return error.fail(ENOMEM);
  }
  if (static_cast<std::uint32_t>(advice) == MADV_DONTNEED_ADVICE) {
    return error.fromErrno(walkLocked(context, start, span, hintOpCallbackMadviseDontneed, nullptr));
  }
  return error.fromErrno(walkLocked(context, start, span, hintOpCallbackMadvise, &advice));
}
