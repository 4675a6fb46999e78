#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"

class CommonThreadManager;
class ExceptionMechanism;
class SignalManagerAboveOS;

namespace signaltest {

inline std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(syscall(SYS_gettid)); }

// A context made the way the thread manager makes one, owned by the calling thread.
ThreadContext* newContext();

// Makes the three objects the process's signal manager, exception mechanism and thread
// manager, clears the recorded calls and the fault-code normaliser, and returns a new
// context registered for the calling thread.
ThreadContext* installSignalSingletons(SignalManagerAboveOS* manager, ExceptionMechanism* mechanism,
                                       CommonThreadManager* threads);

// A zeroed siginfo of a signal, code and fault address.
siginfo_t makeInfo(int signal, int code, std::uint64_t address = 0);

// A zeroed host signal context interrupted at nip.
struct FakeState {
  FakeState() { std::memset(&state, 0, sizeof state); }
  explicit FakeState(std::uint64_t nip) : FakeState() { state.setNip(nip); }
  ExceptionState state;
};

// Queues, in this order: SIGUSR1 to the thread (blocked: added to the thread's subject
// mask), SIGUSR2 to the process, SIGTERM to the thread. The thread's queue comes first, so
// they are taken as SIGTERM, then SIGUSR2, and SIGUSR1 stays.
void queueBlockedThenProcessThenThreadSignal(ThreadContext* context, PendingSignalQueue* processQueue);

// Chain handlers that record their calls: handler(n) appends 'A' + n to calls() and answers
// answers()[n] (PASS_ON unless set).
std::vector<char>& calls();
HandleResponse* answers();
SignalHandlerFunction handler(int n);
std::string callText();
void resetCalls();

// Stand-ins for the subject's default action (answers PASS_ON) and the crash catcher that
// record the signals they were given; resetCalls empties both records.
std::vector<int>& defaultActionsTaken();
std::vector<int>& crashesCaught();
HandleResponse recordDefaultAction(siginfo_t* info, ExceptionState* state, ThreadContext* context);
void recordCrash(int signal, siginfo_t* info, ExceptionState* state);

}  // namespace signaltest
