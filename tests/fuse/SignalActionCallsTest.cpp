// sigaction and rt_sigaction, sigreturn and rt_sigreturn on the handler bench.
#include <sys/mman.h>

#include <cerrno>
#include <string>

#include "ChainWalkingMechanism.h"
#include "SignalCallFixture.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Tlinux-Sx86-Tppc/HostFaultEntry.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"
#include "utilities/Tlinux/HostKernelCalls.h"

namespace {

using namespace signalcalls;
using syscallbench::Bench;

// The two records lie 0x40 bytes apart in the read-write page. An action takes 20 bytes, so they
// cannot overlap, and the canary bytes behind the old one stay available for checking that nothing
// is written past its end.
constexpr std::uint32_t NEW_ACTION = AREA;
constexpr std::uint32_t OLD_ACTION = AREA + 0x40;
constexpr std::uint32_t HANDLER = 0x08048800;
constexpr std::uint32_t RESTORER = 0x08048900;

// An i386 action in subject memory.
void putAction(std::uint32_t address, std::uint32_t handler, std::uint32_t flags, std::uint32_t restorer,
               std::uint64_t mask) {
  // The layout is handler at 0, flags at 4, restorer at 8 and the 64-bit mask at 12, low word
  // first, 20 bytes in all. Signal 34, for example, is bit 33 of the mask and so lands as bit 1 of
  // the word at 16.
  Bench::store32(address, handler);
  Bench::store32(address + 4, flags);
  Bench::store32(address + 8, restorer);
  Bench::store32(address + 12, static_cast<std::uint32_t>(mask));
  Bench::store32(address + 16, static_cast<std::uint32_t>(mask >> 32));
}

// A translator handler that declines the signal. The tests need it registered in a chain and never
// depend on it running.
HandleResponse passOn(siginfo_t*, ExceptionState*, ThreadContext*) { return PASS_ON; }

// Adds to the bench the saving of two process-wide settings that the tests overwrite. They are
// read by the member initialisers, which run before SetUp and the test body, and are put back
// before the base class restores its own state.
class SignalActions : public SignalCallTest {
 protected:
  void TearDown() override {
    preciseMechanismActive = savedPrecise;
    partitionManagerMode = savedMode;
    SignalCallTest::TearDown();
  }
  // Reads the kind of subject action straight from the signal's handler chain, indexed by signal
  // number. The chain is kept apart from the action entry, so the tests check the two separately.
  int subjectType(int signal) { return handlerChainTableOf(context())->chains[signal].getSubjectType(); }
  bool savedPrecise = preciseMechanismActive;
  std::uint32_t savedMode = partitionManagerMode;
};

TEST_F(SignalActions, AHandlerIsRecordedAndTheHostTakesTheTranslatorsEntry) {
  // Host actions belong to the whole process, so the call runs in a forked child and the test
  // process keeps its own.
  inChild([&] {
    // The entry is filled in directly with words that differ from the new action's, so the old
    // action reported below can only have come from here.
    SubjectSignalAction* entry = context()->getSignalActionEntry(SIGUSR1);
    entry->handler = 0x08047000;
    entry->flags = 0x10000000;
    entry->restorer = 0x08047100;
    entry->mask.__val[0] = bit(SIGUSR2) | bit(40);
    // SA_RESTORER, SA_NODEFER, SA_RESETHAND and SA_RESTART from the subject.
    const std::uint32_t flags = 0x04000000 | 0x40000000 | 0x80000000 | 0x10000000;
    // Signals on both sides of 32 make both mask words count: SIGHUP and SIGTERM are in the low
    // word, 34 and 50 in the high one.
    const std::uint64_t mask = bit(SIGTERM) | bit(SIGHUP) | bit(34) | bit(50);
    putAction(NEW_ACTION, HANDLER, flags, RESTORER, mask);
    const syscallbench::Outcome outcome = call(RT_SIGACTION, {SIGUSR1, NEW_ACTION, OLD_ACTION, 8});
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.eax, 0u);
    // The old action in the 20-byte layout, nothing after it.
    EXPECT_EQ(Bench::load32(OLD_ACTION), 0x08047000u);
    EXPECT_EQ(Bench::load32(OLD_ACTION + 4), 0x10000000u);
    EXPECT_EQ(Bench::load32(OLD_ACTION + 8), 0x08047100u);
    EXPECT_EQ(load64(OLD_ACTION + 12), bit(SIGUSR2) | bit(40));
    EXPECT_TRUE(untouched(OLD_ACTION + 20, 16));
    // The host: the entry, SA_RESTORER and SA_NODEFER gone, SA_SIGINFO and SA_ONSTACK added.
    const KernelAction host = hostActionOf(SIGUSR1);
    EXPECT_EQ(host.handler, reinterpret_cast<void*>(&hostFaultSignalHandler));
    // The host's flags field is an unsigned long; the comparison is confined to its low 32 bits.
    // What remains of the subject's flags is SA_RESETHAND and SA_RESTART.
    EXPECT_EQ(host.flags & 0xffffffffu, (0x80000000u | 0x10000000u | SA_SIGINFO | SA_ONSTACK));
    EXPECT_EQ(host.mask & HOST_VISIBLE, mask & HOST_VISIBLE);
    // The entry keeps the subject's words.
    EXPECT_EQ(entry->handler, HANDLER);
    EXPECT_EQ(entry->flags, flags);
    EXPECT_EQ(entry->restorer, RESTORER);
    EXPECT_EQ(entry->mask.__val[0], mask);
    // The host's set type has more words than the subject's 64-bit mask fills, and the rest must
    // be zero.
    EXPECT_EQ(entry->mask.__val[1], 0u);
    EXPECT_EQ(subjectType(SIGUSR1), SUBJECT_HANDLER);
  });
}

