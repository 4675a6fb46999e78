/*
 * Exercises the thread manager with real threads, signals and forked children: registration,
 * signal contexts, stacks, evacuation of partitions, the fork locks and thread creation. The
 * fixture links the hooks to the turn, translation and partition locks and gives each test a fresh
 * manager, while the lock words and mechanism flags outside the manager are shared by the process
 * and have to be put back. Helper threads register a context, then spin until released, and the
 * test thread waits on atomics before it looks at their results. Checks made in a forked child
 * reach the parent only through its exit status.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../translationDataManager/memory/CallerContext.h"
#include "SignalTestSupport.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "generationController/common/TranslationLock.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/LockBackoff.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

using namespace signaltest;

namespace {

// A shared object whose destruction the test can see; put in a context's handlerChains
// it shows when the context is destroyed.
class Tracked : public ReferenceCounted {
 public:
  explicit Tracked(volatile bool* destroyed) : destroyed(destroyed) {}
  ~Tracked() override { *destroyed = true; }
  // Not owned. The destructor writes through it, so the flag must outlive the object.
  volatile bool* destroyed;
};

ThreadContext* trackedContext(volatile bool* destroyed) {
  ThreadContext* context = newContext();
  *destroyed = false;
  context->handlerChains = new Tracked(destroyed);
  return context;
}

// Waits (yielding) until the condition holds; false after about 20 s.
template <typename Condition>
bool eventually(Condition condition) {
  // The first 1001 rounds only yield, so short waits end quickly. The remaining 198,999 also sleep
  // 100 microseconds each, which gives the 20 seconds.
  for (int i = 0; i < 200000; ++i) {
    if (condition()) return true;
    if (i > 1000) usleep(100);
    sched_yield();
  }
  // One last look, for a condition that came true during the final sleep.
  return condition();
}

class ThreadManagerTest : public ::testing::Test {
 protected:
  // Partitions made by the tests take memory for their block stores with this context.
  ThreadManagerTest() { installTestCallerContext(); }

  // The floors above the thread manager, linked as the translator links them.
  template <typename Entry>
  using Link = const ScopedLink<Entry>;
  Link<decltype(MachineStateLinks::acquireTurnLocksBeforeFork)> acquireTurnLocks{
      MachineStateLinks::acquireTurnLocksBeforeFork, &MemoryConsistencyControl::acquireLocksBeforeFork};
  Link<decltype(MachineStateLinks::releaseTurnLocksAfterFork)> releaseTurnLocks{
      MachineStateLinks::releaseTurnLocksAfterFork, &MemoryConsistencyControl::releaseLocksAfterFork};
  Link<decltype(MachineStateLinks::releaseTurnForEvacuation)> releaseTurnForEvacuation{
      MachineStateLinks::releaseTurnForEvacuation, &MemoryConsistencyControl::releaseTurnForEvacuation};
  Link<decltype(MachineStateLinks::acquireTranslationLocksBeforeFork)> acquireTranslationLocks{
      MachineStateLinks::acquireTranslationLocksBeforeFork, &acquireTranslationLocksBeforeFork};
  Link<decltype(MachineStateLinks::releaseTranslationLocksAfterFork)> releaseTranslationLocks{
      MachineStateLinks::releaseTranslationLocksAfterFork, &releaseTranslationLocksAfterFork};
  Link<decltype(MachineStateLinks::lockPartitionBeforeFork)> lockPartition{MachineStateLinks::lockPartitionBeforeFork,
                                                                           &lockPartitionBeforeFork};
  Link<decltype(MachineStateLinks::unlockPartitionAfterFork)> unlockPartition{
      MachineStateLinks::unlockPartitionAfterFork, &unlockPartitionAfterFork};

  // Declared after the links, so it is built once they are in place and destroyed while they still
  // are.
  TranslatorThreadManager manager;
};

TEST_F(ThreadManagerTest, AddingRecordsTheCallingThreadAndReplacesItsEntry) {
  ThreadContext* first = newContext();
  // A wrong number on purpose: addContext must overwrite it with the calling thread's own id.
  first->threadId = 5;
  manager.addContext(first);
  EXPECT_EQ(first->threadId, currentThreadId());
  EXPECT_EQ(manager.getContext(), first);
  EXPECT_EQ(manager.findContext(currentThreadId()), first);
  EXPECT_EQ(manager.getNumberOfThreads(), 1u);
  ThreadContext* second = newContext();
  manager.addContext(second);
  // Entries are keyed by thread id, so the second context takes the first one's place and the
  // count stays at 1.
  EXPECT_EQ(manager.getNumberOfThreads(), 1u);
  EXPECT_EQ(manager.getContext(), second);
  EXPECT_EQ(manager.findContext(currentThreadId() + 1), nullptr);
  std::uint32_t count = 0;
  std::uint32_t* ids = manager.getTidList(&count);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(ids[0], currentThreadId());
  // The caller owns the id array and frees it with the array form of delete.
  delete[] ids;
  manager.removeContext(second);
  EXPECT_EQ(manager.getNumberOfThreads(), 0u);
  EXPECT_EQ(manager.findContext(currentThreadId()), nullptr);
  // Neither being replaced nor being removed destroys a context, so both are still the test's to
  // delete.
  delete first;
  delete second;
  // A zero word means the lock is free, so this shows that the calls above all gave it back.
  EXPECT_EQ(manager.managerLock, 0u);
}

TEST_F(ThreadManagerTest, WalksAndPartitionCounts) {
  Partition p, q;
  Partition* partitions[] = {&p, BETWEEN_PARTITIONS, &q, nullptr, &p};
  for (std::uint32_t i = 0; i < 5; ++i) {
    ThreadContext* context = newContext();
    context->currentPartition = partitions[i];
    // Entries go straight into the map under made-up ids 1000, 1004 and so on to 1016. addContext
    // would file all five under the calling thread's id and leave only one.
    manager.contexts.add(1000 + 4 * i, context);
  }
  EXPECT_EQ(manager.countThreadsInPartition(&p), 3u);  // p twice and one between partitions
  EXPECT_EQ(manager.countThreadsInPartition(&q), 2u);
  // A thread between partitions counts for whichever partition is asked about. Here that is the
  // one context without a partition plus the one between: 1 + 1 = 2.
  EXPECT_EQ(manager.countThreadsInPartition(nullptr), 2u);

  struct Walk {
    int visits = 0;
    int stopAt = 100;
  };
  auto visit = [](ThreadContext*, void* data) {
    Walk* walk = static_cast<Walk*>(data);
    // False ends the walk. With stopAt 2 the second visit computes 2 < 2 and stops there; with the
    // default of 100 the walk runs through all five contexts and returns true.
    return ++walk->visits < walk->stopAt;
  };
  Walk all;
  EXPECT_TRUE(manager.forEachThread(visit, &all));
  EXPECT_EQ(all.visits, 5);
  Walk stopped;
  stopped.stopAt = 2;
  EXPECT_FALSE(manager.forEachThread(visit, &stopped));
  EXPECT_EQ(stopped.visits, 2);
  EXPECT_EQ(manager.managerLock, 0u);
}

TEST_F(ThreadManagerTest, AnUnregisteredThreadHasNoContext) {
  // The two lookups differ for an unknown thread: findContext answers null, while getContext ends
  // the process and so has to run in a death test's child.
  EXPECT_EQ(manager.findContext(currentThreadId()), nullptr);
  EXPECT_EXIT(manager.getContext(), ::testing::ExitedWithCode(1), "could not find context for tid [0-9]+");
}

TEST_F(ThreadManagerTest, TheSignalContextStandsInForTheThreadUntilRestored) {
  ThreadContext* own = newContext();
  manager.addContext(own);
  // Null asks the manager to make the signal context itself. It takes over the thread's entry, so
  // lookups find it while the number of threads stays at 1.
  ThreadContext* signalContext = manager.getOriginalAndSignalContext(nullptr);
  ASSERT_NE(signalContext, own);
  EXPECT_EQ(signalContext->isSignalContext, 1);
  EXPECT_EQ(signalContext->originalContext, own);
  EXPECT_EQ(signalContext->threadId, own->threadId);
  EXPECT_EQ(manager.getContext(), signalContext);
  EXPECT_EQ(manager.getNumberOfThreads(), 1u);
  volatile bool destroyed = false;
  // Makes the destruction of the signal context visible, which restoreContext(true) is expected to
  // bring about.
  signalContext->handlerChains = new Tracked(&destroyed);

  EXPECT_EQ(manager.restoreContext(true), own);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(manager.getContext(), own);
  EXPECT_EQ(manager.getNumberOfThreads(), 1u);

  // A given signal context is used as it is, and kept without the flag.
  ThreadContext* given = newContext();
  EXPECT_EQ(manager.getOriginalAndSignalContext(given), given);
  EXPECT_EQ(manager.restoreContext(false), own);
  EXPECT_EQ(given->originalContext, own);
  // restoreContext(false) leaves the signal context alive, so it still belongs to the test.
  delete given;
}

TEST_F(ThreadManagerTest, SignalContextsNeedARegisteredThread) {
  EXPECT_EXIT(manager.getOriginalAndSignalContext(nullptr), ::testing::ExitedWithCode(1),
              "Could not find the original context for this thread");
  EXPECT_EXIT(manager.restoreContext(true), ::testing::ExitedWithCode(1), "Could not find a context for this thread");
}

// Threads that register a context and wait to be released.
class RegisteredThreads {
 public:
  RegisteredThreads(CommonThreadManager* manager, std::vector<ThreadContext*> contexts) : manager(manager) {
    for (ThreadContext* context : contexts) {
      threads.emplace_back([this, context] {
        this->manager->addContext(context);
        ++registered;
        while (!released) sched_yield();
      });
    }
    // A timeout goes unreported here, so the test using this class has to check the number of
    // registered threads itself.
    eventually([&] { return registered == static_cast<int>(threads.size()); });
  }
  ~RegisteredThreads() {
    // The threads read this object's members, so they are released and joined before those members
    // are destroyed. Destroying a std::thread that is still joinable would also end the process.
    released = true;
    for (std::thread& thread : threads) thread.join();
  }

  CommonThreadManager* manager;
  std::vector<std::thread> threads;
  std::atomic<int> registered{0};
  std::atomic<bool> released{false};
};

TEST_F(ThreadManagerTest, AForkedChildKeepsOnlyItsOwnThread) {
  volatile bool destroyed[2];
  ThreadContext* own = newContext();
  manager.addContext(own);
  RegisteredThreads others(&manager, {trackedContext(&destroyed[0]), trackedContext(&destroyed[1])});
  ASSERT_EQ(manager.getNumberOfThreads(), 3u);
  // Only the calling thread exists in the child, but the contexts of the other two are copied with
  // the memory. reinitialiseAfterFork has to destroy those and give the kept context the child's
  // new thread id.
  pid_t child = fork();
  if (child == 0) {
    manager.reinitialiseAfterFork(own);
    // Counts failed checks, 0 to 4, and becomes the exit status, since a failed expectation in the
    // child would not reach the parent's test result.
    int faults = 0;
    faults += manager.getNumberOfThreads() != 1;
    faults += manager.getContext() != own;
    faults += own->threadId != currentThreadId();
    faults += !destroyed[0] || !destroyed[1];
    // _exit skips the destructors. A normal return would try to join helper threads that do not
    // exist in the child.
    _exit(faults);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child set the flags in its own copy of memory; the parent's contexts are still in use.
  EXPECT_FALSE(destroyed[0]);
  EXPECT_EQ(manager.getNumberOfThreads(), 3u);
}

TEST_F(ThreadManagerTest, ThreadStacksHaveAnInaccessibleLowestPage) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  const std::size_t size = 128 * 4096;
  CommonThreadManager::allocateStackForThread(&attributes, size);
  void* stack = nullptr;
  std::size_t stackSize = 0;
  ASSERT_EQ(pthread_attr_getstack(&attributes, &stack, &stackSize), 0);
  // The inaccessible page is part of the reported size: of 128 * 4096 = 524288 bytes, offsets 0 to
  // 4095 fault and 4096 to 524287 can be written.
  EXPECT_EQ(stackSize, size);
  volatile char* bytes = static_cast<volatile char*>(stack);
  bytes[4096] = 1;
  bytes[size - 1] = 1;
  // Offset 4095 is the last byte of the inaccessible page, right below the first one written
  // above, so the two lines pin down its exact end.
  EXPECT_EXIT(bytes[4095] = 1, ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(bytes[0] = 1, ::testing::KilledBySignal(SIGSEGV), "");
  pthread_attr_destroy(&attributes);
}

// Evacuation: threads in several partitions record the test signal; a later real-time
// marker (delivered after the standard signal) says that all sent signals have arrived.
constexpr int EVACUATION_SIGNAL = SIGUSR1;
constexpr int MARKER_SIGNAL = 40;
std::atomic<int> evacuated[4];
std::atomic<int> marked[4];
// Stays -1 in threads other than the four helpers, so a signal that reaches the test's own thread
// is not counted and does not index the arrays.
thread_local int threadIndex = -1;

void onEvacuation(int) {
  if (threadIndex >= 0) ++evacuated[threadIndex];
}
void onMarker(int) {
  if (threadIndex >= 0) ++marked[threadIndex];
}

class EvacuationTest : public ThreadManagerTest {
 protected:
  void SetUp() override {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onEvacuation;
    // The old actions are saved because signal actions belong to the whole process and would
    // otherwise last into later tests.
    sigaction(EVACUATION_SIGNAL, &action, &savedEvacuation);
    action.sa_handler = onMarker;
    sigaction(MARKER_SIGNAL, &action, &savedMarker);
    for (int i = 0; i < 4; ++i) evacuated[i] = marked[i] = 0;
    caller = newContext();
    manager.addContext(caller);
    translationSuspended = false;
  }
  void TearDown() override {
    sigaction(EVACUATION_SIGNAL, &savedEvacuation, nullptr);
    sigaction(MARKER_SIGNAL, &savedMarker, nullptr);
    preciseMechanismActive = false;
    translationSuspended = false;
  }

  // Runs an evacuation with four threads in p, between partitions, q and none.
  void evacuateWithThreads(Partition* partition, bool force, LiteList<std::uint32_t>* list) {
    std::atomic<bool> released{false};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      // The index is captured by value because the loop variable moves on while the thread is
      // starting.
      threads.emplace_back([&, i] {
        threadIndex = i;
        ThreadContext* context = newContext();
        context->currentPartition = partitions[i];
        manager.addContext(context);
        ids[i] = context->threadId;
        // Raised last, so once ready is 4 all contexts are registered and ids[] is filled in.
        ++ready;
        while (!released) sched_yield();
      });
    }
    ASSERT_TRUE(eventually([&] { return ready == 4; }));
    countBefore = manager.evacuationCount;
    manager.evacuatePartition(caller, EVACUATION_SIGNAL, partition, list, force);
    // The marker goes to all four threads, also to those that should not be evacuated. Once a
    // thread has counted it, a zero in evacuated[] means that no signal was sent, not that it is
    // still on its way.
    for (int i = 0; i < 4; ++i) tkill(ids[i], MARKER_SIGNAL);
    EXPECT_TRUE(eventually([&] { return marked[0] && marked[1] && marked[2] && marked[3]; }));
    released = true;
    for (std::thread& thread : threads) thread.join();
  }
  // Signals one thread by its kernel id, the number that the contexts hold, rather than by a
  // pthread_t.
  static int tkill(std::uint32_t id, int signal) { return static_cast<int>(syscall(SYS_tkill, id, signal)); }

  ThreadContext* caller;
  Partition p, q;
  // Thread i runs with partitions[i], so evacuated[0] to evacuated[3] stand for in p, between
  // partitions, in q and in none.
  Partition* partitions[4] = {&p, BETWEEN_PARTITIONS, &q, nullptr};
  std::uint32_t ids[4];
  std::uint64_t countBefore = 0;
  struct sigaction savedEvacuation, savedMarker;
};

TEST_F(EvacuationTest, UnderTheClassicMechanismNothingIsSent) {
  preciseMechanismActive = false;
  caller->currentPartition = &p;
  // The caller is in p itself and force is set, yet the count, the suspension flag and the
  // caller's partition must all stay as they were.
  evacuateWithThreads(&p, true, nullptr);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(evacuated[i], 0) << i;
  EXPECT_EQ(manager.evacuationCount, countBefore);
  EXPECT_FALSE(translationSuspended);
  EXPECT_EQ(caller->currentPartition, &p);
}

TEST_F(EvacuationTest, ThreadsInThePartitionOrBetweenPartitionsAreSignalled) {
  preciseMechanismActive = true;
  caller->currentPartition = &q;
  // Written directly instead of being acquired. The evacuation has to give the turn up through the
  // linked releaseTurnForEvacuation, so the word is checked to be 0 afterwards.
  MemoryConsistencyControl::turnLock = caller->threadId;  // the caller has the turn
  LiteListPool<std::uint32_t> pool;
  LiteList<std::uint32_t> list(&pool);
  evacuateWithThreads(&p, false, &list);
  EXPECT_EQ(evacuated[0], 1);
  EXPECT_EQ(evacuated[1], 1);
  EXPECT_EQ(evacuated[2], 0);
  EXPECT_EQ(evacuated[3], 0);
  std::vector<std::uint32_t> listed;
  for (auto* node = list.head; node != nullptr; node = node->next) listed.push_back(node->item);
  // The list gets one entry for each thread signalled: the one in p and the one between
  // partitions.
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(manager.evacuationCount, countBefore + 1);
  EXPECT_FALSE(translationSuspended);
  // The caller was in q, not in the evacuated p, and still has to leave its partition and restart.
  EXPECT_EQ(caller->currentPartition, nullptr);
  EXPECT_EQ(caller->restartRequested, 1);
  EXPECT_EQ(MemoryConsistencyControl::turnLock, 0u);
  list.clear();
}

TEST_F(EvacuationTest, EvacuatingAllSignalsEveryThreadInAnyPartition) {
  preciseMechanismActive = true;
  manager.evacuateAllFromPartition(caller, EVACUATION_SIGNAL);  // alone: nothing to send
  EXPECT_TRUE(translationSuspended);
  // Cleared again so that the check further down shows the next call setting it by itself.
  translationSuspended = false;
  // A null partition with force set reaches threads in any partition, p, q or between, and passes
  // over the one that has none.
  evacuateWithThreads(nullptr, true, nullptr);
  EXPECT_EQ(evacuated[0], 1);
  EXPECT_EQ(evacuated[1], 1);
  EXPECT_EQ(evacuated[2], 1);
  EXPECT_EQ(evacuated[3], 0);
  EXPECT_TRUE(translationSuspended);
  // Being the caller is not enough to be restarted: without a partition there is nothing for it to
  // leave.
  EXPECT_EQ(caller->restartRequested, 0);  // it had no partition
}

TEST_F(EvacuationTest, AThreadThatIsGoneIsNoFailure) {
  preciseMechanismActive = true;
  ThreadContext* gone = newContext();
  gone->currentPartition = &p;
  // The thread has ended by the time join returns, but its entry stays in the manager. The
  // evacuation therefore signals an id that no longer names a living thread, and must carry on.
  std::thread([&] { manager.addContext(gone); }).join();
  manager.evacuatePartition(caller, EVACUATION_SIGNAL, &p, nullptr, false);
  // The manager is new for each test, so the count can be compared with 1 directly; the failed
  // send does not keep the evacuation from being counted.
  EXPECT_EQ(manager.evacuationCount, 1u);
  // Any other failure is an internal error.
  EXPECT_EXIT(
      {
        ThreadContext* living = newContext();
        living->currentPartition = &p;
        manager.contexts.add(living->threadId, living);
        manager.evacuatePartition(caller, 65, &p, nullptr, false);
      },
      ::testing::ExitedWithCode(1), "Failed to send signal 65 to [0-9]+, errno was 22");
}

// The fork locks, in their order. Each case holds one lock for a foreign owner: the
// forking thread must hold every earlier lock and no later one while it waits.
struct ForkLock {
  const char* name;
  quenlarkStaticLock_t* word;
  // True for a lock taken without a context, whose word is 1 while held; the others hold the
  // owner's thread id.
  bool contextLess;
};

// What the forking thread holds when it first waits for a lock, seen by that thread
// itself from inside its lock's backoff (so no other thread races its lock words).
struct FirstWait {
  // Set after the other fields are written and read before they are used, so this atomic is what
  // makes the plain fields safe to read from the test thread.
  std::atomic<bool> seen{false};
  pthread_t waiter{};
  std::vector<quenlarkStaticLock_t> words;
  std::uint32_t threadId = 0;
  int restartRequested = 0;
};

class ForkLockTest : public ThreadManagerTest {
 protected:
  void SetUp() override {
    forking = newContext();
    forking->currentPartition = &partition;
    // The order here is the expected order of acquisition, and the test's loops depend on it. The
    // block map must stay last, as the test picks it out with locks.back(). The descriptor table's
    // lock is reached through forking, which therefore has to exist first.
    locks = {
        {"turn", &MemoryConsistencyControl::turnLock, false},
        {"turn wait", &MemoryConsistencyControl::turnWaitLock, false},
        {"thread list", &manager.threadListLock, false},
        {"memory map", &memoryMapLock, false},
        {"descriptor table", &forking->descriptorTable->tableLock, false},
        {"interpreter atomic", &interpreterAtomicLock, false},
        {"translation", &translationLock, false},
        {"code manager", &codeManagerLock, false},
        {"manager", &manager.managerLock, true},
        {"block map", &partition.getBlockMap()->lock, false},
    };
    // The yield hook is a plain function without a data argument, so it finds the running test
    // through this static.
    observed = this;
  }
  void TearDown() override {
    observed = nullptr;
    delete forking;
  }

  bool heldBy(const ForkLock& lock, quenlarkStaticLock_t word, std::uint32_t threadId) const {
    // With thread id 4321, a held lock reads 4321, or 1 if it is taken without a context. An id of
    // 0 is refused first, because a free word is also 0 and would pass as held.
    return threadId != 0 && word == (lock.contextLess ? 1u : threadId);
  }
  bool heldByForking(const ForkLock& lock) const { return heldBy(lock, *lock.word, forking->threadId); }

  // The backoff's yield: the forking thread's first call records its locks.
  static void recordingYield() {
    ForkLockTest* test = observed;
    // Lets only the forking thread through, and only until it has recorded once. Later yields must
    // not overwrite the picture of the first wait.
    if (test != nullptr && !test->firstWait.seen && pthread_equal(pthread_self(), test->firstWait.waiter)) {
      test->firstWait.words.clear();
      for (const ForkLock& lock : test->locks) test->firstWait.words.push_back(*lock.word);
      test->firstWait.threadId = test->forking->threadId;
      test->firstWait.restartRequested = test->forking->restartRequested;
      // Last, because the test thread starts reading the record as soon as it sees this.
      test->firstWait.seen = true;
    }
    sched_yield();
  }
  static inline ForkLockTest* observed = nullptr;

  Partition partition;
  ThreadContext* forking = nullptr;
  std::vector<ForkLock> locks;
  FirstWait firstWait;
};

TEST_F(ForkLockTest, LocksAreTakenInTheirOrderAndAllReleased) {
  // No thread has this number: it is beyond the largest the kernel hands out.
  constexpr quenlarkStaticLock_t FOREIGN = 0x7FFFFFF7;
  ScopedLink<decltype(LockBackoff::primitives.yield)> yield{LockBackoff::primitives.yield,
                                                             &ForkLockTest::recordingYield};
  // For k = 3, the memory map, the turn, turn wait and thread list locks must show the forking
  // thread, the memory map FOREIGN, and the six after it 0.
  for (std::size_t k = 0; k < locks.size(); ++k) {
    // Put back each round, since some rounds end with the partition given up and a restart
    // requested.
    forking->currentPartition = &partition;
    forking->restartRequested = 0;
    forking->threadId = 0;
    // Rearms the recorder before the new thread can reach its first wait.
    firstWait.seen = false;
    *locks[k].word = FOREIGN;
    std::atomic<bool> acquired{false}, release{false};
    std::thread thread([&] {
      // Set before the first lock is tried, otherwise the hook would not recognise this thread
      // when it waits.
      firstWait.waiter = pthread_self();
      forking->threadId = currentThreadId();
      manager.acquireLocksBeforeFork(forking, false);
      acquired = true;
      while (!release) sched_yield();
      manager.releaseLocksAfterFork(forking, false);
    });
    ASSERT_TRUE(eventually([&] { return firstWait.seen.load(); })) << locks[k].name;
    ASSERT_EQ(firstWait.words.size(), locks.size());
    for (std::size_t i = 0; i < k; ++i)
      EXPECT_TRUE(heldBy(locks[i], firstWait.words[i], firstWait.threadId)) << locks[k].name << ": " << locks[i].name;
    EXPECT_EQ(firstWait.words[k], FOREIGN) << locks[k].name;
    for (std::size_t i = k + 1; i < locks.size(); ++i)
      EXPECT_EQ(firstWait.words[i], 0u) << locks[k].name << ": " << locks[i].name;
    // Nobody releases the foreign lock until the test zeroes its word below, so the forking thread
    // cannot have got past it yet.
    EXPECT_FALSE(acquired);
    // Waiting for the memory map or the code manager gives up the partition first, and
    // then no block map is locked.
    bool gaveUp = std::string(locks[k].name) == "memory map" || std::string(locks[k].name) == "code manager";
    EXPECT_EQ(firstWait.restartRequested, gaveUp ? 1 : 0) << locks[k].name;
    *locks[k].word = 0;
    ASSERT_TRUE(eventually([&] { return acquired.load(); })) << locks[k].name;
    EXPECT_EQ(forking->currentPartition, gaveUp ? nullptr : &partition) << locks[k].name;
    EXPECT_EQ(forking->restartRequested, gaveUp ? 1 : 0) << locks[k].name;
    for (const ForkLock& lock : locks) {
      if (gaveUp && &lock == &locks.back()) {
        EXPECT_EQ(*lock.word, 0u);
      } else {
        EXPECT_TRUE(heldByForking(lock)) << locks[k].name << ": " << lock.name;
      }
    }
    release = true;
    thread.join();
    for (const ForkLock& lock : locks) EXPECT_EQ(*lock.word, 0u) << locks[k].name << ": " << lock.name;
    // The context keeps its own count of locks held, which must balance as well as the words.
    EXPECT_EQ(forking->heldLockCount, 0);
  }
}

TEST_F(ForkLockTest, ForksInARowLeaveTheMemoryMapFree) {
  manager.addContext(forking);
  // The second round would get stuck or fail if the first fork had left a lock behind in the
  // parent.
  for (int round = 0; round < 2; ++round) {
    manager.acquireLocksBeforeFork(forking, true);
    pid_t child = fork();
    if (child == 0) {
      // The child's copied lock words and context still carry the parent's thread id. The locks
      // are released before reinitialiseAfterFork changes the id, while the two still agree.
      manager.releaseLocksAfterFork(forking, true);
      manager.reinitialiseAfterFork(forking);
      // A try rather than a wait, so a memory map left locked shows as exit status 1 and does not
      // hang the child.
      bool free = tryAcquireStaticLock(&memoryMapLock, forking);
      _exit(free ? 0 : 1);
    }
    manager.releaseLocksAfterFork(forking, true);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
  }
  ASSERT_TRUE(tryAcquireStaticLock(&memoryMapLock, forking));
  releaseStaticLock(&memoryMapLock, forking);
  for (const ForkLock& lock : locks) EXPECT_EQ(*lock.word, 0u) << lock.name;
  manager.removeContext(forking);
}

TEST_F(ForkLockTest, TheSavedMaskIsTheOneBeforeTheForkLocks) {
  manager.addContext(forking);
  sigset_t before, during;
  // With a null set the call changes nothing and only reads the current mask.
  hostSignalMask(SIG_SETMASK, nullptr, &before);
  manager.acquireLocksBeforeFork(forking, true);
  hostSignalMask(SIG_SETMASK, nullptr, &during);
  EXPECT_EQ(forking->savedHostSignalMask.__val[0], before.__val[0]);
  // Signals are blocked while the fork locks are held, so a mask saved after blocking would differ
  // from the one saved above, and restoring it would leave them blocked.
  EXPECT_NE(during.__val[0], before.__val[0]);
  manager.releaseLocksAfterFork(forking, true);
  sigset_t after;
  hostSignalMask(SIG_SETMASK, nullptr, &after);
  EXPECT_EQ(after.__val[0], before.__val[0]);
  manager.removeContext(forking);
}

// Thread creation: the child's start-up ends before the parent goes on.
TEST_F(ThreadManagerTest, TheParentWaitsForTheNewThreadToRegister) {
  ThreadContext* parent = newContext();
  manager.addContext(parent);
  ThreadContext* child = newContext();
  // The new thread's id is not known yet. This value stands in as the owner of the thread list
  // lock until addContext stores the real one.
  child->threadId = DESTROYED_THREAD_ID;
  std::atomic<int> childRegistered{0};
  std::atomic<bool> done{false};
  sigset_t saved;
  // Done before the thread is created, so it starts with the same blocked mask, which threads
  // inherit from their creator.
  SignalManagerAboveOS::blockAllSignals(&saved);
  // The parent takes the lock in the child's name, and the child unlocks it once it has
  // registered.
  manager.lockThreadList(child);
  EXPECT_EQ(manager.threadListLock, DESTROYED_THREAD_ID);
  std::thread thread([&] {
    // Gives the parent time to reach its own lock call; a parent that did not wait would then most
    // likely read 0.
    for (int i = 0; i < 50; ++i) sched_yield();  // a slow start-up
    manager.addContext(child);
    // Set while the list is still locked, so a parent that gets the lock afterwards must see 1.
    childRegistered = 1;
    manager.unlockThreadList(child);
    while (!done) sched_yield();
  });
  // Blocks until the child unlocks the list, which is how the parent waits for the registration.
  manager.lockThreadList(parent);
  int seen = childRegistered;
  manager.unlockThreadList(parent);
  SignalManagerAboveOS::restoreAllSignals(&saved);
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(manager.getNumberOfThreads(), 2u);
  done = true;
  thread.join();
  // The lock was taken under DESTROYED_THREAD_ID and released after the child's id had changed,
  // and must still end up free.
  EXPECT_EQ(manager.threadListLock, 0u);
}

}  // namespace
