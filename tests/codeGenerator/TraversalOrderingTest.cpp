/*
 * Exercises the bookkeeping that orders nodes for code generation: the traversal array, the
 * per-node records with their dependence counts, and the generation order list. The fixture takes
 * the ordering from a test context, and reach() gives leaves a record and inserts them, which the
 * dependence tests build on. Limits are approached by inserting up to one short of them, then once
 * more. Releasing a block or resetting the array must return the storage to its starting size for
 * the next use.
 */
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "OrderingTestNodes.h"
#include "utilities/common/ScopedLink.h"

namespace {

class TraversalOrderingTest : public ::testing::Test {
 public:
  TraversalOrderingTest() : ordering(TraversalOrdering::of(&test.context)) {}

  // n leaves, each reached by the ordering (inserted with a record).
  std::vector<AbstractOperation*> reach(std::uint32_t n) {
    std::vector<AbstractOperation*> nodes;
    for (std::uint32_t i = 0; i < n; ++i) {
      AbstractOperation* node = makeLeaf(test.ir());
      TraversalOrdering::record(node);
      ordering->insertNodeInTraversalArray(node);
      nodes.push_back(node);
    }
    return nodes;
  }

  // Must stay declared before ordering: members are built in declaration order, and the
  // constructor hands this context to TraversalOrdering::of.
  IRTestContext test;
  TraversalOrdering* ordering;
};

TEST_F(TraversalOrderingTest, theContextKeepsOneOrderingWhoseRecordsStartEmpty) {
  EXPECT_EQ(TraversalOrdering::of(&test.context), ordering);
  AbstractOperation* node = makeLeaf(test.ir());
  ResultDestinationRecord* record = TraversalOrdering::record(node);
  EXPECT_EQ(record->resultHint, 305u);
  EXPECT_EQ(record->successors, nullptr);
  EXPECT_EQ(record->unscheduledPredecessors, 0u);
  EXPECT_EQ(record->priority, 0u);
  EXPECT_EQ(ordering->traversalCapacity, 512u);
  EXPECT_EQ(ordering->pickerState.gprBudget, 30);
  EXPECT_EQ(ordering->pickerState.group.maxMembers, 4u);
}

TEST_F(TraversalOrderingTest, theTraversalArrayGrowsBy512AndShrinksBack) {
  std::vector<AbstractOperation*> nodes = reach(511);
  EXPECT_EQ(ordering->traversalCapacity, 512u);
  // Growth happens when the count reaches the capacity, not when it passes it: 511 nodes fit in
  // 512 entries, and the 512th already doubles the array.
  nodes.push_back(reach(1)[0]);
  EXPECT_EQ(ordering->traversalCapacity, 1024u) << "the 512th insertion grows the array";
  EXPECT_EQ(ordering->traversalCount, 512u);
  // Growing must keep the earlier entries in insertion order.
  for (std::uint32_t i = 0; i < nodes.size(); ++i) ASSERT_EQ(ordering->traversalArray[i], nodes[i]);
  ordering->resetTraversalArray();
  EXPECT_EQ(ordering->traversalCapacity, 512u);
  EXPECT_EQ(ordering->traversalCount, 0u);
  EXPECT_TRUE(test.ir()->excluded.isEmpty());
  EXPECT_EQ(test.ir()->excludedPool.firstCell.next, nullptr) << "only the first cell array is kept";
  // The excluded list has to remain usable after the reset gave back its extra cells.
  test.ir()->excluded.append(nodes[0]);
  EXPECT_EQ(test.ir()->excluded.head->item, nodes[0]);
}

TEST_F(TraversalOrderingTest, dependencesAreRecordedOncePerPair) {
  std::vector<AbstractOperation*> n = reach(3);
  // Gives every node a use that is not deferred, so that readiness here depends on the dependences
  // alone.
  for (AbstractOperation* node : n) node->useCount = 1;
  ordering->addDependence(n[0], n[1]);
  ordering->addDependence(n[0], n[1]);
  ordering->addDependence(n[2], n[1]);
  // Three calls leave a count of 2, because the repeated pair n[0], n[1] is counted once. Counting
  // it twice would leave n[1] waiting after both removals below.
  EXPECT_EQ(TraversalOrdering::record(n[1])->unscheduledPredecessors, 2u);
  EXPECT_FALSE(TraversalOrdering::isReady(n[1]));
  ordering->addDependence(n[2], n[2]);
  EXPECT_EQ(TraversalOrdering::record(n[2])->unscheduledPredecessors, 0u) << "a node never waits for itself";
  // The list of n[2] holds just n[1]; the dependence on itself added no successor.
  EXPECT_EQ(TraversalOrdering::record(n[2])->successors->head->next, nullptr);
  ordering->removeDependence(n[0], n[1]);
  ordering->removeDependence(n[2], n[1]);
  EXPECT_EQ(TraversalOrdering::record(n[0])->successors->head, nullptr);
  EXPECT_TRUE(TraversalOrdering::isReady(n[1]));

  ordering->addWeakDependence(n[0], n[2]);
  ordering->addWeakDependence(n[0], n[2]);
  EXPECT_EQ(TraversalOrdering::record(n[2])->weakPredecessorCount, 1u);
  // n[2] has no ordinary predecessor, so the weak one alone holds it back.
  EXPECT_FALSE(TraversalOrdering::isReady(n[2]));
  // Neither this pair nor the next was ever added, so removing them must not use up the count that
  // belongs to n[0].
  ordering->removeWeakDependence(n[2], n[2]);
  ordering->removeWeakDependence(n[1], n[2]);
  EXPECT_EQ(TraversalOrdering::record(n[2])->weakPredecessorCount, 1u);
  ordering->removeWeakDependence(n[0], n[2]);
  EXPECT_EQ(TraversalOrdering::record(n[2])->weakPredecessorCount, 0u);
  // A second removal of the same pair must not take the count below zero.
  ordering->removeWeakDependence(n[0], n[2]);
  EXPECT_EQ(TraversalOrdering::record(n[2])->weakPredecessorCount, 0u);
}

TEST_F(TraversalOrderingTest, aNodeWhoseUsesAllWaitForAnExitPathIsNotReady) {
  AbstractOperation* node = reach(1)[0];
  node->useCount = 2;
  TraversalOrdering::record(node)->deferredUses = 2;
  EXPECT_FALSE(TraversalOrdering::isReady(node));
  // One of the two uses is now free of the exit path, which is enough to make the node ready.
  TraversalOrdering::record(node)->deferredUses = 1;
  EXPECT_TRUE(TraversalOrdering::isReady(node));
}

TEST_F(TraversalOrderingTest, releasingABlockKeepsOnlyTheNewestStorage) {
  std::vector<AbstractOperation*> nodes = reach(101);
  // Taken after 101 records, so this is the second block, the one that must survive the release.
  ResultDestinationRecordBlocks::Block* newest = ordering->current;
  EXPECT_EQ(ordering->recordBlockCount(), 2u) << "the 101st record takes a second block";
  ordering->addDependence(nodes[0], nodes[1]);
  ordering->addWeakDependence(nodes[1], nodes[2]);
  for (AbstractOperation* node : nodes) ordering->appendToGenerationOrder(node);
  EXPECT_EQ(ordering->generationOrder.chunkCount(), 3u);
  EXPECT_EQ(ordering->generationOrder.count, 101u);
  ordering->registerReads[0] = nodes[3];
  ordering->registerReads[305] = nodes[4];
  for (std::uint32_t i = 0; i < 20; ++i) test.ir()->excluded.append(nodes[i]);

  ordering->releaseBlock(test.ir());
  EXPECT_EQ(ordering->current, newest);
  EXPECT_EQ(ordering->recordBlockCount(), 1u);
  EXPECT_EQ(newest->count, 0u);
  // Nodes must let go of their records, since the surviving block starts again from a count of
  // zero.
  for (AbstractOperation* node : nodes) ASSERT_EQ(node->resultDestination, nullptr);
  for (AbstractOperation* read : ordering->registerReads) ASSERT_EQ(read, nullptr);
  EXPECT_EQ(ordering->generationOrder.chunkCount(), 1u);
  EXPECT_EQ(ordering->generationOrder.count, 0u);
  EXPECT_EQ(ordering->generationOrder.first(), nullptr);
  EXPECT_EQ(ordering->traversalCount, 0u);
}

TEST_F(TraversalOrderingTest, generationOrderCellsGoInBeforeAnyCell) {
  std::vector<AbstractOperation*> n = reach(3);
  GenerationOrder& order = ordering->generationOrder;
  GenerationOrder::Cell* last = order.append(n[2]);
  // Both insertions go directly before the same cell, so the later one lands nearer to it: n[0],
  // n[2] becomes n[0], n[1], n[2].
  order.insertBefore(last, n[0]);
  order.insertBefore(last, n[1]);
  std::vector<AbstractOperation*> walked;
  for (GenerationOrder::Cell* cell = order.first(); cell != nullptr; cell = order.after(cell))
    walked.push_back(cell->node);
  EXPECT_EQ(walked, n);
  EXPECT_EQ(order.last()->node, n[2]);
}

TEST_F(TraversalOrderingTest, aFailedGrowthOfTheTraversalArrayIsAnInternalError) {
  // Together with the single node below this makes 511, the most that fits without growth, so the
  // failing reallocation is first needed inside the death test.
  reach(510);
  ScopedLink<void* (*)(void*, std::size_t)> failing(TraversalOrderingLinks::reallocate,
                                                     [](void*, std::size_t) -> void* { return nullptr; });
  reach(1);
  EXPECT_DEATH(reach(1), "void TraversalOrdering::insertNodeInTraversalArray\\(AbstractOperation\\*\\).*"
                         "Failed to allocate memory\\.");
}

TEST_F(TraversalOrderingTest, aBlockBeyondTheArrayFailsTheAttemptAndTheProcessLives) {
  ScopedCodeBuffer code;
  for (std::uint32_t i = 0; i < TraversalOrdering::ARRAY_LIMIT - 1; ++i) {
    // Insertion is given null nodes, as only the count matters for reaching the limit.
    ordering->insertNodeInTraversalArray(nullptr);
  }
  EXPECT_TRUE(code.buffer.ok);
  ordering->insertNodeInTraversalArray(nullptr);
  EXPECT_FALSE(code.buffer.ok) << "the 65024th node fails the attempt";
  EXPECT_TRUE(ordering->traversalOverflow);
  ordering->insertNodeInTraversalArray(nullptr);
  // ARRAY_LIMIT + 1 insertions were made by now, yet the count stands at the limit.
  EXPECT_EQ(ordering->traversalCount, TraversalOrdering::ARRAY_LIMIT);
  ordering->resetTraversalArray();
  // The reset also clears the overflow mark, so one oversized block does not condemn the next.
  EXPECT_FALSE(ordering->traversalOverflow);
  EXPECT_EQ(ordering->traversalCapacity, 512u);
}

}  // namespace
