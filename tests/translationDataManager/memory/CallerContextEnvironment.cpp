// Linked into test programs whose code takes memory-source locks (block stores, partitions)
// with the caller's context: they run without a thread manager, so every thread's caller
// context is one of the test's own.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "memoryManagement/common/MemoryManagementLinks.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"

namespace {

BaseThreadContext* testCallerContext() {
  static thread_local BaseThreadContext context;
  context.threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  return &context;
}

class CallerContextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { MemoryManagementLinks::callerContext = &testCallerContext; }
};

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new CallerContextEnvironment);

}  // namespace
