/*
 * Builds small blocks of test nodes by hand, orders them and checks the dependence edges, the
 * priorities and often the resulting schedule. A test makes its nodes, closes the block with
 * exit() and calls orderBlock(); only then do dependsOn(), priority() and schedule() have
 * something to report. Creation order is itself an input, since memory operations are ordered by
 * it. The precise-checkpoint tests also set the observer's currentAddress before making nodes,
 * which ties each node to a subject instruction. Two tests leave this path: one feeds
 * InstructionWriteOrder directly, the other builds its block in a context of its own.
 */
#include <algorithm>

#include "OrderingTestNodes.h"
#include "codeGenerator/common/InstructionWriteOrder.h"

namespace {

class DependencePassesTest : public OrderingBlock {};

TEST_F(DependencePassesTest, aSharedNodeTakesTheLongerPathAndAMultiplyAddsItsLatencyBelowIt) {
  OrderingTestNode* x = leaf();
  OrderingTestNode* shared = node(0, {x});
  OrderingTestNode* product = node(135, {shared});  // a multiply: 16 cycles
  OrderingTestNode* shortUse = node(0, {shared});
  root(store(leaf(), product));
  root(store(leaf(), shortUse));
  exit();
  ordering->orderBlock(ir());
  // Store priority p; product p+3 (stored value); shared (p+3)+1 on that path; x one more.
  const std::uint16_t viaProduct = static_cast<std::uint16_t>(priority(product) + 1);
  EXPECT_EQ(priority(shared), viaProduct) << "the longer of the two paths wins";
  // Shows that the two paths really differ in length; were they equal, the check before it could
  // not tell which of them had won.
  EXPECT_GT(priority(shared), priority(shortUse) + 1);
  EXPECT_EQ(priority(x), priority(shared) + 1);
  EXPECT_TRUE(dependsOn(product, shared));
  EXPECT_TRUE(dependsOn(shortUse, shared));

  OrderingTestNode* below = leaf();
  OrderingTestNode* multiply = node(135, {below});
  // placeNode() is called directly here, so the numbers are absolute. Placing the multiply at 5
  // gives its operand 5 + 1 = 6. Placing a user of the multiply at 7 then raises the multiply to 7
  // + 16 = 23 and the operand from 6 to 24. The latency added is that of the operand being
  // reached, not that of its user.
  ordering->placeNode(multiply, 5);
  EXPECT_EQ(priority(below), 5 + 1) << "a plain operand adds 1";
  OrderingTestNode* overMultiply = node(0, {multiply});
  ordering->placeNode(overMultiply, 7);
  EXPECT_EQ(priority(multiply), 7 + 16);
  EXPECT_EQ(priority(below), 7 + 16 + 1) << "the raise reaches below the multiply";
}

TEST_F(DependencePassesTest, prioritiesWrapAtSixteenBits) {
  OrderingTestNode* x = leaf();
  OrderingTestNode* multiply = node(135, {x});
  OrderingTestNode* user = node(0, {multiply});
  // Priorities are 16 bits wide and wrap without saturating: 65530 + 16 is 65546, which becomes
  // 10, and the operand below the multiply becomes 11.
  ordering->placeNode(user, 65530);
  EXPECT_EQ(priority(multiply), static_cast<std::uint16_t>(65530 + 16));
  EXPECT_EQ(priority(x), static_cast<std::uint16_t>(65530 + 16 + 1));
}

TEST_F(DependencePassesTest, loadsStayBetweenTheStoresAroundThem) {
  OrderingTestNode* address = leaf();
  OrderingTestNode* s1 = store(address, leaf());
  OrderingTestNode* l1 = load(address);
  OrderingTestNode* l2 = load(address);
  OrderingTestNode* s2 = store(l1, leaf());  // stores at the loaded address: L1 is its operand
  // Gives L2 a use, as no other node of the block consumes its value. L1 needs none, being the
  // address of S2.
  root(node(0, {l2}));
  exit();
  ordering->orderBlock(ir());
  EXPECT_TRUE(dependsOn(l1, s1));
  EXPECT_TRUE(dependsOn(l2, s1));
  EXPECT_TRUE(dependsOn(s2, l2));
  EXPECT_TRUE(dependsOn(s2, l1)) << "the operand edge";
  EXPECT_EQ(s1->resultDestination->successors->head->item == s2, false);
  EXPECT_FALSE(dependsOn(s2, s1)) << "the loads link the stores";
  // L1 reaches S2 twice, as its address operand and as a load still pending before the store, yet
  // it must be counted once. A second count would need a second release before S2 could become
  // ready.
  EXPECT_EQ(s2->resultDestination->unscheduledPredecessors, 3u) << "L1 once, L2 and the stored value";

  EXPECT_EQ(priority(s2), 1u);
  EXPECT_GE(priority(l1), 2u);
  EXPECT_GE(priority(l2), 2u);
  // The step from a store to a load after it weighs at least 10, against the 1 of a plain operand,
  // so S1 must stand that far above the higher of its two loads.
  EXPECT_GE(priority(s1), std::max(priority(l1), priority(l2)) + 10);
}

TEST_F(DependencePassesTest, storesInARowAreChainedAndAnOrderedOperationCollectsThePendingLoads) {
  OrderingTestNode* address = leaf();
  OrderingTestNode* s1 = store(address, leaf());
  OrderingTestNode* s2 = store(address, leaf());
  OrderingTestNode* l1 = load(address);
  OrderingTestNode* l2 = load(address);
  root(node(0, {l1}));
  root(node(0, {l2}));
  OrderingTestNode* fence = ordered();
  OrderingTestNode* s3 = store(address, leaf());
  exit();
  ordering->orderBlock(ir());
  EXPECT_TRUE(dependsOn(s2, s1));
  EXPECT_TRUE(dependsOn(fence, l1));
  EXPECT_TRUE(dependsOn(fence, l2));
  // No direct edge is needed: the loads the ordered operation waits for already come after S2. The
  // schedule below confirms that S2 still goes first.
  EXPECT_FALSE(dependsOn(fence, s2));
  EXPECT_TRUE(dependsOn(s3, fence)) << "after an ordered operation the next store follows it";
  const std::vector<AbstractOperation*> order = schedule();
  auto at = [&](AbstractOperation* made) { return std::find(order.begin(), order.end(), made) - order.begin(); };
  EXPECT_LT(at(s1), at(s2));
  EXPECT_LT(at(s2), at(l1));
  EXPECT_LT(at(l2), at(fence));
  EXPECT_LT(at(fence), at(s3));
}

TEST_F(DependencePassesTest, aSplitLoadIsOrderedAtItsFirstHalfWhenSplitLoadOrderingIsOff) {
  for (std::uint8_t splitLoadOrdering : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(splitLoadOrdering));
    generationOptions.splitLoadOrdering = splitLoadOrdering;
    // Both rounds use the same block, so the first round's ordering state, its load/store entries
    // and its operations are cleared before new nodes are made. Otherwise the second round would
    // also order the nodes of the first.
    ordering->releaseBlock(ir());
    ir()->loadStores.count = 0;
    ir()->operations.empty();
    OrderingTestNode* address = leaf();
    OrderingTestNode* s1 = store(address, leaf());
    // A split load is two nodes, one that takes the address and one that gives the floating-point
    // value. Both carry the load flag and both are entered in the load/store array, so only the
    // option decides whether the second half gets an ordering edge of its own.
    OrderingTestNode* park = node(368, {address}, NodeFlag::LOAD);
    ir()->addToLoadStoreArray(park);
    OrderingTestNode* finish = node(370, {park}, NodeFlag::LOAD, REGISTER_KIND_FLOAT);
    ir()->addToLoadStoreArray(finish);
    OrderingTestNode* s2 = store(address, finish);
    exit();
    ordering->orderBlock(ir());
    EXPECT_TRUE(dependsOn(park, s1));
    // With the option at 0, finish follows S1 only through its operand park; with it at 1, finish
    // also has a direct edge to S1. The store after the load waits for finish in both cases.
    EXPECT_EQ(dependsOn(finish, s1), splitLoadOrdering == 1)
        << "without split-load ordering the park node stands for the load";
    EXPECT_EQ(park->resultDestination->unscheduledPredecessors, 2u) << "its address and S1, once";
    EXPECT_TRUE(dependsOn(s2, finish));
  }
}

