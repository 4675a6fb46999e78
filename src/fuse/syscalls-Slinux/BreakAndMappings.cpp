// brk, old_mmap, mmap2 and munmap: subject memory made and removed. A new mapping is
// placed, committed in the mapper and recorded in the area list under memoryMapLock; a
// removal leaves the mapper first, then the list.
#include <cerrno>
#include <string>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386DescriptorLayouts.h"
#include "fuse/syscalls-Slinux/MemoryCalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

using namespace i386mapping;

namespace {

using Mapper = SoftwareMultiRangePosixMemoryMapper;

// Serves the i386 calls that create and remove subject memory. old_mmap and mmap2 each pack their
// arguments into a MappingRequest for doMmap, which checks it, offers file mappings to the
// special-file handlers and then branches to mapAnonymous or mapFile. brk grows the heap in place
// as an anonymous mapping and shrinks it through releaseSubjectMemory, which munmap uses too. That
// helper expects its caller to hold memoryMapLock, while mapAnonymous takes the lock itself.
// Mapping errors travel as small numbers and become errnos at the end of doMmap.
constexpr std::uint64_t SUBJECT_PAGE = 4096;
constexpr MemoryMapError NO_ROOM = 5;
// Every mapping is placed within [0, HIGHEST_ADDRESS_64BIT] without an alignment of its own.
constexpr address_t RANGE_START = 0;
// Descriptor kinds that cannot be mapped: the sockets and the kinds beside them.
constexpr std::int32_t UNMAPPABLE_KINDS_FIRST = 23;
// Both ends are included: kinds 23 and 56 are refused, 22 and 57 are not.
constexpr std::int32_t UNMAPPABLE_KINDS_LAST = 56;

// Rounds up to a page: 1 gives 4096, 4096 stays, 0 stays 0. The 64-bit type matters near the top,
// where 0xFFFFFFFF becomes 0x100000000 instead of wrapping to 0.
std::uint64_t pageUp(std::uint64_t value) { return (value + SUBJECT_PAGE - 1) & ~(SUBJECT_PAGE - 1); }

// brk reads through the result at once, so theFuse has to be set before the subject can call it.
Fuse* processEmulation() { return static_cast<Fuse*>(theFuse); }

// Without a Fuse, new mappings count as not locked.
bool futureMappingsLocked() { return theFuse != nullptr && theFuse->futureMappingsLocked != 0; }

// Records an anonymous mapping just committed (a fixed one replaces what was there; a heap
// growth joins the heap area below or above it).
void recordAnonymous(address_t address, address_t length, bool read, bool write, bool execute, bool shared,
                     MemoryMapType type) {
  RangeMemoryManager::recordMappingInRange(address, length, read, write, execute, type, shared, nullptr, 0, 0, -1, 0);
}

// One mapping request of old_mmap or mmap2, as the subject gave it.
struct MappingRequest {
  std::uint32_t address;
  std::uint32_t length;
  std::uint32_t protection;
  std::uint32_t flags;
  std::int32_t fd;
  std::uint32_t offset;  // bytes for old_mmap, 4096-byte pages for mmap2
  bool pageOffset;
};

// The descriptor's entry for a file mapping: false (EBADF) without an entry, for the
// invalid kind and for sockets; else its path (refreshed unless it is fixed). The table's
// lock is released before the caller takes memoryMapLock.
bool mappableDescriptor(ThreadContext* context, int fd, std::string* path, bool* named) {
  // The path is copied into the caller's string while the table is locked, because the entry's own
  // pointer may be replaced once the lock is gone. A descriptor that is refused leaves path and
  // named untouched.
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  SubjectFileDescriptor* entry = table->entryOf(fd);
  const bool mappable = entry != nullptr && entry->type != FDT_INVALID &&
                        (entry->type < UNMAPPABLE_KINDS_FIRST || entry->type > UNMAPPABLE_KINDS_LAST);
  if (mappable) {
    if (entry->pathIsFixed == 0) tryUpdateCachedPath(fd, &entry->path);
    *named = entry->path != nullptr;
    if (*named) *path = entry->path;
  }
  releaseStaticLock(&table->tableLock, context);
  return mappable;
}

address_t mapAnonymous(ThreadContext* context, const MappingRequest& request, bool read, bool write, bool execute,
                       bool fixed, bool shared, MemoryMapType type, MemoryMapError& error) {
  acquireMemoryManagerLock(context);
  // A hint is rounded down to its page, so 0x12345 becomes 0x12000. A fixed address is already
  // aligned, as doMmap checked, and is used as it stands.
  address_t address = request.address & ~static_cast<address_t>(SUBJECT_PAGE - 1);
  const std::uint64_t length = pageUp(request.length);
  if (!fixed) {
    address = RangeMemoryManager::selectAddressInRange(address, length, RANGE_START, HIGHEST_ADDRESS_64BIT, read,
                                                       write, execute, shared, type, 0);
  }
  if (address == NO_SUBJECT_ADDRESS) {
    error = NO_ROOM;
  } else {
    Mapper::commitMapping(context, address, length, {read, write, execute, fixed, shared}, error, type);
    // Recorded only after a successful commit, so that the area list does not claim memory the
    // mapper failed to make.
    if (error == 0) recordAnonymous(address, static_cast<address_t>(length), read, write, execute, shared, type);
  }
  releaseStaticLock(&memoryMapLock, context);
  return address;
}

address_t mapFile(ThreadContext* context, const MappingRequest& request, bool read, bool write, bool execute,
                  bool fixed, bool shared, MemoryMapType type, MemoryMapError& error) {
  std::string path;
  bool named = false;
  // The descriptor is checked first, with no mapping lock held. Error 1 leaves through the same
  // conversion to an errno in doMmap as the mapper's own errors.
  if (!mappableDescriptor(context, request.fd, &path, &named)) {
    error = 1;
    return NO_SUBJECT_ADDRESS;
  }
  const char* name = named ? path.c_str() : nullptr;
  // mmap2 counts its offset in pages.
  const std::uint64_t offset =
      request.pageOffset ? std::uint64_t{request.offset} * static_cast<std::uint32_t>(SUBJECT_PAGE) : request.offset;
  // The offset is passed in 64 bits: page offset 0x100000 from mmap2 is byte 0x100000000, which 32
  // bits would cut to 0.
  return RangeMemoryManager::mapMemoryFromFileInRange(
      context,
      {request.address, request.length, Protection{read, write, execute, fixed, shared}, request.fd, offset, shared,
       type, RANGE_START, HIGHEST_ADDRESS_64BIT, name, 0},
      error);
}

// The shared body of old_mmap and mmap2.
SyscallReturn doMmap(ThreadContext* context, SyscallError error, MappingRequest request) {
  const std::uint32_t kind = request.flags & MAP_TYPE_MASK;
  const bool fixed = (request.flags & MAP_FIXED_BIT) != 0;
  const bool anonymous = (request.flags & MAP_ANONYMOUS_BIT) != 0;
  const bool growsDown = (request.flags & MAP_GROWSDOWN_BIT) != 0;
  // Only old_mmap's offset is tested for alignment, since mmap2 counts in whole pages and cannot
  // give an unaligned one. A mapping that grows down has to be anonymous.
  if (request.length == 0 || (kind != MAP_SHARED_TYPE && kind != MAP_PRIVATE_TYPE) ||
      (fixed && (request.address & (SUBJECT_PAGE - 1)) != 0) ||
      (!request.pageOffset && (request.offset & (SUBJECT_PAGE - 1)) != 0) || (growsDown && !anonymous)) {
    return error.fail(EINVAL);
  }
  // The sum is taken in 64 bits, so 0xFFFFF000 + 0x2000 does not wrap to a small value and pass. A
  // fixed request out of range fails, while for others the address is only a hint and is dropped,
  // leaving the choice to the search.
  if (request.address > SUBJECT_MAPPING_LIMIT - 1 || request.length > SUBJECT_MAPPING_LIMIT ||
      std::uint64_t{request.address} + request.length > SUBJECT_MAPPING_LIMIT) {
    if (fixed) return error.fail(ENOMEM);
    request.address = 0;
  }
  // Special files get the first say. If a handler takes the request, its result, success or
  // failure, is returned and no ordinary mapping is made.
  if (!anonymous) {
    SyscallReturn result = 0;
    const bool special =
        request.pageOffset
            ? dispatchSpecialFileMmap2(context, error, &result, request.address, request.length,
                                       static_cast<int>(request.protection), static_cast<int>(request.flags),
                                       request.fd, request.offset)
            : dispatchSpecialFileOldMmap(context, error, &result, request.address, request.length,
                                         static_cast<int>(request.protection), static_cast<int>(request.flags),
                                         request.fd, request.offset);
    if (special) return result;
  }
  const bool write = (request.protection & PROT_WRITE_BIT) != 0;
  // Write access brings read access with it, as i386 pages have no write-only form.
  const bool read = (request.protection & PROT_READ_BIT) != 0 || write;
  const bool execute = (request.protection & PROT_EXEC_BIT) != 0;
  const bool shared = kind == MAP_SHARED_TYPE;
  MemoryMapType type = MEMORY_MAP_ORDINARY;
  if ((request.flags & MAP_NORESERVE_BIT) != 0) type |= MEMORY_MAP_NORESERVE;
  if ((request.flags & MAP_LOCKED_BIT) != 0 || futureMappingsLocked()) type |= MEMORY_MAP_LOCKED;
  if (growsDown) type |= MEMORY_MAP_STACK;
  const bool sharedWritable = shared && write;
  // These run before the mapping is made, so they take effect even if it then fails. The partition
  // manager's mode is raised further down, only once the mapping has succeeded.
  if (sharedWritable) {
    FuseLinks::disableAffinityModeReevaluation();
    FuseLinks::disableExclusiveModeReevaluation();
    FuseLinks::reevaluateMemoryConsistencyMode(context);
  }
  MemoryMapError mapError = 0;
  const address_t address = anonymous
                                ? mapAnonymous(context, request, read, write, execute, fixed, shared, type, mapError)
                                : mapFile(context, request, read, write, execute, fixed, shared, type, mapError);
  if (mapError != 0) return error.fail(convertMemoryMapErrorToErrno(mapError));
  if (sharedWritable) FuseLinks::raisePartitionManagerMode(context, 0x10);
  return static_cast<SyscallReturn>(address);
}

}  // namespace

