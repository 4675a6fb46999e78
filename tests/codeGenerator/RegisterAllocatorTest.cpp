/*
 * Drives the register allocator step by step over small hand-built blocks and checks the
 * registers, spill slots and inserted copies, stores and reloads it leaves. A test appends nodes
 * to the generation order, starts a block under a spill policy, and then calls allocateNode or one
 * of the lower steps directly. Many tests skip the earlier allocations by planting values in the
 * holder table, with liveUses saying how many reads are still to come. Planting comes after the
 * start call, and a node must be in the order before it is allocated.
 */
#include <algorithm>
#include <functional>
#include <map>

#include "OrderingTestNodes.h"
#include "codeGenerator/Tppc/AllocatorNodes.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

namespace {

using Constrain = std::function<void(RegisterConstraints*)>;
// The linked function is a plain function pointer and cannot capture the fixture, so it reaches
// the running test's constraint map through this pointer. It is valid from the fixture's
// constructor to its destructor.
std::map<const AbstractOperation*, Constrain>* constraintsOf = nullptr;

// Register r is bit r % 64 of word r / 64: register 33 is bit 33 of word 0, and register 70 would
// be bit 6 of word 1.
RegisterSet only(std::initializer_list<TRegID> registers) {
  RegisterSet set{{0, 0}};
  for (TRegID r : registers) set.words[r / 64] |= std::uint64_t{1} << (r % 64);
  return set;
}

PPCRegisterSet ppc(std::initializer_list<TRegID> registers) {
  PPCRegisterSet set{{0, 0}};
  for (TRegID r : registers) set = set.with(r);
  return set;
}

class RegisterAllocatorTest : public OrderingBlock {
 public:
  RegisterAllocatorTest()
      : link(RegisterAllocatorLinks::fillRegisterConstraints, [](AbstractOperation* node, RegisterConstraints* record) {
          // The node fills in its own constraints first and the test's entry then edits the same
          // record, so a test states just what differs from the node's normal needs.
          node->fillRegisterConstraints(record);
          auto found = constraintsOf->find(node);
          if (found != constraintsOf->end()) found->second(record);
        }) {
    constraintsOf = &constraints;
    // The allocator draws among free registers with the C library's random. A fixed seed keeps the
    // draws from changing between runs.
    srandom(66);
  }
  ~RegisterAllocatorTest() override { constraintsOf = nullptr; }

  RegisterAllocator& allocator() { return ordering->allocator; }
  GenerationOrder& order() { return ordering->generationOrder; }

  // A used value: one use per listed user to come.
  OrderingTestNode* value(std::uint32_t kind = REGISTER_KIND_GENERAL, std::initializer_list<AbstractOperation*> from = {},
                          std::int32_t uses = 1) {
    // Type 0 with a result stands for an ordinary computed value. useCount is the total number of
    // reads planned, while liveUses, the number still to come, is set by allocation or by the
    // test.
    OrderingTestNode* made = node(0, from, 0, kind);
    made->resultCount = 1;
    made->useCount = uses;
    return made;
  }
  // Starts a block over nodes, in that order, under policy.
  void start(std::initializer_list<AbstractOperation*> nodes, std::int32_t policy = 7,
             const MemberLiveness* liveness = nullptr) {
    // Appends to whatever the order already holds, so a test that loops with new nodes empties the
    // order before calling this again.
    for (AbstractOperation* made : nodes) order().append(made);
    allocator().startBlock(ir(), &order(), policy, liveness);
  }
  // Searches from the front and gives null for a node that was never appended. Callers use the
  // result without checking it.
  GenerationOrder::Cell* cellOf(AbstractOperation* made) {
    for (GenerationOrder::Cell* cell = order().first(); cell != nullptr; cell = order().after(cell))
      if (cell->node == made) return cell;
    return nullptr;
  }
  void allocate(AbstractOperation* made) { allocator().allocateNode(made, &order(), cellOf(made)); }
  // The types of the nodes inserted before made.
  std::vector<std::uint32_t> insertedBefore(AbstractOperation* made) {
    // Relies on serials growing as nodes are made: nodes the allocator inserts are newer than
    // made, so the walk back from made collects them until it meets an older node or the list
    // head. Inserting at the front of the vector restores generation order.
    std::vector<std::uint32_t> types;
    for (GenerationOrder::Cell* cell = cellOf(made)->previous; cell != &order().head && cell->node->serial > made->serial;
         cell = cell->previous)
      types.insert(types.begin(), cell->node->expressionType);
    return types;
  }
  // Makes r hold a value with live uses (and a spill slot when given).
  OrderingTestNode* occupy(TRegID r, std::int16_t slot = -1) {
    // The value counts as live with one read to come, so its register cannot simply be taken over.
    // Its kind follows from the register number, and registerSlots[0] records r as the value's own
    // register, which findRegisterHolding can prefer.
    OrderingTestNode* made = value(registerKindOf(r));
    made->liveUses = 1;
    made->spillSlot = slot;
    made->registerSlots[0] = r;
    allocator().holder[r] = made;
    return made;
  }

