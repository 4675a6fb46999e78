/*
 * Holds the function pointers through which thread and signal code reaches the interpreter,
 * translated code, the run loop and other parts of the translator. The pointers start at defaults
 * that do nothing, give a neutral answer, report an internal error, or fall back on the host or
 * the subject default actions. Callers can therefore use a link without a null test, as
 * CommonThreadManager does around fork. Storing another routine in a pointer redirects later calls
 * through it; no lock is taken here for that.
 */
#include "subjectMachineStateManager/common/MachineStateLinks.h"

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/SubjectDefaultActions.h"
#include "utilities/common/ThreadSignals.h"

namespace {

// One name, several parameter lists: the type of the link being initialised picks the overload, so
// a link with a new signature needs its own.
void nothingFor(ThreadContext*) {}
void nothingFor(ThreadContext*, ThreadContext*) {}
void nothingFor(BaseThreadContext*) {}
void nothingFor(X86VoskInterpreter*) {}
X86VoskInterpreter* noInterpreter(ThreadContext*) { return nullptr; }
void dropSignal(int, siginfo_t*, ExceptionState*) {}

void endTheHostsWay(int signal, siginfo_t*, ExceptionState*) {
  // Where the default action ends the process, control stops here. If the call returns, the exit
  // status is 128 plus the signal, as shells report it: SIGSEGV, 11 on Linux, gives 139.
  raiseWithDefaultAction(signal);
  terminateProcess(128 + signal);
}
TargetInterpreter* noTargetInterpreter() { return nullptr; }
bool noTranslatedCode(std::uint64_t) { return false; }
bool noFaultPoint(std::uint64_t, DecodedFaultMap*) { return false; }
SubjectExecutionState noMappedState(ThreadContext*, ExceptionState*, DecodedFaultMap*, siginfo_t*) {
  return SubjectExecutionState(X86CompatibilityTag(0), 0);
}
void noTranslatedRegisters(const ExceptionState*, ThreadContext*) {}
int hostSigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  return sigaction(signal, action, previous);
}
ThreadContext* noListener() { return nullptr; }
std::uint32_t noInterpreterAccess(ThreadContext*) { return 0; }
bool noInterpreterFault(ThreadContext*, std::uint64_t, std::uint32_t*) { return false; }
// Hands back the state already recorded in the context, without consulting an interpreter or
// translated code; two links below start with it.
SubjectExecutionState stateAsInterrupted(ThreadContext* context) { return context->interruptedState; }
int noFaultInspector(ThreadContext*, ExceptionState*) { return 0; }
HandleResponse noSignalDelivery(ThreadContext*, int signal, SubjectExecutionState, ExceptionState*, siginfo_t*) {
  reportInternalError("The process cannot deliver signal %d to the subject.", signal);
  // Reached only if the report returns; the caller then still gets a definite answer.
  return RESOLVE_ERROR;
}
int noRunLoop(ThreadContext*, RestartRecord*) {
  reportInternalError("The process has no run loop.");
  return 1;
}
bool noTranslationLock(BaseThreadContext*) { return false; }
// Returns the argument itself, not a copy, so the result lives only as long as the given path.
const char* pathAsGiven(const char* path) { return path; }
void noSyscallToComplete(ThreadContext*, ExceptionState*) {}
bool interpreterIdle(ThreadContext*) { return false; }
bool noFlush(ThreadContext*) { return false; }
void dispatchFromHost(int signal, siginfo_t* info, void* state) {
  // The link is read when the signal arrives, so replacing hostSignalDispatch takes effect without
  // touching hostFaultEntry.
  MachineStateLinks::hostSignalDispatch(signal, info, static_cast<ExceptionState*>(state));
}

}  // namespace

