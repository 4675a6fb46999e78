/*
 * Checks how the process emulation's host signal handlers judge a signal: a test builds a
 * siginfo_t, often a host register state too, calls the static handler directly and compares its
 * HandleResponse with what it left in the siginfo, the thread context and the fakes. The answer
 * says what becomes of the signal: PASS_ON lets the walk along the handler chain go on, the others
 * end it. The handlers reach their surroundings through globals (the mechanism words, the links,
 * theFuse, theCodeManager), so fixtures and small scoped objects swap these in and put them back.
 * A fake's answer has to be set before the handler runs. The last tests cover the registration
 * that builds the chains and installs the host actions.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FaultFixture.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Tlinux-Sx86-Tppc/HostFaultEntry.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "fuse/vocabulary/SignalMaskRules.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "subjectMachineStateManager/exceptions/common/SegvPrefilters.h"
#include "tests/fuse/I386CallNumbers.h"
#include "translationDataManager/common/CodeRetention.h"
#include "translationDataManager/common/LockedOperations.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

using faulttest::faultInfo;

// An id that is not put into the tracee map, so a SIGCHLD from it has to be taken for an ordinary
// child's.
constexpr int NO_SUCH_TRACEE = 4242;

// The precise-mechanism words for one test, put back afterwards.
class PreciseWords {
 public:
  // Both words are saved in the initialiser list, before the body overwrites them. The handlers
  // read the two together: the mode counts for little unless the mechanism is active, so a test
  // sets them as a pair, such as (false, 64) or (true, 63).
  PreciseWords(bool active, std::uint32_t mode) : savedActive(preciseMechanismActive), savedMode(partitionManagerMode) {
    preciseMechanismActive = active;
    partitionManagerMode = mode;
  }
  // Objects in one scope are destroyed last first, so a second PreciseWords made while another
  // lives gives back the first one's values, and that one then gives back the original ones.
  ~PreciseWords() {
    preciseMechanismActive = savedActive;
    partitionManagerMode = savedMode;
  }

 private:
  bool savedActive;
  std::uint32_t savedMode;
};

// What the crash catcher was handed.
std::vector<int> caughtSignals;
// Returns to its caller, so a test can still check the answer the handler gives after the crash
// was reported. The vector grows with each report; a test with several rows clears it before each
// row.
void recordCrash(int signal, siginfo_t*, ExceptionState*) { caughtSignals.push_back(signal); }

// A tracer that answers every stop as its script says and records what it was shown.
class ScriptedPtraceStatus : public PtraceStatus {
 public:
  // Stands in for the wait on a tracer and returns at once. The script is read at call time:
  // deliverSignalNumber decides whether a signal is delivered and which, changedAddress whether
  // the tracer moved the thread.
  void waitForRestart(ThreadContext*, int kind, SubjectExecutionState* state, int status, siginfo_t* info,
                      bool* deliverSignal, bool* stateChanged) override {
    // Recorded before the siginfo is overwritten below, so the stop shows the signal number the
    // handler presented and not the one the tracer sends back.
    stops.push_back({kind, status, info->si_signo});
    *deliverSignal = deliverSignalNumber != 0;
    // A signal let through replaces the whole siginfo: all fields are zeroed and just the number
    // is set. Anything the handler wants kept from the original has to be put back after this
    // call. A suppressed signal leaves the siginfo as it was shown.
    if (deliverSignalNumber != 0) {
      std::memset(info, 0, sizeof *info);
      info->si_signo = deliverSignalNumber;
    }
    *stateChanged = changedAddress != 0;
    // Because 0 means no change, a script cannot move the thread to address 0.
    if (changedAddress != 0) state->address = changedAddress;
  }
  void notifyAllTracees(ThreadContext*) override { ++notifications; }

  // The status and the siginfo's signal number are kept apart, since the handler passes them
  // separately and a test may need both to agree.
  struct Stop {
    int kind;
    int status;
    int signal;
  };
  std::vector<Stop> stops;
  int deliverSignalNumber = 0;  // the signal the tracer lets through; 0 suppresses it
  // 0 leaves the interrupted state alone and reports stateChanged as false.
  SubjectAddress changedAddress = 0;
  int notifications = 0;
};

// Gives each test a new thread context whose tracer is the scripted one. Without a call to trace()
// the thread counts as untraced.
class HostSignalHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    caughtSignals.clear();
    context = new ThreadContext();
    context->initialise();
    // The kernel's id of the thread that runs the test, so the context stands for a thread that
    // exists.
    context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    // Whatever object initialise() left here is deleted before its pointer is overwritten. The
    // member ptrace points to the same replacement as the context does, so tests can reach the
    // script without a cast.
    delete context->ptraceStatus;
    ptrace = new ScriptedPtraceStatus();
    context->ptraceStatus = ptrace;
    theSubjectConventions = &conventions;
  }
  void TearDown() override {
    // The conventions object is a member of the fixture, so the global pointer would dangle once
    // the fixture is gone.
    theSubjectConventions = nullptr;
    delete context;
  }

  // A traced thread: the tracer's id is any other than -1.
  void trace() { ptrace->tracerId = 1; }
  // An interrupted system call the tracer's restart issues again.
  void markRestartableCall(std::uint32_t number) {
    // Sets up what a call cut short leaves behind: the mark, the number to issue again, the error
    // in EAX and the number in ORIG_EAX. With EINTR being 4, EAX holds 0xfffffffc, which the
    // subject would see as the call's result if the call were not issued again.
    ptrace->syscallRestartMarked = 1;
    ptrace->restartSyscallNumber = number;
    writeRegisterWord(context->registers, REG_EAX, static_cast<std::uint32_t>(-EINTR));
    writeRegisterWord(context->registers, REG_ORIG_EAX, number);
  }
  std::uint32_t reg(RegisterID id) { return readRegisterWord(context->registers, id); }

  // A member, so the recorder is in place before SetUp runs and stays until after TearDown.
  ScopedLink<decltype(MachineStateLinks::catchCrashSignal)> crashes{MachineStateLinks::catchCrashSignal, &recordCrash};
  SubjectConventions conventions;
  // Owned by the fixture: made in SetUp and deleted in TearDown.
  ThreadContext* context = nullptr;
  // Borrowed from the context and valid as long as the context is.
  ScriptedPtraceStatus* ptrace = nullptr;
};

// Mask and flag rules.

TEST(SignalMaskRules, BlockingCannotTakeTheTranslatorsSignals) {
  // The set starts with all bits on, so a signal missing afterwards was taken out by the call.
  // Blocking or replacing the mask has to spare the three signals the translator needs for itself;
  // unblocking them does no harm, so there the set stays as it was.
  const struct {
    int how;
    bool removed;
  } rows[] = {{SIG_BLOCK, true}, {SIG_SETMASK, true}, {SIG_UNBLOCK, false}};
  for (const auto& row : rows) {
    sigset_t set;
    // Filled by hand because glibc's sigfillset leaves out signals 32 and 33, which it keeps for
    // itself, and the check for 33 below would then fail whatever the tested function did.
    std::memset(&set, 0xff, sizeof set);
    removeReservedSignalsFromMask(&set, row.how);
    for (int signal : {INTERP_ONLY_SIGNAL, SIGBUS, SIGSEGV}) {
      EXPECT_EQ(HostSignalSet::contains(set, signal), !row.removed) << row.how << " " << signal;
    }
    // Signals the translator does not reserve have to survive, up to 64 at the top of the range.
    for (int signal : {SIGINT, SIGUSR1, SIGCHLD, 33, 64}) EXPECT_TRUE(HostSignalSet::contains(set, signal)) << signal;
  }
}

TEST(SignalMaskRules, HostFlagsOfASubjectAction) {
  // The expected word is the subject's kept flags joined with SA_ONSTACK | SA_SIGINFO, 0x08000004.
  // For SIGCHLD, 0x10000001 | 0x08000004 gives 0x18000005; for SIGUSR1 without the precise
  // mechanism, 0x80000000 | 0x08000004 gives 0x88000004.
  const struct {
    std::uint32_t subjectFlags;
    int signal;
    bool precise;
    std::uint32_t hostFlags;
  } rows[] = {
      // SA_RESETHAND | SA_NODEFER | SA_RESTORER on SIGSEGV: only SA_ONSTACK | SA_SIGINFO stay.
      {0xc4000000, SIGSEGV, false, 0x08000004},
      {0xc4000000, SIGBUS, false, 0x08000004},
      // SA_RESETHAND stays for another signal unless the precise mechanism resets it.
      {0x80000000, SIGUSR1, false, 0x88000004},
      {0x80000000, SIGUSR1, true, 0x08000004},
      // SA_RESTART and SA_NOCLDSTOP are kept.
      {0x10000001, SIGCHLD, false, 0x18000005},
      {0, SIGINT, false, 0x08000004},
  };
  for (const auto& row : rows) {
    // The pair follows the row: 63 with the mechanism active, 64 without it. The two SIGUSR1 rows
    // differ in nothing else, so the dropped SA_RESETHAND comes from here.
    PreciseWords words(row.precise, row.precise ? 63 : 64);
    EXPECT_EQ(makeTargetSigactionFlags(row.subjectFlags, row.signal), row.hostFlags)
        << std::hex << row.subjectFlags << " " << row.signal;
  }
}

// Crash filter and crash catcher.

TEST_F(HostSignalHandlersTest, CrashFilterStepsAsideForSentSignalsUnderTheFullyPreciseMechanism) {
  // The signal code tells a fault from a sent signal: the kernel's fault codes are positive, while
  // SI_USER, SI_QUEUE and SI_TKILL are zero or negative. With the mechanism inactive the code
  // makes no difference here, and even a SI_USER signal is reported as a crash.
  const struct {
    bool precise;
    std::uint32_t mode;
    int code;
    HandleResponse answer;
  } rows[] = {
      {false, 64, SEGV_MAPERR, RESOLVE_ERROR},
      {false, 64, SI_USER, RESOLVE_ERROR},
      {true, 1, SI_USER, PASS_ON},
      {true, 1, SI_TKILL, PASS_ON},
      {true, 1, SEGV_ACCERR, RESOLVE_ERROR},
      // A sent signal is the subject's at mode 0 too: no crash report for kill -SEGV.
      {true, 0, SI_USER, PASS_ON},
      {true, 0, SI_QUEUE, PASS_ON},
      {true, 0, BUS_ADRERR, RESOLVE_ERROR},
  };
  for (const auto& row : rows) {
    caughtSignals.clear();
    PreciseWords words(row.precise, row.mode);
    // The signal is SIGBUS in all rows and the host state is null, so these rows turn on the code
    // and the mechanism words alone.
    siginfo_t info = faultInfo(SIGBUS, row.code);
    EXPECT_EQ(Fuse::sigHandlerCrashFilter(&info, nullptr, context), row.answer) << row.mode << " " << row.code;
    // The filter calls the catcher itself before it answers RESOLVE_ERROR, so the report has to be
    // there already, exactly once, and must be missing when the signal is passed on.
    EXPECT_EQ(caughtSignals, row.answer == RESOLVE_ERROR ? std::vector<int>{SIGBUS} : std::vector<int>{});
  }
}

TEST_F(HostSignalHandlersTest, CrashFilterTakesItselfOffBothChainsInTheStrictestMode) {
  // Chains hold handlers as 64-bit values, so adding the filter and later finding it for removal
  // have to go through the same conversion.
  const std::uint64_t filter = handlerValue(&Fuse::sigHandlerCrashFilter);
  // The filter is the sole handler on both chains here, so an empty chain afterwards means that it
  // was removed.
  for (int signal : {SIGSEGV, SIGBUS})
    SignalManagerAboveOS::addHandler(context, filter, PREFILTER_SIGNAL, signal, false);
  PreciseWords words(true, 63);
  // A genuine fault code, which at mode 1 would have been reported as a crash. At mode 63 the
  // filter passes it on, and a single SIGSEGV walk clears the SIGBUS chain as well.
  siginfo_t info = faultInfo(SIGSEGV, SEGV_MAPERR, 0x1000);
  EXPECT_EQ(Fuse::sigHandlerCrashFilter(&info, nullptr, context), PASS_ON);
  EXPECT_TRUE(caughtSignals.empty());
  EXPECT_FALSE(SignalManagerAboveOS::hasHandlers(context, SIGSEGV));
  EXPECT_FALSE(SignalManagerAboveOS::hasHandlers(context, SIGBUS));
}

TEST_F(HostSignalHandlersTest, CrashCatchHandsTheSignalToTheCatcher) {
  // The catcher is called without a host state and without any mechanism word being set for the
  // test; the signal number is all that is compared.
  siginfo_t info = faultInfo(SIGSEGV, SEGV_MAPERR, 0x10);
  EXPECT_EQ(Fuse::sigHandlerCrashCatch(&info, nullptr, context), RESOLVE_ERROR);
  EXPECT_EQ(caughtSignals, std::vector<int>{SIGSEGV});
}

// The ptrace restart signal.

TEST_F(HostSignalHandlersTest, PtraceRestartIssuesARecordedCallAgain) {
  // The address lies just after the system call instruction. int 0x80 takes two bytes, so issuing
  // the call again means going back from 0x8048102 to 0x8048100.
  context->interruptedState = SubjectExecutionState(X86CompatibilityTag(0), 0x8048102);
  markRestartableCall(i386call::NANOSLEEP);
  // The restart request travels as a SIGSEGV that its special si_code sets apart from a real
  // fault.
  siginfo_t info = faultInfo(SIGSEGV, PTRACE_RESTART_CODE);
  EXPECT_EQ(Fuse::sigHandlerPtraceRestart(&info, nullptr, context), REQUIRE_RESTART);
  // The kernel takes the call number from EAX, which held -EINTR until now; without this the
  // repeated int 0x80 would ask for a call that does not exist.
  EXPECT_EQ(reg(REG_EAX), i386call::NANOSLEEP);
  // All ones, -1, says that no system call is in progress any more, so the call is not taken for
  // an interrupted one a second time.
  EXPECT_EQ(reg(REG_ORIG_EAX), 0xffffffffu);
  EXPECT_EQ(context->interruptedState.address, 0x8048100u);
  EXPECT_EQ(ptrace->syscallRestartMarked, 0);
  EXPECT_TRUE(ptrace->stops.empty());  // an untraced thread does not stop

  // Without a call to restart the thread simply continues.
  EXPECT_EQ(Fuse::sigHandlerPtraceRestart(&info, nullptr, context), REQUIRE_RESTART);
  // A second step back would give 0x8048100 - 2 = 0x80480fe. The address stays because the first
  // call cleared the mark.
  EXPECT_EQ(context->interruptedState.address, 0x8048100u);
}

TEST_F(HostSignalHandlersTest, PtraceRestartIgnoresEveryOtherSegv) {
  markRestartableCall(i386call::NANOSLEEP);
  // The int{} casts give the list one element type: the SEGV_ and SI_ constants come from
  // different enumerations, and a braced list of mixed types could not be deduced for the loop.
  for (int code : {int{SEGV_MAPERR}, int{SEGV_ACCERR}, int{SI_USER}, int{SI_TKILL}}) {
    siginfo_t info = faultInfo(SIGSEGV, code);
    EXPECT_EQ(Fuse::sigHandlerPtraceRestart(&info, nullptr, context), PASS_ON) << code;
  }
  // Passing a signal on must not use up the pending restart, or the real request that follows
  // would find nothing to issue again.
  EXPECT_EQ(ptrace->syscallRestartMarked, 1);
}

TEST_F(HostSignalHandlersTest, PtraceRestartStopsATracedThreadWithSigstop) {
  trace();
  context->interruptedState = SubjectExecutionState(X86CompatibilityTag(0), 0x8048102);
  // An invented non-null pointer, so that the null check below proves the stop cleared it. The
  // test just compares it and does not follow it.
  context->currentPartition = reinterpret_cast<Partition*>(0x1000);
  markRestartableCall(i386call::WAITPID);
  siginfo_t info = faultInfo(SIGSEGV, PTRACE_RESTART_CODE);
  EXPECT_EQ(Fuse::sigHandlerPtraceRestart(&info, nullptr, context), REQUIRE_RESTART);
  // Asserted, not merely expected, because the lines below index the first stop.
  ASSERT_EQ(ptrace->stops.size(), 1u);
  EXPECT_EQ(ptrace->stops[0].kind, PtraceStatus::SIGNAL_STOP);
  EXPECT_EQ(ptrace->stops[0].status, SIGSTOP);
  // The host signal was a SIGSEGV, but the tracer has to see a plain SIGSTOP in the siginfo as
  // well as in the status.
  EXPECT_EQ(ptrace->stops[0].signal, SIGSTOP);
  EXPECT_EQ(context->currentPartition, nullptr);
  EXPECT_EQ(context->interruptedState.address, 0x8048100u);
  // waitpid is call 7 on i386. The script suppresses the signal, so after the stop the call is
  // issued again just as for an untraced thread.
  EXPECT_EQ(reg(REG_EAX), 7u);
}

TEST_F(HostSignalHandlersTest, PtraceRestartTakesTheTracersStateAndSignal) {
  trace();
  // No call is marked for restart in this test, so nothing but the tracer's answer may move the
  // address.
  context->interruptedState = SubjectExecutionState(X86CompatibilityTag(0), 0x8048102);
  ptrace->changedAddress = 0x8050000;
  ptrace->deliverSignalNumber = SIGUSR2;
  siginfo_t info = faultInfo(SIGSEGV, PTRACE_RESTART_CODE);
  // The tracer's signal goes on along the chain.
  EXPECT_EQ(Fuse::sigHandlerPtraceRestart(&info, nullptr, context), PASS_ON);
  // The siginfo is changed in place, so the handlers after this one see SIGUSR2 and no longer the
  // SIGSEGV that carried the restart request.
  EXPECT_EQ(info.si_signo, SIGUSR2);
  EXPECT_EQ(context->interruptedState.address, 0x8050000u);
}

// The thread interrupt.

TEST_F(HostSignalHandlersTest, InterruptEndsAWaitOutsideThePreciseModes) {
  // The answer follows the mechanism and the mode: inactive, or active at mode 0, it is
  // REQUIRE_RETURN, and at modes 1 and 63 the interrupt is passed on. In the two rows that set the
  // waiting flag the answer is the same as without it.
  const struct {
    bool precise;
    std::uint32_t mode;
    bool blockingWait;
    HandleResponse answer;
  } rows[] = {
      {false, 64, false, REQUIRE_RETURN}, {false, 64, true, REQUIRE_RETURN},       {true, 1, false, PASS_ON},
      {true, 63, false, PASS_ON},         {true, 0, false, REQUIRE_RETURN}, {true, 0, true, REQUIRE_RETURN},
  };
  for (const auto& row : rows) {
    PreciseWords words(row.precise, row.mode);
    // Written in all rows, since the context is shared and a value left from the row before would
    // carry over.
    ptrace->inBlockingWait = row.blockingWait ? 1 : 0;
    siginfo_t info = faultInfo(INTERP_ONLY_SIGNAL, SI_TKILL);
    EXPECT_EQ(Fuse::sigHandlerInterrupt(&info, nullptr, context), row.answer)
        << row.precise << " " << row.mode << " " << row.blockingWait;
  }
}

// The signal-delivery stop of a traced thread.

TEST_F(HostSignalHandlersTest, TraceeStopLeavesAnUntracedThreadAlone) {
  // trace() is not called, so the tracer's id still says that there is none, and the signal must
  // go on without a recorded stop.
  siginfo_t info = faultInfo(SIGUSR1, SI_USER);
  EXPECT_EQ(Fuse::sigHandlerTraceeStop(&info, nullptr, context), PASS_ON);
  EXPECT_TRUE(ptrace->stops.empty());
}

TEST_F(HostSignalHandlersTest, TraceeStopFollowsTheTracersAnswer) {
  const std::uint32_t handlerAddress = 0x8049000;
  // The disposition that counts is the subject's, and it is looked at after the tracer has
  // answered. A signal that will do something, by a handler or a default that ends the thread, is
  // passed on; one that will do nothing lets the thread restart, and its interrupted call is
  // issued again. SIGCHLD and SIGWINCH show that the default of some signals is to do nothing.
  const struct {
    const char* name;
    int signal;
    std::uint32_t subjectHandler;
    int tracerSignal;  // 0: the tracer suppresses the signal
    bool skip;
    HandleResponse answer;
    bool restarted;  // the interrupted call is issued again
  } rows[] = {
      {"handler runs", SIGUSR1, handlerAddress, SIGUSR1, false, PASS_ON, false},
      {"default ends the thread", SIGUSR1, SUBJECT_SIG_DFL, SIGUSR1, false, PASS_ON, false},
      {"default of SIGCHLD does nothing", SIGCHLD, SUBJECT_SIG_DFL, SIGCHLD, false, REQUIRE_RESTART, true},
      {"default of SIGWINCH does nothing", SIGWINCH, SUBJECT_SIG_DFL, SIGWINCH, false, REQUIRE_RESTART, true},
      {"ignored", SIGUSR1, SUBJECT_SIG_IGN, SIGUSR1, false, REQUIRE_RESTART, true},
      {"suppressed", SIGUSR1, handlerAddress, 0, false, REQUIRE_RESTART, true},
      {"skipped once", SIGUSR1, handlerAddress, 0, true, PASS_ON, false},
  };
  for (const auto& row : rows) {
    trace();
    ptrace->stops.clear();
    // Makes the handler let one signal by without a stop. In that row the tracer's answer of 0
    // would suppress the signal, so PASS_ON shows that the tracer was not asked.
    ptrace->skipNextSignalStop = row.skip ? 1 : 0;
    ptrace->deliverSignalNumber = row.tracerSignal;
    context->setSubjectHandler(row.signal, row.subjectHandler);
    // Set anew for each row, since a row that restarts its call leaves the address two bytes lower
    // and the mark cleared.
    context->interruptedState = SubjectExecutionState(X86CompatibilityTag(0), 0x8048102);
    markRestartableCall(i386call::READ);
    siginfo_t info = faultInfo(row.signal, SI_USER);
    EXPECT_EQ(Fuse::sigHandlerTraceeStop(&info, nullptr, context), row.answer) << row.name;
    EXPECT_EQ(ptrace->stops.size(), row.skip ? 0u : 1u) << row.name;
    // The skipped row has no stop to look at, and indexing the empty vector would be undefined.
    if (!row.skip) {
      EXPECT_EQ(ptrace->stops[0].status, row.signal) << row.name;
    }
    // The skip is good for one signal: the handler takes it back as it uses it.
    EXPECT_EQ(ptrace->skipNextSignalStop, 0) << row.name;
    // The mark survives in one row alone, where the default action ends the thread and nobody will
    // need it. It is cleared when the call is issued again, and also when a handler will run, so
    // that the call is not restarted behind the handler's back.
    EXPECT_EQ(ptrace->syscallRestartMarked, row.answer == PASS_ON && row.subjectHandler == SUBJECT_SIG_DFL ? 1 : 0)
        << row.name;
    // 0x8048102 less the two bytes of int 0x80 is 0x8048100. In the rows that pass the signal on,
    // the thread stays after the call.
    EXPECT_EQ(context->interruptedState.address, row.restarted ? 0x8048100u : 0x8048102u) << row.name;
    // The next row may use another signal, so this one's handler is put back to the default here.
    context->setSubjectHandler(row.signal, SUBJECT_SIG_DFL);
  }
}

TEST_F(HostSignalHandlersTest, TraceeStopsOnceForASignalItsTracerLetsThrough) {
  // Seen where it came (the walk at the host signal), then delivered at a safe point or once
  // unblocked: the same siginfo walks the chain twice.
  const std::uint32_t handlerAddress = 0x8049000;
  // The script zeroes the siginfo when it lets a signal through. Any note the handler keeps in it
  // to know the signal on its second walk therefore has to be written after the tracer has
  // answered.
  trace();
  ptrace->deliverSignalNumber = SIGUSR1;
  context->setSubjectHandler(SIGUSR1, handlerAddress);
  siginfo_t info = faultInfo(SIGUSR1, SI_USER);
  EXPECT_EQ(Fuse::sigHandlerTraceeStop(&info, nullptr, context), PASS_ON);
  EXPECT_EQ(Fuse::sigHandlerTraceeStop(&info, nullptr, context), PASS_ON);
  // Still one stop after two walks: the second walk passes the signal on without asking the tracer
  // again.
  EXPECT_EQ(ptrace->stops.size(), 1u);
  // Another arrival of the signal is a stop of its own.
  siginfo_t again = faultInfo(SIGUSR1, SI_USER);
  // This siginfo has the same contents as the first one had, so the handler may not recognise a
  // repeated signal by its number and code alone.
  EXPECT_EQ(Fuse::sigHandlerTraceeStop(&again, nullptr, context), PASS_ON);
  EXPECT_EQ(ptrace->stops.size(), 2u);
  context->setSubjectHandler(SIGUSR1, SUBJECT_SIG_DFL);
}

TEST_F(HostSignalHandlersTest, TraceeStopsForABlockedSignalOnlyWhenItIsTaken) {
  trace();
  // The tracer would suppress the signal. PASS_ON below therefore shows that the tracer was not
  // asked, and REQUIRE_RESTART later that it was.
  ptrace->deliverSignalNumber = 0;
  HostSignalSet::add(context->subjectSignalMask, SIGCHLD);
  siginfo_t info = faultInfo(SIGCHLD, CLD_EXITED);
  EXPECT_EQ(Fuse::sigHandlerTraceeStop(&info, nullptr, context), PASS_ON) << "left to the subject's queue";
  EXPECT_TRUE(ptrace->stops.empty());
  // Under a sigsuspend's temporary mask that lets it through, it stops the thread.
  HostSignalSet::clear(context->temporarySubjectSignalMask);
  // SIGCHLD is still in the thread's ordinary mask. While the flag is set, the empty temporary
  // mask is the one that decides, so the same siginfo now leads to a stop.
  context->temporaryMaskActive = 1;
  EXPECT_EQ(Fuse::sigHandlerTraceeStop(&info, nullptr, context), REQUIRE_RESTART);
  EXPECT_EQ(ptrace->stops.size(), 1u);
  // Cleared before the fault below, so that the ordinary mask, with SIGSEGV in it, is the one in
  // force.
  context->temporaryMaskActive = 0;
  // An instruction's fault is never held back by the mask.
  HostSignalSet::add(context->subjectSignalMask, SIGSEGV);
  siginfo_t fault = faultInfo(SIGSEGV, SEGV_MAPERR, 0x1000);
  Fuse::sigHandlerTraceeStop(&fault, nullptr, context);
  // The count runs on from the SIGCHLD stop, so 2 means that the fault stopped the thread although
  // SIGSEGV is blocked. An instruction that faults cannot be put off: it would fault again as soon
  // as the thread went on.
  EXPECT_EQ(ptrace->stops.size(), 2u);
  HostSignalSet::clear(context->subjectSignalMask);
}

// An instruction's trap carries its x86 trap number above the signal number (int3: trap
// 3). The tracer is shown the signal alone, whatever the subject's mask; the signal it lets
// through keeps the trap number for the subject's frame, and one it suppresses lets the
// thread go on past the instruction.
TEST_F(HostSignalHandlersTest, TraceeStopShowsAnInstructionsTrapAsItsSignal) {
  // Trap 3 in the top byte is 0x03000000; together with SIGTRAP, which is 5, the siginfo holds
  // 0x03000005.
  constexpr int BREAKPOINT_TRAP = 3 << 24;
  // The last column is the signal number left in the siginfo. When SIGTRAP is let through, the
  // script has overwritten the number with a bare 5, so the handler has to add the trap again.
  // When it is suppressed, the handler has to restore the number it stripped for the tracer.
  // SIGUSR1 in its place is no trap and stays bare.
  const struct {
    const char* name;
    int tracerSignal;
    HandleResponse answer;
    int signalAfter;
  } rows[] = {
      {"let through", SIGTRAP, PASS_ON, BREAKPOINT_TRAP | SIGTRAP},
      {"suppressed", 0, REQUIRE_RESTART, BREAKPOINT_TRAP | SIGTRAP},
      {"another signal", SIGUSR1, PASS_ON, SIGUSR1},
  };
  // Blocked for all rows, to show that a trap stops the thread in spite of the mask.
  HostSignalSet::add(context->subjectSignalMask, SIGTRAP);
  for (const auto& row : rows) {
    trace();
    ptrace->stops.clear();
    ptrace->deliverSignalNumber = row.tracerSignal;
    // int3 is one byte long, so this is the address after a breakpoint at 0x8048100. It has to
    // stay as it is: going back would hit the same breakpoint again.
    context->interruptedState = SubjectExecutionState(X86CompatibilityTag(0), 0x8048101);
    siginfo_t info = faultInfo(SIGTRAP, TRAP_BRKPT, 0x8048101);
    // Added after faultInfo has built the siginfo, which gets the plain signal number.
    info.si_signo |= BREAKPOINT_TRAP;
    EXPECT_EQ(Fuse::sigHandlerTraceeStop(&info, nullptr, context), row.answer) << row.name;
    ASSERT_EQ(ptrace->stops.size(), 1u) << row.name;
    EXPECT_EQ(ptrace->stops[0].status, SIGTRAP) << row.name;
    EXPECT_EQ(ptrace->stops[0].signal, SIGTRAP) << row.name;
    EXPECT_EQ(info.si_signo, row.signalAfter) << row.name;
    EXPECT_EQ(context->interruptedState.address, 0x8048101u) << row.name;
  }
  HostSignalSet::clear(context->subjectSignalMask);
}

// The tracer's notice of a tracee's stop.

int tkillAnswer = 0;
// Put into errno at each probe, even when the answer is 0; the C convention is that errno means
// something just after a failure.
int tkillErrno = 0;
std::vector<int> probedThreads;
// Takes the place of the tkill system call. Signal 0 delivers nothing and has the kernel check
// merely whether the thread exists and may be signalled, so any other number here would disturb a
// live thread.
int recordTkill(int threadId, int signal) {
  EXPECT_EQ(signal, 0);
  probedThreads.push_back(threadId);
  errno = tkillErrno;
  return tkillAnswer;
}

TEST_F(HostSignalHandlersTest, TracerNotifyAnswersForItsOwnTraceesStillThere) {
  ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> tkill(UtilitiesLinks::tkillSystemCall, &recordTkill);
  const int tracee = 5150;
  // Registers the sender that counts as this thread's own tracee. The rows use this id or
  // NO_SUCH_TRACEE.
  ptrace->traceeMap->add(tracee, 5100);
  // The probe's failure is judged by its errno: EPERM still means that the thread exists, so the
  // signal is taken as handled, while ESRCH means it is gone and the SIGCHLD is passed on. The
  // waiting tracees are notified in all three of these cases. A sender that is no tracee, or a
  // code other than a trap, leads to neither a notice nor a probe.
  const struct {
    const char* name;
    int code;
    int sender;
    int answer;
    int error;
    HandleResponse response;
    int notifications;
  } rows[] = {
      {"tracee still there", CLD_TRAPPED, tracee, 0, 0, REQUIRE_RETURN, 1},
      {"probe refused", CLD_TRAPPED, tracee, -1, EPERM, REQUIRE_RETURN, 1},
      {"tracee gone", CLD_TRAPPED, tracee, -1, ESRCH, PASS_ON, 1},
      {"not a tracee", CLD_TRAPPED, NO_SUCH_TRACEE, 0, 0, PASS_ON, 0},
      {"an exit", CLD_EXITED, tracee, 0, 0, PASS_ON, 0},
  };
  for (const auto& row : rows) {
    ptrace->notifications = 0;
    probedThreads.clear();
    tkillAnswer = row.answer;
    tkillErrno = row.error;
    siginfo_t info = faultInfo(SIGCHLD, row.code);
    // For a SIGCHLD the kernel puts the child's id here; the handler looks it up in the tracee
    // map.
    info.si_pid = row.sender;
    EXPECT_EQ(Fuse::sigHandlerTracerNotify(&info, nullptr, context), row.response) << row.name;
    EXPECT_EQ(ptrace->notifications, row.notifications) << row.name;
    // In these rows the probe goes with the notice: both happen once, with the tracee's id, or
    // neither happens.
    EXPECT_EQ(probedThreads, row.notifications != 0 ? std::vector<int>{tracee} : std::vector<int>{}) << row.name;
  }
}

// Writes into pages of translated code.

// A code manager that records the writes it was asked to handle and answers for the
// partitions it was given.
class RecordingCodeManager : public CodeManager {
 public:
  // Both ends belong to the range. A partition over one page at 0x10000 is {0x10000, 0x10fff}.
  struct Range {
    std::uint32_t lower;
    std::uint32_t upper;
  };
  void addCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t, bool, bool, CacheablePartitionInfo*,
                    BlockStore*) override {}
  void removeCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t) override {}
  void forEachPartition(PartitionFunctor&) override {}
  // Answers from the first listed range that holds the address. When none does, it returns false
  // and leaves the caller's bounds as they were, so the caller may not rely on them then.
  bool handleCodeWriteFault(ThreadContext* context, std::uint32_t address, std::uint32_t* lower,
                            std::uint32_t* upper) override {
    // Lock state and address are noted before the search, so writes that no partition claims show
    // up as well.
    heldLock.push_back(isCodeManagerLockHeldBy(context));
    writes.push_back(address);
    for (const Range& range : partitions) {
      if (address < range.lower || address > range.upper) continue;
      // Either bound may be null when the caller does not want it.
      if (lower != nullptr) *lower = range.lower;
      if (upper != nullptr) *upper = range.upper;
      return true;
    }
    return false;
  }
  std::vector<Range> partitions;
  std::vector<std::uint32_t> writes;
  std::vector<bool> heldLock;
};

// Tests the real write check of Fuse against a recording code manager. The mapped ranges are kept
// in static state, so they are reset on both sides of a test.
class SubjectPageAccessTest : public HostSignalHandlersTest {
 protected:
  // The base class goes first, since it makes the thread context the tests use.
  void SetUp() override {
    HostSignalHandlersTest::SetUp();
    RangeMemoryManager::resetForTesting();
    savedSinglePartition = SINGLE_PARTITION;
    // With a single partition the check refuses every write, so all but one of these tests need it
    // off.
    SINGLE_PARTITION = false;
    savedCodeManager = theCodeManager;
    theCodeManager = &codeManager;
  }
  void TearDown() override {
    // The recording manager is a member of this fixture, so the global may not keep pointing to it
    // after the test.
    theCodeManager = savedCodeManager;
    SINGLE_PARTITION = savedSinglePartition;
    RangeMemoryManager::resetForTesting();
    HostSignalHandlersTest::TearDown();
  }
  // Records an ordinary mapping in which just the write permission varies.
  void map(std::uint32_t start, std::uint32_t length, bool write) {
    RangeMemoryManager::recordMappingInRange(start, length, true, write, true, MEMORY_MAP_ORDINARY, false, nullptr, 0,
                                             0, -1, 0);
  }

  Fuse fuse{"/bin/subject"};
  RecordingCodeManager codeManager;
  CodeManager* savedCodeManager = nullptr;
  bool savedSinglePartition = false;
};

TEST_F(SubjectPageAccessTest, AWriteIntoAWritablePageIsHandledByTheCodeManager) {
  map(0x10000, 0x4000, true);
  // 0x10000 + 0x4000 is 0x14000, so the last byte is 0x13fff and the partition covers the mapping
  // exactly.
  codeManager.partitions.push_back({0x10000, 0x13fff});
  EXPECT_EQ(fuse.checkSubjectPageAccess(context, 0x10100), 1);
  EXPECT_EQ(codeManager.writes, std::vector<std::uint32_t>{0x10100});
  // The code manager has to be called with its lock held, and by this thread. The next two checks
  // make sure that the check gives back this lock and any other it counted.
  EXPECT_EQ(codeManager.heldLock, std::vector<bool>{true});
  EXPECT_FALSE(isCodeManagerLockHeldBy(context));
  EXPECT_EQ(context->heldLockCount, 0);
}

TEST_F(SubjectPageAccessTest, AWriteRunningIntoTheNextPageChecksBothPages) {
  // The check is given an address but no length, so near a page's end it has to reckon with an
  // access that runs over. From 0x10ffc, 8 bytes reach up to 0x11003, the first four bytes of the
  // next page. Whether the second page is asked about depends on the upper bound the first answer
  // gave: 0x10fff ends before 0x11000, 0x11fff does not.
  const struct {
    const char* name;
    std::uint32_t firstUpper;  // the first partition's last byte; 0: no partition
    bool secondPartition;      // a partition holds the second page
    std::uint32_t secondPageWritable;
    std::vector<std::uint32_t> writes;
    int answer;
  } rows[] = {
      // The first partition ends with the first page: the second page's partition is told too.
      {"two partitions", 0x10fff, true, true, {0x10ffc, 0x11000}, 1},
      // One partition holds both pages: it is told once.
      {"one partition", 0x11fff, false, true, {0x10ffc}, 1},
      // The code manager knows no partition: the second page is asked about anyway.
      {"no partition", 0, false, true, {0x10ffc, 0x11000}, 1},
      // A read-only second page is not the code manager's business.
      {"read-only second page", 0x10fff, true, false, {0x10ffc}, 1},
  };
  for (const auto& row : rows) {
    // Removes the mappings of the row before, since the second page's permission differs between
    // rows.
    RangeMemoryManager::resetForTesting();
    map(0x10000, 0x1000, true);
    map(0x11000, 0x1000, row.secondPageWritable);
    codeManager.partitions.clear();
    codeManager.writes.clear();
    if (row.firstUpper != 0) codeManager.partitions.push_back({0x10000, row.firstUpper});
    // In the read-only row this partition exists, yet the code manager must not hear of it: the
    // missing write permission decides first.
    if (row.secondPartition) codeManager.partitions.push_back({0x11000, 0x11fff});
    // An 8-byte write 4 bytes below the end of the first page.
    EXPECT_EQ(fuse.checkSubjectPageAccess(context, 0x10ffc), row.answer) << row.name;
    EXPECT_EQ(codeManager.writes, row.writes) << row.name;
  }
}

TEST_F(SubjectPageAccessTest, NoWritableAreaMeansNo) {
  // The mapping covers 0x10000 to 0x13fff, so 0xf100 lies in the page before it and 0x14100 in the
  // page after it. In both gap rows the area itself is writable, which shows that the check does
  // not take a neighbouring area for the address's own.
  const struct {
    const char* name;
    bool mapped;
    bool writable;
    std::uint32_t address;
  } rows[] = {
      {"read-only area", true, false, 0x10100},
      {"gap below the area", true, true, 0xf100},
      {"gap above the area", true, true, 0x14100},
      {"nothing mapped", false, true, 0x10100},
  };
  for (const auto& row : rows) {
    RangeMemoryManager::resetForTesting();
    if (row.mapped) map(0x10000, 0x4000, row.writable);
    codeManager.writes.clear();
    EXPECT_EQ(fuse.checkSubjectPageAccess(context, row.address), 0) << row.name;
    EXPECT_TRUE(codeManager.writes.empty()) << row.name;
  }
}

TEST_F(SubjectPageAccessTest, ASinglePartitionNeverAllows) {
  map(0x10000, 0x4000, true);
  // The mapping is writable and would be allowed otherwise, so the refusal comes from this switch,
  // and it comes before the code manager is asked.
  SINGLE_PARTITION = true;
  EXPECT_EQ(fuse.checkSubjectPageAccess(context, 0x10100), 0);
  EXPECT_TRUE(codeManager.writes.empty());
}

// Faults the host reports with trusted fault words.

// A host signal context of a data-storage fault at nip (a store when store is set), or of
// an alignment interrupt; the kernel's words are trusted for the test's scope.
class TrustedFault {
 public:
  // The trap word and the DSISR are passed in two register slots of the state, which is where the
  // handlers read the kind of interrupt and whether it was a store. All other registers are zero
  // until a test sets them.
  TrustedFault(std::uint32_t trapWord, bool store, std::uint64_t nip = 0x10002000)
      : savedTrusted(hostFaultWordsTrusted) {
    hostFaultWordsTrusted = true;
    std::memset(&state, 0, sizeof state);
    state.setGpr(HOST_TRAP_REGISTER, trapWord);
    state.setGpr(HOST_DSISR_REGISTER, store ? HOST_DSISR_STORE : 0);
    state.setNip(nip);
  }
  // The handlers may rely on the kernel's words just while this object lives; the earlier setting
  // returns with its end.
  ~TrustedFault() { hostFaultWordsTrusted = savedTrusted; }
  ExceptionState state;

 private:
  bool savedTrusted;
};

// A special site listed for the test's scope.
class ListedSite {
 public:
  // Takes the first entry whose address is 0, the end of the list. Given address 0, as the tests
  // do for an unlisted site, it writes an entry that still reads as the end, so nothing is listed.
  ListedSite(std::uint64_t address, std::uint32_t type) {
    while (specialSites[index].address != 0) ++index;
    specialSites[index] = {address, type, 0};
  }
  // Turns the entry back into the end of the list. Sites listed at the same time have to go in
  // reverse order, or a zero in the middle would hide those after it.
  ~ListedSite() { specialSites[index] = {0, 0, 0}; }

 private:
  unsigned index = 0;
};

// The process emulation with its write check answered by the test.
class CheckingFuse : public Fuse {
 public:
  CheckingFuse() : Fuse("/bin/subject") {}
  // Notes what holds at the moment of the call: the address, whether this thread has the memory
  // map lock, and how many subject handlers are counted as running. The last two are gone again by
  // the time the handler returns, so they cannot be checked later.
  int checkSubjectPageAccess(ThreadContext* context, std::uint32_t address) override {
    checked.push_back(address);
    lockHeld.push_back(isStaticLockHeldBy(&memoryMapLock, context));
    handlersRunning.push_back(runningSubjectHandlers());
    return answer;
  }
  std::vector<std::uint32_t> handlersRunning;
  std::vector<std::uint32_t> checked;
  std::vector<bool> lockHeld;
  // 1 accepts the write and 0 refuses it.
  int answer = 1;
};

// The handlers are static and find the process emulation through theFuse, so the checking one has
// to be installed there for them to call it.
class FaultHandlersTest : public HostSignalHandlersTest {
 protected:
  void SetUp() override {
    HostSignalHandlersTest::SetUp();
    savedFuse = theFuse;
    theFuse = &fuse;
  }
  void TearDown() override {
    theFuse = savedFuse;
    HostSignalHandlersTest::TearDown();
  }
  CheckingFuse fuse;
  BaseFuse* savedFuse = nullptr;
};

TEST_F(FaultHandlersTest, CodePageWriteTakesTranslatorStoresIntoProtectedCode) {
  constexpr std::uint64_t NIP = 0x10002000;
  // To be taken, the fault has to be a store, on a page that is mapped but protected, and to come
  // while the translator runs. Then the check is asked and has the last word. A listed site does
  // not rule the fault out by itself: an ordered accessor is still taken, a native system call is
  // not.
  const struct {
    const char* name;
    int code;
    bool inTranslator;
    bool store;
    std::uint32_t listedAs;  // 0: the address is not a listed site
    int checkAnswer;
    HandleResponse answer;
  } rows[] = {
      {"store by a runtime routine", SEGV_ACCERR, true, true, 0, 1, REQUIRE_RETURN},
      {"store the check refuses", SEGV_ACCERR, true, true, 0, 0, PASS_ON},
      {"ordered accessor", SEGV_ACCERR, true, true, SPECIAL_ORDERED_ACCESS, 1, REQUIRE_RETURN},
      {"native system call", SEGV_ACCERR, true, true, SPECIAL_SYSCALL_ENTRY, 1, PASS_ON},
      {"load", SEGV_ACCERR, true, false, 0, 1, PASS_ON},
      {"outside a safe point", SEGV_ACCERR, false, true, 0, 1, PASS_ON},
      {"unmapped page", SEGV_MAPERR, true, true, 0, 1, PASS_ON},
  };
  for (const auto& row : rows) {
    fuse.checked.clear();
    fuse.lockHeld.clear();
    fuse.answer = row.checkAnswer;
    TrustedFault fault(HOST_DATA_STORAGE_INTERRUPT, row.store, NIP);
    // Address 0 lists nothing, so the same line serves the rows without a special site.
    ListedSite site(row.listedAs != 0 ? NIP : 0, row.listedAs);
    context->inTranslator = row.inTranslator ? 1 : 0;
    siginfo_t info = faultInfo(SIGSEGV, row.code, 0x0804a010);
    EXPECT_EQ(Fuse::sigHandlerCodePageWrite(&info, &fault.state, context), row.answer) << row.name;
    // The check is asked when the fault was accepted, and in the one row whose check answers 0. In
    // the other rows the handler has to pass the fault on before it gets that far.
    const bool asked = row.answer == REQUIRE_RETURN || row.checkAnswer == 0;
    EXPECT_EQ(fuse.checked, asked ? std::vector<std::uint32_t>{0x0804a010} : std::vector<std::uint32_t>{}) << row.name;
    EXPECT_EQ(fuse.lockHeld, asked ? std::vector<bool>{true} : std::vector<bool>{}) << row.name;
    // The lock was held during the check and has to be free again, also after a refusal.
    EXPECT_FALSE(isStaticLockHeldBy(&memoryMapLock, context)) << row.name;
  }
}

TEST_F(FaultHandlersTest, AlignmentFaultsRestartTheThread) {
  // The misalignment shows in one of two ways: by the code BUS_ADRALN on a SIGBUS, or by the trap
  // word on a SIGSEGV, whose code does not tell. Without a host state the fault is passed on even
  // with the right code.
  const struct {
    const char* name;
    int signal;
    int code;
    std::uint32_t trapWord;
    bool withState;
    HandleResponse answer;
  } rows[] = {
      {"SIGBUS misaligned", SIGBUS, BUS_ADRALN, HOST_DATA_STORAGE_INTERRUPT, true, REQUIRE_RESTART},
      {"SIGBUS no such address", SIGBUS, BUS_ADRERR, HOST_DATA_STORAGE_INTERRUPT, true, PASS_ON},
      {"SIGSEGV alignment interrupt", SIGSEGV, SEGV_ACCERR, HOST_ALIGNMENT_INTERRUPT, true, REQUIRE_RESTART},
      {"SIGSEGV data-storage interrupt", SIGSEGV, SEGV_ACCERR, HOST_DATA_STORAGE_INTERRUPT, true, PASS_ON},
      {"no host state", SIGBUS, BUS_ADRALN, HOST_DATA_STORAGE_INTERRUPT, false, PASS_ON},
  };
  for (const auto& row : rows) {
    // Reset for each row, so that a 1 afterwards was set by this row's fault.
    context->restartRecord.restartAfterFault = 0;
    TrustedFault fault(row.trapWord, false);
    siginfo_t info = faultInfo(row.signal, row.code, 0x0804a011);
    EXPECT_EQ(Fuse::sigHandlerAlignment(&info, row.withState ? &fault.state : nullptr, context), row.answer)
        << row.name;
    EXPECT_EQ(context->restartRecord.restartAfterFault, row.answer == REQUIRE_RESTART ? 1 : 0) << row.name;
  }
}

// The crash filter under the classic mechanism: a fault of the interpreter's own access of
// subject memory is the subject's; every other fault stays the translator's. Under the
// precise mechanism the filter only reads what the address handler before it found (below).
// The interpreter's answer comes from its link.
bool interpreterAnswer = false;
std::vector<std::uint64_t> askedInterpreter;
// The address goes to the caller whatever the answer is. A host fault at 0x0804a010 comes back as
// 0x0804a012, so a test can tell the link's address from the host's.
bool answerAsTheInterpreter(ThreadContext*, std::uint64_t hostAddress, std::uint32_t* subjectAddress) {
  askedInterpreter.push_back(hostAddress);
  // The subject address is the link's: here a later byte than the host's.
  *subjectAddress = static_cast<std::uint32_t>(hostAddress) + 2;
  return interpreterAnswer;
}

TEST_F(FaultHandlersTest, CrashFilterHandsTheInterpretersOwnFaultsToTheSubject) {
  constexpr std::uint64_t NIP = 0x10002000;
  constexpr std::uint32_t READ_ONLY = 0x0804a000, WRITABLE = 0x0804b000, UNMAPPED = 0x0804c000;
  // A fault becomes the subject's when it came at a listed interpreter access, the link claims it,
  // and the subject's own page permissions explain it. The code is worked out from those
  // permissions: a reported SEGV_MAPERR on a page that is held read-only turns into SEGV_ACCERR. A
  // store that the permissions allow has no such explanation and stays a crash.
  const struct {
    const char* name;
    bool precise;
    int signal;
    int code;
    std::uint32_t listedAs;  // 0: the NIP is not a listed site
    bool interpreterAccess;  // the link's answer
    std::uint32_t page;
    bool store;
    HandleResponse answer;
    int subjectCode;  // what the subject sees when it is passed on
  } rows[] = {
      {"store to a read-only page", false, SIGSEGV, SEGV_ACCERR, SPECIAL_INTERPRETER_ACCESS, true, READ_ONLY, true,
       PASS_ON, SEGV_ACCERR},
      {"load from a page of no mapping", false, SIGSEGV, SEGV_MAPERR, SPECIAL_INTERPRETER_ACCESS, true, UNMAPPED,
       false, PASS_ON, SEGV_MAPERR},
      {"the host's code is not the subject's", false, SIGSEGV, SEGV_MAPERR, SPECIAL_INTERPRETER_ACCESS, true,
       READ_ONLY, true, PASS_ON, SEGV_ACCERR},
      {"bus error", false, SIGBUS, BUS_ADRERR, SPECIAL_INTERPRETER_ACCESS, true, WRITABLE, false, PASS_ON, BUS_ADRERR},
      {"store the subject's map allows", false, SIGSEGV, SEGV_ACCERR, SPECIAL_INTERPRETER_ACCESS, true, WRITABLE, true,
       RESOLVE_ERROR, 0},
      {"not the running instruction's access", false, SIGSEGV, SEGV_MAPERR, SPECIAL_INTERPRETER_ACCESS, false,
       UNMAPPED, false, RESOLVE_ERROR, 0},
      {"the translator's own access", false, SIGSEGV, SEGV_MAPERR, 0, true, UNMAPPED, false, RESOLVE_ERROR, 0},
      {"an ordered accessor", false, SIGSEGV, SEGV_MAPERR, SPECIAL_ORDERED_ACCESS, true, UNMAPPED, false,
       RESOLVE_ERROR, 0},
      {"alignment", false, SIGBUS, BUS_ADRALN, SPECIAL_INTERPRETER_ACCESS, true, WRITABLE, false, RESOLVE_ERROR, 0},
      {"sent by a process", false, SIGSEGV, SI_USER, SPECIAL_INTERPRETER_ACCESS, true, UNMAPPED, false,
       RESOLVE_ERROR, 0},
      {"precise mechanism", true, SIGSEGV, SEGV_MAPERR, SPECIAL_INTERPRETER_ACCESS, true, UNMAPPED, false,
       RESOLVE_ERROR, 0},
  };
  ScopedLink<decltype(MachineStateLinks::interpreterAccessFault)> link{MachineStateLinks::interpreterAccessFault,
                                                                       &answerAsTheInterpreter};
  faulttest::SubjectPages pages;
  // The pages the subject has, with their write permission. UNMAPPED is left out on purpose.
  pages.hold(READ_ONLY, 0, false);
  pages.hold(WRITABLE, 0, true);
  for (const auto& row : rows) {
    caughtSignals.clear();
    askedInterpreter.clear();
    interpreterAnswer = row.interpreterAccess;
    // Cleared for each row, since under the classic mechanism the filter sets this mark and leaves
    // it set.
    context->subjectAccessFault = 0;
    PreciseWords words(row.precise, row.precise ? 1 : 64);
    TrustedFault fault(HOST_DATA_STORAGE_INTERRUPT, row.store, NIP);
    ListedSite site(row.listedAs != 0 ? NIP : 0, row.listedAs);
    siginfo_t info = faultInfo(row.signal, row.code, row.page + 0x10);
    EXPECT_EQ(Fuse::sigHandlerCrashFilter(&info, &fault.state, context), row.answer) << row.name;
    if (row.answer == PASS_ON) {
      // The fault was reported at page + 0x10 and the link adds 2, so the siginfo has to carry the
      // link's address for the subject to see.
      EXPECT_EQ(faulttest::addressOf(info), row.page + 0x12u) << row.name;
      EXPECT_EQ(info.si_code, row.subjectCode) << row.name;
      EXPECT_EQ(context->subjectAccessFault, 1) << row.name;
      EXPECT_TRUE(caughtSignals.empty()) << row.name;
    } else {
      EXPECT_EQ(context->subjectAccessFault, 0) << row.name;
      EXPECT_EQ(caughtSignals, std::vector<int>{row.signal}) << row.name;
    }
  }

  // A user-mode emulator may report the SIGBUS of a file page past the file's end at an
  // address of its own, above the subject space: the access of the listed site, the
  // interpreter's last one, is the subject's. A SIGSEGV so reported is not.
  ScopedLink<decltype(MachineStateLinks::interpreterLastAccess)> last{
      MachineStateLinks::interpreterLastAccess, [](ThreadContext*) -> std::uint32_t { return WRITABLE + 0x24; }};
  // The link now denies the access, so a SIGBUS that is passed on can owe it just to the last
  // access the interpreter made.
  interpreterAnswer = false;
  PreciseWords words(false, 64);
  TrustedFault fault(HOST_DATA_STORAGE_INTERRUPT, false, NIP);
  ListedSite site(NIP, SPECIAL_INTERPRETER_ACCESS);
  for (int signal : {SIGBUS, SIGSEGV}) {
    SCOPED_TRACE(signal);
    caughtSignals.clear();
    context->subjectAccessFault = 0;
    // Too large for a 32-bit subject address, so it cannot be handed on as it is. The subject has
    // to see 0x0804b024, from WRITABLE + 0x24.
    siginfo_t info = faultInfo(signal, signal == SIGBUS ? BUS_ADRERR : SEGV_MAPERR, 0x82200000000040);
    const bool bus = signal == SIGBUS;
    EXPECT_EQ(Fuse::sigHandlerCrashFilter(&info, &fault.state, context), bus ? PASS_ON : RESOLVE_ERROR);
    EXPECT_EQ(context->subjectAccessFault, bus ? 1 : 0);
    if (bus) EXPECT_EQ(faulttest::addressOf(info), WRITABLE + 0x24);
  }
  // Under the fully precise mechanism the crash filter steps aside at full precision: the
  // SIGBUS still names the subject's access, and is marked as the subject's; nothing else of
  // the fault changes.
  PreciseWords precise(true, 63);
  for (int signal : {SIGBUS, SIGSEGV}) {
    SCOPED_TRACE(signal);
    context->subjectAccessFault = 0;
    siginfo_t info = faultInfo(signal, signal == SIGBUS ? BUS_ADRERR : SEGV_MAPERR, 0x82200000000040);
    EXPECT_EQ(Fuse::sigHandlerSubjectAddress(&info, &fault.state, context), PASS_ON);
    // The SIGSEGV keeps the emulator's address and gets no mark, although both signals are passed
    // on.
    EXPECT_EQ(faulttest::addressOf(info), signal == SIGBUS ? WRITABLE + 0x24 : 0x82200000000040);
    EXPECT_EQ(context->subjectAccessFault, signal == SIGBUS ? 1 : 0);
  }
}

// The same filter for a fault inside translated code: the host address of its access is
// the subject's, and a SIGBUS the emulator reports at an address of its own takes the
// address from the faulting instruction (lwbrx r3,r4,r5: r4 + r5).
const std::uint32_t translatedLoad[] = {0x7c642c2c};
// Counts one address as translated code, that of the instruction word above. The handler can read
// a real instruction there when it has to work out the operand's address.
bool insideTranslatedLoad(std::uint64_t address) { return address == reinterpret_cast<std::uintptr_t>(translatedLoad); }

TEST_F(FaultHandlersTest, CrashFilterHandsTranslatedCodesFaultsToTheSubject) {
  constexpr std::uint32_t READ_ONLY = 0x0804a000, WRITABLE = 0x0804b000, UNMAPPED = 0x0804c000;
  constexpr std::uint64_t EMULATORS_OWN = 0x82200000000040;
  // Within the subject's space the reported address is kept; the registers matter just for the
  // address above it. The code is again set from the subject's pages, as for the read-only page,
  // where SEGV_MAPERR becomes SEGV_ACCERR.
  const struct {
    const char* name;
    bool precise;
    int signal;
    int code;
    std::uint64_t reported;
    bool store;
    HandleResponse answer;
    std::uint32_t subjectAddress;
    int subjectCode;
  } rows[] = {
      {"load from a page of no mapping", false, SIGSEGV, SEGV_MAPERR, UNMAPPED + 0x10, false, PASS_ON,
       UNMAPPED + 0x10, SEGV_MAPERR},
      {"store to a read-only page", false, SIGSEGV, SEGV_MAPERR, READ_ONLY + 0x10, true, PASS_ON, READ_ONLY + 0x10,
       SEGV_ACCERR},
      {"bus error", false, SIGBUS, BUS_ADRERR, WRITABLE + 0x10, false, PASS_ON, WRITABLE + 0x10, BUS_ADRERR},
      {"bus error at the emulator's own address", false, SIGBUS, BUS_ADRERR, EMULATORS_OWN, false, PASS_ON,
       WRITABLE + 0x24, BUS_ADRERR},
      {"fault at the emulator's own address", false, SIGSEGV, SEGV_MAPERR, EMULATORS_OWN, false, RESOLVE_ERROR, 0, 0},
      {"store the subject's map allows", false, SIGSEGV, SEGV_ACCERR, WRITABLE + 0x10, true, RESOLVE_ERROR, 0, 0},
      {"alignment", false, SIGBUS, BUS_ADRALN, WRITABLE + 0x11, false, RESOLVE_ERROR, 0, 0},
      {"sent by a process", false, SIGSEGV, SI_USER, UNMAPPED, false, RESOLVE_ERROR, 0, 0},
      {"precise mechanism", true, SIGSEGV, SEGV_MAPERR, UNMAPPED + 0x10, false, RESOLVE_ERROR, 0, 0},
  };
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> translated{MachineStateLinks::isTranslatedCode,
                                                                       &insideTranslatedLoad};
  faulttest::SubjectPages pages;
  pages.hold(READ_ONLY, 0, false);
  pages.hold(WRITABLE, 0, true);
  for (const auto& row : rows) {
    caughtSignals.clear();
    context->subjectAccessFault = 0;
    PreciseWords words(row.precise, row.precise ? 1 : 64);
    // Whether the access is a store comes from the row's fault word; the instruction at the NIP is
    // the same load in all rows.
    TrustedFault fault(HOST_DATA_STORAGE_INTERRUPT, row.store, reinterpret_cast<std::uintptr_t>(translatedLoad));
    // r4 + r5 is 0x0804b000 + 0x24 = 0x0804b024. That differs from the reported 0x0804b010 of the
    // plain bus error row, so the rows show which of the two addresses was used.
    fault.state.setGpr(4, WRITABLE);
    fault.state.setGpr(5, 0x24);
    siginfo_t info = faultInfo(row.signal, row.code, row.reported);
    EXPECT_EQ(Fuse::sigHandlerCrashFilter(&info, &fault.state, context), row.answer) << row.name;
    EXPECT_EQ(context->subjectAccessFault, row.answer == PASS_ON ? 1 : 0) << row.name;
    if (row.answer == PASS_ON) {
      EXPECT_EQ(faulttest::addressOf(info), row.subjectAddress) << row.name;
      EXPECT_EQ(info.si_code, row.subjectCode) << row.name;
      EXPECT_TRUE(caughtSignals.empty()) << row.name;
    } else {
      EXPECT_EQ(caughtSignals, std::vector<int>{row.signal}) << row.name;
    }
  }
}

// Under the fully precise mechanism below full precision (no handler asked for it yet), the
// fault of the subject's own access is the subject's all the same: the address handler
// marks it, and the crash filter after it passes it on, so that the subject dies by its
// default action rather than as a crash of the translator. The translator's own faults,
// which the address handler does not mark, stay the crash catcher's.
TEST_F(FaultHandlersTest, UnderThePreciseMechanismTheSubjectsOwnFaultsAreTheSubjectsAtEveryMode) {
  constexpr std::uint64_t NIP = 0x10002000;
  constexpr std::uint32_t UNMAPPED = 0x0804c000;
  // The modes 0 and 1 are those at which the crash filter is still on the chain. What decides is
  // where the fault came from: an access of the interpreter or of translated code is the
  // subject's, while an unlisted site or an ordered accessor is the translator's.
  const struct {
    const char* name;
    std::uint32_t mode;
    int signal;
    int code;
    std::uint64_t nip;       // 0: translated code's load
    std::uint32_t listedAs;  // the NIP's listing
    HandleResponse answer;
  } rows[] = {
      {"the interpreter's access, no precision yet", 0, SIGSEGV, SEGV_MAPERR, NIP, SPECIAL_INTERPRETER_ACCESS, PASS_ON},
      {"the interpreter's access, reduced precision", 1, SIGSEGV, SEGV_MAPERR, NIP, SPECIAL_INTERPRETER_ACCESS,
       PASS_ON},
      {"the interpreter's bus error", 0, SIGBUS, BUS_ADRERR, NIP, SPECIAL_INTERPRETER_ACCESS, PASS_ON},
      {"translated code's access", 0, SIGSEGV, SEGV_MAPERR, 0, 0, PASS_ON},
      {"the translator's own access", 0, SIGSEGV, SEGV_MAPERR, NIP, 0, RESOLVE_ERROR},
      {"an ordered accessor", 1, SIGSEGV, SEGV_MAPERR, NIP, SPECIAL_ORDERED_ACCESS, RESOLVE_ERROR},
  };
  ScopedLink<decltype(MachineStateLinks::interpreterAccessFault)> link{MachineStateLinks::interpreterAccessFault,
                                                                       &answerAsTheInterpreter};
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> translated{MachineStateLinks::isTranslatedCode,
                                                                       &insideTranslatedLoad};
  interpreterAnswer = true;
  for (const auto& row : rows) {
    caughtSignals.clear();
    context->subjectAccessFault = 0;
    PreciseWords words(true, row.mode);
    // The array's address is not a constant, so the rows write 0 and the real address is filled in
    // here.
    const std::uint64_t nip = row.nip != 0 ? row.nip : reinterpret_cast<std::uintptr_t>(translatedLoad);
    ListedSite site(row.listedAs != 0 ? nip : 0, row.listedAs);
    TrustedFault fault(HOST_DATA_STORAGE_INTERRUPT, false, nip);
    siginfo_t info = faultInfo(row.signal, row.code, UNMAPPED + 0x10);
    // Has to run before the crash filter, as it does on the chain, because it sets the mark the
    // filter reads. It passes the signal on in all rows, also when it claims nothing.
    EXPECT_EQ(Fuse::sigHandlerSubjectAddress(&info, &fault.state, context), PASS_ON) << row.name;
    EXPECT_EQ(Fuse::sigHandlerCrashFilter(&info, &fault.state, context), row.answer) << row.name;
    EXPECT_EQ(caughtSignals, row.answer == PASS_ON ? std::vector<int>{} : std::vector<int>{row.signal}) << row.name;
    // The mark is the one walk's.
    EXPECT_EQ(context->subjectAccessFault, 0) << row.name;
  }
}

// Under the fully precise mechanism (its crash filter stepped aside) a fault of the
// subject's own access names the operand's byte x86 faults on: a locked lane's, where its
// reservation (lwarx r3,0,r0) faulted at the word (r0) and r11 holds the lane's shift, and
// the interpreter's, where its access of the doubleword faulted. A signal a process sent,
// and the translator's own access, keep their address.
const std::uint32_t lockedLaneReservation[] = {0x7c600028};
// Recognises the one reservation instruction as translated code, in the same way as for the load
// above.
bool insideLaneReservation(std::uint64_t address) {
  return address == reinterpret_cast<std::uintptr_t>(lockedLaneReservation);
}

TEST_F(FaultHandlersTest, PreciseFaultsNameTheOperandsFaultingByte) {
  constexpr std::uint32_t CLOSED = 0x0804c000;
  // All rows report CLOSED + 0x10, the address of the word. The lane rows have to move it by the
  // lane's place in the word and the interpreter's row takes the link's address; a sent signal
  // keeps it even though the NIP is at the reservation.
  const struct {
    const char* name;
    int signal;
    int code;
    std::uint64_t nip;  // 0: the lane's reservation
    std::uint32_t listedAs;
    std::uint32_t named;
  } rows[] = {
      {"a locked byte's reservation", SIGSEGV, SEGV_ACCERR, 0, 0, CLOSED + 0x11},
      {"a locked halfword's reservation past the end of a file", SIGBUS, BUS_ADRERR, 0, 0, CLOSED + 0x11},
      {"the interpreter's access", SIGSEGV, SEGV_MAPERR, 0x10002000, SPECIAL_INTERPRETER_ACCESS, CLOSED + 0x12},
      {"sent by a process", SIGSEGV, SI_USER, 0, 0, CLOSED + 0x10},
      {"the translator's own access", SIGSEGV, SEGV_MAPERR, 0x10002000, 0, CLOSED + 0x10},
  };
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> translated{MachineStateLinks::isTranslatedCode,
                                                                       &insideLaneReservation};
  ScopedLink<decltype(MachineStateLinks::interpreterAccessFault)> link{MachineStateLinks::interpreterAccessFault,
                                                                       &answerAsTheInterpreter};
  interpreterAnswer = true;
  PreciseWords words(true, 63);
  for (const auto& row : rows) {
    const std::uint64_t nip = row.nip != 0 ? row.nip : reinterpret_cast<std::uintptr_t>(lockedLaneReservation);
    ListedSite site(row.listedAs != 0 ? nip : 0, row.listedAs);
    TrustedFault fault(HOST_DATA_STORAGE_INTERRUPT, false, nip);
    fault.state.setGpr(LANE_WORD_REGISTER, CLOSED + 0x10);
    // A shift of 8 bits is one byte, so the lane starts at 0x0804c010 + 1 = 0x0804c011.
    fault.state.setGpr(LANE_SHIFT_REGISTER, 8);
    siginfo_t info = faultInfo(row.signal, row.code, CLOSED + 0x10);
    EXPECT_EQ(Fuse::sigHandlerSubjectAddress(&info, &fault.state, context), PASS_ON) << row.name;
    EXPECT_EQ(faulttest::addressOf(info), row.named) << row.name;
    // Here just the address is corrected; the code stays as the kernel reported it.
    EXPECT_EQ(info.si_code, row.code) << row.name;
  }
}

// A store of the subject (translated code, the interpreter) into a page the code manager
// write-protected over translated code, which the subject's mapping lets it write: the
// crash filter passes it on unmarked with the subject address, and the code-page write
// handler takes it wherever it runs.
TEST_F(FaultHandlersTest, SubjectStoresIntoProtectedCodeGoToTheCodePageWriteHandler) {
  constexpr std::uint32_t PROTECTED = 0x0804a000;
  // FaultHandlersTest does not reset the recorded mappings itself, so this test does it at both
  // ends.
  RangeMemoryManager::resetForTesting();
  RangeMemoryManager::recordMappingInRange(PROTECTED, 0x1000, true, true, true, MEMORY_MAP_ORDINARY, false, nullptr,
                                           0, 0, -1, 0);
  faulttest::SubjectPages pages;
  // The two records now disagree: the subject's mapping allows writing, the page as held does not.
  // That disagreement is what marks the fault as the code manager's doing and not the subject's
  // mistake.
  pages.hold(PROTECTED, 0, false);  // the code manager's protection
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> translated{MachineStateLinks::isTranslatedCode,
                                                                       &insideTranslatedLoad};
  ScopedLink<decltype(MachineStateLinks::interpreterAccessFault)> link{MachineStateLinks::interpreterAccessFault,
                                                                       &answerAsTheInterpreter};
  interpreterAnswer = true;
  PreciseWords words(false, 64);
  for (bool interpreted : {false, true}) {
    SCOPED_TRACE(interpreted);
    const std::uint64_t nip = interpreted ? 0x10002000 : reinterpret_cast<std::uintptr_t>(translatedLoad);
    ListedSite site(interpreted ? nip : 0, SPECIAL_INTERPRETER_ACCESS);
    TrustedFault fault(HOST_DATA_STORAGE_INTERRUPT, true, nip);
    caughtSignals.clear();
    context->subjectAccessFault = 0;
    // The translator counts as not running, a state in which a plain runtime store is passed on by
    // the code-page write handler. This store has to be taken all the same.
    context->inTranslator = 0;
    siginfo_t info = faultInfo(SIGSEGV, SEGV_ACCERR, PROTECTED + 0x10);
    EXPECT_EQ(Fuse::sigHandlerCrashFilter(&info, &fault.state, context), PASS_ON);
    // With the mark set the subject would be made to answer for a fault it did not cause.
    EXPECT_EQ(context->subjectAccessFault, 0);
    EXPECT_TRUE(caughtSignals.empty());
    // The interpreter's link adds 2 to the host address; translated code uses it unchanged.
    const std::uint32_t subjectAddress = PROTECTED + (interpreted ? 0x12 : 0x10);
    EXPECT_EQ(faulttest::addressOf(info), subjectAddress);
    fuse.checked.clear();
    fuse.handlersRunning.clear();
    fuse.answer = 1;
    // Gets the same siginfo the crash filter rewrote, so the check below sees the subject's
    // address. The order of the two calls is the order on the chain.
    EXPECT_EQ(Fuse::sigHandlerCodePageWrite(&info, &fault.state, context), REQUIRE_RETURN);
    EXPECT_EQ(fuse.checked, std::vector<std::uint32_t>{subjectAddress});
    // Translated code resumes in place: a demotion keeps its code while the check runs.
    EXPECT_EQ(fuse.handlersRunning, std::vector<std::uint32_t>{interpreted ? 0u : 1u});
    // The count is raised just for the duration of the check and has to be back at 0 afterwards in
    // both cases.
    EXPECT_EQ(runningSubjectHandlers(), 0u);
  }
  RangeMemoryManager::resetForTesting();
}

// The registration at start-up.

// The process emulation with its host actions recorded instead of installed; the call
// numbered failAt (from 1) fails.
class RegisteringFuse : public Fuse {
 public:
  RegisteringFuse() : Fuse("/bin/subject") {}
  // The attempt is recorded first, so the vector's size is the number of this call, counted from
  // 1. The default failAt of 0 matches no call. Failure is reported by returning the error number
  // itself.
  int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction*) override {
    // Two signals, SIGUSR1 and 64, stand for the whole mask here.
    Installed installed{
        signal, reinterpret_cast<void*>(action->sa_sigaction), action->sa_flags,
        HostSignalSet::contains(action->sa_mask, SIGUSR1) && HostSignalSet::contains(action->sa_mask, 64)};
    installs.push_back(installed);
    return static_cast<int>(installs.size()) == failAt ? EINVAL : 0;
  }
  struct Installed {
    int signal;
    void* handler;
    int flags;
    bool fullMask;
  };
  std::vector<Installed> installs;
  int failAt = 0;
};

// Runs the real registration against a recording process emulation, so no host action of the test
// process changes. The option words and the two global managers are put back afterwards.
class RegistrationTest : public HostSignalHandlersTest {
 protected:
  void SetUp() override {
    HostSignalHandlersTest::SetUp();
    savedFuse = theFuse;
    theFuse = &fuse;
    savedManager = theSignalManager;
    theSignalManager = &manager;
    savedCrashCatch = FU_OPT_CRASH_CATCH;
    savedSinglePartition = SINGLE_PARTITION;
  }
  void TearDown() override {
    FU_OPT_CRASH_CATCH = savedCrashCatch;
    SINGLE_PARTITION = savedSinglePartition;
    theSignalManager = savedManager;
    theFuse = savedFuse;
    HostSignalHandlersTest::TearDown();
  }
  // The handlers of one slot of a signal's chain, in order.
  std::vector<std::uint64_t> chain(int signal, std::uint32_t slot) {
    // Nodes of value 0 hold no handler and are left out, so what a test compares is the order in
    // which the handlers would be called.
    std::vector<std::uint64_t> values;
    for (const HandlerChain::Node* node = handlerChainTableOf(context)->chains[signal].slots[slot]; node != nullptr;
         node = node->next) {
      if (node->value != 0) values.push_back(node->value);
    }
    return values;
  }
  std::vector<int> installedSignals() {
    std::vector<int> signals;
    for (const auto& installed : fuse.installs) signals.push_back(installed.signal);
    return signals;
  }

  RegisteringFuse fuse;
  SignalManagerAboveOS manager;
  BaseFuse* savedFuse = nullptr;
  SignalManagerAboveOS* savedManager = nullptr;
  bool savedCrashCatch = false;
  bool savedSinglePartition = false;
};

std::uint64_t h(SignalHandlerFunction handler) { return handlerValue(handler); }
// Where a chain with several handlers stands in an EXPECT macro, it is put in extra parentheses:
// the commas inside the braces would otherwise split it into several macro arguments.
typedef std::vector<std::uint64_t> Chain;

TEST_F(RegistrationTest, WithTheCrashCatcher) {
  FU_OPT_CRASH_CATCH = true;
  SINGLE_PARTITION = false;
  fuse.registerDefaultHandlers(context);
  // The order carries meaning. The address handler comes before the crash filter, which reads the
  // mark it sets, and the code-page write handler comes after the filter, which gives it the
  // subject's address for stores into protected code.
  EXPECT_EQ(chain(SIGSEGV, PREFILTER_SIGNAL),
            (Chain{h(&sigHandlerRedirectedAccess), h(&Fuse::sigHandlerStackExtend), h(&sigHandlerCodeFetchFault),
                   h(&Fuse::sigHandlerSubjectAddress), h(&Fuse::sigHandlerCrashFilter), h(&sigHandlerAddressSpaceFault),
                   h(&Fuse::sigHandlerCodePageWrite)}));
  EXPECT_EQ(chain(SIGSEGV, TARGET_SIGNAL),
            (Chain{h(&Fuse::sigHandlerSMC), h(&Fuse::sigHandlerAlignment), h(&Fuse::sigHandlerPtraceRestart)}));
  EXPECT_EQ(chain(SIGSEGV, ERROR_SIGNAL), Chain{h(&Fuse::sigHandlerCrashCatch)});
  EXPECT_EQ(chain(SIGBUS, PREFILTER_SIGNAL), (Chain{h(&sigHandlerCodeFetchFault), h(&Fuse::sigHandlerSubjectAddress),
                                                    h(&Fuse::sigHandlerCrashFilter)}));
  EXPECT_EQ(chain(SIGBUS, TARGET_SIGNAL), Chain{h(&Fuse::sigHandlerAlignment)});
  EXPECT_EQ(chain(SIGBUS, ERROR_SIGNAL), Chain{h(&Fuse::sigHandlerCrashCatch)});
  EXPECT_EQ(chain(INTERP_ONLY_SIGNAL, PREFILTER_SIGNAL), Chain{h(&Fuse::sigHandlerInterrupt)});
  // The order of the host actions: SIGSEGV and SIGBUS, eight signals that dump core, SIGSEGV twice
  // more, the reset of 32 and 33, then the interrupt signal, 15 in all. The failure tests below
  // count calls by this order.
  EXPECT_EQ(installedSignals(), (std::vector<int>{SIGSEGV, SIGBUS, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGXCPU,
                                                  SIGXFSZ, SIGSYS, SIGSEGV, SIGSEGV, 32, 33, INTERP_ONLY_SIGNAL}));
  // These have a host action but no handler on a chain; the chain records that the subject has the
  // default action for them.
  for (int signal : {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGXCPU, SIGXFSZ, SIGSYS}) {
    EXPECT_EQ(handlerChainTableOf(context)->chains[signal].getSubjectType(), SUBJECT_DEFAULT) << signal;
    EXPECT_FALSE(SignalManagerAboveOS::hasHandlers(context, signal)) << signal;
  }
}

TEST_F(RegistrationTest, WithoutTheCrashCatcher) {
  // Without the option the SIGBUS, core-dumping and interrupt actions are not installed. With
  // several partitions SIGSEGV is installed a second time and the crash catcher stands at the end
  // of its chain; with a single partition neither happens.
  const struct {
    bool singlePartition;
    std::vector<int> installed;
    Chain errorChain;
  } rows[] = {
      {true, {SIGSEGV, 32, 33}, Chain{}},
      {false, {SIGSEGV, SIGSEGV, 32, 33}, Chain{h(&Fuse::sigHandlerCrashCatch)}},
  };
  for (const auto& row : rows) {
    fuse.installs.clear();
    // The handlers of the row before would still be on the chains, so the table is dropped. The
    // pointer has to be cleared too, or the registration would meet a deleted table.
    delete static_cast<HandlerChainTable*>(context->handlerChains);
    context->handlerChains = nullptr;
    FU_OPT_CRASH_CATCH = false;
    SINGLE_PARTITION = row.singlePartition;
    fuse.registerDefaultHandlers(context);
    EXPECT_EQ(installedSignals(), row.installed) << row.singlePartition;
    EXPECT_EQ(chain(SIGSEGV, ERROR_SIGNAL), row.errorChain) << row.singlePartition;
    for (std::uint32_t slot : {PREFILTER_SIGNAL, TARGET_SIGNAL}) {
      EXPECT_TRUE(chain(SIGSEGV, slot).empty()) << row.singlePartition;
      EXPECT_TRUE(chain(SIGBUS, slot).empty()) << row.singlePartition;
    }
  }
}

TEST_F(RegistrationTest, TheHostActions) {
  FU_OPT_CRASH_CATCH = true;
  fuse.registerDefaultHandlers(context);
  // A count that differs ends the test here, since the checks below would then describe other
  // actions than intended.
  ASSERT_EQ(fuse.installs.size(), 15u);
  for (const auto& installed : fuse.installs) {
    EXPECT_TRUE(installed.fullMask) << installed.signal;
    // 32 and 33 are given back to the default with no flags. All other signals share one host
    // entry point, which finds the right chain by the signal number, and have SA_ONSTACK |
    // SA_SIGINFO.
    if (installed.signal == 32 || installed.signal == 33) {
      EXPECT_EQ(installed.handler, reinterpret_cast<void*>(SIG_DFL));
      EXPECT_EQ(installed.flags, 0);
    } else {
      EXPECT_EQ(installed.handler, reinterpret_cast<void*>(&hostFaultSignalHandler)) << installed.signal;
      EXPECT_EQ(installed.flags, 0x08000004) << installed.signal;
    }
  }
}

TEST_F(RegistrationTest, FailuresThatEndTheTranslator) {
  // failAt counts the calls in the order checked above: 1 is SIGSEGV, 2 SIGBUS, 11 and 12 the
  // later SIGSEGV installs, 13 and 14 the signals 32 and 33, 15 the interrupt signal. Calls 3 to
  // 10, the core-dumping signals, are missing here because their failure does not end the
  // translator.
  const struct {
    bool crashCatch;
    int failAt;
    const char* message;
  } rows[] = {
      {true, 1, "Failed to register SIGSEGV handler"},
      {true, 2, "Failed to register SIGBUS handler"},
      {true, 11, "Failed to register PTRACE_RESTART_SIGNAL handler"},
      {true, 12, "Failed to register PTRACE_RESTART_SIGNAL handler"},
      {true, 13, "Failed to unregister SIG32 handler"},
      {true, 14, "Failed to unregister SIG32 handler"},
      {true, 15, "Failed to register INTERP_ONLY_SIGNAL handler"},
      {false, 1, "Failed to register SIGSEGV handler"},
  };
  for (const auto& row : rows) {
    FU_OPT_CRASH_CATCH = row.crashCatch;
    SINGLE_PARTITION = false;
    fuse.failAt = row.failAt;
    // The statement runs in a child process, so the exit ends just the child. The recorded
    // installs stay there as well, which is why each row counts its calls from 1 again without
    // clearing the vector.
    EXPECT_EXIT(fuse.registerDefaultHandlers(context), ::testing::ExitedWithCode(1), row.message) << row.failAt;
  }
}

TEST_F(RegistrationTest, ACoreDumpingSignalThatCannotBeTakenIsLeftToTheHost) {
  FU_OPT_CRASH_CATCH = true;
  fuse.failAt = 3;  // SIGQUIT
  fuse.registerDefaultHandlers(context);
  // All 15 calls are made although the third one failed, so the registration goes on with the
  // signals after SIGQUIT.
  EXPECT_EQ(fuse.installs.size(), 15u);
  // The interrupt signal is registered last, so its handler on the chain shows that the
  // registration ran to its end.
  EXPECT_EQ(chain(INTERP_ONLY_SIGNAL, PREFILTER_SIGNAL), Chain{h(&Fuse::sigHandlerInterrupt)});
}

}  // namespace