TEST_F(DependencePassesTest, registerReadsPrecedeTheWritesOfTheirRegisterAndOrderedDestinationsFollowAll) {
  OrderingTestNode* eax = read(0);
  OrderingTestNode* ebx = read(3);
  OrderingTestWrite* writeEax = write(0, node(0, {eax, ebx}));
  OrderingTestWrite* writeEcx = write(1, ebx);
  OrderingTestNode* s1 = store(leaf(), leaf());
  // The order of these appends matters: the ordered destination stands between the write of EAX
  // and the write of register 9, and the checks below expect it to follow the one and precede the
  // other.
  ir()->resultDestinations.append(writeEax);
  auto* destination = static_cast<ResultDestination*>(static_cast<AbstractOperation*>(ordered()));
  ir()->resultDestinations.append(destination);
  auto* after = constructNode<OrderingTestWrite>(ir()->allocateNode(), 9u, static_cast<Expression*>(leaf()));
  root(after);
  ir()->resultDestinations.append(after);
  exit();
  ordering->orderBlock(ir());
  EXPECT_EQ(ordering->registerReads[0], eax);
  // The write's value reaches EAX only through the node that combines it with EBX, so this direct
  // edge comes from the register rule: any read of the old EAX must be done before EAX is
  // overwritten.
  EXPECT_TRUE(dependsOn(writeEax, eax)) << "read -> write of EAX";
  EXPECT_TRUE(dependsOn(writeEcx, ebx)) << "the value edge";
  EXPECT_FALSE(dependsOn(writeEax, ebx)) << "EBX is not written";
  for (AbstractOperation* earlier : {static_cast<AbstractOperation*>(writeEax), static_cast<AbstractOperation*>(writeEcx),
                                     static_cast<AbstractOperation*>(s1)})
    EXPECT_TRUE(dependsOn(destination, earlier));
  EXPECT_TRUE(dependsOn(after, destination)) << "a destination after an ordered one follows it";
  EXPECT_FALSE(dependsOn(destination, destination)) << "never after itself";
  // The traversal counts the final node too, while the schedule leaves it out, hence the
  // difference of one. A node stuck behind an edge that is never released would make the schedule
  // shorter still.
  EXPECT_EQ(schedule().size(), ordering->traversalCount - 1u) << "everything but the final node is scheduled";
}

