// System V shared memory: shmget and shmctl on the host's segments with their records
// converted, and the attach and detach that place a segment in the subject's space
// through the memory mapper and record it in the area list.
#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386IpcLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IpcSharedMemory.h"
#include "fuse/syscalls-Slinux/IpcSupport.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

using Mapper = SoftwareMultiRangePosixMemoryMapper;

// The attach flag bits that doShmat tests; it ignores the other bits of its flags argument.
constexpr std::int32_t SHM_RDONLY_FLAG = 0x1000, SHM_RND_FLAG = 0x2000, SHM_REMAP_FLAG = 0x4000,
                       SHM_EXEC_FLAG = 0x8000;
// Attach addresses are rounded down to this grid and segment lengths up to it.
constexpr std::uint32_t SUBJECT_PAGE = 4096;
constexpr std::uint64_t LARGEST_WORD = 0xFFFFFFFFu;

// Values of the command's low byte, compared after doShmctl has stripped IPC_64_COMMAND and the
// other high bits.
enum ShmCommand : std::int32_t { RMID = 0, SET = 1, STAT = 2, INFO = 3, LOCK = 11, UNLOCK = 12, SHM_STAT_COMMAND = 13,
                                 SHM_INFO_COMMAND = 14 };

// One zeroed buffer serves both forms, because the command passed to the host decides which layout
// it reads or fills, and the record table chosen from the same bit converts that layout.
union HostShmStatus {
  HostShmidOld old;
  HostShmid64 wide;
};

union HostShmLimits {
  HostShminfo old;
  HostShminfo64 wide;
};

}  // namespace

// Only code 0 may map to 0, because doShmat takes 0 as success and then records the mapping.
int convertSharedMemoryAttachErrorToErrno(SharedMemoryAttachError error) {
  switch (error) {
    case 0:
      return 0;
    case 1:
      return EACCES;
    case 2:
      return ENOMEM;
    case 3:
      return EINVAL;
    default:
      return isPassedThroughErrno(error) ? passedThroughErrno(error) : EINVAL;
  }
}

SyscallReturn doShmctl(ThreadContext* context, SyscallError error, std::int32_t shmid, std::int32_t command,
                       std::uint32_t buffer) {
  // The low byte picks the case, while the host receives the whole command: 0x102 is STAT with
  // wide true, and the host then answers in the 64-form.
  const std::int32_t operation = command & 0xFF;
  const bool wide = (command & IPC_64_COMMAND) != 0;
  const I386Record& form = wide ? i386record::SHMID64_DS : i386record::SHMID_DS;
  HostShmStatus status{};
  HostShmInfo usage{};
  switch (operation) {
    case RMID:
    case LOCK:
    case UNLOCK:
      // No record moves for these three, so the buffer goes on as a bare number, neither checked
      // nor converted.
      return hostIpcCall(error, IPC_SHMCTL, shmid, command, 0,
                         reinterpret_cast<const void*>(static_cast<std::uintptr_t>(buffer)));
    case SET:
      return controlFromSubject(context, error, IPC_SHMCTL, shmid, command, form, buffer, &status);
    case STAT:
    case SHM_STAT_COMMAND:
      return controlToSubject(context, error, IPC_SHMCTL, shmid, command, form, buffer, &status);
    // Does not go through controlToSubject, because the limits have to be clamped between the
    // host's answer and the conversion.
    case INFO: {
      const I386Record& limitsForm = wide ? i386record::SHMINFO64 : i386record::SHMINFO;
      if (!isSubjectExtentAccessible(context, buffer, limitsForm.bytes, false, true)) return error.fail(EFAULT);
      HostShmLimits limits{};
      const SyscallReturn result = hostIpcCall(error, IPC_SHMCTL, shmid, command, 0, &limits);
      if (error.isSet()) return result;
      if (wide) {
        // Clamped rather than cut to the low 32 bits: a host limit of 0x100000000 becomes
        // 0xFFFFFFFF, where cutting would leave 0.
        limits.wide.shmmax = std::min(limits.wide.shmmax, LARGEST_WORD);
        limits.wide.shmall = std::min(limits.wide.shmall, LARGEST_WORD);
      }
      putI386Records(limitsForm, buffer, &limits);
      return result;
    }
    case SHM_INFO_COMMAND:
      // The usage record has a single form here, whether or not the command carries
      // IPC_64_COMMAND.
      return controlToSubject(context, error, IPC_SHMCTL, shmid, command, i386record::SHM_USAGE, buffer, &usage);
    default:
      return error.fail(EINVAL);
  }
}

namespace {

// The segment's size as the host gives it: EINVAL for a segment gone or invalid, the
// host's errno otherwise.
SyscallReturn segmentSize(SyscallError error, std::int32_t shmid, std::uint64_t* size) {
  HostShmid64 status{};
  int failed = 0;
  // The probe has a flag of its own, so the caller's error stays unset until the errno has been
  // translated; after a failure the result is that errno.
  const SyscallError probe{&failed, error.passedOn};
  const SyscallReturn result = hostIpcCall(probe, IPC_SHMCTL, shmid, STAT | IPC_64_COMMAND, 0, &status);
  if (!probe.isSet()) {
    *size = status.segsz & LARGEST_WORD;
    return 0;
  }
  return error.fail(result == EIDRM ? EINVAL : result);
}

}  // namespace

