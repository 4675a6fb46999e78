#pragma once

#include <cstdint>

#include "utilities/common/LiteList.h"

class ThreadContext;
struct ExceptionState;

// A load-and-reserve or store-conditional instruction the target interpreter met: its
// address and kind (1 for every record the system makes).
struct FaultingAccess {
  std::uint64_t address;
  std::uint32_t kind;
};
typedef LiteList<FaultingAccess> FaultingAccessList;

// The interface of the PowerPC target interpreter (implemented in interpreter/Tppc), which
// the fault code steps interrupted threads with: it executes PowerPC instructions of an
// interrupted thread one at a time against its signal context and real memory (memory
// faults inside a step end the step with a result).
class TargetInterpreter {
 public:
  // Results of a step.
  static constexpr std::uint32_t EXECUTED = 0;
  static constexpr std::uint32_t TRANSLATED_CODE_ACCESS = 1;  // a reservation instruction, not executed
  static constexpr std::uint32_t UNHELD_PAGE = 2;
  static constexpr std::uint32_t NO_PERMISSION = 3;

  virtual ~TargetInterpreter() = default;
  // Executes the instruction at NIP and advances NIP unless it branched or stopped.
  virtual void run(ThreadContext* context, ExceptionState* state) = 0;
  // Executes instructions from NIP on until one does not complete.
  virtual void runUntilExit(ThreadContext* context, ExceptionState* state) = 0;
  virtual std::uint32_t getResult() { return EXECUTED; }
  // The list that receives the reservation instructions met (the caller's; null for none).
  virtual void setFaultingAccessList(FaultingAccessList* list) = 0;
};

// MachineStateLinks::createPPCTargetInterpreter makes them (the target interpreter fills it
// in); while the process has none it gives null, and then every step is refused.
