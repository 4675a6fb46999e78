/*
 * Drives the precise exception mechanism with made-up interrupted states and checks how each one
 * ends: at an exact subject state, as a pending interrupt, or in a restart of the run loop. Link
 * variables are pointed at fakes for the code ranges, the fault-point lookup, the stepping
 * interpreter and some host calls, and most of these record what they see in one global. From an
 * address in code or glue the mechanism steps forward until it meets a fault point, which is
 * mapped to a subject instruction, or a place where it must defer. The fixture saves or clears the
 * process-wide pointers and mode words that the tests share.
 */
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SignalTestSupport.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/exceptions/common/DecodedFaultMap.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/FullyPreciseExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/ScopedLink.h"

using namespace signaltest;

namespace {

// The fake process: translated code at [CODE, CODE + 0x1000) with fault points at
// FAULT_POINT_A and FAULT_POINT_B, run glue at GLUE, and the translator's own code
// (anything else) at TRANSLATOR.
constexpr std::uint64_t CODE = 0x20000000;
// The points are far enough apart for a case to start a few words before one and reach just that
// one. From CODE + 0xf4, for example, three steps of 4 bytes end at CODE + 0x100.
constexpr std::uint64_t FAULT_POINT_A = CODE + 0x100;
constexpr std::uint64_t FAULT_POINT_B = CODE + 0x200;
constexpr std::uint64_t RESERVATION = CODE + 0x300;  // a stwcx. that is a fault point
constexpr std::uint64_t LOOSE_RESERVATION = CODE + 0x400;  // one that is not
constexpr std::uint64_t UNREADABLE = CODE + 0x500;  // a step that faults
constexpr std::uint64_t TO_SAFE_POINT = CODE + 0x600;  // steps reach a safe point
constexpr std::uint64_t MAPLESS_BLOCK = CODE + 0x800;  // a block translated without a map
constexpr std::uint64_t GLUE = 0x30000000;
constexpr std::uint64_t TRANSLATOR = 0x40000000;
// Special sites added to the program's table for these cases.
constexpr std::uint64_t SITE_INTERPRETER = 0x50000000;
// These addresses lie outside both the code range and the glue range, so only their records in the
// special-site table tell them from the translator's own code.
constexpr std::uint64_t SITE_CONDITIONAL = 0x50000010;
constexpr std::uint64_t SITE_SELF_CHECK = 0x50000020;
constexpr std::uint64_t SITE_SYSCALL_ENTRY = 0x50000030;
constexpr std::uint64_t SITE_SYSCALL_EXIT = 0x50000040;
constexpr std::uint64_t SITE_SAFE_POINT = 0x50000050;
constexpr std::uint64_t SITE_ROUTINE = 0x50000060;
constexpr std::uint64_t SITE_BAD = 0x50000070;

// What the fakes saw.
struct Seen {
  // Creation and deletion are counted apart, so that a case can show that a stepper was freed even
  // when the walk was given up and the signal deferred.
  int interpretersMade = 0;
  int interpretersDeleted = 0;
  std::vector<std::uint64_t> stepped;
  int registerCopies = 0;
  int registersTaken = 0;
  int abandoned = 0;
  int callsCompleted = 0;
  std::uint64_t mappedAt = 0;
  std::string logged;
  int affinityRequests = 0;
  int highLoadAlerts = 0;
  int flushes = 0;
  // The counters show that a service was called; this list shows in what order.
  std::vector<std::string> order;
  // An input, not a record: a case sets it to choose what the interpreterActive link answers.
  bool interpreterActive = false;
};
Seen seen;

bool inCode(std::uint64_t address) { return address >= CODE && address < CODE + 0x1000; }
bool inGlue(std::uint64_t address) { return address >= GLUE && address < GLUE + 0x100; }
// The lookup gives two answers. The return value says whether the address is a fault point, and
// decoded says whether its block has a map: 0 from CODE + 0x800 to CODE + 0x8ff, and 1 elsewhere,
// even for an address that is no fault point.
bool isFaultPointAt(std::uint64_t address, DecodedFaultMap* map) {
  map->decoded = address >= MAPLESS_BLOCK && address < MAPLESS_BLOCK + 0x100 ? 0 : 1;
  return address == FAULT_POINT_A || address == FAULT_POINT_B || address == RESERVATION;
}
// The subject instruction of a fault point: 0x8048000 plus the point's offset.
SubjectExecutionState mapFault(ThreadContext*, ExceptionState* state, DecodedFaultMap* map, siginfo_t*) {
  EXPECT_EQ(map->decoded, 1) << "the map the lookup decoded is the one mapped";
  seen.mappedAt = state->getNip();
  // FAULT_POINT_B is at offset 0x200, so it gives 0x8048200. The 0x80 tag is shared by the states
  // these fakes return, and differs from the 0 in the registers and the 0x10 of the self-checked
  // block.
  return SubjectExecutionState(X86CompatibilityTag(0x80), 0x8048000 + static_cast<std::uint32_t>(state->getNip() - CODE));
}
void copyRegisters(const ExceptionState*, ThreadContext*) { ++seen.registerCopies; }
void takeRunningRegisters(const ExceptionState*, ThreadContext*) { ++seen.registersTaken; }
// The instruction a run-time routine runs for.
SubjectExecutionState routineInstruction(ThreadContext*) {
  return SubjectExecutionState(X86CompatibilityTag(0x80), 0x8049bbb);
}
// The address differs from the one routineInstruction returns and from the EIP the cases write, so
// the address in the result alone tells which source the mechanism used.
SubjectExecutionState abandon(ThreadContext*) {
  ++seen.abandoned;
  return SubjectExecutionState(X86CompatibilityTag(0x80), 0x8049aaa);
}
bool interpreterActive(ThreadContext*) { return seen.interpreterActive; }
// Moves past one 4-byte host instruction, so that a resumed thread would not issue the system call
// a second time.
void completeCall(ThreadContext*, ExceptionState* state) {
  ++seen.callsCompleted;
  state->setNip(state->getNip() + 4);
}
// Text is appended, so a message reported in several pieces can still be searched as one string. A
// single piece is cut at 511 characters to fit the buffer.
void captureReport(ReportFlag, const char*, const char*, unsigned int, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  seen.logged += text;
}

// Steps one word at a time; a reservation instruction is not executed; the next word of
// UNREADABLE faults; the glue and TO_SAFE_POINT lead to the safe-point site.
class FakeStepper : public TargetInterpreter {
 public:
  FakeStepper() { ++seen.interpretersMade; }
  ~FakeStepper() override { ++seen.interpretersDeleted; }
  // The address is recorded before anything is decided, so a step that is refused or that faults
  // counts too. Starting at UNREADABLE - 4 therefore gives two entries: the word that executed and
  // the one that faulted.
  void run(ThreadContext*, ExceptionState* state) override {
    const std::uint64_t nip = state->getNip();
    seen.stepped.push_back(nip);
    result = EXECUTED;
    // The address stays where it is when the step is refused. A walk from RESERVATION - 8 arrives
    // there after two steps and ends on the fault point without running this branch, whereas a
    // walk that starts at LOOSE_RESERVATION gets here on its first step and has to be deferred.
    if (nip == RESERVATION || nip == LOOSE_RESERVATION) {
      result = TRANSLATED_CODE_ACCESS;
    } else if (nip == UNREADABLE) {
      result = UNHELD_PAGE;
    } else if (nip == TO_SAFE_POINT || nip == GLUE + 8) {
      state->setNip(SITE_SAFE_POINT);
    } else {
      // Ordinary code is a straight line to the fake, one word per step with no branches, so the
      // number of steps expected from a start address is the distance divided by 4.
      state->setNip(nip + 4);
    }
  }
  void runUntilExit(ThreadContext*, ExceptionState*) override {}
  std::uint32_t getResult() override { return result; }
  void setFaultingAccessList(FaultingAccessList*) override {}

