#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include "memoryManagement/common/MemoryManagementLinks.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"

// The calling thread's context as the thread manager would give it.
inline BaseThreadContext* testCallerContext() {
  static BaseThreadContext context;
  context.threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return &context;
}

inline void installTestCallerContext() { MemoryManagementLinks::callerContext = &testCallerContext; }
