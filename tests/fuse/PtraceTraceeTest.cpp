// A traced thread's stops in one process: the tracer is played by the seam of the wait for
// the restart, which edits the published images and restarts the thread at once, and by
// a recording of the notices the thread sends.
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/Tlinux-Sx86-Tppc/HostFaultEntry.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RegisterLayouts.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "utilities/common/ScopedLink.h"

namespace {

constexpr int TRACER = 4321;
constexpr std::uint64_t TRACER_START = 1000;

// The tracer's part at each wait: what it does to the stopped thread, and whether it
// restarts it (0) or lets the wait time out (ETIMEDOUT).
std::function<int(PtraceStatus*)> tracerTurn;
PtraceStatus* stoppedStatus = nullptr;
int waits = 0;

int scriptedWait(pthread_cond_t*, pthread_mutex_t*, const timespec*) {
  ++waits;
  const int answer = tracerTurn(stoppedStatus);
  if (answer == 0) stoppedStatus->stoppedForTracer = 0;
  return answer;
}

// The start time of each pid as the seam answers it.
std::vector<std::uint64_t> startTimes;
std::uint64_t scriptedStartTime(int) {
  if (startTimes.empty()) return TRACER_START;
  const std::uint64_t next = startTimes.front();
  if (startTimes.size() > 1) startTimes.erase(startTimes.begin());
  return next;
}

struct Notice {
  int destination;
  PtraceMessage message;
};
std::vector<Notice> notices;
void recordNotice(ThreadContext*, int pid, const PtraceMessage* message) { notices.push_back({pid, *message}); }

// The host actions the traced process sets, by signal.
std::vector<std::pair<int, void*>> hostActions;
int recordAction(int signal, const struct sigaction* action, struct sigaction* previous) {
  if (previous != nullptr) std::memset(previous, 0, sizeof *previous);
  if (action != nullptr) hostActions.push_back({signal, reinterpret_cast<void*>(action->sa_handler)});
  return 0;
}
int refuseAction(int, const struct sigaction*, struct sigaction*) { return EINVAL; }
void raiseNothing(ThreadContext*, std::uint32_t) {}

class PtraceTracee : public ::testing::Test {
 protected:
  void SetUp() override {
    notices.clear();
    startTimes.clear();
    hostActions.clear();
    waits = 0;
    tracerTurn = [](PtraceStatus*) { return 0; };
    context = new ThreadContext();
    context->initialise();
    context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    delete context->ptraceStatus;
    status = new TranslatedPtraceStatus();
    context->ptraceStatus = status;
    stoppedStatus = status;
    status->tracerId = TRACER;
    theSubjectConventions = &conventions;
  }
  void TearDown() override {
    theSubjectConventions = nullptr;
    status->tracerId = -1;
    delete context;
  }

  // A stop of the kind with the status word at EIP 0x8048100, answered by the tracer.
  void stop(int kind, int word, siginfo_t* info, bool* deliver, bool* changed) {
    SubjectExecutionState state = conventions.getExecutionState(context);
    state.address = 0x8048100;
    status->waitForRestart(context, kind, &state, word, info, deliver, changed);
  }

