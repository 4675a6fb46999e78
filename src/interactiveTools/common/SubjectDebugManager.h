#pragma once

#include "interactiveTools/crashCatch/CrashCatch.h"
#include "utilities/common/StaticLock.h"

// The home of the subject's debugging aids. This translator carries no debugger stub:
// the manager sets the crash catcher up first, owns the debugging switches and refuses to
// start when a stub is asked for.
// One exists per process from start-up on; a crash report can be written once it does.
class SubjectDebugManager {
 public:
  // Ends the process ("GDB Stub not enabled, ...") when ENABLE_GDB_STUB is on.
  SubjectDebugManager();
  virtual ~SubjectDebugManager();
  SubjectDebugManager(const SubjectDebugManager&) = delete;
  SubjectDebugManager& operator=(const SubjectDebugManager&) = delete;

  void lock();
  void unlock();
  CrashCatch& crashCatcher() { return catcher; }

  // The reserve the crash catcher keeps for its reports.
  static constexpr std::size_t CRASH_RESERVE = 524288;

 private:
  CrashCatch catcher;
  quenlarkStaticLock_t managerLock;
};

// The process's debug manager; null before start-up creates it. Start-up sets it with
// publishSubjectDebugManager, which also tells the error reports that a crash report
// can be written.
extern SubjectDebugManager* theSubjectDebugManager;
void publishSubjectDebugManager(SubjectDebugManager* manager);
