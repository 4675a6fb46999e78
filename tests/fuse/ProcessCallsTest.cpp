// exit and exit_group, the wait calls, kill, tkill and tgkill, and the identity calls on the
// handler bench.
#include <linux/futex.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../support/ChildProcess.h"
#include "SyscallBench.h"
#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386ProcessLayouts.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace processCallsTest {

using syscallbench::Bench;
using syscallbench::Outcome;
using testsupport::statusOfChild;

namespace {

using namespace i386call;

constexpr std::uint32_t AREA = 0x30000;  // one read-write page
// The three result areas lie far enough apart in the page for overruns to show: 72 bytes of rusage
// end at 0x148 and 128 bytes of siginfo at 0x280.
constexpr std::uint32_t STATUS = AREA + 0x10;
constexpr std::uint32_t RUSAGE = AREA + 0x100;
constexpr std::uint32_t SIGINFO = AREA + 0x200;
constexpr std::uint32_t READ_ONLY = 0x40000;
// The address after the system call instruction. "int 0x80" is two bytes long, so the call itself
// is at 0x8048100.
constexpr std::uint32_t AFTER_INT80 = 0x8048102;

std::int32_t hostTid() { return static_cast<std::int32_t>(syscall(SYS_gettid)); }

// A child that ends with the status at once, or after some work of its own.
pid_t childExiting(int status, bool work = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (work) {
      // clock() counts processor time, so the child really uses a twentieth of a second. Sleeping
      // would leave its resource usage close to zero. The volatile sum keeps the loop from being
      // optimised away.
      const std::clock_t start = std::clock();
      volatile std::uint64_t sum = 0;
      while (std::clock() - start < CLOCKS_PER_SEC / 20) sum = sum + 1;
    }
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // process.
    _exit(status);
  }
  return pid;
}

// Whether the child is still there to be reaped (and reaps it).
bool stillReapable(pid_t pid) {
  int status = 0;
  // Blocks until the child ends. It returns -1 when the child was already reaped, so false means
  // that the call under test took it. A second call for the same child is false as well.
  return waitpid(pid, &status, 0) == pid;
}

class ProcessCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // The last two arguments make the page readable and writable; the page at READ_ONLY is mapped
    // without write access, for the EFAULT cases.
    bench.mapSubject(AREA, 0x1000, true, true);
    bench.mapSubject(READ_ONLY, 0x1000, true, false);
  }
  Bench bench;
};

// Exit.

struct ExitRecord {
  std::vector<std::string> steps;
  // -1 means that no process exit was recorded; the tests where just one thread ends rely on it.
  int status = -1;
  bool save = false;
  std::uint32_t eax = 0;
  std::uint32_t address = 0;
  bool threadListFree = false;
  bool allSignalsBlocked = false;
};
ExitRecord exitRecord;

bool allHostSignalsBlocked() {
  sigset_t mask;
  // With a null new set the call changes nothing and just reports the calling thread's mask. Two
  // ordinary signals are sampled for the whole set.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, SIGUSR1) == 1 && sigismember(&mask, SIGTERM) == 1;
}

// A delivery: the run loop restarts at the handler.
void deliveringService(ThreadContext* context, X86CompatibilityTag, std::uint32_t address) {
  exitRecord.steps.push_back("service");
  // Registers, lock and mask have to be read before the jump below, because the jump gives up the
  // state of the call and restores the saved mask.
  exitRecord.eax = readRegisterWord(context->registers, REG_EAX);
  exitRecord.address = address;
  exitRecord.threadListFree = theThreadManager->threadListLock == 0;
  exitRecord.allSignalsBlocked = allHostSignalsBlocked();
  siglongjmp(context->restartRecord.restartPoint, 1);
}
// Returns without delivering anything, so the exit call carries on to its end.
void quietService(ThreadContext*, X86CompatibilityTag, std::uint32_t) { exitRecord.steps.push_back("service"); }
void recordProcessExit(ThreadContext* context, int status, bool save) {
  exitRecord.steps.push_back("exit process");
  exitRecord.status = status;
  exitRecord.save = save;
  exitRecord.threadListFree = theThreadManager->threadListLock == 0;
  siglongjmp(context->restartRecord.restartPoint, 1);
}

class ThreadExit : public ProcessCalls {
 protected:
  void SetUp() override {
    ProcessCalls::SetUp();
    exitRecord = ExitRecord();
    // The exit calls look at the thread manager's list to tell a last thread from one of several,
    // so the bench's context has to be in it.
    bench.registerWithThreadManager();
    bench.setReg(REG_EIP, AFTER_INT80);
    bench.setReg(REG_TEMP1, AFTER_INT80);
    // The exit path blocks the host signals; the mask read here is put back after each test so
    // that later ones do not inherit the block.
    pthread_sigmask(SIG_SETMASK, nullptr, &savedMask);
  }
  void TearDown() override { pthread_sigmask(SIG_SETMASK, &savedMask, nullptr); }

  // Runs the call below the context's restart point: true when it left through it.
  bool leaves(std::uint32_t number, std::uint32_t status) {
    if (sigsetjmp(bench.context->restartRecord.restartPoint, 1) != 0) return true;
    bench.dispatch(number, {status});
    return false;
  }
  sigset_t savedMask;
};

