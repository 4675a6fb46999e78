#include "subjectMachineStateManager/common/MachineStateLinks.h"

#include "errorManager/jx/common/Report.h"
#include "utilities/common/ThreadSignals.h"

namespace {

void nothingFor(ThreadContext*) {}
void nothingFor(BaseThreadContext*) {}
void dropSignal(int, siginfo_t*, ExceptionState*) {}

void endTheHostsWay(int signal, siginfo_t*, ExceptionState*) {
  raiseWithDefaultAction(signal);
  terminateProcess(128 + signal);
}
PPCTargetInterpreter* noTargetInterpreter() { return nullptr; }
bool noTranslatedCode(std::uint64_t) { return false; }

}  // namespace

namespace MachineStateLinks {

void (*resetInterpreterStop)(ThreadContext*) = &nothingFor;
void (*acquireTurnLocksBeforeFork)(BaseThreadContext*) = &nothingFor;
void (*releaseTurnLocksAfterFork)(BaseThreadContext*) = &nothingFor;
void (*releaseTurnForEvacuation)(BaseThreadContext*) = &nothingFor;
void (*acquireTranslationLocksBeforeFork)(BaseThreadContext*) = &nothingFor;
void (*releaseTranslationLocksAfterFork)(BaseThreadContext*) = &nothingFor;
void (*lockPartitionBeforeFork)(BaseThreadContext*) = &nothingFor;
void (*unlockPartitionAfterFork)(BaseThreadContext*) = &nothingFor;
void (*hostSignalDispatch)(int, siginfo_t*, ExceptionState*) = &dropSignal;
void (*catchCrashSignal)(int, siginfo_t*, ExceptionState*) = &endTheHostsWay;
bool (*isTranslatedCode)(std::uint64_t) = &noTranslatedCode;
PPCTargetInterpreter* (*createPPCTargetInterpreter)() = &noTargetInterpreter;

}  // namespace MachineStateLinks
