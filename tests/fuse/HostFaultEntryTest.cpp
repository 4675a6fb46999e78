#include <sys/mman.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "FaultFixture.h"
#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"
#include "fuse/Tlinux-Sx86-Tppc/HostFaultEntry.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "utilities/Tlinux/HostTrap.h"
#include "utilities/common/CrashReportingThread.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace hostFaultEntryTest {

using namespace faulttest;

namespace {

// What reached the exception mechanism; the recorder changes the context copy it is given
// (NIP moved past the faulting instruction, r3 set) and errno.
constexpr unsigned LINK_REGISTER = 36;  // LR among the saved registers

struct Dispatched {
  bool returnToLink = false;
  int count = 0;
  int signal = 0;
  siginfo_t info;
} dispatched;

void recordDispatch(int signal, siginfo_t* info, ExceptionState* state) {
  ++dispatched.count;
  dispatched.signal = signal;
  if (info != nullptr) dispatched.info = *info;
  // Past the faulting instruction, or back to the caller after a fetch fault.
  state->setNip(dispatched.returnToLink ? state->getGpr(LINK_REGISTER) : state->getNip() + 4);
  state->setGpr(3, 0xd15a7c4);
  errno = EINTR;
}

int entries = 0;
ThreadContext* notTheListener() {
  ++entries;
  return nullptr;
}
ThreadContext* theListener() { return reinterpret_cast<ThreadContext*>(0x10); }

int resentSignal = 0;
int recordTkill(int, int signal) {
  resentSignal = signal;
  return 0;
}
bool everywhereTranslated(std::uint64_t) { return true; }

// A target interpreter that steps over the instruction as if it had completed it.
struct SteppingInterpreter : TargetInterpreter {
  void run(ThreadContext*, ExceptionState* state) override { state->setNip(state->getNip() + 4); }
  std::uint32_t getResult() override { return EXECUTED; }
  void runUntilExit(ThreadContext*, ExceptionState*) override {}
  void setFaultingAccessList(FaultingAccessList*) override {}
};
TargetInterpreter* makeSteppingInterpreter() { return new SteppingInterpreter(); }

class HostFaultEntryTest : public ::testing::Test {
 protected:
  ScopedLink<decltype(MachineStateLinks::hostSignalDispatch)> dispatch{MachineStateLinks::hostSignalDispatch,
                                                                       &recordDispatch};
  ScopedLink<decltype(MachineStateLinks::listenerContext)> listener{MachineStateLinks::listenerContext,
                                                                    &notTheListener};
  TrustedFaultWords derived{false};
  void SetUp() override {
    dispatched = Dispatched();
    entries = 0;
    resentSignal = 0;
  }
  // The handler entered with `info` at `word`; r4 = r4Value.
  SyntheticContext enter(siginfo_t info, const std::uint32_t* word, std::uint64_t r4Value = 0) {
    SyntheticContext context(word);
    context.state.setGpr(4, r4Value);
    errno = 7;
    hostFaultSignalHandler(info.si_signo, &info, &context.state);
    EXPECT_EQ(errno, 7);
    return context;
  }
};

TEST_F(HostFaultEntryTest, AForwardedSignalGetsTheContextCopyWrittenBack) {
  SyntheticContext context = enter(faultInfo(SIGSEGV, SEGV_MAPERR, 0x3e000000), &faultWords[STW], 0x3e000000);
  EXPECT_EQ(dispatched.count, 1);
  EXPECT_EQ(dispatched.signal, SIGSEGV);
  EXPECT_EQ(addressOf(dispatched.info), 0x3e000000u);
  EXPECT_EQ(context.state.getNip(), reinterpret_cast<std::uint64_t>(&faultWords[STW]) + 4);
  EXPECT_EQ(context.state.getGpr(3), 0xd15a7c4u);

  enter(faultInfo(SIGUSR1, SI_USER), &faultWords[ADD]);
  EXPECT_EQ(dispatched.count, 2);
  EXPECT_EQ(dispatched.signal, SIGUSR1);
}

TEST_F(HostFaultEntryTest, TheHostsSiginfoNeverArrivesMarkedAsLetThroughByATracer) {
  siginfo_t info = faultInfo(SIGUSR1, SI_USER);
  PtraceStatus::markLetThrough(&info);
  enter(info, &faultWords[ADD]);
  EXPECT_EQ(dispatched.count, 1);
  EXPECT_FALSE(PtraceStatus::wasLetThrough(&dispatched.info));
}

TEST_F(HostFaultEntryTest, ARetryReturnsWithoutForwardingOnce) {
  SyntheticContext first = enter(faultInfo(SIGSEGV, SEGV_MAPERR, 0x3e000000), &faultWords[LVEBX]);
  EXPECT_EQ(dispatched.count, 0);
  EXPECT_EQ(first.state.getNip(), reinterpret_cast<std::uint64_t>(&faultWords[LVEBX])) << "untouched";
  enter(faultInfo(SIGSEGV, SEGV_MAPERR, 0x3e000000), &faultWords[LVEBX]);
  EXPECT_EQ(dispatched.count, 1) << "the same fault again right after is forwarded";
}

TEST_F(HostFaultEntryTest, APageCrossingStoreIsResentWhileTheMemoryMapLockIsBusy) {
  CommonThreadManager threads;
  ThreadContext* thread = new ThreadContext();
  thread->initialise();
  thread->threadId = static_cast<std::uint32_t>(getThreadId());
  thread->inTranslator = 0;
  threads.addContext(thread);
  CommonThreadManager* savedManager = theThreadManager;
  theThreadManager = &threads;
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> translated{MachineStateLinks::isTranslatedCode,
                                                                       &everywhereTranslated};
  ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> tkill{UtilitiesLinks::tkillSystemCall, &recordTkill};
  memoryMapLock = 1;
  const std::uint64_t crossing = 0x3e000000 + 0x10000 - 2;
  SyntheticContext context = enter(faultInfo(SIGSEGV, SI_TKILL, crossing), &faultWords[STW], crossing);
  memoryMapLock = 0;
  EXPECT_EQ(resentSignal, SIGSEGV);
  EXPECT_EQ(dispatched.count, 0);
  EXPECT_EQ(context.state.getNip(), reinterpret_cast<std::uint64_t>(&faultWords[STW]));

  // With the lock free the target interpreter completes the store: the thread resumes after
  // it, and nothing is forwarded.
  resentSignal = 0;
  ScopedLink<decltype(MachineStateLinks::createPPCTargetInterpreter)> stepping{
      MachineStateLinks::createPPCTargetInterpreter, &makeSteppingInterpreter};
  SyntheticContext completed = enter(faultInfo(SIGSEGV, SI_TKILL, crossing), &faultWords[STW], crossing);
  theThreadManager = savedManager;
  EXPECT_EQ(resentSignal, 0);
  EXPECT_EQ(dispatched.count, 0);
  EXPECT_EQ(completed.state.getNip(), reinterpret_cast<std::uint64_t>(&faultWords[STW]) + 4);
}

// Translated code's alignment trap is the subject's general-protection fault of the access's
// instruction, and marked as the subject's own, so the crash filter passes it on at any mode.
TEST_F(HostFaultEntryTest, AnAlignmentTrapIsTheSubjectsGeneralProtectionFault) {
  CommonThreadManager threads;
  ThreadContext* thread = new ThreadContext();
  thread->initialise();
  thread->threadId = static_cast<std::uint32_t>(getThreadId());
  threads.addContext(thread);
  CommonThreadManager* savedManager = theThreadManager;
  theThreadManager = &threads;
  const bool savedPrecise = preciseMechanismActive;
  preciseMechanismActive = true;
  ScopedLink<decltype(MachineStateLinks::isTranslatedCode)> translated{MachineStateLinks::isTranslatedCode,
                                                                       &everywhereTranslated};
  static const std::uint32_t trapWord[] = {HOST_ALIGNMENT_TRAP_INSTRUCTION};
  enter(faultInfo(SIGTRAP, TRAP_BRKPT, 0x1234), trapWord);
  EXPECT_EQ(dispatched.signal, SIGSEGV);
  EXPECT_EQ(dispatched.info.si_signo, SIGSEGV);
  EXPECT_EQ(dispatched.info.si_code, SI_KERNEL);
  EXPECT_EQ(dispatched.info.si_addr, nullptr);
  EXPECT_EQ(thread->subjectAccessFault, 1);

  // Any other trap word stays a SIGTRAP, not the subject's access.
  thread->subjectAccessFault = 0;
  static const std::uint32_t otherTrap[] = {HOST_TRAP_INSTRUCTION};
  enter(faultInfo(SIGTRAP, TRAP_BRKPT), otherTrap);
  EXPECT_EQ(dispatched.signal, SIGTRAP);
  EXPECT_EQ(thread->subjectAccessFault, 0);
  preciseMechanismActive = savedPrecise;
  theThreadManager = savedManager;
}

TEST_F(HostFaultEntryTest, AnAsynchronousSignalOnTheListenerThreadIsIgnored) {
  ScopedLink<decltype(MachineStateLinks::listenerContext)> onListener{MachineStateLinks::listenerContext, &theListener};
  for (int signal : {SIGUSR1, SIGALRM, SIGCHLD}) {
    SyntheticContext context = enter(faultInfo(signal, SI_USER), &faultWords[ADD]);
    EXPECT_EQ(context.state.getNip(), reinterpret_cast<std::uint64_t>(&faultWords[ADD]));
  }
  EXPECT_EQ(dispatched.count, 0);
}

int caughtCrashes = 0;
int caughtSignal = 0;
void recordCaughtCrash(int signal, siginfo_t*, ExceptionState*) {
  ++caughtCrashes;
  caughtSignal = signal;
}

TEST_F(HostFaultEntryTest, WhileACrashReportIsWrittenEverySignalGoesToTheCatcher) {
  // The catcher's own stop (SIGSEGV sent by tkill, which looks like the program's) and any
  // other signal: none reaches the exception mechanism.
  ScopedLink<decltype(MachineStateLinks::catchCrashSignal)> catcher{MachineStateLinks::catchCrashSignal,
                                                                    &recordCaughtCrash};
  caughtCrashes = 0;
  crashReportingThread = 12345;
  enter(faultInfo(SIGSEGV, SI_TKILL), &faultWords[ADD]);
  EXPECT_EQ(caughtSignal, SIGSEGV);
  enter(faultInfo(SIGUSR1, SI_USER), &faultWords[ADD]);
  crashReportingThread = 0;
  EXPECT_EQ(caughtCrashes, 2);
  EXPECT_EQ(caughtSignal, SIGUSR1);
  EXPECT_EQ(dispatched.count, 0);
  // Without a report under way, the mechanism has them.
  enter(faultInfo(SIGUSR1, SI_USER), &faultWords[ADD]);
  EXPECT_EQ(caughtCrashes, 2);
  EXPECT_EQ(dispatched.count, 1);
}

// Real faults through the installed host action.
class InstalledHostActionTest : public HostFaultEntryTest {
 protected:
  InstalledFaultAction hostAction{&hostFaultSignalHandler};
};

TEST_F(InstalledHostActionTest, AnUndescribedAccessOfAnUnmappedPageIsForwardedAfterOneRetry) {
  const std::uint64_t unmapped = 0x3e100000;
  asm volatile(
      ".machine push\n\t.machine power7\n\t"
      "lvebx 0, 0, %0\n\t"
      ".machine pop" ::"r"(unmapped)
      : "memory");
  EXPECT_EQ(entries, 2);  // the fault, then the same fault once more
  EXPECT_EQ(dispatched.count, 1);
  EXPECT_EQ(dispatched.signal, SIGSEGV);
  EXPECT_EQ(addressOf(dispatched.info), unmapped);
}

TEST_F(InstalledHostActionTest, AFetchFromAnUnmappedPageIsForwardedWithoutReadingIt) {
  // An ELFv1 descriptor whose entry lies on an unmapped page: the call faults on the fetch.
  const std::uint64_t unmapped = 0x3e300000;
  static std::uint64_t descriptor[3];
  descriptor[0] = unmapped;
  dispatched.returnToLink = true;
  reinterpret_cast<void (*)()>(descriptor)();
  EXPECT_EQ(entries, 1);  // not retried: the fault is the fetch itself
  EXPECT_EQ(dispatched.count, 1);
  // (A kernel reports the fetch's address; the emulator reports none, or the address of the
  // thread's previous data fault.)
  EXPECT_EQ(dispatched.signal, SIGSEGV);
}

// In a child: a null store on a thread that the process emulation takes for its listener.
void storeToNullOnTheListener(bool crashCatch) {
  ScopedLink<decltype(MachineStateLinks::listenerContext)> onListener{MachineStateLinks::listenerContext, &theListener};
  FU_OPT_CRASH_CATCH = crashCatch;
  InstalledFaultAction action{&hostFaultSignalHandler};
  *static_cast<volatile int*>(nullptr) = 1;
  std::_Exit(0);
}

TEST(HostFaultEntryDeathTest, ANullStoreOnTheListenerThreadEndsTheProcessBySigsegv) {
  for (bool crashCatch : {false, true}) {
    EXPECT_EXIT(storeToNullOnTheListener(crashCatch), ::testing::KilledBySignal(SIGSEGV), "") << crashCatch;
  }
}

}  // namespace

}  // namespace hostFaultEntryTest