TEST_F(ThreadExit, APendingInterruptIsServedAtTheCallFirst) {
  ScopedLink<decltype(FuseLinks::serviceInterruptAtSafePoint)> service(FuseLinks::serviceInterruptAtSafePoint,
                                                                       &deliveringService);
  ScopedLink<decltype(FuseLinks::exitSubjectProcess)> processExit(FuseLinks::exitSubjectProcess, &recordProcessExit);
  // Both fields get values that differ from the expected results, so the checks at the end show
  // that the call changed them.
  bench.context->currentPartition = BETWEEN_PARTITIONS;
  bench.context->restartRequested = 0;
  ASSERT_TRUE(leaves(EXIT, 5));
  EXPECT_EQ(exitRecord.steps, std::vector<std::string>{"service"});
  // eax holds the number of exit again, 1, and the address checked next is that of the call
  // instruction, 0x8048102 - 2 = 0x8048100. Once the handler returns, the thread therefore issues
  // the exit again.
  EXPECT_EQ(exitRecord.eax, 1u);
  EXPECT_EQ(exitRecord.address, AFTER_INT80 - 2);
  EXPECT_TRUE(exitRecord.threadListFree);
  EXPECT_TRUE(exitRecord.allSignalsBlocked);
  EXPECT_EQ(bench.context->currentPartition, nullptr);  // the block store is dropped
  EXPECT_EQ(bench.context->restartRequested, 1);
}

TEST_F(ThreadExit, TheOnlyRegisteredThreadEndsTheProcess) {
  ScopedLink<decltype(FuseLinks::serviceInterruptAtSafePoint)> service(FuseLinks::serviceInterruptAtSafePoint,
                                                                       &quietService);
  ScopedLink<decltype(FuseLinks::exitSubjectProcess)> processExit(FuseLinks::exitSubjectProcess, &recordProcessExit);
  for (std::uint32_t number : {EXIT, EXIT_GROUP}) {
    SCOPED_TRACE(number);
    exitRecord = ExitRecord();
    ASSERT_TRUE(leaves(number, 5));
    // Just the last step is compared, because exit also runs the interrupt service first and
    // exit_group does not.
    EXPECT_EQ(exitRecord.steps.back(), "exit process");
    EXPECT_EQ(exitRecord.status, 5);
    EXPECT_TRUE(exitRecord.save);
    EXPECT_TRUE(exitRecord.threadListFree);
    // When the whole process ends, the thread is not taken off the list, unlike a thread that ends
    // alone.
    EXPECT_EQ(theThreadManager->findContext(bench.context->threadId), bench.context);
  }
}

// A tracee's stops at its end as the exit calls make them: the exit stop with its event
// message, and the notice of the end.
class ExitTracee : public PtraceStatus {
 public:
  bool waitForRestart(ThreadContext*, Event event) override {
    // The event message is read from childPid at the moment of the stop. For exit status 5 it is
    // the wait status 5 * 256 = 1280.
    exitRecord.steps.push_back(event == EXIT_EVENT ? "exit stop " + std::to_string(childPid) : "other stop");
    return false;
  }
  void notifyTracerOfEnd(ThreadContext*, int waitStatus) override {
    // The call arrives for untraced threads as well; filtering here keeps their expected step
    // lists free of a notice.
    if (isTraced()) exitRecord.steps.push_back("end notice " + std::to_string(waitStatus));
  }
};

// Under PTRACE_O_TRACEEXIT a traced thread stops for its tracer before it ends (after a due
// signal's service), the wait status of its end the stop's event message (what strace shows
// as "exit_group(5) = ?"); without the option, or untraced, it does not stop.
TEST_F(ThreadExit, ATracedThreadStopsBeforeItsEndUnderTraceExit) {
  ScopedLink<decltype(FuseLinks::serviceInterruptAtSafePoint)> service(FuseLinks::serviceInterruptAtSafePoint,
                                                                       &quietService);
  ScopedLink<decltype(FuseLinks::exitSubjectProcess)> processExit(FuseLinks::exitSubjectProcess, &recordProcessExit);
  // Each row gives the call, the tracer (-1 for none), the options and the complete list of steps.
  // Comparing whole lists checks the order too: the stop comes before the notice, and the notice
  // before the process exit.
  const struct {
    std::uint32_t number;
    int tracer;
    std::uint32_t options;
    std::vector<std::string> steps;
  } rows[] = {
      {EXIT, 77, PTRACE_O_TRACEEXIT, {"service", "exit stop 1280", "end notice 1280", "exit process"}},
      {EXIT_GROUP, 77, PTRACE_O_TRACEEXIT | PTRACE_O_TRACESYSGOOD,
       {"exit stop 1280", "end notice 1280", "exit process"}},
      {EXIT_GROUP, 77, PTRACE_O_TRACESYSGOOD, {"end notice 1280", "exit process"}},
      {EXIT_GROUP, -1, PTRACE_O_TRACEEXIT, {"exit process"}},
  };
  ExitTracee tracee;
  PtraceStatus* saved = bench.context->ptraceStatus;
  bench.context->ptraceStatus = &tracee;
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.number << " " << row.tracer << " " << row.options);
    exitRecord = ExitRecord();
    tracee.tracerId = row.tracer;
    tracee.options = row.options;
    ASSERT_TRUE(leaves(row.number, 5));
    EXPECT_EQ(exitRecord.steps, row.steps);
  }
  // The tracee object is local to this test, so the context must have its own status back before
  // the object goes out of scope.
  tracee.tracerId = -1;
  bench.context->ptraceStatus = saved;
}

