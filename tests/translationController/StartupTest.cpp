/*
 * Runs the translator's start, hints, exit, fork reset and register copying with doubles in place
 * of the parts that need a daemon or a real program. Subclasses of TranslatorStart override single
 * steps, and scoped links swap functions until the end of a block. Tests that create the
 * singletons or leave the process do so in a child, which reports through its exit status and
 * standard error, because memory changed there is lost to the parent. Doubles used within one
 * process write to the shared events list instead, which a test must clear before it counts on its
 * contents.
 */
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/ChildProcess.h"
#include "RunLoopTestSupport.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "interactiveTools/common/SubjectDebugManager.h"
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "irManager/common/ScopeManager.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FullyPreciseExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationController/common/EditionDefaults.h"
#include "translationController/common/StartupLinks.h"
#include "translationController/common/TargetRegisters.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationController/common/TranslatorConfig.h"
#include "translationController/common/TranslatorExit.h"
#include "translationController/common/TranslatorStart.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/sbc/CacheSettings.h"
#include "translationDataManager/sbc/SbcRepository.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "translationDataManager/subjectCodeManager/SubjectCodeManager.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

using testsupport::statusOfChild;
using testsupport::statusOfChildChecks;

// Lines a test's doubles write, in order.
std::vector<std::string> events;

// An exception mechanism that records what reaches it.
class RecordingMechanism : public ExceptionMechanism {
 public:
  // The pointer is kept, not the text, so the name must outlive the mechanism; the callers here
  // pass string literals. The destructor prints it, which makes the mechanism's place in the order
  // of destruction visible.
  explicit RecordingMechanism(const char* name = "mechanism") : name(name) {}
  ~RecordingMechanism() override { std::fprintf(stderr, "~%s\n", name); }
  HandleResponse handleHostSignal(ThreadContext*, siginfo_t* info, ExceptionState*) override {
    events.push_back("handleHostSignal " + std::to_string(info->si_signo));
    return REQUIRE_RETURN;
  }
  void getPreciseState(siginfo_t*, ExceptionState*, ThreadContext*) override {}
  HandleResponse runSubjectHandler(siginfo_t*, ExceptionState*, ThreadContext*) override { return PASS_ON; }
  void returnToRunLoop(ThreadContext*, SubjectExecutionState) override {}
  void raiseSubjectSignal(ThreadContext*, siginfo_t*, SubjectExecutionState, SubjectExecutionState) override {}
  const char* name;
};

ExceptionMechanism* recordingPrecise() {
  events.push_back("precise");
  return new RecordingMechanism("precise");
}
// Besides recording the call, this double sets the two words as the production factory is expected
// to: precise mechanism off, mode 64. The precise double leaves both words alone.
ExceptionMechanism* recordingClassic() {
  events.push_back("classic");
  preciseMechanismActive = false;
  partitionManagerMode = 64;
  return new RecordingMechanism("classic");
}

// ---------------------------------------------------------------- the order of the steps

// Every step recorded and none carried out.
class RecordedStart : public TranslatorStart {
 public:
  std::vector<std::string> steps;
  // A marker address with no object behind it. It works because the overriding steps take the
  // pointer without ever following it.
  ThreadContext* context = reinterpret_cast<ThreadContext*>(0x1000);

 protected:
  void configure(int, char**, char**) override { steps.push_back("configure"); }
  void swapGlue() override { steps.push_back("swapGlue"); }
  void initialiseGenerationController() override { steps.push_back("genController"); }
  void validateRegisterNames() override { steps.push_back("registerNames"); }
  void createDebugManager() override { steps.push_back("debugManager"); }
  SubjectExecutionState initialiseSubjectMachineState(ThreadContext*) override {
    steps.push_back("subjectMachineState");
    // The address returned here must reach loadInitialPartitions as its entry. 0x8048000 is
    // 134512640 in decimal, the number in the expected list.
    return SubjectExecutionState(X86CompatibilityTag(0x80u), 0x8048000u);
  }
  void recordInitialState(ThreadContext*, SubjectExecutionState) override { steps.push_back("initialState"); }
  void markSubjectStarted() override { steps.push_back("subjectStarted"); }
  void initialisePageSize() override { steps.push_back("pageSize"); }
  void prepareCaches(ThreadContext*) override { steps.push_back("prepareCaches"); }
  void applyHints(ThreadContext*) override { steps.push_back("hints"); }
  void raisePrecisionForCores(ThreadContext*) override { steps.push_back("corePrecision"); }
  void startMemoryConsistencyControl(ThreadContext*) override { steps.push_back("memoryConsistency"); }
  void loadInitialPartitions(ThreadContext*, SubjectAddress entry) override {
    steps.push_back("initialPartitions " + std::to_string(entry));
  }
  void initialiseProgramMask(ThreadContext*) override { steps.push_back("programMask"); }
  int enterRunLoop(ThreadContext*) override {
    steps.push_back("runLoop");
    // Leaving the loop with 1 is what leads on to the removal of the first context, the last step
    // expected.
    return 1;
  }
  void removeFirstContext(ThreadContext*) override { steps.push_back("removeContext"); }
  void createSignalManager() override { steps.push_back("signalManager"); }
  void createThreadManager() override { steps.push_back("threadManager"); }
  ThreadContext* createFirstContext() override {
    steps.push_back("firstContext");
    return context;
  }
  void createRepository() override { steps.push_back("repository"); }
  void createProcessEmulation() override { steps.push_back("processEmulation"); }
  void createExceptionMechanism() override { steps.push_back("exceptionMechanism"); }
  void useAlternateSignalStack(ThreadContext*) override { steps.push_back("alternateStack"); }
  void createCodeManager() override { steps.push_back("codeManager"); }
  void initialiseTranslationLock() override { steps.push_back("translationLock"); }
  void createScopeManager() override { steps.push_back("scopeManager"); }
  void createBackEnd() override { steps.push_back("backEnd"); }
};

