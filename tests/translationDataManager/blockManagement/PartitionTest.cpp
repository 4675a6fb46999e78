/*
 * Tests a partition's write window, its flush, its check budget and its offer to the shared cache
 * repository. Fakes replace the thread service and the page protection hook, and both log to one
 * events list, so a test can check the order in which the partition evacuates, waits and protects.
 * Opening the window or flushing may first have to drive threads out; the fake threads leave after
 * a fixed number of queries, so the waits end without real threads or time. The budget tests load
 * the policy words directly, make one call and compare the words.
 */
#include <memory>
#include <string>
#include <vector>

#include "BlockTestSupport.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationController/common/ExecStubs.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/PartitionPageProtection.h"
#include "translationDataManager/blockManagement/PartitionThreads.h"
#include "translationDataManager/common/CodeRetention.h"
#include "translationDataManager/sbc/SbcRepository.h"

using namespace blocktest;

namespace {

// What the partition did, in order: evacuations, thread queries and protections.
std::vector<std::string> events;

struct Protection {
  std::uintptr_t start, length;
  bool read, write, execute;
};
std::vector<Protection> protections;

// Installed in place of the real protection call, so no page changes its access; the partition's
// arguments are only written down.
void recordProtection(std::uintptr_t start, std::uintptr_t length, bool read, bool write, bool execute) {
  protections.push_back({start, length, read, write, execute});
  events.push_back("protect");
}

// Threads that leave when they have been asked often enough: no time is involved.
class FakeThreads : public PartitionThreads {
 public:
  // Returns the count before lowering it, and lowers it only after an evacuation: 3 threads then
  // give 3, 2, 1, 0. For a null partition it counts the threads outside, one more on each call up
  // to the total, so a waiting loop ends in both cases.
  std::uint32_t countThreadsInPartition(Partition* partition) override {
    if (partition == nullptr) {
      events.push_back("count outside");
      if (outsideCount < threads) ++outsideCount;
      return outsideCount;
    }
    events.push_back("count in");
    std::uint32_t count = inPartition;
    if (inPartition > 0 && evacuated) --inPartition;
    return count;
  }
  std::uint32_t numberOfThreads() override { return threads; }
  // A forced evacuation leaves translation suspended, and lifting that is up to the caller. A
  // caller that passes a list gets the ids to wait for.
  void evacuatePartition(ThreadContext* caller, int signal, Partition* partition, LiteList<std::uint32_t>* threadIds,
                         bool force) override {
    events.push_back("evacuate");
    evacuated = true;
    lastCaller = caller;
    lastSignal = signal;
    lastPartition = partition;
    lastForce = force;
    gaveList = threadIds != nullptr;
    if (force) translationSuspended = true;
    if (threadIds != nullptr) {
      for (std::uint32_t id : signalledIds) threadIds->append(id);
    }
  }
  // Suspends translation in any case. It hands out no ids, so the caller has to wait by counting
  // threads.
  void evacuateAllFromPartition(ThreadContext* caller, int signal) override {
    events.push_back("evacuate all");
    evacuated = true;
    lastCaller = caller;
    lastSignal = signal;
    translationSuspended = true;
  }
  bool isThreadInPartition(std::uint32_t threadId, Partition* /*partition*/) override {
    events.push_back("query " + std::to_string(threadId));
    // Thread n stays for n queries.
    std::uint32_t& asked = queries[threadId];
    // Compares before it counts: thread 2 answers true at 0 and 1 and false at 2, so it takes
    // three queries, and thread 0 is gone at the first.
    return asked++ < threadId;
  }

  std::uint32_t threads = 1;
  std::uint32_t outsideCount = 1;
  std::uint32_t inPartition = 0;
  std::vector<std::uint32_t> signalledIds;
  // Indexed by thread id, so the ids in signalledIds must be below 8.
  std::uint32_t queries[8] = {};
  bool evacuated = false;
  ThreadContext* lastCaller = nullptr;
  int lastSignal = 0;
  Partition* lastPartition = nullptr;
  bool lastForce = false;
  bool gaveList = false;
};

// Saves nothing and keeps the pointers it was given, so a test can compare them with the
// partition's own.
class RecordingRepository : public SbcRepository {
 public:
  void saveCache(ThreadContext* context, CacheablePartitionInfo* info, std::uint32_t lower,
                 BlockStore* store) override {
    calls.push_back({context, info, lower, store});
  }
  struct Call {
    ThreadContext* context;
    CacheablePartitionInfo* info;
    std::uint32_t lower;
    BlockStore* store;
  };
  std::vector<Call> calls;
};

// A store that says when it goes.
class WatchedStore : public BlockStore {
 public:
  // The flag has to outlive the store, whose deletion may be put off until after the flush.
  explicit WatchedStore(bool* deleted) : deleted(deleted) {}
  ~WatchedStore() override { *deleted = true; }