// Another thread of the process: its clear-child-tid word is cleared and a waiter on it
// woken, then it leaves its run loop with the status; the process goes on.
TEST_F(ThreadExit, AnotherThreadClearsItsWordAndLeavesItsRunLoop) {
  ScopedLink<decltype(FuseLinks::serviceInterruptAtSafePoint)> service(FuseLinks::serviceInterruptAtSafePoint,
                                                                       &quietService);
  ScopedLink<decltype(FuseLinks::exitSubjectProcess)> processExit(FuseLinks::exitSubjectProcess, &recordProcessExit);
  constexpr std::uint32_t WORD = AREA + 0x800;
  // 0 means that the other thread has not yet published its id; the waiter needs the id as the
  // value to wait on.
  std::atomic<std::int32_t> tid{0};
  std::atomic<bool> waiterTimedOut{false};
  std::atomic<int> waiterReady{0};
  std::thread waiter([&] {
    while (tid.load() == 0) sched_yield();
    // Subject addresses are usable as host addresses here, so the waiter can sleep on the very
    // word that the exit call clears.
    auto* word = reinterpret_cast<std::int32_t*>(static_cast<std::uintptr_t>(WORD));
    waiterReady = 1;
    // The loop tests the word again after every return from the wait. If the word is cleared
    // before the waiter gets to sleep, the kernel refuses the wait because the value no longer
    // matches, and the loop ends normally.
    while (__atomic_load_n(word, __ATOMIC_ACQUIRE) != 0) {
      // A bound for the failing case: if the wake never came, the test would fail after 20 seconds
      // instead of hanging.
      timespec timeout = {20, 0};
      // This is a shared futex wait, without the private flag, so the wake made by the exit has to
      // be a shared one to reach it.
      if (syscall(SYS_futex, word, FUTEX_WAIT, tid.load(), &timeout, nullptr, 0) == -1 && errno == ETIMEDOUT) {
        waiterTimedOut = true;
        break;
      }
    }
  });
  // The starting values are the opposite of the expected ones, so a step that did not happen fails
  // its check. The thread fills them in and the test reads them after join, which orders the
  // accesses.
  struct {
    bool left = false;
    std::uint32_t exitStatus = 0;
    std::uint32_t clearChildTid = 1;
    bool registered = true;
  } seen;
  std::thread other([&] {
    ThreadContext* context = new ThreadContext();
    context->initialise();
    theThreadManager->addContext(context);
    context->clearChildTid = WORD;
    Bench::store32(WORD, context->threadId);
    // Published after the word has been stored. The other way round, the waiter could find the
    // word still 0 and leave without waiting.
    tid = static_cast<std::int32_t>(context->threadId);
    while (waiterReady.load() == 0) sched_yield();
    writeRegisterWord(context->registers, REG_EIP, AFTER_INT80);
    // The restart point belongs to this thread's own context and frame, as it does in a run loop.
    // The exit has to jump here, with the status kept in the context.
    if (sigsetjmp(context->restartRecord.restartPoint, 1) == 0) {
      Bench::dispatchOn(context, EXIT, {3});
    } else {
      seen.left = true;
    }
    seen.exitStatus = context->exitStatus;
    seen.clearChildTid = context->clearChildTid;
    seen.registered = theThreadManager->findContext(context->threadId) != nullptr;
    // The exit takes the context off the list but leaves it allocated, so its fields can be read
    // above and it is freed here.
    delete context;
  });
  other.join();
  waiter.join();
  EXPECT_TRUE(seen.left);
  EXPECT_EQ(seen.exitStatus, 3u);
  EXPECT_EQ(seen.clearChildTid, 0u);
  EXPECT_FALSE(seen.registered);
  EXPECT_EQ(Bench::load32(WORD), 0u);
  EXPECT_FALSE(waiterTimedOut.load());
  EXPECT_EQ(theThreadManager->threadListLock, 0u);
  EXPECT_EQ(exitRecord.status, -1);  // the process did not end
}

// A thread that ends inside a subject handler (or after leaving one by a longjmp) runs on
// the handler's context, which names the context it interrupted: the exit leaves the run
// loop the thread started in, not the handler's, with the status in its starting context,
// and no context of the thread stays registered.
TEST_F(ThreadExit, AThreadEndingInAHandlerLeavesTheRunLoopItStartedIn) {
  ScopedLink<decltype(FuseLinks::serviceInterruptAtSafePoint)> service(FuseLinks::serviceInterruptAtSafePoint,
                                                                       &quietService);
  ScopedLink<decltype(FuseLinks::exitSubjectProcess)> processExit(FuseLinks::exitSubjectProcess, &recordProcessExit);
  struct {
    bool leftStartingLoop = false;
    bool leftHandlersLoop = false;
    std::uint32_t exitStatus = 0;
    bool registered = true;
  } seen;
  std::thread other([&] {
    ThreadContext* starting = new ThreadContext();
    starting->initialise();
    theThreadManager->addContext(starting);
    // The outer restart point plays the run loop in which the thread started, the inner one the
    // handler's. Both are set in this one frame, so a jump to either is valid, and the two flags
    // tell which was taken.
    if (sigsetjmp(starting->restartRecord.restartPoint, 1) == 0) {
      ThreadContext* handler = theThreadManager->getOriginalAndSignalContext(nullptr);
      // Ties the handler's context to the one it interrupted, which is how the exit finds its way
      // back to the starting context.
      handler->inheritFrom(starting);
      writeRegisterWord(handler->registers, REG_EIP, AFTER_INT80);
      if (sigsetjmp(handler->restartRecord.restartPoint, 1) == 0) {
        Bench::dispatchOn(handler, EXIT, {3});
      } else {
        seen.leftHandlersLoop = true;
      }
    } else {
      seen.leftStartingLoop = true;
    }
    // The call is dispatched on the handler's context, yet the status has to be found in the
    // starting one.
    seen.exitStatus = starting->exitStatus;
    seen.registered = theThreadManager->findContext(starting->threadId) != nullptr;
    delete starting;
  });
  other.join();
  EXPECT_TRUE(seen.leftStartingLoop);
  EXPECT_FALSE(seen.leftHandlersLoop);
  EXPECT_EQ(seen.exitStatus, 3u);
  EXPECT_FALSE(seen.registered);
  EXPECT_EQ(theThreadManager->threadListLock, 0u);
  EXPECT_EQ(exitRecord.status, -1);  // the process did not end
}