// The eighteen steps count createManagers as one: four come before it and thirteen after it. Its
// eleven creations are recorded one by one, so the list has 28 lines. The alternate signal stack
// and the translation lock are among the eleven although they leave no singleton.
TEST(StartupOrder, EighteenStepsWithTheElevenManagersInTheirPlace) {
  RecordedStart start;
  char* argv[] = {nullptr};
  start.run(0, argv, argv);
  const std::vector<std::string> expected = {
      "configure", "swapGlue", "genController", "registerNames",
      // createManagers
      "signalManager", "threadManager", "firstContext", "repository", "processEmulation", "exceptionMechanism",
      "alternateStack", "codeManager", "translationLock", "scopeManager", "backEnd",
      // the rest
      "debugManager", "subjectMachineState", "initialState", "subjectStarted", "pageSize", "prepareCaches", "hints",
      "corePrecision", "memoryConsistency", "initialPartitions 134512640", "programMask", "runLoop", "removeContext"};
  EXPECT_EQ(start.steps, expected);
}

// ---------------------------------------------------------------- a start of the real managers

// The real steps, but for the configuration (switches set by the test), the subject start
// (a fixed state, no daemon) and the run loop (recorded, left with 1).
class LocalStart : public TranslatorStart {
 public:
  SubjectExecutionState entry = SubjectExecutionState(X86CompatibilityTag(0x80u), 0x8048000u);
  bool runTheLoop = false;
  std::vector<std::string> seen;

 protected:
  void configure(int, char**, char**) override {
    applyEditionDefaults();
    // The first context gets no server channel in this start, so the hints must not be asked for.
    // The switch has to be cleared after the edition defaults, which could otherwise set it again.
    JXD_HINTS = false;
    connectStartupLinks();
    // Each entry of seen also notes the value of subjectStarted at that moment, so the list shows
    // between which two steps the flag changes.
    seen.push_back(std::string("configure started=") + (subjectStarted ? "1" : "0"));
  }
  SubjectExecutionState initialiseSubjectMachineState(ThreadContext* context) override {
    seen.push_back(std::string("machineState started=") + (subjectStarted ? "1" : "0"));
    context->serverChannel = nullptr;
    return entry;
  }
  void initialisePageSize() override {
    seen.push_back(std::string("pageSize started=") + (subjectStarted ? "1" : "0"));
    TranslatorStart::initialisePageSize();
  }
  // The line is built from the restart record, not from the entry member, so it proves that the
  // entry state was written into the context before the loop. With runTheLoop set the real loop
  // follows; otherwise 1 is returned at once.
  int enterRunLoop(ThreadContext* context) override {
    char line[96];
    std::snprintf(line, sizeof line, "runLoop %#x tag %#x", context->restartRecord.restartAddress,
                  static_cast<unsigned>(context->restartRecord.restartTag.value()));
    seen.push_back(line);
    if (runTheLoop) return TranslatorStart::enterRunLoop(context);
    return 1;
  }
};

// Links a start test changes.
struct StartLinks {
  // These are installed before the start runs. connectStartupLinks is called inside the start, and
  // the events expected afterwards show that the doubles are still in place then.
  ScopedLink<decltype(StartupLinks::createClassicMechanism)> classic{StartupLinks::createClassicMechanism,
                                                                     &recordingClassic};
  ScopedLink<decltype(StartupLinks::createPreciseMechanism)> precise{StartupLinks::createPreciseMechanism,
                                                                     &recordingPrecise};
};

TEST(StartupManagers, EverySingletonIsMadeOnceAndTheEntryStateRecorded) {
  const int status = statusOfChild([] {
    StartLinks links;
    LocalStart start;
    char* argv[] = {nullptr};
    start.run(0, argv, argv);
    std::vector<std::string> failed;
    // Failed conditions are collected rather than ending the child at the first one, so a single
    // run names all of them on standard error before exit status 2.
    auto check = [&failed](bool condition, const char* what) {
      if (!condition) failed.push_back(what);
    };
    check(theSignalManager != nullptr, "signal manager");
    check(dynamic_cast<TranslatorThreadManager*>(theThreadManager) != nullptr, "thread manager");
    check(theSbcRepository != nullptr, "repository");
    check(theFuse != nullptr, "process emulation");
    // The conventions must be one object, reached both through the process emulation and through
    // the global pointer. The null test comes first because the cast pointer is followed.
    check(theFuse != nullptr && static_cast<Fuse*>(theFuse)->conventions != nullptr &&
              static_cast<Fuse*>(theFuse)->conventions == theSubjectConventions,
          "system-call conventions");
    check(theExceptionMechanism != nullptr, "exception mechanism");
    check(dynamic_cast<SubjectCodeManager*>(theCodeManager) != nullptr, "code manager");
    check(theScopeManager != nullptr, "scope manager");
    check(theBackEnd != nullptr, "back end");
    check(theSubjectDebugManager != nullptr, "debug manager");
    check(subjectStarted, "subjectStarted");
    // The flag is still 0 while the machine state is made and is 1 by the time the page size is
    // set, which places markSubjectStarted between the two.
    check(start.seen == std::vector<std::string>{"configure started=0", "machineState started=0", "pageSize started=1",
                                                 "runLoop 0x8048000 tag 0x80"},
          "steps");
    // The first thread was registered, and removed when its loop was left with 1.
    check(theThreadManager->getNumberOfThreads() == 0, "first context removed");
    // The shipped settings make the fully precise mechanism, with self-checking group blocks.
    check(events == std::vector<std::string>{"precise"}, "precise made once");
    check(DYNAMIC_PRECISE_EXCEPTIONS && SELF_CHECKING_CODE_ALLOWS_GB, "shipped precise settings");
    check(partitionManagerMode != 64, "precise words");
    // The debug manager is published for the reports; the translator's cache settings answer.
    check(ErrorManagerLinks::subjectDebugManager == theSubjectDebugManager, "debug manager published");
    // The settings object must answer with the live word, so its answer is compared with the
    // global and not with a fixed number.
    check(cacheSettings().partitionManagerMode() == partitionManagerMode, "cache settings");
    const bool ok = failed.empty();
    for (const std::string& what : failed) std::fprintf(stderr, "not so: %s\n", what.c_str());
    if (!ok) {
      for (const std::string& line : start.seen) std::fprintf(stderr, "%s\n", line.c_str());
      _exit(2);
    }
  });
  EXPECT_EQ(status, 0);
}

