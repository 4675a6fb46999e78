/*
 * Tests a code manager that serves the whole 32-bit address space from one volatile partition.
 * Apart from lookup, flush and save, its operations must leave the partition, the page rights and
 * the repository untouched. Flushing swaps the partition for a fresh one on a new store, and
 * saving hands over only the process store. SetUp publishes the manager through theCodeManager and
 * takes the lock, so a test body starts with the lock held.
 */
#include <algorithm>
#include <memory>

#include "CodeManagerTestSupport.h"
#include "translationDataManager/subjectCodeManager/SinglePartitionCodeManager.h"

using namespace cmtest;

namespace {

// The manager is built after the base fixture and destroyed before it, because its partition uses
// a store that the fixture's repository handed out.
class SinglePartitionTest : public CodeManagerFixture {
 protected:
  void SetUp() override {
    CodeManagerFixture::SetUp();
    manager = std::make_unique<SinglePartitionCodeManager>();
    theCodeManager = manager.get();
    lock();
  }
  void TearDown() override {
    manager.reset();
    CodeManagerFixture::TearDown();
  }

  std::unique_ptr<SinglePartitionCodeManager> manager;
};

// Keeps the pointers in visiting order, so one comparison shows both how often the functor was
// called and with what.
class CountingFunctor : public PartitionFunctor {
 public:
  void operator()(Partition* partition) override { seen.push_back(partition); }
  std::vector<Partition*> seen;
};

class CountingInactiveFunctor : public InactivePartitionFunctor {
 public:
  void operator()(InactivePartition*) override { ++calls; }
  int calls = 0;
};

TEST_F(SinglePartitionTest, OneVolatilePartitionCoversTheWholeSpaceOnTheProcessStore) {
  Partition* partition = manager->partition;
  ASSERT_NE(partition, nullptr);
  EXPECT_EQ(partition->lower, 0u);
  EXPECT_EQ(partition->upper, 0xFFFFFFFFu);
  EXPECT_EQ(partition->isVolatile, 1);
  EXPECT_EQ(partition->cacheInfo, nullptr);
  ASSERT_EQ(repository.handedOut.size(), 1u);
  EXPECT_EQ(partition->blockStore, repository.handedOut[0]);
  // Both bounds are inclusive, so the first and the last address must resolve just like one in
  // between.
  for (std::uint32_t address : {0u, 0x08048000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(manager->findPartition(address), partition);
    EXPECT_EQ(manager->acquirePartition(context, address), partition);
  }
  CountingFunctor functor;
  manager->forEachPartition(functor);
  EXPECT_EQ(functor.seen, std::vector<Partition*>{partition});
}

TEST_F(SinglePartitionTest, OtherOperationsDoNothing) {
  Partition* partition = manager->partition;
  CacheablePartitionInfo info = fileRecord(1, 0x10000);
  manager->addCodeRange(context, 0x10000, 0x1FFFF, false, true, &info, nullptr);
  manager->removeCodeRange(context, 0x10000, 0x1FFFF);
  manager->invalidateModifiedCode(context, 0x10000, 0x1FFFF, true);
  manager->setFlushRequested();
  EXPECT_FALSE(manager->isFlushRequested());
  // The lock is released because a flush would take it itself; lockTakings staying 0 shows that
  // the call returned before reaching for it.
  unlock();
  EXPECT_FALSE(manager->flushIfRequested(context));
  lock();
  EXPECT_EQ(lockTakings, 0);
  // A preset 7 shows that the refused fault leaves the output alone.
  std::uint32_t lower = 7;
  EXPECT_FALSE(manager->handleCodeWriteFault(context, 0x10000, &lower, nullptr));
  EXPECT_EQ(lower, 7u);
  manager->closeWriteWindow(context, nullptr, 0x10000, 0x10010);
  // Both an entry point and a start address are supplied, so the empty lookup list is not due to
  // missing input.
  programEntryAddress = 0x10000;
  manager->loadInitialPartitions(context, 0x20000);
  EXPECT_TRUE(repository.lookups.empty());
  EXPECT_EQ(manager->findInactivePartition(0x10000), nullptr);
  CountingInactiveFunctor inactive;
  manager->forEachInactivePartition(inactive);
  EXPECT_EQ(inactive.calls, 0);
  manager->refreshPartitionModeWords();
  manager->refreshConsistencyModes();

  EXPECT_EQ(manager->partition, partition);
  EXPECT_EQ(rightsAt(0x10000), 0);  // no protection
  EXPECT_TRUE(counts.dropped.empty());
  EXPECT_EQ(threads.evacuations, 0);
}

TEST_F(SinglePartitionTest, FlushReplacesThePartitionAndTheRepositoryForgetsTheOldStore) {
  Partition* old = manager->partition;
  // The serial is read before the flush, since the old store is gone afterwards. Serials also tell
  // the stores apart if the new one is allocated at the old address.
  const int oldStore = serialOf(old->blockStore);
  context->currentPartition = old;
  manager->flushAllPartitions(context);

  EXPECT_TRUE(repository.wasDeleted(oldStore));
  Partition* replacement = manager->partition;
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->lower, 0u);
  EXPECT_EQ(replacement->upper, 0xFFFFFFFFu);
  EXPECT_EQ(replacement->isVolatile, 1);
  EXPECT_EQ(replacement->cacheInfo, nullptr);
  ASSERT_NE(replacement->blockStore, nullptr);
  EXPECT_NE(serialOf(replacement->blockStore), oldStore);
  EXPECT_FALSE(repository.wasDeleted(serialOf(replacement->blockStore)));
  EXPECT_EQ(repository.heldProcessStore(), replacement->blockStore);
  EXPECT_EQ(context->currentPartition, nullptr);

  // The exact event list shows that no partition is saved on its own, and that the store held at
  // the save is the replacement's.
  manager->saveAllPartitionCaches(context);
  EXPECT_EQ(repository.events, std::vector<std::string>{"process save"});
  EXPECT_EQ(repository.processStoreAtSave, replacement->blockStore);
}

}  // namespace
