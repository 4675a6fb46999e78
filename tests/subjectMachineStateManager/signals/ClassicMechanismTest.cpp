#include <unistd.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SignalTestSupport.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "generationController/common/TranslationLock.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "interpreter/Sx86/InterruptService.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/ScopedLink.h"

namespace classicMechanismTest {

using namespace signaltest;

namespace {

unsigned long currentMaskWord() {
  sigset_t mask;
  hostSignalMask(SIG_SETMASK, nullptr, &mask);
  return mask.__val[0];
}

unsigned long maskWordOf(std::initializer_list<int> signals) {
  sigset_t set;
  HostSignalSet::clear(set);
  for (int signal : signals) HostSignalSet::add(set, signal);
  return set.__val[0];
}

// Every host signal the kernel lets a thread block.
unsigned long allBlockedWord() {
  sigset_t saved;
  SignalManagerAboveOS::blockAllSignals(&saved);
  unsigned long word = currentMaskWord();
  SignalManagerAboveOS::restoreAllSignals(&saved);
  return word;
}

// What the delivery double and the nested run-loop double saw.
struct Observed {
  // Delivery.
  int deliveries = 0;
  ThreadContext* deliveredOn = nullptr;
  ThreadContext* deliveredOriginal = nullptr;
  int deliveredSignal = 0;
  SubjectAddress deliveredAt = 0;
  ExceptionState* deliveredState = nullptr;
  siginfo_t* deliveredInfo = nullptr;
  std::uint32_t deliveredEax = 0;
  unsigned long deliveredSubjectMask = 0;
  unsigned long maskAtDelivery = 0;
  std::uint32_t deliveredAlternateStack = 0;
  // Nested run loop.
  int loops = 0;
  ThreadContext* loopContext = nullptr;
  ThreadContext* registeredInLoop = nullptr;
  SubjectAddress loopAddress = 0;
  unsigned long maskInLoop = 0;
  // Contexts destroyed.
  std::vector<ThreadContext*> released;
};
Observed observed;

// The handler's entry that delivery leaves in the signal context, and its answer.
SubjectAddress handlerEntry = 0;
HandleResponse deliveryAnswer = REQUIRE_RESTART;

HandleResponse fakeDeliverSignal(ThreadContext* context, int signal, SubjectExecutionState interrupted,
                                 ExceptionState* state, siginfo_t* info) {
  ++observed.deliveries;
  observed.deliveredOn = context;
  observed.deliveredOriginal = static_cast<ThreadContext*>(context->getOriginalContext());
  observed.deliveredSignal = signal;
  observed.deliveredAt = interrupted.address;
  observed.deliveredState = state;
  observed.deliveredInfo = info;
  observed.deliveredEax = context->registers[REG_EAX];
  observed.deliveredSubjectMask = context->subjectSignalMask.__val[0];
  observed.maskAtDelivery = currentMaskWord();
  observed.deliveredAlternateStack = context->getSubjectSignalStackPointer();
  // As a handler's sigaltstack would.
  context->setSubjectSignalStackSize(0x3000);
  context->interruptedState = SubjectExecutionState(X86CompatibilityTag(0), handlerEntry);
  return deliveryAnswer;
}

// Where the handler's sigreturn says the interrupted code goes on.
constexpr SubjectAddress SIGRETURN_ADDRESS = 0x1234;

// The nested run loop: the handler's sigreturn leaves it through the mechanism.
int fakeRunLoop(ThreadContext* context, RestartRecord* record) {
  if (sigsetjmp(record->restartPoint, 0) == LEAVE_RUN_LOOP) return LEAVE_RUN_LOOP;
  ++observed.loops;
  observed.loopContext = context;
  observed.registeredInLoop = theThreadManager->getContext();
  observed.loopAddress = record->restartAddress;
  observed.maskInLoop = currentMaskWord();
  theExceptionMechanism->returnToRunLoop(context, SubjectExecutionState(X86CompatibilityTag(0), SIGRETURN_ADDRESS));
  ADD_FAILURE() << "returnToRunLoop returned";
  return 0;
}

void recordRelease(ThreadContext* context) { observed.released.push_back(context); }

bool wasReleased(ThreadContext* context) {
  for (ThreadContext* released : observed.released) {
    if (released == context) return true;
  }
  return false;
}

// A classic mechanism that records the run masks asked for (the restart flag of
// handleInterrupt decides whether one is).
class RecordingClassicMechanism : public ClassicExceptionMechanism {
 public:
  void setRunMask(ThreadContext*, SubjectExecutionState state) override { runMasks.push_back(state.address); }
  std::vector<SubjectAddress> runMasks;
};

class ClassicMechanismTest : public ::testing::Test {
 protected:
  ScopedLink<decltype(MachineStateLinks::deliverSignal)> delivery{MachineStateLinks::deliverSignal, &fakeDeliverSignal};
  ScopedLink<decltype(MachineStateLinks::enterRunLoop)> runLoop{MachineStateLinks::enterRunLoop, &fakeRunLoop};
  ScopedLink<decltype(MachineStateLinks::releaseProcessParts)> release{MachineStateLinks::releaseProcessParts,
                                                                       &recordRelease};