  ScopedLink<decltype(TranslatedPtraceStatus::timedWait)> wait{TranslatedPtraceStatus::timedWait, &scriptedWait};
  ScopedLink<decltype(TranslatedPtraceStatus::hostStartTime)> starts{TranslatedPtraceStatus::hostStartTime,
                                                                     &scriptedStartTime};
  ScopedLink<decltype(TranslatedPtraceStatus::sendNotice)> sends{TranslatedPtraceStatus::sendNotice, &recordNotice};
  SubjectConventions conventions;
  ThreadContext* context = nullptr;
  TranslatedPtraceStatus* status = nullptr;
};

// Restarted with PTRACE_SYSCALL, the next call stops at its entry and its exit, each told
// to the tracer with the status word 5, or 0x85 under TRACESYSGOOD; restarted otherwise it
// does not stop.
TEST_F(PtraceTracee, ACallStopsAtEntryAndExitWithItsStatusWord) {
  const struct {
    std::uint32_t restartKind;
    std::uint32_t options;
    std::vector<std::uint32_t> words;
  } rows[] = {{PtraceStatus::SYSCALL_RESTART, 0, {5, 5}},
              {PtraceStatus::SYSCALL_RESTART, PTRACE_O_TRACESYSGOOD, {0x85, 0x85}},
              {0, PTRACE_O_TRACESYSGOOD, {}}};
  for (const auto& row : rows) {
    notices.clear();
    status->restartKind = row.restartKind;
    status->options = row.options;
    SubjectExecutionState state = conventions.getExecutionState(context);
    EXPECT_FALSE(status->stopAtSyscallEntry(context, &state));
    EXPECT_FALSE(status->stopAtSyscallExit(context, &state));
    std::vector<std::uint32_t> words;
    for (const Notice& notice : notices) {
      EXPECT_EQ(notice.destination, TRACER);
      EXPECT_EQ(notice.message.type, PTRACE_MSG_EVENT);
      EXPECT_EQ(notice.message.senderId, context->threadId);
      words.push_back(notice.message.firstArgument);
    }
    EXPECT_EQ(words, row.words) << row.options;
  }
}

// The restart signal: SIGSTOP delivers nothing; another signal is delivered, with the
// siginfo the tracer stored when it carries that signal, else with only its number.
TEST_F(PtraceTracee, ARestartSignalIsDeliveredWithTheTracersSiginfo) {
  const struct {
    int restartSignal;
    int storedSignal;  // the signal of the siginfo the tracer stores (0: none)
    bool delivered;
    int code;  // the si_code delivered
  } rows[] = {{SIGSTOP, 0, false, 7}, {SIGUSR1, 0, true, 7}, {SIGUSR1, SIGUSR1, true, -6}, {SIGUSR1, SIGUSR2, true, 7}};
  for (const auto& row : rows) {
    tracerTurn = [&row](PtraceStatus* stopped) {
      stopped->restartSignal = static_cast<std::uint32_t>(row.restartSignal);
      if (row.storedSignal != 0) {
        std::memset(&stopped->siginfo, 0, sizeof stopped->siginfo);
        stopped->siginfo.si_signo = row.storedSignal;
        stopped->siginfo.si_code = -6;
      }
      return 0;
    };
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGTRAP;
    info.si_code = 7;
    bool deliver = true;
    bool changed = true;
    stop(PtraceStatus::SIGNAL_STOP, SIGTRAP, &info, &deliver, &changed);
    EXPECT_EQ(deliver, row.delivered) << row.restartSignal << " " << row.storedSignal;
    EXPECT_FALSE(changed);
    EXPECT_EQ(info.si_signo, row.delivered ? row.restartSignal : SIGTRAP);
    EXPECT_EQ(info.si_code, row.code);
    EXPECT_EQ(status->restartSignal, 0u);
  }
}

// What the tracer changes in the published image: EAX alone is no change of the state;
// EIP is, and cancels the restart of the interrupted call. The images are gone after the
// stop.
TEST_F(PtraceTracee, ATracerChangingEipChangesTheStateAndCancelsTheRestart) {
  const struct {
    std::uint32_t eax;
    std::uint32_t eip;
    bool changed;
  } rows[] = {{0x1234, 0x8048100, false}, {0x1234, 0x8048200, true}};
  for (const auto& row : rows) {
    status->syscallRestartMarked = 1;
    tracerTurn = [&row](PtraceStatus* stopped) {
      stopped->userRegs->eax = row.eax;
      stopped->userRegs->eip = row.eip;
      return 0;
    };
    siginfo_t info = {};
    bool deliver = false;
    bool changed = false;
    SubjectExecutionState state = conventions.getExecutionState(context);
    state.address = 0x8048100;
    status->waitForRestart(context, PtraceStatus::SIGNAL_STOP, &state, SIGTRAP, &info, &deliver, &changed);
    EXPECT_EQ(changed, row.changed);
    EXPECT_EQ(state.address, row.eip);
    EXPECT_EQ(readRegisterWord(context->registers, REG_EAX), row.eax);
    EXPECT_EQ(status->syscallRestartMarked, row.changed ? 0 : 1);
    EXPECT_EQ(status->userRegs, nullptr);
    EXPECT_EQ(status->stoppedForTracer, 0);
  }
}

TEST_F(PtraceTracee, ATracerChangingASegmentSelectorIsAnInternalError) {
  EXPECT_EXIT(
      {
        tracerTurn = [](PtraceStatus* stopped) {
          stopped->userRegs->cs = 0x1b;
          return 0;
        };
        siginfo_t info = {};
        bool deliver = false;
        bool changed = false;
        stop(PtraceStatus::SIGNAL_STOP, SIGTRAP, &info, &deliver, &changed);
      },
      testing::ExitedWithCode(1), "Function not implemented\\.");
}

TEST_F(PtraceTracee, ASecondPendingInterruptIsAnInternalError) {
  EXPECT_EXIT(
      {
        siginfo_t info = {};
        info.si_signo = SIGUSR1;
        status->addPendingSignal(context, &info);
        status->addPendingSignal(context, &info);
      },
      testing::ExitedWithCode(1), "Function not implemented\\.");
}

// The notices of the stops: a fork's or vfork's event with the child to the tracer, a
// forked or traced vfork's child's first SIGSTOP to its parent, nothing for a new child's
// silent stop.
TEST_F(PtraceTracee, EachStopSendsItsNotice) {
  const struct {
    int kind;
    std::uint32_t options;
    int word;
    bool sent;
    std::uint32_t type;
    int destination;
    std::uint32_t first;
    std::uint32_t second;
  } rows[] = {
      {PtraceStatus::FORK_STOP, PTRACE_O_TRACEFORK, 0x105, true, PTRACE_MSG_EVENT_WITH_CHILD, TRACER, 77, 0x105},
      {PtraceStatus::VFORK_STOP, PTRACE_O_TRACEVFORK, 0x205, true, PTRACE_MSG_EVENT_WITH_CHILD, TRACER, 77, 0x205},
      {PtraceStatus::FORKED_CHILD_SIGSTOP, PTRACE_O_TRACEFORK, SIGSTOP, true, PTRACE_MSG_FORK_PARENT, getppid(), 0, 0},
      {PtraceStatus::FORKED_CHILD_SIGSTOP, 0, SIGSTOP, true, PTRACE_MSG_EVENT, TRACER, SIGSTOP, 0},
      {PtraceStatus::EXEC_STOP, PTRACE_O_TRACEEXEC, 0x405, true, PTRACE_MSG_EVENT, TRACER, 0x405, 0},
      {PtraceStatus::NEW_CHILD_STOP, 0, 0, false, 0, 0, 0, 0},
  };
  for (const auto& row : rows) {
    notices.clear();
    status->options = row.options;
    status->childPid = 77;
    siginfo_t info = {};
    bool deliver = false;
    bool changed = false;
    stop(row.kind, row.word, &info, &deliver, &changed);
    ASSERT_EQ(notices.size(), row.sent ? 1u : 0u) << row.kind;
    EXPECT_EQ(status->childPid, 0);
    if (!row.sent) continue;
    EXPECT_EQ(notices[0].message.type, row.type);
    EXPECT_EQ(notices[0].destination, row.destination);
    EXPECT_EQ(notices[0].message.targetId, row.destination);
    EXPECT_EQ(notices[0].message.firstArgument, row.first);
    EXPECT_EQ(notices[0].message.secondArgument, row.second);
  }
  // A traced vfork's child tells its parent of its first SIGSTOP, whatever the options.
  notices.clear();
  status->options = PTRACE_O_TRACEVFORK;
  status->firstStopToParent = true;
  siginfo_t info = {};
  bool deliver = false;
  bool changed = false;
  stop(PtraceStatus::FORKED_CHILD_SIGSTOP, SIGSTOP, &info, &deliver, &changed);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].message.type, PTRACE_MSG_FORK_PARENT);
  EXPECT_EQ(notices[0].destination, getppid());
}