TEST_F(DependencePassesTest, preciseCheckpointsChainSubjectInstructionsInCreationOrder) {
  generationOptions.preciseCheckpointOrdering = 1;
  // At address 0 new nodes belong to no subject instruction. The two stores are given their
  // addresses by hand further down, which leaves both register writes without one.
  test.context.observer->currentAddress = 0;
  OrderingTestNode* first = store(leaf(), leaf());
  OrderingTestWrite* between = write(2, node(0, {read(2)}));
  OrderingTestNode* second = store(leaf(), leaf());
  OrderingTestWrite* trailing = write(5, leaf());
  first->subjectAddress = 0x1000;
  second->subjectAddress = 0x1004;
  exit();
  ordering->orderBlock(ir());
  EXPECT_TRUE(dependsOn(second, first)) << "subject instructions in creation order";
  EXPECT_TRUE(dependsOn(between, first)) << "a write without an instruction after the checkpoint before it";
  EXPECT_TRUE(dependsOn(second, between)) << "and before the next one";
  // The write of register 2 uses that register's old value, so beside the checkpoint edges it must
  // keep the ordinary edge from the read.
  EXPECT_TRUE(dependsOn(between, ordering->registerReads[2]));
  EXPECT_TRUE(dependsOn(trailing, second)) << "a write after the last checkpoint follows it";
}

TEST_F(DependencePassesTest, preciseCheckpointsPutAnInstructionsWritesAfterItsLastNode) {
  generationOptions.preciseCheckpointOrdering = 1;
  // POPAD: a load, the register it loads, the next load; then the next instruction.
  test.context.observer->currentAddress = 0x1000;
  OrderingTestNode* firstLoad = load(leaf());
  // Made between the two loads, so creation order alone would put this write before the second
  // load. If that load then faulted, the register would already hold its new value in the middle
  // of the instruction.
  OrderingTestWrite* loaded = write(7, firstLoad);
  OrderingTestNode* secondLoad = load(leaf());
  write(6, secondLoad);
  test.context.observer->currentAddress = 0x1001;
  OrderingTestNode* next = leaf();
  store(next, leaf());
  // Cleared before exit(), so the final node is not taken for a part of the last instruction.
  test.context.observer->currentAddress = 0;
  exit();
  ordering->orderBlock(ir());
  EXPECT_TRUE(dependsOn(loaded, secondLoad)) << "the write waits for the instruction's later access";
  EXPECT_FALSE(dependsOn(secondLoad, loaded));
  EXPECT_TRUE(dependsOn(next, loaded)) << "and goes before the next instruction's first node";
  const std::vector<AbstractOperation*> order = schedule();
  const auto at = [&](AbstractOperation* node) { return std::find(order.begin(), order.end(), node) - order.begin(); };
  EXPECT_LT(at(secondLoad), at(loaded));
  EXPECT_LT(at(loaded), at(next));
}

