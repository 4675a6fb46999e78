/*
 * Defines the replaceable links and the functions they start at, so that a call made before an
 * owner installs its own still has a target.
 */
#include "memoryManagement/common/MemoryManagementLinks.h"

#include <unistd.h>

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/HostKernelCalls.h"

namespace {

BaseThreadContext* noThreadManager() {
  reportInternalError("could not find context for tid %d", hostThreadId());
  return nullptr;
}

std::uint64_t oneThread() { return 1; }

// Zero makes the monitor's overhead ratio 0, so it requests no flush.
std::uint64_t noSubjectCode() { return 0; }

void noCodeManager() {}

}  // namespace

namespace MemoryManagementLinks {

BaseThreadContext* (*callerContext)() = &noThreadManager;
std::uint64_t (*numberOfThreads)() = &oneThread;
std::uint64_t (*subjectCodeSize)() = &noSubjectCode;
void (*requestFlush)() = &noCodeManager;

}  // namespace MemoryManagementLinks
