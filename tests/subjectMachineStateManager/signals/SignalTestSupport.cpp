/*
 * Builds contexts and signal infos for signal tests and records which handlers were called. The
 * call record, the configured answers and the two signal lists are shared by the whole process, so
 * a test begins with installSignalSingletons or resetCalls to drop what an earlier one left. Each
 * chain handler appends its letter and returns the answer set for its index, so a test can compare
 * the order of calls as text.
 */
#include "SignalTestSupport.h"

#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"

namespace signaltest {

ThreadContext* newContext() {
  ThreadContext* context = new ThreadContext();
  context->initialise();
  context->threadId = currentThreadId();
  return context;
}

ThreadContext* installSignalSingletons(SignalManagerAboveOS* manager, ExceptionMechanism* mechanism,
                                       CommonThreadManager* threads) {
  resetCalls();
  faultCodeNormaliserActive = false;
  theSignalManager = manager;
  theExceptionMechanism = mechanism;
  theThreadManager = threads;
  ThreadContext* context = newContext();
  threads->addContext(context);
  return context;
}

siginfo_t makeInfo(int signal, int code, std::uint64_t address) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = signal;
  info.si_code = code;
  // Signals raised by the kernel have a positive code. For SI_USER (0) and SI_TKILL (negative) the
  // same union bytes hold the sender's pid and uid, so the address is ignored and they stay zero.
  if (code > 0) info.si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(address));
  return info;
}

void queueBlockedThenProcessThenThreadSignal(ThreadContext* context, PendingSignalQueue* processQueue) {
  siginfo_t toProcess = makeInfo(SIGUSR2, SI_USER);
  siginfo_t toThread = makeInfo(SIGTERM, SI_TKILL);
  siginfo_t blocked = makeInfo(SIGUSR1, SI_TKILL);
  // SIGUSR1 goes in ahead of SIGTERM in the same queue, so a taker has to step over the blocked
  // head to reach SIGTERM.
  context->pendingSignals.queueSignal(&blocked);
  processQueue->queueSignal(&toProcess);
  context->pendingSignals.queueSignal(&toThread);
  HostSignalSet::add(context->subjectSignalMask, SIGUSR1);
}

namespace {
std::vector<char> recorded;
HandleResponse configured[8];

// A plain function pointer carries no index, so each index gets its own instantiation: N = 2
// records 'C' and returns configured[2].
template <int N>
HandleResponse recordingHandler(siginfo_t*, ExceptionState*, ThreadContext*) {
  recorded.push_back(static_cast<char>('A' + N));
  return configured[N];
}

const SignalHandlerFunction handlers[8] = {recordingHandler<0>, recordingHandler<1>, recordingHandler<2>,
                                           recordingHandler<3>, recordingHandler<4>, recordingHandler<5>,
                                           recordingHandler<6>, recordingHandler<7>};
}  // namespace

std::vector<char>& calls() { return recorded; }
HandleResponse* answers() { return configured; }
// n must be 0 to 7; it is not checked.
SignalHandlerFunction handler(int n) { return handlers[n]; }
std::string callText() { return std::string(recorded.begin(), recorded.end()); }
void resetCalls() {
  recorded.clear();
  for (HandleResponse& answer : configured) answer = PASS_ON;
  defaultActionsTaken().clear();
  crashesCaught().clear();
}

std::vector<int>& defaultActionsTaken() {
  static std::vector<int> taken;
  return taken;
}
std::vector<int>& crashesCaught() {
  static std::vector<int> caught;
  return caught;
}
HandleResponse recordDefaultAction(siginfo_t* info, ExceptionState*, ThreadContext*) {
  defaultActionsTaken().push_back(info->si_signo);
  return PASS_ON;
}
void recordCrash(int signal, siginfo_t*, ExceptionState*) { crashesCaught().push_back(signal); }

}  // namespace signaltest
