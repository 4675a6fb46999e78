#include "fuse/syscalls-Slinux/ThreadIdWords.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/Tlinux/OrderedAccess.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

constexpr std::uint32_t WORD_BYTES = 4;
constexpr std::uint32_t VFORK_CHILD = 1;

// Where the subject word lives in the host's address space.
volatile void* hostWord(std::uint32_t address) {
  const std::uint64_t host =
      addressSpaceIDsInUse ? SoftwareMultiRangePosixMemoryMapper::getTargetAddress(address) : address;
  return reinterpret_cast<volatile void*>(static_cast<std::uintptr_t>(host));
}

bool writableUnlocked(ThreadContext* context, std::uint32_t address) {
  return address != 0 && isSubjectRangeAccessibleUnlocked(context, address, WORD_BYTES, false, true);
}

}  // namespace

bool storeThreadIdWord(ThreadContext* context, std::uint32_t address, std::uint32_t id) {
  acquireMemoryManagerLock(context);
  const bool writable = writableUnlocked(context, address);
  if (writable) storeReleaseSwapped32(hostWord(address), id);
  releaseStaticLock(&memoryMapLock, context);
  return writable;
}

void clearChildTidAndWake(ThreadContext* context) {
  const std::uint32_t address = context->clearChildTid;
  if (address == 0) return;
  if (context->processRelation != VFORK_CHILD) {
    acquireMemoryManagerLock(context);
    if (writableUnlocked(context, address)) {
      volatile void* word = hostWord(address);
      storeReleaseSwapped32(word, 0);
      syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }
    releaseStaticLock(&memoryMapLock, context);
  }
  context->clearChildTid = 0;
}