namespace MachineStateLinks {

// The links are initialised with constant addresses, so they are usable before any constructor of
// a global object runs.
X86VoskInterpreter* (*createInterpreter)(ThreadContext*) = &noInterpreter;
void (*deleteInterpreter)(X86VoskInterpreter*) = &nothingFor;
void (*createProcessParts)(ThreadContext*) = &nothingFor;
void (*shareParentDescriptors)(ThreadContext*, ThreadContext*) = &nothingFor;
void (*copyParentDescriptors)(ThreadContext*, ThreadContext*) = &nothingFor;
void (*releaseProcessParts)(ThreadContext*) = &nothingFor;
void (*lockDescriptorsBeforeFork)(ThreadContext*) = &nothingFor;
void (*unlockDescriptorsAfterFork)(ThreadContext*) = &nothingFor;
void (*resetInterpreterStop)(ThreadContext*) = &nothingFor;
// This link pairs with releaseTurnLocksAfterFork, as the other fork links pair with theirs.
// Replace both or neither: a lock taken through one and released through a default that does
// nothing stays held after fork.
void (*acquireTurnLocksBeforeFork)(BaseThreadContext*) = &nothingFor;
void (*releaseTurnLocksAfterFork)(BaseThreadContext*) = &nothingFor;
void (*releaseTurnForEvacuation)(BaseThreadContext*) = &nothingFor;
void (*acquireTranslationLocksBeforeFork)(BaseThreadContext*) = &nothingFor;
void (*releaseTranslationLocksAfterFork)(BaseThreadContext*) = &nothingFor;
void (*lockPartitionBeforeFork)(BaseThreadContext*) = &nothingFor;
void (*unlockPartitionAfterFork)(BaseThreadContext*) = &nothingFor;
void (*hostSignalDispatch)(int, siginfo_t*, ExceptionState*) = &dropSignal;
void (*catchCrashSignal)(int, siginfo_t*, ExceptionState*) = &endTheHostsWay;
int (*setTargetSigaction)(int, const struct sigaction*, struct sigaction*) = &hostSigaction;
ThreadContext* (*listenerContext)() = &noListener;
std::uint32_t (*interpreterLastAccess)(ThreadContext*) = &noInterpreterAccess;
void (*forceInterpretation)(ThreadContext*) = &nothingFor;
bool (*interpreterAccessFault)(ThreadContext*, std::uint64_t, std::uint32_t*) = &noInterpreterFault;
SubjectExecutionState (*abandonInterpretedInstruction)(ThreadContext*) = &stateAsInterrupted;
SubjectExecutionState (*routineInstructionState)(ThreadContext*) = &stateAsInterrupted;
int (*isStoreCrossingPage)(ThreadContext*, ExceptionState*) = &noFaultInspector;
bool (*isTranslatedCode)(std::uint64_t) = &noTranslatedCode;
void (*takeTranslatedCodeRegisters)(const ExceptionState*, ThreadContext*) = &noTranslatedRegisters;
// Shares its default with isTranslatedCode: until replaced, every address is reported as outside
// glue code.
bool (*isGlueCode)(std::uint64_t) = &noTranslatedCode;
bool (*isFaultPoint)(std::uint64_t, DecodedFaultMap*) = &noFaultPoint;
SubjectExecutionState (*mapFaultToSubject)(ThreadContext*, ExceptionState*, DecodedFaultMap*,
                                           siginfo_t*) = &noMappedState;
HandleResponse (*deliverSignal)(ThreadContext*, int, SubjectExecutionState, ExceptionState*,
                                siginfo_t*) = &noSignalDelivery;
// The leading :: is needed: inside this namespace the plain name means the pointer being defined,
// not the function.
HandleResponse (*subjectDefaultAction)(siginfo_t*, ExceptionState*, ThreadContext*) = &::subjectDefaultAction;
HandleResponse (*subjectIgnoreAction)(siginfo_t*, ExceptionState*, ThreadContext*) = &::subjectIgnoreAction;
int (*enterRunLoop)(ThreadContext*, RestartRecord*) = &noRunLoop;
bool (*holdsTranslationLock)(BaseThreadContext*) = &noTranslationLock;
TargetInterpreter* (*createPPCTargetInterpreter)() = &noTargetInterpreter;
const char* (*pathBelowChrootRoot)(const char*) = &pathAsGiven;
void (*completeInterruptedNativeSyscall)(ThreadContext*, ExceptionState*) = &noSyscallToComplete;
bool (*interpreterActive)(ThreadContext*) = &interpreterIdle;
void (*copyTargetRegisters)(const ExceptionState*, ThreadContext*) = &noTranslatedRegisters;
void (*handleDisableAffinityModeRequest)(ThreadContext*) = &nothingFor;
void (*handleHighLoadAlert)(ThreadContext*) = &nothingFor;
bool (*flushIfRequested)(ThreadContext*) = &noFlush;
void (*partitionManagerModeRaised)(ThreadContext*) = &nothingFor;
void (*hostFaultEntry)(int, siginfo_t*, void*) = &dispatchFromHost;

}  // namespace MachineStateLinks