 private:
  bool* deleted;
};

class PartitionTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t LOWER = 0x08048000u;
  static constexpr std::uint32_t UPPER = 0x0804FFFFu;

  void SetUp() override {
    events.clear();
    protections.clear();
    savedSignal = INTERP_ONLY_SIGNAL;
    INTERP_ONLY_SIGNAL = 60;  // any probed value; never assumed
    installPartitionThreads(&threads);
    protectPartitionPages = recordProtection;
    context = newBlockContext();
    // The partition takes over the store and deletes it when flushed.
    partition = std::make_unique<Partition>(LOWER, UPPER, true, new WatchedStore(&storeDeleted));
  }
  void TearDown() override {
    // Destroyed while the fakes are still installed, so whatever its destruction calls still
    // reaches them.
    partition.reset();
    delete context;
    installPartitionThreads(nullptr);
    protectPartitionPages = doProtectPartition;
    INTERP_ONLY_SIGNAL = savedSignal;
    // These words are global, and a value left over from one test would change the evacuations or
    // offers seen in the next.
    partitionSyncMode = false;
    translationSuspended = false;
    SELF_CHECKING_CODE_ALLOWS_GB = false;
    SELF_CHECKING_CODE_ALLOWS_EB = false;
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = false;
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = false;
    theSbcRepository = nullptr;
  }

  int savedSignal = 0;
  FakeThreads threads;
  bool storeDeleted = false;
  ThreadContext* context = nullptr;
  std::unique_ptr<Partition> partition;
};

// An empty window has its start at the highest address and its end at 0. checkRuns and writeFaults
// start at 1, not 0, because the budget comparisons divide by them.
TEST_F(PartitionTest, NewPartitionIsClosedWithThePolicyAtItsStart) {
  EXPECT_TRUE(partition->windowIsEmpty());
  EXPECT_EQ(partition->windowStart, 0xFFFFFFFFu);
  EXPECT_EQ(partition->windowEnd, 0u);
  EXPECT_EQ(partition->protectionGeneration, 0u);
  EXPECT_EQ(partition->cacheInfo, nullptr);
  EXPECT_EQ(partition->checkBudget, 1000u);
  EXPECT_EQ(partition->checkCost, 0u);
  EXPECT_EQ(partition->lastWriteAddress, 0u);
  EXPECT_EQ(partition->checkRuns, 1u);
  EXPECT_EQ(partition->repeatedWrites, 0u);
  EXPECT_EQ(partition->budgetedChecks, 0u);
  EXPECT_EQ(partition->writeFaults, 1u);
  EXPECT_EQ(partition->blockMap, partition->blockStore->getBlockMap());
}

// The inode changed after construction must not show in the partition, so a caller may reuse its
// own record.
TEST_F(PartitionTest, CacheInfoIsAPrivateCopy) {
  CacheablePartitionInfo info;
  info.inode = 77;
  info.cacheable = 1;
  Partition copied(LOWER, UPPER, false, nullptr, &info);
  ASSERT_NE(copied.cacheInfo, nullptr);
  EXPECT_NE(copied.cacheInfo, &info);
  info.inode = 78;
  EXPECT_EQ(copied.cacheInfo->inode, 77u);
  EXPECT_EQ(copied.cacheInfo->cacheable, 1u);
}

