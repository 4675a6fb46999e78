/*
 * Creates the crash catcher ahead of the stub check, so that the check's error is raised with the
 * catcher already in place, and publishes the manager to the rest of the process.
 */
#include "interactiveTools/common/SubjectDebugManager.h"

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/Report.h"
#include "interactiveTools/common/DebugManagerSwitches.h"

SubjectDebugManager* theSubjectDebugManager = nullptr;

SubjectDebugManager::SubjectDebugManager() : catcher(CRASH_RESERVE), managerLock(0) {
  if (ENABLE_GDB_STUB) reportInternalError("GDB Stub not enabled, but switched on, recompile with GDB_STUB=1");
  initialiseStaticLock(&managerLock);
}

SubjectDebugManager::~SubjectDebugManager() {
  // Only the published manager withdraws itself; destroying another one leaves the published
  // pointers alone.
  if (theSubjectDebugManager == this) publishSubjectDebugManager(nullptr);
}

void SubjectDebugManager::lock() { acquireStaticLockNoContext(&managerLock); }

void SubjectDebugManager::unlock() { releaseStaticLockNoContext(&managerLock); }

void publishSubjectDebugManager(SubjectDebugManager* manager) {
  theSubjectDebugManager = manager;
  ErrorManagerLinks::subjectDebugManager = manager;
}