// A number other than 0 or 1 is reported as an internal error; if that report returns, the result
// is 0.
int convertMemoryUnMapErrorToErrno(MemoryUnMapError error) {
  switch (error) {
    case 0:
      return 0;
    case 1:
      return EINVAL;
    default:
      reportInternalError("Undefined error");
      return 0;
  }
}

// The caller must hold memoryMapLock. Gaps in the range are skipped, and an empty or reversed
// range does nothing.
void releaseSubjectMemory(ThreadContext* context, std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  // The walk starts one area early because that area may reach into the range. For the range
  // 0x3000 to 0x8000, an area from 0x1000 to 0x5000 is released from 0x3000 to 0x5000, while one
  // ending at 0x2000 gives from >= to and is passed over.
  for (RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaBefore(static_cast<address_t>(start));
       area != RangeMemoryManager::tail() && area->start < end; area = area->next) {
    const std::uint64_t from = area->start > start ? area->start : start;
    const std::uint64_t to = area->end() < end ? area->end() : end;
    if (from >= to) continue;
    MemoryMapError error = 0;
    Mapper::releaseSubjectRange(context, from, to - from, error);
  }
  // The list is changed only after the walk, which still needs each area's next pointer.
  RangeMemoryManager::unmapMemory(static_cast<address_t>(start), static_cast<address_t>(end - start));
}