// Opening a closed window adds 1. Opening an open one adds 2, from 1 to 3, so the number changes
// but stays odd. Closing adds 1 and makes it even again.
TEST_F(PartitionTest, GenerationIsOddExactlyWhileTheWindowIsOpen) {
  const std::uintptr_t length = UPPER - LOWER + 1;
  partition->openForWrites(context, LOWER + 0x10);
  EXPECT_EQ(partition->protectionGeneration, 1u);
  EXPECT_EQ(partition->windowStart, LOWER);
  // The end is exclusive, and the window covers the whole partition whichever address was written.
  EXPECT_EQ(partition->windowEnd, UPPER + 1);
  partition->openForWrites(context, LOWER + 0x20);
  EXPECT_EQ(partition->protectionGeneration, 3u);
  partition->closeWindow();
  EXPECT_EQ(partition->protectionGeneration, 4u);
  EXPECT_TRUE(partition->windowIsEmpty());
  partition->closeWindow();  // nothing open: nothing happens
  EXPECT_EQ(partition->protectionGeneration, 4u);
  partition->openForWrites(context, UPPER);
  EXPECT_EQ(partition->protectionGeneration, 5u);

  ASSERT_EQ(protections.size(), 4u);
  // The calls are open, open, close, open. Closing takes away only the write right, and the second
  // close made no call.
  const bool expected[4][3] = {{true, true, true}, {true, true, true}, {true, false, true}, {true, true, true}};
  for (std::size_t i = 0; i < protections.size(); ++i) {
    EXPECT_EQ(protections[i].start, LOWER) << i;
    EXPECT_EQ(protections[i].length, length) << i;
    EXPECT_EQ(protections[i].read, expected[i][0]) << i;
    EXPECT_EQ(protections[i].write, expected[i][1]) << i;
    EXPECT_EQ(protections[i].execute, expected[i][2]) << i;
  }
  EXPECT_FALSE(threads.evacuated);
}

// The exclusive end wraps to 0 in 32 bits, the same end that an empty window has. Only the start
// tells the two apart, 0xFFFFF000 against 0xFFFFFFFF, so a test for end below start would take
// this open window for an empty one.
TEST_F(PartitionTest, WindowOfAPartitionAtTheTopOfTheSpaceCoversItsLastPage) {
  Partition top(0xFFFFF000u, 0xFFFFFFFFu);
  top.openForWrites(context, 0xFFFFF000u);
  EXPECT_EQ(top.windowEnd, 0u);
  EXPECT_FALSE(top.windowIsEmpty());
  top.closeWindow();
  EXPECT_TRUE(top.windowIsEmpty());
  ASSERT_EQ(protections.size(), 2u);
  for (const Protection& protection : protections) {
    EXPECT_EQ(protection.start, 0xFFFFF000u);
    EXPECT_EQ(protection.length, 0x1000u);
  }
}

TEST_F(PartitionTest, OpeningEvacuatesOnlyWhenGroupOrExtendedBlocksCheckCode) {
  struct Case {
    bool groupBlocks, extendedBlocks;
  };
  for (const Case& c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(testing::Message() << c.groupBlocks << c.extendedBlocks);
    bool evacuates = c.groupBlocks || c.extendedBlocks;
    Partition open(LOWER, UPPER, true);
    // Assigned in place: the address installed in SetUp stays valid while all counters start
    // afresh.
    threads = FakeThreads();
    // Out of order, and with thread 0, which has already left when it is first asked about.
    threads.signalledIds = {2, 0, 3};
    events.clear();
    protections.clear();
    translationSuspended = true;  // left alone unless the opening evacuated
    SELF_CHECKING_CODE_ALLOWS_GB = c.groupBlocks;
    SELF_CHECKING_CODE_ALLOWS_EB = c.extendedBlocks;
    open.openForWrites(context, LOWER);

    EXPECT_EQ(threads.evacuated, evacuates);
    // The forced evacuation suspends translation and the opening has to lift that again. Without
    // an evacuation the word keeps the value set above.
    EXPECT_EQ(translationSuspended, !evacuates);
    ASSERT_EQ(protections.size(), 1u);
    EXPECT_TRUE(protections[0].write);
    EXPECT_EQ(events.back(), "protect");
    if (!evacuates) {
      EXPECT_EQ(events.size(), 1u);
      continue;
    }
    EXPECT_EQ(threads.lastSignal, 60);
    EXPECT_EQ(threads.lastPartition, &open);
    EXPECT_EQ(threads.lastCaller, context);
    EXPECT_TRUE(threads.lastForce);
    EXPECT_TRUE(threads.gaveList);
    EXPECT_EQ(events.front(), "evacuate");
    // Each thread is asked about until it has left: thread n for n + 1 queries.
    EXPECT_EQ(threads.queries[0], 1u);
    EXPECT_EQ(threads.queries[2], 3u);
    EXPECT_EQ(threads.queries[3], 4u);
    // The last query stands directly before the protection, so the pages become writable only
    // after the last thread has left.
    EXPECT_EQ(events[events.size() - 2], "query 3");
  }
}