// In a child process: the first thread ends while a second runs; the process lives on until
// the second's exit_group, whose status it ends with.
TEST_F(ThreadExit, TheFirstThreadEndingLeavesTheProcessAlive) {
  const int status = statusOfChild([this] {
    // The forked child has a new thread id, so the recorded main thread and the thread manager's
    // list have to be brought up to date before the exit is tried.
    mainThreadTid = hostTid();
    theThreadManager->reinitialiseAfterFork(bench.context);
    std::thread second([] {
      ThreadContext* context = new ThreadContext();
      context->initialise();
      theThreadManager->addContext(context);
      while (theThreadManager->getNumberOfThreads() != 1) sched_yield();
      // Reached once the count has dropped to 1, so the first thread has already left the list
      // when the whole process is ended with 7.
      if (sigsetjmp(context->restartRecord.restartPoint, 1) == 0) Bench::dispatchOn(context, EXIT_GROUP, {7});
      // Reached if the dispatch comes back. The statuses 99 and 98 differ from the expected 7, so
      // the child's status shows which thread went wrong.
      _exit(99);
    });
    // Nobody joins this thread, and destroying a joinable std::thread would end the process by
    // std::terminate.
    second.detach();
    while (theThreadManager->getNumberOfThreads() != 2) sched_yield();
    // The loop above waits until the second thread is registered. Without it this thread could
    // still be the only one, and its exit would end the process with status 3.
    bench.dispatch(EXIT, {3});
    _exit(98);  // never reached: the first thread has ended
  });
  EXPECT_EQ(status, 7);
}

// In a child process: exit_group from a second thread ends every thread with its status.
// The process-exit work runs first, without ending the process (told whether the thread is
// a plain thread). A plain thread's clear-child-tid word is left alone: a thread joining it
// would otherwise run on while that work runs, though the whole process is ending. A
// memory-sharing child is a process of its own: its word is cleared first.
void reportFinish(ThreadContext*, int status, bool save) {
  // Reads the clear-child-tid word at the moment the process-exit work runs, so the line shows
  // whether the word was cleared before that work. It goes straight to descriptor 2 because the
  // child ends without flushing buffered output.
  const std::string line = "finish " + std::to_string(status) + (save ? " save" : " no save") + " word " +
                           std::to_string(Bench::load32(AREA + 0x800)) + "\n";
  (void)!write(2, line.data(), line.size());
}

TEST_F(ThreadExit, ExitGroupFromASecondThreadEndsAllThreads) {
  ScopedLink<decltype(FuseLinks::finishSubjectProcess)> finish(FuseLinks::finishSubjectProcess, &reportFinish);
  // Relation 0 is the plain thread and 2 the memory-sharing child of the two cases described
  // above.
  for (std::uint32_t relation : {0u, 2u}) {
    SCOPED_TRACE(relation);
    std::string errors;
    const int status = statusOfChild(
        [relation] {
          std::thread second([relation] {
            ThreadContext* context = new ThreadContext();
            context->initialise();
            theThreadManager->addContext(context);
            context->processRelation = relation;
            context->clearChildTid = AREA + 0x800;
            // A non-zero mark: the report shows 77 if the word was left alone and 0 if it was
            // cleared.
            Bench::store32(AREA + 0x800, 77);
            Bench::dispatchOn(context, EXIT_GROUP, {9});
            _exit(99);
          });
          second.detach();
          // The first thread does not end by itself, so the child can finish only if the
          // exit_group of the second thread takes it along.
          for (;;) ::pause();
        },
        &errors);
    EXPECT_EQ(status, 9);
    // The plain thread reports "save" with its word untouched; the memory-sharing child reports
    // "no save" with its word already 0.
    EXPECT_EQ(errors, relation == 0 ? "finish 9 save word 77\n" : "finish 9 no save word 0\n");
  }
}

// Waiting.