// The restart signal, the host's SIGSEGV with its code or the stand-in's SIGCONT with its
// own, stops the thread with SIGSTOP for its tracer; any other SIGCONT is the subject's.
TEST_F(PtraceTracee, TheRestartSignalIsTheThreadsSigstopStop) {
  const struct {
    int signal;
    int code;
    int value;
    HandleResponse response;
    std::vector<std::uint32_t> words;
  } rows[] = {{SIGSEGV, PTRACE_RESTART_CODE, 0, REQUIRE_RESTART, {SIGSTOP}},
              {SIGCONT, SI_QUEUE, HOST_RESUME_MARK, REQUIRE_RESTART, {SIGSTOP}},
              {SIGCONT, SI_QUEUE, 1, PASS_ON, {}},
              {SIGCONT, SI_USER, 0, PASS_ON, {}},
              {SIGCONT, SI_TKILL, 0, PASS_ON, {}}};
  for (const auto& row : rows) {
    notices.clear();
    siginfo_t info = {};
    info.si_signo = row.signal;
    info.si_code = row.code;
    info.si_value.sival_int = row.value;
    EXPECT_EQ(Fuse::sigHandlerPtraceRestart(&info, nullptr, context), row.response) << row.signal << " " << row.code;
    std::vector<std::uint32_t> words;
    for (const Notice& notice : notices) words.push_back(notice.message.firstArgument);
    EXPECT_EQ(words, row.words) << row.signal << " " << row.code;
  }
}