TEST_F(PartitionTest, FlushEmptiesTheTableAndDeletesTheStore) {
  // The first two lie inside and make blocks. UPPER + 1 lies outside and makes a border guard, so
  // the count below is 2.
  for (std::uint32_t address : {LOWER, LOWER + 4, UPPER + 1}) {
    partition->findOrCreateBlock(context, address, X86CompatibilityTag());
  }
  EXPECT_EQ(partition->blocksCreated, 2u);
  partition->flush(context);
  for (std::uint32_t i = 0; i < Partition::TABLE_ENTRIES; ++i) {
    ASSERT_EQ(partition->tableEntry(i), getSentinelBlock()) << i;
  }
  EXPECT_TRUE(storeDeleted);
  EXPECT_EQ(partition->blockStore, nullptr);
  // The map is the store's own, so this pointer has to go together with the store.
  EXPECT_EQ(partition->blockMap, nullptr);
  EXPECT_EQ(partition->blocksCreated, 0u);
}

// LOWER lies outside the source, so the lookup there yields an exit guard, which the test links by
// hand to an entry guard of the flushed partition. The exit guard lives on in the source, so its
// two fields must be cleared or they would still refer to what the flush removed.
TEST_F(PartitionTest, FlushCutsTheLinksOfOtherPartitionsIntoIt) {
  Partition source(0x1000u, 0x1FFFu);
  auto* exitGuard =
      reinterpret_cast<ExitBorderGuardBlock*>(source.findOrCreateBlock(context, LOWER, X86CompatibilityTag()));
  EntryBorderGuardBlock* entryGuard = partition->allocateEntryGuard(exitGuard, context);
  EXPECT_EQ(entryGuard->exitGuard, exitGuard);
  EXPECT_EQ(entryGuard->partition, partition.get());
  exitGuard->guardLink = entryGuard;
  exitGuard->targetPartition = partition.get();
  partition->flush(context);
  EXPECT_EQ(exitGuard->guardLink.get(), nullptr);
  EXPECT_EQ(exitGuard->targetPartition, nullptr);
}

