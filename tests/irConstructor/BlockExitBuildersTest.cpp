// The branches that end a block, over a real partition's block store, and their evaluated
// exits.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/exits/BlockExitBuilders.h"
#include "irBuilders/exits/BlockExitLinks.h"
#include "irManager/common/ConditionalBranch.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BlockExitServices.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t CURRENT = 0x08048000, TRUE_ADDRESS = 0x08049000, FALSE_ADDRESS = 0x08049010;
constexpr std::uint64_t TRUE_TAG = 0x80, FALSE_TAG = 0x81, FIRST_TAG = 0x90, LAST_TAG = 0x91;

// Each test gets its own thread context, partition and current block, with the four function links
// of the exit builders set to the real services. A test builds an exit into ir(), checks the node,
// and may then run the block with evaluate().
class BlockExits : public ::testing::Test {
 protected:
  BlockExits()
      : find(BlockExitLinks::findOrCreateBlock, &blockExitServices::findOrCreateBlock),
        flush(BlockExitLinks::cacheFlushBlock, &blockExitServices::cacheFlushBlock),
        allocate(BlockExitLinks::allocateBranchTargetTable, &blockExitServices::allocateBranchTargetTable),
        storeTag(BlockExitLinks::storeBranchTargetTag, &blockExitServices::storeBranchTargetTag) {
    // generationOptions is global and some tests write to it, so the destructor puts this copy
    // back.
    saved = generationOptions;
    // With tracking on, a compare can be folded into its branch; at 0, createBranchOnCompare
    // branches on the condition value itself.
    test.context.trackRegisterUse = 1;
    context = new ThreadContext();
    context->initialise();
    partition = std::make_unique<Partition>(0u, 0x7FFFFFFFu);
    context->currentPartition = partition.get();
    current = block(CURRENT, TRUE_TAG);
  }
  ~BlockExits() override {
    // The context only borrows the partition, so its pointer is cleared before the partition goes
    // away. The links are members and outlive this body, so they are still there while the
    // partition is torn down.
    context->currentPartition = nullptr;
    partition.reset();
    delete context;
    generationOptions = saved;
  }

  IR* ir() { return test.ir(); }
  // Asking again for the same address and tag must give the same block, since the tests compare an
  // exit's target with a second call's result by pointer.
  BasicBlock* block(std::uint32_t address, std::uint64_t tag) {
    return partition->findOrCreateBlock(context, address, X86CompatibilityTag(tag));
  }
  // A non-zero condition leads to TRUE_ADDRESS. The node's real class depends on the condition: a
  // GotoBranch for a constant, a ConditionalBranch for the compares used here, so callers cast the
  // result.
  AbstractBranch* conditional(Expression* condition) {
    return createConditionalBranch(context, current, condition, TRUE_ADDRESS, &TRUE_TAG, FALSE_ADDRESS, &FALSE_TAG,
                                   ir());
  }
  // Whether any node of the IR is a compare-and-branch.
  bool hasConditionalBranch() {
    bool found = false;
    ir()->forEachNode([&](AbstractOperation* node) { found |= dynamic_cast<ConditionalBranch*>(node) != nullptr; });
    return found;
  }
  BlockOutcome evaluate(IREvaluator& evaluator) {
    return evaluator.evaluateBlock(ir(), std::vector<std::uint32_t>(IR::REGISTER_COUNT));
  }

  // Member order matters: the links come first, so they are set before the constructor body makes
  // its first block and are destroyed after the IR in test.
  ScopedLink<decltype(BlockExitLinks::findOrCreateBlock)> find;
  ScopedLink<decltype(BlockExitLinks::cacheFlushBlock)> flush;
  ScopedLink<decltype(BlockExitLinks::allocateBranchTargetTable)> allocate;
  ScopedLink<decltype(BlockExitLinks::storeBranchTargetTag)> storeTag;
  GenerationOptions saved;
  IRTestContext test;
  ThreadContext* context = nullptr;
  std::unique_ptr<Partition> partition;
  BasicBlock* current = nullptr;
};

