/*
 * Checks how the picker chooses the next node from a ready list and how each choice changes its
 * state. The tests set ready cycles, remaining uses, priorities or budgets by hand in the nodes'
 * records and the picker state, then pick, or call the register need and dispatch group code
 * directly. Budgets, the open group, the cycle and the scratch slot mask carry over from one pick
 * to the next, so the order of picks matters, and startBlock is called where a case needs a new
 * start.
 */
#include "OrderingTestNodes.h"
#include "irManager/common/IR.h"

namespace {

class NodePickerTest : public OrderingBlock {
 public:
  NodePickerTest() { state().startBlock(0); }
  PickerState& state() { return ordering->pickerState; }
  // Offers exactly the given nodes. Clearing the list afterwards also drops those not chosen, so a
  // later pick can offer the same nodes again, while the picker state keeps the effects of this
  // one.
  AbstractOperation* pick(std::initializer_list<AbstractOperation*> ready) {
    for (AbstractOperation* made : ready) ordering->readyList->append(made);
    AbstractOperation* picked = pickNextNode(&state(), ordering->readyList);
    ordering->readyList->clear();
    return picked;
  }
  static ResultDestinationRecord* record(AbstractOperation* made) { return TraversalOrdering::record(made); }
  SpillStoreExpr* park() {
    Expression* address = leaf();
    return constructNode<SpillStoreExpr>(ir()->allocateNode(), &address, nullptr);
  }
};

TEST_F(NodePickerTest, readinessWinsUntilABudgetIsUsedUpThenNeedDecides) {
  OrderingTestNode* lastUse = leaf();
  record(lastUse)->remainingUses = 1;
  OrderingTestNode* frees = node(0, {lastUse});  // takes one register, frees one: need 0
  OrderingTestNode* takes = node(0, {});         // need -1
  record(frees)->readyCycle = 5;
  record(takes)->readyCycle = 2;
  EXPECT_EQ(pick({frees, takes}), takes) << "both budgets positive: the earlier ready cycle";
  EXPECT_EQ(record(takes)->gprNeed, -1);
  EXPECT_EQ(record(frees)->gprNeed, 0);
  // The picked node's need of -1 has been charged to the general budget.
  EXPECT_EQ(state().gprBudget, 29);

  state().startBlock(0);
  // With the budget at 0 the need decides: frees has 0 and takes has -1, so frees wins although it
  // is ready later, at cycle 5 against 2.
  state().gprBudget = 0;
  EXPECT_EQ(pick({takes, frees}), frees) << "no general register left: need -1 loses";
  // Picking a node uses up one use of each operand it reads; this was the last one.
  EXPECT_EQ(record(lastUse)->remainingUses, 0u);

  state().startBlock(0);
  // Both nodes use general registers only, so an empty floating-point budget does not bring their
  // needs into play and the earlier ready cycle wins again.
  state().fprBudget = 0;
  EXPECT_EQ(pick({frees, takes}), takes) << "only the floating-point budget is used up";
}

TEST_F(NodePickerTest, aPinnedRegisterReadAndAValuelessStoreTakeNoRegister) {
  OrderingTestNode* eax = read(0);
  OrderingTestNode* unpinned = read(300);
  OrderingTestNode* value = leaf();
  record(value)->remainingUses = 1;
  OrderingTestNode* stored = node(166, {eax, value}, NodeFlag::STORE);
  record(eax)->remainingUses = 1;
  computeRegisterNeed(eax);
  computeRegisterNeed(unpinned);
  computeRegisterNeed(stored);
  EXPECT_EQ(record(eax)->gprNeed, 0);
  EXPECT_EQ(record(unpinned)->gprNeed, -1);
  EXPECT_EQ(record(stored)->gprNeed, 1) << "frees its value, not the pinned base";
  // The value still counts as a last use here, because computing a need does not lower
  // remainingUses. The node takes one floating-point register (-1) and frees one general register
  // (+1).
  OrderingTestNode* floating = node(0, {value}, 0, REGISTER_KIND_FLOAT);
  computeRegisterNeed(floating);
  EXPECT_EQ(record(floating)->fprNeed, -1);
  EXPECT_EQ(record(floating)->gprNeed, 1);
}

TEST_F(NodePickerTest, tiesGoToTheLowerSerialNumberThenToPriority) {
  OrderingTestNode* older = leaf();
  OrderingTestNode* newer = leaf();
  // In both picks the expected node stands second in the list, so list order cannot be what
  // decides. The serial number counts only between nodes of equal priority.
  EXPECT_EQ(pick({newer, older}), older);
  state().startBlock(0);
  record(newer)->priority = 3;
  EXPECT_EQ(pick({older, newer}), newer) << "a more critical node before an older one";
}

// Each row fills a fresh group by hand and offers it one candidate. A member counts as four bytes:
// two members from offset 24 put the candidate at 32, on a new line, so it is refused, while from
// offset 20 it lands at 28 and is accepted. A register read is accepted even beside four members,
// since it takes no place.
TEST_F(NodePickerTest, aGroupTakesFourMembersOfTwoUnitsEachWithinOneLine) {
  struct Case {
    const char* what;
    std::uint32_t codeOffset;
    int integers, floats, memories;  // members already in the group
    int candidate;                   // 0 integer, 1 floating point, 2 load, 3 register read, 4 reads a member
    bool accepted;
  };
  const Case cases[] = {
      {"a fifth node", 0, 2, 2, 0, 1, false},
      {"a fifth register read", 0, 2, 2, 0, 3, true},
      {"a third integer unit", 0, 2, 0, 0, 0, false},
      {"a floating-point unit beside two integers", 0, 2, 0, 0, 1, true},
      {"a third load", 0, 0, 0, 2, 2, false},
      {"a node reading a member", 0, 1, 0, 0, 4, false},
      {"a node at a 32-byte line", 24, 1, 0, 1, 1, false},
      {"a node before the line", 20, 1, 0, 1, 1, true},
      {"the first node at a line", 0, 0, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state().startBlock(c.codeOffset);
    DispatchGroup& group = state().group;
    std::vector<AbstractOperation*> members;
    for (int i = 0; i < c.integers; ++i) members.push_back(leaf());
    for (int i = 0; i < c.floats; ++i) members.push_back(node(20, {}, 0, REGISTER_KIND_FLOAT));
    for (int i = 0; i < c.memories; ++i) members.push_back(node(89, {leaf()}, NodeFlag::LOAD));
    for (AbstractOperation* member : members) group.add(member);
    AbstractOperation* candidate = c.candidate == 0   ? leaf()
                                   : c.candidate == 1 ? node(20, {}, 0, REGISTER_KIND_FLOAT)
                                   : c.candidate == 2 ? node(89, {leaf()}, NodeFlag::LOAD)
                                   : c.candidate == 3 ? read(0)
                                                      : node(0, {members.front()});
    EXPECT_EQ(group.canAccept(candidate), c.accepted);
    EXPECT_EQ(group.dependsOnMember(candidate), c.candidate == 4);
    const std::int32_t before = group.memberCount;
    if (c.candidate == 3) {
      group.add(candidate);
      EXPECT_EQ(group.memberCount, before) << "a register read takes no place";
    }
  }
}

TEST_F(NodePickerTest, closingAGroupWaitsForItsMembersButNotForPlainFloatingPointOnes) {
  for (bool floating : {true, false}) {
    SCOPED_TRACE(floating);
    state().startBlock(0);
    // Reset by hand so that the count checked below covers this round alone.
    state().groupCount = 0;
    const std::uint32_t kind = floating ? REGISTER_KIND_FLOAT : REGISTER_KIND_GENERAL;
    OrderingTestNode* first = node(floating ? 20 : 0, {}, 0, kind);
    OrderingTestNode* second = node(floating ? 20 : 0, {}, 0, kind);
    OrderingTestNode* user = node(0, {first});
    OrderingTestNode* notReading = node(0, {});
    // Both nodes depend on first, but only user has it as an operand; the two ready cycles below
    // tell these cases apart.
    ordering->addDependence(first, user);
    ordering->addDependence(first, notReading);
    record(first)->readyCycle = record(second)->readyCycle = 50;
    pick({first});
    pick({second});
    OrderingTestNode* third = node(floating ? 20 : 0, {}, 0, kind);  // a third unit closes the group
    pick({third});
    EXPECT_EQ(state().groupCount, 1u);
    // Integer members ready at cycle 50 hold the group until then, so the next group starts at 51.
    // The floating-point group does not wait for its members: it goes at cycle 0 and the next
    // starts at 1.
    EXPECT_EQ(state().cycle, floating ? 1u : 51u);
    EXPECT_EQ(state().group.memberCount, 1);
    // The two members of the closed group took 4 bytes each, and the third node is the only member
    // of the new group.
    EXPECT_EQ(state().group.codeOffset, 8u);
    // A reader of a member becomes ready one cycle after the group goes: 0 + 1 for floating point,
    // 50 + 1 for integers.
    EXPECT_EQ(record(user)->readyCycle, (floating ? 0u : 50u) + (floating ? 1u : 1u));
    EXPECT_EQ(record(notReading)->readyCycle, 0u) << "a successor that does not read the member";
  }
}

TEST_F(NodePickerTest, splitLoadsInFlightTakeTheThirtyTwoSlotsThenNone) {
  std::vector<SpillStoreExpr*> parks;
  for (int i = 0; i < 33; ++i) {
    SpillStoreExpr* made = park();
    parks.push_back(made);
    pick({made});
  }
  // Slots are handed out from the lowest free one, one mask bit per slot. With all 32 bits set,
  // the next store gets 32, a number that stands for no slot.
  for (std::uint32_t i = 0; i < 32; ++i) ASSERT_EQ(parks[i]->stackSlotWord, i);
  EXPECT_EQ(parks[32]->stackSlotWord, 32u) << "the 33rd has no slot";
  EXPECT_EQ(state().scratchSlotMask, 0xFFFFFFFFu);
  pick({node(370, {parks[5]}, 0, REGISTER_KIND_FLOAT)});
  EXPECT_EQ(state().scratchSlotMask, ~(1u << 5)) << "the finishing half frees its slot";
  // This one holds no slot, so finishing it must leave the mask alone. Were its 32 wrapped round
  // to bit 0, the next store would get slot 0 instead of 5, the only one free.
  pick({node(370, {parks[32]}, 0, REGISTER_KIND_FLOAT)});
  SpillStoreExpr* next = park();
  pick({next});
  EXPECT_EQ(next->stackSlotWord, 5u);
}

}  // namespace
