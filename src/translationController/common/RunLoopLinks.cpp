#include "translationController/common/RunLoopLinks.h"

#include "fuse/common/FuseLinks.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "generationController/common/GenController.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/RunLoop.h"
#include "translationController/common/TranslatorConfig.h"
#include "translationDataManager/blockManagement/BasicBlock.h"

namespace {

void serviceInterruptOfSignalManager(ThreadContext* context, SubjectExecutionState state) {
  interruptService::serviceInterruptAtRunLoopEntry(state, context);
}

void setRunMaskOfMechanism(ThreadContext* context, SubjectExecutionState state) {
  if (theExceptionMechanism != nullptr) theExceptionMechanism->setRunMask(context, state);
}

// The classic mechanism leaves the options as the switches set them.
void leaveOptionsAsTheyAre(GenerationOptions*, bool) {}

TranslatorConfig* noConfigurationFront() { return nullptr; }

}  // namespace

namespace RunLoopLinks {

BasicBlock* (*interpretFirstBlock)(ThreadContext*, SubjectAddress,
                                   X86CompatibilityTag*) = &GenericSubjectInterpreter::interpretFirstBlock;
BasicBlock* (*interpretBlock)(X86VoskInterpreter*, SubjectAddress) = &X86VoskInterpreter::interpretBlock;
std::uint32_t (*getExecutionCount)(SubjectAddress) = &ExecutionCountCache::getCount;
void (*releaseTurn)(ThreadContext*, bool) = &MemoryConsistencyControl::releaseTurn;
void (*waitForTurnAtSafePoint)(ThreadContext*,
                               SubjectExecutionState) = &MemoryConsistencyControl::waitForTurnAtSafePoint;
void (*blockAllSignalsUntilSetRunMask)() = &SignalManagerAboveOS::blockAllSignalsUntilSetRunMask;
void (*serviceInterruptAtRunLoopEntry)(ThreadContext*, SubjectExecutionState) = &serviceInterruptOfSignalManager;
void (*setRunMask)(ThreadContext*, SubjectExecutionState) = &setRunMaskOfMechanism;
void (*applyPreciseGenerationOptions)(GenerationOptions*, bool) = &leaveOptionsAsTheyAre;
GenController* (*obtainGenController)(ThreadContext*) = &GenController::obtainGenController;
void (*releaseGenController)(GenController*, ThreadContext*) = &GenController::releaseGenController;
BasicBlock* (*translateBlock)(ThreadContext*, BasicBlock*) = &GenController::translateBlock;
BasicBlock* (*translateGroupBlock)(ThreadContext*, BasicBlock*) = &GenController::translateGroupBlock;
TranslatorConfig* (*configurationFront)() = &noConfigurationFront;

}  // namespace RunLoopLinks

namespace {

int enterRunLoopOf(ThreadContext* context, RestartRecord* record) { return enterRunLoop(record, context); }

const char* configuredProgramPath() { return translatorConfig != nullptr ? translatorConfig->programPath : nullptr; }
const char* configuredSelfPath() {
  return translatorConfig != nullptr && translatorConfig->selfPath != nullptr ? translatorConfig->selfPath
                                                                              : "/proc/self/exe";
}
int configuredExecDataDescriptor() { return translatorConfig != nullptr ? translatorConfig->handedOverF : -1; }
int configuredProgramDescriptor() { return programDescriptor; }
void configuredArguments(int* count, char*** arguments) {
  *count = translatorConfig != nullptr ? translatorConfig->subjectArgc : 0;
  *arguments = translatorConfig != nullptr ? translatorConfig->subjectArgv : nullptr;
}
void replaceConfiguredArguments(int count, char** arguments) {
  if (translatorConfig == nullptr) {
    delete[] arguments;
    return;
  }
  translatorConfig->replaceSubjectArguments(count, arguments);
}

// The process emulation reaches the run loop and memory-consistency control through its
// links; the classic exception mechanism runs a subject handler in a run loop of its own.
const bool processEmulationLinked =
    (FuseLinks::enterRunLoop = &enterRunLoopOf, MachineStateLinks::enterRunLoop = &enterRunLoopOf,
     FuseLinks::releaseTurn = &MemoryConsistencyControl::releaseTurn,
     FuseLinks::waitForTurnAtSafePoint = &MemoryConsistencyControl::waitForTurnAtSafePoint,
     FuseLinks::ensureMemoryConsistent = &MemoryConsistencyControl::ensureMemoryConsistent,
     FuseLinks::reevaluateMemoryConsistencyMode = &MemoryConsistencyControl::reevaluateMode,
     FuseLinks::disableAffinityModeReevaluation = &MemoryConsistencyControl::disableAffinityModeReevaluation,
     FuseLinks::disableExclusiveModeReevaluation = &MemoryConsistencyControl::disableExclusiveModeReevaluation,
     FuseLinks::subjectProgramPath = &configuredProgramPath, FuseLinks::translatorPath = &configuredSelfPath,
     FuseLinks::resetAffinityMaskForThread = &MemoryConsistencyControl::resetAffinityMaskForThread,
     FuseLinks::reEnableAffinityMaskForThread = &MemoryConsistencyControl::reEnableAffinityMaskForThread,
     FuseLinks::handedOverExecDataDescriptor = &configuredExecDataDescriptor,
     FuseLinks::programDescriptor = &configuredProgramDescriptor, FuseLinks::subjectArguments = &configuredArguments,
     FuseLinks::setSubjectArguments = &replaceConfiguredArguments,
     FuseLinks::procLinkTargetPath = &ProcEmulation::procLinkTargetPath, true);

}  // namespace