TEST_F(ProcessCalls, WaitpidStoresTheHostStatusWordUnchanged) {
  const pid_t exited = childExiting(0x42);
  // -1 waits for any child, so this relies on earlier tests having reaped all of theirs.
  Outcome outcome = bench.call(WAITPID, {static_cast<std::uint32_t>(-1), STATUS, 0});
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.value, exited);
  // An exit status sits in the second byte of the wait status: 0x42 becomes 0x4200.
  EXPECT_EQ(Bench::load32(STATUS), 0x4200u);

  const pid_t killed = fork();
  if (killed == 0) {
    for (;;) ::pause();
  }
  ::kill(killed, SIGKILL);
  outcome = bench.call(WAITPID, {static_cast<std::uint32_t>(killed), STATUS, 0});
  EXPECT_EQ(outcome.value, killed);
  // For a child ended by a signal the low bits hold the signal number itself, with no shift.
  EXPECT_EQ(Bench::load32(STATUS), static_cast<std::uint32_t>(SIGKILL));
  // No child left: the host's ECHILD.
  EXPECT_TRUE(bench.call(WAITPID, {static_cast<std::uint32_t>(-1), STATUS, 0}).failedWith(ECHILD));
}

TEST_F(ProcessCalls, Wait4WritesThe72ByteI386Rusage) {
  // The child does some work first, so that it has used processor time to report.
  const pid_t pid = childExiting(1, true);
  // Eight bytes more than the record are filled, so a write past its 18 words shows in the last
  // two.
  Bench::fill(RUSAGE, 80, 0xee);
  // A status address of 0 means that the status is not wanted, and it has to be accepted.
  const Outcome outcome = bench.call(WAIT4, {static_cast<std::uint32_t>(pid), 0, 0, RUSAGE});
  EXPECT_EQ(outcome.value, pid);
  for (std::uint32_t word = 0; word < 18; ++word) EXPECT_NE(Bench::load32(RUSAGE + 4 * word), 0xeeeeeeeeu) << word;
  EXPECT_EQ(Bench::load32(RUSAGE + 72), 0xeeeeeeeeu);
  EXPECT_EQ(Bench::load32(RUSAGE + 76), 0xeeeeeeeeu);
  // Two time values of eight bytes each come before this word, hence offset 16.
  EXPECT_NE(Bench::load32(RUSAGE + 16), 0u);  // ru_maxrss
}

TEST_F(ProcessCalls, TheRusageLayoutKeepsTheLowHalfOfEachHostWord) {
  struct rusage host;
  long words[18];
  // Each 64-bit word has a distinct low half, 0x100 + i, below a non-zero high half, so taking the
  // wrong half or the wrong word shows. For i = 0 the word is 0x1111111100000100, stored as 0x100.
  // For large i the product wraps, which is defined for unsigned values and leaves the low half
  // alone.
  for (int i = 0; i < 18; ++i) words[i] = static_cast<long>(0x1111111100000000ull * (i + 1) + 0x100 + i);
  std::memcpy(&host, words, sizeof words);
  Bench::fill(RUSAGE, 80, 0xee);
  putRusage(RUSAGE, &host);
  for (std::uint32_t i = 0; i < 18; ++i) EXPECT_EQ(Bench::load32(RUSAGE + 4 * i), 0x100u + i) << i;
  EXPECT_EQ(Bench::load32(RUSAGE + 72), 0xeeeeeeeeu);
}

