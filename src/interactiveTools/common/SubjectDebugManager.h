#pragma once

#include "utilities/common/StaticLock.h"

// The home of the subject's debugging aids. This translator carries no debugger stub:
// the manager owns the debugging switches and refuses to start when a stub is asked for.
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

 private:
  quenlarkStaticLock_t managerLock;
};

// The process's debug manager; null before start-up creates it. Start-up sets it with
// publishSubjectDebugManager, which also tells the error reports that a crash report
// can be written.
extern SubjectDebugManager* theSubjectDebugManager;
void publishSubjectDebugManager(SubjectDebugManager* manager);