// In sync mode the partition counts its own threads first and evacuates only if it finds some.
// Otherwise it evacuates all partitions without that count and waits for every thread to be
// outside. The result says whether threads were stopped.
TEST_F(PartitionTest, FlushWaitsForTheThreadsItStopped) {
  struct Case {
    bool syncMode;
    std::uint32_t inPartition;
    bool stopped;
    const char* evacuation;
  };
  const Case cases[] = {
      {true, 0, false, nullptr},
      {true, 3, true, "evacuate"},
      {false, 0, true, "evacuate all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.syncMode << " " << c.inPartition);
    threads = FakeThreads();
    threads.threads = 4;
    threads.inPartition = c.inPartition;
    events.clear();
    partitionSyncMode = c.syncMode;
    translationSuspended = true;  // only the flush itself clears it
    EXPECT_EQ(partition->stopThreadsForFlush(context), c.stopped);
    // Stopping the threads does not lift the suspension, even after an evacuation; that is left to
    // the flush.
    EXPECT_TRUE(translationSuspended);
    if (c.evacuation == nullptr) {
      EXPECT_FALSE(threads.evacuated);
      EXPECT_EQ(events, std::vector<std::string>{"count in"});
      continue;
    }
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(threads.lastSignal, 60);
    EXPECT_EQ(threads.lastCaller, context);
    if (c.syncMode) {
      EXPECT_EQ(events[1], c.evacuation);
      EXPECT_EQ(threads.lastPartition, partition.get());
      EXPECT_FALSE(threads.gaveList);
      EXPECT_TRUE(threads.lastForce);
      // The fake's count falls only when it is asked again after the evacuation, so 0 shows that
      // the wait kept counting.
      EXPECT_EQ(threads.inPartition, 0u);
    } else {
      // Waits until every thread, the caller included, is outside all partitions.
      EXPECT_EQ(events[0], c.evacuation);
      EXPECT_EQ(threads.outsideCount, 4u);
      // One evacuation and three counts: outsideCount starts at 1 and is raised to 2, 3 and 4, the
      // number of threads.
      EXPECT_EQ(events.size(), 4u);
    }
  }
}

// A flush that stopped nobody must not lift a suspension it did not cause. With one thread inside,
// the evacuation suspends translation and the flush clears it at its end.
TEST_F(PartitionTest, FlushClearsTheSuspensionOnlyWhenItStoppedThreads) {
  for (bool threadsInPartition : {false, true}) {
    SCOPED_TRACE(threadsInPartition);
    Partition flushed(LOWER, UPPER);
    threads = FakeThreads();
    threads.inPartition = threadsInPartition ? 1 : 0;
    partitionSyncMode = true;
    translationSuspended = true;
    flushed.flush(context);
    EXPECT_EQ(translationSuspended, !threadsInPartition);
    EXPECT_EQ(threads.evacuated, threadsInPartition);
  }
}

// The partition drops its store pointer at once, but the deletion waits. With two handlers
// entered, the first leave brings the depth from 2 to 1 and returns false; the second brings it to
// 0, runs the kept release and returns true.
TEST_F(PartitionTest, AFlushInsideASubjectHandlerKeepsTheStoreUntilEveryHandlerHasReturned) {
  enterSubjectHandler();
  enterSubjectHandler();
  partition->flush(context);
  EXPECT_EQ(partition->blockStore, nullptr);
  EXPECT_FALSE(storeDeleted);
  EXPECT_FALSE(leaveSubjectHandler(true));  // the outer handler still runs
  EXPECT_FALSE(storeDeleted);
  EXPECT_TRUE(leaveSubjectHandler(true));
  EXPECT_TRUE(storeDeleted);
  EXPECT_EQ(keptReleases(), 0u);
}

// One row half of the tables below. All six have the same type, so a changed order here would
// still compile and must be carried into wordsOf and every row.
struct PolicyWords {
  std::uint32_t checkBudget, lastWriteAddress, checkRuns, repeatedWrites, budgetedChecks, writeFaults;
};

PolicyWords wordsOf(const Partition& partition) {
  return {partition.checkBudget,    partition.lastWriteAddress, partition.checkRuns,
          partition.repeatedWrites, partition.budgetedChecks,   partition.writeFaults};
}

void setWords(Partition& partition, const PolicyWords& words) {
  partition.checkBudget = words.checkBudget;
  partition.lastWriteAddress = words.lastWriteAddress;
  partition.checkRuns = words.checkRuns;
  partition.repeatedWrites = words.repeatedWrites;
  partition.budgetedChecks = words.budgetedChecks;
  partition.writeFaults = words.writeFaults;
}

void expectWords(const PolicyWords& actual, const PolicyWords& expected) {
  EXPECT_EQ(actual.checkBudget, expected.checkBudget);
  EXPECT_EQ(actual.lastWriteAddress, expected.lastWriteAddress);
  EXPECT_EQ(actual.checkRuns, expected.checkRuns);
  EXPECT_EQ(actual.repeatedWrites, expected.repeatedWrites);
  EXPECT_EQ(actual.budgetedChecks, expected.budgetedChecks);
  EXPECT_EQ(actual.writeFaults, expected.writeFaults);
}

// A raise needs more than 2001 repeats counting this one, more repeated writes per fault than
// checks per run, and fewer than 100 checks per fault. The budget then doubles, with 0 becoming 1,
// and the counters go back to their start values while the last address stays.
TEST_F(PartitionTest, RepeatedWritesToOneAddressRaiseTheBudget) {
  constexpr std::uint32_t A = 0x08049000u;
  struct Case {
    const char* what;
    PolicyWords before;
    std::uint32_t address;
    PolicyWords after;
  };
  // In the raised row the repeats go to 2002 and the faults to 100 before the comparison, and 2002
  // / 100 = 20 exceeds 0 / 1. In the last two rows 9900 / 100 = 99 is still under the limit, while
  // 10000 / 100 = 100 is not.
  const Case cases[] = {
      {"another address", {1000, A, 5, 7, 3, 9}, A + 4, {1000, A + 4, 5, 7, 3, 10}},
      {"2000 repeats so far", {1000, A, 1, 2000, 0, 9}, A, {1000, A, 1, 2001, 0, 10}},
      {"raised", {1000, A, 1, 2001, 0, 99}, A, {2000, A, 1, 0, 0, 1}},
      {"zero budget becomes 1", {0, A, 1, 2001, 0, 99}, A, {1, A, 1, 0, 0, 1}},
      // 2002 / 1001 is not greater than 4 / 2.
      {"writes do not dominate", {1000, A, 2, 2001, 4, 1000}, A, {1000, A, 2, 2002, 4, 1001}},
      {"99 checks per fault", {1000, A, 1000, 2001, 9900, 99}, A, {2000, A, 1, 0, 0, 1}},
      {"100 checks per fault", {1000, A, 1000, 2001, 10000, 99}, A, {1000, A, 1000, 2002, 10000, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sets all six words, so no row depends on the one before.
    setWords(*partition, c.before);
    partition->recordWrite(c.address);
    expectWords(wordsOf(*partition), c.after);
  }
}

// The budget can fall only past 200000 checks, counting this one. Then one of two conditions is
// enough: more checks per run than repeated writes per fault, or more than 100 checks per fault.
// It is halved, rounding down, and the counters start again.
TEST_F(PartitionTest, DominatingChecksLowerTheBudget) {
  struct Case {
    const char* what;
    PolicyWords before;
    PolicyWords after;
  };
  // In the row with 200 checks per fault, 1000000 / 1000 = 1000 writes per fault exceed 200001 /
  // 1000 = 200 checks per run, yet 200 checks per fault are over 100, so the budget falls. With
  // 2000 faults the whole-number quotient is 100, which is not over, and only the count changes.
  const Case cases[] = {
      {"200000 checks so far", {1000, 0, 1, 0, 199999, 1}, {1000, 0, 1, 0, 200000, 1}},
      {"checks dominate", {1000, 0, 1, 0, 200000, 1}, {500, 0, 1, 0, 0, 1}},
      // 5000000 / 10000 writes per fault against 200001 / 1000 checks per run.
      {"writes dominate", {1000, 0, 1000, 5000000, 200000, 10000}, {1000, 0, 1000, 5000000, 200001, 10000}},
      {"200 checks per fault", {1000, 0, 1000, 1000000, 200000, 1000}, {500, 0, 1, 0, 0, 1}},
      {"100 checks per fault", {1000, 0, 1000, 2000000, 200000, 2000}, {1000, 0, 1000, 2000000, 200001, 2000}},
      {"budget of 1 halves to 0", {1, 0, 1, 0, 200000, 1}, {0, 0, 1, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setWords(*partition, c.before);
    partition->recordBudgetedCheck();
    expectWords(wordsOf(*partition), c.after);
  }
}

TEST_F(PartitionTest, OnlyCacheableStablePartitionsAreOfferedToTheRepository) {
  RecordingRepository repository;
  theSbcRepository = &repository;
  struct Case {
    bool info, cacheable, isVolatile, always, never, offered;
  };
  // Given cacheable info, stability decides. The never switch makes a volatile partition count as
  // stable, the always switch makes a stable one count as volatile, and with both set always wins,
  // as the last row shows.
  const Case cases[] = {
      {false, false, false, false, false, false}, {true, false, false, false, false, false},
      {true, true, false, false, false, true},    {true, true, true, false, false, false},
      {true, true, true, false, true, true},      {true, true, false, true, false, false},
      {true, true, false, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.info << c.cacheable << c.isVolatile << c.always << c.never);
    CacheablePartitionInfo info;
    info.cacheable = c.cacheable;
    Partition offered(LOWER, UPPER, c.isVolatile, nullptr, c.info ? &info : nullptr);
    // Set after construction, because the switches take effect when the partition is saved.
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = c.always;
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = c.never;
    repository.calls.clear();
    offered.saveToSharedCache(context);
    ASSERT_EQ(repository.calls.size(), c.offered ? 1u : 0u);
    if (!c.offered) continue;
    EXPECT_EQ(repository.calls[0].context, context);
    // The repository receives the partition's private copy, not the local info.
    EXPECT_EQ(repository.calls[0].info, offered.cacheInfo);
    EXPECT_EQ(repository.calls[0].lower, LOWER);
    EXPECT_EQ(repository.calls[0].store, offered.blockStore);
  }
}

}  // namespace