TEST_F(DependencePassesTest, preciseCheckpointsEndAnInstructionOfWritesAloneBeforeTheNextRoundOfAnUnrolledLoop) {
  generationOptions.preciseCheckpointOrdering = 1;
  // A loop unrolled over a count the translator knows: LOCK ADD at 0x1000, the count's
  // decrement at 0x1008 (its write alone), then the next round's LOCK ADD at 0x1000 again,
  // with a write of its own made before its access.
  test.context.observer->currentAddress = 0;
  // All the leaves are made under address 0, so none belongs to an instruction. The group at
  // 0x1008 is then truly one write, with no other node that could mark where it ends.
  OrderingTestNode* values[] = {leaf(), leaf(), leaf(), leaf(), leaf(), leaf()};
  test.context.observer->currentAddress = 0x1000;
  OrderingTestNode* firstRound = store(values[0], values[1]);
  test.context.observer->currentAddress = 0x1008;
  OrderingTestWrite* count = write(0, values[2]);
  // Both rounds carry address 0x1000, so the address alone cannot tell them apart; the write at
  // 0x1008 between them is what separates them. The order expected is first round, count, second
  // round, own write.
  test.context.observer->currentAddress = 0x1000;
  OrderingTestWrite* own = write(3, values[3]);
  OrderingTestNode* secondRound = store(values[4], values[5]);
  test.context.observer->currentAddress = 0;
  exit();
  ordering->orderBlock(ir());
  EXPECT_TRUE(dependsOn(count, firstRound));
  EXPECT_TRUE(dependsOn(secondRound, count)) << "the next round finds the count written";
  EXPECT_TRUE(dependsOn(own, secondRound)) << "the round's own write waits for its access";
  EXPECT_FALSE(dependsOn(secondRound, own));
  const std::vector<AbstractOperation*> order = schedule();
  const auto at = [&](AbstractOperation* node) { return std::find(order.begin(), order.end(), node) - order.begin(); };
  EXPECT_LT(at(firstRound), at(count));
  EXPECT_LT(at(count), at(secondRound));
  EXPECT_LT(at(secondRound), at(own));
}

TEST_F(DependencePassesTest, preciseCheckpointsScheduleAWriteOfAnImmediate) {
  generationOptions.preciseCheckpointOrdering = 1;
  // MOV EAX, 5 then a store: the write carries its constant as an immediate, a node that
  // is never placed, so the write must not wait for it.
  test.context.observer->currentAddress = 0x1000;
  OrderingTestWrite* constant = write(0, leaf());
  // With no operands counted, the leaf is out of reach of a walk over the write's operands and is
  // never placed. An edge from it would never be released, and the write would stay out of the
  // schedule.
  constant->operandCount = 0;
  test.context.observer->currentAddress = 0x1005;
  OrderingTestNode* next = store(leaf(), leaf());
  test.context.observer->currentAddress = 0;
  exit();
  ordering->orderBlock(ir());
  const std::vector<AbstractOperation*> order = schedule();
  const auto at = [&](AbstractOperation* node) { return std::find(order.begin(), order.end(), node) - order.begin(); };
  // The search gives the end of the list for a node that was not scheduled, so at() then equals
  // order.size(). This must be ruled out first, as positions mean nothing for a missing node.
  ASSERT_LT(at(constant), static_cast<std::ptrdiff_t>(order.size())) << "the write is scheduled";
  EXPECT_LT(at(constant), at(next));
}