// A tracer that is gone while its tracee is stopped: the tracee looks at every time-out,
// detaches once no process of the tracer's id is there or the one there started at
// another time (the id was reused), and runs on.
TEST_F(PtraceTracee, ATraceeWhoseTracerIsGoneDetachesAndRunsOn) {
  const struct {
    std::vector<std::uint64_t> startTimes;  // the tracer's, at the start, then at each look
    int looks;
  } rows[] = {{{TRACER_START, TRACER_START, 0}, 2}, {{TRACER_START, TRACER_START, TRACER_START + 1}, 2}};
  for (const auto& row : rows) {
    status->tracerId = TRACER;
    status->tracerStartTime = 0;
    status->options = PTRACE_O_TRACEFORK;
    startTimes = row.startTimes;
    waits = 0;
    tracerTurn = [](PtraceStatus*) { return ETIMEDOUT; };
    siginfo_t info = {};
    bool deliver = true;
    bool changed = true;
    stop(PtraceStatus::SIGNAL_STOP, SIGUSR1, &info, &deliver, &changed);
    EXPECT_EQ(waits, row.looks);
    EXPECT_FALSE(status->isTraced());
    EXPECT_EQ(status->options, 0u);
    EXPECT_FALSE(deliver);
  }
}

// A new child the tracer has not taken on when a look finds the tracer still there tells the
// tracer so at each look; a signal stop waiting the same way sends nothing more than its
// notice.
TEST_F(PtraceTracee, ANewChildNotYetTakenOnSaysSoAtEachLook) {
  const struct {
    int kind;
    int timeouts;
    int words;
  } rows[] = {{PtraceStatus::NEW_CHILD_STOP, 2, 2}, {PtraceStatus::NEW_CHILD_STOP, 0, 0},
              {PtraceStatus::SIGNAL_STOP, 2, 0}};
  for (const auto& row : rows) {
    notices.clear();
    waits = 0;
    static int timeoutsLeft;
    timeoutsLeft = row.timeouts;
    tracerTurn = [](PtraceStatus*) { return timeoutsLeft-- > 0 ? ETIMEDOUT : 0; };
    siginfo_t info = {};
    info.si_signo = SIGUSR1;
    bool deliver = true;
    bool changed = true;
    stop(row.kind, SIGUSR1, &info, &deliver, &changed);
    EXPECT_EQ(waits, row.timeouts + 1);
    int words = 0;
    for (const Notice& notice : notices) {
      if (notice.message.type != PTRACE_MSG_STILL_WAITING) continue;
      ++words;
      EXPECT_EQ(notice.destination, TRACER);
      EXPECT_EQ(notice.message.targetId, TRACER);
      EXPECT_EQ(notice.message.senderId, context->threadId);
    }
    EXPECT_EQ(words, row.words);
    EXPECT_TRUE(status->isTraced());
  }
}