// The node values both exit classes share.
void expectExitNode(AbstractBranch* exit, IR* ir, std::uint32_t operands) {
  EXPECT_EQ(exit->expressionType, 372u);
  EXPECT_EQ(exit->dataKind, 2u);
  EXPECT_EQ(exit->sizeType, 6u);
  EXPECT_EQ(exit->operandCount, operands);
  EXPECT_EQ(exit->immediateCount, 0u);
  EXPECT_EQ(exit->resultCount, 0u);
  EXPECT_EQ(exit->possibleBits, ~std::uint64_t{0});
  EXPECT_TRUE(exit->hasFlag(NodeFlag::BRANCH));
  EXPECT_TRUE(exit->isControlNode());
  // The BRANCH flag and isBranch() differ here: these exits carry the flag but leave
  // unconditionally, while a ConditionalBranch has both.
  EXPECT_FALSE(exit->isBranch());
  EXPECT_TRUE(exit->isUnconditionalTransfer());
  EXPECT_EQ(exit->getCondition(), nullptr);
  // Building an exit also installs it in the IR, so this check must run before the test builds the
  // next one.
  EXPECT_EQ(ir->exitNode, exit);
}

TEST_F(BlockExits, aGotoLeadsToTheStoresBlockOfItsAddressAndTagOrToTheCacheFlushBlock) {
  auto* exit = static_cast<GotoBranch*>(createGotoBranch(context, current, TRUE_ADDRESS, &TRUE_TAG, ir()));
  ASSERT_EQ(nodeClassName(exit), "GotoBranch");
  expectExitNode(exit, ir(), 0);
  EXPECT_EQ(exit->getSuccessorType(), SuccessorType{1});
  EXPECT_EQ(exit->targetBlock, block(TRUE_ADDRESS, TRUE_TAG));
  EXPECT_EQ(exit->secondTargetBlock, nullptr);
  EXPECT_EQ(exit->useCount, 0);
  // The same arguments give a fresh node, and the IR's exit moves on to the newest one.
  AbstractBranch* again = createGotoBranch(context, current, TRUE_ADDRESS, &TRUE_TAG, ir());
  EXPECT_NE(again, exit) << "never shared";
  EXPECT_EQ(ir()->exitNode, again);

  auto* flushExit = static_cast<GotoBranch*>(createGotoCacheFlushBranch(context, current, ir()));
  expectExitNode(flushExit, ir(), 0);
  EXPECT_EQ(flushExit->targetBlock, getCacheFlushBlock(partition->blockStore));
}

TEST_F(BlockExits, aConstantConditionGivesAGotoToTheSideItSelectsAndNoCompareAndBranch) {
  for (std::uint32_t value : {1u, 0u}) {
    // The condition is known while building, so 1 gives a goto to TRUE_ADDRESS and 0 one to
    // FALSE_ADDRESS, each with its own tag. The second goto replaces the first as the exit, so
    // evaluation follows the one just built.
    auto* exit = static_cast<GotoBranch*>(conditional(MkI::constant32(ir(), value)));
    ASSERT_EQ(nodeClassName(exit), "GotoBranch");
    EXPECT_EQ(exit->targetBlock, value != 0 ? block(TRUE_ADDRESS, TRUE_TAG) : block(FALSE_ADDRESS, FALSE_TAG));
    IREvaluator evaluator;
    const BlockOutcome outcome = evaluate(evaluator);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.nextAddress, value != 0 ? TRUE_ADDRESS : FALSE_ADDRESS);
    EXPECT_EQ(outcome.nextTag, value != 0 ? TRUE_TAG : FALSE_TAG);
  }
  EXPECT_FALSE(hasConditionalBranch());
}