TEST_F(SignalActions, UnderThePreciseMechanismTheHostMaskIsFullAndThePartitionModeRises) {
  inChild([&] {
    preciseMechanismActive = true;
    const struct {
      int signal;
      std::uint32_t mode;
    } rows[] = {{SIGUSR1, 1}, {SIGSEGV, 63}};
    for (const auto& row : rows) {
      // Starting from 0 for each row shows what this one call does to the mode. Otherwise the
      // SIGSEGV row would begin with the 1 that SIGUSR1 left behind.
      partitionManagerMode = 0;
      // The flags word is SA_RESETHAND, which the host must not receive below.
      putAction(NEW_ACTION, HANDLER, 0x80000000, 0, bit(SIGTERM));
      EXPECT_FALSE(call(RT_SIGACTION, {static_cast<std::uint32_t>(row.signal), NEW_ACTION, 0, 8}).error);
      EXPECT_EQ(partitionManagerMode, row.mode) << row.signal;
      const KernelAction host = hostActionOf(row.signal);
      // Every signal (a host may leave SIGKILL and SIGSTOP out).
      EXPECT_EQ((host.mask | bit(SIGKILL) | bit(SIGSTOP)) & HOST_VISIBLE, HOST_VISIBLE) << row.signal;
      // The process resets a precise subject's action itself.
      EXPECT_EQ(host.flags & SA_RESETHAND, 0u) << row.signal;
      // The full mask is for the host alone: the entry, which delivery and later queries use,
      // still has just the SIGTERM that the subject asked for.
      EXPECT_EQ(context()->getSignalActionEntry(row.signal)->mask.__val[0], bit(SIGTERM)) << row.signal;
    }
  });
}

TEST_F(SignalActions, DefaultAndIgnoreGoToTheHostUnlessTheTranslatorHandlesTheSignal) {
  inChild([&] {
    // Gives SIGUSR2 a translator handler while SIGUSR1 has none. That is the one difference
    // between the row pairs: SIGUSR1 takes SIG_DFL or SIG_IGN on the host, whereas SIGUSR2 must
    // keep the translator's entry so that passOn's chain is still reached.
    SignalManagerAboveOS::addHandler(context(), handlerValue(&passOn), TARGET_SIGNAL, SIGUSR2, false);
    const struct {
      int signal;
      std::uint32_t handler;
      void* host;
      int type;
    } rows[] = {
        {SIGUSR1, 0, reinterpret_cast<void*>(SIG_DFL), SUBJECT_DEFAULT},
        {SIGUSR1, 1, reinterpret_cast<void*>(SIG_IGN), SUBJECT_IGNORE},
        {SIGUSR2, 1, reinterpret_cast<void*>(&hostFaultSignalHandler), SUBJECT_IGNORE},
        {SIGUSR2, 0, reinterpret_cast<void*>(&hostFaultSignalHandler), SUBJECT_DEFAULT},
    };
    // The rows share one child and run in order, so each call replaces the action set by the row
    // before for the same signal, in both directions between default and ignore.
    for (const auto& row : rows) {
      putAction(NEW_ACTION, row.handler, 0, 0, 0);
      EXPECT_FALSE(call(RT_SIGACTION, {static_cast<std::uint32_t>(row.signal), NEW_ACTION, 0, 8}).error);
      EXPECT_EQ(hostActionOf(row.signal).handler, row.host) << row.signal << " " << row.handler;
      // The chain records the subject's choice even where the host action does not show it, as
      // with SIGUSR2.
      EXPECT_EQ(subjectType(row.signal), row.type) << row.signal << " " << row.handler;
    }
  });
}

