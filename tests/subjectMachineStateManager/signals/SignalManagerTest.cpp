/*
 * Checks how host signals are masked, filtered, walked through handler chains, deferred and queued
 * by SignalManagerAboveOS. Handlers from the support header, and the recording mechanism here,
 * append a letter to one shared call list, so a string such as "ABSD" shows which stages ran and
 * in what order. The walk tests share a fixture that connects a manager, a mechanism and a thread
 * table through the global pointers the walks use. Handler answers, global flags and the thread's
 * signal mask outlive a single check, so tests reset or restore them between steps. Paths that end
 * the process run inside death tests, in a child.
 */
#include <malloc.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>

#include <gtest/gtest.h>

#include "SignalTestSupport.h"
#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace signalManagerTest {

using namespace signaltest;

namespace {

// Passing no new mask makes the call a plain query, so SIG_SETMASK changes nothing here.
sigset_t currentMask() {
  sigset_t mask;
  hostSignalMask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

TEST(SignalMaskTest, BlockingAllKeepsThePreviousMaskForTheRestore) {
  sigset_t before = currentMask();
  sigset_t saved;
  EXPECT_EQ(SignalManagerAboveOS::blockAllSignals(&saved), 0);
  // Only the first word is compared: with 64-bit words it holds signals 1 to 64, which is the
  // whole of the kernel's mask.
  EXPECT_EQ(saved.__val[0], before.__val[0]);
  sigset_t during = currentMask();
  // The emulator keeps 63 and 64 out of every mask.
  for (int signal = 1; signal <= 62; ++signal) {
    // The kernel silently leaves these two out of any mask, so they can never show as blocked.
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    // The range takes in 32 and 33, which glibc keeps for its threads and drops from masks passed
    // to its own sigprocmask. The check therefore passes only if the block does not go through
    // that filter.
    EXPECT_TRUE(HostSignalSet::contains(during, signal)) << signal;  // the C library's own too
  }
  EXPECT_EQ(SignalManagerAboveOS::restoreAllSignals(&saved), 0);
  EXPECT_EQ(currentMask().__val[0], before.__val[0]);

  // Until set-run-mask, only under the fully precise mechanism.
  preciseMechanismActive = false;
  // With the flag off the call must leave the mask as it was. With it on, the result must equal
  // the full block seen above, hence the comparison with `during`.
  SignalManagerAboveOS::blockAllSignalsUntilSetRunMask();
  EXPECT_EQ(currentMask().__val[0], before.__val[0]);
  preciseMechanismActive = true;
  SignalManagerAboveOS::blockAllSignalsUntilSetRunMask();
  EXPECT_EQ(currentMask().__val[0], during.__val[0]);
  preciseMechanismActive = false;
  // The last call left everything blocked and returned no old mask, so the one saved at the start
  // is put back. Otherwise later tests in this process would run with their signals blocked.
  SignalManagerAboveOS::restoreAllSignals(&saved);
}

// Address 8 is not mapped, so the kernel refuses the pointer and the manager exits with code 1 and
// its message. Had user code touched the pointer first, the child would die of SIGSEGV and the
// expectation would fail. The parent's mask is untouched, as each statement runs in a child.
TEST(SignalMaskDeathTest, FailuresAreInternalErrors) {
  EXPECT_EXIT(SignalManagerAboveOS::blockAllSignals(reinterpret_cast<sigset_t*>(8)), ::testing::ExitedWithCode(1),
              "Failed to block signals");
  EXPECT_EXIT(SignalManagerAboveOS::restoreAllSignals(reinterpret_cast<sigset_t*>(8)), ::testing::ExitedWithCode(1),
              "Failed to restore signal mask");
}

TEST(SignalManagerTest, TheConstructorProbesTheInternalSignalAndTheFaultCodes) {
  // Both globals start from the opposite of the expected values, so what is seen afterwards must
  // come from the constructor.
  INTERP_ONLY_SIGNAL = 0;
  faultCodeNormaliserActive = false;
  SignalManagerAboveOS manager;
  EXPECT_EQ(INTERP_ONLY_SIGNAL, 62);  // the emulator cannot send 63
  EXPECT_TRUE(faultCodeNormaliserActive);
  for (unsigned long word : manager.allSignals.__val) EXPECT_EQ(word, ~0ul);
  EXPECT_EQ(manager.processSignals.head, nullptr);
}

// A process emulation that records the host actions asked for.
class RecordingFuse : public Fuse {
 public:
  // Nothing is installed on the host: the request is only noted, and `result` is what the manager
  // sees as the outcome. `previous` is left unwritten.
  int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) override {
    lastSignal = signal;
    lastMaskWord = action->sa_mask.__val[0];
    return result;
  }
  int result = 0;
  int lastSignal = 0;
  unsigned long lastMaskWord = 0;
};

TEST(SignalManagerTest, RegisteringInstallsTheActionThenAppendsTheHandler) {
  resetCalls();
  RecordingFuse fuse;
  BaseFuse* savedFuse = theFuse;
  // The manager reaches the process emulation through this global. It points to a local object
  // from here on, so it must be put back before the test returns.
  theFuse = &fuse;
  SignalManagerAboveOS manager;
  ThreadContext* context = newContext();
  struct sigaction action;
  // The mask starts empty, so the all-ones word recorded below can only have been put there by the
  // registration.
  std::memset(&action, 0, sizeof action);

  EXPECT_FALSE(SignalManagerAboveOS::hasHandlers(context, SIGUSR1));
  EXPECT_EQ(manager.registerHostHandler(context, SIGUSR1, &action, nullptr, TARGET_SIGNAL, handlerValue(handler(0))),
            0);
  EXPECT_EQ(fuse.lastSignal, SIGUSR1);
  EXPECT_EQ(fuse.lastMaskWord, ~0ul);
  EXPECT_EQ(manager.registerHostHandler(context, SIGUSR1, &action, nullptr, TARGET_SIGNAL, handlerValue(handler(1))),
            0);
  EXPECT_TRUE(SignalManagerAboveOS::hasHandlers(context, SIGUSR1));

  fuse.result = 22;  // refused: nothing is added
  EXPECT_EQ(manager.registerHostHandler(context, SIGUSR1, &action, nullptr, TARGET_SIGNAL, handlerValue(handler(2))),
            22);
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  // The target chain is run directly, without the other stages. Both handlers pass the signal on
  // and run in the order they were registered; the refused third one would have added a letter
  // after "AB".
  handlerChainTableOf(context)->chains[SIGUSR1].resolvingSignalChain(TARGET_SIGNAL, &info, nullptr, context);
  EXPECT_EQ(callText(), "AB");

  fuse.result = 0;
  SignalManagerAboveOS::addHandler(context, SUBJECT_IGNORE, SUBJECT_SIGNAL, SIGUSR2, false);
  // A subject disposition replaces the one before it instead of joining a chain: the handler takes
  // the place of the ignore entry, and the default then leaves SIGUSR2 with nothing at all.
  EXPECT_EQ(manager.registerHostHandler(context, SIGUSR2, &action, nullptr, SUBJECT_SIGNAL, SUBJECT_HANDLER), 0);
  EXPECT_TRUE(SignalManagerAboveOS::isSubjectHandlerInstalled(context, SIGUSR2));
  EXPECT_EQ(manager.registerHostHandler(context, SIGUSR2, &action, nullptr, SUBJECT_SIGNAL, SUBJECT_DEFAULT), 0);
  EXPECT_FALSE(SignalManagerAboveOS::isSubjectHandlerInstalled(context, SIGUSR2));
  EXPECT_FALSE(SignalManagerAboveOS::hasHandlers(context, SIGUSR2));

  // Removal names the handler, the slot and the signal. Only handler 0 goes, and handler 1 keeps
  // SIGUSR1 occupied.
  SignalManagerAboveOS::removeHandler(context, handlerValue(handler(0)), TARGET_SIGNAL, SIGUSR1);
  EXPECT_TRUE(SignalManagerAboveOS::hasHandlers(context, SIGUSR1));
  theFuse = savedFuse;
  delete context;
}

// A mechanism whose operations record what the walks ask of them: runSubjectHandler
// records 'S' in the call list and answers `subjectAnswer`; it may raise one more signal.
class RecordingMechanism : public ExceptionMechanism {
 public:
  // A dispatched signal goes straight into the classic walk, through the global manager rather
  // than a member. That pointer must be set before anything is dispatched here.
  HandleResponse handleHostSignal(ThreadContext* context, siginfo_t* info, ExceptionState* state) override {
    return theSignalManager->callSignalhandlerChainsClassic(context, info, state);
  }
  // Publishes the canned state as the interrupted one, as a walk expects before its later stages.
  // With `deferNext` it also flags a pending interrupt, which tells the walk to stop and leave the
  // signal for a safe point.
  void getPreciseState(siginfo_t*, ExceptionState*, ThreadContext* context) override {
    ++preciseStates;
    context->interruptedState = preciseState;
    if (deferNext) context->interruptPending = 1;
  }
  HandleResponse runSubjectHandler(siginfo_t* info, ExceptionState*, ThreadContext* context) override {
    calls().push_back('S');
    delivered.push_back(info->si_signo);
    // The extra signal is raised as if by the subject's handler itself. Clearing `raiseOnce` keeps
    // the second delivery from raising a third and looping for ever.
    if (raiseOnce != 0) {
      context->pendingInterruptInfo = makeInfo(raiseOnce, SI_TKILL);
      context->interruptPending = 1;
      raiseOnce = 0;
    }
    return subjectAnswer;
  }
  void returnToRunLoop(ThreadContext*, SubjectExecutionState) override {}
  void setRunMask(ThreadContext*, SubjectExecutionState state) override { runMaskAt = state.address; }
  void raiseSubjectSignal(ThreadContext*, siginfo_t*, SubjectExecutionState, SubjectExecutionState) override {}

