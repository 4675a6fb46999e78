#pragma once

#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "utilities/common/StaticLock.h"

// Guards the code manager's partitions. Taken after memoryMapLock.
inline quenlarkStaticLock_t codeManagerLock = 0;

// Takes the code-manager lock; a thread that must wait first gives up its current
// partition and asks for a run-loop restart, since the holder may destroy partitions.
inline void acquireCodeManagerLock(BaseThreadContext* context) {
  if (tryAcquireStaticLock(&codeManagerLock, context)) return;
  if (context->currentPartition != nullptr) {
    context->currentPartition = nullptr;
    context->restartRequested = 1;
  }
  acquireStaticLock(&codeManagerLock, context);
}