  void SetUp() override {
    observed = Observed();
    handlerEntry = 0;
    deliveryAnswer = REQUIRE_RESTART;
    context = installSignalSingletons(&manager, &mechanism, &threads);
    context->registers[REG_EAX] = 0x12345678;
    // Waiting in a native call: a host signal's handler runs at once.
    context->inTranslator = 0;
    context->inNativeSyscall = 1;
    HostSignalSet::add(context->subjectSignalMask, SIGHUP);
    context->interruptedState = SubjectExecutionState(X86CompatibilityTag(0), 0x8048500);
    context->setSubjectHandler(SIGUSR1, 0x8049000);
    SignalManagerAboveOS::addHandler(context, SUBJECT_HANDLER, SUBJECT_SIGNAL, SIGUSR1, false);
    std::memset(&hostState, 0, sizeof hostState);
  }
  void TearDown() override {
    threads.removeContext(context);
    delete context;
    theSignalManager = nullptr;
    theExceptionMechanism = nullptr;
    theThreadManager = nullptr;
  }

  // runSubjectHandler as the host action calls it: every host signal blocked.
  HandleResponse runHandler(siginfo_t* info, ExceptionState* state) {
    sigset_t saved;
    SignalManagerAboveOS::blockAllSignals(&saved);
    HandleResponse answer = mechanism.runSubjectHandler(info, state, context);
    maskAfterCall = currentMaskWord();
    SignalManagerAboveOS::restoreAllSignals(&saved);
    return answer;
  }

  // A handler's context the subject has left: its frame was at 0x7000 on the thread's stack,
  // ESP is above it now.
  ThreadContext* leftHandlerContext() {
    ThreadContext* left = threads.getOriginalAndSignalContext(nullptr);
    left->inheritFrom(context);
    left->handlerStackLow = 0;
    left->handlerStackHigh = 0x7040;
    left->registers[REG_ESP] = 0x9000;
    left->interruptedState = SubjectExecutionState(X86CompatibilityTag(0x80), 0x8048777);
    return left;
  }

