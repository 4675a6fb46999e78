#pragma once

#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class BasicBlock;
class GenController;
class ThreadContext;
class X86VoskInterpreter;
struct GenerationOptions;

// What the run loop and the exec-stub cores ask of the other subsystems: the
// interpreter's entries and count cache, memory-consistency turns, the signal and
// exception services at run-loop entry and at safe points, and the generation
// controller. They are reached through this one table, which start-up leaves as it is
// and tests fill with doubles.
struct RunLoopServices {
  // The interpreter.
  BasicBlock* (*interpretFirstBlock)(ThreadContext* context, SubjectAddress address, X86CompatibilityTag* tag);
  BasicBlock* (*interpretBlock)(X86VoskInterpreter* interpreter, SubjectAddress address);
  std::uint32_t (*getExecutionCount)(SubjectAddress address);
  // Memory-consistency control.
  void (*releaseTurn)(ThreadContext* context, bool leaving);
  void (*waitForTurnAtSafePoint)(ThreadContext* context, SubjectExecutionState state);
  // Signals and the exception mechanism.
  void (*blockAllSignalsUntilSetRunMask)();
  void (*serviceInterruptAtRunLoopEntry)(SubjectExecutionState state, ThreadContext* context);
  void (*setRunMask)(ThreadContext* context, SubjectExecutionState state);
  void (*serviceInterruptAtBlock)(BasicBlock* block, ThreadContext* context);
  void (*applyPreciseGenerationOptions)(GenerationOptions* options, bool groupBlock);
  // The generation controller.
  GenController* (*obtainGenController)(ThreadContext* context);
  void (*releaseGenController)(GenController* controller, ThreadContext* context);
  BasicBlock* (*translateBlock)(ThreadContext* context, BasicBlock* block);
  BasicBlock* (*translateGroupBlock)(ThreadContext* context, BasicBlock* block);
};

// The services of the process.
extern RunLoopServices runLoopServices;
// The table as the process starts with it.
extern const RunLoopServices defaultRunLoopServices;

// The safe-point services the cores and the run-loop entry use until the exception
// mechanism provides its own.
namespace interruptService {
// At a block: clears inTranslator; with an interrupt pending, sets it again and has the
// signal manager handle it at the block's state (which may restart the run loop).
void serviceInterruptAtBlock(BasicBlock* block, ThreadContext* context);
// At run-loop entry: the same at the state, with the restart flag; the loop sets the run
// mask itself.
void serviceInterruptAtRunLoopEntry(SubjectExecutionState state, ThreadContext* context);
}  // namespace interruptService