 private:
  std::uint32_t result = EXECUTED;
};
// The caller owns the stepper and has to delete it. The two counters in Seen are compared to check
// this.
TargetInterpreter* makeStepper() { return new FakeStepper(); }

// Records the host action the mechanism installs.
struct sigaction installedAction;
// These two stand outside Seen, so resetting that record between cases does not lose the action
// installed when the mechanism was created.
int installedSignal = 0;
// The action is copied, because the caller's structure may be gone by the time a test looks at it.
// The host's real action for the signal is not changed.
int recordAction(int signal, const struct sigaction* action, struct sigaction*) {
  installedSignal = signal;
  installedAction = *action;
  return 0;
}
int refuseAction(int, const struct sigaction*, struct sigaction*) { return -1; }
int failingMask(int, const sigset_t*, sigset_t*) { return -1; }

void recordAffinityRequest(ThreadContext*) {
  ++seen.affinityRequests;
  seen.order.push_back("affinity");
}
void recordHighLoad(ThreadContext*) {
  ++seen.highLoadAlerts;
  seen.order.push_back("load");
}
// The text tells whether the thread still had a partition when the flush was served. That is how a
// test can see that the partition is left after the flush and not before it.
bool recordFlush(ThreadContext* context) {
  ++seen.flushes;
  seen.order.push_back(context->currentPartition != nullptr ? "flush in partition" : "flush");
  return true;
}

// The special sites of the cases, behind the program's own.
class ExtraSites {
 public:
  // The whole table is saved first, and the destructor copies it back. The new records go in at
  // the first zero address, which marks the end of the records in use, so the program's own sites
  // keep their places. The table needs at least eight free records for this.
  ExtraSites() {
    std::memcpy(saved, specialSites, sizeof saved);
    unsigned next = 0;
    while (specialSites[next].address != 0) ++next;
    const SpecialSiteRecord extra[] = {
        {SITE_INTERPRETER, SPECIAL_INTERPRETER_ACCESS, 0},  {SITE_CONDITIONAL, SPECIAL_INTERPRETER_CONDITIONAL, 0},
        {SITE_SELF_CHECK, SPECIAL_SELF_CHECK, 0},           {SITE_SYSCALL_ENTRY, SPECIAL_SYSCALL_ENTRY, 0},
        {SITE_SYSCALL_EXIT, SPECIAL_SYSCALL_EXIT, 0},       {SITE_SAFE_POINT, SPECIAL_SAFE_POINT, 0},
        {SITE_ROUTINE, SPECIAL_ROUTINE_ACCESS, 0},          {SITE_BAD, 5, 0},
    };
    for (const SpecialSiteRecord& record : extra) specialSites[next++] = record;
  }
  ~ExtraSites() { std::memcpy(specialSites, saved, sizeof saved); }

