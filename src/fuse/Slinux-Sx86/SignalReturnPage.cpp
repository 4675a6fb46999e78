/*
 * Sets up the page that handlers without a restorer return through. Under the memory manager's
 * lock, map commits it writable, copies in both return codes and withdraws write access.
 */
#include "fuse/Slinux-Sx86/SignalReturnPage.h"

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectMemoryWords.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace signalReturnPage {

// The plain code's 8 bytes end at START + 8, before the rt code at START + 16.
static_assert(PLAIN_RETURN + sizeof PLAIN_RETURN_BYTES <= RT_RETURN, "the return codes do not overlap");

void map(ThreadContext* context) {
  acquireMemoryManagerLock(context);
  MemoryMapError error = 0;
  // Written while writable, then closed for writes.
  FuseLinks::commitSubjectMemory(context, START, LENGTH, {true, true, false, true, false}, error, MEMORY_MAP_ORDINARY);
  if (error == 0) {
    subjectwords::putBytes(PLAIN_RETURN, PLAIN_RETURN_BYTES, sizeof PLAIN_RETURN_BYTES);
    subjectwords::putBytes(RT_RETURN, RT_RETURN_BYTES, sizeof RT_RETURN_BYTES);
    SoftwareMultiRangePosixMemoryMapper::protectMemory(context, START, LENGTH, true, false, true, error, false);
  }
  releaseStaticLock(&memoryMapLock, context);
  // Reached after the lock is released; covers a failed commit and a failed protection change
  // alike.
  if (error != 0) reportInternalError("Failed to map the signal return page (error %d).", static_cast<int>(error));
}

}  // namespace signalReturnPage
