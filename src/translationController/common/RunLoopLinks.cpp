#include "translationController/common/RunLoopLinks.h"

#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/vocabulary/FuseLinks.h"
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
#include "translationDataManager/memory/SubjectCodeBackup.h"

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
bool (*checkSubjectCodeBackup)(BasicBlock*, SubjectCodeBackupHead*) = &::checkSubjectCodeBackup;
TranslatorConfig* (*configurationFront)() = &noConfigurationFront;

}  // namespace RunLoopLinks
