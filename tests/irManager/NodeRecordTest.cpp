/*
 * Checks the fields each IR node starts with and the behaviour its base classes supply: default
 * operations, use counts, scheduling records, register constraints and result nodes. Nodes are
 * constructed in slots taken from the fixture's IR, and the context's observer stamps them with
 * its tag and address. Serial numbers come from one global counter, so the tests that compare them
 * depend on the order in which nodes are made. Defaults that must not be called end the process
 * with a message and are therefore run as exit tests.
 */
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/AbstractBranch.h"
#include "irManager/common/irManagerGlobals.h"

namespace {

// Plain members of each base, for the default operations.
class PlainOperation : public AbstractOperation {
 public:
  // The arguments are the expression type, data kind and size type, as the first test reads them
  // back. Each plain class has its own type number, which the message of generate() prints.
  PlainOperation() : AbstractOperation(77, 2, 6) {}
};
class PlainExpression : public Expression {
 public:
  PlainExpression() : Expression(78, 2, 2) {}
};
class PlainDestination : public ResultDestination {
 public:
  PlainDestination() : ResultDestination(79, 2, 6) {}
};
class PlainBranch : public AbstractBranch {
 public:
  PlainBranch() : AbstractBranch(80, 2, 6) {}
};

// A node that claims three registers of each kind.
class CountingExpression : public Expression {
 public:
  CountingExpression() : Expression(81, 2, 2) {}
  void fillRegisterConstraints(RegisterConstraints* record) override {
    // The base version runs first to fill the register sets. It leaves the count words alone, so
    // they have to be set here.
    AbstractOperation::fillRegisterConstraints(record);
    record->counts[0] = record->counts[1] = record->counts[2] = 3;
  }
};

class NodeRecord : public ::testing::Test {
 public:
  // Public because the case table below calls these members through a NodeRecord pointer from
  // inside a derived test class, which protected access would not allow.
  IR* ir() { return test.ir(); }
  template <class T>
  T* make() {
    // The slot comes from the IR's pages, so the node belongs to the pages and is never deleted by
    // the tests.
    return constructNode<T>(ir()->allocateNode());
  }
  // Two unusual values for the starting tag and address, so that finding them in a node proves
  // they came from the observer.
  IRTestContext test{0x1234000000000080ull, 0x0804abcd};
};

TEST_F(NodeRecord, theBaseInitialisationSetsEveryWordInItsOrder) {
  void* slot = ir()->allocateNode();
  // Fills the slot with a pattern, so that a word the initialisation skips shows up as 0xAB bytes
  // instead of passing as zero.
  std::memset(slot, 0xAB, sizeof(LargestExpressionType));
  // The highest 16-bit value: the node made next takes 65535 and the counter wraps to 0, so
  // serials repeat in a long run and are not unique for ever.
  irNodeSerialCounter = 65535;
  auto* node = constructNode<PlainOperation>(slot);
  EXPECT_EQ(reinterpret_cast<char*>(&node->flags) - reinterpret_cast<char*>(node), NODE_FLAGS_OFFSET);
  EXPECT_EQ(node->expressionType, 77u);
  EXPECT_EQ(node->dataKind, 2u);
  EXPECT_EQ(node->sizeType, 6u);
  EXPECT_EQ(node->schedulingClass, 10u);
  EXPECT_EQ(node->resultDestination, nullptr);
  EXPECT_EQ(node->useCount, 0);
  EXPECT_EQ(node->resultCount, 0u);
  EXPECT_EQ(node->serial, 65535);
  EXPECT_EQ(irNodeSerialCounter, 0);
  EXPECT_EQ(node->generatorCount, 0);
  EXPECT_EQ(node->generatorSlot, -1);
  EXPECT_EQ(node->loadStoreIndex, -1);
  EXPECT_EQ(node->tagWord, 0x1234000000000080ull);
  EXPECT_EQ(node->subjectAddress, 0x0804abcdu);
  EXPECT_EQ(node->flags, 0x00000000ABABABABull) << "bits 32-63 cleared, 0-31 untouched";
  EXPECT_EQ(make<PlainOperation>()->serial, 0);

  // Run again on the node, as an in-place rewrite does.
  node->flags |= NodeFlag::ROOTED | NodeFlag::LOAD | NodeFlag::STORE | NodeFlag::MULTI_RESULT;
  // Changes the observer's address so that the rewritten node must take the current one and not
  // keep its old one. The upper half of the flags is cleared again, while the lower half survives
  // the second construction too.
  test.context.observer->currentAddress = 0x0804aaaa;
  auto* again = constructNode<PlainExpression>(node);
  EXPECT_EQ(again->serial, 1);
  EXPECT_EQ(again->flags, 0x00000000ABABABABull);
  EXPECT_EQ(again->subjectAddress, 0x0804aaaau);
  // The Expression base adds to the common part: one result where the plain operation had none,
  // and all 64 possible bits set.
  EXPECT_EQ(again->resultCount, 1u);
  EXPECT_EQ(again->possibleBits, ~std::uint64_t{0});
}

TEST_F(NodeRecord, theInitialTagCarriesThePrecisionBitAndRefusesOtherValues) {
  struct Precision {
    static std::uint32_t extended() { return 1; }
    static std::uint32_t invalid() { return 2; }
  };
  // The hook is static and outlives the test, so it is saved here and put back at the end. The
  // checks in between are EXPECT ones, which carry on after a failure and so still reach the
  // restore.
  std::uint32_t (*saved)() = IRLinks::initialFPPrecision;
  EXPECT_EQ(IRLinks::initialTagWord(), 0u);
  IRLinks::initialFPPrecision = &Precision::extended;
  EXPECT_EQ(IRLinks::initialTagWord(), 0x80u);
  EXPECT_EQ(GenerationObserver().currentTag, 0x80u);
  IRLinks::initialFPPrecision = &Precision::invalid;
  // The fixture's context was built before the hook changed, so the exit comes from making the
  // node itself.
  EXPECT_EXIT(make<PlainOperation>(), ::testing::ExitedWithCode(1), "Invalid value for initialFPPrecisionSW \\(2\\)");
  IRLinks::initialFPPrecision = saved;
}

TEST_F(NodeRecord, theDefaultOperationsReportOrAnswerByBase) {
  struct Case {
    const char* what;
    // Takes the fixture as a parameter, so the lambdas need no capture and can make their node
    // inside the child process.
    std::function<void(NodeRecord*)> call;
    const char* message;
  };
  // The two kinds of message differ in what follows "supported". Patterns ending in a newline
  // match only the short form, so a default that reported the longer text would fail its case.
  const Case cases[] = {
      {"generate", [](NodeRecord* t) { t->make<PlainOperation>()->generate(); }, "called for ExpressionType 77"},
      {"getResult", [](NodeRecord* t) { t->make<PlainExpression>()->getResult(0); },
       "Operation not supported on this type"},
      {"getComputed", [](NodeRecord* t) { t->make<PlainOperation>()->getComputed(); },
       "Operation not supported on this type"},
      {"getCondition", [](NodeRecord* t) { t->make<PlainDestination>()->getCondition(); },
       "Operation not supported on this type"},
      {"getFalseDest", [](NodeRecord* t) { t->make<PlainBranch>()->getFalseDest(); },
       "Operation not supported on this type"},
      {"getTrueDest", [](NodeRecord* t) { t->make<PlainExpression>()->getTrueDest(); },
       "Operation not supported on this type"},
      {"getSuccessorType", [](NodeRecord* t) { t->make<PlainOperation>()->getSuccessorType(); },
       "Operation not supported on this type"},
      {"Expression::getRegID", [](NodeRecord* t) { t->make<PlainExpression>()->getRegID(); },
       "Operation not supported\n"},
      {"setDefinitionExpr", [](NodeRecord* t) { t->make<PlainDestination>()->setDefinitionExpr(nullptr); },
       "Operation not supported\n"},
      {"getDefinitionExpr", [](NodeRecord* t) { t->make<PlainDestination>()->getDefinitionExpr(); },
       "Operation not supported\n"},
      {"ResultDestination::getRegID", [](NodeRecord* t) { t->make<PlainDestination>()->getRegID(); },
       "Operation not supported\n"},
      {"AbstractBranch::getSuccessorType", [](NodeRecord* t) { t->make<PlainBranch>()->getSuccessorType(); },
       "Operation not supported\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call ends only its child process, so one table can hold many fatal cases and the
    // fixture's IR stays usable for the checks after the loop.
    EXPECT_EXIT(c.call(this), ::testing::ExitedWithCode(1), c.message);
  }
  AbstractOperation* plain[] = {make<PlainOperation>(), make<PlainExpression>(), make<PlainDestination>()};
  for (AbstractOperation* node : plain) {
    EXPECT_FALSE(node->isControlNode());
    EXPECT_FALSE(node->isBranch());
    EXPECT_FALSE(node->isUnconditionalTransfer());
  }
  PlainBranch* branch = make<PlainBranch>();
  EXPECT_TRUE(branch->isControlNode());
  EXPECT_TRUE(branch->isBranch());
  // A branch answers null here, whereas the plain operation and the plain destination end the
  // process for these calls in the table above.
  EXPECT_EQ(branch->getComputed(), nullptr);
  EXPECT_EQ(branch->getCondition(), nullptr);
}

TEST(TranslateSizeType, givesTheBytesOfTheFourIntegerSizes) {
  const unsigned bytes[] = {1, 2, 4, 8};
  // The size doubles with each code, from 0 for 1 byte to 3 for 8 bytes; 4 is the first code past
  // the integers and ends the process.
  for (std::uint32_t code = 0; code < 4; ++code) EXPECT_EQ(translateSizeTypeToBytes(code), bytes[code]);
  EXPECT_EXIT(translateSizeTypeToBytes(4), ::testing::ExitedWithCode(1), "Reached default case.");
}

TEST_F(NodeRecord, useCountsSpreadFromTheRootsAndBack) {
  // Builds a small graph: twice reads user in both operands, user reads p and q, and both of those
  // read x, which reads leaf. Building it counts no uses; they appear only once a root is counted.
  Expression* leaf = makeLeaf(ir());
  Expression* x = GenericExpressionInterface::createNeg32Expr(ir(), leaf);
  Expression* p = GenericExpressionInterface::createNot32Expr(ir(), x);
  Expression* q = GenericExpressionInterface::createSub32ImmExpr(ir(), x, 1);
  Expression* user = GenericExpressionInterface::createAdd32Expr(ir(), p, q);
  Expression* twice = GenericExpressionInterface::createAdd32Expr(ir(), user, user);

  // Only the step from 0 to 1 passes on to the operands. User is reached twice but spreads once,
  // so p and q get 1 each; x gets one from each of them, and leaf gets one from x.
  AbstractOperation::incrementUseCount(twice);
  EXPECT_EQ(twice->useCount, 1);
  EXPECT_EQ(user->useCount, 2) << "an operand twice of one user counts twice";
  EXPECT_EQ(p->useCount, 1);
  EXPECT_EQ(q->useCount, 1);
  EXPECT_EQ(x->useCount, 2);
  EXPECT_EQ(leaf->useCount, 1) << "x was entered once, however many users it has";

  AbstractOperation::incrementUseCount(twice);
  EXPECT_EQ(twice->useCount, 2);
  EXPECT_EQ(user->useCount, 2) << "a node already live touches no operand";

  // Replacing p by another node sharing x keeps x alive throughout.
  Expression* r = GenericExpressionInterface::createNot32Expr(ir(), q);
  // Counting r raises q from 1 to 2, and p falling to 0 takes its use away from x, which goes from
  // 2 to 1. Because x never reaches 0, leaf keeps its count.
  AbstractOperation::replaceOperand(user, 0, r);
  EXPECT_EQ(user->operands[0], r);
  EXPECT_EQ(p->useCount, 0);
  EXPECT_EQ(r->useCount, 1);
  EXPECT_EQ(q->useCount, 2);
  EXPECT_EQ(x->useCount, 1);
  EXPECT_EQ(leaf->useCount, 1);

  // Mirrors the two increments. The first call only takes twice from 2 to 1; the second reaches 0
  // and spreads downwards. P is no longer an operand of user, so it is not lowered a second time.
  AbstractOperation::decrementUseCount(twice);
  AbstractOperation::decrementUseCount(twice);
  for (Expression* node : {twice, user, p, q, r, x, leaf}) EXPECT_EQ(node->useCount, 0);
}

TEST_F(NodeRecord, resultDestinationRecordsComeFromBlocksOfAHundred) {
  PlainExpression* first = make<PlainExpression>();
  ResultDestinationRecord* record = AbstractOperation::getResultDestination(first);
  // The record is made on the first request and kept with the node, so asking again must not use
  // up another entry.
  EXPECT_EQ(AbstractOperation::getResultDestination(first), record);
  EXPECT_EQ(record->resultHint, 305u);
  EXPECT_EQ(record->successors, nullptr);
  EXPECT_EQ(record->unscheduledPredecessors, 0u);
  ResultDestinationRecordBlocks::Block* block = test.context.traversalOrdering->current;
  // Starts at 1 because the first node already holds one entry. These 99 fill the block exactly,
  // and the next request is the one that opens a second block.
  for (int i = 1; i < 100; ++i) AbstractOperation::getResultDestination(make<PlainExpression>());
  EXPECT_EQ(test.context.traversalOrdering->current, block);
  AbstractOperation::getResultDestination(make<PlainExpression>());
  EXPECT_NE(test.context.traversalOrdering->current, block);
  EXPECT_EQ(test.context.traversalOrdering->current->previous, block);
  EXPECT_EQ(test.context.traversalOrdering->current->count, 1u);
  // Emptying goes back to the first block and sets its count to 0, so its entries will be handed
  // out again and earlier record pointers must not be kept.
  test.context.traversalOrdering->empty();
  EXPECT_EQ(test.context.traversalOrdering->current, block);
  EXPECT_EQ(block->count, 0u);
}

TEST_F(NodeRecord, theDefaultRegisterConstraintsFollowTheRegisterKinds) {
  Expression* operands[3];
  for (std::uint32_t kind = 0; kind < 3; ++kind) {
    operands[kind] = makeLeaf(ir());
    operands[kind]->setRegisterKind(kind);
  }
  PlainExpression* node = make<PlainExpression>();
  // A plain node starts without operands, so the count and the pointers are set by hand, bypassing
  // sharing and use counts.
  node->operandCount = 3;
  std::copy(operands, operands + 3, node->operands);
  node->setRegisterKind(REGISTER_KIND_FLOAT);
  RegisterConstraints record{};
  // Planted values: the pairing word has to be cleared by the call, while the count word has to
  // come through unchanged.
  record.pairing[0][1] = 9;
  record.counts[2] = 4;
  node->fillRegisterConstraints(&record);
  // Each kind owns 32 consecutive register ids: 0 to 31, 32 to 63 and 64 to 95. The float result
  // must therefore allow 32 and 63 but not 0.
  const unsigned firsts[] = {0, 32, 64};
  for (std::uint32_t kind = 0; kind < 3; ++kind) {
    for (unsigned id = 0; id < 96; ++id)
      EXPECT_EQ(record.operands[kind].has(id), id >= firsts[kind] && id < firsts[kind] + 32) << kind << " " << id;
    EXPECT_EQ(record.pairing[0][kind], 0u);
  }
  EXPECT_TRUE(record.results[0].has(32) && record.results[0].has(63) && !record.results[0].has(0));
  EXPECT_EQ(record.counts[2], 4u) << "the count words are not touched";

  // The default claims no registers in the count words, so even a limit of 0 is not exceeded.
  EXPECT_FALSE(AbstractOperation::exceedsRegisterLimit(node, 0));
  CountingExpression* counting = make<CountingExpression>();
  // The three counts of 3 add up to 9, and the comparison is strict: 9 exceeds a limit of 8 but
  // not one of 9.
  EXPECT_TRUE(AbstractOperation::exceedsRegisterLimit(counting, 8));
  EXPECT_FALSE(AbstractOperation::exceedsRegisterLimit(counting, 9));
}

TEST_F(NodeRecord, multiResultNodesHaveResultNodesBesideThemAndAreSharedAlone) {
  Expression* a = makeLeaf(ir());
  Expression* b = makeLeaf(ir());
  Expression* const operands[] = {a, b};
  // Makes three nodes in a row: the pair, then one result node for each of its results. Each
  // result node has the pair as its single operand.
  Expression* pair = buildMultiResult<TestPairExpr>(ir(), operands, nullptr);
  EXPECT_TRUE(pair->hasFlag(NodeFlag::MULTI_RESULT));
  EXPECT_EQ(pair->resultCount, 2u);
  for (unsigned i = 0; i < 2; ++i) {
    MultiResultNodeExpr* result = pair->getResult(i);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->expressionType, 139u);
    EXPECT_EQ(result->dataKind, 2u);
    EXPECT_EQ(result->sizeType, 6u);
    EXPECT_EQ(result->operandCount, 1u);
    EXPECT_EQ(result->operands[0], pair);
    EXPECT_EQ(result->context(), &test.context);
    EXPECT_EQ(result->serial, pair->serial + 1 + i) << "made after the parent, in result order";
    Expression* const parent[] = {pair};
    // Looks up the exact key a result node would have. Finding nothing shows that result nodes are
    // reached through getResult() of their parent and not through sharing.
    EXPECT_EQ(ir()->sharing.find(139, 2, 6, 1, parent, 0, nullptr), nullptr);
  }
  // A second build with the same operands must return the existing pair. The table then holds a
  // single entry, since neither the leaves nor the result nodes were entered.
  EXPECT_EQ(buildMultiResult<TestPairExpr>(ir(), operands, nullptr), pair);
  EXPECT_EQ(ir()->sharing.count, 1u);
}

}  // namespace