// The code manager of a start whose initial partitions are watched.
class WatchedCodeManager : public SubjectCodeManager {
 public:
  void loadInitialPartitions(ThreadContext* context, std::uint32_t startAddress) override {
    // Whether the lock is held is asked with the context that was passed in, so a lock taken under
    // another context would show as locked=0.
    std::fprintf(stderr, "loadInitialPartitions %#x locked=%d\n", startAddress,
                 isCodeManagerLockHeldBy(context) ? 1 : 0);
  }
};

class WatchedStart : public LocalStart {
 protected:
  void createCodeManager() override { theCodeManager = new WatchedCodeManager(); }
};

TEST(StartupManagers, InitialPartitionsLoadUnderTheCodeManagerLockWithTheEntry) {
  std::string errors;
  const int status = statusOfChild(
      [] {
        StartLinks links;
        WatchedStart start;
        char* argv[] = {nullptr};
        start.run(0, argv, argv);
        // Once the start has returned, the lock must be free: not held in the name of a null
        // context, and its word back at 0. Status 3 tells a lock left taken from other failures.
        if (isStaticLockHeldBy(&codeManagerLock, nullptr) || codeManagerLock != 0) _exit(3);
      },
      &errors);
  EXPECT_EQ(status, 0);
  EXPECT_NE(errors.find("loadInitialPartitions 0x8048000 locked=1\n"), std::string::npos) << errors;
}