// Becoming traced installs the tracee-stop handler once on every signal and the host
// handler on the signals the host leaves to their default; the last thread to detach
// removes them and gives those signals their default back.
TEST_F(PtraceTracee, TracingInstallsTheStopHandlersAndDetachingRemovesThem) {
  SignalManagerAboveOS manager;
  SignalManagerAboveOS* savedManager = theSignalManager;
  theSignalManager = &manager;
  ScopedLink<decltype(MachineStateLinks::setTargetSigaction)> actions{MachineStateLinks::setTargetSigaction,
                                                                      &recordAction};
  ScopedLink<decltype(FuseLinks::raisePartitionManagerMode)> mode{FuseLinks::raisePartitionManagerMode,
                                                                   &raiseNothing};
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  struct sigaction before;
  ASSERT_EQ(sigaction(SIGUSR2, &byDefault, &before), 0);

  status->becomePtraced(context, context);
  status->becomePtraced(context, context);
  EXPECT_TRUE(PtraceStatus::stopHandlersInstalled);
  EXPECT_EQ(status->tracerStartTime, TRACER_START);
  const std::uint64_t traceeStop = handlerValue(&Fuse::sigHandlerTraceeStop);
  const HandlerChain& usr2 = handlerChainTableOf(context)->chains[SIGUSR2];
  int stopHandlers = 0;
  for (const HandlerChain::Node* node = usr2.slots[TARGET_SIGNAL]; node != nullptr; node = node->next)
    stopHandlers += node->value == traceeStop ? 1 : 0;
  EXPECT_EQ(stopHandlers, 1);
  // The stand-in's resume of the process is the restart signal, ahead of the subject's.
  const std::uint64_t restart = handlerValue(&Fuse::sigHandlerPtraceRestart);
  EXPECT_EQ(handlerChainTableOf(context)->chains[SIGCONT].slots[PREFILTER_SIGNAL]->value, restart);
  bool hostHandlerOnUsr2 = false;
  bool hostHandlerOnKill = false;
  for (const auto& action : hostActions) {
    if (action.second != reinterpret_cast<void*>(&hostFaultSignalHandler)) continue;
    hostHandlerOnUsr2 = hostHandlerOnUsr2 || action.first == SIGUSR2;
    hostHandlerOnKill = hostHandlerOnKill || action.first == SIGKILL || action.first == SIGSTOP;
  }
  EXPECT_TRUE(hostHandlerOnUsr2);
  EXPECT_FALSE(hostHandlerOnKill);

  hostActions.clear();
  status->detachTracer(context);
  EXPECT_FALSE(PtraceStatus::stopHandlersInstalled);
  EXPECT_FALSE(SignalManagerAboveOS::hasHandlers(context, SIGUSR2));
  EXPECT_FALSE(SignalManagerAboveOS::hasHandlers(context, SIGCONT));
  bool usr2Default = false;
  for (const auto& action : hostActions) usr2Default = usr2Default || (action.first == SIGUSR2 && action.second == SIG_DFL);
  EXPECT_TRUE(usr2Default);
  sigaction(SIGUSR2, &before, nullptr);
  theSignalManager = savedManager;
}

// A requested stop waits for the thread's state. Under the fully precise mechanism that
// state is known only past the prefilters (at the interrupt in subject code, else at the
// thread's next safe point), so the stop-request handler leads the thread interrupt's
// target handlers; the classic mechanism serves it ahead of the interrupt's prefilter.
// Detaching takes it away again.
TEST_F(PtraceTracee, AStopRequestIsServedWhereTheMechanismKnowsTheState) {
  SignalManagerAboveOS manager;
  SignalManagerAboveOS* savedManager = theSignalManager;
  theSignalManager = &manager;
  ScopedLink<decltype(MachineStateLinks::setTargetSigaction)> actions{MachineStateLinks::setTargetSigaction,
                                                                      &recordAction};
  ScopedLink<decltype(FuseLinks::raisePartitionManagerMode)> mode{FuseLinks::raisePartitionManagerMode,
                                                                   &raiseNothing};
  const bool savedPrecise = preciseMechanismActive;
  const std::uint64_t stopRequest = handlerValue(&Fuse::sigHandlerStopRequest);
  const struct {
    bool precise;
    std::uint32_t slot;
    std::uint32_t otherSlot;
  } rows[] = {{true, TARGET_SIGNAL, PREFILTER_SIGNAL}, {false, PREFILTER_SIGNAL, TARGET_SIGNAL}};
  for (const auto& row : rows) {
    preciseMechanismActive = row.precise;
    status->tracerId = TRACER;
    status->becomePtraced(context, context);
    const HandlerChain& interrupt = handlerChainTableOf(context)->chains[INTERP_ONLY_SIGNAL];
    EXPECT_EQ(interrupt.slots[row.slot]->value, stopRequest) << row.precise;
    for (const HandlerChain::Node* node = interrupt.slots[row.otherSlot]; node != nullptr; node = node->next)
      EXPECT_NE(node->value, stopRequest) << row.precise;
    status->detachTracer(context);
    for (const HandlerChain::Node* node = interrupt.slots[row.slot]; node != nullptr; node = node->next)
      EXPECT_NE(node->value, stopRequest) << row.precise;
  }
  preciseMechanismActive = savedPrecise;
  theSignalManager = savedManager;
}