TEST_F(DependencePassesTest, anInstructionsWritesGoBeforeTheNextInstructionEvenWhenANodeOfItWentByFirst) {
  // ADD ESI, EAX then LOCK CMPXCHG8B [ESI]: the locked access's zero extension of the sum is
  // shared with the add's register write, so operands first it goes by before that write.
  // The locked access that follows carries the same address: the write must still go before
  // it, or a fault there finds ESI as it was before the add.
  test.context.observer->currentAddress = 0x1000;
  OrderingTestNode* sum = leaf();
  test.context.observer->currentAddress = 0x1005;
  OrderingTestNode* extended = node(185, {sum});
  OrderingTestNode* locked = node(346, {extended});
  // The address goes back to that of the add: the write is made after the nodes of 0x1005 but
  // belongs to 0x1000. This is how a node of the next instruction comes to pass before it.
  test.context.observer->currentAddress = 0x1000;
  OrderingTestWrite* esi = write(6, extended);
  // POPAD's later load still keeps its instruction's write back.
  test.context.observer->currentAddress = 0x1009;
  OrderingTestNode* firstLoad = load(leaf());
  OrderingTestWrite* loaded = write(7, firstLoad);
  OrderingTestNode* secondLoad = load(leaf());
  test.context.observer->currentAddress = 0;
  const struct {
    const char* what;
    std::vector<AbstractOperation*> taken, handedOn;
  } cases[] = {
      {"a shared node of the next instruction first", {sum, extended, esi, locked}, {sum, extended, esi, locked}},
      {"the instruction's own later node", {firstLoad, loaded, secondLoad}, {firstLoad, secondLoad, loaded}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    InstructionWriteOrder order;
    std::vector<AbstractOperation*> handedOn;
    auto sink = [&](AbstractOperation* next) { handedOn.push_back(next); };
    for (AbstractOperation* next : row.taken) order.take(next, sink);
    // Ends the sequence: a write still held back must come out by now, as no later node will push
    // it out and the whole list is compared next.
    order.release(sink);
    EXPECT_EQ(handedOn, row.handedOn);
  }
}

TEST_F(DependencePassesTest, inOrderGenerationFollowsCreationWithOperandsFirstUnderTheGroupBlockModifier) {
  for (std::uint8_t modifier : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(modifier));
    generationOptions.gbInOrderGenerate = 1;
    generationOptions.irModifierGb = modifier;
    // Each round gets a context and block of its own, so nodes are made and counted by hand here
    // and not through the fixture's helpers, which work on the fixture's block.
    IRTestContext fresh;
    TraversalOrdering* own = TraversalOrdering::of(&fresh.context);
    IR* block = fresh.ir();
    auto make = [&](std::uint32_t type, std::initializer_list<AbstractOperation*> operands) {
      auto* made = constructNode<OrderingTestNode>(block->allocateNode(), type, REGISTER_KIND_GENERAL, 0);
      for (AbstractOperation* operand : operands) made->operands[made->operandCount++] = static_cast<Expression*>(operand);
      return made;
    };
    // Under the modifier a node may come before its operands in creation order.
    OrderingTestNode* user = modifier ? make(0, {}) : nullptr;
    OrderingTestNode* a = make(1000, {});
    OrderingTestNode* unused = make(1000, {});
    OrderingTestNode* b = make(0, {a});
    if (user == nullptr) user = make(0, {});
    user->operands[user->operandCount++] = b;
    OrderingTestNode* final = make(330, {user});
    final->control = true;
    block->exitNode = final;
    block->operations.append(user);
    // Use counts are raised by hand for the root and the final node. The node named unused gets no
    // user and no count, and this is what must keep it out of the order.
    AbstractOperation::incrementUseCount(user);
    AbstractOperation::incrementUseCount(final);
    // The three steps build on each other: orderBlock() sets up the edges, fillReadyList()
    // collects the nodes that wait for nothing, and runScheduler() turns them into the generation
    // order read below.
    own->orderBlock(block);
    own->fillReadyList(block);
    own->runScheduler();
    std::vector<AbstractOperation*> order;
    for (GenerationOrder::Cell* cell = own->generationOrder.first(); cell != nullptr;
         cell = own->generationOrder.after(cell))
      order.push_back(cell->node);
    EXPECT_EQ(order, (std::vector<AbstractOperation*>{a, b, user})) << "no unused node, no final node";
    EXPECT_EQ(unused->useCount, 0);
    // Done before the round's context goes out of scope, while the block and its nodes still
    // exist.
    own->releaseBlock(block);
  }
}

}  // namespace