TEST(StartupManagers, AnEntryInNoPartitionStillReachesTheRunLoop) {
  // The real code manager has no partition at all: the start goes on to the loop.
  std::string errors;
  const int status = statusOfChild(
      [] {
        StartLinks links;
        LocalStart start;
        start.entry = SubjectExecutionState(X86CompatibilityTag(), 0x12345678u);
        char* argv[] = {nullptr};
        start.run(0, argv, argv);
        // The run-loop line is the last one that LocalStart records, so back() shows the entry
        // address with which the loop was reached.
        std::fprintf(stderr, "%s\n", start.seen.back().c_str());
      },
      &errors);
  EXPECT_EQ(status, 0);
  EXPECT_NE(errors.find("runLoop 0x12345678"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("Fatal error"), std::string::npos) << errors;
}

// Shows which mechanism createManagers makes.
class MechanismOnly : public TranslatorStart {
 public:
  using TranslatorStart::createExceptionMechanism;
};

TEST(StartupManagers, TheMechanismFollowsThePreciseSwitches) {
  struct Case {
    bool preciseMode, dynamic;
    const char* made;
  };
  // Either switch alone is enough for the precise mechanism. The classic one is made only when
  // both are off.
  const Case cases[] = {{true, true, "precise"}, {true, false, "precise"}, {false, true, "precise"},
                        {false, false, "classic"}};
  for (const Case& c : cases) {
    StartLinks links;
    events.clear();
    PRECISE_MODE = c.preciseMode;
    DYNAMIC_PRECISE_EXCEPTIONS = c.dynamic;
    MechanismOnly start;
    start.createExceptionMechanism();
    EXPECT_EQ(events, std::vector<std::string>{c.made}) << c.preciseMode << c.dynamic;
    // Each pass stores a new mechanism in the same global, so the previous one is deleted and the
    // pointer cleared first.
    delete theExceptionMechanism;
    theExceptionMechanism = nullptr;
  }
  // The switches are globals with no guard around them, so they are turned off by hand for the
  // tests that follow.
  PRECISE_MODE = false;
  DYNAMIC_PRECISE_EXCEPTIONS = false;
}

TEST(StartupManagers, BothSwitchesOffMakeTheClassicMechanism) {
  PRECISE_MODE = false;
  DYNAMIC_PRECISE_EXCEPTIONS = false;
  // Both words start with the opposite of what is expected, so the checks below can pass only if
  // the factory has written them.
  preciseMechanismActive = true;
  partitionManagerMode = 0;
  MechanismOnly start;
  start.createExceptionMechanism();  // the production factory
  auto* classic = dynamic_cast<ClassicExceptionMechanism*>(theExceptionMechanism);
  ASSERT_NE(classic, nullptr);
  EXPECT_EQ(partitionManagerMode, 64u);
  EXPECT_FALSE(preciseMechanismActive);
  // The subject mask has 1024 bits, which is 128 bytes, and each of them must start as 0xFF. The
  // mechanism's own signal set must start empty for signals 1 to 64.
  EXPECT_EQ(sizeof classic->subjectSignalMask * 8, 1024u);
  const unsigned char* maskBytes = reinterpret_cast<const unsigned char*>(&classic->subjectSignalMask);
  for (std::size_t i = 0; i < sizeof classic->subjectSignalMask; ++i) ASSERT_EQ(maskBytes[i], 0xFF) << i;
  for (int bit = 1; bit <= 64; ++bit) EXPECT_EQ(sigismember(&classic->signalSet, bit), 0) << bit;
  delete theExceptionMechanism;
  theExceptionMechanism = nullptr;
}

// The production factory under the precise switches: the fully precise mechanism, at mode
// 63 with PRECISE_MODE and 0 with the dynamic switch alone, with the host action of the
// safe-point signal installed.
TEST(StartupManagers, ThePreciseSwitchesMakeTheFullyPreciseMechanism) {
  const int status = statusOfChildChecks([] {
    // The host's own actions: no process emulation is made here.
    ScopedLink<decltype(MachineStateLinks::setTargetSigaction)> actions{
        MachineStateLinks::setTargetSigaction,
        [](int signal, const struct sigaction* action, struct sigaction* previous) {
          return sigaction(signal, action, previous);
        }};
    theSignalManager = new SignalManagerAboveOS();
    theThreadManager = new TranslatorThreadManager();
    theThreadManager->addContext(CommonThreadManager::createMainContext());
    struct Case {
      bool preciseMode, dynamic;
      std::uint32_t mode;
    };
    for (const Case& c : {Case{true, false, 63}, Case{false, true, 0}, Case{true, true, 63}}) {
      PRECISE_MODE = c.preciseMode;
      DYNAMIC_PRECISE_EXCEPTIONS = c.dynamic;
      MechanismOnly start;
      start.createExceptionMechanism();
      EXPECT_NE(dynamic_cast<FullyPreciseExceptionMechanism*>(theExceptionMechanism), nullptr);
      EXPECT_TRUE(preciseMechanismActive);
      EXPECT_EQ(partitionManagerMode, c.mode);
      struct sigaction action;
      // With a null new action the call changes nothing and only returns the current one. The two
      // flags are masked out for the comparison, so other flag bits may be set without failing the
      // test.
      ASSERT_EQ(sigaction(INTERP_ONLY_SIGNAL, nullptr, &action), 0);
      EXPECT_EQ(action.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
      delete theExceptionMechanism;
      theExceptionMechanism = nullptr;
    }
  });
  EXPECT_EQ(status, 0);
}

TEST(StartupLinksConnected, SignalsCodeSizeAndCacheSettingsReachTheirOwners) {
  const int status = statusOfChild([] {
    connectStartupLinks();
    RecordingMechanism mechanism;
    theExceptionMechanism = &mechanism;
    theThreadManager = new TranslatorThreadManager();
    ThreadContext* context = CommonThreadManager::createMainContext();
    theThreadManager->addContext(context);
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGUSR1;
    // No signal is raised. The link is called as a handler would be, and the call must arrive at
    // the mechanism's handleHostSignal with SIGUSR1, which is 10 here.
    MachineStateLinks::hostSignalDispatch(SIGUSR1, &info, nullptr);
    bool ok = events == std::vector<std::string>{"handleHostSignal 10"};
    ok = ok && MemoryManagementLinks::subjectCodeSize == &RangeMemoryManager::totalExecutableLength;
    ok = ok && cacheSettings().x87PrecisionType() == X87_PRECISION_TYPE;
    theExceptionMechanism = nullptr;
    // _exit leaves without running the destructors of the locals, among them the mechanism on the
    // stack, or handlers inherited from the test process.
    _exit(ok ? 0 : 2);
  });
  EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------- leaving the loop

BasicBlock* blockAtZero = nullptr;
BasicBlock* firstBlockAtZero(ThreadContext*, SubjectAddress, X86CompatibilityTag*) { return blockAtZero; }

// Stands in for the program's start function. The default entry state and the double for the first
// block make the real loop return. The count printed afterwards shows whether the first context
// was removed, and the 1 returned is what the caller must turn into the fatal error.
int startLeavingTheLoop(int, char**, char**) {
  LocalStart start;
  start.runTheLoop = true;
  start.entry = SubjectExecutionState();
  char* argv[] = {nullptr};
  start.run(0, argv, argv);
  std::fprintf(stderr, "contexts left %u\n", theThreadManager->getNumberOfThreads());
  return 1;
}

TEST(StartupLeaving, TheLoopLeftWithOneEndsWithFatalError) {
  // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char directory[] = "/tmp/fatal.XXXXXX";
  ASSERT_NE(mkdtemp(directory), nullptr);
  std::string errors;
  const int status = statusOfChild(
      [&] {
        StartLinks links;
        runlooptest::ServicesGuard services;
        static BasicBlock atZero(0u);
        blockAtZero = &atZero;
        RunLoopLinks::interpretFirstBlock = &firstBlockAtZero;
        LOGFILE_PATH = directory;
        // runTranslatorProgram reaches the start through this link, so the double replaces the
        // start alone and the handling of its result stays real.
        FuseLinks::startTranslator = &startLeavingTheLoop;
        char* argv[] = {nullptr};
        runTranslatorProgram(0, argv, argv);
      },
      &errors);
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find("contexts left 0\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("[Brannok Vexa][Error: 0013]"), std::string::npos) << errors;
  // The internal error's record is in the log.
  EXPECT_EQ(std::system((std::string("grep -rq 'Fatal error' ") + directory).c_str()), 0);
  std::system((std::string("rm -rf ") + directory).c_str());
}

// ---------------------------------------------------------------- hints

HintMap* answeredHints = nullptr;
// Records the inode it was asked for and hands out the map set by the test. The context is
// ignored, which is why the tests can pass null.
HintMap* fakeGetHints(ThreadContext*, ino_t inode) {
  events.push_back("getHints " + std::to_string(inode));
  return answeredHints;
}
void fakeSetPartitionManagerMode(ThreadContext*, std::uint32_t mode) {
  events.push_back("setPartitionManagerMode " + std::to_string(mode));
}
ino_t fakeInode() { return 77; }

struct HintLinks {
  ScopedLink<decltype(StartupLinks::getHints)> get{StartupLinks::getHints, &fakeGetHints};
  ScopedLink<decltype(StartupLinks::setPartitionManagerMode)> mode{StartupLinks::setPartitionManagerMode,
                                                                   &fakeSetPartitionManagerMode};
  ScopedLink<decltype(StartupLinks::programInode)> inode{StartupLinks::programInode, &fakeInode};
};

class HintsOnly : public TranslatorStart {
 public:
  using TranslatorStart::applyHints;
};

// Hint types are the keys and hint values the data, as applyHints looks them up: {{0, 5}} gives
// type 0 the value 5.
HintMap* hintsOf(std::vector<std::pair<unsigned, unsigned>> pairs) {
  HintMap* map = new HintMap(HINT_MAP_BUCKETS);
  for (const auto& pair : pairs) map->add(pair.first, pair.second);
  return map;
}

// An empty events list proves that not even getHints was called, and partitionSyncMode must keep
// the value it had.
TEST(StartupHints, WithTheSwitchOffNothingIsAsked) {
  HintLinks links;
  events.clear();
  JXD_HINTS = false;
  partitionSyncMode = false;
  HintsOnly().applyHints(nullptr);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(partitionSyncMode);
}

TEST(StartupHints, EachTypeAppliesAsItsSwitchesSay) {
  struct Case {
    std::vector<std::pair<unsigned, unsigned>> hints;
    bool dynamicPrecise, dynamicConsistency;
    std::vector<std::string> calls;  // after getHints
    std::int32_t consistencyMode;    // from 9 before
    bool syncMode;                   // from true before
  };
  // Type 0 leads to a call only for a positive value under the precise switch: 5 is passed on, 0
  // and -1 are not. Type 1 overwrites the consistency mode under its own switch, even with 0. Type
  // 2 needs no switch, and any value but 0 turns sync mode on. A missing type 2 turns it off, as
  // the first rows show.
  const Case cases[] = {
      {{{0, 5}}, true, false, {"setPartitionManagerMode 5"}, 9, false},
      {{{0, 0}}, true, false, {}, 9, false},
      {{{0, 0xFFFFFFFF}}, true, false, {}, 9, false},  // read as signed: -1
      {{{0, 5}}, false, false, {}, 9, false},
      {{{1, 2}}, false, true, {}, 2, false},
      {{{1, 0}}, false, true, {}, 0, false},  // also when 0
      {{}, false, true, {}, 0, false},        // absent reads as 0
      {{{1, 2}}, false, false, {}, 9, false},
      {{{2, 7}}, false, false, {}, 9, true},
      {{{2, 0}}, false, false, {}, 9, false},
      {{{0, 63}, {1, 1}, {2, 1}}, true, true, {"setPartitionManagerMode 63"}, 1, true},
  };
  for (const Case& c : cases) {
    HintLinks links;
    events.clear();
    JXD_HINTS = true;
    DYNAMIC_PRECISE_EXCEPTIONS = c.dynamicPrecise;
    DYNAMIC_MEMORY_CONSISTENCY = c.dynamicConsistency;
    // The words start at values that tell a write from none: 9 is no hint value in the table, so 9
    // afterwards means the mode was left alone, and sync mode starts as true so that a false must
    // have been written.
    memoryConsistencyMode = 9;
    partitionSyncMode = true;
    answeredHints = hintsOf(c.hints);
    HintsOnly().applyHints(nullptr);
    // The hints are fetched exactly once per start, with the inode given by the link, before any
    // of them is applied.
    std::vector<std::string> expected = {"getHints 77"};
    expected.insert(expected.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(events, expected);
    EXPECT_EQ(memoryConsistencyMode, c.consistencyMode);
    EXPECT_EQ(partitionSyncMode, c.syncMode);
  }
  DYNAMIC_PRECISE_EXCEPTIONS = false;
  DYNAMIC_MEMORY_CONSISTENCY = false;
  memoryConsistencyMode = 0;
  partitionSyncMode = false;
}

// ---------------------------------------------------------------- exit

void fakeSetHints(ThreadContext*, ino_t inode, HintMap* hints) {
  sigset_t current;
  // With a null set this changes nothing and only reads the mask in force. SIGUSR1 and SIGTERM
  // serve as samples: blocked=1 needs both to be blocked at the moment the hints are sent.
  sigprocmask(SIG_SETMASK, nullptr, &current);
  std::string line = "setHints " + std::to_string(inode) + " blocked=" +
                     (sigismember(&current, SIGUSR1) && sigismember(&current, SIGTERM) ? "1" : "0");
  for (unsigned type = 0; type < 3; ++type) {
    // lookup gives null for a type that is absent, which is printed as a dash. The count printed
    // at the end would reveal a hint of any further type.
    unsigned* value = hints->lookup(type);
    line += " " + std::to_string(type) + ":" + (value != nullptr ? std::to_string(*value) : "-");
  }
  line += " count=" + std::to_string(hints->size());
  std::fprintf(stderr, "%s\n", line.c_str());
}
void fakeNotifyExit(ThreadContext*) { std::fprintf(stderr, "notifyExit\n"); }

class SavingCodeManager : public SubjectCodeManager {
 public:
  ~SavingCodeManager() override { std::fprintf(stderr, "~codeManager\n"); }
  void saveAllPartitionCaches(ThreadContext* context) override {
    // Only the state of the lock is reported and nothing is saved. It is asked with the context
    // passed in, so locked=1 means that the exiting thread itself holds the lock.
    std::fprintf(stderr, "saveAllPartitionCaches locked=%d\n", isCodeManagerLockHeldBy(context) ? 1 : 0);
  }
};

struct ExitLinks {
  ScopedLink<decltype(StartupLinks::setHints)> set{StartupLinks::setHints, &fakeSetHints};
  ScopedLink<decltype(StartupLinks::notifyExit)> exit{StartupLinks::notifyExit, &fakeNotifyExit};
  ScopedLink<decltype(StartupLinks::programInode)> inode{StartupLinks::programInode, &fakeInode};
};

TEST(StartupExit, HintsAreSentAndWithTheSaveFlagCachesSavedAndGoodbyeSaid) {
  struct Case {
    bool save, jxdHints;
    std::string expected;
  };
  // The second row turns off both the save flag and JXD_HINTS. The hints are still sent, while the
  // saving of the caches and the goodbye are gone. In both rows type 0 carries the
  // partition-manager mode 64 and type 2 the sync mode as 1.
  const Case cases[] = {
      {true, true,
       "setHints 77 blocked=1 0:64 1:0 2:1 count=3\nsaveAllPartitionCaches locked=1\nnotifyExit\n"},
      {false, false, "setHints 77 blocked=1 0:64 1:0 2:1 count=3\n"},
  };
  for (const Case& c : cases) {
    std::string errors;
    const int status = statusOfChild(
        [&] {
          ExitLinks links;
          JXD_HINTS = c.jxdHints;
          // With fast exit the singletons are not destroyed, so the code manager's destructor line
          // stays out of the text that is compared whole.
          ErrorManagerLinks::FAST_EXIT = true;
          partitionManagerMode = 64;
          partitionSyncMode = true;
          memoryConsistencyMode = 2;  // hint 1 is 0 whatever the mode
          theCodeManager = new SavingCodeManager();
          ThreadContext* context = runlooptest::newContext();
          // This call does not return. Its 42 must come out as the exit status of the child.
          exitSubjectProcess(context, 42, c.save);
        },
        &errors);
    EXPECT_EQ(status, 42);
    EXPECT_EQ(errors, c.expected) << c.save;
  }
}

// Singletons whose destruction is shown on standard error.
class ShownBackEnd : public BackEnd {
 public:
  ~ShownBackEnd() override { std::fprintf(stderr, "~backEnd\n"); }
};
class ShownScopeManager : public ScopeManager {
 public:
  ~ShownScopeManager() override { std::fprintf(stderr, "~scopeManager\n"); }
};
class ShownRepository : public SbcRepository {
 public:
  ~ShownRepository() override { std::fprintf(stderr, "~repository\n"); }
};
class ShownFront : public TranslatorConfig {
 public:
  ~ShownFront() override { std::fprintf(stderr, "~configurationFront\n"); }
};
class ShownThreadManager : public TranslatorThreadManager {
 public:
  ~ShownThreadManager() override { std::fprintf(stderr, "~threadManager\n"); }
};
class ShownSignalManager : public SignalManagerAboveOS {
 public:
  ~ShownSignalManager() override { std::fprintf(stderr, "~signalManager\n"); }
};
class ShownFuse : public Fuse {
 public:
  ~ShownFuse() override { std::fprintf(stderr, "~processEmulation\n"); }
};
class ShownDebugManager : public SubjectDebugManager {
 public:
  ~ShownDebugManager() override { std::fprintf(stderr, "~debugManager\n"); }
};

// Every one of the ten singletons gets a class that prints a line when destroyed, so both exit
// tests can read from standard error what was deleted. The mechanism is the recording one under
// another name, and the debug manager is published rather than assigned so that the report link is
// set as well.
void installShownSingletons() {
  theBackEnd = new ShownBackEnd();
  theScopeManager = new ShownScopeManager();
  theCodeManager = new SavingCodeManager();
  theSbcRepository = new ShownRepository();
  theExceptionMechanism = new RecordingMechanism("exceptionMechanism");
  translatorConfig = new ShownFront();
  theThreadManager = new ShownThreadManager();
  theSignalManager = new ShownSignalManager();
  theFuse = new ShownFuse();
  publishSubjectDebugManager(new ShownDebugManager());
}

TEST(StartupExit, WithoutFastExitTheTenSingletonsGoInOrder) {
  std::string errors;
  const int status = statusOfChild(
      [] {
        installShownSingletons();
        ErrorManagerLinks::FAST_EXIT = false;
        shutdownTranslator(7);
      },
      &errors);
  EXPECT_EQ(status, 7);
  // The text is compared whole: a singleton missing, deleted twice or out of its place fails the
  // test, and so does any other output during the shutdown.
  EXPECT_EQ(errors,
            "~backEnd\n~scopeManager\n~codeManager\n~repository\n~exceptionMechanism\n~configurationFront\n"
            "~threadManager\n~signalManager\n~processEmulation\n~debugManager\n");
}

TEST(StartupExit, WithFastExitNothingIsDeletedAndTheProcessLeavesAtOnce) {
  std::string errors;
  const int status = statusOfChild(
      [] {
        installShownSingletons();
        ErrorManagerLinks::FAST_EXIT = true;
        // The handler would print if the process left through exit. Empty output therefore shows
        // both that no destructor ran and that the normal exit processing was skipped.
        std::atexit([] { std::fprintf(stderr, "exit handler\n"); });
        shutdownTranslator(9);
      },
      &errors);
  EXPECT_EQ(status, 9);
  EXPECT_EQ(errors, "");
}

// ---------------------------------------------------------------- fork

int subPageReapplied = 0;
void countSubPageReapply() { ++subPageReapplied; }

TEST(StartupFork, TheChildIsTheMainThreadAndSetsItsSubPageRightsAgain) {
  const int status = statusOfChild([] {
    ScopedLink<decltype(StartupLinks::reapplySubPageProtection)> reapply{StartupLinks::reapplySubPageProtection,
                                                                         &countSubPageReapply};
    // Starts from an id that is not the child's own, so the check can pass only if the handler has
    // replaced it. In a process's main thread the thread id equals getpid().
    mainThreadTid = 1;
    // In mode 0 the consistency reset has no affinity to write back, which keeps the host's
    // scheduling out of this test.
    memoryConsistencyMode = 0;
    FuseLinks::handleForkInChild();  // the system calls reach it so
    _exit(mainThreadTid == getpid() && subPageReapplied == 1 ? 0 : 2);
  });
  EXPECT_EQ(status, 0);
}

// ---------------------------------------------------------------- registers

// A signal context with distinct values in every register.
struct SyntheticState {
  ExceptionState state;
  // The state's v_regs points to this member of the same object. A copied SyntheticState would
  // still point into the original, so the tests use each one where it was made.
  vrregset_t vectors;  // where v_regs points

  SyntheticState() {
    std::memset(&state, 0, sizeof state);
    std::memset(&vectors, 0, sizeof vectors);
    for (unsigned n = 0; n < 32; ++n) {
      // The upper half is filled as well, so a copy that took more than the low 32 bits would
      // show. Register 31 holds 0x101F in its low word.
      state.setGpr(n, 0xAB00000000000000ull | (0x1000u + n));
      double value = 100.0 + n;
      std::memcpy(&state.uc_mcontext.fp_regs[n], &value, sizeof value);
      // Each byte combines the register number and the byte's position, cut to 8 bits: register
      // 24, byte 3 gives 0x183 and is stored as 0x83.
      for (unsigned b = 0; b < 16; ++b) reinterpret_cast<unsigned char*>(vectors.vrregs[n])[b] = (n << 4) | b;
    }
    state.uc_mcontext.v_regs = &vectors;
  }
};

TEST(StartupRegisters, PinnedHostRegistersReachTheRegisterFileInTheRunOrder) {
  for (std::uint32_t mode : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    SyntheticState synthetic;
    // A value whose four bytes differ, so that a byte swap is visible: EAX must read 0x12345678 in
    // natural order and 0x78563412 in swapped order.
    synthetic.state.setGpr(24, 0xFFFFFFFF12345678ull);
    double two = 2.5;
    std::memcpy(&synthetic.state.uc_mcontext.fp_regs[24], &two, sizeof two);
    ThreadContext* context = runlooptest::newContext();
    // The fill marks words the copy does not touch. Those that still read 0xEEEEEEEE afterwards
    // were left alone.
    std::memset(context->registers, 0xEE, sizeof context->registers);
    swapMode = mode;
    SSE_ENABLED = true;
    copyTargetRegistersToSubjectState(&synthetic.state, context);
    // The mode is a global that the copy reads, so it goes back to natural at once, before any
    // check, and later tests are not run in swapped order.
    swapMode = SWAP_MODE_NATURAL;
    const bool swapped = mode == SWAP_MODE_SWAPPED;

    EXPECT_EQ(context->registers[REG_EAX], swapped ? 0x78563412u : 0x12345678u) << mode;
    EXPECT_EQ(context->registers[REG_EDI], swapped ? __builtin_bswap32(0x101Fu) : 0x101Fu) << mode;
    std::uint64_t bits;
    std::memcpy(&bits, &context->registers[REG_FP0], sizeof bits);
    EXPECT_EQ(bits, swapped ? __builtin_bswap64(runlooptest::bitsOf(2.5)) : runlooptest::bitsOf(2.5)) << mode;
    std::memcpy(&bits, &context->registers[REG_XMM0_FP_L], sizeof bits);
    // 116.0 is 100 + 16, the value of floating-point register 16, which holds the low part of the
    // first XMM register.
    EXPECT_EQ(bits, swapped ? __builtin_bswap64(runlooptest::bitsOf(116.0)) : runlooptest::bitsOf(116.0)) << mode;
    const unsigned char* xmm0 = reinterpret_cast<const unsigned char*>(&context->xmmArea[REG_XMM0]);
    const unsigned char* xmm7 = reinterpret_cast<const unsigned char*>(&context->xmmArea[REG_XMM0 + 28]);
    for (unsigned b = 0; b < 16; ++b) {
      // In swapped order all 16 bytes are reversed as one unit, not word by word: byte 0 of xmm0
      // comes from byte 15 of vector register 24 and must be 0x8F.
      const unsigned from = swapped ? 15 - b : b;
      EXPECT_EQ(xmm0[b], static_cast<unsigned char>((24u << 4) | from)) << mode << " byte " << b;
      EXPECT_EQ(xmm7[b], static_cast<unsigned char>((31u << 4) | from)) << mode << " byte " << b;
    }
    // Registers no host register holds are left alone.
    EXPECT_EQ(context->registers[REG_EIP], 0xEEEEEEEEu);
    EXPECT_EQ(context->registers[REG_ES], 0xEEEEEEEEu);
    EXPECT_EQ(context->registers[REG_MM0], 0xEEEEEEEEu);
  }
  // Without SSE the XMM registers are not pinned, so their words are not the host's.
  SyntheticState synthetic;
  ThreadContext* context = runlooptest::newContext();
  std::memset(context->registers, 0xEE, sizeof context->registers);
  SSE_ENABLED = false;
  copyTargetRegistersToSubjectState(&synthetic.state, context);
  SSE_ENABLED = true;
  // Here register 24 keeps its default, 0x1000 + 24 = 0x1018. The general registers are still
  // copied, while both places for XMM values must keep the fill.
  EXPECT_EQ(context->registers[REG_EAX], 0x1018u);
  EXPECT_EQ(context->registers[REG_XMM0_FP_L], 0xEEEEEEEEu);
  EXPECT_EQ(context->xmmArea[REG_XMM0], 0xEEEEEEEEu);
}

std::string dumped;
// Has the signature of a report writer and appends each formatted piece to dumped, which a test
// has to clear first. A single piece is cut at 255 characters.
bool captureDump(const char* format, ...) {
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  dumped += line;
  return true;
}

std::string expectedRegisterPart(const ExceptionState& state) {
  std::string text = "--- Target integer register dump ---\n";
  char line[64];
  for (int n = 0; n < 32; ++n) {
    std::snprintf(line, sizeof line, "r%d:\t%016lx\n", n, state.getGpr(n));
    text += line;
  }
  const char* names[] = {"nip", "ctr", "lnk", "xer", "ccr"};
  for (int i = 0; i < 5; ++i) {
    // The indices are not consecutive: nip is read from 32, and ctr, lnk, xer and ccr from 35 to
    // 38. For ctr, i is 1 and the index 32 + 3.
    std::snprintf(line, sizeof line, "%s:\t%016lx\n", names[i], state.getGpr(32 + (i == 0 ? 0 : i + 2)));
    text += line;
  }
  return text + "--- End of target integer register dump ---\n\n";
}

TEST(StartupRegisters, TheDumpWritesTheRegistersAndTheWordsAroundTheStackPointer) {
  SyntheticState synthetic;
  std::uint64_t stack[64];
  for (unsigned i = 0; i < 64; ++i) stack[i] = 0x5100000000000000ull + i;
  // The stack pointer is set to the middle of the array. 128 bytes are 16 words, so the dump
  // covers elements 16 to 48, both included, and each address it reads lies inside the array.
  const std::uint64_t sp = reinterpret_cast<std::uint64_t>(&stack[32]);
  synthetic.state.setGpr(1, sp);
  synthetic.state.setGpr(32, 0x10001234);
  synthetic.state.setGpr(35, 0x35);
  synthetic.state.setGpr(36, 0x36);
  synthetic.state.setGpr(37, 0x37);
  synthetic.state.setGpr(38, 0x38);
  dumped.clear();
  writeTargetRegisterDump(&synthetic.state, &captureDump);

  std::string expected = expectedRegisterPart(synthetic.state);
  char line[96];
  expected += "--- Target stack dump from $sp-128 to $sp+128 ---\n";
  std::snprintf(line, sizeof line, "--- Sigcontext says $sp has address 0x%016lx ---\n", sp);
  expected += line;
  for (unsigned i = 16; i <= 48; ++i) {  // 33 words
    std::snprintf(line, sizeof line, "0x%016lx: 0x%016lx\n", reinterpret_cast<std::uint64_t>(&stack[i]), stack[i]);
    expected += line;
  }
  expected += "--- End of target stack dump ---\n\n";
  EXPECT_EQ(dumped, expected);
  // Checks the special registers once more against fixed text, since the expected string above is
  // built with the same getGpr indices and would not reveal a wrong one.
  EXPECT_NE(dumped.find("nip:\t0000000010001234\nctr:\t0000000000000035\nlnk:\t0000000000000036\n"
                        "xer:\t0000000000000037\nccr:\t0000000000000038\n"),
            std::string::npos);
}

TEST(StartupRegisters, AWildStackPointerEndsTheStackDumpInsteadOfTheProcess) {
  SyntheticState synthetic;
  // The window would start 128 bytes below 0x10, which wraps round zero to an address that cannot
  // be read. The heading and the closing line must still be written, with no word between them.
  synthetic.state.setGpr(1, 0x10);
  dumped.clear();
  writeTargetRegisterDump(&synthetic.state, &captureDump);
  EXPECT_EQ(dumped, expectedRegisterPart(synthetic.state) +
                        "--- Target stack dump from $sp-128 to $sp+128 ---\n"
                        "--- Sigcontext says $sp has address 0x0000000000000010 ---\n"
                        "--- End of target stack dump ---\n\n");
  // The process's own fault handling is back afterwards.
  struct sigaction now;
  sigaction(SIGSEGV, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
