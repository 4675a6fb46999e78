// mprotect, mremap and remap_file_pages: mappings the subject already has, changed in the
// mapper and in the area list under memoryMapLock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/AnchoredPath.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/MemoryCalls.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

using namespace i386mapping;

namespace {

using Mapper = SoftwareMultiRangePosixMemoryMapper;
using VMArea = RangeMemoryManager::VMArea;

constexpr std::uint64_t SUBJECT_PAGE = 4096;
constexpr std::uint64_t NO_MAPPER_ADDRESS = ~std::uint64_t{0};

std::uint64_t pageUp(std::uint64_t value) { return (value + SUBJECT_PAGE - 1) & ~(SUBJECT_PAGE - 1); }
bool unaligned(std::uint64_t value) { return (value & (SUBJECT_PAGE - 1)) != 0; }

// The protection walk over [start, end), whose ends are cuts of the area list: each area
// from the one holding start on gets the rights, in the mapper first. 1 when no area holds
// start, 3 at a hole, 6 when the areas end early, or the mapper's error; the areas changed
// before a failure stay changed.
MemoryProtectError protectAreas(ThreadContext* context, std::uint64_t start, std::uint64_t end, bool read,
                                bool write, bool execute) {
  VMArea* area = RangeMemoryManager::findAreaContaining(static_cast<address_t>(start));
  if (area == nullptr) return 1;
  std::uint64_t reached = start;
  for (; area != RangeMemoryManager::tail() && area->start < end; area = area->next) {
    if (area->start != reached) return 3;
    const std::uint64_t partEnd = area->end() < end ? area->end() : end;
    MemoryProtectError error = 0;
    Mapper::protectMemory(context, area->start, partEnd - area->start, read, write, execute, error, true);
    if (error != 0) return error;
    area->read = read;
    area->write = write;
    area->execute = execute;
    reached = partEnd;
  }
  return reached < end ? 6 : 0;
}

bool inStackRange(std::uint32_t address) {
  return address >= Fuse::getSubjectStackLimit() && address <= Fuse::getSubjectStackTop();
}

// Moves the mapping [oldAddress, oldAddress + oldLength) to target with newLength (never
// below oldLength): the mapper first, then the area list. The mapper's answer.
address_t moveMapping(ThreadContext* context, address_t oldAddress, std::uint64_t oldLength,
                      std::uint64_t newLength, address_t target, MemoryMapError* error) {
  const std::uint64_t moved = Mapper::remapMemory(context, oldAddress, oldLength, newLength, target, *error);
  if (*error != 0 || moved == NO_MAPPER_ADDRESS) {
    if (*error == 0) *error = 5;
    return 0;
  }
  RangeMemoryManager::remapMemory(oldAddress, target, static_cast<address_t>(oldLength),
                                  static_cast<address_t>(newLength));
  return static_cast<address_t>(moved);
}

// Whether descriptor fd is open on the file the area maps.
bool showsFile(const VMArea& area, int fd) {
  struct stat status;
  return area.fileBacked && fstat(fd, &status) == 0 && status.st_dev == area.device && status.st_ino == area.inode;
}

// The file of the shared file mapping holding address, opened again by the area's name (its
// target path, anchored) with the mapping's access, or -1. Where the host has no
// remap_file_pages the mapping's windows map the pages again from this file; the name may
// lead elsewhere by now, which showsFile tells under the lock.
int mappedFileAt(ThreadContext* context, std::uint32_t address) {
  std::string name;
  bool write = false;
  acquireMemoryManagerLock(context);
  const VMArea* area = RangeMemoryManager::findAreaContaining(address);
  if (area != nullptr && area->shared && area->fileBacked && area->name != nullptr) {
    name = area->name;
    write = area->write;
  }
  releaseStaticLock(&memoryMapLock, context);
  if (name.empty()) return -1;
  AnchoredPath anchored;
  if (anchored.anchor(name.c_str(), ANCHOR_LAST_FOLLOWED) != 0) return -1;
  return open(anchored.hostPath(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

}  // namespace

int convertMemoryProtectErrorToErrno(MemoryProtectError error) {
  switch (error) {
    case 0:
      return 0;
    case 1:
    case 3:
    case 6:
      return ENOMEM;
    case 2:
      return EINVAL;
    case 4:
      return EACCES;
    case 5:
      return EFAULT;
    default:
      break;
  }
  if (isPassedThroughErrno(error)) return passedThroughErrno(error);
  reportInternalError("Undefined error");
  return 0;
}

int convertRemapFilePagesErrorToErrno(RemapFilePagesError error) {
  if (error == 0) return 0;
  if (error <= 5) return EINVAL;
  reportInternalError("Undefined error");
  return 0;
}

SyscallReturn SyscallHandler::mprotect(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t start = call.argument(1);
  const std::uint32_t length = call.argument(2);
  const std::uint32_t protection = call.argument(3);
  // x86 has no mappings that grow up.
  if ((protection & PROT_GROWSUP_BIT) != 0 || unaligned(start)) return error.fail(EINVAL);
  if (length == 0) return 0;
  const bool read = (protection & PROT_READ_BIT) != 0;
  const bool write = (protection & PROT_WRITE_BIT) != 0;
  const bool execute = (protection & PROT_EXEC_BIT) != 0;
  MemoryProtectError protectError = 0;
  if ((protection & PROT_GROWSDOWN_BIT) != 0 && inStackRange(start)) {
    Fuse::applyNewStackProtection(context, start, length, read, write, execute, true, false, protectError);
  } else {
    const std::uint64_t end = std::uint64_t{start} + pageUp(length);
    // No area reaches beyond the subject space: such a range cannot be covered.
    if (end > SUBJECT_SPACE_LIMIT) return error.fail(ENOMEM);
    acquireMemoryManagerLock(context);
    acquireCodeManagerLock(context);
    RangeMemoryManager::splitAreaAt(start);
    RangeMemoryManager::splitAreaAt(static_cast<address_t>(end));
    protectError = protectAreas(context, start, end, read, write, execute);
    RangeMemoryManager::joinAlikeAreasAround(start, end);
    releaseStaticLock(&codeManagerLock, context);
    releaseStaticLock(&memoryMapLock, context);
  }
  const int number = convertMemoryProtectErrorToErrno(protectError);
  return number != 0 ? error.fail(number) : 0;
}

address_t doMremap(ThreadContext* context, address_t oldAddress, address_t oldSize, address_t newSize,
                   address_t newAddress, bool mayMove, bool fixed, MemoryMapError* error) {
  const address_t target = fixed ? newAddress & ~static_cast<address_t>(SUBJECT_PAGE - 1) : 0;
  *error = 0;
  acquireMemoryManagerLock(context);
  oldAddress &= ~static_cast<address_t>(SUBJECT_PAGE - 1);
  address_t result = 0;
  const VMArea* area = RangeMemoryManager::findAreaContaining(oldAddress);
  std::uint64_t oldLength = pageUp(oldSize);
  const std::uint64_t oldEnd = std::uint64_t{oldAddress} + oldLength;
  const std::uint64_t newLength = pageUp(newSize);
  if (area == nullptr || area->end() < oldEnd) {
    *error = 10;
  } else if (newLength > SUBJECT_SPACE_LIMIT) {
    *error = 2;
  } else if (fixed) {
    if (!mayMove || (target < oldEnd && oldAddress < target + newLength) ||
        target + newLength > SUBJECT_MAPPING_LIMIT) {
      *error = 2;
    } else {
      // A shrinking move gives up the tail first; the mapper moves equal or growing
      // lengths only.
      if (newLength < oldLength) {
        releaseSubjectMemory(context, oldAddress + newLength, oldEnd);
        oldLength = newLength;
      }
      releaseSubjectMemory(context, target, target + newLength);
      result = moveMapping(context, oldAddress, oldLength, newLength, target, error);
    }
  } else if (newLength == oldLength) {
    result = oldAddress;
  } else if (newLength < oldLength) {
    releaseSubjectMemory(context, oldAddress + newLength, oldEnd);
    result = oldAddress;
  } else {
    std::uint64_t limit = 0;
    if (oldEnd == area->end()) {
      const VMArea* next = area->next;
      limit = next == RangeMemoryManager::tail() || next->length == 0 ? std::uint64_t{HIGHEST_ADDRESS_64BIT}
                                                                      : std::uint64_t{next->start};
      // A growth in place stays within the subject's part of the address space.
      if (limit > SUBJECT_MAPPING_LIMIT) limit = SUBJECT_MAPPING_LIMIT;
    }
    if (limit > oldAddress && newLength <= limit - oldAddress) {
      result = moveMapping(context, oldAddress, oldLength, newLength, oldAddress, error);
    } else if (!mayMove) {
      *error = 5;
    } else {
      const address_t chosen = RangeMemoryManager::selectAddressInRange(0, newLength, 0, HIGHEST_ADDRESS_64BIT, area->read,
                                                                        area->write, area->execute, area->shared,
                                                                        area->type, 0);
      if (chosen == NO_SUBJECT_ADDRESS) {
        *error = 5;
      } else {
        result = moveMapping(context, oldAddress, oldLength, newLength, chosen, error);
      }
    }
  }
  releaseStaticLock(&memoryMapLock, context);
  return *error != 0 ? 0 : result;
}

SyscallReturn SyscallHandler::mremap(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t oldAddress = call.argument(1);
  const std::uint32_t oldSize = call.argument(2);
  const std::uint32_t newSize = call.argument(3);
  const std::uint32_t flags = call.argument(4);
  const std::uint32_t newAddress = call.argument(5);
  const bool mayMove = (flags & MREMAP_MAYMOVE_BIT) != 0;
  const bool fixed = (flags & MREMAP_FIXED_BIT) != 0;
  // The new size is rounded in 64 bits: one that rounds past the subject space is refused,
  // never taken as 0.
  if (unaligned(oldAddress) || newSize == 0 || pageUp(newSize) > SUBJECT_SPACE_LIMIT ||
      (fixed && (unaligned(newAddress) || !mayMove))) {
    return error.fail(EINVAL);
  }
  MemoryMapError mapError = 0;
  const address_t address = doMremap(context, oldAddress, oldSize, newSize, newAddress, mayMove, fixed, &mapError);
  if (mapError != 0) return error.fail(convertMemoryMapErrorToErrno(mapError));
  return static_cast<SyscallReturn>(address);
}

SyscallReturn SyscallHandler::remap_file_pages(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t start = pageAlignDown(call.argument(1));
  const std::uint32_t size = pageAlignDown(call.argument(2));
  const std::uint32_t protection = call.argument(3);
  const std::uint32_t pageOffset = call.argument(4);
  const std::uint32_t end = start + size;
  if (start >= end || protection != 0) return error.fail(EINVAL);
  // The mapping's file, opened again outside the lock, for a host without the call.
  const int fd = mappedFileAt(context, start);
  RemapFilePagesError remapError = 0;
  acquireMemoryManagerLock(context);
  const VMArea* area = RangeMemoryManager::findAreaContaining(start);
  if (area == nullptr) {
    remapError = 1;
  } else if (area->end() < end) {
    remapError = 2;
  } else if (!area->shared) {
    remapError = 4;
  } else {
    Mapper::remapFilePages(context, area->start, area->length, start, size, pageOffset, SUBJECT_PAGE, remapError,
                           fd >= 0 && showsFile(*area, fd) ? fd : -1);
  }
  releaseStaticLock(&memoryMapLock, context);
  if (fd >= 0) ::close(fd);
  const int number = convertRemapFilePagesErrorToErrno(remapError);
  return number != 0 ? error.fail(number) : 0;
}
