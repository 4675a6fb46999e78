#pragma once

class ThreadContext;
struct ExceptionState;

// The interface of the PowerPC target interpreter (implemented in interpreter/Tppc), which
// the fault code steps interrupted threads with.
// Executes PowerPC instructions of an interrupted thread one at a time against its signal
// context and real memory (memory faults inside a step end the step with a result).
class PPCTargetInterpreter {
 public:
  // Results of a step.
  static constexpr int EXECUTED = 0;
  static constexpr int TRANSLATED_CODE_ACCESS = 1;
  static constexpr int UNHELD_PAGE = 2;
  static constexpr int NO_PERMISSION = 3;
  static constexpr int REFUSED = 4;  // an instruction this interpreter does not execute

  virtual ~PPCTargetInterpreter() = default;
  // Executes the instruction at NIP and advances NIP unless it branched or stopped.
  virtual void run(ThreadContext* context, ExceptionState* state) = 0;
  virtual int getResult() = 0;
};

// MachineStateLinks::createPPCTargetInterpreter makes them (the target interpreter fills it
// in); while the process has none it gives null, and then every step is refused.
