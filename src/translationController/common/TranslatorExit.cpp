/*
 * Ends the subject process and puts the child of a fork in order. exitSubjectProcess quiets
 * signals, lets finishSubjectProcess store what a later run can use, and goes on to
 * shutdownTranslator, which takes down the singletons that TranslatorStart created. The hint types
 * stored here are the ones applyStartHints reads at a start with JXD_HINTS on, so both sides have
 * to agree on their meaning.
 */
#include "translationController/common/TranslatorExit.h"

#include <unistd.h>

#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "interactiveTools/common/SubjectDebugManager.h"
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "irManager/common/ScopeManager.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/StartupLinks.h"
#include "translationController/common/ThreadedRunCounts.h"
#include "translationController/common/TranslatorConfig.h"
#include "translationController/common/TranslatorStart.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/sbc/SbcRepository.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"

void finishSubjectProcess(ThreadContext* context, int, bool save) {
  if (countThreadedRuns) writeThreadedRunCounts();
  // With nothrow a failed allocation gives null, which leads to the internal error report and not
  // to a bad_alloc exception.
  HintMap* hints = new (std::nothrow) HintMap(HINT_MAP_BUCKETS);
  if (hints == nullptr) reportInternalError("Failed to allocate memory");
  hints->add(HINT_PARTITION_MANAGER_MODE, partitionManagerMode);
  hints->add(HINT_MEMORY_CONSISTENCY_MODE, 0);
  hints->add(HINT_PARTITION_SYNC_MODE, partitionSyncMode ? 1 : 0);
  StartupLinks::setHints(context, StartupLinks::programInode(), hints);
  if (save) {
    // The lock covers only the save and is given back before the daemon is told of the exit.
    acquireCodeManagerLock(context);
    theCodeManager->saveAllPartitionCaches(context);
    releaseStaticLock(&codeManagerLock, context);
    StartupLinks::notifyExit(context);
  }
  delete hints;
}

void exitSubjectProcess(ThreadContext* context, int status, bool save) {
  // Signals go first: host signals are dispatched through theExceptionMechanism, which
  // shutdownTranslator deletes.
  SignalManagerAboveOS::blockAllSignals(nullptr);
  finishSubjectProcess(context, status, save);
  shutdownTranslator(status);
}

namespace {

// Clears the global before the destructor runs, so code reached from there that tests the pointer
// finds null, not a half-destroyed object. Deleting a null singleton does nothing.
template <typename T>
void deleteSingleton(T*& singleton) {
  T* object = singleton;
  singleton = nullptr;
  delete object;
}

}  // namespace

void shutdownTranslator(int status) {
  if (!ErrorManagerLinks::FAST_EXIT) {
    deleteSingleton(theBackEnd);
    deleteSingleton(theScopeManager);
    deleteSingleton(theCodeManager);
    deleteSingleton(theSbcRepository);
    deleteSingleton(theExceptionMechanism);
    releaseTranslatorConfig();
    deleteSingleton(theThreadManager);
    deleteSingleton(theSignalManager);
    deleteSingleton(theFuse);
    deleteSingleton(theSubjectDebugManager);
  }
  CrashCatch::releaseBuffer();
  terminateProcess(status);
}

void handleForkInChild() {
  MemoryConsistencyControl::resetAfterFork(nullptr);
  if (theCodeManager != nullptr) theCodeManager->noteFork();
  // A forked child has one thread, whose id equals the process id, so getpid gives the tid.
  mainThreadTid = static_cast<int>(getpid());
  StartupLinks::reapplySubPageProtection();
}
