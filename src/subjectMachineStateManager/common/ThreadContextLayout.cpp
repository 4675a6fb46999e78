// The layout that translated code, the run glue and the exit stubs rely on, checked
// against the host's types and against the generated offsets header.
#include <csetjmp>
#include <csignal>
#include <cstddef>
#include <ucontext.h>

#include "subjectMachineStateManager/ThreadContextOffsets.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

static_assert(sizeof(sigjmp_buf) == 656, "host sigjmp_buf");
static_assert(sizeof(ucontext_t) == 1440, "host ucontext_t");
static_assert(sizeof(siginfo_t) == 128, "host siginfo_t");
static_assert(sizeof(sigset_t) == 128, "host sigset_t");
static_assert(sizeof(struct sigaction) == 152, "host sigaction record");
static_assert(sizeof(stack_t) == 24, "host stack_t");

static_assert(offsetof(ThreadContext, registers) == 0, "the register file comes first");
static_assert(offsetof(ThreadContext, spillArea) == 4 * LAST_VALUE_RegisterID, "spill slot n is word n");
static_assert(offsetof(ThreadContext, spillArea) == 1224, "spill area");
static_assert(sizeof(SubjectExecutionState) == 16, "tag and address");

#define CHECK_OFFSET(field, name) static_assert(offsetof(ThreadContext, field) == ThreadContext_##name, #field)
CHECK_OFFSET(registers, registers);
CHECK_OFFSET(spillArea, spillArea);
CHECK_OFFSET(targetRegisterSaveArea, targetRegisterSaveArea);
CHECK_OFFSET(currentPartition, currentPartition);
CHECK_OFFSET(restartRecord, restartRecord);
CHECK_OFFSET(restartRecord.restartAddress, restartRecord_restartAddress);
CHECK_OFFSET(restartRecord.restartTag, restartRecord_restartTag);
CHECK_OFFSET(restartRecord.restartPoint, restartRecord_restartPoint);
CHECK_OFFSET(originalContext, originalContext);
CHECK_OFFSET(savedHostSignalMask, savedHostSignalMask);
CHECK_OFFSET(interruptedState, interruptedState);
CHECK_OFFSET(inTranslator, inTranslator);
CHECK_OFFSET(interruptPending, interruptPending);
CHECK_OFFSET(pendingInterruptInfo, pendingInterruptInfo);
CHECK_OFFSET(subjectSignalMask, subjectSignalMask);
CHECK_OFFSET(temporarySubjectSignalMask, temporarySubjectSignalMask);
CHECK_OFFSET(temporaryMaskActive, temporaryMaskActive);
CHECK_OFFSET(isSignalContext, isSignalContext);
CHECK_OFFSET(ownStackBase, ownStackBase);
CHECK_OFFSET(ownStackSize, ownStackSize);
CHECK_OFFSET(threadId, threadId);
CHECK_OFFSET(pendingSignals, pendingSignals);
CHECK_OFFSET(restartRequested, restartRequested);
CHECK_OFFSET(deferredSignals, deferredSignals);
CHECK_OFFSET(heldLockCount, heldLockCount);
CHECK_OFFSET(handlerChains, handlerChains);
CHECK_OFFSET(alternateTargetStack, alternateTargetStack);
CHECK_OFFSET(interpreter, interpreter);
CHECK_OFFSET(inNativeSyscall, inNativeSyscall);
CHECK_OFFSET(xmmArea, xmmArea);
CHECK_OFFSET(argvManager, argvManager);
CHECK_OFFSET(processRelation, processRelation);
CHECK_OFFSET(serverChannel, serverChannel);
CHECK_OFFSET(isListenerThread, isListenerThread);
CHECK_OFFSET(inSyscallHandler, inSyscallHandler);
CHECK_OFFSET(syscallFailedWhenInterrupted, syscallFailedWhenInterrupted);
CHECK_OFFSET(syscallInterrupted, syscallInterrupted);
CHECK_OFFSET(signalActions, signalActions);
CHECK_OFFSET(subjectSignalStack, subjectSignalStack);
CHECK_OFFSET(gdt, gdt);
CHECK_OFFSET(descriptorTable, descriptorTable);
CHECK_OFFSET(ptraceStatus, ptraceStatus);
CHECK_OFFSET(exitStatus, exitStatus);
CHECK_OFFSET(clearChildTid, clearChildTid);
static_assert(sizeof(ThreadContext) == ThreadContext_size, "size");

// The fields of the base keep their order in the derived object.
static_assert(offsetof(ThreadContext, inTranslator) < offsetof(ThreadContext, xmmArea), "field order");
static_assert(offsetof(ThreadContext, xmmArea) < offsetof(ThreadContext, argvManager), "base before derived");