TEST_F(SignalActions, FailuresChangeNothing) {
  inChild([&] {
    putAction(NEW_ACTION, HANDLER, 0, 0, bit(SIGTERM));
    // Two rows straddle the end of the mapping. An old action at AREA_END - 16 has room for 16 of
    // its 20 bytes, and a new one at AREA_END - 12 has only 12 readable bytes. The SIGACTION rows
    // give size 0 because that call takes no set size.
    const struct {
      const char* what;
      std::uint32_t number;
      std::uint32_t signal;
      std::uint32_t newAction;
      std::uint32_t oldAction;
      std::uint32_t size;
      int error;
    } rows[] = {
        {"set size 4", RT_SIGACTION, SIGUSR1, NEW_ACTION, OLD_ACTION, 4, EINVAL},
        {"set size 16", RT_SIGACTION, SIGUSR1, NEW_ACTION, OLD_ACTION, 16, EINVAL},
        {"signal 0", RT_SIGACTION, 0, NEW_ACTION, OLD_ACTION, 8, EINVAL},
        {"signal 65", SIGACTION, 65, NEW_ACTION, OLD_ACTION, 0, EINVAL},
        {"read-only old action", RT_SIGACTION, SIGUSR1, NEW_ACTION, READ_ONLY, 8, EFAULT},
        {"old action running off the mapping", RT_SIGACTION, SIGUSR1, NEW_ACTION, AREA_END - 16, 8, EFAULT},
        {"unmapped new action", RT_SIGACTION, SIGUSR1, UNMAPPED, 0, 8, EFAULT},
        {"new action running off the mapping", SIGACTION, SIGUSR1, AREA_END - 12, 0, 0, EFAULT},
        {"SIGKILL with a handler", RT_SIGACTION, SIGKILL, NEW_ACTION, 0, 8, EINVAL},
        {"SIGSTOP with a handler", SIGACTION, SIGSTOP, NEW_ACTION, 0, 0, EINVAL},
    };
    for (const auto& row : rows) {
      // Signals 0 and 65 have no entry to compare, so for them SIGUSR1's is watched instead; valid
      // numbers run from 1 to 64.
      const int signal = row.signal >= 1 && row.signal <= 64 ? static_cast<int>(row.signal) : SIGUSR1;
      // A copy, not the pointer, since the call would change the live entry under a pointer.
      const SubjectSignalAction before = *context()->getSignalActionEntry(signal);
      const KernelAction hostBefore = hostActionOf(signal);
      const int typeBefore = subjectType(signal);
      // Both regions are refilled for each row, so a stray write is reported against the row that
      // made it. The second covers the tail of the page, where a partly written old action would
      // show.
      Bench::fill(OLD_ACTION, 32, CANARY);
      Bench::fill(AREA_END - 16, 16, CANARY);
      const syscallbench::Outcome outcome =
          call(row.number, {row.signal, row.newAction, row.oldAction, row.size});
      EXPECT_TRUE(outcome.failedWith(row.error)) << row.what << ": " << outcome.value;
      // The subject sees the negative error number in EAX, such as -22 for EINVAL.
      EXPECT_EQ(outcome.signedEax(), -row.error) << row.what;
      EXPECT_TRUE(untouched(OLD_ACTION, 32)) << row.what;
      EXPECT_TRUE(untouched(AREA_END - 16, 16)) << row.what;
      const SubjectSignalAction after = *context()->getSignalActionEntry(signal);
      EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << row.what;
      const KernelAction hostAfter = hostActionOf(signal);
      // Comparing raw bytes works because hostActionOf zeroes the record before the kernel fills
      // it.
      EXPECT_EQ(std::memcmp(&hostBefore, &hostAfter, sizeof hostBefore), 0) << row.what;
      EXPECT_EQ(subjectType(signal), typeBefore) << row.what;
    }
    // A query of SIGKILL's action succeeds.
    const syscallbench::Outcome query = call(RT_SIGACTION, {SIGKILL, 0, OLD_ACTION, 8});
    EXPECT_FALSE(query.error);
    // The last row left the canary here, so a zero handler word, the default action, proves that
    // the query wrote it. The null new action makes the call a pure query, which is why SIGKILL is
    // accepted here and refused above.
    EXPECT_EQ(Bench::load32(OLD_ACTION), 0u);
  });
}