  SignalManagerAboveOS manager;
  RecordingClassicMechanism mechanism;
  TranslatorThreadManager threads;
  ThreadContext* context = nullptr;
  ExceptionState hostState;
  unsigned long maskAfterCall = 0;
};

TEST(ClassicMechanismCreationTest, TheClassicModeWordsAndSets) {
  preciseMechanismActive = true;
  partitionManagerMode = 0;
  ClassicExceptionMechanism mechanism;
  EXPECT_FALSE(preciseMechanismActive);
  EXPECT_EQ(partitionManagerMode, 64u);
  for (unsigned long word : mechanism.signalSet.__val) EXPECT_EQ(word, 0ul);
  EXPECT_EQ(sizeof mechanism.subjectSignalMask * 8, 1024u);
  for (unsigned long word : mechanism.subjectSignalMask.__val) EXPECT_EQ(word, ~0ul);
}

// Creation's raise of the partition-manager mode: only the precise mechanism's word moves,
// and any combination beyond 1 is 63.
TEST(PartitionManagerModeTest, RaisingOrsTheBitsOnlyUnderThePreciseMechanism) {
  struct Case {
    bool precise;
    std::uint32_t before;
    std::uint32_t bits;
    std::uint32_t after;
  };
  const Case cases[] = {
      {false, 64, 8, 64}, {false, 0, 1, 0}, {true, 0, 0, 0},  {true, 0, 1, 1},
      {true, 1, 1, 1},    {true, 0, 8, 63}, {true, 1, 2, 63}, {true, 63, 0x10, 63},
  };
  const bool savedActive = preciseMechanismActive;
  const std::uint32_t savedMode = partitionManagerMode;
  for (const Case& c : cases) {
    preciseMechanismActive = c.precise;
    partitionManagerMode = c.before;
    raisePartitionManagerMode(nullptr, c.bits);
    EXPECT_EQ(partitionManagerMode, c.after) << "precise " << c.precise << " mode " << c.before << " bits " << c.bits;
  }
  preciseMechanismActive = savedActive;
  partitionManagerMode = savedMode;
}

TEST_F(ClassicMechanismTest, HostSignalsTakeTheClassicWalk) {
  SignalManagerAboveOS::addHandler(context, handlerValue(handler(0)), PREFILTER_SIGNAL, SIGUSR2, false);
  SignalManagerAboveOS::addHandler(context, handlerValue(handler(1)), TARGET_SIGNAL, SIGUSR2, false);
  answers()[1] = REQUIRE_RETURN;
  siginfo_t info = makeInfo(SIGUSR2, SI_USER);
  EXPECT_EQ(mechanism.handleHostSignal(context, &info, &hostState), REQUIRE_RETURN);
  EXPECT_EQ(callText(), "AB");
}

// Delivery on a signal context; a handler entry of 0 runs no nested loop.
TEST_F(ClassicMechanismTest, TheHandlerRunsOnASignalContextInARunLoopOfItsOwn) {
  struct Case {
    SubjectAddress entry;
    HandleResponse answer;
  } cases[] = {{0, REQUIRE_RESTART}, {0x8049000, REQUIRE_RETURN}, {0x8049000, REQUIRE_RESTART}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    observed = Observed();
    handlerEntry = c.entry;
    deliveryAnswer = c.answer;
    siginfo_t info = makeInfo(SIGUSR1, SI_USER);
    EXPECT_EQ(runHandler(&info, &hostState), c.answer);

    // Delivery: on a new context standing for the thread, which inherited its state, with
    // every host signal blocked.
    EXPECT_EQ(observed.deliveries, 1);
    ASSERT_NE(observed.deliveredOn, nullptr);
    EXPECT_NE(observed.deliveredOn, context);
    EXPECT_EQ(observed.deliveredOriginal, context);
    EXPECT_EQ(observed.deliveredSignal, SIGUSR1);
    EXPECT_EQ(observed.deliveredAt, 0x8048500u);
    EXPECT_EQ(observed.deliveredState, &hostState);
    EXPECT_EQ(observed.deliveredInfo, &info);
    EXPECT_EQ(observed.deliveredEax, 0x12345678u);
    EXPECT_EQ(observed.deliveredSubjectMask, maskWordOf({SIGHUP}));
    EXPECT_EQ(observed.maskAtDelivery, allBlockedWord());

    // The nested loop only for a handler entry, on the signal context, which the thread
    // manager then gives for the thread.
    if (c.entry == 0) {
      EXPECT_EQ(observed.loops, 0);
    } else {
      EXPECT_EQ(observed.loops, 1);
      EXPECT_EQ(observed.loopContext, observed.deliveredOn);
      EXPECT_EQ(observed.registeredInLoop, observed.deliveredOn);
      EXPECT_EQ(observed.loopAddress, c.entry);
    }

    // Afterwards the thread's own context is back, the signal context is gone and the
    // caller's mask is in force again.
    EXPECT_EQ(threads.getContext(), context);
    EXPECT_TRUE(wasReleased(observed.deliveredOn));
    EXPECT_FALSE(wasReleased(context));
    EXPECT_EQ(maskAfterCall, allBlockedWord());
  }
}

// The host action runs with every signal blocked; the handler must run with the mask of
// the interrupted code, so that a fault in it reaches its host handler.
TEST_F(ClassicMechanismTest, TheNestedLoopRunsWithTheMaskOfTheInterruptedCode) {
  HostSignalSet::clear(hostState.uc_sigmask);
  HostSignalSet::add(hostState.uc_sigmask, SIGUSR2);
  HostSignalSet::add(hostState.uc_sigmask, SIGTERM);
  handlerEntry = 0x8049000;
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  runHandler(&info, &hostState);
  ASSERT_EQ(observed.loops, 1);
  EXPECT_EQ(observed.maskInLoop, maskWordOf({SIGUSR2, SIGTERM}));
  EXPECT_EQ(maskAfterCall, allBlockedWord());

  // Without a host signal context (an interrupt handled at a safe point), the mask the
  // caller had, with the signals the handler's subject mask blocks (SIGHUP here).
  observed = Observed();
  sigset_t only;
  HostSignalSet::clear(only);
  HostSignalSet::add(only, SIGALRM);
  sigset_t saved;
  hostSignalMask(SIG_SETMASK, &only, &saved);
  mechanism.runSubjectHandler(&info, nullptr, context);
  EXPECT_EQ(observed.maskInLoop, maskWordOf({SIGALRM, SIGHUP}));
  EXPECT_EQ(currentMaskWord(), maskWordOf({SIGALRM}));
  hostSignalMask(SIG_SETMASK, &saved, nullptr);
}

// The signal context stands for the same thread: its frame goes on the thread's alternate
// stack, and a change the handler makes to it is the thread's.
TEST_F(ClassicMechanismTest, TheHandlerHasTheThreadsAlternateStack) {
  context->setSubjectSignalStackPointer(0x7000);
  context->setSubjectSignalStackSize(0x2000);
  handlerEntry = 0x8049000;
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  runHandler(&info, &hostState);
  EXPECT_EQ(observed.deliveredAlternateStack, 0x7000u);
  EXPECT_TRUE(wasReleased(observed.deliveredOn));
  EXPECT_EQ(context->getSubjectSignalStackPointer(), 0x7000u);
  EXPECT_EQ(context->getSubjectSignalStackSize(), 0x3000u);
}

TEST_F(ClassicMechanismTest, ResetHandLeavesTheDefaultHandlerForTheNextSignal) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t handlerAfter;
  } cases[] = {{SUBJECT_SA_RESETHAND, SUBJECT_SIG_DFL},
               {SUBJECT_SA_RESETHAND | SUBJECT_SA_ONSTACK | 4, SUBJECT_SIG_DFL},
               {SUBJECT_SA_ONSTACK | 4, 0x8049000},
               {0, 0x8049000}};
  handlerEntry = 0x8049000;
  for (const Case& c : cases) {
    context->setSubjectHandler(SIGUSR1, 0x8049000);
    context->getSignalActionEntry(SIGUSR1)->flags = c.flags;
    siginfo_t info = makeInfo(SIGUSR1, SI_USER);
    runHandler(&info, &hostState);
    EXPECT_EQ(context->getSubjectHandler(SIGUSR1), c.handlerAfter) << std::hex << c.flags;
  }
}

TEST_F(ClassicMechanismTest, ReturningFromTheHandlerLeavesOnlyTheNestedLoop) {
  // The handler's own loop is left with 1; the thread's loop is not touched.
  RestartRecord* outer = &context->restartRecord;
  outer->restartAddress = 0x8048500;
  handlerEntry = 0x8049000;
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  runHandler(&info, &hostState);
  EXPECT_EQ(observed.loops, 1);
  EXPECT_EQ(outer->restartAddress, 0x8048500u);
}