// Unwritable addresses fail before the host call: the child stays to be reaped.
TEST_F(ProcessCalls, UnwritableWaitAddressesAreEfaultBeforeAnyHostCall) {
  // The straddling cases start in writable memory and run out of it: 2 of 4 status bytes, 40 of 72
  // rusage bytes or 64 of 128 siginfo bytes fit. Checking the first byte alone would let them
  // through.
  struct Case {
    const char* what;
    std::uint32_t number;
    std::uint32_t status, rusage, siginfo;
  } cases[] = {
      {"waitpid, read-only status", WAITPID, READ_ONLY, 0, 0},
      {"wait4, read-only rusage", WAIT4, STATUS, READ_ONLY + 0x10, 0},
      {"wait4, status straddling the end of a mapping", WAIT4, AREA + 0x1000 - 2, 0, 0},
      {"wait4, rusage straddling the end of a mapping", WAIT4, STATUS, AREA + 0x1000 - 40, 0},
      {"waitid, read-only siginfo", WAITID, 0, 0, READ_ONLY},
      {"waitid, siginfo straddling the end of a mapping", WAITID, 0, 0, AREA + 0x1000 - 64},
      {"waitid, rusage straddling the end of a mapping", WAITID, 0, AREA + 0x1000 - 40, SIGINFO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a child of its own, because proving that it was not reaped reaps it.
    const pid_t pid = childExiting(4);
    const std::uint32_t target = static_cast<std::uint32_t>(pid);
    Outcome outcome;
    if (c.number == WAITID)
      outcome = bench.call(WAITID, {P_PID, target, c.siginfo, WEXITED, c.rusage});
    else
      outcome = bench.call(c.number, {target, c.status, 0, c.rusage});
    EXPECT_TRUE(outcome.failedWith(EFAULT));
    EXPECT_TRUE(stillReapable(pid));
  }
}

// A pending subject signal: the wrapper answers EINTR without entering the kernel, the call
// is to be issued again and nothing is written.
TEST_F(ProcessCalls, AnInterruptedWaitWritesNothing) {
  const pid_t pid = childExiting(4);
  // Gives the child time to end, so that a wait which did enter the kernel would most likely find
  // it and write results.
  usleep(1000);
  for (std::uint32_t number : {WAIT4, WAITID}) {
    SCOPED_TRACE(number);
    // The filled range covers the status, rusage and siginfo areas, so one comparison at the end
    // shows a write to any of them.
    Bench::fill(AREA, 0x400, 0xee);
    bench.context->interruptPending = 1;
    // Cleared in each round, so the 1 checked below was set by this call.
    bench.context->syscallInterrupted = 0;
    const std::uint32_t target = static_cast<std::uint32_t>(pid);
    const Outcome outcome = number == WAITID ? bench.call(WAITID, {P_PID, target, SIGINFO, WEXITED, RUSAGE})
                                             : bench.call(WAIT4, {target, STATUS, 0, RUSAGE});
    EXPECT_TRUE(outcome.failedWith(EINTR));
    EXPECT_EQ(bench.context->syscallInterrupted, 1);
    EXPECT_EQ(Bench::loadBytes(AREA, 0x400), std::vector<std::uint8_t>(0x400, 0xee));
  }
  bench.context->interruptPending = 0;
  bench.context->syscallInterrupted = 0;
  // One child serves both rounds, so it being here still shows that neither call reaped it.
  EXPECT_TRUE(stillReapable(pid));
}

TEST_F(ProcessCalls, WaitidGivesTheI386SiginfoWithoutChildTimes) {
  // The child uses processor time, so the zero child times expected below are not simply those of
  // an idle child.
  const pid_t pid = childExiting(0x42, true);
  // Filled with a non-zero pattern, so the two zero times checked below have to be written by the
  // call and not merely left alone.
  Bench::fill(SIGINFO, 128, 0xee);
  const Outcome outcome = bench.call(WAITID, {P_PID, static_cast<std::uint32_t>(pid), SIGINFO, WEXITED, RUSAGE});
  EXPECT_FALSE(outcome.error);
  // On success waitid answers 0, where the other wait calls answer the child's id; the id is in
  // the siginfo instead.
  EXPECT_EQ(outcome.value, 0);
  EXPECT_EQ(Bench::load32(SIGINFO + X86SigInfo::SIGNO), static_cast<std::uint32_t>(SIGCHLD));
  EXPECT_EQ(Bench::load32(SIGINFO + X86SigInfo::CODE), static_cast<std::uint32_t>(CLD_EXITED));
  EXPECT_EQ(Bench::load32(SIGINFO + X86SigInfo::WORD1), static_cast<std::uint32_t>(pid));
  EXPECT_EQ(Bench::load32(SIGINFO + X86SigInfo::WORD2), static_cast<std::uint32_t>(getuid()));
  // Here the exit status is the plain value, not shifted up by a byte as in a wait status.
  EXPECT_EQ(Bench::load32(SIGINFO + X86SigInfo::WORD3), 0x42u);
  EXPECT_EQ(Bench::load32(SIGINFO + X86SigInfo::CHILD_UTIME), 0u);
  EXPECT_EQ(Bench::load32(SIGINFO + X86SigInfo::CHILD_STIME), 0u);
  EXPECT_NE(Bench::load32(RUSAGE + 16), 0xeeeeeeeeu);
  EXPECT_FALSE(stillReapable(pid));  // reaped by the call
}

// A ptrace emulation scripted to answer a wait itself, or to take the first child event a
// host wait reports.
class WaitScriptedPtrace : public PtraceStatus {
 public:
  bool dealWithPtraceRequests(ThreadContext*, int pid, SyscallReturn* result, int* status,
                              struct rusage* usage) override {
    asked.push_back(pid);
    // False sends the call on to the host wait; true makes the values set below the answer.
    if (!answers) return false;
    *result = 4321;
    *status = 0x137f;
    long words[18];
    // Every word has 5 in its high half and its index in the low half, so the narrowed record has
    // to read 0, 1, 2 and so on.
    for (int i = 0; i < 18; ++i) words[i] = 0x500000000l + i;
    std::memcpy(usage, words, sizeof words);
    return true;
  }
  bool dealWithPtracedChildEvents(ThreadContext*, int pid, int status) override {
    events.push_back({pid, status});
    // The event has already been added, so a size of 1 means the first. Taking an event makes the
    // call wait again; later ones are left as the answer.
    return events.size() == 1 && takesFirstEvent;
  }
  bool answers = false;
  bool takesFirstEvent = false;
  std::vector<int> asked;
  std::vector<std::pair<int, int>> events;
};

class TracedWaits : public ProcessCalls {
 protected:
  void SetUp() override {
    ProcessCalls::SetUp();
    saved = bench.context->ptraceStatus;
    bench.context->ptraceStatus = &ptrace;
  }
  // The scripted object is a member of the fixture and dies with it, so the context has to get its
  // own status back first.
  void TearDown() override { bench.context->ptraceStatus = saved; }
  WaitScriptedPtrace ptrace;
  PtraceStatus* saved = nullptr;
};

TEST_F(TracedWaits, ATraceeThatStoppedAnswersTheWait) {
  ptrace.answers = true;
  // No child with id 77 was made, so the answer can come only from the emulation.
  const Outcome outcome = bench.call(WAIT4, {77, STATUS, 0, RUSAGE});
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.value, 4321);
  EXPECT_EQ(Bench::load32(STATUS), 0x137fu);
  EXPECT_EQ(Bench::load32(RUSAGE), 0u);
  // Word 17, the last of the record, is at 4 * 17 = 68 and holds its index.
  EXPECT_EQ(Bench::load32(RUSAGE + 68), 17u);
  EXPECT_EQ(ptrace.asked, std::vector<int>{77});
  // No event was handed over, as the emulation's answer came before any host wait.
  EXPECT_TRUE(ptrace.events.empty());
}