  int preciseStates = 0;
  bool deferNext = false;
  // The tag carries 0x20 on top of 0x80, so a restart seen with 0x80 alone proves that the 0x20
  // bit was removed on the way.
  SubjectExecutionState preciseState{X86CompatibilityTag(0x20 | 0x80), 0x8048123};
  HandleResponse subjectAnswer = PASS_ON;
  int raiseOnce = 0;
  std::vector<int> delivered;
  std::uint32_t runMaskAt = 0;
};

class SignalWalkTest : public ::testing::Test {
 protected:
  // Where deferred host signals go; a test that connects it is undone when it ends.
  ScopedLink<decltype(MachineStateLinks::hostSignalDispatch)> dispatch{MachineStateLinks::hostSignalDispatch,
                                                                       MachineStateLinks::hostSignalDispatch};
  // The handler number gives the letter: 0 is A, 1 is B and 3 is D. All of them sit on SIGUSR1, so
  // other signals meet empty chains unless a test adds to them.
  void SetUp() override {
    context = installSignalSingletons(&manager, &mechanism, &threads);
    // Prefilter A, target B, error D; the subject stage is the mechanism's ('S').
    add(SIGUSR1, PREFILTER_SIGNAL, 0);
    add(SIGUSR1, TARGET_SIGNAL, 1);
    add(SIGUSR1, ERROR_SIGNAL, 3);
    SignalManagerAboveOS::addHandler(context, SUBJECT_HANDLER, SUBJECT_SIGNAL, SIGUSR1, false);
  }
  // The globals point at members of this fixture, which are destroyed after this returns. The
  // flags are put back because tests change them and later tests read them.
  void TearDown() override {
    theSignalManager = nullptr;
    theExceptionMechanism = nullptr;
    theThreadManager = nullptr;
    faultCodeNormaliserActive = false;
    OPTIMISE_ADDRESS_CROPPING = true;
  }
  void add(int signal, std::uint32_t slot, int n) {
    SignalManagerAboveOS::addHandler(context, handlerValue(handler(n)), slot, signal, false);
  }

