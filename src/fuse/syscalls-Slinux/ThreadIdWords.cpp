/*
 * Keeps the thread-id words in subject memory that thread creation fills and thread end clears.
 * Both writers follow one pattern: take memoryMapLock, check the word, store, release, so the
 * mapping cannot change between check and store. Address translation is shared by the store and
 * the futex wake, which therefore act on the same host word.
 */
#include "fuse/syscalls-Slinux/ThreadIdWords.h"

#include <linux/futex.h>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/Tlinux/OrderedAccess.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

constexpr std::uint32_t WORD_BYTES = 4;

volatile void* hostWord(std::uint32_t address) {
  return reinterpret_cast<volatile void*>(static_cast<std::uintptr_t>(subjectWordHostAddress(address)));
}

// Address 0 counts as not writable, so callers need no null test of their own.
bool writableUnlocked(ThreadContext* context, std::uint32_t address) {
  return address != 0 && isSubjectRangeAccessibleUnlocked(context, address, WORD_BYTES, false, true);
}

}  // namespace

std::uint64_t subjectWordHostAddress(std::uint32_t address) {
  return addressSpaceIDsInUse ? SoftwareMultiRangePosixMemoryMapper::getTargetAddress(address) : address;
}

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
  if (context->processRelation != ThreadContext::RELATION_VFORK_CHILD) {
    acquireMemoryManagerLock(context);
    if (writableUnlocked(context, address)) {
      storeReleaseSwapped32(hostWord(address), 0);
      // A shared wake: the C library's join waits on the word without the private flag.
      int failed = 0;
      // The wake follows the store, so a woken waiter finds 0 in the word.
      SyscallLinks::hostFutex(context, subjectWordHostAddress(address), FUTEX_WAKE, 1, 0, 0, 0, &failed);
    }
    releaseStaticLock(&memoryMapLock, context);
  }
  // Forgotten even when nothing was stored; a second call then returns at once.
  context->clearChildTid = 0;
}