TEST_F(TracedWaits, AChildEventTheEmulationTakesIsWaitedPast) {
  ptrace.takesFirstEvent = true;
  const pid_t pid = childExiting(3);
  // The mark has to survive: the status of the event that was taken must not reach the subject.
  Bench::store32(STATUS, 0xeeeeeeee);
  const Outcome outcome = bench.call(WAITPID, {static_cast<std::uint32_t>(-1), STATUS, 0});
  // The second wait finds no child left.
  EXPECT_TRUE(outcome.failedWith(ECHILD));
  ASSERT_EQ(ptrace.events.size(), 1u);
  // The emulation gets the host's wait status, 3 * 256 = 0x300, not the bare exit status.
  EXPECT_EQ(ptrace.events[0], std::make_pair(static_cast<int>(pid), 0x300));
  // The emulation is asked again before the second host wait, because a tracee may have stopped in
  // the meantime.
  EXPECT_EQ(ptrace.asked.size(), 2u);
  EXPECT_EQ(Bench::load32(STATUS), 0xeeeeeeeeu);
  // An event it leaves is the wait's answer.
  ptrace.takesFirstEvent = false;
  const pid_t second = childExiting(4);
  EXPECT_EQ(bench.call(WAITPID, {static_cast<std::uint32_t>(-1), STATUS, 0}).value, second);
  EXPECT_EQ(Bench::load32(STATUS), 0x400u);
}

// Signals.

struct Send {
  // One host signal call as the recorders below saw it, with the locks and the signal mask at that
  // moment. For kill and tkill the second id is 0.
  std::string call;
  std::int32_t first, second;
  int signal;
  bool forkLocksHeld;
  bool allSignalsBlocked;
};
std::vector<Send> sends;
ThreadContext* sender = nullptr;

bool forkLocksHeld() {
  // Each lock word holds the id of the thread that has it and 0 when it is free, so this asks for
  // both locks to be held by the sender itself.
  return theThreadManager->threadListLock == sender->threadId && memoryMapLock == sender->threadId;
}
int recordKill(std::int32_t pid, int signal) {
  sends.push_back({"kill", pid, 0, signal, forkLocksHeld(), allHostSignalsBlocked()});
  // Answers success without sending anything, so SIGKILL and SIGSTOP can be tried with made-up
  // ids.
  return 0;
}
int recordTkill(std::int32_t tid, int signal) {
  sends.push_back({"tkill", tid, 0, signal, forkLocksHeld(), allHostSignalsBlocked()});
  return 0;
}
int recordTgkill(std::int32_t tgid, std::int32_t tid, int signal) {
  sends.push_back({"tgkill", tgid, tid, signal, forkLocksHeld(), allHostSignalsBlocked()});
  return 0;
}

class RequestRecordingPtrace : public PtraceStatus {
 public:
  // Notes the request and answers 0, which the subject sees as success.
  SyscallReturn sendPtraceRequestToThread(ThreadContext*, SyscallError, int tid, int request) override {
    requests.push_back({tid, request});
    return 0;
  }
  std::vector<std::pair<int, int>> requests;
};

class ProcessSignals : public ProcessCalls {
 protected:
  void SetUp() override {
    ProcessCalls::SetUp();
    bench.registerWithThreadManager();
    sender = bench.context;
    sends.clear();
    savedFuse = theFuse;
    // The tests set a flag on this object, so it is put in place of the global one and taken out
    // again after the test.
    theFuse = &fuse;
  }
  void TearDown() override { theFuse = savedFuse; }

  // From here on no test of this fixture sends a real signal unless it installs another function
  // itself. The links are put back when the fixture is destroyed.
  ScopedLink<decltype(SyscallLinks::kill)> kill{SyscallLinks::kill, &recordKill};
  ScopedLink<decltype(SyscallLinks::tkill)> tkill{SyscallLinks::tkill, &recordTkill};
  ScopedLink<decltype(SyscallLinks::tgkill)> tgkill{SyscallLinks::tgkill, &recordTgkill};
  Fuse fuse;
  BaseFuse* savedFuse = nullptr;
};

