#include "translationController/common/RunLoopLinks.h"

#include "errorManager/jx/common/Report.h"
#include "translationController/common/PreciseGenerationOptions.h"

// Until the program's wiring fills them in: no interpreter, generation controller or code
// check (an internal error), no turns, signal work or execution counts; the options take
// what the partition-manager mode asks for.
namespace {

template <typename Result, typename... Arguments>
Result notWired(Arguments...) {
  reportInternalError("The run loop's links are not wired.");
  return Result();
}
template <typename... Arguments>
void nothing(Arguments...) {}
std::uint32_t noCount(SubjectAddress) { return 0; }
TranslatorConfig* noConfigurationFront() { return nullptr; }

}  // namespace

namespace RunLoopLinks {

BasicBlock* (*interpretFirstBlock)(ThreadContext*, SubjectAddress, X86CompatibilityTag*) = &notWired;
BasicBlock* (*interpretBlock)(X86VoskInterpreter*, SubjectAddress) = &notWired;
std::uint32_t (*getExecutionCount)(SubjectAddress) = &noCount;
void (*releaseTurn)(ThreadContext*, bool) = &nothing;
void (*waitForTurnAtSafePoint)(ThreadContext*, SubjectExecutionState) = &nothing;
void (*blockAllSignalsUntilSetRunMask)() = &nothing;
void (*serviceInterruptAtRunLoopEntry)(ThreadContext*, SubjectExecutionState) = &nothing;
void (*setRunMask)(ThreadContext*, SubjectExecutionState) = &nothing;
void (*applyPreciseGenerationOptions)(GenerationOptions*, bool) = &::applyPreciseGenerationOptions;
GenController* (*obtainGenController)(ThreadContext*) = &notWired;
void (*releaseGenController)(GenController*, ThreadContext*) = &nothing;
BasicBlock* (*translateBlock)(ThreadContext*, BasicBlock*) = &notWired;
BasicBlock* (*translateGroupBlock)(ThreadContext*, BasicBlock*) = &notWired;
bool (*checkSubjectCodeBackup)(BasicBlock*, SubjectCodeBackupHead*) = &notWired;
TranslatorConfig* (*configurationFront)() = &noConfigurationFront;

}  // namespace RunLoopLinks
