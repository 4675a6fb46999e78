#pragma once

#include <csignal>
#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"

class BaseThreadContext;
class TargetInterpreter;
class ThreadContext;
class X86VoskInterpreter;
struct DecodedFaultMap;
struct ExceptionState;
struct RestartRecord;

// What the thread contexts, the thread manager and the signal and exception code ask of
// the floors above them. Each entry has its production default, the answer of a process
// without that part; the translator's wiring (TranslatorWiring.cpp) fills in the owners'
// as it starts, tests replace them (ScopedLink).
namespace MachineStateLinks {

// The thread's own x86 interpreter, made as its context is initialised and deleted with
// it. Until the interpreter is there: none (null), and nothing to delete.
extern X86VoskInterpreter* (*createInterpreter)(ThreadContext* context);
extern void (*deleteInterpreter)(X86VoskInterpreter* interpreter);

// The process emulation's parts of a thread: its descriptor table (one per process: shared
// with the parent by a new thread, copied from it for a new process) and its ptrace state.
// Made as the context is initialised, released with it; the table's lock is taken in the
// fork order after memoryMapLock and released before it. Until the process emulation is
// there: none, and nothing to do.
extern void (*createProcessParts)(ThreadContext* context);
extern void (*shareParentDescriptors)(ThreadContext* context, ThreadContext* parent);
extern void (*copyParentDescriptors)(ThreadContext* context, ThreadContext* parent);
extern void (*releaseProcessParts)(ThreadContext* context);
extern void (*lockDescriptorsBeforeFork)(ThreadContext* context);
extern void (*unlockDescriptorsAfterFork)(ThreadContext* context);

// Resets the interpreter's stop state before the thread's run loop is restarted. Until the
// interpreter is there: nothing.
extern void (*resetInterpreterStop)(ThreadContext* context);

// Memory-consistency control's turn locks: taken first before a fork (turn, then turn
// wait), released last after it; and the caller's turn given up when it evacuates a
// partition. Until memory-consistency control is there: nothing.
extern void (*acquireTurnLocksBeforeFork)(BaseThreadContext* context);
extern void (*releaseTurnLocksAfterFork)(BaseThreadContext* context);
extern void (*releaseTurnForEvacuation)(BaseThreadContext* context);

// The translation's locks a fork takes after the descriptor table's: the interpreter's
// atomic lock, the translation lock and the code-manager lock (which, when the thread has
// to wait, gives up its partition and asks for a restart); released the other way round.
// Until the translation is there: nothing.
extern void (*acquireTranslationLocksBeforeFork)(BaseThreadContext* context);
extern void (*releaseTranslationLocksAfterFork)(BaseThreadContext* context);

// The block-map lock of the thread's current partition, taken last before a fork and
// released first after it. Until the partitions are there: nothing.
extern void (*lockPartitionBeforeFork)(BaseThreadContext* context);
extern void (*unlockPartitionAfterFork)(BaseThreadContext* context);

// Where host signals deferred by a thread go: the exception mechanism's dispatch, which
// start-up connects. Until then deferred signals are dropped.
extern void (*hostSignalDispatch)(int signal, siginfo_t* info, ExceptionState* state);

// The subject's view of a host signal action, kept by the process emulation (its
// setTargetSigaction): sets the action of the signal and/or gives the previous one; 0 on
// success. Until the process emulation is there: the host's own sigaction.
extern int (*setTargetSigaction)(int signal, const struct sigaction* action, struct sigaction* previous);

// The context of the process emulation's listener thread when the calling thread is that
// thread, else null. Until the process emulation is there: null.
extern ThreadContext* (*listenerContext)();

// The fatal-signal catcher: ends the process for a fatal host signal. Until the crash
// catcher is there: the signal's default action with the signal unblocked, and should
// that not end the process, exit status 128 + signal.
extern void (*catchCrashSignal)(int signal, siginfo_t* info, ExceptionState* state);

// The subject address of the interpreter's last memory access, and the request that the
// thread's next block be interpreted (after a target-code access it could not complete).
// Until the interpreter is there: 0, and nothing.
extern std::uint32_t (*interpreterLastAccess)(ThreadContext* context);
extern void (*forceInterpretation)(ThreadContext* context);

// A host fault at `hostAddress` on one of the interpreter's access sites: whether it is the
// interpreter's own access of subject memory for the instruction it is running (the access
// it recorded last), and then the subject address the x86 reports for it (the faulting
// byte; for a fetch of the instruction's code, no lower than its first byte). Until the
// interpreter is there: false.
extern bool (*interpreterAccessFault)(ThreadContext* context, std::uint64_t hostAddress, std::uint32_t* subjectAddress);
// Gives up the instruction such a fault hit: the state at its start, the atomic-operation
// lock released when the thread holds it. Until the interpreter is there: the context's
// interruptedState.
extern SubjectExecutionState (*abandonInterpretedInstruction)(ThreadContext* context);
// The state at the start of the instruction a run-time routine of translated code runs
// for, as its call left it in the thread context: where a fault of the routine's access of
// subject memory is raised. Until the front end is there: the context's interruptedState.
extern SubjectExecutionState (*routineInstructionState)(ThreadContext* context);

// The fault inspector of the process emulation: 2 when the faulting instruction is a store
// whose bytes run past the end of its page and it could be completed (or memoryMapLock is
// busy, so that it is retried), else 0. Until the process emulation is there: 0.
extern int (*isStoreCrossingPage)(ThreadContext* context, ExceptionState* state);

// Whether the host address lies in a target-code store (translated code). Until the
// target-code stores are there: false.
extern bool (*isTranslatedCode)(std::uint64_t address);
// The subject registers translated code keeps in pinned host registers, copied from a host
// signal context that interrupted it (or the run glue around it, where they are there) into
// the context's register file; and whether a host address lies in the run glue. Until
// translated code is there: nothing, and false.
extern void (*takeTranslatedCodeRegisters)(const ExceptionState* state, ThreadContext* context);
extern bool (*isGlueCode)(std::uint64_t address);

// The fault map behind a block of translated code, read through `map`, the caller's decoded
// map (on the alternate signal stack; reused between lookups in one block): whether a host
// address is one of the block's recorded fault points; and the exact subject state at the
// fault point in the host context's NIP, with the subject registers translated code kept
// elsewhere there rectified into the context's register file (the empty state, tag 0 and
// address 0, when NIP is no fault point). Neither allocates memory. Until the fault
// mapper is there: no fault point, and the empty state.
extern bool (*isFaultPoint)(std::uint64_t pc, DecodedFaultMap* map);
extern SubjectExecutionState (*mapFaultToSubject)(ThreadContext* context, ExceptionState* state,
                                                  DecodedFaultMap* map, siginfo_t* info);

// Signal delivery of the process emulation: builds the subject's signal frame on the
// context for the handler the subject installed, leaves the handler's entry state in the
// context's interruptedState and answers as the chains do. Until the process emulation
// delivers signals: an internal error.
extern HandleResponse (*deliverSignal)(ThreadContext* context, int signal, SubjectExecutionState interrupted,
                                       ExceptionState* state, siginfo_t* info);

// What the subject slot of a signal's chain runs for the dispositions "default" and
// "ignore" (SUBJECT_DEFAULT, and SUBJECT_IGNORE but for an instruction's own fault, which
// takes the default action). The process emulation puts its own here as it installs its
// host handlers. Until then: the process ends the host's way (the stop signals stop it,
// the signals whose default is to ignore them are consumed), and an ignored SIGCHLD reaps
// one exited child.
extern HandleResponse (*subjectDefaultAction)(siginfo_t* info, ExceptionState* state, ThreadContext* context);
extern HandleResponse (*subjectIgnoreAction)(siginfo_t* info, ExceptionState* state, ThreadContext* context);

// Runs the context's run loop below the record's restart point; returns 1 once the loop
// is left (leaveRunLoop). Until the run loop is there: an internal error.
extern int (*enterRunLoop)(ThreadContext* context, RestartRecord* record);

// Whether the context holds the translation lock. Until the translation is there: false.
extern bool (*holdsTranslationLock)(BaseThreadContext* context);

// A new PowerPC target interpreter (deleted by the caller), or null while the process has
// none; then every step is refused.
extern TargetInterpreter* (*createPPCTargetInterpreter)();

// A path as the subject sees it: the part after the chroot world root when the path lies
// below it (followed by its end or "/"), else the path itself. Until the process emulation
// is there: the path itself.
extern const char* (*pathBelowChrootRoot)(const char* path);

// What the fully precise mechanism asks of the floors above it while it resolves a host
// signal, each in the interrupted thread's host signal handler.
// A host signal that stopped the thread at the sc of a native call: the process emulation
// records how the call ended and moves NIP past the sc. Until it is there: nothing.
extern void (*completeInterruptedNativeSyscall)(ThreadContext* context, ExceptionState* state);
// Whether the thread's x86 interpreter is running an instruction. Until the interpreter is
// there: false.
extern bool (*interpreterActive)(ThreadContext* context);
// The subject registers the host registers of a signal context hold, copied into the
// context's register file. Until translated code is there: nothing.
extern void (*copyTargetRegisters)(const ExceptionState* state, ThreadContext* context);
// Memory-consistency control's two requests, served at the thread's INTERP_ONLY_SIGNAL.
// Until the control is there: nothing.
extern void (*handleDisableAffinityModeRequest)(ThreadContext* context);
extern void (*handleHighLoadAlert)(ThreadContext* context);
// The code manager flushes its partitions when a flush was requested (true then). Until
// the code manager is there: nothing (false).
extern bool (*flushIfRequested)(ThreadContext* context);
// The partition-manager mode rose: the code manager is asked to flush, and its partitions
// take the new mode word. Until the code manager is there: nothing.
extern void (*partitionManagerModeRaised)(ThreadContext* context);
// The host action the translator's signals take (the process emulation's host fault
// entry). Until the process emulation is there: the signal goes to hostSignalDispatch.
extern void (*hostFaultEntry)(int signal, siginfo_t* info, void* state);

}  // namespace MachineStateLinks
