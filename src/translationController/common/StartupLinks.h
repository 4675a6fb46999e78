#pragma once

#include <sys/types.h>

#include <cstdint>

#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class ExceptionMechanism;
class ThreadContext;

// What start-up, exit and fork ask of the owners they drive: the two exception
// mechanisms, the process emulation's start of the subject, the daemon link's hint and
// goodbye requests and the mapper's sub-page rights. Each entry has its production
// default; tests replace them (ScopedLink).
namespace StartupLinks {

// The fully precise mechanism (PRECISE_MODE or DYNAMIC_PRECISE_EXCEPTIONS on), at
// partition-manager mode 63 with PRECISE_MODE, else 0.
extern ExceptionMechanism* (*createPreciseMechanism)();
// The classic mechanism: an empty signal set, every bit of the subject mask set,
// preciseMechanismActive cleared and partitionManagerMode 64.
extern ExceptionMechanism* (*createClassicMechanism)();
// The fully precise mechanism's change of partitionManagerMode (hint 0): the word, then
// every partition's mode word under the code-manager lock.
extern void (*setPartitionManagerMode)(ThreadContext* context, std::uint32_t mode);
// The inherited host signal mask becomes the subject's.
extern void (*initialiseProgramMask)(ThreadContext* context);

// Builds the subject process; its initial state (tag and entry address).
extern SubjectExecutionState (*initialiseSubjectMachineState)(ThreadContext* context);
// The program's inode, which names its persistent hints.
extern ino_t (*programInode)();

// Through the thread's daemon channel: this program's hints (a map the caller frees),
// this run's hints, and the goodbye.
extern HintMap* (*getHints)(ThreadContext* context, ino_t inode);
extern void (*setHints)(ThreadContext* context, ino_t inode, HintMap* hints);
extern void (*notifyExit)(ThreadContext* context);

// In a forked child: the sub-page rights of every mapped page are set again.
extern void (*reapplySubPageProtection)();

}  // namespace StartupLinks