TEST_F(ClassicMechanismTest, HoldingTheTranslationLockIsADeadlock) {
  // The generation controller tells the mechanism who holds the lock.
  EXPECT_EQ(MachineStateLinks::acquireTranslationLocksBeforeFork, &acquireTranslationLocksBeforeFork);
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  EXPECT_EXIT(
      {
        acquireStaticLock(&translationLock, context);
        mechanism.runSubjectHandler(&info, &hostState, context);
      },
      ::testing::ExitedWithCode(1), "Deadlock condition encountered");
  EXPECT_EQ(observed.deliveries, 0);
}

TEST_F(ClassicMechanismTest, RestoringAfterTheHandlerKeepsTheSignalContext) {
  ThreadContext* signalContext = threads.getOriginalAndSignalContext(nullptr);
  ASSERT_EQ(threads.getContext(), signalContext);
  mechanism.restoreContextAfterHandler();
  EXPECT_EQ(threads.getContext(), context);
  EXPECT_FALSE(wasReleased(signalContext));
  delete signalContext;
}

volatile sig_atomic_t raisedSignal = 0;
volatile int raisedCode = 0;
void recordRaised(int signal, siginfo_t* info, void*) {
  raisedSignal = signal;
  raisedCode = info->si_code;
}

TEST_F(ClassicMechanismTest, RaisedSignalsGoToTheHostAndThePreciseStateAndRunMaskAreLeftAlone) {
  struct sigaction action;
  struct sigaction previous;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = &recordRaised;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR2, &action, &previous);
  sigset_t unblock;
  sigset_t saved;
  sigemptyset(&unblock);
  sigaddset(&unblock, SIGUSR2);
  sigprocmask(SIG_UNBLOCK, &unblock, &saved);

  siginfo_t info = makeInfo(SIGUSR2, SI_USER);
  SubjectExecutionState current(X86CompatibilityTag(0), 0x8048600);
  SubjectExecutionState delivery(X86CompatibilityTag(0), 0x8048602);
  raisedSignal = 0;
  mechanism.raiseSubjectSignal(context, &info, current, delivery);
  EXPECT_EQ(raisedSignal, SIGUSR2);
  EXPECT_EQ(raisedCode, SI_TKILL);
  EXPECT_EQ(context->interruptPending, 0);

  sigprocmask(SIG_SETMASK, &saved, nullptr);
  sigaction(SIGUSR2, &previous, nullptr);

  // getPreciseState and the base's setRunMask change nothing.
  ClassicExceptionMechanism plain;
  std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(context),
                                    reinterpret_cast<unsigned char*>(context) + sizeof(ThreadContext));
  unsigned long mask = currentMaskWord();
  plain.getPreciseState(&info, &hostState, context);
  plain.setRunMask(context, current);
  std::vector<unsigned char> after(reinterpret_cast<unsigned char*>(context),
                                   reinterpret_cast<unsigned char*>(context) + sizeof(ThreadContext));
  EXPECT_EQ(before, after);
  EXPECT_EQ(currentMaskWord(), mask);
}

// The fault or trap of an instruction goes to the subject with its own record at its
// delivery state; a handler that returns continues the subject where its sigreturn says
// (through the run loop's restart point), and without a handler the default action follows.
TEST_F(ClassicMechanismTest, RaisedInstructionFaultsReachTheSubjectAtTheirDeliveryState) {
  ScopedLink<decltype(MachineStateLinks::subjectDefaultAction)> defaults{MachineStateLinks::subjectDefaultAction,
                                                                         &recordDefaultAction};
  ScopedLink<decltype(MachineStateLinks::catchCrashSignal)> crash{MachineStateLinks::catchCrashSignal, &recordCrash};
  resetCalls();
  handlerEntry = 0x8049100;
  context->setSubjectHandler(SIGFPE, 0x8049100);
  SignalManagerAboveOS::addHandler(context, SUBJECT_HANDLER, SUBJECT_SIGNAL, SIGFPE, false);
  siginfo_t info = makeInfo(SIGFPE, FPE_INTDIV, 0x8048600);
  const SubjectExecutionState at(X86CompatibilityTag(0x80), 0x8048600);
  if (sigsetjmp(context->restartRecord.restartPoint, 1) == 0) {
    mechanism.raiseSubjectSignal(context, &info, at, at);
    ADD_FAILURE() << "no restart";
  }
  EXPECT_EQ(context->restartRecord.restartAddress, SIGRETURN_ADDRESS);
  EXPECT_EQ(context->restartRecord.restartTag.value(), 0u);
  EXPECT_EQ(observed.deliveries, 1);
  EXPECT_EQ(observed.deliveredSignal, SIGFPE);
  EXPECT_EQ(observed.deliveredAt, 0x8048600u);
  EXPECT_EQ(observed.deliveredInfo, &info);
  EXPECT_EQ(observed.loopAddress, 0x8049100u);
  EXPECT_EQ(threads.getContext(), context);
  EXPECT_TRUE(defaultActionsTaken().empty());

  // The disposition is the default: the subject stage's default action, then the crash
  // catcher, and nothing is delivered.
  SignalManagerAboveOS::addHandler(context, SUBJECT_DEFAULT, SUBJECT_SIGNAL, SIGFPE, false);
  mechanism.raiseSubjectSignal(context, &info, at, at);
  EXPECT_EQ(observed.deliveries, 1);
  EXPECT_EQ(defaultActionsTaken(), std::vector<int>{SIGFPE});
  EXPECT_EQ(crashesCaught(), std::vector<int>{SIGFPE});
}