// The host action changes with every host signal blocked; the thread's mask comes back
// whether the host took the action or refused it.
class MaskWatchingFuse : public Fuse {
 public:
  MaskWatchingFuse() : Fuse("/bin/subject") {}
  // Runs at the moment the host action is about to change, which is when the mask matters. With
  // refuse set, its value is returned as the error and the base class is not called, so the host
  // action stays as it was.
  int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) override {
    sigset_t now;
    // With no new set given, the mask is only read, whatever the first argument says.
    hostSignalMask(SIG_SETMASK, nullptr, &now);
    maskSeen = now.__val[0];
    return refuse != 0 ? refuse : Fuse::setTargetSigaction(signal, action, previous);
  }
  std::uint64_t maskSeen = 0;
  int refuse = 0;
};

TEST_F(SignalActions, TheHostActionChangesWithEveryHostSignalBlocked) {
  inChild([&] {
    MaskWatchingFuse watching;
    theFuse = &watching;
    // A mask that is neither empty nor full, so that clearing it afterwards or leaving everything
    // blocked would both fail the comparison.
    const std::uint64_t before = bit(SIGHUP) | bit(SIGUSR2);
    setHostMask(before);
    for (int refuse : {0, EPERM}) {
      watching.refuse = refuse;
      putAction(NEW_ACTION, HANDLER, 0, 0, 0);
      const syscallbench::Outcome outcome = call(RT_SIGACTION, {SIGUSR1, NEW_ACTION, 0, 8});
      EXPECT_EQ(outcome.error, refuse != 0) << refuse;
      // SIGKILL and SIGSTOP cannot be blocked, so they are missing from even the fullest mask.
      EXPECT_EQ(watching.maskSeen & HOST_VISIBLE, ~(bit(SIGKILL) | bit(SIGSTOP)) & HOST_VISIBLE) << refuse;
      EXPECT_EQ(hostMask() & HOST_VISIBLE, before) << refuse;
    }
    // The object lives on this function's stack, so the global must stop pointing at it before the
    // body ends.
    theFuse = &fuse;
  });
}

// A mechanism whose return to the run loop comes back: the state it was given goes to
// standard error.
class ReturningMechanism : public ChainWalkingMechanism {
 public:
  // Returning lets the caller carry on past the point where control would normally have left for
  // the run loop, which is the case the death test below needs.
  void returnToRunLoop(ThreadContext*, SubjectExecutionState state) override {
    std::fprintf(stderr, "resumed at 0x%x\n", state.address);
  }
};

using SignalReturnDeathTest = SignalActions;

// Each return must first hand the frame's state to the mechanism, then treat coming back from it
// as fatal: exit code 1 with a message naming the call. The patterns expect 0x8049abc because %x
// prints no leading zero.
TEST_F(SignalReturnDeathTest, BothReturnsResumeAtTheFramesStateAndNeverComeBack) {
  constexpr std::uint32_t STACK = 0x31000000;
  constexpr std::uint32_t EIP = 0x08049abc;
  bench.mapSubject(STACK, 0x40000, true, true);
  Fuse::setSubjectStackTop(0xbffe0000);
  Fuse::setSubjectStackLimit(0xbfde0000);
  ReturningMechanism mechanism;
  ExceptionMechanism* savedMechanism = theExceptionMechanism;
  theExceptionMechanism = &mechanism;
  const struct {
    bool rt;
    std::uint32_t number;
    const char* message;
  } rows[] = {{false, SIGRETURN, "resumed at 0x8049abc\n.*Returning from sigreturn"},
              {true, RT_SIGRETURN, "resumed at 0x8049abc\n.*Returning from rt_sigreturn"}};
  for (const auto& row : rows) {
    SubjectSignalAction action;
    std::memset(&action, 0, sizeof action);
    action.flags = SUBJECT_SA_RESTORER;
    action.restorer = 0x08048500;
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGUSR1;
    // Starts each row in the middle of the mapping, with space below for the frame; the previous
    // row left ESP inside its own frame.
    bench.setReg(REG_ESP, STACK + 0x20000);
    const SubjectExecutionState state(X86CompatibilityTag(0), EIP);
    const SubjectAddress frame =
        row.rt ? bench.conventions.setupRtFrame(nullptr, context(), state, &info, &action, 0, 0, 0)
               : bench.conventions.setupFrame(nullptr, context(), state, &info, &action, 0, 0, 0);
    ASSERT_NE(frame, 0u);
    // Where the handler's return and the restorer leave ESP.
    bench.setReg(REG_ESP, frame + (row.rt ? 4 : 8));
    // The call runs in a child that exits, so the parent's registers and mechanism are intact for
    // the next row.
    EXPECT_EXIT(call(row.number), ::testing::ExitedWithCode(1), row.message);
  }
  theExceptionMechanism = savedMechanism;
}

}  // namespace