// Failure is not an errno here: the subject gets the unchanged break back and sees by comparison
// that its request was refused. A request of 0 asks for the current break.
SyscallReturn SyscallHandler::brk(ThreadContext* context, SyscallCall call, SyscallError error) {
  Fuse* fuse = processEmulation();
  const std::uint32_t wanted = call.argument(1);
  const std::uint64_t current = fuse->currentBreak;
  const std::uint64_t aligned = pageUp(wanted);
  if (wanted == 0) return static_cast<SyscallReturn>(current);
  if (wanted <= current) {
    // The break never goes below where the loader put it: what lies below is not the heap.
    if (wanted < fuse->initialBreak) return static_cast<SyscallReturn>(current);
    // Only whole pages are given back. With the break at 0x804C000, a request for 0x804A123 rounds
    // up to 0x804B000, and the page from there to 0x804C000 is released.
    if (aligned < current) {
      acquireMemoryManagerLock(context);
      if (RangeMemoryManager::findAreaContaining(static_cast<address_t>(aligned)) != nullptr) {
        releaseSubjectMemory(context, aligned, pageUp(current));
      }
      releaseStaticLock(&memoryMapLock, context);
      fuse->currentBreak = aligned;
    }
    return static_cast<SyscallReturn>(wanted);
  }
  // Growth happens at the break or not at all: a heap placed elsewhere would not be the
  // heap the subject's allocator extends.
  if (current == 0 || aligned > SUBJECT_MAPPING_LIMIT) return static_cast<SyscallReturn>(current);
  const MemoryMapType type = MEMORY_MAP_HEAP | (futureMappingsLocked() ? MEMORY_MAP_LOCKED : 0);
  // Above zero at this point, because wanted is greater than current and aligned is at least
  // wanted.
  const std::uint64_t growth = aligned - current;
  bool grown = false;
  acquireMemoryManagerLock(context);
  // The free check and the commit share one hold of memoryMapLock, so no other mapping can take
  // the range between them.
  if (RangeMemoryManager::isRangeFree(current, aligned)) {
    MemoryMapError error = 0;
    Mapper::commitMapping(context, current, growth, {true, true, false, false, false}, error, type);
    if (error == 0) {
      recordAnonymous(static_cast<address_t>(current), static_cast<address_t>(growth), true, true, false, false, type);
      grown = true;
    }
  }
  releaseStaticLock(&memoryMapLock, context);
  if (!grown) return static_cast<SyscallReturn>(current);
  // The break moves only after the memory is committed and recorded; a failed growth has already
  // returned the old one.
  fuse->currentBreak = aligned;
  return static_cast<SyscallReturn>(wanted);
}

