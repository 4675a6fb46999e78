#include "memoryManagement/common/MemoryManagementLinks.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

BaseThreadContext* contextFromThreadManager() {
  if (theThreadManager == nullptr)
    reportInternalError("could not find context for tid %d", static_cast<int>(syscall(SYS_gettid)));
  return theThreadManager->getContext();
}

std::uint64_t threadsOfThreadManager() {
  return theThreadManager != nullptr ? theThreadManager->getNumberOfThreads() : 1;
}

std::uint64_t noSubjectCode() { return 0; }

void noCodeManager() {}

}  // namespace

namespace MemoryManagementLinks {

BaseThreadContext* (*callerContext)() = &contextFromThreadManager;
std::uint64_t (*numberOfThreads)() = &threadsOfThreadManager;
std::uint64_t (*subjectCodeSize)() = &noSubjectCode;
void (*requestFlush)() = &noCodeManager;

}  // namespace MemoryManagementLinks