 private:
  SpecialSiteRecord saved[SPECIAL_SITE_COUNT];
};

// The links are members and so are in place before SetUp runs. This matters for
// setTargetSigaction, as creating the mechanism installs a host action at once. Members are
// destroyed in reverse order, so the mechanism goes before the manager, the threads, the extra
// sites and the links.
class PreciseMechanismTest : public ::testing::Test {
 protected:
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> code{MachineStateLinks::isTranslatedCode, &inCode};
  ScopedLink<decltype(MachineStateLinks::isGlueCode)> glue{MachineStateLinks::isGlueCode, &inGlue};
  ScopedLink<decltype(MachineStateLinks::isFaultPoint)> points{MachineStateLinks::isFaultPoint, &isFaultPointAt};
  ScopedLink<decltype(MachineStateLinks::mapFaultToSubject)> mapper{MachineStateLinks::mapFaultToSubject, &mapFault};
  ScopedLink<decltype(MachineStateLinks::copyTargetRegisters)> copies{MachineStateLinks::copyTargetRegisters,
                                                                      &copyRegisters};
  ScopedLink<decltype(MachineStateLinks::abandonInterpretedInstruction)> abandons{
      MachineStateLinks::abandonInterpretedInstruction, &abandon};
  ScopedLink<decltype(MachineStateLinks::routineInstructionState)> routines{
      MachineStateLinks::routineInstructionState, &routineInstruction};
  ScopedLink<decltype(MachineStateLinks::interpreterActive)> active{MachineStateLinks::interpreterActive,
                                                                    &interpreterActive};
  ScopedLink<decltype(MachineStateLinks::completeInterruptedNativeSyscall)> calls{
      MachineStateLinks::completeInterruptedNativeSyscall, &completeCall};
  ScopedLink<decltype(MachineStateLinks::createPPCTargetInterpreter)> steppers{
      MachineStateLinks::createPPCTargetInterpreter, &makeStepper};
  ScopedLink<decltype(MachineStateLinks::catchCrashSignal)> crashes{MachineStateLinks::catchCrashSignal, &recordCrash};
  ScopedLink<decltype(MachineStateLinks::setTargetSigaction)> actions{MachineStateLinks::setTargetSigaction,
                                                                      &recordAction};

  void SetUp() override {
    seen = Seen();
    // Both values have to be read before the mechanism is created, because its constructor
    // overwrites them.
    savedActive = preciseMechanismActive;
    savedMode = partitionManagerMode;
    context = installSignalSingletons(&manager, nullptr, &threads);
    mechanism = std::make_unique<FullyPreciseExceptionMechanism>(false);
    theExceptionMechanism = mechanism.get();
  }
  // The context is taken out of the thread manager before it is deleted, so the manager is not
  // left with a dangling pointer. The global pointers are cleared because they refer to members
  // that are destroyed right after this.
  void TearDown() override {
    threads.removeContext(context);
    delete context;
    theSignalManager = nullptr;
    theExceptionMechanism = nullptr;
    theThreadManager = nullptr;
    preciseMechanismActive = savedActive;
    partitionManagerMode = savedMode;
  }

