#pragma once

#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "utilities/common/StaticLock.h"

// Guards the code manager's partitions. Taken after memoryMapLock.
inline quenlarkStaticLock_t codeManagerLock = 0;

// The thread gives up its current partition and asks for a run-loop restart, after which
// it looks its partition up again: done before waiting for the holder of the lock, which
// may destroy partitions, and before destroying a partition, which waits until no thread
// is inside one.
inline void leaveCurrentPartition(BaseThreadContext* context) {
  if (context == nullptr || context->currentPartition == nullptr) return;
  context->currentPartition = nullptr;
  context->restartRequested = 1;
}

// Takes the code-manager lock; a thread that must wait first leaves its current partition.
inline void acquireCodeManagerLock(BaseThreadContext* context) {
  if (tryAcquireStaticLock(&codeManagerLock, context)) return;
  leaveCurrentPartition(context);
  acquireStaticLock(&codeManagerLock, context);
}

// Whether the thread of the context holds the code-manager lock.
inline bool isCodeManagerLockHeldBy(const BaseThreadContext* context) {
  return isStaticLockHeldBy(&codeManagerLock, context);
}