SyscallReturn doShmat(ThreadContext* context, SyscallError error, std::int32_t shmid, std::uint32_t shmaddr,
                      std::int32_t flags, std::uint32_t raddr) {
  // Checked before anything is attached, so an unwritable raddr fails without leaving a segment
  // the subject was never told about.
  if (!isSubjectExtentAccessible(context, raddr, 4, false, true)) return error.fail(EFAULT);
  const bool remap = (flags & SHM_REMAP_FLAG) != 0;
  const bool readOnly = (flags & SHM_RDONLY_FLAG) != 0;
  const bool execute = (flags & SHM_EXEC_FLAG) != 0;
  if (shmaddr == 0 && remap) return error.fail(EINVAL);
  // 0x12345678 becomes 0x12345000, accepted only with SHM_RND; without it an address off the page
  // grid is EINVAL.
  address_t address = shmaddr & ~(SUBJECT_PAGE - 1);
  if ((flags & SHM_RND_FLAG) == 0 && address != shmaddr) return error.fail(EINVAL);
  std::uint64_t size = 0;
  const SyscallReturn sizeResult = segmentSize(error, shmid, &size);
  if (error.isSet()) return sizeResult;
  // Memory-consistency control learns of the shared writable memory before the attach,
  // and the notice stays when the attach fails.
  if (!readOnly) {
    FuseLinks::disableAffinityModeReevaluation();
    FuseLinks::disableExclusiveModeReevaluation();
    FuseLinks::reevaluateMemoryConsistencyMode(context);
  }
  // A size of 5000 gives 8192. The sum is 64-bit, so a size just under 4 GiB rounds up to
  // 0x100000000 instead of wrapping to 0.
  const std::uint64_t length = (size + SUBJECT_PAGE - 1) & ~std::uint64_t{SUBJECT_PAGE - 1};
  // Held from the choice of the range until it is recorded, so no other thread using this lock can
  // take the range in between. Failures are collected in a variable so that every path reaches the
  // release below.
  acquireMemoryManagerLock(context);
  int failure = 0;
  // Also taken when SHM_RND rounded a nonzero shmaddr below 4096 down to 0.
  if (address == 0) {
    address = RangeMemoryManager::selectAddressInRange(0, length, 0, HIGHEST_ADDRESS_64BIT, true, !readOnly, execute,
                                                       true, MEMORY_MAP_SHARED_SEGMENT, 0);
    if (address == NO_SUBJECT_ADDRESS || address == 0) failure = ENOMEM;
  } else if (!remap && !RangeMemoryManager::isRangeFree(address, address + length)) {
    // Without SHM_REMAP the whole range must be free; with it this test is skipped and the attach
    // may cover existing mappings.
    failure = EINVAL;
  } else if (std::uint64_t{address} + length > SUBJECT_SPACE_LIMIT) {
    // The end is summed in 64 bits, so a segment reaching past the top of the subject's space is
    // caught rather than wrapping to a low address.
    failure = EINVAL;
  }
  if (failure == 0) {
    SharedMemoryAttachError attachError = 0;
    Mapper::attachSharedMemory(context, shmid, address, execute, readOnly, attachError, length);
    failure = convertSharedMemoryAttachErrorToErrno(attachError);
  }
  if (failure == 0) {
    // Recorded only after a successful attach. doShmdt later relies on this type, start and
    // page-rounded length to recognise the segment and release all of it.
    RangeMemoryManager::recordMappingInRange(address, static_cast<address_t>(length), true, !readOnly, execute,
                                             MEMORY_MAP_SHARED_SEGMENT, true, nullptr, 0, 0, -1, 0);
  }
  releaseStaticLock(&memoryMapLock, context);
  if (failure != 0) return error.fail(failure);
  putSubjectWord(raddr, address);
  FuseLinks::raisePartitionManagerMode(context, 0x10);
  return 0;
}

// An address inside a segment but not at its start is refused, as is one in an area of another
// type. False also comes back when the mapper fails to release the range.
bool doShmdt(ThreadContext* context, std::uint32_t address) {
  acquireMemoryManagerLock(context);
  RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(address);
  bool detached = area != nullptr && (area->type & MEMORY_MAP_SHARED_SEGMENT) != 0 && area->start == address;
  if (detached) {
    // The caller names only the start, so the extent to release comes from the recorded area.
    const address_t length = area->length;
    MemoryMapError mapError = 0;
    Mapper::releaseSubjectRange(context, address, length, mapError);
    detached = mapError == 0;
    // The area leaves the list only once the mapper has released the range; after a mapper error
    // it stays recorded.
    if (detached) RangeMemoryManager::unmapMemory(address, length);
  }
  releaseStaticLock(&memoryMapLock, context);
  return detached;
}