// A host signal for a subject handler: the thread running subject code takes it at its next
// safe point, where the state is exact (the first pending, a later one queued behind it);
// so does a thread in the translator's own code (a handler must not re-enter it); a thread
// waiting in a native call runs the handler at once.
TEST_F(ClassicMechanismTest, AHostSignalWaitsForTheSafePointUnlessTheThreadIsElsewhere) {
  struct Case {
    const char* what;
    std::uint8_t inTranslator;
    std::uint8_t inNativeCall;
    // The signal manager is walking an instruction fault's chain at an exact state: the
    // mark is that fault's, never a signal's that arrives meanwhile.
    std::uint8_t faultWalk;
    bool waits;
  } const cases[] = {
      {"running subject code", 0, 0, 0, true},
      {"in the translator", 1, 0, 0, true},
      {"in the translator after a native call", 1, 1, 0, true},
      {"in the translator walking a fault's chain", 1, 0, 1, true},
      {"waiting in a native call", 0, 1, 0, false},
  };
  handlerEntry = 0x8049000;
  for (const Case& c : cases) {
    observed = Observed();
    context->inTranslator = c.inTranslator;
    context->inNativeSyscall = c.inNativeCall;
    context->exactDeliveryInProgress = c.faultWalk;
    context->interruptPending = 0;
    siginfo_t info = makeInfo(SIGUSR1, SI_USER);
    EXPECT_EQ(runHandler(&info, &hostState), c.waits ? REQUIRE_RETURN : REQUIRE_RESTART) << c.what;
    EXPECT_EQ(observed.deliveries, c.waits ? 0 : 1) << c.what;
    EXPECT_EQ(context->interruptPending, c.waits ? 1 : 0) << c.what;
    EXPECT_EQ(context->exactDeliveryInProgress, c.faultWalk) << c.what << ": the fault keeps its mark";
    if (c.waits) {
      EXPECT_EQ(context->pendingInterruptInfo.si_signo, SIGUSR1) << c.what;
      // A second one waits in the thread's queue behind it.
      siginfo_t second = makeInfo(SIGUSR2, SI_USER);
      EXPECT_EQ(runHandler(&second, &hostState), REQUIRE_RETURN);
      sigset_t none;
      HostSignalSet::clear(none);
      siginfo_t queued;
      ASSERT_TRUE(context->pendingSignals.dequeueSignal(&none, &queued));
      EXPECT_EQ(queued.si_signo, SIGUSR2);
    }
  }
  context->inTranslator = 0;
  context->inNativeSyscall = 0;
  context->exactDeliveryInProgress = 0;
  context->interruptPending = 0;
}

// A fault of translated code's own access cannot wait for a safe point (the access would
// fault again): its handler runs at once with the subject's registers taken from the host's,
// in a nested loop whose return goes back into the code. Any other signal that finds
// translated code (or the glue around it) running becomes the pending interrupt: the code
// leaves for the run loop at its next exit that may close a loop, an exact state where the
// interrupt is served. Found in the run loop of a handler the subject left, a fault first
// releases that handler: its handler then runs from the loop that is left.
constexpr std::uint64_t TRANSLATED_NIP = 0x9000004000ull, GLUE_NIP = 0x7000001000ull;
bool insideTranslatedCode(std::uint64_t address) { return address == TRANSLATED_NIP; }
bool insideTheGlue(std::uint64_t address) { return address == GLUE_NIP; }
void takeHostsEax(const ExceptionState* state, ThreadContext* context) {
  context->registers[REG_EAX] = static_cast<std::uint32_t>(state->getGpr(24));
}