  SignalManagerAboveOS manager;
  RecordingMechanism mechanism;
  TranslatorThreadManager threads;
  ThreadContext* context = nullptr;
};

// The classic walk.
TEST_F(SignalWalkTest, ClassicStagesRunInOrderUntilAnAnswerEndsTheWalk) {
  // With no stopper the four stages give "ABSD", and GOTO_ERROR_STAGE reports that nobody took the
  // signal. REQUIRE_RETURN or REQUIRE_RESTART ends the walk at the stage that gives it and becomes
  // the result: target handler 1 asking for a restart gives "AB" and REQUIRE_RESTART.
  struct Case {
    int stopper;  // handler index answering `answer`, or -1
    HandleResponse answer;
    const char* called;
    HandleResponse result;
  } cases[] = {
      {-1, PASS_ON, "ABSD", GOTO_ERROR_STAGE},
      {0, REQUIRE_RETURN, "A", REQUIRE_RETURN},
      {1, REQUIRE_RESTART, "AB", REQUIRE_RESTART},
      {1, GOTO_ERROR_STAGE, "ABSD", GOTO_ERROR_STAGE},  // taken as PASS_ON here
      {3, REQUIRE_RETURN, "ABSD", REQUIRE_RETURN},
  };
  for (const Case& c : cases) {
    // This must also set the handlers' answers back to PASS_ON: the second case makes handler 0
    // stop the walk, yet the third expects it to pass the signal on to B.
    resetCalls();
    if (c.stopper >= 0) answers()[c.stopper] = c.answer;
    siginfo_t info = makeInfo(SIGUSR1, SI_USER);
    FakeState state(0x1000);
    EXPECT_EQ(manager.callSignalhandlerChainsClassic(context, &info, &state.state), c.result) << c.called;
    EXPECT_EQ(callText(), c.called);
  }
}

// Handler 1 sits in the target stage, and its answer ends the process with code 1. The 10 in the
// message is the number of SIGUSR1.
TEST_F(SignalWalkTest, ClassicResolveErrorIsAnInternalError) {
  answers()[1] = RESOLVE_ERROR;
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  EXPECT_EXIT(manager.callSignalhandlerChainsClassic(context, &info, nullptr), ::testing::ExitedWithCode(1),
              "Error in resolving SUBJECT_SIGNAL signal 10\\.");
}

// Gives a deferred signal the route a fresh one takes: dispatch finds the thread's context, the
// mechanism gets the signal, and the classic walk starts again from the prefilters.
void dispatchThroughMechanism(int signal, siginfo_t* info, ExceptionState* state) {
  dispatchToCurrentContext(theExceptionMechanism, signal, info, state);
}

TEST_F(SignalWalkTest, ASignalUnderAStaticLockWaitsForTheLastRelease) {
  MachineStateLinks::hostSignalDispatch = &dispatchThroughMechanism;
  // Ends the walk at the target stage once the signal is delivered, so the subject and error
  // stages add no letters.
  answers()[1] = REQUIRE_RETURN;
  quenlarkStaticLock_t outer = 0, inner = 0;
  acquireStaticLock(&outer, context);
  acquireStaticLock(&inner, context);
  siginfo_t info = makeInfo(SIGUSR1, SI_QUEUE);
  info.si_value.sival_int = 77;
  FakeState state(0x4000);
  state.state.setGpr(5, 0x55);
  // The deferral comes after the prefilters and before the target stage. The result is
  // GOTO_ERROR_STAGE even though no error handler ran, since D is missing from the list.
  EXPECT_EQ(manager.callSignalhandlerChainsClassic(context, &info, &state.state), GOTO_ERROR_STAGE);
  EXPECT_EQ(callText(), "A");  // prefilters only
  ASSERT_NE(context->deferredSignals, nullptr);
  EXPECT_EQ(std::memcmp(context->deferredSignals->info, &info, sizeof info), 0);
  EXPECT_EQ(static_cast<ExceptionState*>(context->deferredSignals->hostContext)->getNip(), 0x4000u);
  state = FakeState();  // the original goes away with the host handler
  // One lock is still held, so nothing may be delivered yet. The count of locks decides, not the
  // release of a particular one.
  releaseStaticLock(&inner, context);
  EXPECT_EQ(callText(), "A");
  releaseStaticLock(&outer, context);
  // The delivery is a whole new walk: the first A is from the deferral, and the second A and the B
  // are from the release of the outer lock.
  EXPECT_EQ(callText(), "AAB");
  EXPECT_EQ(context->deferredSignals, nullptr);
}

// The host handler that defers a signal may have interrupted the allocator holding its lock
// (a translation under the translation lock): deferring takes one of the thread's own
// records and allocates nothing. With every record taken, the signal waits for the thread's
// next safe point. The records come back with the delivery at the last release.
TEST_F(SignalWalkTest, DeferringASignalUnderAStaticLockAllocatesNothing) {
  MachineStateLinks::hostSignalDispatch = &dispatchThroughMechanism;
  constexpr int RECORDS = DeferredSignalRecords::RECORD_COUNT;
  quenlarkStaticLock_t lock = 0;
  FakeState state(0x4000);
  // The second round fails unless the first release gave its records back, as it needs all of them
  // again.
  for (int round = 0; round < 2; ++round) {
    resetCalls();
    answers()[1] = REQUIRE_RETURN;
    // The first round leaves the signal past the records pending, so the flag is cleared for the
    // next check to mean anything.
    context->interruptPending = 0;
    acquireStaticLock(&lock, context);
    siginfo_t infos[RECORDS + 1];
    for (int i = 0; i <= RECORDS; ++i) {
      infos[i] = makeInfo(SIGUSR1, SI_QUEUE);
      infos[i].si_value.sival_int = i;
    }
    bool filtered[RECORDS + 1];
    // Bytes in use by the allocator are read right before and after the loop. The infos are built
    // beforehand, and the answers are kept in a plain array, so that neither test setup nor a
    // failing expectation allocates in between.
    const std::size_t before = mallinfo2().uordblks;
    // The first RECORD_COUNT calls each take a record. The last finds none and goes into the
    // context's pending interrupt, recognisable by its value, which equals RECORD_COUNT. A result
    // of true means the filter has taken the signal and no stage should run for it now.
    for (int i = 0; i <= RECORDS; ++i) filtered[i] = manager.filterSignal(context, &infos[i], &state.state);
    const std::size_t after = mallinfo2().uordblks;
    EXPECT_EQ(after, before) << "round " << round;
    for (bool taken : filtered) EXPECT_TRUE(taken);
    EXPECT_EQ(context->interruptPending, 1) << "the signal past the records waits for the safe point";
    EXPECT_EQ(context->pendingInterruptInfo.si_value.sival_int, RECORDS);
    EXPECT_EQ(callText(), "");
    releaseStaticLock(&lock, context);
    std::string delivered;
    // Each deferred signal walks A and then B, where it ends. The one past the records adds
    // nothing, because it waits for a safe point and not for the lock.
    for (int i = 0; i < RECORDS; ++i) delivered += "AB";
    EXPECT_EQ(callText(), delivered) << "round " << round;
    EXPECT_EQ(context->deferredSignals, nullptr);
  }
  context->interruptPending = 0;
}

// A fault cannot wait for the release: returning to the instruction would only raise it again. The
// process therefore dies of the same signal. The lock is taken inside the child, so the parent
// never holds it.
TEST_F(SignalWalkTest, AFaultUnderAStaticLockGoesToTheCrashCatcher) {
  quenlarkStaticLock_t lock = 0;
  for (int signal : {SIGSEGV, SIGBUS}) {
    EXPECT_EXIT(
        {
          acquireStaticLock(&lock, context);
          siginfo_t info = makeInfo(signal, 1, 0x1000);
          manager.filterSignal(context, &info, nullptr);
        },
        ::testing::KilledBySignal(signal), "");
  }
}

TEST_F(SignalWalkTest, AddressCroppingFaultsAreInternalErrors) {
  // The ranges are one page wide, and the page size differs between hosts, so it is asked for
  // instead of assumed.
  const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  // Underflow is an unmapped fault in the last page of the 64-bit space, and overflow a protection
  // fault in the first page above 4 GiB. With 4096-byte pages these run from 0xfffffffffffff000 to
  // the top, and from 0x100000000 to 0x100000fff. At 0x100001000, or with cropping off, a
  // protection fault gets the general message instead.
  struct Case {
    bool cropping;
    int code;
    std::uint64_t address;
    const char* message;
  } cases[] = {
      {true, SEGV_MAPERR, 0 - page, "Address Crop Failure - underflow occured\\."},
      {true, SEGV_MAPERR, ~0ull, "Address Crop Failure - underflow occured\\."},
      {true, SEGV_ACCERR, 0x100000000ull, "Address Crop Failure - overflow occured\\."},
      {true, SEGV_ACCERR, 0x100000000ull + page - 1, "Address Crop Failure - overflow occured\\."},
      {true, SEGV_ACCERR, 0x100000000ull + page,
       "Reached a section of a function which has not yet been implemented\\."},
      {false, SEGV_ACCERR, 0x100000000ull, "Reached a section of a function which has not yet been implemented\\."},
      {true, SEGV_ACCERR, 0x1000, "Reached a section of a function which has not yet been implemented\\."},
  };
  for (const Case& c : cases) {
    OPTIMISE_ADDRESS_CROPPING = c.cropping;
    siginfo_t info = makeInfo(SIGSEGV, c.code, c.address);
    EXPECT_EXIT(manager.filterSignal(context, &info, nullptr), ::testing::ExitedWithCode(1), c.message)
        << std::hex << c.address;
  }
  OPTIMISE_ADDRESS_CROPPING = true;
  // Two pages below zero is just outside the underflow range, and an unmapped fault gets no
  // general message either, so the filter leaves it to the walk.
  siginfo_t below = makeInfo(SIGSEGV, SEGV_MAPERR, 0 - 2 * page);
  EXPECT_FALSE(manager.filterSignal(context, &below, nullptr));
}

TEST_F(SignalWalkTest, AnIgnoredSegvIsDroppedOnlyWhenAProcessSentIt) {
  // Keeps the cropping checks out of the way, so that the result depends only on the disposition
  // and the code.
  OPTIMISE_ADDRESS_CROPPING = false;
  // Both conditions are needed for a drop: the subject ignores SIGSEGV, and the code is one that a
  // sending process produces. The default action and a real handler address must still see the
  // signal.
  struct Case {
    std::uint32_t subjectHandler;
    int code;
    bool dropped;
  } cases[] = {
      {SUBJECT_SIG_IGN, SI_USER, true},      {SUBJECT_SIG_IGN, SI_TKILL, true},
      {SUBJECT_SIG_IGN, SEGV_MAPERR, false},  // the instruction would fault again
      {SUBJECT_SIG_DFL, SI_USER, false},     {0x8048000, SI_USER, false},
  };
  for (const Case& c : cases) {
    context->setSubjectHandler(SIGSEGV, c.subjectHandler);
    siginfo_t info = makeInfo(SIGSEGV, c.code, 0x1000);
    EXPECT_EQ(manager.filterSignal(context, &info, nullptr), c.dropped) << c.subjectHandler << " " << c.code;
  }
  // No lock is held and SIGUSR2 has no rule of its own here, so it passes the filter.
  siginfo_t other = makeInfo(SIGUSR2, SI_USER);
  EXPECT_FALSE(manager.filterSignal(context, &other, nullptr));
}

// The fully precise walk, with the run loop's restart point set.
#define EXPECT_RESTART_AT(walk, address_)                          \
  do {                                                             \
    if (sigsetjmp(context->restartRecord.restartPoint, 1) == 0) {  \
      walk;                                                        \
      ADD_FAILURE() << "no restart";                               \
    } else {                                                       \
      EXPECT_EQ(context->restartRecord.restartAddress, address_);  \
      EXPECT_EQ(context->restartRecord.restartTag.value(), 0x80u); \
    }                                                              \
  } while (0)

TEST_F(SignalWalkTest, PreciseWalkPrefilterAnswers) {
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  FakeState state(0x1000);
  // A prefilter that settles the signal ends the walk before the precise state is worked out,
  // which the zero count confirms.
  answers()[0] = REQUIRE_RETURN;
  manager.callSignalhandlerChainsPreciseMode(context, &info, &state.state);
  EXPECT_EQ(mechanism.preciseStates, 0);
  EXPECT_EQ(callText(), "A");

  resetCalls();
  answers()[0] = REQUIRE_RESTART;
  // Cleared first, so the 1 found after the jump must have been set by the restart.
  context->inTranslator = 0;
  // The restart needs a subject state to go to, so the precise state is fetched although no later
  // stage runs. The walk does not return; it jumps to the restart point.
  EXPECT_RESTART_AT(manager.callSignalhandlerChainsPreciseMode(context, &info, &state.state), 0x8048123u);
  EXPECT_EQ(mechanism.preciseStates, 1);
  EXPECT_EQ(callText(), "A");
  EXPECT_EQ(context->inTranslator, 1);

  resetCalls();
  // Unlike in the classic walk, this answer is honoured: the target and subject stages are skipped
  // and only the error handler follows.
  answers()[0] = GOTO_ERROR_STAGE;
  manager.callSignalhandlerChainsPreciseMode(context, &info, &state.state);
  EXPECT_EQ(callText(), "AD");

  resetCalls();
  // The prefilter passes the signal on, but fetching the precise state sets the pending flag. The
  // walk must stop there, as going on would handle the same signal twice.
  mechanism.deferNext = true;  // the signal waits for the next safe point
  context->interruptPending = 0;
  manager.callSignalhandlerChainsPreciseMode(context, &info, &state.state);
  EXPECT_EQ(callText(), "A");

  answers()[0] = RESOLVE_ERROR;
  EXPECT_EXIT(manager.callSignalhandlerChainsPreciseMode(context, &info, &state.state), ::testing::ExitedWithCode(1),
              "Error in resolving prefilter signal 10\\.");
}

TEST_F(SignalWalkTest, PreciseStagesFromThePrecisePoint) {
  // These stages begin after the prefilters, so A never appears. The call returns true when a
  // restart is wanted and leaves the jump to its caller; any other ending returns false. A target
  // handler answering GOTO_ERROR_STAGE gives "BD", passing over the subject stage.
  struct Case {
    bool startAtError;
    int stopper;  // 1 target, 2 the subject stage, 3 error
    HandleResponse answer;
    const char* called;
    bool restart;
  } cases[] = {
      {false, -1, PASS_ON, "BSD", false},         {true, -1, PASS_ON, "D", false},
      {false, 1, GOTO_ERROR_STAGE, "BD", false},  {false, 2, GOTO_ERROR_STAGE, "BSD", false},
      {false, 3, GOTO_ERROR_STAGE, "BSD", false},  // from the error stage itself it ends
      {false, 1, REQUIRE_RETURN, "B", false},     {false, 2, REQUIRE_RESTART, "BS", true},
      {true, 3, REQUIRE_RESTART, "D", true},
  };
  for (const Case& c : cases) {
    resetCalls();
    // The subject stage has no entry in the answers: it runs through the mechanism, so stopper 2
    // is set there. The other cases put PASS_ON back, since the mechanism lives through the whole
    // loop.
    mechanism.subjectAnswer = c.stopper == 2 ? c.answer : PASS_ON;
    if (c.stopper == 1 || c.stopper == 3) answers()[c.stopper] = c.answer;
    siginfo_t info = makeInfo(SIGUSR1, SI_USER);
    EXPECT_EQ(manager.callChainsFromPrecisePoint(context, nullptr, &info, c.startAtError), c.restart) << c.called;
    EXPECT_EQ(callText(), c.called);
  }
  resetCalls();
  mechanism.subjectAnswer = RESOLVE_ERROR;
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  EXPECT_EXIT(manager.callChainsFromPrecisePoint(context, nullptr, &info, false), ::testing::ExitedWithCode(1),
              "Error in resolving Subject Handlers signal 10\\.");
}

TEST_F(SignalWalkTest, PreciseWalkRestartsWhenAStageAsks) {
  // Here the restart is asked for by the target stage, after the precise point, and the outer walk
  // has to turn the true result into the jump itself.
  answers()[1] = REQUIRE_RESTART;
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  FakeState state(0x1000);
  context->inTranslator = 1;
  EXPECT_RESTART_AT(manager.callSignalhandlerChainsPreciseMode(context, &info, &state.state), 0x8048123u);
  EXPECT_EQ(callText(), "AB");
  EXPECT_EQ(context->inTranslator, 1);
}

// A fault a prefilter marks as the subject's own access goes from the prefilters to the
// subject's disposition and the error handlers, at the state the interpreter gives for the
// instruction it abandons; the target handlers, which serve the translator's own faults,
// are not asked. A handler that returns continues the subject there under the host mask of
// the interruption; no handler leaves the default action and the crash catcher.
HandleResponse markSubjectAccess(siginfo_t*, ExceptionState*, ThreadContext* context) {
  calls().push_back('M');
  // Only a mark: the answer still passes the signal on, so later prefilters get a chance to repair
  // the fault before the walk acts on the mark.
  context->subjectAccessFault = 1;
  return PASS_ON;
}
int abandonedInstructions = 0;
// The address differs from the mechanism's 0x8048123, so a restart at 0x8048700 shows that the
// state came from the abandoned instruction.
SubjectExecutionState abandonAtInstructionStart(ThreadContext*) {
  ++abandonedInstructions;
  return SubjectExecutionState(X86CompatibilityTag(0x80), 0x8048700);
}

// The links such a walk reaches, recorded.
struct SubjectAccessLinks {
  // Each link gets its old value back when the object goes out of scope, so it must live as long
  // as the walks it serves.
  ScopedLink<decltype(MachineStateLinks::abandonInterpretedInstruction)> abandon{
      MachineStateLinks::abandonInterpretedInstruction, &abandonAtInstructionStart};
  ScopedLink<decltype(MachineStateLinks::subjectDefaultAction)> defaults{MachineStateLinks::subjectDefaultAction,
                                                                         &recordDefaultAction};
  ScopedLink<decltype(MachineStateLinks::catchCrashSignal)> crash{MachineStateLinks::catchCrashSignal, &recordCrash};
};

TEST_F(SignalWalkTest, TheSubjectsOwnAccessFaultGoesToTheSubjectAtTheInstructionsStart) {
  const SubjectAccessLinks links;
  // The last argument puts the marker ahead of the handlers already there, which is why the lists
  // below begin with "MA".
  SignalManagerAboveOS::addHandler(context, handlerValue(&markSubjectAccess), PREFILTER_SIGNAL, SIGUSR1, true);
  FakeState state(0x1000);
  sigemptyset(&state.state.uc_sigmask);
  // SIGUSR2 is blocked only in the interrupted context and not set in this thread by the test.
  // Finding it blocked after the restart shows that the walk applied that mask.
  sigaddset(&state.state.uc_sigmask, SIGUSR2);
  const sigset_t saved = currentMask();

  // A handler that returns. The run loop's restart point keeps no mask, as the real one.
  mechanism.subjectAnswer = REQUIRE_RESTART;
  siginfo_t info = makeInfo(SIGUSR1, 1);
  // No mask is saved with this restart point. A saved one would be put back by the jump and hide
  // whatever the walk had set.
  if (sigsetjmp(context->restartRecord.restartPoint, 0) == 0) {
    manager.callSignalhandlerChainsClassic(context, &info, &state.state);
    ADD_FAILURE() << "no restart";
  }
  // Read before anything else can change it; the test's own mask is then put back, so that a
  // failing expectation does not leave the changed one in force.
  const sigset_t afterRestart = currentMask();
  hostSignalMask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(context->restartRecord.restartAddress, 0x8048700u);
  EXPECT_EQ(context->restartRecord.restartTag.value(), 0x80u);
  EXPECT_EQ(context->interruptedState.address, 0x8048700u);
  EXPECT_EQ(callText(), "MAS");
  EXPECT_EQ(abandonedInstructions, 1);
  // The mark must not outlive its walk, or the next unrelated signal would be taken for an access
  // of the subject.
  EXPECT_EQ(context->subjectAccessFault, 0);
  EXPECT_TRUE(sigismember(&afterRestart, SIGUSR2));
  EXPECT_FALSE(sigismember(&afterRestart, SIGUSR1));

  // No handler takes it (a blocked handler answers PASS_ON).
  resetCalls();
  mechanism.subjectAnswer = PASS_ON;
  // With nobody taking the fault, the error handler runs, then the default action and the crash
  // catcher. Both are recording links here, so the test process survives them.
  EXPECT_EQ(manager.callSignalhandlerChainsClassic(context, &info, &state.state), GOTO_ERROR_STAGE);
  EXPECT_EQ(callText(), "MASD");
  EXPECT_EQ(defaultActionsTaken(), std::vector<int>{SIGUSR1});
  EXPECT_EQ(crashesCaught(), std::vector<int>{SIGUSR1});

  // A later prefilter that repairs the fault ends the walk with nothing abandoned.
  resetCalls();
  abandonedInstructions = 0;
  // Handler 0 runs after the marker. Its answer must win over the mark, and the mark must still be
  // cleared.
  answers()[0] = REQUIRE_RETURN;
  EXPECT_EQ(manager.callSignalhandlerChainsClassic(context, &info, &state.state), REQUIRE_RETURN);
  EXPECT_EQ(callText(), "MA");
  EXPECT_EQ(abandonedInstructions, 0);
  EXPECT_EQ(context->subjectAccessFault, 0);
}

// The same fault at an access of translated code is taken where the code stands: nothing
// is abandoned, and a handler that returns lets the access run again (REQUIRE_RETURN, no
// restart). No handler leaves the default action and the crash catcher as before.
constexpr std::uint64_t TRANSLATED_NIP = 0x9000001000ull;
// Only the exact address the fake state carries counts as translated code, which sends the walk
// down the other branch for the same kind of fault.
bool insideTranslatedCode(std::uint64_t address) { return address == TRANSLATED_NIP; }

TEST_F(SignalWalkTest, TheSubjectsOwnAccessFaultInTranslatedCodeIsTakenWhereItStands) {
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> translated{MachineStateLinks::isTranslatedCode,
                                                                       &insideTranslatedCode};
  const SubjectAccessLinks links;
  SignalManagerAboveOS::addHandler(context, handlerValue(&markSubjectAccess), PREFILTER_SIGNAL, SIGUSR1, true);
  FakeState state(TRANSLATED_NIP);
  const SubjectExecutionState before = context->interruptedState;
  abandonedInstructions = 0;

  // Whether the handler asks for a restart or a return, the walk answers REQUIRE_RETURN. No jump
  // is taken, which is why no restart point is set here.
  for (HandleResponse handlerAnswer : {REQUIRE_RESTART, REQUIRE_RETURN}) {
    resetCalls();
    mechanism.subjectAnswer = handlerAnswer;
    siginfo_t info = makeInfo(SIGUSR1, 1);
    EXPECT_EQ(manager.callSignalhandlerChainsClassic(context, &info, &state.state), REQUIRE_RETURN);
    EXPECT_EQ(callText(), "MAS");
  }
  EXPECT_EQ(abandonedInstructions, 0);
  EXPECT_EQ(context->interruptedState.address, before.address);
  EXPECT_EQ(context->subjectAccessFault, 0);

  resetCalls();
  mechanism.subjectAnswer = PASS_ON;
  siginfo_t info = makeInfo(SIGUSR1, 1);
  EXPECT_EQ(manager.callSignalhandlerChainsClassic(context, &info, &state.state), GOTO_ERROR_STAGE);
  EXPECT_EQ(callText(), "MASD");
  EXPECT_EQ(defaultActionsTaken(), std::vector<int>{SIGUSR1});
  EXPECT_EQ(crashesCaught(), std::vector<int>{SIGUSR1});
}

// Both walks see the normalised fault code from their first stage on.
int codeSeenByPrefilter = 0;
HandleResponse recordCode(siginfo_t* info, ExceptionState*, ThreadContext*) {
  codeSeenByPrefilter = info->si_code;
  // Ends either walk in its first stage, so a code seen here was already normalised before any
  // handler ran.
  return REQUIRE_RETURN;
}

TEST_F(SignalWalkTest, BothWalksNormaliseTheFaultCodeFirst) {
  constexpr std::uint32_t HELD = 0x28000000;
  // Marks the page as known to the address space. The faults below claim that nothing is mapped
  // there, and the normaliser must turn them into protection faults.
  setAddressSpaceIDOfPage(HELD, 0);
  SignalManagerAboveOS::addHandler(context, handlerValue(&recordCode), PREFILTER_SIGNAL, SIGSEGV, false);
  faultCodeNormaliserActive = true;
  FakeState state(0x1000);
  siginfo_t classic = makeInfo(SIGSEGV, SEGV_MAPERR, HELD + 4);
  EXPECT_EQ(manager.callSignalhandlerChainsClassic(context, &classic, &state.state), REQUIRE_RETURN);
  EXPECT_EQ(codeSeenByPrefilter, SEGV_ACCERR);
  // Cleared so that the value from the classic walk cannot satisfy the check on the precise one.
  codeSeenByPrefilter = 0;
  siginfo_t precise = makeInfo(SIGSEGV, SEGV_MAPERR, HELD + 8);
  manager.callSignalhandlerChainsPreciseMode(context, &precise, &state.state);
  EXPECT_EQ(codeSeenByPrefilter, SEGV_ACCERR);
  EXPECT_EQ(mechanism.preciseStates, 0);
}

// Host signal actions reach the mechanism through the calling thread's context.
class DispatchRecorder : public RecordingMechanism {
 public:
  // Stops at the mechanism: no chain is walked, and only the arguments that dispatch passes on are
  // kept.
  HandleResponse handleHostSignal(ThreadContext* context, siginfo_t* info, ExceptionState*) override {
    seenContext = context;
    seenSignal = info->si_signo;
    seenCode = info->si_code;
    return REQUIRE_RETURN;
  }
  ThreadContext* seenContext = nullptr;
  int seenSignal = 0;
  // Starts at -1 so that the 0 expected later must have been passed in by dispatch.
  int seenCode = -1;
};

TEST_F(SignalWalkTest, DispatchUsesTheCallingThreadsContext) {
  DispatchRecorder recorder;
  // Without a siginfo, dispatch has to supply one: it carries the signal number and code 0, so the
  // mechanism never gets a null pointer.
  EXPECT_EQ(dispatchToCurrentContext(&recorder, SIGALRM, nullptr, nullptr), REQUIRE_RETURN);
  EXPECT_EQ(recorder.seenContext, context);
  EXPECT_EQ(recorder.seenSignal, SIGALRM);
  EXPECT_EQ(recorder.seenCode, 0);
  siginfo_t info = makeInfo(SIGUSR2, SI_TKILL);
  dispatchToCurrentContext(&recorder, SIGUSR2, &info, nullptr);
  EXPECT_EQ(recorder.seenCode, SI_TKILL);

  // On the listener thread, the listener's own context.
  RecordingFuse fuse;
  BaseFuse* savedFuse = theFuse;
  theFuse = &fuse;
  ThreadContext* listener = newContext();
  fuse.listenerContext = listener;
  // The listener exists but has another thread's id, so the calling thread must still get its own
  // context.
  fuse.listenerThreadId = currentThreadId() + 1;  // another thread
  dispatchToCurrentContext(&recorder, SIGALRM, nullptr, nullptr);
  EXPECT_EQ(recorder.seenContext, context);
  // The listener records its own context, which says so.
  fuse.listenerThreadId = currentThreadId();
  listener->isListenerThread = 1;
  CommonThreadManager::recordCallingThreadsContext(listener);
  dispatchToCurrentContext(&recorder, SIGALRM, nullptr, nullptr);
  EXPECT_EQ(recorder.seenContext, listener);
  // The record is withdrawn before the listener is deleted, or later lookups on this thread would
  // find a dangling pointer.
  CommonThreadManager::recordCallingThreadsContext(nullptr);
  theFuse = savedFuse;
  delete listener;
  // With its entry gone and no recorded context, the thread cannot be matched, and dispatch ends
  // the process instead of going on without a context.
  threads.removeContext(context);
  EXPECT_EXIT(dispatchToCurrentContext(&recorder, SIGALRM, nullptr, nullptr), ::testing::ExitedWithCode(1),
              "could not find context for tid");
}

// Pending interrupts at safe points.
TEST_F(SignalWalkTest, ASignalRaisedByTheHandlerIsDeliveredInTheSameCall) {
  context->pendingInterruptInfo = makeInfo(SIGUSR1, SI_USER);
  context->interruptPending = 1;
  // The first run of the subject stage leaves SIGUSR2 pending. The core must look at the flag
  // again after each delivery, or that signal would sit until the next safe point.
  mechanism.raiseOnce = SIGUSR2;
  SignalManagerAboveOS::addHandler(context, SUBJECT_HANDLER, SUBJECT_SIGNAL, SIGUSR2, false);
  SubjectExecutionState at(X86CompatibilityTag(0), 0x8049000);
  // False means that no restart is needed. The flag is clear at the end because the second
  // delivery raises nothing more.
  EXPECT_FALSE(manager.handleInterruptCore(at, context));
  EXPECT_EQ(mechanism.delivered, (std::vector<int>{SIGUSR1, SIGUSR2}));
  EXPECT_EQ(context->interruptPending, 0);
  EXPECT_EQ(context->interruptedState.address, 0x8049000u);
}

TEST_F(SignalWalkTest, HandlingAnInterruptEndsInARestartOrTheRunMask) {
  SubjectExecutionState at(X86CompatibilityTag(0x20 | 0x80), 0x804a000);
  // No restart: the run mask, or at run-loop entry GOTO_ERROR_STAGE.
  context->pendingInterruptInfo = makeInfo(SIGUSR1, SI_USER);
  context->interruptPending = 1;
  context->inTranslator = 1;
  EXPECT_EQ(manager.handleInterrupt(at, context, false), PASS_ON);
  EXPECT_EQ(mechanism.runMaskAt, 0x804a000u);
  EXPECT_EQ(context->inTranslator, 0);
  // Zeroed so that a 0 afterwards proves the run mask was not set: at run-loop entry the caller is
  // told through the result instead.
  mechanism.runMaskAt = 0;
  context->interruptPending = 1;
  context->inTranslator = 1;
  EXPECT_EQ(manager.handleInterrupt(at, context, true), GOTO_ERROR_STAGE);
  EXPECT_EQ(mechanism.runMaskAt, 0u);
  EXPECT_EQ(context->inTranslator, 0);
  // A restart goes to the interrupted state without the single-step bit.
  context->interruptPending = 1;
  // The state's tag is 0x20 | 0x80, and the restart must carry 0x80 alone, as the macro checks.
  mechanism.subjectAnswer = REQUIRE_RESTART;
  EXPECT_RESTART_AT(manager.handleInterrupt(at, context, false), 0x804a000u);
}

// Queueing of blocked signals.
// Any blocked signal is queued but an instruction's fault (it would only fault again); a
// kernel's own signal (a timer's, a child's) too.
TEST_F(SignalWalkTest, BlockedSignalsButInstructionFaultsAreQueued) {
  // The two masks hold different signals, so the result of each row shows which of them was
  // consulted.
  HostSignalSet::add(context->subjectSignalMask, SIGUSR1);
  HostSignalSet::add(context->subjectSignalMask, SIGSEGV);
  HostSignalSet::add(context->temporarySubjectSignalMask, SIGUSR2);
  // The temporary mask replaces the permanent one while active and does not add to it: SIGUSR1 is
  // then let through and SIGUSR2 is queued. A blocked signal sent with SI_TKILL goes to the
  // thread's own queue, the others to the process's. An instruction's SIGSEGV passes on even
  // though it is blocked.
  struct Case {
    int signal;
    int code;
    bool temporary;
    HandleResponse answer;
    bool toThread;
  } cases[] = {
      {SIGUSR1, SI_USER, false, REQUIRE_RETURN, false}, {SIGUSR1, SI_QUEUE, false, REQUIRE_RETURN, false},
      {SIGUSR1, SI_TKILL, false, REQUIRE_RETURN, true}, {SIGUSR1, SI_KERNEL, false, REQUIRE_RETURN, false},
      {SIGSEGV, SEGV_MAPERR, false, PASS_ON, false},    {SIGSEGV, SI_USER, false, REQUIRE_RETURN, false},
      // The interpreter's own fault carries its trap number in the top byte.
      {SIGSEGV | (13 << 24), SI_KERNEL, false, PASS_ON, false},
      {SIGUSR2, SI_USER, false, PASS_ON, false},        {SIGUSR2, SI_TKILL, true, REQUIRE_RETURN, true},
      {SIGUSR1, SI_USER, true, PASS_ON, false},
  };
  for (const Case& c : cases) {
    PendingSignalQueue* queues[] = {&context->pendingSignals, &manager.processSignals};
    // With an empty blocked set every queued signal is deliverable, so draining with it leaves
    // both queues empty before each row, and the checks below see only what that row added.
    sigset_t none;
    HostSignalSet::clear(none);
    siginfo_t drained;
    for (PendingSignalQueue* queue : queues) {
      while (queue->dequeueSignal(&none, &drained)) {
      }
    }
    context->temporaryMaskActive = c.temporary;
    siginfo_t info = makeInfo(c.signal, c.code, 0x1000);
    EXPECT_EQ(manager.queueIfBlocked(&info, context), c.answer) << c.signal << " " << c.code;
    bool inThread = context->pendingSignals.hasDeliverableSignal(&none);
    bool inProcess = manager.processSignals.hasDeliverableSignal(&none);
    EXPECT_EQ(inThread, c.answer == REQUIRE_RETURN && c.toThread);
    EXPECT_EQ(inProcess, c.answer == REQUIRE_RETURN && !c.toThread);
  }
  // Had any path kept the lock, it would show here.
  EXPECT_EQ(manager.processSignalsLock, 0u);
}

TEST_F(SignalWalkTest, TheThreadsQueueComesBeforeTheProcesss) {
  // Leaves one signal that stays blocked, one in the process's queue and one in the thread's. They
  // are queued in that order, so arrival order alone cannot explain the thread's signal coming
  // first.
  queueBlockedThenProcessThenThreadSignal(context, &manager.processSignals);
  // SIGTERM comes from the thread's queue, then SIGUSR2 from the process's. The final 0 means
  // nothing more is deliverable, as the signal still queued is blocked.
  int expected[] = {SIGTERM, SIGUSR2, 0};
  for (int signal : expected) {
    // One call makes at most one signal pending. The flag is cleared in place of a delivery, so
    // each pass shows the next choice.
    context->interruptPending = 0;
    SignalManagerAboveOS::setBlockedSignalPendingFromCurrentMask(context);
    EXPECT_EQ(context->interruptPending, signal != 0 ? 1 : 0);
    if (signal != 0) {
      EXPECT_EQ(context->pendingInterruptInfo.si_signo, signal);
    }
  }
}

}  // namespace

}  // namespace signalManagerTest