  ExtraSites sites;
  SignalManagerAboveOS manager;
  TranslatorThreadManager threads;
  std::unique_ptr<FullyPreciseExceptionMechanism> mechanism;
  ThreadContext* context = nullptr;
  bool savedActive = false;
  std::uint32_t savedMode = 0;
};

TEST_F(PreciseMechanismTest, CreationSetsTheModeAndPutsTheInterruptHandlerFirst) {
  EXPECT_TRUE(preciseMechanismActive);
  EXPECT_EQ(partitionManagerMode, 0u);
  EXPECT_EQ(installedSignal, INTERP_ONLY_SIGNAL);
  EXPECT_EQ(installedAction.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
  EXPECT_EQ(reinterpret_cast<void*>(installedAction.sa_sigaction),
            reinterpret_cast<void*>(MachineStateLinks::hostFaultEntry));
  // SIGKILL and SIGSTOP cannot be blocked, and the C library keeps 32 and 33 for its threads, so a
  // mask need not hold them. The others must be there, or a second signal could interrupt the
  // handler while it is still working out the first.
  for (int signal = 1; signal < 64; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP && signal != 32 && signal != 33) {
      EXPECT_TRUE(HostSignalSet::contains(installedAction.sa_mask, signal)) << signal;
    }
  }
  // First on the target chain, before a handler added earlier.
  ThreadContext* other = context;
  // The recording handler is on the chain before the second mechanism is created. If the new
  // mechanism did not put its own handler in front, the recorded call text at the end would not be
  // empty.
  SignalManagerAboveOS::addHandler(other, handlerValue(handler(0)), TARGET_SIGNAL, INTERP_ONLY_SIGNAL, true);
  FullyPreciseExceptionMechanism full(true);
  EXPECT_EQ(partitionManagerMode, 63u);
  siginfo_t info = makeInfo(INTERP_ONLY_SIGNAL, SI_TKILL);
  FakeState state(TRANSLATOR);
  EXPECT_EQ(handlerChainTableOf(context)->chains[INTERP_ONLY_SIGNAL].resolvingSignalChain(TARGET_SIGNAL, &info,
                                                                                          &state.state, context),
            REQUIRE_RESTART);
  EXPECT_EQ(callText(), "");
}

TEST_F(PreciseMechanismTest, CreationFailsWithoutTheHostAction) {
  ScopedLink<decltype(MachineStateLinks::setTargetSigaction)> refused{MachineStateLinks::setTargetSigaction,
                                                                      &refuseAction};
  // The exit happens in a child process, so the failed creation leaves the mode words of this
  // process alone.
  EXPECT_EXIT(FullyPreciseExceptionMechanism(false), ::testing::ExitedWithCode(1),
              "Failed to register to handle INTERP_ONLY_SIGNAL");
}

// How one resolution ended.
enum Outcome { EXACT, DEFERRED };

TEST_F(PreciseMechanismTest, PreciseStatesOfTheInterruptedPlaces) {
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink{ErrorManagerLinks::reportSink, &captureReport};
  // This block is the one the self-check case must find. Its address is passed in register 3
  // below, and the exact state has to carry the block's own address 0x804c000 and tag 0x10.
  BasicBlockCommon checked(0, 0x804c000);
  checked.compatibilityTag = X86CompatibilityTag(0x10);
  struct Case {
    const char* what;
    std::uint64_t nip;
    int signal;
    int code;
    bool inTranslator;
    bool interpreterActive;
    Outcome outcome;
    SubjectAddress address;     // the precise state's address when exact
    std::uint64_t tag;          // and its tag
    int interpreters;           // interpreters made (and deleted)
    unsigned steps;             // instructions stepped
    int registerCopies;
    bool inTranslatorAfter;
    bool crashed;
  };
  // The first row has a fault point's address but a thread marked as in the translator, and is
  // still deferred: the flag counts before the address. Special sites are settled by their type
  // without stepping, a fault point is mapped directly, and other code or glue is stepped. A
  // routine's access is exact only for a real fault, where the instruction at fault is known; a
  // timer's signal at the same site is deferred.
  const Case cases[] = {
      {"in the translator", FAULT_POINT_A, SIGUSR1, SI_TKILL, true, false, DEFERRED, 0, 0, 0, 0, 0, true, false},
      {"interpreter access", SITE_INTERPRETER, SIGSEGV, SEGV_MAPERR, false, false, EXACT, 0x8049aaa, 0x80, 0, 0, 0,
       false, false},
      {"conditional while interpreting", SITE_CONDITIONAL, SIGUSR1, SI_TKILL, false, true, EXACT, 0x8049aaa, 0x80, 0,
       0, 0, false, false},
      {"conditional otherwise", SITE_CONDITIONAL, SIGUSR1, SI_TKILL, false, false, EXACT, 0x8047770, 0, 0, 0, 0, false,
       false},
      {"self-check", SITE_SELF_CHECK, SIGUSR1, SI_TKILL, false, false, EXACT, 0x804c000, 0x10, 0, 0, 1, false, false},
      {"system-call entry", SITE_SYSCALL_ENTRY, SIGALRM, SI_KERNEL, false, false, DEFERRED, 0, 0, 0, 0, 0, true,
       false},
      {"system-call exit", SITE_SYSCALL_EXIT, SIGALRM, SI_KERNEL, false, false, DEFERRED, 0, 0, 0, 0, 0, true, false},
      {"fault point", FAULT_POINT_B, SIGSEGV, SEGV_MAPERR, false, false, EXACT, 0x8048200, 0x80, 0, 0, 1, false, false},
      {"between fault points", FAULT_POINT_A - 12, SIGALRM, SI_KERNEL, false, false, EXACT, 0x8048100, 0x80, 1, 3, 1,
       false, false},
      {"in the glue", GLUE, SIGALRM, SI_KERNEL, false, false, DEFERRED, 0, 0, 1, 3, 0, true, false},
      {"stepped to a safe point", TO_SAFE_POINT, SIGUSR2, SI_TKILL, false, false, DEFERRED, 0, 0, 1, 1, 0, true,
       false},
      {"stepped to a reservation at a fault point", RESERVATION - 8, SIGALRM, SI_KERNEL, false, false, EXACT,
       0x8048300, 0x80, 1, 2, 1, false, false},
      {"a reservation at no fault point", LOOSE_RESERVATION, SIGALRM, SI_KERNEL, false, false, DEFERRED, 0, 0, 1, 1,
       0, false, false},
      {"a step that faults", UNREADABLE - 4, SIGALRM, SI_KERNEL, false, false, DEFERRED, 0, 0, 1, 2, 0, false,
       false},
      {"a routine's access", SITE_ROUTINE, SIGALRM, SI_KERNEL, false, false, DEFERRED, 0, 0, 0, 0, 0, false, false},
      {"a routine's access that faults", SITE_ROUTINE, SIGSEGV, SEGV_ACCERR, false, false, EXACT, 0x8049bbb, 0x80, 0,
       0, 0, false, false},
      {"a routine's access that faults at its safe point", SITE_ROUTINE, SIGBUS, BUS_ADRERR, true, false, EXACT,
       0x8049bbb, 0x80, 0, 0, 0, true, false},
      {"a routine's own code", TRANSLATOR, SIGALRM, SI_KERNEL, false, false, DEFERRED, 0, 0, 0, 0, 0, false, false},
      {"kill's SIGSEGV in the translator", TRANSLATOR, SIGSEGV, SI_USER, false, false, DEFERRED, 0, 0, 0, 0, 0, false,
       false},
      {"tkill's SIGSEGV in the translator", TRANSLATOR, SIGSEGV, SI_TKILL, false, false, DEFERRED, 0, 0, 0, 0, 0,
       false, false},
      {"a fault in the translator", TRANSLATOR, SIGSEGV, SEGV_MAPERR, false, false, DEFERRED, 0, 0, 0, 0, 0, false,
       true},
      {"a fault between fault points", FAULT_POINT_A - 4, SIGBUS, BUS_ADRALN, false, false, EXACT, 0x8048100, 0x80, 1,
       1, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen = Seen();
    seen.interpreterActive = c.interpreterActive;
    resetCalls();
    context->inTranslator = c.inTranslator ? 1 : 0;
    context->interruptPending = 0;
    // This is the last recorded subject state. A conditional access with no interpreter active
    // must fall back on it, which gives 0x8047770 with tag 0 as the exact result.
    writeRegisterWord(context->registers, REG_EIP, 0x8047770);
    writeRegisterWord(context->registers, REG_COMPTAG1, 0);
    writeRegisterWord(context->registers, REG_COMPTAG2, 0);
    // A marker that no case expects. An exact case must replace it with its own state and a
    // deferred case with the empty state, so a resolution that forgets to write the field is
    // noticed.
    context->interruptedState = SubjectExecutionState(X86CompatibilityTag(0x40), 0x1111);
    siginfo_t info = makeInfo(c.signal, c.code, 0x1000);
    FakeState state(c.nip);
    state.state.setGpr(3, reinterpret_cast<std::uint64_t>(&checked));
    // Kept for the exact cases, which must leave the interrupted mask as it was. Only a deferral
    // changes it.
    sigset_t before = state.state.uc_sigmask;

    mechanism->getPreciseState(&info, &state.state, context);

    EXPECT_EQ(seen.interpretersMade, c.interpreters);
    EXPECT_EQ(seen.interpretersDeleted, c.interpreters);
    EXPECT_EQ(seen.stepped.size(), c.steps);
    EXPECT_EQ(seen.registerCopies, c.registerCopies);
    EXPECT_EQ(context->inTranslator != 0, c.inTranslatorAfter);
    EXPECT_EQ(crashesCaught().size(), c.crashed ? 1u : 0u);
    // The recorded crash lets the mechanism go on, so such a case also has a normal outcome. The
    // SIGBUS at FAULT_POINT_A - 4 is reported as a crash, then stepped once, and ends exact at
    // 0x8048100.
    if (c.crashed) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "FPExceptionMechanism: Encountered unhandled synchronous fault %d (sig deferral: %d pc:%p) - "
                    "aborting.\n",
                    c.signal, 0, reinterpret_cast<void*>(c.nip));
      EXPECT_NE(seen.logged.find(line), std::string::npos) << seen.logged;
    }
    if (c.outcome == EXACT) {
      EXPECT_EQ(context->interruptPending, 0);
      EXPECT_EQ(context->interruptedState.address, c.address);
      EXPECT_EQ(context->interruptedState.tag.value(), c.tag);
      EXPECT_EQ(std::memcmp(&before, &state.state.uc_sigmask, sizeof before), 0);
    } else {
      // A deferred signal is kept whole, with its number and code, for a safe point to deliver
      // later. The interrupted state is emptied, since no subject instruction is known yet.
      EXPECT_EQ(context->interruptPending, 1);
      EXPECT_EQ(context->pendingInterruptInfo.si_signo, c.signal);
      EXPECT_EQ(context->pendingInterruptInfo.si_code, c.code);
      EXPECT_EQ(context->interruptedState.address, 0u);
      EXPECT_EQ(context->interruptedState.tag.value(), X86CompatibilityTag().value());
      // Every signal but SIGSEGV and SIGTRAP (translated code's alignment trap) stays
      // blocked until a safe point serves this one.
      for (int signal = 1; signal <= 64; ++signal) {
        EXPECT_EQ(HostSignalSet::contains(state.state.uc_sigmask, signal), signal != SIGSEGV && signal != SIGTRAP)
            << signal;
      }
    }
  }
  EXPECT_EQ(seen.interpretersMade, seen.interpretersDeleted);
}

