#pragma once

#include <cstddef>

#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"

// The least PowerPC target interpreter: it executes one plain store, or one plain load into
// a general register (of the PowerPC instruction description's rows), at the interrupted
// instruction, reaching each of its bytes in the address space that holds its subject page,
// or at its window when the page is redirected: a store running past the end of a page held
// in one address space into a page held in another completes, and an access to redirected
// memory is redone where that memory is. It refuses every other instruction, conditional
// stores and the string and multiple-word transfers included, and touches nothing unless
// every byte's page is held with the rights the access needs, or redirected with a window.
class StoreTargetInterpreter : public TargetInterpreter {
 public:
  void run(ThreadContext* context, ExceptionState* state) override;
  // Steps one instruction: the least interpreter never runs on.
  void runUntilExit(ThreadContext* context, ExceptionState* state) override { run(context, state); }
  std::uint32_t getResult() override { return result; }
  void setFaultingAccessList(FaultingAccessList*) override {}

  // Made and deleted inside host signal actions, which must not call malloc: each thread
  // has room for one interpreter of its own (the actions run with every signal blocked).
  static void* operator new(std::size_t size);
  static void operator delete(void* interpreter) noexcept;

 private:
  std::uint32_t result = REFUSED;
};

// The process's target interpreter factory (MachineStateLinks::createPPCTargetInterpreter).
TargetInterpreter* createStoreTargetInterpreter();