TEST_F(ClassicMechanismTest, AFaultOfTranslatedCodeRunsItsHandlerAtOnceAnyOtherSignalWaits) {
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> translated{MachineStateLinks::isTranslatedCode,
                                                                       &insideTranslatedCode};
  ScopedLink<decltype(MachineStateLinks::takeTranslatedCodeRegisters)> registers{
      MachineStateLinks::takeTranslatedCodeRegisters, &takeHostsEax};
  ScopedLink<decltype(MachineStateLinks::isGlueCode)> glue{MachineStateLinks::isGlueCode, &insideTheGlue};
  handlerEntry = 0x8049000;
  hostState.setGpr(24, 0xeaeaeaea);
  const struct {
    const char* what;
    int signal, code;
    std::uint64_t nip;
    bool waits;
  } cases[] = {
      {"a fault", SIGSEGV, SEGV_MAPERR, TRANSLATED_NIP, false},
      {"a bus error", SIGBUS, BUS_ADRERR, TRANSLATED_NIP, false},
      {"a timer", SIGALRM, SI_KERNEL, TRANSLATED_NIP, true},
      {"a timer in the glue", SIGALRM, SI_KERNEL, GLUE_NIP, true},
      {"a SIGSEGV sent by a process", SIGSEGV, SI_USER, TRANSLATED_NIP, true},
  };
  for (const auto& c : cases) {
    observed = Observed();
    hostState.setNip(c.nip);
    context->interruptPending = 0;
    context->inTranslator = 0;
    context->inNativeSyscall = 0;
    context->registers[REG_EAX] = 0;
    siginfo_t info = makeInfo(c.signal, c.code);
    EXPECT_EQ(runHandler(&info, &hostState), c.waits ? REQUIRE_RETURN : REQUIRE_RESTART) << c.what;
    EXPECT_EQ(observed.deliveries, c.waits ? 0 : 1) << c.what;
    EXPECT_EQ(observed.loops, c.waits ? 0 : 1) << c.what;
    EXPECT_EQ(context->interruptPending, c.waits ? 1 : 0) << c.what;
    if (c.waits) {
      EXPECT_EQ(context->pendingInterruptInfo.si_signo, c.signal) << c.what;
      EXPECT_EQ(context->registers[REG_EAX], 0u) << c.what << ": the registers are the exit's";
    } else {
      EXPECT_EQ(observed.deliveredEax, 0xeaeaeaeau) << c.what;
    }
    EXPECT_EQ(threads.getContext(), context) << c.what;
  }
  context->interruptPending = 0;

  observed = Observed();
  hostState.setNip(TRANSLATED_NIP);
  ThreadContext* left = leftHandlerContext();
  siginfo_t info = makeInfo(SIGSEGV, SEGV_ACCERR);
  if (sigsetjmp(context->restartRecord.restartPoint, 0) == 0) {
    mechanism.runSubjectHandler(&info, &hostState, left);
    ADD_FAILURE() << "no restart";
  }
  EXPECT_EQ(observed.deliveries, 0);
  EXPECT_TRUE(wasReleased(left));
  EXPECT_EQ(threads.getContext(), context);
  EXPECT_EQ(context->registers[REG_ESP], 0x9000u);
  EXPECT_EQ(context->interruptPending, 1);
  EXPECT_EQ(context->pendingInterruptInfo.si_signo, SIGSEGV);
  context->interruptPending = 0;
}

// Handler contexts the subject left by a longjmp: on the thread's stack, once ESP is above
// the frame's return; on the alternate stack, once ESP is off it. Each hands the subject's
// state (registers, mask, pending signals) to the context it interrupted and goes.
TEST_F(ClassicMechanismTest, HandlersTheSubjectLeftAreReleasedOutwards) {
  struct Case {
    std::uint32_t esp;
    int live;  // 0 the thread's context, 1 the first handler's, 2 the second's
  } const cases[] = {{0x20100, 2}, {0x6000, 1}, {0x7040, 1}, {0x7041, 0}, {0x8000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.esp);
    observed = Observed();
    ThreadContext* contexts[3] = {context, nullptr, nullptr};
    for (int level = 1; level <= 2; ++level) {
      contexts[level] = threads.getOriginalAndSignalContext(nullptr);
      contexts[level]->inheritFrom(contexts[level - 1]);
    }
    // The first handler's frame is at 0x7000 on the thread's stack; the second's on an
    // alternate stack at 0x20000.
    contexts[1]->handlerStackLow = 0;
    contexts[1]->handlerStackHigh = 0x7040;
    contexts[2]->handlerStackLow = 0x20000;
    contexts[2]->handlerStackHigh = 0x24000;
    ThreadContext* current = contexts[2];
    current->registers[REG_ESP] = c.esp;
    current->registers[REG_EAX] = 0xabcd;
    HostSignalSet::clear(current->subjectSignalMask);
    HostSignalSet::add(current->subjectSignalMask, SIGTERM);
    siginfo_t pending = makeInfo(SIGUSR2, SI_USER);
    current->pendingInterruptInfo = pending;
    current->interruptPending = 1;

    ThreadContext* live = mechanism.releaseLeftHandlerContexts(current);
    ASSERT_EQ(live, contexts[c.live]);
    EXPECT_EQ(threads.getContext(), live);
    for (int level = 1; level <= 2; ++level) EXPECT_EQ(wasReleased(contexts[level]), level > c.live) << level;
    EXPECT_EQ(live->registers[REG_ESP], c.esp);
    EXPECT_EQ(live->registers[REG_EAX], 0xabcdu);
    EXPECT_EQ(live->subjectSignalMask.__val[0], maskWordOf({SIGTERM}));
    EXPECT_EQ(live->interruptPending, 1);
    EXPECT_EQ(live->pendingInterruptInfo.si_signo, SIGUSR2);
    // What is left of the chain goes as the thread's sigreturns would take it.
    live->interruptPending = 0;
    for (int level = c.live; level >= 1; --level) {
      threads.restoreContext(true);
    }
    ASSERT_EQ(threads.getContext(), context);
    context->registers[REG_EAX] = 0x12345678;
    HostSignalSet::clear(context->subjectSignalMask);
    HostSignalSet::add(context->subjectSignalMask, SIGHUP);
  }
}

