/*
 * Checks the memory behind an IR: its node pages, constant, sharing and pair containers,
 * load/store array, scope pool and owning context. The page tests swap the static map and unmap
 * hooks for counting ones, fill pages with leaves, and compare the number and size of the calls
 * with figures worked out from the page and node sizes. The container tests build nodes through
 * the expression interface and then read the IR's fields directly. Since the hooks are shared
 * static state, a counter has to exist before the IR it watches and outlive it; the failing hooks
 * are set only inside exit tests, which run in a child process.
 */
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/ScopeManager.h"
#include "irManager/common/irManagerGlobals.h"

namespace {

// Counts the page mappings and unmappings of the node pages.
struct MappingCounter {
  MappingCounter() {
    // The hook lambdas capture nothing, so they reach the counter through this static pointer. One
    // counter at a time is the rule: a second would take over the calls of the first.
    active = this;
    TaggedChunkMapping::map = [](std::size_t bytes) {
      active->mapped.push_back(bytes);
      return TaggedChunkMapping::mapPages(bytes);
    };
    TaggedChunkMapping::unmap = [](void* address, std::size_t bytes) {
      // Counts calls, not bytes or pages: unmapping a run of many pages in one call adds one. The
      // real munmap still runs, so the tests do not leak mappings.
      active->unmapped += 1;
      return munmap(address, bytes);
    };
  }
  ~MappingCounter() {
    TaggedChunkMapping::map = &TaggedChunkMapping::mapPages;
    TaggedChunkMapping::unmap = &munmap;
  }
  static MappingCounter* active;
  std::vector<std::size_t> mapped;
  int unmapped = 0;
};
MappingCounter* MappingCounter::active = nullptr;

std::size_t pageSize() { return TaggedChunkMapping::pageSize(); }

std::uint32_t slotsPerPage() {
  // The page header comes off first and the division drops the rest. As an illustration, a
  // 4096-byte page with a 64-byte header and 200-byte nodes gives 4032 / 200 = 20 slots.
  return static_cast<std::uint32_t>((pageSize() - NodePages::headerBytes()) / sizeof(LargestExpressionType));
}

std::uint32_t initialPages() {
  // Rounds down, so the initial run can hold slightly fewer than 1024 nodes: with 20 slots a page
  // it is 51 pages, or 1020 nodes. A page with more than 1024 slots would give 0, hence the
  // minimum of one.
  const std::uint32_t pages = 1024 / slotsPerPage();
  return pages == 0 ? 1 : pages;
}

TEST(NodePages, theInitialRunIsOneMappingOfThePagesFor1024Nodes) {
  // Declared before the context, whose construction already maps the initial run; the other way
  // round that mapping would be missed.
  MappingCounter counter;
  IRTestContext test;
  ASSERT_EQ(counter.mapped.size(), 1u);
  EXPECT_EQ(counter.mapped[0], initialPages() * pageSize());
  EXPECT_EQ(test.ir()->nodes.initialChunkCount, initialPages());
  EXPECT_EQ(test.ir()->nodes.elementsPerChunk, slotsPerPage());
}

TEST(NodePages, beyondTheInitialRunPagesComeOneAtATimeAndGoAtTheRelease) {
  MappingCounter counter;
  IRTestContext test;
  IR* ir = test.ir();
  const std::uint32_t initialSlots = initialPages() * slotsPerPage();
  std::vector<Expression*> nodes;
  for (std::uint32_t i = 0; i < initialSlots; ++i) nodes.push_back(makeLeaf(ir));
  EXPECT_EQ(counter.mapped.size(), 1u) << "the initial run holds them all";
  // Two full pages and one node more need three further pages, so the total becomes 1 + 3 = 4
  // mappings.
  for (std::uint32_t i = 0; i < 2 * slotsPerPage() + 1; ++i) nodes.push_back(makeLeaf(ir));
  ASSERT_EQ(counter.mapped.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(counter.mapped[i], pageSize());
  for (Expression* node : nodes) ASSERT_EQ(node->context(), &test.context);

  // Before each generation the context is written again into every page.
  GenerationContext* other = reinterpret_cast<GenerationContext*>(0x1000);
  // The made-up address is only compared and never followed. The real context is written back
  // before another node is made.
  ir->setOwner(other);
  for (Expression* node : nodes) ASSERT_EQ(NodePages::ownerOf(node), other);
  ir->setOwner(&test.context);

  // Only the three later pages go back, one call each; the initial run stays mapped. That is why
  // the next leaf lands in the very first slot, with the serial numbers started again at 0.
  // Pointers into the released pages must not be followed after this.
  ir->releaseNodeChunks();
  EXPECT_EQ(counter.unmapped, 3);
  Expression* first = makeLeaf(ir);
  EXPECT_EQ(first, nodes[0]);
  EXPECT_EQ(first->serial, 0);
  EXPECT_EQ(ir->nodes.handedOut, 1u);
}

// An IR is made and dropped for every block: its initial run goes back in one call, each
// later page in one more.
TEST(NodePages, theInitialRunIsUnmappedInOneCall) {
  // Stands outside the inner block so that it still counts when the context is destroyed there.
  // Two extra pages and the initial run make three mappings and three unmappings, however many
  // pages the run has.
  MappingCounter counter;
  {
    IRTestContext test;
    IR* ir = test.ir();
    for (std::uint32_t i = 0; i < initialPages() * slotsPerPage() + 2 * slotsPerPage(); ++i) makeLeaf(ir);
    ASSERT_EQ(counter.mapped.size(), 3u);
  }
  EXPECT_EQ(counter.unmapped, 3);
}

TEST(NodePages, mappingFailuresAreInternalErrors) {
  EXPECT_EXIT(
      {
        TaggedChunkMapping::map = [](std::size_t) {
          // The message prints errno as a number, so the hook sets it itself: ENOMEM is 12 on
          // Linux, and EINVAL in the second case is 22.
          errno = ENOMEM;
          return MAP_FAILED;
        };
        IRTestContext test;
      },
      ::testing::ExitedWithCode(1), "failed mmap\\(\\) errno = 12, size = 0x");
  // The loop makes one node more than the initial run holds, because the release unmaps later
  // pages only and would otherwise never call the failing hook.
  EXPECT_EXIT(
      {
        IRTestContext test;
        for (std::uint32_t i = 0; i <= initialPages() * slotsPerPage(); ++i) makeLeaf(test.ir());
        TaggedChunkMapping::unmap = [](void*, std::size_t) {
          errno = EINVAL;
          return -1;
        };
        test.ir()->releaseNodeChunks();
      },
      ::testing::ExitedWithCode(1), "failed munmap\\(\\) errno = 22, chunk = 0x");
}

// GoogleTest builds a new fixture for each test, so every test starts with an IR of its own.
class IRContainer : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  IRTestContext test;
};

TEST_F(IRContainer, resetEmptiesTheConstantsTheSharingTableAndThePairs) {
  for (int value = 0; value < 45; ++value) GenericExpressionInterfaceIRMkI::constant32(ir(), value);
  Expression* a = makeLeaf(ir());
  // The immediates all differ, so the adds cannot be shared with one another and the table has to
  // grow to 256 slots. The reset must then bring it back to 128 as well as empty it.
  for (int k = 0; k < 200; ++k) GenericExpressionInterface::createAdd32ImmExpr(ir(), a, k);
  for (int i = 0; i < 10; ++i) ir()->pairs.append({a, a});
  ASSERT_EQ(ir()->sharing.capacity, 256u);
  ir()->reset();
  EXPECT_EQ(ir()->constants.size(), 0u);
  EXPECT_EQ(ir()->constants.pool.arraysHead->next, nullptr) << "the pool keeps its first array only";
  EXPECT_EQ(ir()->sharing.count, 0u);
  EXPECT_EQ(ir()->sharing.capacity, 128u);
  EXPECT_TRUE(ir()->pairs.isEmpty());
  EXPECT_EQ(ir()->pairPool.arraysHead->next, nullptr);
  // The emptied table must still work: the first request enters 7 anew and the second has to find
  // that same node.
  Expression* again = GenericExpressionInterfaceIRMkI::constant32(ir(), 7);
  EXPECT_EQ(GenericExpressionInterfaceIRMkI::constant32(ir(), 7), again);
}

TEST_F(IRContainer, theLoadStoreArrayListsLoadsStoresAndRoots) {
  Expression* address = makeLeaf(ir());
  Expression* load = GenericExpressionInterface::createLoadVectorExprAlt(ir(), address, 0, false);
  EXPECT_EQ(load->loadStoreIndex, 0);
  EXPECT_EQ(ir()->operations.head, nullptr) << "a load stands in the array only";
  // Stores and barriers go into both the array and the operation list, in order of creation. Load,
  // store and barrier take entries 0, 1 and 2, though the barrier's own index stays -1.
  ResultDestination* store = GenericExpressionInterface::createStore64Dest(ir(), address, 8, load, true);
  ResultDestination* barrier = GenericExpressionInterface::createLightweightSyncDest(ir());
  EXPECT_EQ(store->loadStoreIndex, 1);
  EXPECT_EQ(barrier->loadStoreIndex, -1) << "only loads and stores record their index";
  ASSERT_EQ(ir()->loadStores.count, 3);
  EXPECT_EQ(ir()->loadStores.at(2), barrier);
  ASSERT_NE(ir()->operations.head, nullptr);
  EXPECT_EQ(ir()->operations.head->node, store);
  EXPECT_EQ(ir()->operations.tail->node, barrier);

  ResultDestination* other = GenericExpressionInterface::createStore64Dest(ir(), address, 16, load, true);
  // The new store was appended as entry 3. Putting it in entry 1 rewrites its index to 1 and gives
  // it the old store's place at the head of the operation list.
  ir()->replaceLoadStoreEntry(1, other);
  EXPECT_EQ(other->loadStoreIndex, 1);
  EXPECT_EQ(ir()->operations.head->node, other);
  // A null replacement leaves an empty entry instead of closing the gap, so the count stays at 4.
  // Code walking the array has to expect null entries.
  ir()->replaceLoadStoreEntry(1, nullptr);
  EXPECT_EQ(ir()->loadStores.at(1), nullptr);
  EXPECT_EQ(ir()->loadStores.count, 4);
  EXPECT_EQ(ir()->operations.head->node, barrier) << "the replaced node left the operation list";

  for (int i = ir()->loadStores.count; i < 174; ++i) ir()->loadStores.addItem(barrier);
  EXPECT_EQ(ir()->loadStores.capacity, 175);
  // The 175th entry already doubles the capacity, although 175 slots would just have held it.
  ir()->loadStores.addItem(barrier);
  EXPECT_EQ(ir()->loadStores.capacity, 350);
}

TEST_F(IRContainer, loadStoreIndicesHoldPast32767Entries) {
  Expression* address = makeLeaf(ir());
  Expression* load = GenericExpressionInterface::createLoadVectorExprAlt(ir(), address, 0, false);
  // The first load is entry 0 and the loop adds 39999 more, so the next load gets index 40000. A
  // signed 16-bit index could not hold that.
  for (int i = 1; i < 40000; ++i) ir()->loadStores.addItem(load);
  Expression* late = GenericExpressionInterface::createLoadVectorExprAlt(ir(), address, 16, false);
  EXPECT_EQ(late->loadStoreIndex, 40000);
  ir()->replaceLoadStoreEntry(39999, late);
  EXPECT_EQ(late->loadStoreIndex, 39999);
  EXPECT_EQ(ir()->loadStores.at(39999), late);
}

TEST_F(IRContainer, isUsedByExitLooksAtTheExitAndTheSuccessors) {
  Expression* a = makeLeaf(ir());
  Expression* b = makeLeaf(ir());
  Expression* c = makeLeaf(ir());
  EXPECT_FALSE(ir()->isUsedByExit(a));
  // The exit node reads a and b, while c is reached only through the successor entry. The exit
  // node itself is an operand of neither, hence the false answer at the end.
  ir()->exitNode = GenericExpressionInterface::createAdd32Expr(ir(), a, b);
  ir()->successors.append(GenericExpressionInterface::createNeg32Expr(ir(), c));
  for (Expression* node : {a, b, c}) EXPECT_TRUE(ir()->isUsedByExit(node));
  EXPECT_FALSE(ir()->isUsedByExit(ir()->exitNode));
}

TEST(LoadStoreArray, aFailedGrowthIsAnInternalError) {
  EXPECT_EXIT(
      {
        LoadStoreArray array;
        LoadStoreArray::reallocate = [](void*, std::size_t) -> void* { return nullptr; };
        for (int i = 0; i < 175; ++i) array.addItem(nullptr);
      },
      ::testing::ExitedWithCode(1), "realloc failed");
}

TEST(GenerationContext, holdsItsIRTheObserverAndTheRecords) {
  GenerationContext context;
  EXPECT_EQ(context.trackRegisterUse, 0);
  ASSERT_NE(context.ir, nullptr);
  EXPECT_EQ(context.ir->owner, &context);
  ASSERT_NE(context.observer, nullptr);
  EXPECT_NE(context.traversalOrdering, nullptr);
  // The observer holds the current tag and address, and a node made afterwards takes both.
  context.observer->beginExactInstruction(context.ir, 0x55, 0x1000);
  Expression* leaf = makeLeaf(context.ir);
  EXPECT_EQ(leaf->tagWord, 0x55u);
  EXPECT_EQ(leaf->subjectAddress, 0x1000u);
  EXPECT_EQ(leaf->ir(), context.ir);
}

TEST(ScopeManager, scopesComeFromThePoolAndNameTheirIR) {
  ScopeManager manager;
  IRTestContext test;
  std::vector<Scope*> scopes;
  for (int i = 0; i < 12; ++i) scopes.push_back(manager.pushScope());
  for (std::size_t i = 0; i < scopes.size(); ++i)
    for (std::size_t j = i + 1; j < scopes.size(); ++j) EXPECT_NE(scopes[i], scopes[j]);
  // Picks a scope beyond the first five, so that setting the owner is also tried on one made after
  // the pool had to grow.
  ScopeManager::setScopeOwner(scopes[7], test.ir());
  EXPECT_EQ(scopes[7]->owner, test.ir());
  EXPECT_NE(manager.scopes.arraysHead->next, nullptr) << "more than 5 scopes took a second array";
}

}  // namespace
