/*
 * Gives each start-up, exit and fork link its production target. Where a target's own signature
 * does not fit, a small adapter constructs the object, reads the inode or goes through the
 * thread's daemon channel. Callers use the pointers, so replacing one redirects them without
 * touching the adapters.
 */
#include "translationController/common/StartupLinks.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FullyPreciseExceptionMechanism.h"
#include "translationDataManager/subjectCodeManager/PartitionManagerMode.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

ExceptionMechanism* preciseMechanism() { return new FullyPreciseExceptionMechanism(PRECISE_MODE); }

ExceptionMechanism* classicMechanism() { return new ClassicExceptionMechanism(); }

ino_t inodeOfProgram() {
  // The cast is unchecked: theFuse must point to a Fuse or be null. Null gives inode 0.
  Fuse* fuse = static_cast<Fuse*>(theFuse);
  return fuse != nullptr ? static_cast<ino_t>(fuse->programInode) : 0;
}

// This and the next two adapters follow context->serverChannel without a test, so the thread's
// channel must exist before they are called.
HintMap* hintsFromChannel(ThreadContext* context, ino_t inode) {
  return context->serverChannel->getHints(context, inode);
}

void hintsToChannel(ThreadContext* context, ino_t inode, HintMap* hints) {
  context->serverChannel->setHints(inode, hints);
}

void goodbyeThroughChannel(ThreadContext* context) { context->serverChannel->notifyExit(context); }

}  // namespace

namespace StartupLinks {

ExceptionMechanism* (*createPreciseMechanism)() = &preciseMechanism;
ExceptionMechanism* (*createClassicMechanism)() = &classicMechanism;
// The leading :: is needed: inside this namespace the plain name means the pointer being declared,
// not the function.
void (*setPartitionManagerMode)(ThreadContext*, std::uint32_t) = &::setPartitionManagerMode;
void (*initialiseProgramMask)(ThreadContext*) = &ExceptionMechanism::initialiseProgramMask;
SubjectExecutionState (*initialiseSubjectMachineState)(ThreadContext*) = &Fuse::initialiseSubjectMachineState;
ino_t (*programInode)() = &inodeOfProgram;
HintMap* (*getHints)(ThreadContext*, ino_t) = &hintsFromChannel;
void (*setHints)(ThreadContext*, ino_t, HintMap*) = &hintsToChannel;
void (*notifyExit)(ThreadContext*) = &goodbyeThroughChannel;
void (*reapplySubPageProtection)() = &SoftwareMultiRangePosixMemoryMapper::reapplySubPageProtection;

}  // namespace StartupLinks