// This call has a single argument, the address of a block in subject memory that holds the six
// real ones, so the block must be readable before it is unpacked.
SyscallReturn SyscallHandler::old_mmap(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t block = call.argument(1);
  if (!isSubjectExtentAccessible(context, block, I386_MMAP_ARGUMENT_BYTES, true, false)) return error.fail(EFAULT);
  const I386MmapArguments given = getMmapArguments(block);
  return doMmap(context, error,
                {given.address, given.length, given.protection, given.flags,
                 static_cast<std::int32_t>(given.descriptor), given.offset, false});
}

SyscallReturn SyscallHandler::mmap2(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doMmap(
      context, error,
      {call.argument(1), call.argument(2), call.argument(3), call.argument(4),
       static_cast<std::int32_t>(call.argument(5)), call.argument(6), true});
}

SyscallReturn SyscallHandler::munmap(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t start = call.argument(1);
  const std::uint32_t length = call.argument(2);
  // The range check adds in 64 bits, so a start near the top plus a large length cannot wrap round
  // and pass.
  if ((start & (SUBJECT_PAGE - 1)) != 0 || start > SUBJECT_MAPPING_LIMIT || length == 0 ||
      std::uint64_t{start} + length > SUBJECT_MAPPING_LIMIT) {
    return error.fail(EINVAL);
  }
  // Every area meeting the range goes, whatever lies at its start.
  acquireMemoryManagerLock(context);
  // The length is rounded up to whole pages: one byte at 0x5000 removes 0x5000 to 0x6000. A range
  // with nothing mapped in it still returns 0.
  releaseSubjectMemory(context, start, start + pageUp(length));
  releaseStaticLock(&memoryMapLock, context);
  // The mapper's release always succeeds.
  const int number = convertMemoryUnMapErrorToErrno(0);
  return number != 0 ? error.fail(number) : 0;
}
