#pragma once

#include <cstddef>

#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"

// The target interpreter as the fault paths hold it: the engine and nothing else.
class PPCTargetInterpreterAdapter : public TargetInterpreter {
 public:
  void run(ThreadContext* thread, ExceptionState* state) override;
  void runUntilExit(ThreadContext* thread, ExceptionState* state) override;
  std::uint32_t getResult() override { return engine.result; }
  void setFaultingAccessList(FaultingAccessList* list) override { engine.faultingAccesses = list; }

  // Made and deleted inside host signal actions, which must not call malloc: each thread
  // has room for one interpreter of its own (the actions run with every signal blocked);
  // the global allocator serves only beyond it.
  static void* operator new(std::size_t size);
  static void operator delete(void* interpreter) noexcept;

  PPCTargetInterpreter engine;
};

// A new target interpreter, deleted by the caller (MachineStateLinks::createPPCTargetInterpreter).
TargetInterpreter* createPPCTargetInterpreter();