TEST_F(BlockExits, aConditionGivesACountedCompareAndBranchWithBothSuccessorBlocks) {
  Expression* x = makeLeaf(ir(), 0xFFFFFFFF);
  Expression* y = makeLeaf(ir(), 0xFFFFFFFF);
  // Equal compares branch directly; the complement of one makes the compare-and-branch take
  // its targets the other way round, and the blocks must follow.
  Expression* equal = MkI::eq32(ir(), x, y);
  for (Expression* condition : {equal, MkI::boolNot32(ir(), equal)}) {
    auto* branch = static_cast<ConditionalBranch*>(conditional(condition));
    // The upcast makes this a real run-time test; a dynamic_cast from a pointer type to itself
    // checks nothing.
    ASSERT_NE(dynamic_cast<ConditionalBranch*>(static_cast<AbstractOperation*>(branch)), nullptr);
    // createConditionalBranch counts the exit as used; the same kind of branch straight from
    // createBranchOnCompare has a count of 0.
    EXPECT_EQ(branch->useCount, 1);
    EXPECT_EQ(ir()->exitNode, branch);
    // The successor is looked up by the branch's own address and tag, not by TRUE_ADDRESS, because
    // the two sides may have been exchanged while building.
    EXPECT_EQ(branch->trueSuccessor, block(branch->trueAddress, branch->trueTag));
    EXPECT_EQ(branch->falseSuccessor, block(branch->falseAddress, branch->falseTag));
    for (std::uint64_t xValue : {5u, 6u}) {
      IREvaluator evaluator;
      evaluator.bind(x, xValue);
      evaluator.bind(y, 5);
      // With x = 6 and y = 5, the equal compare gives false == true, so FALSE_ADDRESS; its
      // complement gives false == false, which is true, so TRUE_ADDRESS.
      const bool taken = (xValue == 5) == (condition == equal);
      const BlockOutcome outcome = evaluate(evaluator);
      EXPECT_EQ(outcome.nextAddress, taken ? TRUE_ADDRESS : FALSE_ADDRESS);
      EXPECT_EQ(outcome.nextTag, taken ? TRUE_TAG : FALSE_TAG);
    }
  }
}

TEST_F(BlockExits, aComputedExitGoesThroughTheBlocksOneTableHoldingTheLastTag) {
  // A constant address from a block without the always flag is a goto.
  auto* direct = static_cast<GotoBranch*>(
      createComputedBranch(context, current, MkI::constant32(ir(), TRUE_ADDRESS), &FIRST_TAG, ir()));
  ASSERT_EQ(nodeClassName(direct), "GotoBranch");
  EXPECT_EQ(direct->targetBlock, block(TRUE_ADDRESS, FIRST_TAG));
  // A goto needs no table, so the table found further down must come from the first computed exit.
  EXPECT_EQ(current->branchTargetTable, nullptr);

  Expression* target = makeLeaf(ir(), 0xFFFFFFFF);
  auto* first = static_cast<CallHelperBranch*>(createComputedBranch(context, current, target, &FIRST_TAG, ir()));
  ASSERT_EQ(nodeClassName(first), "CallHelperBranch");
  expectExitNode(first, ir(), 1);
  EXPECT_EQ(first->getComputed(), target);
  EXPECT_EQ(first->getSuccessorType(), SuccessorType{0});
  EXPECT_EQ(first->targetBlock, nullptr);
  EXPECT_EQ(first->secondTargetBlock, nullptr);
  EXPECT_EQ(first->exitingBlock, current);
  EXPECT_EQ(first->useCount, 1);
  EXPECT_EQ(first->exitFlags, 0) << "looked up in the table";
  BranchTargetTable* table = current->branchTargetTable;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(BlockStore::ownerOf(table), partition->blockStore);
  EXPECT_EQ(table->tag.value(), FIRST_TAG);

  // After createComputedBranchAlways even a constant address goes through the same table.
  createComputedBranchAlways(context, current, target, &FIRST_TAG, ir());
  auto* constant = static_cast<CallHelperBranch*>(
      createComputedBranch(context, current, MkI::constant32(ir(), FALSE_ADDRESS), &LAST_TAG, ir()));
  ASSERT_EQ(nodeClassName(constant), "CallHelperBranch");
  // The block keeps one table: the second tag overwrites the first in it, 0x90 becoming 0x91,
  // instead of a new table being made.
  EXPECT_EQ(current->branchTargetTable, table);
  EXPECT_EQ(table->tag.value(), LAST_TAG);
  EXPECT_NE(current->flags & BasicBlockCommon::STORES_TAG, 0);
  // The stored tag may carry an update the thread's registers settle: the safe-point exit.
  EXPECT_EQ(constant->exitFlags, BasicBlockCommon::STORES_TAG);

  IREvaluator evaluator;
  const BlockOutcome outcome = evaluate(evaluator);
  EXPECT_TRUE(outcome.exited);
  EXPECT_EQ(outcome.nextAddress, FALSE_ADDRESS);
  EXPECT_EQ(outcome.nextTag, LAST_TAG);
  createComputedBranch(context, current, target, &LAST_TAG, ir());
  IREvaluator computed;
  computed.bind(target, 0x0804A123);
  EXPECT_EQ(evaluate(computed).nextAddress, 0x0804A123u);
}