// A delivery at an exact state (a safe point) from a handler the subject left: the handler
// contexts go, and the signal waits for the run loop of the context that is left, restarted
// at the state of the delivery; nothing is delivered on the way.
TEST_F(ClassicMechanismTest, AnExactDeliveryFromALeftHandlerRunsFromTheOuterLoop) {
  ThreadContext* left = leftHandlerContext();
  siginfo_t info = makeInfo(SIGALRM, SI_KERNEL);
  if (sigsetjmp(context->restartRecord.restartPoint, 0) == 0) {
    mechanism.runSubjectHandler(&info, nullptr, left);
    ADD_FAILURE() << "no restart";
  }
  EXPECT_EQ(observed.deliveries, 0);
  EXPECT_TRUE(wasReleased(left));
  EXPECT_EQ(threads.getContext(), context);
  EXPECT_EQ(context->restartRecord.restartAddress, 0x8048777u);
  EXPECT_EQ(context->restartRecord.restartTag.value(), 0x80u);
  EXPECT_EQ(context->registers[REG_ESP], 0x9000u);
  EXPECT_EQ(context->interruptPending, 1);
  EXPECT_EQ(context->pendingInterruptInfo.si_signo, SIGALRM);
  context->interruptPending = 0;
}

// A handler delivered at an exact state that returns: the interrupted context goes on
// with the registers and the state its sigreturn restored.
TEST_F(ClassicMechanismTest, AnExactHandlersReturnGivesItsStateToTheInterruptedContext) {
  handlerEntry = 0x8049000;
  siginfo_t info = makeInfo(SIGUSR1, SI_USER);
  EXPECT_EQ(mechanism.runSubjectHandler(&info, nullptr, context), REQUIRE_RESTART);
  ASSERT_EQ(observed.loops, 1);
  EXPECT_EQ(context->interruptedState.address, SIGRETURN_ADDRESS);
  EXPECT_EQ(threads.getContext(), context);
  EXPECT_TRUE(wasReleased(observed.deliveredOn));
}

