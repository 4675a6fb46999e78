// Test programs of the machine state, the translation data and the translation memory run
// with the roads the translator's wiring (TranslatorWiring.cpp) gives those floors' own
// parts, filled in during static initialisation as the program's were; tests replace links
// on top of them. (A test program of the whole translator runs the wiring itself:
// WiredTranslator.cpp.)
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "memoryManagement/common/MemoryUsageMonitor.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "translationDataManager/subjectCodeManager/CodeRangeNotices.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/MemoryManagerLinks.h"

namespace {

bool wireMachineState() {
  UtilitiesLinks::lockOwnerId = &lockHolding::lockOwnerOf;
  UtilitiesLinks::enterLockHolding = &lockHolding::raiseHeldLockCount;
  UtilitiesLinks::leaveLockHolding = &lockHolding::lowerHeldLockCount;
  MemoryManagerLinks::leavePartitionToWait = &lockHolding::leavePartitionToWait;
  MemoryManagerLinks::codeRangeMapped = &codeRangeMapped;
  MemoryManagerLinks::codeRangeGone = &codeRangeGone;
  MemoryManagerLinks::closeVolatileWindows = &closeVolatileWindows;
  MemoryManagerLinks::startTranslationMemory = &startTranslationMemory;
  MemoryManagementLinks::callerContext = &threadManagerLinks::contextFromThreadManager;
  MemoryManagementLinks::numberOfThreads = &threadManagerLinks::threadsOfThreadManager;
  MachineStateLinks::lockPartitionBeforeFork = &lockPartitionBeforeFork;
  MachineStateLinks::unlockPartitionAfterFork = &unlockPartitionAfterFork;
  MachineStateLinks::isTranslatedCode = [](std::uint64_t address) { return TargetCodeStoreMapper::containsCode(address); };
  return true;
}

const bool wired = wireMachineState();
// The code manager's switches are registered by the object that defines them.
bool* const codeManagerSwitchesRegistered = &LOCKED_BORDER_CROSSING;

}  // namespace