TEST_F(BlockExits, theTracedExitFlagFollowsBlockTracingAndTheTracedBlockFlag) {
  struct Case {
    bool tracing, tracedBlock;
  };
  Expression* condition = makeLeaf(ir(), 1);
  Expression* target = makeLeaf(ir(), 0xFFFFFFFF);
  const std::vector<std::function<AbstractBranch*()>> builders = {
      [&] { return createGotoBranch(context, current, TRUE_ADDRESS, &TRUE_TAG, ir()); },
      [&] { return createGotoCacheFlushBranch(context, current, ir()); },
      [&] { return conditional(condition); },
      [&] { return createComputedBranch(context, current, target, &TRUE_TAG, ir()); },
      [&] { return createComputedBranchAlways(context, current, target, &TRUE_TAG, ir()); },
  };
  // Only the last case, tracing on and a traced block, expects TRACED_EXIT; either one alone gives
  // none.
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    generationOptions.traceBlocks = c.tracing;
    // Plain assignment drops whatever flags the builders set on the block in the round before, so
    // each case starts from its own flag alone.
    current->flags = c.tracedBlock ? BasicBlockCommon::TRACE : 0;
    for (std::size_t i = 0; i < builders.size(); ++i)
      EXPECT_EQ(builders[i]()->hasFlag(NodeFlag::TRACED_EXIT), c.tracing && c.tracedBlock)
          << "builder " << i << " tracing " << c.tracing << " traced block " << c.tracedBlock;
  }
}

// A resolver that answers one block and records what it was asked.
class FixedResolver : public BranchTargetResolver {
 public:
  explicit FixedResolver(BasicBlock* answer) : answer(answer) {}
  BasicBlock* resolve(void*, BasicBlock* trueSuccessor, BasicBlock*) override {
    asked = trueSuccessor;
    return answer;
  }
  BasicBlock* answer;
  BasicBlock* asked = nullptr;
};

TEST_F(BlockExits, resolvingAGotoAsksForItsBlockAndAComputedExitKeepsTheRecordsAddress) {
  auto* exit = static_cast<GotoBranch*>(createGotoBranch(context, current, TRUE_ADDRESS, &TRUE_TAG, ir()));
  FixedResolver toTarget(exit->targetBlock);
  EXPECT_EQ(exit->resolveTarget(nullptr, &toTarget), exit->targetBlock);
  EXPECT_EQ(toTarget.asked, exit->targetBlock);
  EXPECT_EQ(exit->getResolvedTarget(), exit->targetBlock);

  // The record's address word is kept in the run byte order: the little-endian run stores it
  // byte-swapped and the resolved address is the subject address in both runs.
  for (std::uint32_t mode : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    // The two settings name the same byte order and must change together. The fixture restores
    // generationOptions but not swapMode, which is why it is reset after the loop.
    swapMode = mode;
    generationOptions.runWordsSwapped = mode == SWAP_MODE_SWAPPED;
    // The address differs by mode, so each round gets a new block whose address word is written
    // under that round's byte order, not one left from the other round.
    BasicBlock* record = block(FALSE_ADDRESS + 0x100 * mode, FALSE_TAG);
    auto* computed = static_cast<CallHelperBranch*>(
        createComputedBranchAlways(context, current, makeLeaf(ir(), 0xFFFFFFFF), &TRUE_TAG, ir()));
    FixedResolver toRecord(record);
    EXPECT_EQ(computed->resolveTarget(nullptr, &toRecord), record);
    EXPECT_EQ(computed->getResolvedTarget(), record);
    EXPECT_EQ(computed->resolvedAddress, FALSE_ADDRESS + 0x100 * mode) << "mode " << mode;
    // A null answer must clear the address kept from the record before, leaving 0.
    FixedResolver none(nullptr);
    computed->resolveTarget(nullptr, &none);
    EXPECT_EQ(computed->resolvedAddress, 0u);
  }
  swapMode = SWAP_MODE_NATURAL;
}

TEST(BlockExitsUnwired, buildingAnExitBeforeTheBlockStoreIsWiredIsAnInternalError) {
  IRTestContext test;
  // This is a plain TEST, so no fixture has wired the links. The call runs in a death-test child
  // process, and the exit must come before the null context and block are used.
  EXPECT_EXIT(createGotoBranch(nullptr, nullptr, TRUE_ADDRESS, &TRUE_TAG, test.ir()), ::testing::ExitedWithCode(1),
              "The block-exit builders' block store links are not wired.");
}

}  // namespace
