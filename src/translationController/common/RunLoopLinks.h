#pragma once

#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class BasicBlock;
class GenController;
class ThreadContext;
class TranslatorConfig;
class X86VoskInterpreter;
struct GenerationOptions;
struct SubjectCodeBackupHead;

// What the run loop and the exec-stub cores ask of the other subsystems: the
// interpreter's entries and count cache, memory-consistency turns, the signal and
// exception services at run-loop entry, the generation controller and the configuration
// front. The program's wiring fills each entry in; tests replace them (ScopedLink). The
// interrupt service at a block is TranslationDataLinks::serviceInterruptAtBlock, which the
// block tables share.
namespace RunLoopLinks {

// The interpreter.
extern BasicBlock* (*interpretFirstBlock)(ThreadContext* context, SubjectAddress address, X86CompatibilityTag* tag);
extern BasicBlock* (*interpretBlock)(X86VoskInterpreter* interpreter, SubjectAddress address);
extern std::uint32_t (*getExecutionCount)(SubjectAddress address);
// Memory-consistency control.
extern void (*releaseTurn)(ThreadContext* context, bool leaving);
extern void (*waitForTurnAtSafePoint)(ThreadContext* context, SubjectExecutionState state);
// Signals and the exception mechanism. At run-loop entry: clears inTranslator; with an
// interrupt pending, sets it again and has the signal manager handle it at the state,
// with the restart flag (the loop sets the run mask itself).
extern void (*blockAllSignalsUntilSetRunMask)();
extern void (*serviceInterruptAtRunLoopEntry)(ThreadContext* context, SubjectExecutionState state);
extern void (*setRunMask)(ThreadContext* context, SubjectExecutionState state);
extern void (*applyPreciseGenerationOptions)(GenerationOptions* options, bool groupBlock);
// The generation controller.
extern GenController* (*obtainGenController)(ThreadContext* context);
extern void (*releaseGenController)(GenController* controller, ThreadContext* context);
extern BasicBlock* (*translateBlock)(ThreadContext* context, BasicBlock* block);
extern BasicBlock* (*translateGroupBlock)(ThreadContext* context, BasicBlock* block);
// The comparison of a self-checking block's saved subject code with memory.
extern bool (*checkSubjectCodeBackup)(BasicBlock* block, SubjectCodeBackupHead* record);
// The configuration front the generation options are read from; null until the front
// exists (the front fills this in as it is built).
extern TranslatorConfig* (*configurationFront)();

}  // namespace RunLoopLinks