// A traced execve stops as an x86 kernel stops it: the exec event first, inside the call
// (ORIG_EAX still execve's), then the call's exit stop only when the tracer restarted the
// event with PTRACE_SYSCALL. strace pairs the event with that exit; the other order made it
// report "Stray PTRACE_EVENT_EXEC" and lose its place in the calls that followed.
TEST_F(PtraceTracee, AnExecveStopsAtItsEventThenAtItsExit) {
  SignalManagerAboveOS manager;
  SignalManagerAboveOS* savedManager = theSignalManager;
  theSignalManager = &manager;
  ScopedLink<decltype(MachineStateLinks::setTargetSigaction)> actions{MachineStateLinks::setTargetSigaction,
                                                                      &recordAction};
  ScopedLink<decltype(FuseLinks::raisePartitionManagerMode)> mode{FuseLinks::raisePartitionManagerMode,
                                                                   &raiseNothing};
  const struct {
    std::uint32_t restartAtEvent;
    std::vector<std::uint32_t> words;
  } rows[] = {{PtraceStatus::SYSCALL_RESTART, {0x405, 0x85}}, {0, {0x405}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.restartAtEvent);
    notices.clear();
    status->options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC;
    status->restartKind = PtraceStatus::SYSCALL_RESTART;
    std::vector<std::uint32_t> origEax;
    tracerTurn = [&row, &origEax](PtraceStatus* stopped) {
      origEax.push_back(stopped->userRegs->origEax);
      stopped->restartKind = row.restartAtEvent;
      return 0;
    };
    SubjectExecutionState state = conventions.getExecutionState(context);
    conventions.traceExecve(context, &state);
    std::vector<std::uint32_t> words;
    for (const Notice& notice : notices) words.push_back(notice.message.firstArgument);
    EXPECT_EQ(words, row.words);
    EXPECT_EQ(origEax, std::vector<std::uint32_t>(row.words.size(), 11u));
    EXPECT_EQ(readRegisterWord(context->registers, REG_ORIG_EAX), 0xffffffffu);
  }
  status->detachTracer(context);
  theSignalManager = savedManager;
}

// The internal errors of the handlers' installation and removal, and of a tracer that cannot
// be told of a new child (tracer id 0: no process to send to).
TEST_F(PtraceTracee, HandlerAndNoticeFailuresAreInternalErrors) {
  ScopedLink<decltype(FuseLinks::raisePartitionManagerMode)> mode{FuseLinks::raisePartitionManagerMode,
                                                                   &raiseNothing};
  SignalManagerAboveOS manager;
  SignalManagerAboveOS* savedManager = theSignalManager;
  theSignalManager = &manager;
  EXPECT_EXIT(
      {
        MachineStateLinks::setTargetSigaction = &refuseAction;
        status->becomePtraced(context, context);
      },
      testing::ExitedWithCode(1), "Failed to register ignore handler for [0-9]+");
  EXPECT_EXIT(
      {
        MachineStateLinks::setTargetSigaction = &recordAction;
        status->becomePtraced(context, context);
        MachineStateLinks::setTargetSigaction = &refuseAction;
        status->detachTracer(context);
      },
      testing::ExitedWithCode(1), "Failed to unregister target handler for [0-9]+");
  EXPECT_EXIT(
      {
        status->tracerId = 0;
        status->notifyTracerOfChild(context, 77, 78);
      },
      testing::ExitedWithCode(1), "Failed to notify parent of new traced child\\.");
  theSignalManager = savedManager;
}

}  // namespace