// A block translated before any handler asked for precision has no map. The fault of its
// own access ends the subject when it has no handler for the signal: the state is the one
// last recorded, with the registers where the code holds them, and no crash of the
// translator. With a handler of the subject's the fault has no state to run it at, and a
// signal a process sent is stepped forward as anywhere else.
TEST_F(PreciseMechanismTest, AFaultInABlockWithoutAMapEndsASubjectWithoutAHandler) {
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink{ErrorManagerLinks::reportSink, &captureReport};
  ScopedLink<decltype(MachineStateLinks::takeTranslatedCodeRegisters)> running{
      MachineStateLinks::takeTranslatedCodeRegisters, &takeRunningRegisters};
  struct Case {
    const char* what;
    int signal;
    int code;
    std::uint32_t handler;
    bool taken;    // at the recorded state, with the running code's registers
    bool crashed;
  };
  // The choice depends on both the handler and the code. Default and ignore count alike here,
  // because a real fault cannot be ignored and resumed. SI_USER means that a process sent the
  // signal, so even under the default action the last row is neither taken at the recorded state
  // nor treated as a crash.
  const Case cases[] = {
      {"a fault, the default action", SIGSEGV, SEGV_MAPERR, SUBJECT_SIG_DFL, true, false},
      {"a bus error, ignored", SIGBUS, BUS_ADRERR, SUBJECT_SIG_IGN, true, false},
      {"a fault, a handler", SIGSEGV, SEGV_ACCERR, 0x8049000, false, true},
      {"a signal a process sent", SIGSEGV, SI_USER, SUBJECT_SIG_DFL, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    seen = Seen();
    resetCalls();
    context->inTranslator = 0;
    context->interruptPending = 0;
    context->setSubjectHandler(c.signal, c.handler);
    writeRegisterWord(context->registers, REG_EIP, 0x8047770);
    writeRegisterWord(context->registers, REG_COMPTAG1, 0);
    writeRegisterWord(context->registers, REG_COMPTAG2, 0);
    siginfo_t info = makeInfo(c.signal, c.code, 0x1000);
    FakeState state(MAPLESS_BLOCK + 8);

    mechanism->getPreciseState(&info, &state.state, context);

    // The handler is put back to the default before the checks, so the setting of one case cannot
    // reach the next.
    context->setSubjectHandler(c.signal, SUBJECT_SIG_DFL);
    EXPECT_EQ(seen.registersTaken, c.taken ? 1 : 0);
    // (The real crash catcher does not return; the fake lets the resolution go on.)
    EXPECT_EQ(!crashesCaught().empty(), c.crashed);
    EXPECT_EQ(seen.logged.find("unhandled synchronous fault") != std::string::npos, c.crashed) << seen.logged;
    if (c.taken) {
      // The recorded state is used as it stands, so no stepper may be made. In the other cases the
      // walk goes ahead, also after the recorded crash, and makes exactly one.
      EXPECT_EQ(seen.interpretersMade, 0);
      EXPECT_EQ(context->interruptPending, 0);
      EXPECT_EQ(context->interruptedState.address, 0x8047770u);
      EXPECT_EQ(context->interruptedState.tag.value(), 0u);
    } else {
      EXPECT_EQ(seen.interpretersMade, 1);
    }
  }
}

TEST_F(PreciseMechanismTest, TheSystemCallEntryCompletesTheCallAsInterrupted) {
  siginfo_t info = makeInfo(SIGALRM, SI_KERNEL);
  FakeState state(SITE_SYSCALL_ENTRY);
  context->inTranslator = 0;
  mechanism->getPreciseState(&info, &state.state, context);
  // The call is completed once and the host address ends one instruction further on. The signal
  // itself remains pending, to be served after the call has returned to the translator.
  EXPECT_EQ(seen.callsCompleted, 1);
  EXPECT_EQ(state.state.getNip(), SITE_SYSCALL_ENTRY + 4);
  EXPECT_EQ(context->interruptPending, 1);
}

TEST_F(PreciseMechanismTest, SynchronousSignals) {
  struct Case {
    int signal;
    int code;
    bool synchronous;
  };
  // Both the number and the code decide. SI_USER is 0 and the codes for tkill, queue and timer are
  // negative, so those signals were sent and not caused by the code. SI_KERNEL is positive, which
  // makes a SIGSEGV synchronous, but SIGALRM with the same code is not, as its number is not one
  // of a fault.
  const Case cases[] = {
      {SIGSEGV, SEGV_MAPERR, true}, {SIGBUS, BUS_ADRERR, true}, {SIGILL, ILL_ILLOPC, true},
      {SIGFPE, FPE_INTDIV, true},   {SIGSEGV, SI_USER, false},  {SIGSEGV, SI_TKILL, false},
      {SIGSEGV, PTRACE_RESTART_CODE, false}, {SIGSEGV, SI_QUEUE, false}, {SIGFPE, SI_QUEUE, false},
      {SIGBUS, SI_TIMER, false}, {SIGSEGV, SI_KERNEL, true}, {SIGTRAP, TRAP_BRKPT, false},
      {SIGALRM, SI_KERNEL, false},
  };
  for (const Case& c : cases) {
    siginfo_t info = makeInfo(c.signal, c.code);
    EXPECT_EQ(isSynchronousSignal(c.signal, &info), c.synchronous) << c.signal << " code " << c.code;
  }
}

TEST_F(PreciseMechanismTest, AnUnknownSiteTypeIsAnInternalError) {
  siginfo_t info = makeInfo(SIGALRM, SI_KERNEL);
  FakeState state(SITE_BAD);
  // The thread must count as being in translated code. Otherwise the signal would be deferred on
  // the flag alone and the site's type would not be looked at.
  context->inTranslator = 0;
  EXPECT_EXIT(mechanism->getPreciseState(&info, &state.state, context), ::testing::ExitedWithCode(1),
              "bad specialType=5 @ 0x50000070!");
}

TEST_F(PreciseMechanismTest, MaskFailuresAreInternalErrors) {
  // Replaces the mask call with one that fails. Both ways of changing the mask must stop the
  // process, as going on with an unknown mask could let a signal in at the wrong moment.
  ScopedLink<decltype(ExceptionMechanism::hostMaskCall)> failing{ExceptionMechanism::hostMaskCall, &failingMask};
  EXPECT_EXIT(mechanism->setRunMask(context, SubjectExecutionState()), ::testing::ExitedWithCode(1),
              "sigprocmask failed");
  siginfo_t info = makeInfo(SIGUSR1, SI_TKILL);
  EXPECT_EXIT(mechanism->raiseSubjectSignal(context, &info, SubjectExecutionState(), SubjectExecutionState()),
              ::testing::ExitedWithCode(1), "sigprocmask failed");
}

TEST_F(PreciseMechanismTest, TheRunMaskIsTheSubjectsWithoutTheReservedSignals) {
  sigset_t saved;
  // Starting with everything blocked shows that setRunMask replaces the mask and does not add to
  // it: of all the blocked signals just SIGHUP and SIGUSR2 may remain. SIGSEGV, SIGBUS and the
  // safe-point signal are dropped even though the subject asked for them.
  SignalManagerAboveOS::blockAllSignals(&saved);
  HostSignalSet::clear(context->subjectSignalMask);
  for (int signal : {SIGHUP, SIGSEGV, SIGBUS, SIGUSR2, INTERP_ONLY_SIGNAL}) {
    HostSignalSet::add(context->subjectSignalMask, signal);
  }
  mechanism->setRunMask(context, SubjectExecutionState());
  sigset_t now;
  hostSignalMask(SIG_SETMASK, nullptr, &now);
  // The old mask comes back before the checks, so a failure is reported with the test's normal
  // signals and later tests are not affected.
  SignalManagerAboveOS::restoreAllSignals(&saved);
  for (int signal = 1; signal <= 64; ++signal) {
    const bool wanted = signal == SIGHUP || signal == SIGUSR2;
    EXPECT_EQ(HostSignalSet::contains(now, signal), wanted) << signal;
  }
}

// The safe-point signal on a thread in translated code: memory-consistency control's
// requests and the requested flush are served first, the thread leaves its partition and
// its run loop restarts at the precise state of the interrupted instruction.
TEST_F(PreciseMechanismTest, TheSafePointSignalRestartsAtThePreciseStateAfterTheFlush) {
  ScopedLink<decltype(MachineStateLinks::handleDisableAffinityModeRequest)> affinity{
      MachineStateLinks::handleDisableAffinityModeRequest, &recordAffinityRequest};
  ScopedLink<decltype(MachineStateLinks::handleHighLoadAlert)> load{MachineStateLinks::handleHighLoadAlert,
                                                                    &recordHighLoad};
  ScopedLink<decltype(MachineStateLinks::flushIfRequested)> flush{MachineStateLinks::flushIfRequested, &recordFlush};
  context->inTranslator = 0;
  // A made-up pointer that stands for being in a partition. The fake flush compares it with null
  // and does not follow it.
  context->currentPartition = reinterpret_cast<Partition*>(0x1000);
  siginfo_t info = makeInfo(INTERP_ONLY_SIGNAL, SI_TKILL);
  FakeState state(FAULT_POINT_A - 8);
  // The mechanism leaves by a jump to this point and does not return, so the checks run on the
  // second pass, when sigsetjmp gives a value other than 0. Two steps from FAULT_POINT_A - 8 reach
  // the fault point, which explains the restart address 0x8048100.
  if (sigsetjmp(context->restartRecord.restartPoint, 0) == 0) {
    mechanism->handleHostSignal(context, &info, &state.state);
    ADD_FAILURE() << "the walk returned";
  }
  EXPECT_EQ(context->restartRecord.restartAddress, 0x8048100u);
  EXPECT_EQ(context->restartRecord.restartTag.value(), 0x80u);
  EXPECT_EQ(context->currentPartition, nullptr);
  // Affinity, load and flush must come in this order. The last entry also shows that the partition
  // was still set during the flush, while the check above shows it cleared afterwards.
  EXPECT_EQ(seen.order, (std::vector<std::string>{"affinity", "load", "flush in partition"}));
  EXPECT_EQ(context->interruptPending, 0);
}

// A handler's sigreturn restarts the run loop at the frame's state, where the interrupted
// code goes on before a signal already pending again is delivered: neither the run loop's
// entry nor the first block's start serves it. A timer faster than a handler's round trip
// would otherwise run the handler again and again while the code never moved.
TEST_F(PreciseMechanismTest, TheCodeAHandlerInterruptedGoesOnBeforeTheNextInterrupt) {
  // Starts at 0, so the 1 found after the jump can only come from returnToRunLoop.
  context->resumeBeforeInterrupt = 0;
  context->pendingInterruptInfo = makeInfo(SIGALRM, SI_KERNEL);
  context->interruptPending = 1;
  const SubjectExecutionState frame(X86CompatibilityTag(0x80), 0x8048123);
  sigset_t saved;
  // The saved mask is filled before the jump point is set. A local changed between sigsetjmp and
  // the jump would have no defined value afterwards, and this one is needed to restore the
  // signals.
  SignalManagerAboveOS::blockAllSignals(&saved);
  if (sigsetjmp(context->restartRecord.restartPoint, 0) == 0) {
    mechanism->returnToRunLoop(context, frame);
    ADD_FAILURE() << "returnToRunLoop returned";
  }
  SignalManagerAboveOS::restoreAllSignals(&saved);
  EXPECT_EQ(context->restartRecord.restartAddress, 0x8048123u);
  EXPECT_EQ(context->resumeBeforeInterrupt, 1);
  // Both places that normally serve a pending interrupt are tried in the order the run loop meets
  // them. Each must leave the signal pending and return, because the code at the frame's address
  // has not moved yet.
  interruptService::serviceInterruptAtRunLoopEntry(frame, context);
  BasicBlockCommon block(0, 0x8048123);
  interruptService::serviceInterruptAtBlock(&block, context);
  EXPECT_EQ(context->interruptPending, 1);
  EXPECT_EQ(context->pendingInterruptInfo.si_signo, SIGALRM);
  EXPECT_EQ(context->inTranslator, 0);
  context->interruptPending = 0;
}

// Under the fully precise mechanism a raise moves the word when its bits are new, and only
// then asks for a flush; under the classic mechanism nothing moves.
int raisesSeen = 0;
void recordRaise(ThreadContext*) { ++raisesSeen; }

TEST(PartitionManagerModeRaiseTest, OnlyNewBitsRaiseTheWordAndRequestAFlush) {
  ScopedLink<decltype(MachineStateLinks::partitionManagerModeRaised)> raised{
      MachineStateLinks::partitionManagerModeRaised, &recordRaise};
  struct Case {
    bool precise;
    std::uint32_t before;
    std::uint32_t bits;
    std::uint32_t after;
    int flushRequests;
  };
  // Raising bit 1 from 0 gives mode 1, but any other new bit gives the full 63, so 1 raised by 2
  // becomes 63 and not 3. When the bits are already in the word, as with 63 raised by 0x10,
  // nothing changes and no flush is requested. The last two rows keep the classic mode's 64
  // whatever is raised.
  const Case cases[] = {
      {true, 0, 1, 1, 1},   {true, 1, 2, 63, 1},  {true, 63, 1, 63, 0}, {true, 1, 1, 1, 0},
      {true, 0, 8, 63, 1},  {true, 0, 0x10, 63, 1}, {true, 0, 63, 63, 1}, {true, 63, 0x10, 63, 0},
      {false, 64, 1, 64, 0}, {false, 64, 63, 64, 0},
  };
  // This test does not use the fixture, so it has to save and restore the two process-wide values
  // itself.
  const bool savedActive = preciseMechanismActive;
  const std::uint32_t savedMode = partitionManagerMode;
  for (const Case& c : cases) {
    preciseMechanismActive = c.precise;
    partitionManagerMode = c.before;
    raisesSeen = 0;
    // A null context is enough here, because the replaced link counts the call without looking at
    // its argument.
    raisePartitionManagerMode(nullptr, c.bits);
    EXPECT_EQ(partitionManagerMode, c.after) << "precise " << c.precise << " mode " << c.before << " bits " << c.bits;
    EXPECT_EQ(raisesSeen, c.flushRequests) << "precise " << c.precise << " mode " << c.before << " bits " << c.bits;
  }
  preciseMechanismActive = savedActive;
  partitionManagerMode = savedMode;
}

}  // namespace
