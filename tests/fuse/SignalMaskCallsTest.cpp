// The signal masks, pending signals, waits for signals, queued signals, alternate stacks,
// alarm and signal descriptors on the handler bench.
#include <sys/time.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "../support/WaitEndingSignals.h"
#include "SignalCallFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux/SignalCalls.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"

namespace {

using namespace signalcalls;
using syscallbench::Bench;

// These subject addresses share one area and are spaced so that the largest use of each stays
// clear of the next: the 128-byte siginfo at 0x100 ends at 0x180, before the timeout at 0x200.
// Tests that need another block place it higher, at 0x400 or 0x500.
constexpr std::uint32_t SET = AREA;
constexpr std::uint32_t OLD_SET = AREA + 0x40;
constexpr std::uint32_t SIGINFO = AREA + 0x100;
constexpr std::uint32_t TIMEOUT = AREA + 0x200;
constexpr std::uint32_t STACK_RECORD = AREA + 0x300;

// Keeps a test that switches preciseMechanismActive from affecting later ones. The flag is global,
// and the test framework builds a new fixture object for each test, so savedPrecise holds the
// value from before the test body and TearDown puts it back.
class SignalMasks : public SignalCallTest {
 protected:
  void TearDown() override {
    preciseMechanismActive = savedPrecise;
    SignalCallTest::TearDown();
  }
  bool savedPrecise = preciseMechanismActive;
};

TEST_F(SignalMasks, BlockUnblockAndSetChangeTheSubjectMaskAndGiveTheOldBack) {
  inChild([&] {
    // A row starts from the subject mask in before, passes given through memory and expects after.
    // Signal n is bit n - 1, so SIGUSR1, signal 10, is 0x200. Unblocking SIGUSR1 and SIGTERM from
    // a mask of SIGUSR1 and SIGUSR2 leaves SIGUSR2; naming SIGTERM, which was not blocked, has no
    // effect.
    const struct {
      std::uint32_t how;
      std::uint64_t before;
      std::uint64_t given;
      std::uint64_t after;
      int error;
    } rows[] = {
        {SIG_BLOCK, bit(SIGUSR1), bit(SIGUSR2) | bit(40), bit(SIGUSR1) | bit(SIGUSR2) | bit(40), 0},
        {SIG_UNBLOCK, bit(SIGUSR1) | bit(SIGUSR2), bit(SIGUSR1) | bit(SIGTERM), bit(SIGUSR2), 0},
        {SIG_SETMASK, bit(SIGUSR1), bit(SIGTERM) | bit(64), bit(SIGTERM) | bit(64), 0},
        // SIGKILL and SIGSTOP never enter the mask.
        {SIG_BLOCK, 0, bit(SIGKILL) | bit(SIGSTOP) | bit(SIGHUP), bit(SIGHUP), 0},
        {3, bit(SIGUSR1), bit(SIGUSR2), bit(SIGUSR1), EINVAL},
    };
    for (const auto& row : rows) {
      setSubjectMask(row.before);
      store64(SET, row.given);
      // The set is 8 bytes, yet 16 are filled, so that a write running past its end shows up in
      // the second half. In the refused row all 16 must keep the canary.
      Bench::fill(OLD_SET, 16, CANARY);
      const syscallbench::Outcome outcome = call(RT_SIGPROCMASK, {row.how, SET, OLD_SET, 8});
      EXPECT_EQ(outcome.error, row.error != 0) << row.how;
      if (row.error != 0) {
        EXPECT_TRUE(outcome.failedWith(row.error)) << row.how;
        EXPECT_TRUE(untouched(OLD_SET, 16)) << row.how;
      } else {
        EXPECT_EQ(load64(OLD_SET), row.before) << row.how;
        EXPECT_TRUE(untouched(OLD_SET + 8, 8)) << row.how;
      }
      EXPECT_EQ(subjectMask(), row.after) << row.how;
      // SIGSEGV and SIGBUS are taken out of both sides because the host mask may differ from the
      // subject's there: the translator keeps these two open on the host even when the subject
      // blocks them.
      EXPECT_EQ(hostMask() & HOST_VISIBLE & ~(bit(SIGSEGV) | bit(SIGBUS)),
                (row.error != 0 ? hostMask() : row.after) & HOST_VISIBLE & ~(bit(SIGSEGV) | bit(SIGBUS)))
          << row.how;
    }
    // The old call's 32 signals: setting them keeps the rest; the old set written is one word.
    setSubjectMask(bit(SIGUSR1) | bit(40));
    Bench::store32(SET, static_cast<std::uint32_t>(bit(SIGTERM)));
    Bench::fill(OLD_SET, 16, CANARY);
    EXPECT_FALSE(call(SIGPROCMASK, {SIG_SETMASK, SET, OLD_SET}).error);
    // The low word goes from 0x200 to 0x4000, which is SIGTERM, while signal 40 lives in the high
    // word and survives. A replacement of all 64 bits would lose it.
    EXPECT_EQ(subjectMask(), bit(SIGTERM) | bit(40));
    EXPECT_EQ(Bench::load32(OLD_SET), static_cast<std::uint32_t>(bit(SIGUSR1)));
    EXPECT_TRUE(untouched(OLD_SET + 4, 12));
  });
}

TEST_F(SignalMasks, EverySignalBlockedLeavesTheTranslatorsOwnToTheHost) {
  inChild([&] {
    // The number is found at run time, so the probe has to come before the loop below that tests
    // the bit for it.
    INTERP_ONLY_SIGNAL = probeInterpOnlySignal();
    store64(SET, ~0ull);
    EXPECT_FALSE(call(RT_SIGPROCMASK, {SIG_SETMASK, SET, 0, 8}).error);
    // The subject is told that all its signals are blocked, SIGSEGV and SIGBUS included, with only
    // SIGKILL and SIGSTOP removed. The two masks therefore differ on purpose, and the subject's
    // own copy is the one to answer from.
    EXPECT_EQ(subjectMask(), ~(bit(SIGKILL) | bit(SIGSTOP)));
    const std::uint64_t host = hostMask();
    for (int signal : {SIGBUS, SIGSEGV, INTERP_ONLY_SIGNAL}) EXPECT_EQ(host & bit(signal), 0u) << signal;
    EXPECT_EQ(host & bit(SIGUSR1), bit(SIGUSR1));
  });
}

TEST_F(SignalMasks, APendingInterruptChangesNothingAndTheCallIsIssuedAgain) {
  inChild([&] {
    setHostMask(bit(SIGHUP));
    setSubjectMask(bit(SIGHUP));
    // Acts as a signal already held for the thread when the call begins. The call must then leave
    // no trace: had it blocked SIGUSR1 before being issued again, the second run would report
    // SIGHUP and SIGUSR1 as the old mask instead of SIGHUP alone.
    context()->interruptPending = 1;
    store64(SET, bit(SIGUSR1));
    Bench::fill(OLD_SET, 8, CANARY);
    const syscallbench::Outcome outcome = call(RT_SIGPROCMASK, {SIG_BLOCK, SET, OLD_SET, 8});
    EXPECT_TRUE(outcome.failedWith(EINTR));
    EXPECT_EQ(context()->syscallInterrupted, 1);
    EXPECT_EQ(subjectMask(), bit(SIGHUP));
    EXPECT_EQ(hostMask() & HOST_VISIBLE, bit(SIGHUP));
    EXPECT_TRUE(untouched(OLD_SET, 8));
  });
}

TEST_F(SignalMasks, TheOldMaskCallsWorkOnSignalsOneToThirtyTwo) {
  inChild([&] {
    setSubjectMask(bit(SIGUSR1) | bit(40));
    const syscallbench::Outcome got = call(SGETMASK);
    // The answer is a single word, so signal 40 cannot appear in it although it is blocked.
    EXPECT_EQ(got.eax, static_cast<std::uint32_t>(bit(SIGUSR1)));
    const syscallbench::Outcome set =
        call(SSETMASK, {static_cast<std::uint32_t>(bit(SIGTERM) | bit(SIGKILL) | bit(SIGSTOP) | bit(SIGSEGV))});
    EXPECT_FALSE(set.error);
    EXPECT_EQ(set.eax, static_cast<std::uint32_t>(bit(SIGUSR1)));
    // Unlike the old sigprocmask call above, this one replaces the whole mask: signal 40 was
    // blocked before and is gone now. SIGKILL and SIGSTOP are dropped, while SIGSEGV stays in the
    // subject's mask but, as the next check shows, not in the host's.
    EXPECT_EQ(subjectMask(), bit(SIGTERM) | bit(SIGSEGV));
    EXPECT_EQ(hostMask() & HOST_VISIBLE, bit(SIGTERM));
  });
}

TEST_F(SignalMasks, ABlockedSignalShowsAsPending) {
  inChild([&] {
    store64(SET, bit(SIGUSR1));
    ASSERT_FALSE(call(RT_SIGPROCMASK, {SIG_BLOCK, SET, 0, 8}).error);
    // The signal goes to this very thread after the call has blocked it, so it stays pending
    // instead of being delivered.
    syscall(SYS_tkill, syscall(SYS_gettid), SIGUSR1);
    Bench::fill(OLD_SET, 16, CANARY);
    EXPECT_FALSE(call(SIGPENDING, {OLD_SET}).error);
    EXPECT_EQ(Bench::load32(OLD_SET), 0x200u);
    EXPECT_TRUE(untouched(OLD_SET + 4, 12));
    Bench::fill(OLD_SET, 16, CANARY);
    // This call takes a size below 8 and writes just that many bytes: 4 gives the low word and
    // leaves the rest alone, 8 gives the full set, and 16 is refused.
    EXPECT_FALSE(call(RT_SIGPENDING, {OLD_SET, 4}).error);
    EXPECT_EQ(Bench::load32(OLD_SET), 0x200u);
    EXPECT_TRUE(untouched(OLD_SET + 4, 12));
    EXPECT_FALSE(call(RT_SIGPENDING, {OLD_SET, 8}).error);
    EXPECT_EQ(load64(OLD_SET), bit(SIGUSR1));
    EXPECT_TRUE(call(RT_SIGPENDING, {OLD_SET, 16}).failedWith(EINVAL));
    EXPECT_TRUE(call(SIGPENDING, {READ_ONLY}).failedWith(EFAULT));
    EXPECT_TRUE(call(RT_SIGPENDING, {AREA_END - 4, 8}).failedWith(EFAULT));
  });
}

// Set sizes other than the i386 kernel's 8 bytes are refused before anything is read or
// changed (the host's sets would be overrun by a large one).
TEST_F(SignalMasks, SetSizesOtherThanEightAreRefused) {
  inChild([&] {
    installHostHandler(SIGUSR1);
    setSubjectMask(bit(SIGHUP));
    store64(SET, bit(SIGUSR1));
    // Taken once, before the loops, so that a refused call which altered the host mask would be
    // noticed in its own row.
    const std::uint64_t hostBefore = hostMask();
    for (std::uint32_t size : {4u, 16u, 4096u}) {
      const struct {
        const char* what;
        std::uint32_t number;
        std::initializer_list<std::uint32_t> arguments;
      } rows[] = {
          {"rt_sigprocmask", RT_SIGPROCMASK, {SIG_SETMASK, SET, OLD_SET, size}},
          {"rt_sigsuspend", RT_SIGSUSPEND, {SET, size}},
          {"rt_sigtimedwait", RT_SIGTIMEDWAIT, {SET, SIGINFO, 0, size}},
          {"signalfd", SIGNALFD, {static_cast<std::uint32_t>(-1), SET, size}},
          {"signalfd4", SIGNALFD4, {static_cast<std::uint32_t>(-1), SET, size, 0}},
      };
      for (const auto& row : rows) {
        // The rows share these buffers, so they are filled again for each one; damage done by one
        // call is then reported under its own name and size only.
        Bench::fill(OLD_SET, 16, CANARY);
        Bench::fill(SIGINFO, 128, CANARY);
        const syscallbench::Outcome outcome = bench.call(row.number, row.arguments);
        EXPECT_TRUE(outcome.failedWith(EINVAL)) << row.what << " " << size << ": " << outcome.value;
        EXPECT_EQ(subjectMask(), bit(SIGHUP)) << row.what << " " << size;
        EXPECT_EQ(hostMask(), hostBefore) << row.what << " " << size;
        EXPECT_TRUE(untouched(OLD_SET, 16)) << row.what << " " << size;
        EXPECT_TRUE(untouched(SIGINFO, 128)) << row.what << " " << size;
      }
    }
  });
}

TEST_F(SignalMasks, SetsAndStructuresMustBeAccessibleWhole) {
  inChild([&] {
    // Each row has one bad address, with the others valid or null, so the EFAULT can come from
    // that one alone. An address of AREA_END - 4 leaves half of an 8-byte set outside, and
    // AREA_END - 64 half of a siginfo. The siginfo row gives no timeout and no signal is sent, so
    // the address has to be refused before the wait starts, or the test would hang.
    const struct {
      const char* what;
      std::uint32_t number;
      std::initializer_list<std::uint32_t> arguments;
    } rows[] = {
        {"mask set", RT_SIGPROCMASK, {SIG_BLOCK, AREA_END - 4, 0, 8}},
        {"old mask set", RT_SIGPROCMASK, {SIG_BLOCK, 0, READ_ONLY, 8}},
        {"suspension set", RT_SIGSUSPEND, {UNMAPPED, 8}},
        {"awaited set", RT_SIGTIMEDWAIT, {AREA_END - 4, 0, 0, 8}},
        {"siginfo", RT_SIGTIMEDWAIT, {SET, AREA_END - 64, 0, 8}},
        {"timeout", RT_SIGTIMEDWAIT, {SET, 0, AREA_END - 4, 8}},
        {"queued siginfo", RT_SIGQUEUEINFO, {static_cast<std::uint32_t>(getpid()), SIGUSR1, AREA_END - 64}},
        {"descriptor mask", SIGNALFD4, {static_cast<std::uint32_t>(-1), UNMAPPED, 8, 0}},
    };
    store64(SET, bit(SIGUSR1));
    setSubjectMask(0);
    for (const auto& row : rows) {
      const syscallbench::Outcome outcome = bench.call(row.number, row.arguments);
      EXPECT_TRUE(outcome.failedWith(EFAULT)) << row.what << ": " << outcome.value;
      EXPECT_EQ(subjectMask(), 0u) << row.what;
    }
  });
}

TEST_F(SignalMasks, ASuspensionEndsWithEintr) {
  inChild([&] {
    installHostHandler(SIGUSR1);
    // With SIGUSR1 blocked on the host, a signal sent before the waiter has entered the suspension
    // stays pending and ends it on entry. Without this it could be delivered early and the wait
    // would never end.
    setHostMask(bit(SIGUSR1));
    // Already pending for the thread: the kernel is not entered.
    context()->interruptPending = 1;
    store64(SET, 0);
    EXPECT_TRUE(call(RT_SIGSUSPEND, {SET, 8}).failedWith(EINTR));
    EXPECT_EQ(context()->syscallInterrupted, 1);
    // Both flags are cleared because a pending interrupt left set would end the next suspension at
    // once, without the other thread's signal.
    context()->interruptPending = 0;
    context()->syscallInterrupted = 0;
    // Another thread's signal ends the wait.
    const long waiter = syscall(SYS_gettid);
    std::thread sender([waiter] { syscall(SYS_tkill, waiter, SIGUSR1); });
    EXPECT_TRUE(call(RT_SIGSUSPEND, {SET, 8}).failedWith(EINTR));
    sender.join();
    // The open mask lasted only for the suspension; afterwards SIGUSR1 is blocked on the host
    // again, which the last step relies on to keep its signal pending until the old call.
    EXPECT_EQ(hostMask() & bit(SIGUSR1), bit(SIGUSR1));
    // The old call takes its mask as a value.
    syscall(SYS_tkill, waiter, SIGUSR1);
    EXPECT_TRUE(call(SIGSUSPEND, {0, 0, static_cast<std::uint32_t>(bit(SIGUSR2))}).failedWith(EINTR));
  });
}

TEST_F(SignalMasks, TheSuspensionMaskJudgesTheSignalThatEndsTheWait) {
  inChild([&] {
    installHoldingHandler(context(), SIGUSR1);
    setHostMask(bit(SIGUSR1));
    store64(SET, bit(SIGUSR2) | bit(SIGKILL) | bit(SIGSTOP));
    for (bool precise : {true, false}) {
      preciseMechanismActive = precise;
      setSubjectMask(bit(SIGHUP));
      context()->interruptPending = 0;
      context()->syscallInterrupted = 0;
      context()->temporaryMaskActive = 0;
      // Only a nonnull marker: the checks below ask whether the pointer was cleared and do not use
      // what it points to.
      context()->currentPartition = reinterpret_cast<Partition*>(std::uintptr_t{0x1000});
      context()->restartRequested = 0;
      syscall(SYS_tkill, syscall(SYS_gettid), SIGUSR1);
      EXPECT_TRUE(runHandler(RT_SIGSUSPEND, {SET, 8}).failedWith(EINTR)) << precise;
      // Under the fully precise mechanism the thread gives up its block store first.
      EXPECT_EQ(context()->currentPartition == nullptr, precise) << precise;
      EXPECT_EQ(context()->restartRequested, precise ? 1 : 0) << precise;
      EXPECT_EQ(context()->interruptPending, 1) << precise;
      EXPECT_EQ(context()->temporaryMaskActive, 1) << precise;
      // The suspension mask, without SIGKILL and SIGSTOP, is kept beside the subject's mask and
      // not written over it. SIGHUP is therefore still the lasting mask when the signal is judged
      // against the temporary one.
      EXPECT_EQ(context()->temporarySubjectSignalMask.__val[0], bit(SIGUSR2)) << precise;
      EXPECT_EQ(subjectMask(), bit(SIGHUP)) << precise;
      // Not when the call is to be issued again.
      context()->temporaryMaskActive = 0;
      // interruptPending is still 1 from the first call, so this one returns without waiting and
      // is marked to be issued again. It must not leave a temporary mask active, since the
      // repeated call sets up its own.
      EXPECT_TRUE(runHandler(RT_SIGSUSPEND, {SET, 8}).failedWith(EINTR)) << precise;
      EXPECT_EQ(context()->syscallInterrupted, 1) << precise;
      EXPECT_EQ(context()->temporaryMaskActive, 0) << precise;
    }
  });
}

// A parent that blocks SIGCHLD, kills its child and opens the mask in sigsuspend: the
// SIGCHLD that reached a handler while the subject's mask blocked it was queued by the
// translator, out of the host's sight. It ends the suspension at once, and is judged
// against the suspension mask when it is delivered; one the suspension mask blocks stays
// queued while a later signal ends the wait.
TEST_F(SignalMasks, ASignalQueuedWhileBlockedEndsASuspensionThatLetsItThrough) {
  inChild([&] {
    alarm(20);  // a wait that never ends fails the child
    installHoldingHandler(context(), SIGUSR1);
    setHostMask(bit(SIGUSR1) | bit(SIGCHLD));
    setSubjectMask(bit(SIGUSR1) | bit(SIGCHLD));
    // Nothing is sent through the host here, so a wait in the kernel alone would not see this
    // SIGCHLD and would last until the alarm.
    queueForThread(context(), SIGCHLD);
    store64(SET, 0);
    EXPECT_TRUE(runHandler(RT_SIGSUSPEND, {SET, 8}).failedWith(EINTR));
    // Zero tells this EINTR apart from the one that asks for the call to be repeated: the
    // suspension has done its work, and the signal it ended with is already in
    // pendingInterruptInfo.
    EXPECT_EQ(context()->syscallInterrupted, 0);
    EXPECT_EQ(context()->interruptPending, 1);
    EXPECT_EQ(context()->pendingInterruptInfo.si_signo, SIGCHLD);
    EXPECT_EQ(context()->temporaryMaskActive, 1);
    EXPECT_EQ(context()->temporarySubjectSignalMask.__val[0], 0u);
    EXPECT_EQ(subjectMask(), bit(SIGUSR1) | bit(SIGCHLD));
    // The old call, with SIGCHLD still blocked: the host's SIGUSR1 ends the wait.
    context()->interruptPending = 0;
    context()->temporaryMaskActive = 0;
    queueForThread(context(), SIGCHLD);
    const long waiter = syscall(SYS_gettid);
    std::thread sender([waiter] {
      // The delay lets the waiter normally be inside the suspension when the signal comes. If it
      // is not, the host mask holds SIGUSR1 until the suspension opens it.
      usleep(100000);
      syscall(SYS_tkill, waiter, SIGUSR1);
    });
    EXPECT_TRUE(call(SIGSUSPEND, {0, 0, static_cast<std::uint32_t>(bit(SIGCHLD))}).failedWith(EINTR));
    sender.join();
    EXPECT_EQ(context()->pendingInterruptInfo.si_signo, SIGUSR1);
    siginfo_t left;
    sigset_t none;
    HostSignalSet::clear(none);
    // An empty mask blocks nothing, so whatever is still queued comes out. Finding SIGCHLD shows
    // that the suspension neither delivered nor lost it.
    EXPECT_TRUE(context()->pendingSignals.dequeueSignal(&none, &left));
    EXPECT_EQ(left.si_signo, SIGCHLD);
  });
}

TEST_F(SignalMasks, AWaitTakesAPendingSignalWithItsSiginfo) {
  inChild([&] {
    setHostMask(bit(SIGUSR1));
    syscall(SYS_tkill, syscall(SYS_gettid), SIGUSR1);
    store64(SET, bit(SIGUSR1));
    Bench::fill(SIGINFO, 128, CANARY);
    const syscallbench::Outcome taken = call(RT_SIGTIMEDWAIT, {SET, SIGINFO, 0, 8});
    EXPECT_FALSE(taken.error);
    EXPECT_EQ(taken.eax, static_cast<std::uint32_t>(SIGUSR1));
    EXPECT_EQ(Bench::load32(SIGINFO), static_cast<std::uint32_t>(SIGUSR1));
    // In the i386 siginfo the signal number is at offset 0, the code at 8 and the sender's process
    // at 12. The signal was sent with tkill by this process, hence SI_TKILL and its own pid.
    EXPECT_EQ(static_cast<std::int32_t>(Bench::load32(SIGINFO + 8)), SI_TKILL);
    EXPECT_EQ(Bench::load32(SIGINFO + 12), static_cast<std::uint32_t>(getpid()));
    // Nothing pending: the timeout ends the wait, and the thread gave up its block store.
    Bench::store32(TIMEOUT, 0);
    // The second word counts nanoseconds, so the wait lasts one millisecond.
    Bench::store32(TIMEOUT + 4, 1000000);
    context()->currentPartition = reinterpret_cast<Partition*>(std::uintptr_t{0x1000});
    EXPECT_TRUE(call(RT_SIGTIMEDWAIT, {SET, SIGINFO, TIMEOUT, 8}).failedWith(EAGAIN));
    EXPECT_EQ(context()->currentPartition, nullptr);
    EXPECT_EQ(context()->restartRequested, 1);
  });
}

TEST_F(SignalMasks, AQueuedSignalCarriesItsValue) {
  inChild([&] {
    setHostMask(bit(SIGUSR1));
    constexpr std::uint32_t QUEUED = AREA + 0x400;
    Bench::fill(QUEUED, 128, 0);
    Bench::store32(QUEUED, SIGUSR1);
    // The code is at offset 8, the sender's pid and uid at 12 and 16, and the value at 20. The
    // value must come back at the same offset after passing through the host's siginfo.
    Bench::store32(QUEUED + 8, static_cast<std::uint32_t>(SI_QUEUE));
    Bench::store32(QUEUED + 12, static_cast<std::uint32_t>(getpid()));
    Bench::store32(QUEUED + 16, getuid());
    Bench::store32(QUEUED + 20, 0x1234);
    EXPECT_FALSE(call(RT_SIGQUEUEINFO, {static_cast<std::uint32_t>(getpid()), SIGUSR1, QUEUED}).error);
    store64(SET, bit(SIGUSR1));
    const syscallbench::Outcome taken = call(RT_SIGTIMEDWAIT, {SET, SIGINFO, 0, 8});
    EXPECT_EQ(taken.eax, static_cast<std::uint32_t>(SIGUSR1));
    EXPECT_EQ(static_cast<std::int32_t>(Bench::load32(SIGINFO + 8)), SI_QUEUE);
    EXPECT_EQ(Bench::load32(SIGINFO + 20), 0x1234u);
  });
}

// The alternate stack.

class AlternateStacks : public SignalCallTest {
 protected:
  void SetUp() override {
    // The stack pointer is put far above the stacks used here, which end at 0x14000 in the first
    // record, so the thread does not count as running on one and may change it. A test that wants
    // the opposite moves ESP itself.
    SignalCallTest::SetUp();
    bench.setReg(REG_ESP, 0x08000000);
  }
  // Writes the thread's stored record directly, past the checks of the call, to give a test a
  // known start; putStack instead fills the argument in subject memory that the call reads.
  void setRecord(std::uint32_t pointer, std::uint32_t flags, std::uint32_t size) {
    context()->setSubjectSignalStackPointer(pointer);
    context()->setSubjectSignalStackFlags(flags);
    context()->setSubjectSignalStackSize(size);
  }
  std::vector<std::uint32_t> record() {
    return {context()->getSubjectSignalStackPointer(), context()->getSubjectSignalStackFlags(),
            context()->getSubjectSignalStackSize()};
  }
  // The i386 record is three words: pointer, flags and size. record and readBack return the same
  // order, so that the vectors can be compared directly.
  static void putStack(std::uint32_t pointer, std::uint32_t flags, std::uint32_t size) {
    Bench::store32(STACK_RECORD, pointer);
    Bench::store32(STACK_RECORD + 4, flags);
    Bench::store32(STACK_RECORD + 8, size);
  }
  static std::vector<std::uint32_t> readBack(std::uint32_t address) {
    return {Bench::load32(address), Bench::load32(address + 4), Bench::load32(address + 8)};
  }
};

TEST_F(AlternateStacks, NewStacksAreCheckedAndStored) {
  // The smallest size accepted is 2048. Flags of 2 disable the stack, which skips the size check
  // and stores a zero pointer and size. An odd pointer is rounded down, 0x1003 to 0x1000. A
  // refused row must leave the starting record as it was.
  const struct {
    const char* what;
    std::vector<std::uint32_t> given;
    std::uint32_t oldAddress;
    int error;
    std::vector<std::uint32_t> after;
  } rows[] = {
      {"2047 bytes", {0x20000, 0, 2047}, 0, ENOMEM, {0x10000, 0, 0x4000}},
      {"2048 bytes", {0x20000, 0, 2048}, 0, 0, {0x20000, 0, 2048}},
      {"disabled without a size", {0x20000, 2, 0}, 0, 0, {0, 2, 0}},
      {"flags 3", {0x20000, 3, 0x4000}, 0, EINVAL, {0x10000, 0, 0x4000}},
      {"an unaligned pointer", {0x1003, 0, 0x4000}, 0, 0, {0x1000, 0, 0x4000}},
      // The old address is checked last and decides.
      {"a bad size and a read-only old address", {0x20000, 0, 2047}, READ_ONLY, EFAULT, {0x10000, 0, 0x4000}},
      {"a read-only old address", {0x20000, 0, 0x4000}, READ_ONLY, EFAULT, {0x10000, 0, 0x4000}},
      {"an old address running off the mapping", {0x20000, 0, 0x4000}, AREA_END - 8, EFAULT, {0x10000, 0, 0x4000}},
  };
  for (const auto& row : rows) {
    setRecord(0x10000, 0, 0x4000);
    putStack(row.given[0], row.given[1], row.given[2]);
    const syscallbench::Outcome outcome = call(SIGALTSTACK, {STACK_RECORD, row.oldAddress});
    EXPECT_EQ(outcome.error, row.error != 0) << row.what;
    if (row.error != 0) {
      EXPECT_TRUE(outcome.failedWith(row.error)) << row.what << ": " << outcome.value;
    }
    EXPECT_EQ(record(), row.after) << row.what;
  }
  EXPECT_TRUE(call(SIGALTSTACK, {UNMAPPED, 0}).failedWith(EFAULT));
  // The record takes 12 bytes and only 8 are left before the end, so its size word cannot be read.
  EXPECT_TRUE(call(SIGALTSTACK, {AREA_END - 8, 0}).failedWith(EFAULT));
}

TEST_F(AlternateStacks, TheOldRecordShowsWhetherTheThreadRunsOnIt) {
  constexpr std::uint32_t OLD = AREA + 0x500;
  setRecord(0x10000, 0, 0x4000);
  EXPECT_FALSE(call(SIGALTSTACK, {0, OLD}).error);
  EXPECT_EQ(readBack(OLD), (std::vector<std::uint32_t>{0x10000, 0, 0x4000}));
  // The stack covers 0x10000 to 0x14000, so 0x12000 lies on it and the answer has flag 1. The flag
  // is worked out for the answer: the stored record still has 0 in the check further down.
  bench.setReg(REG_ESP, 0x12000);
  EXPECT_FALSE(call(SIGALTSTACK, {0, OLD}).error);
  EXPECT_EQ(readBack(OLD), (std::vector<std::uint32_t>{0x10000, 1, 0x4000}));
  // On it, no new stack may be set.
  putStack(0x20000, 0, 0x4000);
  Bench::fill(OLD, 12, CANARY);
  EXPECT_TRUE(call(SIGALTSTACK, {STACK_RECORD, OLD}).failedWith(EPERM));
  EXPECT_EQ(record(), (std::vector<std::uint32_t>{0x10000, 0, 0x4000}));
  EXPECT_TRUE(untouched(OLD, 12));
}

TEST(Alarm, TheTimeLeftIsRoundedToSeconds) {
  // Half a second and more rounds up and less rounds down: 4.5 gives 5 and 4.499999 gives 4. Under
  // one second, anything but zero gives 1, since an answer of 0 would mean that no alarm was set.
  const struct {
    long seconds;
    long microseconds;
    std::uint32_t expected;
  } rows[] = {{5, 0, 5}, {4, 600000, 5}, {4, 500000, 5}, {4, 499999, 4}, {4, 400000, 4}, {0, 300000, 1},
              {0, 1, 1},  {0, 0, 0}};
  for (const auto& row : rows) {
    struct itimerval previous;
    std::memset(&previous, 0, sizeof previous);
    previous.it_value.tv_sec = row.seconds;
    previous.it_value.tv_usec = row.microseconds;
    EXPECT_EQ(alarmSecondsLeft(previous), row.expected) << row.seconds << "." << row.microseconds;
  }
}

TEST_F(SignalMasks, ASecondAlarmAnswersWhatTheFirstHadLeft) {
  inChild([&] {
    EXPECT_EQ(call(ALARM, {5}).eax, 0u);
    // Slightly less than 5 seconds remain by now, and rounding brings it back to 5. This holds as
    // long as less than half a second passes between the calls. The last call cancels the timer.
    EXPECT_EQ(call(ALARM, {10}).eax, 5u);
    EXPECT_EQ(call(ALARM, {0}).eax, 10u);
  });
}

// The host's view of a signal descriptor's mask (its fdinfo).
std::string sigmaskOf(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  // The label is 8 characters long, so the search for the value starts there and skips the blanks.
  // If the file cannot be opened or has no such line, the result is empty and the comparison with
  // a mask fails.
  while (std::getline(info, line))
    if (line.rfind("sigmask:", 0) == 0) return line.substr(line.find_first_not_of(" \t", 8));
  return "";
}

TEST_F(SignalMasks, ANewSignalDescriptorIsRecordedAndAnUpdateOnlyChangesItsMask) {
  inChild([&] {
    INTERP_ONLY_SIGNAL = probeInterpOnlySignal();
    // Gives the table room for descriptors 0 to 255 before the call has one to record.
    getSubjectFileDescriptorTable(context())->resize(256);
    store64(SET, bit(SIGUSR1) | bit(SIGSEGV) | bit(SIGBUS) | bit(INTERP_ONLY_SIGNAL));
    const syscallbench::Outcome made = call(SIGNALFD4, {static_cast<std::uint32_t>(-1), SET, 8, 0});
    ASSERT_FALSE(made.error) << made.value;
    const int fd = static_cast<int>(made.eax);
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context());
    const SubjectFileDescriptor* entry = table->entryOf(fd);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, static_cast<int>(FDT_SIGNAL));
    EXPECT_EQ(entry->referenceCount, 1u);
    ASSERT_NE(entry->path, nullptr);
    EXPECT_STREQ(entry->path, "anon_inode:[signalfd]");
    EXPECT_TRUE(FdIdentityTable::isEmpty(fd));
    // The host's mask has none of the translator's own signals.
    EXPECT_EQ(sigmaskOf(fd), "0000000000000200");
    store64(SET, bit(SIGUSR2));
    const syscallbench::Outcome updated = call(SIGNALFD, {static_cast<std::uint32_t>(fd), SET, 8});
    EXPECT_FALSE(updated.error);
    EXPECT_EQ(updated.eax, static_cast<std::uint32_t>(fd));
    // The update must reuse the entry, not replace it: the same pointer is expected, and the
    // descriptor number stays the same. Only the host's mask moves, from 0x200 for SIGUSR1 to
    // 0x800 for SIGUSR2, signal 12.
    EXPECT_EQ(table->entryOf(fd), entry);
    EXPECT_EQ(entry->type, static_cast<int>(FDT_SIGNAL));
    EXPECT_EQ(sigmaskOf(fd), "0000000000000800");
  });
}

}  // namespace