  // Declared before link: members are destroyed in reverse order, so the link goes away before the
  // map its function reads.
  std::map<const AbstractOperation*, Constrain> constraints;
  ScopedLink<void (*)(AbstractOperation*, RegisterConstraints*)> link;
};

// Registers and life cycle.

TEST_F(RegisterAllocatorTest, pinnedRegistersFollowTheSseSwitchAndReservedOnesAreNeverPinned) {
  const bool before = SSE_ENABLED;
  for (bool sse : {true, false}) {
    SSE_ENABLED = sse;
    // The pinned set is worked out at block start, so each setting of the switch needs a new start
    // before it can be seen.
    start({});
    const PPCRegisterSet& pinned = allocator().pinnedRegisters;
    for (TRegID r = 24; r < 32; ++r) EXPECT_TRUE(pinned.has(r));
    for (TRegID f = 56; f < 64; ++f) EXPECT_TRUE(pinned.has(f));
    // Floating-point registers are numbered from 32 and vector registers from 64, so 88 is v24 and
    // 48 is f16. These two ranges are pinned just while SSE is on; r24 to r31 and f24 to f31 are
    // pinned either way.
    for (TRegID v = 88; v < 96; ++v) EXPECT_EQ(pinned.has(v), sse);
    for (TRegID f = 48; f < 56; ++f) EXPECT_EQ(pinned.has(f), sse);
    EXPECT_FALSE(pinned.has(23));
    for (TRegID r : {0, 1, 2, 4, 11, 13, 96, 97}) EXPECT_TRUE(allocator().reservedRegisters.has(r)) << r;
  }
  // The switch is global to the process, so the value found on entry is put back for the tests
  // that follow.
  SSE_ENABLED = before;
}

// The pinned home of a general subject register is r24 plus its number: EAX is 0 and lives in r24,
// EBX is 3 and lives in r27. If no successor reads EBX, r27 can serve as an ordinary register,
// unless one of the conditions below holds.
TEST_F(RegisterAllocatorTest, aSuccessorThatDoesNotReadEbxUnpinsR27UnlessTheBlockMustKeepIt) {
  // A bit map with one bit per register word, where a set bit means the word is read after the
  // block. Starting from all ones and clearing a single bit leaves EBX as the one register that
  // can lose its pin.
  std::uint32_t live[10];
  std::fill(std::begin(live), std::end(live), ~0u);
  live[0] &= ~(1u << 3);  // EBX is not read on entry
  const MemberLiveness liveness{live, nullptr};
  generationOptions.deadCodeEliminationLevel = 1;
  start({}, 7, &liveness);
  EXPECT_FALSE(allocator().pinnedRegisters.has(27));
  EXPECT_TRUE(allocator().pinnedRegisters.has(24));

  // Each entry sets one condition and undoes it again, so the conditions are tested separately and
  // none can hide behind another.
  struct Keep {
    const char* why;
    std::function<void()> set, reset;
  };
  void (*substitute)(ThreadContext*) = [](ThreadContext*) {};
  const Keep keeps[] = {
      {"the block reads EBX", [&] { ir()->registerReads[3] = read(3); }, [&] { ir()->registerReads[3] = nullptr; }},
      {"a pending call", [&] { test.context.pendingSubstitute = substitute; },
       [&] { test.context.pendingSubstitute = nullptr; }},
      {"dead-code elimination off (as under precise exceptions)",
       [&] { generationOptions.deadCodeEliminationLevel = 0; }, [&] { generationOptions.deadCodeEliminationLevel = 1; }},
  };
  for (const Keep& keep : keeps) {
    keep.set();
    // Uses the same liveness that unpinned r27 above, so a pin seen now comes from the condition
    // just set.
    allocator().startBlock(ir(), &order(), 7, &liveness);
    EXPECT_TRUE(allocator().pinnedRegisters.has(27)) << keep.why;
    keep.reset();
  }
}

// A stamp equal to blockStamp means "in this block". Counting blockStamp up makes older stamps
// stale without clearing the arrays, which is why just the first block has to clear them.
TEST_F(RegisterAllocatorTest, theFirstBlockClearsTheStampsAndLaterBlocksOnlyCountOn) {
  RegisterAllocator fresh;
  // Stands for leftover memory. Without the first clearing, block number 77 would take these slots
  // as already read and these registers as already written.
  for (std::uint32_t& stamp : fresh.spillSlotStamp) stamp = 77;
  for (std::uint32_t& stamp : fresh.subjectWriteStamp) stamp = 77;
  fresh.startBlock(ir(), &order(), 7, nullptr);
  EXPECT_EQ(fresh.blockStamp, 1);
  // Index 449 belongs to the last of the 450 spill slots, so the clearing is seen to reach the end
  // of the array.
  EXPECT_EQ(fresh.spillSlotStamp[449], 0u);
  EXPECT_EQ(fresh.subjectWriteStamp[305], 0u);
  fresh.spillSlotStamp[3] = 1;
  fresh.subjectWriteStamp[0] = 1;
  fresh.startBlock(ir(), &order(), 7, nullptr);
  EXPECT_EQ(fresh.blockStamp, 2);
  EXPECT_EQ(fresh.spillSlotStamp[3], 1u) << "not cleared";
  EXPECT_EQ(fresh.subjectWriteStamp[0], 1u);
}

// A hint lets a value be computed straight in the pinned register its write will fill, which saves
// a copy. That overwrites the old subject value early, so nothing between the computation and the
// write may still need it.
TEST_F(RegisterAllocatorTest, aResultHintNeedsNoLaterReadAndNoFaultPointBetweenInGroupAndBasicBlocks) {
  struct Case {
    const char* what;
    bool laterRead, faultPoint, preciseMode, groupBlock;
    bool hinted;
  };
  const Case cases[] = {
      {"a plain block value", false, false, false, true, true},
      {"a later read of the register", true, false, false, true, false},
      {"a fault point between, precise mode", false, true, true, true, false},
      {"a fault point between, no precise mode", false, true, false, true, true},
      {"outside a group block", false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    order().empty();
    generationOptions.preciseCheckpointOrdering = c.preciseMode;
    OrderingTestNode* eax = read(0);
    eax->useCount = 1;
    OrderingTestNode* sum = value(REGISTER_KIND_GENERAL, {leaf(), leaf()});
    // In precise mode a fault here must still find the old EAX, so the sum may not be in r24 yet.
    // Without precise mode the same node does not block the hint.
    OrderingTestNode* fault = node(0, {}, NodeFlag::MAY_FAULT);
    // Reads the old EAX after the sum is computed, so computing the sum in r24 would destroy a
    // value that is still needed.
    OrderingTestNode* laterUser = node(0, {eax});
    auto* write = constructNode<OrderingTestWrite>(ir()->allocateNode(), 0u, static_cast<Expression*>(sum));
    std::vector<AbstractOperation*> nodes = {eax, sum};
    if (c.faultPoint) nodes.push_back(fault);
    if (c.laterRead) nodes.push_back(laterUser);
    nodes.push_back(write);
    for (AbstractOperation* made : nodes) order().append(made);
    const std::uint32_t live[10] = {~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    const MemberLiveness liveness{live, nullptr};
    // Null liveness stands for a block outside a group, and there no hint is given even though
    // nothing lies between the sum and the write.
    allocator().startBlock(ir(), &order(), 7, c.groupBlock ? &liveness : nullptr);
    allocator().computeResultHints(&order());
    // 0 is EAX's register number; 305 is the value that means no hint.
    EXPECT_EQ(sum->resultDestination->resultHint, c.hinted ? 0u : 305u);
    for (AbstractOperation* operand : {sum->operands[0], sum->operands[1]}) {
      // The two leaves are made one after the other, so their serials differ in parity and they
      // land in r9 and r10, never in the same register.
      allocator().holder[9 + operand->serial % 2] = operand;
      operand->liveUses = 1;
    }
    allocate(eax);
    allocate(sum);
    EXPECT_EQ(sum->registerSlots[0] == 24, c.hinted) << "computed in EAX's register";
  }
}

TEST_F(RegisterAllocatorTest, aRetiredWriteMovedToItsChainedStoresIsPassedByTheHints) {
  // What a retired definition with chained stores becomes: a write of no value of its own.
  auto* move = constructNode<RegisterMoveOperation>(ir()->allocateNode(), nullptr, nullptr);
  // Marked as a write of EAX although its definition is null, so a pass that trusts the flag alone
  // would follow a null pointer.
  move->registerId = 0;
  move->flags |= NodeFlag::REGISTER_WRITE;
  OrderingTestNode* eax = read(0);
  eax->useCount = 1;
  OrderingTestNode* sum = value(REGISTER_KIND_GENERAL, {eax, leaf()});
  start({eax, sum, move});
  // The walk meets the write while both EAX and the sum are in the block. Getting through it
  // without following the null definition is what is tested.
  allocator().computeResultHints(&order());
  EXPECT_EQ(move->getDefinitionExpr(), nullptr);
}

TEST_F(RegisterAllocatorTest, spillStoresNeverReadBackGoUnderPolicyFlagOne) {
  // Policy 7 has bit 1 set and policy 4 has not, so the two runs differ in whether unread spill
  // stores are removed.
  for (std::int32_t policy : {7, 4}) {
    SCOPED_TRACE(policy);
    order().empty();
    OrderingTestNode* user = value();
    start({user}, policy);
    occupy(5);
    occupy(6);
    allocator().spillRegister(cellOf(user), 5);
    allocator().spillRegister(cellOf(user), 6);
    // Marks the slot of r6's value as read, as a reload would. r5's value went to slot 306 and
    // r6's to 310, so under policy 7 just the store to 310 survives.
    allocator().touchSpillSlot(allocator().holder[6]);
    allocator().removeUnusedSpills(&order());
    std::vector<std::uint32_t> slots;
    for (GenerationOrder::Cell* cell = order().first(); cell != nullptr; cell = order().after(cell))
      if (cell->node->expressionType == SaveStateDest::TYPE) slots.push_back(cell->node->immediates[0]);
    EXPECT_EQ(slots, (policy == 7 ? std::vector<std::uint32_t>{310} : std::vector<std::uint32_t>{306, 310}));
    allocator().finishBlock();
    EXPECT_EQ(allocator().nodeList, nullptr);
  }
}

TEST_F(RegisterAllocatorTest, theFaultMapperQueriesFindTheLowestHolderAndTouchOnlyRealSlots) {
  start({});
  OrderingTestNode* held = occupy(9);
  allocator().holder[7] = held;
  // The value sits in both r7 and r9, and r9 is its registerSlots[0]. With false its own register
  // is preferred; with true the lowest number wins.
  EXPECT_EQ(allocator().findRegisterHolding(held, false), 9) << "its own register first";
  EXPECT_EQ(allocator().findRegisterHolding(held, true), 7);
  EXPECT_EQ(allocator().findRegisterHolding(value(), false), -1);
  OrderingTestNode* unspilled = value();
  EXPECT_EQ(allocator().touchSpillSlot(unspilled), -1);
  // A value without a slot has spillSlot -1, which must not be turned into an index, so no stamp
  // may carry the current block number.
  for (std::uint32_t stamp : allocator().spillSlotStamp) ASSERT_NE(stamp, static_cast<std::uint32_t>(allocator().blockStamp));
  unspilled->spillSlot = 314;
  EXPECT_EQ(allocator().touchSpillSlot(unspilled), 314);
  // Slots start at word 306 and are four words apart, so slot 314 has index (314 - 306) / 4 = 2.
  EXPECT_EQ(allocator().spillSlotStamp[2], static_cast<std::uint32_t>(allocator().blockStamp));
}

TEST_F(RegisterAllocatorTest, theSecondExitPathStartsFromTheRegistersTheFirstStartedFrom) {
  OrderingTestNode* save = node(331, {});
  OrderingTestNode* restore = node(332, {});
  start({save, restore});
  OrderingTestNode* before = occupy(8);
  // Allocating the type 331 node records the holder table; the type 332 node puts that record
  // back, undoing what the first path did to r8 and r9.
  allocate(save);
  allocator().holder[8] = nullptr;
  allocator().holder[9] = value();
  allocate(restore);
  EXPECT_EQ(allocator().holder[8], before);
  EXPECT_EQ(allocator().holder[9], nullptr);
  // Type 333 is neither of the two handled control nodes. The death check runs in a child process,
  // so the allocator here is untouched.
  EXPECT_DEATH(allocator().handleControlNode(node(333, {})),
               "void RegisterAllocator::handleControlNode\\(AbstractOperation\\*\\).*Reached an invalid code path\\.");
}

// Copies, spills and reloads.

TEST_F(RegisterAllocatorTest, aFreeRegisterIsChosenUniformlyAndOnlyAmongFreeOnes) {
  start({});
  occupy(5);
  occupy(7);
  // With r5 and r7 live, r6 is the one free candidate, and repeated draws must not land on the
  // others.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(allocator().chooseFreeRegister(ppc({5, 6, 7})), 6);
  allocator().holder[5] = allocator().holder[7] = nullptr;
  std::map<TRegID, int> seen;
  // Three free registers over 600 draws give about 200 each, so the two-to-one bound below leaves
  // wide room for chance and still catches a lopsided choice.
  for (int i = 0; i < 600; ++i) ++seen[allocator().chooseFreeRegister(ppc({5, 6, 7}))];
  ASSERT_EQ(seen.size(), 3u);
  const auto counts = {seen[5], seen[6], seen[7]};
  EXPECT_LE(std::max(counts), 2 * std::min(counts));
}

// When no candidate is free, the function looks for one that can be given up without a new store:
// its value already has a spill slot or is also held in another register.
TEST_F(RegisterAllocatorTest, withEveryCandidateLiveTheChoiceFollowsThePolicy) {
  for (std::int32_t policy : {4, 7}) {
    SCOPED_TRACE(policy);
    start({}, policy);
    occupy(5, 306);
    occupy(6);
    occupy(7, 310);
    OrderingTestNode* twice = occupy(8);
    // The same value is now in r8 and r20, so giving up r8 loses nothing. Policy 7 picks it for
    // that, while policy 4 picks r7, whose value has slot 310.
    allocator().holder[20] = twice;
    EXPECT_EQ(allocator().chooseFreeRegister(ppc({5, 6, 7, 8})), policy == 4 ? 7 : 8);
    EXPECT_EQ(allocator().chooseFreeRegister(ppc({5, 6})), 5);
    // r6's value has no slot and no second register, so the answer is -1. Making room by spilling
    // is left to obtainRegister.
    EXPECT_EQ(allocator().chooseFreeRegister(ppc({6})), -1);
  }
}

TEST_F(RegisterAllocatorTest, aConstantIsSpilledFirstAndItsUnreadStoreDropped) {
  OrderingTestNode* user = value();
  start({user}, 7);
  occupy(5);
  OrderingTestNode* constant = occupy(6);
  // Makes the allocator treat the value as a constant, which it can build again instead of loading
  // from a slot.
  constant->expressionType = 83;
  // By age r5 would be the one to go, so choosing r6 shows that a constant outranks the least
  // recently used value.
  allocator().lastUse[5] = 0;
  allocator().lastUse[6] = 9;  // more recently used than r5
  EXPECT_EQ(allocator().obtainRegister(cellOf(user), ppc({5, 6})), 6);
  EXPECT_EQ(insertedBefore(user), std::vector<std::uint32_t>{SaveStateDest::TYPE});
  // No reload touched the constant's slot, so its stamp is not the current block's and the store
  // is removed.
  allocator().removeUnusedSpills(&order());
  EXPECT_TRUE(insertedBefore(user).empty()) << "the constant is rematerialised, never reloaded";
}

TEST_F(RegisterAllocatorTest, furthestNextUseTakesTheCandidateNoUpcomingOperandNames) {
  OrderingTestNode* a = value();
  OrderingTestNode* b = value();
  OrderingTestNode* c = value();
  OrderingTestNode* now = node(0, {a});
  OrderingTestNode* next = node(0, {c});
  start({now, next}, 11);
  allocator().holder[5] = a;
  allocator().holder[6] = b;
  allocator().holder[7] = c;
  for (AbstractOperation* held : {a, b, c}) held->liveUses = 1;
  // The walk over upcoming operands starts at now: a rules out r5, c rules out r7, and r6 is left
  // because no node in the order reads b. b is live and has no slot, so it is spilled to the first
  // one, 306.
  EXPECT_EQ(allocator().obtainRegister(cellOf(now), ppc({5, 6, 7})), 6);
  EXPECT_EQ(b->spillSlot, 306);
  EXPECT_EQ(allocator().obtainRegister(cellOf(now), ppc({5, 7})), 7) << "the list ends: the highest remaining";
}

TEST_F(RegisterAllocatorTest, aValueIsSpilledOnceAndVectorsNeverTakeTheFirstSlot) {
  OrderingTestNode* user = value();
  start({user});
  OrderingTestNode* held = occupy(5);
  allocator().spillRegister(cellOf(user), 5);
  // The value already has a slot after the first call, so the second adds no store. The register
  // still names the same value, and a value is computed just once.
  allocator().spillRegister(cellOf(user), 5);
  EXPECT_EQ(insertedBefore(user), std::vector<std::uint32_t>{SaveStateDest::TYPE});
  EXPECT_EQ(held->spillSlot, 306);
  EXPECT_EQ(allocator().nextSpillSlot, 310);

  // A new block hands out slots from 306 again, so the vector below would be first in line for it.
  allocator().startBlock(ir(), &order(), 7, nullptr);
  OrderingTestNode* vector = occupy(70);
  allocator().spillRegister(cellOf(user), 70);
  // A vector store covers 16 bytes and rounds its address down, so word 306 would become words 304
  // to 307. Word 310 rounds down to 308 and stays clear of the register words.
  EXPECT_EQ(vector->spillSlot, 310) << "a vector store there would reach words 304 and 305";
}

TEST_F(RegisterAllocatorTest, moreSpillSlotsThanTheAreaHoldsFailTheAttempt) {
  // Installs a back end whose code buffer has an ok flag, which is how a failed attempt shows
  // itself here.
  ScopedCodeBuffer code;
  start({});
  std::int16_t last = 0;
  // The 450 slots run from 306 in steps of four, so the last is 306 + 449 * 4 = 2102. Reaching it
  // is still within the area and leaves ok set.
  for (std::uint32_t i = 0; i < 450; ++i) last = allocator().takeSpillSlot(false);
  EXPECT_EQ(last, RegisterAllocator::LAST_SPILL_SLOT);
  EXPECT_TRUE(code.buffer.ok);
  // The next request fails the attempt but still returns a slot inside the area, so a caller that
  // carries on until the failure is noticed cannot index past it.
  EXPECT_EQ(allocator().takeSpillSlot(false), RegisterAllocator::LAST_SPILL_SLOT) << "never beyond the area";
  EXPECT_FALSE(code.buffer.ok);
}

TEST_F(RegisterAllocatorTest, rematerialisationRebuildsCheapValues) {
  struct Case {
    const char* what;
    std::function<AbstractOperation*()> make;
    std::vector<std::uint32_t> inserted;  // before the user
    std::int32_t sourceSlot;              // slot 1 (copy) or immediate 0 (reload), -1 none
  };
  const Case cases[] = {
      {"a read of EAX: a copy from r24", [&] { return read(0); }, {CopyRegDest::TYPE}, 24},
      {"a read of EAX once the block wrote EAX: its slot",
       [&] {
         // Marks EAX as written in this block. r24 then holds the new value, so the earlier read
         // can no longer be rebuilt by copying r24.
         allocator().subjectWriteStamp[0] = static_cast<std::uint32_t>(allocator().blockStamp);
         return read(0);
       },
       {RestoreStateDest::TYPE}, 306},
      {"a floating-point read of a register-file word: that word", [&] { return read(100, REGISTER_KIND_FLOAT); },
       {RestoreStateDest::TYPE}, 100},
      {"a general read of a register-file word: its slot", [&] { return read(9); }, {RestoreStateDest::TYPE}, 306},
      {"an add-immediate of size 2 with its operand in r9",
       [&] {
         OrderingTestNode* base = occupy(9);
         OrderingTestNode* add = node(2, {base});
         // Size 2 and an operand still in a register are both needed for rebuilding; the two
         // subtract cases below each break one of these conditions.
         add->sizeType = 2;
         return add;
       },
       {2}, 9},
      {"a subtract-immediate of another size: its slot",
       [&] {
         OrderingTestNode* base = occupy(9);
         OrderingTestNode* sub = node(181, {base});
         sub->sizeType = 3;
         return sub;
       },
       {RestoreStateDest::TYPE}, 306},
      {"a subtract-immediate whose operand is in no register: its slot",
       [&] {
         OrderingTestNode* sub = node(181, {value()});
         sub->sizeType = 2;
         return sub;
       },
       {RestoreStateDest::TYPE}, 306},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    order().empty();
    OrderingTestNode* user = value();
    start({user}, 7);
    AbstractOperation* reloaded = c.make();
    // Gives each case a valid slot to fall back on, so a reload from 306 shows that rebuilding was
    // refused.
    reloaded->spillSlot = 306;
    allocator().reloadValue(cellOf(user), 5, reloaded);
    ASSERT_EQ(insertedBefore(user), c.inserted);
    AbstractOperation* inserted = cellOf(user)->previous->node;
    EXPECT_EQ(inserted->registerSlots[0], 5);
    const std::int32_t source = inserted->expressionType == RestoreStateDest::TYPE
                                    ? static_cast<std::int32_t>(inserted->immediates[0])
                                    : inserted->registerSlots[1];
    EXPECT_EQ(source, c.sourceSlot);
    EXPECT_EQ(allocator().holder[5], reloaded);
  }
}

TEST_F(RegisterAllocatorTest, aReloadWithoutASlotAndConstraintsWithoutACandidateAreInternalErrors) {
  OrderingTestNode* user = value();
  start({user}, 4);
  // The value has no slot and is of no kind that can be rebuilt, so there is nowhere to get it
  // from and the allocator stops.
  EXPECT_DEATH(allocator().reloadValue(cellOf(user), 5, value()), "reloaded but was never spilled");
  OrderingTestNode* impossible = value(REGISTER_KIND_GENERAL, {});
  // r0 and r1 are both reserved, so after removing the reserved registers the result has no
  // candidate.
  constraints[impossible] = [](RegisterConstraints* record) { record->results[0] = only({0, 1}); };
  order().append(impossible);
  EXPECT_DEATH(allocate(impossible), "leave no candidate register");
}

// Per-node allocation.

TEST_F(RegisterAllocatorTest, xPlusXReadsOneRegisterTwice) {
  // Each operand position counts as a use, so x + x needs a count of 2. With 1, the count would
  // run out at the first operand.
  OrderingTestNode* x = value(REGISTER_KIND_GENERAL, {}, 2);
  OrderingTestNode* sum = value(REGISTER_KIND_GENERAL, {x, x});
  start({x, sum});
  allocate(x);
  allocate(sum);
  // registerSlots[0] is the result, and operand n is in slot n + 1, so both operand slots must
  // name x's register.
  EXPECT_EQ(sum->registerSlots[1], x->registerSlots[0]);
  EXPECT_EQ(sum->registerSlots[2], x->registerSlots[0]);
  EXPECT_TRUE(insertedBefore(sum).empty());
  EXPECT_EQ(sum->registerSlots[0], x->registerSlots[0]) << "x dies here: the result takes its register";
}

TEST_F(RegisterAllocatorTest, theMostConstrainedOperandIsPlacedFirstAndAHeldValueIsCopiedNotReloaded) {
  OrderingTestNode* a = value();
  OrderingTestNode* b = value();
  OrderingTestNode* user = value(REGISTER_KIND_GENERAL, {a, b});
  // Operand 1 can go just in r3. Were operand 0 placed first, it could draw r3 and would have to
  // be moved away again.
  constraints[user] = [](RegisterConstraints* record) { record->operands[1] = only({3}); };
  start({user});
  a->spillSlot = 306;
  b->spillSlot = 310;
  allocate(user);
  ASSERT_EQ(insertedBefore(user), (std::vector<std::uint32_t>{RestoreStateDest::TYPE, RestoreStateDest::TYPE}));
  EXPECT_EQ(cellOf(user)->previous->previous->node->registerSlots[0], 3) << "operand 1 is reloaded first";
  EXPECT_EQ(user->registerSlots[2], 3);
  EXPECT_NE(user->registerSlots[1], 3);

  OrderingTestNode* f = value(REGISTER_KIND_FLOAT);
  OrderingTestNode* floatUser = value(REGISTER_KIND_FLOAT, {f});
  constraints[floatUser] = [](RegisterConstraints* record) { record->operands[0] = only({33}); };
  order().append(floatUser);
  // The value is already in f5 but the constraint asks for f1. It has no spill slot, so a register
  // copy is the way to satisfy it.
  allocator().holder[37] = f;
  f->liveUses = 1;
  allocate(floatUser);
  EXPECT_EQ(insertedBefore(floatUser), std::vector<std::uint32_t>{CopyRegDest::TYPE}) << "f5 -> f1";
  EXPECT_EQ(floatUser->registerSlots[1], 33);
}

TEST_F(RegisterAllocatorTest, aDyingOperandHandsItsRegisterToTheResult) {
  OrderingTestNode* a = value();
  OrderingTestNode* b = value(REGISTER_KIND_GENERAL, {}, 2);
  OrderingTestNode* user = value(REGISTER_KIND_GENERAL, {a, b});
  OrderingTestNode* later = value(REGISTER_KIND_GENERAL, {b});
  start({user, later});
  allocator().holder[9] = a;
  allocator().holder[12] = b;
  // a is read for the last time by user, while b has one more read in later, so just a's register
  // is free for the result.
  a->liveUses = 1;
  b->liveUses = 2;
  allocate(user);
  EXPECT_EQ(user->registerSlots[0], 9) << "b lives on; a's register goes to the result";
  EXPECT_EQ(allocator().holder[12], b);
}

TEST_F(RegisterAllocatorTest, aReadOfEaxIsR24ItselfAndAnUnpinnedReadGetsARegister) {
  OrderingTestNode* eax = read(0);
  eax->useCount = 1;
  eax->resultCount = 1;
  OrderingTestNode* other = read(9);
  other->useCount = 1;
  other->resultCount = 1;
  start({eax, other});
  allocate(eax);
  allocate(other);
  EXPECT_EQ(eax->registerSlots[0], 24);
  EXPECT_EQ(allocator().holder[24], eax);
  // Still the two nodes: the pinned register already holds EAX, so the read needs no copy before
  // it.
  EXPECT_EQ(order().count, 2u);
  EXPECT_LT(other->registerSlots[0], 24);
}

TEST_F(RegisterAllocatorTest, aResultSharingOperandZeroComputesThereAndKeepsAValueStillNeeded) {
  Expression* operands[2] = {static_cast<Expression*>(static_cast<AbstractOperation*>(value(REGISTER_KIND_FLOAT))),
                             static_cast<Expression*>(static_cast<AbstractOperation*>(value(REGISTER_KIND_FLOAT)))};
  for (bool usedAgain : {false, true}) {
    SCOPED_TRACE(usedAgain);
    order().empty();
    auto* max = constructNode<MaxDoubleExpr>(ir()->allocateNode(), operands, nullptr);
    max->resultCount = 1;
    max->useCount = 1;
    // With a count of 2, one read is left after the max, so operand 0 must be copied elsewhere
    // before its register is overwritten by the result.
    operands[0]->useCount = usedAgain ? 2 : 1;
    start({max});
    allocator().holder[40] = operands[0];
    allocator().holder[41] = operands[1];
    operands[0]->liveUses = usedAgain ? 2 : 1;
    operands[1]->liveUses = 1;
    allocate(max);
    EXPECT_EQ(max->registerSlots[0], 40) << "the result is computed in operand 0's register";
    EXPECT_EQ(max->registerSlots[1], 40);
    if (usedAgain) {
      EXPECT_EQ(insertedBefore(max), std::vector<std::uint32_t>{CopyRegDest::TYPE}) << "operand 0 kept first";
      EXPECT_NE(allocator().findRegisterHolding(operands[0], false), -1);
    } else {
      EXPECT_TRUE(insertedBefore(max).empty());
    }
  }
  // Operand 0 in a register the result may not take: a copy into the result's register.
  order().empty();
  auto* max = constructNode<MaxDoubleExpr>(ir()->allocateNode(), operands, nullptr);
  max->resultCount = 1;
  max->useCount = 1;
  start({max});
  allocator().holder[56] = operands[0];  // f24, pinned
  allocator().holder[41] = operands[1];
  operands[0]->liveUses = operands[1]->liveUses = 1;
  allocate(max);
  EXPECT_EQ(insertedBefore(max), std::vector<std::uint32_t>{CopyRegDest::TYPE});
  EXPECT_EQ(max->registerSlots[1], max->registerSlots[0]);
  // The copy reads f24, so the pinned register keeps its value and the max works on the copy.
  EXPECT_EQ(cellOf(max)->previous->node->registerSlots[1], 56);
}

TEST_F(RegisterAllocatorTest, aNodeClobberingTheVolatileRegistersSpillsAndForgetsTheirLiveValues) {
  OrderingTestNode* call = value(REGISTER_KIND_GENERAL, {}, 1);
  constraints[call] = [](RegisterConstraints* record) {
    // 0x3FF8 has bits 3 to 13 set, so r3 to r13 are clobbered and r20 is not. r3 is also the
    // result's register, and the result must be recorded after the clobbered registers are
    // forgotten.
    record->clobbered = RegisterSet{{0x3FF8, 0}};
    record->results[0] = only({3});
  };
  start({call});
  OrderingTestNode* live = occupy(5);
  OrderingTestNode* dead = occupy(6);
  // With no reads to come the value needs no store. It must still leave the holder table, since
  // the register's content is gone.
  dead->liveUses = 0;
  OrderingTestNode* kept = occupy(20);
  allocate(call);
  EXPECT_EQ(call->registerSlots[0], 3);
  EXPECT_EQ(allocator().holder[3], call) << "its own result stays";
  EXPECT_EQ(allocator().holder[5], nullptr);
  EXPECT_EQ(live->spillSlot, 306);
  EXPECT_EQ(allocator().holder[6], nullptr) << "a clobbered register no longer holds even a dead value";
  EXPECT_EQ(dead->spillSlot, -1);
  EXPECT_EQ(allocator().holder[20], kept);
}

TEST_F(RegisterAllocatorTest, aWriteOfEaxKeepsTheNeededReadBeforeR24TakesTheValue) {
  for (bool freeRegister : {true, false}) {
    SCOPED_TRACE(freeRegister);
    order().empty();
    OrderingTestNode* eax = read(0);
    OrderingTestNode* sum = value();
    Expression* const written[] = {sum};
    auto* write = constructNode<RegisterWriteCompareOperation>(ir()->allocateNode(), written, nullptr);
    write->registerId = 0;
    write->flags |= NodeFlag::REGISTER_WRITE;
    start({write});
    // r24 still holds the old EAX with a read to come, so that value has to be saved before the
    // write replaces it.
    allocator().holder[24] = eax;
    eax->liveUses = 1;
    allocator().holder[9] = sum;
    sum->liveUses = 1;
    // Fills the unreserved registers below r24, except the sum's r9, so no register is free for a
    // copy and the old EAX goes to a spill slot instead.
    if (!freeRegister)
      for (TRegID r = 0; r < 24; ++r)
        if (!allocator().reservedRegisters.has(r) && r != 9) occupy(r);
    allocate(write);
    EXPECT_EQ(insertedBefore(write),
              std::vector<std::uint32_t>{freeRegister ? CopyRegDest::TYPE : SaveStateDest::TYPE});
    EXPECT_EQ(allocator().holder[24], sum);
    // The stamp records the write, so a later reload of the old EAX does not copy from r24, which
    // now holds the sum.
    EXPECT_EQ(allocator().subjectWriteStamp[0], static_cast<std::uint32_t>(allocator().blockStamp));
    if (freeRegister) EXPECT_NE(allocator().findRegisterHolding(eax, false), -1);
    else EXPECT_EQ(eax->spillSlot, 306);
  }
}

TEST_F(RegisterAllocatorTest, anOrderedNodeUsedOnceStartsWithNoLiveUses) {
  OrderingTestNode* fence = value(REGISTER_KIND_GENERAL, {}, 1);
  // For a rooted node the one counted use comes from being a root and not from a reader, so the
  // live count starts at 1 - 1 = 0 and the result does not hold on to a register.
  fence->flags |= NodeFlag::ROOTED;
  start({fence});
  allocate(fence);
  EXPECT_EQ(fence->liveUses, 0u);
}

}  // namespace