// The inherited mask.
TEST(ProgramMaskTest, TheInheritedHostMaskBecomesTheSubjectsMask) {
  EXPECT_EXIT(
      {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigprocmask(SIG_SETMASK, &blocked, nullptr);
        ThreadContext* context = newContext();
        std::memset(&context->subjectSignalMask, 0xff, sizeof context->subjectSignalMask);
        ExceptionMechanism::initialiseProgramMask(context);
        const sigset_t& mask = context->subjectSignalMask;
        bool rest = true;
        for (unsigned word = 1; word < sizeof mask.__val / sizeof mask.__val[0]; ++word) {
          rest = rest && mask.__val[word] == 0;
        }
        _exit(HostSignalSet::contains(mask, SIGUSR1) && !HostSignalSet::contains(mask, SIGUSR2) && rest ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

int failingMaskCall(int, const sigset_t*, sigset_t*) {
  errno = EINVAL;
  return -1;
}

TEST(ProgramMaskDeathTest, AFailureIsAnInternalError) {
  ScopedLink<decltype(ExceptionMechanism::hostMaskCall)> failing{ExceptionMechanism::hostMaskCall, &failingMaskCall};
  ThreadContext* context = newContext();
  EXPECT_EXIT(ExceptionMechanism::initialiseProgramMask(context), ::testing::ExitedWithCode(1), "sigprocmask failed");
  delete context;
}

// The safe-point services.
struct Handled {
  int calls = 0;
  int signal = 0;
  std::uint8_t inTranslator = 0;
  SubjectAddress at = 0;
  bool atomicLockHeld = false;
};
Handled handled;
ThreadContext* atomicOwner = nullptr;

HandleResponse recordHandling(siginfo_t* info, ExceptionState*, ThreadContext* context) {
  ++handled.calls;
  handled.signal = info->si_signo;
  handled.inTranslator = context->inTranslator;
  handled.at = context->interruptedState.address;
  handled.atomicLockHeld = atomicOwner != nullptr && isStaticLockHeldBy(&interpreterAtomicLock, atomicOwner);
  return REQUIRE_RETURN;
}

enum class Service { SAFE_POINT, BLOCK, RELEASING_ATOMIC_LOCK, RUN_LOOP_ENTRY };

class SafePointServiceTest : public ClassicMechanismTest {
 protected:
  void SetUp() override {
    ClassicMechanismTest::SetUp();
    handled = Handled();
    atomicOwner = nullptr;
    for (int signal : {SIGUSR1, SIGUSR2, SIGTERM}) {
      SignalManagerAboveOS::addHandler(context, handlerValue(&recordHandling), TARGET_SIGNAL, signal, true);
    }
  }
  void TearDown() override {
    siginfo_t drained;
    sigset_t none;
    HostSignalSet::clear(none);
    while (context->pendingSignals.dequeueSignal(&none, &drained)) {
    }
    while (manager.processSignals.dequeueSignal(&none, &drained)) {
    }
    ClassicMechanismTest::TearDown();
  }

  // Calls the service as its callers reach it: through the process emulation's and the
  // block code's links, the interpreter's entry, and the run loop's service.
  void call(Service service, SubjectExecutionState state) {
    switch (service) {
      case Service::SAFE_POINT:
        FuseLinks::serviceInterruptAtSafePoint(context, state.tag, state.address);
        break;
      case Service::BLOCK: {
        BasicBlock block(state.address);
        block.compatibilityTag = state.tag;
        TranslationDataLinks::serviceInterruptAtBlock(context, &block, 13);
        break;
      }
      case Service::RELEASING_ATOMIC_LOCK:
        interruptServiceReleasingAtomicLock(state, context, 0);
        break;
      case Service::RUN_LOOP_ENTRY:
        interruptService::serviceInterruptAtRunLoopEntry(state, context);
        break;
    }
  }
};

TEST_F(SafePointServiceTest, OnlyAPendingInterruptIsHandledAndOnlyRunLoopEntryRestarts) {
  const Service services[] = {Service::SAFE_POINT, Service::BLOCK, Service::RELEASING_ATOMIC_LOCK,
                              Service::RUN_LOOP_ENTRY};
  const SubjectExecutionState state(X86CompatibilityTag(0x20), 0x8049abc);
  for (Service service : services) {
    for (bool pending : {false, true}) {
      SCOPED_TRACE(testing::Message() << "service " << static_cast<int>(service) << " pending " << pending);
      handled = Handled();
      mechanism.runMasks.clear();
      context->interruptPending = pending;
      context->pendingInterruptInfo = makeInfo(SIGUSR1, SI_USER);
      context->inTranslator = 1;
      context->inNativeSyscall = 1;  // the mark a native call leaves set
      call(service, state);
      EXPECT_EQ(context->inTranslator, 0);
      EXPECT_EQ(context->inNativeSyscall, 0) << "a host signal in the code that runs next would not wait";
      EXPECT_EQ(context->interruptPending, 0);
      EXPECT_EQ(handled.calls, pending ? 1 : 0);
      if (!pending) {
        EXPECT_TRUE(mechanism.runMasks.empty());
        continue;
      }
      EXPECT_EQ(handled.signal, SIGUSR1);
      EXPECT_EQ(handled.inTranslator, 1);
      EXPECT_EQ(handled.at, 0x8049abcu);
      EXPECT_EQ(context->interruptedState.tag.value(), 0x20u);
      // handleInterrupt's restart flag: the run loop sets the run mask itself.
      if (service == Service::RUN_LOOP_ENTRY) {
        EXPECT_TRUE(mechanism.runMasks.empty());
      } else {
        EXPECT_EQ(mechanism.runMasks, (std::vector<SubjectAddress>{0x8049abc}));
      }
    }
  }
}

TEST_F(SafePointServiceTest, TheAtomicLockIsReleasedOnlyByItsOwnerAndOnlyToHandle) {
  ThreadContext* other = newContext();
  other->threadId = context->threadId + 1;  // the lock records its owner by thread id
  struct Case {
    ThreadContext* owner;
    bool pending;
    bool heldWhileHandled;
    bool heldAfter;
  } cases[] = {
      {context, true, false, false},
      {context, false, false, true},
      {other, true, true, true},
  };
  const SubjectExecutionState state(X86CompatibilityTag(0), 0x8049000);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "own " << (c.owner == context) << " pending " << c.pending);
    handled = Handled();
    atomicOwner = c.owner;
    acquireStaticLock(&interpreterAtomicLock, c.owner);
    context->interruptPending = c.pending;
    context->pendingInterruptInfo = makeInfo(SIGUSR1, SI_USER);
    interruptServiceReleasingAtomicLock(state, context, 0);
    if (c.pending) {
      EXPECT_EQ(handled.calls, 1);
      EXPECT_EQ(handled.atomicLockHeld, c.heldWhileHandled);
    }
    EXPECT_EQ(isStaticLockHeldBy(&interpreterAtomicLock, c.owner), c.heldAfter);
    if (isStaticLockHeldBy(&interpreterAtomicLock, c.owner)) releaseStaticLock(&interpreterAtomicLock, c.owner);
  }
  delete other;
}

TEST_F(SafePointServiceTest, RunLoopEntryTakesAQueuedSignalTheThreadsFirst) {
  queueBlockedThenProcessThenThreadSignal(context, &manager.processSignals);
  const SubjectExecutionState state(X86CompatibilityTag(0), 0x8048000);

  // The other services leave the queues alone.
  context->interruptPending = 0;
  interruptService::serviceInterruptAtSafePoint(state, context);
  EXPECT_EQ(handled.calls, 0);

  for (int expected : {SIGTERM, SIGUSR2, 0}) {
    SCOPED_TRACE(expected);
    handled = Handled();
    context->inTranslator = 1;
    interruptService::serviceInterruptAtRunLoopEntry(state, context);
    EXPECT_EQ(handled.calls, expected != 0 ? 1 : 0);
    if (expected != 0) {
      EXPECT_EQ(handled.signal, expected);
      EXPECT_EQ(handled.at, 0x8048000u);
    }
    EXPECT_EQ(context->inTranslator, 0);
  }

  // An interrupt already pending is handled, and no queued signal is taken with it.
  context->subjectSignalMask = sigset_t();
  context->interruptPending = 1;
  context->pendingInterruptInfo = makeInfo(SIGUSR2, SI_USER);
  handled = Handled();
  interruptService::serviceInterruptAtRunLoopEntry(state, context);
  EXPECT_EQ(handled.calls, 1);
  EXPECT_EQ(handled.signal, SIGUSR2);
  sigset_t none;
  HostSignalSet::clear(none);
  EXPECT_TRUE(context->pendingSignals.hasDeliverableSignal(&none));  // SIGUSR1 still queued
}

}  // namespace

}  // namespace classicMechanismTest