TEST_F(ProcessSignals, KillingOrStoppingAMemorySharingProcessHoldsTheForkLocks) {
  const std::uint32_t self = bench.context->threadId;
  const std::uint32_t other = self + 1000;
  // The locks are expected when three things hold together: a memory-sharing process was made, the
  // signal is SIGKILL or SIGSTOP, and the target is not the calling thread. The tgkill row with
  // the caller's own thread passes a foreign group id, so the thread id decides there.
  struct Case {
    const char* what;
    bool sharing;
    std::uint32_t number;
    std::vector<std::uint32_t> arguments;
    bool locked;
  } cases[] = {
      {"kill SIGKILL", true, KILL, {other, SIGKILL}, true},
      {"kill SIGSTOP", true, KILL, {other, SIGSTOP}, true},
      {"tkill SIGKILL", true, TKILL, {other, SIGKILL}, true},
      {"tgkill SIGSTOP", true, TGKILL, {self, other, SIGSTOP}, true},
      {"kill SIGTERM", true, KILL, {other, SIGTERM}, false},
      {"kill SIGKILL to the caller's own thread", true, KILL, {self, SIGKILL}, false},
      {"tgkill SIGKILL to the caller's own thread", true, TGKILL, {other, self, SIGKILL}, false},
      {"nothing shares memory", false, KILL, {other, SIGKILL}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sends.clear();
    fuse.memorySharingProcessMade = c.sharing;
    const std::uint32_t* a = c.arguments.data();
    const Outcome outcome =
        c.arguments.size() == 3 ? bench.call(c.number, {a[0], a[1], a[2]}) : bench.call(c.number, {a[0], a[1]});
    EXPECT_FALSE(outcome.error);
    ASSERT_EQ(sends.size(), 1u);
    const Send& send = sends[0];
    EXPECT_EQ(send.first, static_cast<std::int32_t>(a[0]));
    if (c.arguments.size() == 3) {
      EXPECT_EQ(send.second, static_cast<std::int32_t>(a[1]));
    }
    EXPECT_EQ(send.signal, static_cast<int>(c.arguments.back()));
    // While the sender holds both locks the target cannot be holding them, so it is not killed or
    // stopped in the middle of work they protect.
    EXPECT_EQ(send.forkLocksHeld, c.locked);
    // The host signals are blocked exactly when the locks are taken, so no host handler interrupts
    // the sender while it holds them.
    EXPECT_EQ(send.allSignalsBlocked, c.locked);
    // After the call both locks are free and the signal mask is open again, whichever path was
    // taken.
    EXPECT_EQ(theThreadManager->threadListLock, 0u);
    EXPECT_EQ(memoryMapLock, 0u);
    EXPECT_FALSE(allHostSignalsBlocked());
  }
}

TEST_F(ProcessSignals, TkillOfSigstopToATraceeBecomesAPtraceRequest) {
  auto* ptrace = new RequestRecordingPtrace();
  PtraceStatus* saved = bench.context->ptraceStatus;
  bench.context->ptraceStatus = ptrace;
  const int tracee = 4242;
  // An entry in this map is what makes the id count as a tracee of the caller.
  ptrace->traceeMap->findOrAdd(tracee) = 1;
  EXPECT_FALSE(bench.call(TKILL, {tracee, SIGSTOP}).error);
  // The request takes the place of the host call; it is not made in addition.
  EXPECT_TRUE(sends.empty());
  ASSERT_EQ(ptrace->requests.size(), 1u);
  EXPECT_EQ(ptrace->requests[0], std::make_pair(tracee, 20));
  // Other signals, and threads that are no tracees, get the host call.
  EXPECT_FALSE(bench.call(TKILL, {tracee, SIGTERM}).error);
  // The id 4243 has no entry in the map, so SIGSTOP goes to the host like any other signal.
  EXPECT_FALSE(bench.call(TKILL, {tracee + 1, SIGSTOP}).error);
  EXPECT_EQ(sends.size(), 2u);
  EXPECT_EQ(ptrace->requests.size(), 1u);
  // The context has to let go of the recording object before it is deleted.
  bench.context->ptraceStatus = saved;
  delete ptrace;
}

TEST_F(ProcessSignals, HostErrorsComeBackUnchanged) {
  // Covers the fixture's recorder with the real host call for this test and gives the link back at
  // its end.
  ScopedLink<decltype(SyscallLinks::kill)> realKill(SyscallLinks::kill,
                                                    [](std::int32_t pid, int signal) { return ::kill(pid, signal); });
  // The id lies far above the largest process id Linux hands out, so no process can have it.
  // Signal 0 makes the host check the target without sending anything, and 99 is beyond its last
  // signal number.
  EXPECT_TRUE(bench.call(KILL, {0x7ffffff0, 0}).failedWith(ESRCH));
  EXPECT_TRUE(bench.call(KILL, {static_cast<std::uint32_t>(getpid()), 99}).failedWith(EINVAL));
  EXPECT_FALSE(bench.call(KILL, {static_cast<std::uint32_t>(getpid()), 0}).error);
}

// Identities.

TEST_F(ProcessCalls, IdentitiesAreTheHosts) {
  EXPECT_EQ(bench.call(GETPID).value, getpid());
  EXPECT_EQ(bench.call(GETTID).value, hostTid());
  // set_tid_address answers the calling thread's id, as the kernel does.
  struct {
    std::int64_t result = 0;
    std::int32_t tid = 0;
    std::uint32_t stored = 0;
  } second;
  // A second thread is needed because in the first one the thread id equals the process id, and a
  // call that wrongly answered the process id would go unnoticed.
  std::thread other([&] {
    ThreadContext* context = new ThreadContext();
    context->initialise();
    // The address lies outside the mapped page, so this also shows that the call stores the
    // address without touching the memory behind it.
    second.result = Bench::callOn(context, SET_TID_ADDRESS, {0x31234}).value;
    second.tid = hostTid();
    second.stored = context->clearChildTid;
    delete context;
  });
  other.join();
  EXPECT_EQ(second.result, second.tid);
  EXPECT_NE(second.result, getpid());
  EXPECT_EQ(second.stored, 0x31234u);
}

TEST_F(ProcessCalls, PauseWithASignalPendingIsEintrWithoutEnteringTheKernel) {
  bench.context->interruptPending = 1;
  // A pause that did enter the kernel would block, since no signal is really sent; that the call
  // returns at all is part of the check.
  const Outcome outcome = bench.call(PAUSE);
  EXPECT_TRUE(outcome.failedWith(EINTR));
  EXPECT_EQ(bench.context->syscallInterrupted, 1);
  bench.context->interruptPending = 0;
  bench.context->syscallInterrupted = 0;
}

}  // namespace

}  // namespace processCallsTest
