/*
 * Drives the block ordering over small hand-built graphs and checks which operations it holds back
 * for an exit path instead of scheduling them in the block. A test builds its nodes, appends
 * register writes to a path's list, calls exit() and then orderBlock(), which fills the deferred
 * list of each path. Where generated order matters, schedule() yields the block's own operations
 * first and scheduleDeferred() then adds those of one path. The lists must be filled before
 * orderBlock() runs, since the decisions checked are already made when it returns.
 */
#include <algorithm>

#include "OrderingTestNodes.h"

namespace {

class ExitPathSinkingTest : public OrderingBlock {
 public:
  // Level 1 holds for each test unless its body assigns another before orderBlock().
  ExitPathSinkingTest() { generationOptions.partialDeadCodeNcb = 1; }
  static std::uint16_t deferredUses(AbstractOperation* made) { return made->resultDestination->deferredUses; }
  // Copies from head to tail, so comparing with a vector checks the order as well as the
  // membership.
  static std::vector<AbstractOperation*> items(const LiteList<AbstractOperation*>& list) {
    std::vector<AbstractOperation*> all;
    for (const LiteListNode<AbstractOperation*>* cell = list.head; cell != nullptr; cell = cell->next)
      all.push_back(cell->item);
    return all;
  }
};

TEST_F(ExitPathSinkingTest, withBothLevelsZeroNothingIsDeferred) {
  generationOptions.partialDeadCodeNcb = 0;
  OrderingTestNode* value = node(0, {leaf()});
  OrderingTestWrite* onlyFirst = write(1, value);
  ordering->firstPathOnlyWrites.append(onlyFirst);
  exit();
  ordering->orderBlock(ir());
  EXPECT_EQ(deferredUses(onlyFirst), 0u);
  EXPECT_TRUE(ordering->firstPathDeferred.isEmpty());
  // The count after the block is the baseline: releasing either path must leave it unchanged.
  const std::size_t scheduled = schedule().size();
  ordering->scheduleDeferred(1);
  ordering->scheduleDeferred(0);
  EXPECT_EQ(generated().size(), scheduled) << "the exit paths release nothing";
}

TEST_F(ExitPathSinkingTest, aWriteIsSunkWithTheValuesOnlyItUsesAndReleasedOperandFirst) {
  OrderingTestNode* x = leaf();
  OrderingTestNode* shared = node(0, {x});
  OrderingTestNode* value = node(0, {shared});
  OrderingTestWrite* sunk = write(1, value);
  root(store(leaf(), shared));
  ordering->firstPathOnlyWrites.append(sunk);
  exit();
  ordering->orderBlock(ir());
  // The list holds the user before its operand, the reverse of the order in which the release
  // generates them.
  EXPECT_EQ(items(ordering->firstPathDeferred), (std::vector<AbstractOperation*>{sunk, value}));
  EXPECT_FALSE(TraversalOrdering::isDeferred(shared)) << "also used by a store in the block";
  // Of the two uses, by value and by the store, only the one by value is deferred, so shared has
  // to stay.
  EXPECT_EQ(deferredUses(shared), 1u);

  std::vector<AbstractOperation*> block = schedule();
  EXPECT_EQ(std::count(block.begin(), block.end(), sunk), 0);
  EXPECT_EQ(std::count(block.begin(), block.end(), value), 0);
  EXPECT_EQ(std::count(block.begin(), block.end(), shared), 1);
  // Argument 1 releases the first path's list, which is empty afterwards.
  ordering->scheduleDeferred(1);
  std::vector<AbstractOperation*> all = generated();
  ASSERT_EQ(all.size(), block.size() + 2);
  EXPECT_EQ(all[block.size()], value) << "the operand first";
  EXPECT_EQ(all[block.size() + 1], sunk);
  EXPECT_TRUE(ordering->firstPathDeferred.isEmpty());
}

TEST_F(ExitPathSinkingTest, aNodeCountedOnBothPathsStaysInTheBlock) {
  OrderingTestNode* value = node(0, {leaf()});
  OrderingTestWrite* first = write(1, value);
  OrderingTestWrite* second = write(2, value);
  ordering->firstPathOnlyWrites.append(first);
  ordering->secondPathOnlyWrites.append(second);
  exit();
  ordering->orderBlock(ir());
  // Both writes are still sunk, but each path needs the value, so it is computed once before the
  // paths part.
  EXPECT_EQ(deferredUses(value), 0u) << "counted on path 0, then on path 1";
  EXPECT_EQ(items(ordering->firstPathDeferred), (std::vector<AbstractOperation*>{first}));
  EXPECT_EQ(items(ordering->secondPathDeferred), (std::vector<AbstractOperation*>{second}));
}

TEST_F(ExitPathSinkingTest, aReadTakenBackForAWriteOfItsRegisterPrecedesThatWrite) {
  for (bool listed : {false, true}) {
    SCOPED_TRACE(listed);
    ordering->releaseBlock(ir());
    ordering->firstPathOnlyWrites.clear();
    // The reference to the pointer makes the assignment clear the table's entry and not a copy, so
    // the second pass starts without the first pass's definitions.
    for (auto*& definition : ir()->registerDefinitions) definition = nullptr;
    ir()->operations.empty();
    OrderingTestNode* ebx = read(3);
    OrderingTestWrite* sunk = write(1, ebx);          // ECX = EBX, only on the first path
    OrderingTestWrite* overwrite = write(3, leaf());  // EBX written in the block
    ordering->firstPathOnlyWrites.append(sunk);
    if (listed) ordering->firstPathOnlyWrites.append(overwrite);
    exit();
    ordering->orderBlock(ir());
    EXPECT_TRUE(dependsOn(overwrite, ebx));
    EXPECT_EQ(TraversalOrdering::isDeferred(ebx), listed);
    // When listed, both writes, the read and the overwrite's leaf are deferred, which makes 4;
    // otherwise only the sunk write is.
    EXPECT_EQ(items(ordering->firstPathDeferred).size(), listed ? 4u : 1u);
    if (!listed) {
      std::vector<AbstractOperation*> block = schedule();
      EXPECT_LT(std::find(block.begin(), block.end(), ebx), std::find(block.begin(), block.end(), overwrite));
    }
  }
}

TEST_F(ExitPathSinkingTest, atLevelThreeAWriteIsSunkOnlyWithItsValue) {
  for (std::uint32_t level : {1u, 2u, 3u}) {
    SCOPED_TRACE(level);
    generationOptions.partialDeadCodeNcb = level;
    ordering->releaseBlock(ir());
    ordering->firstPathOnlyWrites.clear();
    ir()->operations.empty();
    OrderingTestNode* shared = node(0, {leaf()});
    OrderingTestWrite* sunk = write(1, shared);
    root(store(leaf(), shared));
    ordering->firstPathOnlyWrites.append(sunk);
    exit();
    ordering->orderBlock(ir());
    // The store keeps shared in the block, so levels 1 and 2 sink the write alone while level 3
    // leaves it beside its value.
    EXPECT_EQ(TraversalOrdering::isDeferred(sunk), level != 3);
    EXPECT_EQ(ordering->firstPathDeferred.isEmpty(), level == 3);
    EXPECT_FALSE(TraversalOrdering::isDeferred(shared));
  }
}

TEST_F(ExitPathSinkingTest, aPendingLoadIsTakenBackAtTheNextStoreOrOrderedOperation) {
  for (bool byStore : {true, false}) {
    SCOPED_TRACE(byStore);
    ordering->releaseBlock(ir());
    ordering->firstPathOnlyWrites.clear();
    ir()->operations.empty();
    ir()->loadStores.count = 0;
    // The load is built before the store or ordered operation, so deferring it to the exit would
    // move it past that operation.
    OrderingTestNode* loaded = load(leaf());
    OrderingTestWrite* sunk = write(1, loaded);
    if (byStore)
      root(store(leaf(), leaf()));
    else
      ordered();
    ordering->firstPathOnlyWrites.append(sunk);
    exit();
    ordering->orderBlock(ir());
    EXPECT_FALSE(TraversalOrdering::isDeferred(loaded));
    EXPECT_TRUE(TraversalOrdering::isDeferred(sunk)) << "the write itself may still be sunk";
  }
}

}  // namespace
