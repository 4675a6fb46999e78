// Group-block selection over blocks set up by hand (counters, flags, branch-target tables)
// with a scanner standing for decoding, the liveness pass, the dead-register lists and the
// reaction of the attempt loop to failures.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/GenerationFailure.h"
#include "generationController/common/GroupBlockBuilder.h"
#include "irManager/common/GenerationOptions.h"
#include "translationDataManager/blockManagement/BBExtraInfo.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"
#include "utilities/common/ScopedLink.h"

namespace {

// What the scanner reports per block, and which blocks it decoded.
std::map<const BasicBlock*, MemberScan> program;
// Decoding order, which lets the tests see both the order of exploration and which blocks were
// left undecoded.
std::vector<const BasicBlock*> scanned;
// Addresses handed to the markForTranslation link. It stands at namespace scope so that a lambda
// without captures can fill it.
std::vector<std::uint32_t> rearmed;

// Takes the place of the decoder. A block that no test gave edges to gets a default MemberScan,
// because the map lookup creates one.
void scanFromProgram(GroupBlockBuilder*, BasicBlock* block, MemberScan* scan) {
  scanned.push_back(block);
  *scan = program[block];
}

SubjectRegisterSet regs(std::initializer_list<std::uint32_t> ids) {
  SubjectRegisterSet set;
  for (std::uint32_t id : ids) set.add(id);
  return set;
}

// Every test runs against process-wide options, thresholds and the scanner link, so the fixture
// sets known values before each test and puts the old ones back afterwards.
class GroupBlockBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program.clear();
    scanned.clear();
    rearmed.clear();
    savedOptions = generationOptions;
    // Tests that need self-checking, level 2 or another target limit change these fields
    // themselves; TearDown restores the whole structure.
    generationOptions.selfChecking = 0;
    generationOptions.deadCodeEliminationLevel = 1;
    generationOptions.maxHardcodedComputedSuccessors = 4;
    generationOptions.partialDeadCodeNcb = 2;
    generationOptions.partialDeadCodeCj = 1;
    // Splits the blocks used below into hot and cold: 50 executions are enough to join a group, 3
    // are not.
    EXECUTION_THRESHOLD = 10;
  }
  void TearDown() override {
    generationOptions = savedOptions;
    EXECUTION_THRESHOLD = savedExecutionThreshold;
    // Only some tests change this switch, but restoring it here covers them all, even when an
    // assertion ends a test early.
    SELF_CHECKING_GB_CHECKS_BACKUP = savedChecksBackup;
  }

  // A hot candidate block (or a cold one, or one that is no candidate).
  BasicBlock* block(std::uint32_t address, std::uint32_t executions = 1000, bool candidate = true) {
    // Blocks are held by pointer so that the addresses given out stay valid when the vector grows.
    blocks.push_back(std::make_unique<BasicBlock>(address));
    BasicBlock* made = blocks.back().get();
    // The counter runs down from TRIGGER_THRESHOLD, so the executions are the distance already
    // covered. With a threshold of 45000, a block run 3 times holds 44997.
    made->executionCounter = static_cast<std::int32_t>(static_cast<std::uint32_t>(TRIGGER_THRESHOLD) - executions);
    // New blocks are taken to carry the candidate bit already, so only the exception needs a
    // change.
    if (!candidate) made->flags &= static_cast<std::uint8_t>(~BasicBlock::GROUP_CANDIDATE);
    return made;
  }
  // Replaces the successors and register sets of an earlier call for the same block but leaves the
  // deferred flag alone. Two null successors describe a computed jump or the end of the path.
  void edges(BasicBlock* from, BasicBlock* first, BasicBlock* second = nullptr, SubjectRegisterSet gen = {},
             SubjectRegisterSet kill = {}) {
    MemberScan& scan = program[from];
    scan.firstSuccessor = first;
    scan.secondSuccessor = second;
    scan.gen = gen;
    scan.kill = kill;
  }
  // Reduces the members to their blocks, in the order the builder added them, so that a test can
  // compare the whole order at once.
  std::vector<BasicBlock*> memberBlocks() const {
    std::vector<BasicBlock*> order;
    for (SubjectCodeBlock* member : builder.members) order.push_back(member->info->block);
    return order;
  }

  // Kept as a fixture member so that the extra builders made inside test bodies decode through
  // scanFromProgram as well.
  ScopedLink<GroupBlockBuilder::Scanner> scanner{GroupBlockBuilder::scanMember, &scanFromProgram};
  GroupBlockBuilder builder{nullptr, nullptr, nullptr};
  std::vector<std::unique_ptr<BasicBlock>> blocks;
  GenerationOptions savedOptions;
  // Saved when the fixture is constructed, which comes before SetUp lowers the threshold to 10.
  std::int32_t savedExecutionThreshold = EXECUTION_THRESHOLD;
  bool savedChecksBackup = SELF_CHECKING_GB_CHECKS_BACKUP;
};

// From a (1000) the search goes to c (900) before b (500), and follows c down to d before it
// returns to b. That gives a, c, d, b.
TEST_F(GroupBlockBuilderTest, MembersAreADepthFirstPreorderTakingTheHotterSuccessorFirst) {
  BasicBlock* a = block(0x100);
  BasicBlock* b = block(0x200, 500);
  BasicBlock* c = block(0x300, 900);
  BasicBlock* d = block(0x400);
  BasicBlock* cold = block(0x500, 3);
  BasicBlock* notCandidate = block(0x600, 1000, false);
  edges(a, b, c);               // c hotter: explored first
  edges(c, d);                  // one successor
  edges(d, a, cold);            // back to the trigger: shared, not added again
  edges(b, notCandidate, cold); // both exits; cold's exit made once and shared
  ASSERT_TRUE(builder.selectMembers(a, 10));
  EXPECT_EQ(memberBlocks(), (std::vector<BasicBlock*>{a, c, d, b}));
  EXPECT_EQ(builder.memberCount, 4u);
  EXPECT_EQ(builder.entry->block, a);
  EXPECT_EQ(scanned, (std::vector<const BasicBlock*>{a, c, d, b}));
  // Three edges leave the group but only two exits exist: d reaches the cold block first and makes
  // its exit, and b later reuses it and adds the one for the block that is no candidate.
  ASSERT_EQ(builder.exits.size(), 2u);
  EXPECT_EQ(builder.exits[0]->info->block, cold);
  EXPECT_EQ(builder.exits[1]->info->block, notCandidate);
  BBInfo* infoA = builder.members[0]->info;
  BBInfo* infoD = builder.members[2]->info;
  BBInfo* infoB = builder.members[3]->info;
  // The flag is clear because b, the first successor, has 500 executions against 900 for c.
  EXPECT_FALSE(infoA->has(BBInfo::FIRST_PREFERRED));
  EXPECT_EQ(infoD->firstSuccessor, infoA);
  // The same record is expected, not merely an equal one.
  EXPECT_EQ(infoD->secondSuccessor, infoB->secondSuccessor);
  EXPECT_TRUE(infoD->secondSuccessor->has(BBInfo::TERMINAL));
  EXPECT_TRUE(infoD->secondSuccessor->liveIn.sameAs(SubjectRegisterSet::allLive()));
  // An empty stack shows that the search has unwound every path it opened.
  EXPECT_TRUE(builder.pathStack.empty());
  // Predecessor lists: a member stands in the lists of its non-terminal successors.
  EXPECT_EQ(infoA->predecessors, (std::vector<BBInfo*>{infoD}));
  EXPECT_TRUE(infoB->predecessors.size() == 1 && infoB->predecessors[0] == infoA);
}

// The hotter successor is preferred and a tie goes to the second, but a jump back to the block
// itself wins whatever the counts say.
TEST_F(GroupBlockBuilderTest, TheSuccessorPreferenceFollowsHotnessTiesAndSelfLoops) {
  struct Case {
    const char* name;
    std::uint32_t firstExecutions, secondExecutions;
    bool firstIsSelf, secondIsSelf, firstPreferred;
  };
  const Case cases[] = {
      {"first hotter", 900, 500, false, false, true},
      {"second hotter", 500, 900, false, false, false},
      {"equal: the second", 700, 700, false, false, false},
      {"self loop first, colder", 1, 900, true, false, true},
      {"self loop second, colder", 900, 1, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GroupBlockBuilder one(nullptr, nullptr, nullptr);
    // In a self-loop row the trigger is its own successor, so it takes that successor's count. A
    // count of 1 lies below the threshold of 10, yet selection succeeds, so the trigger need not
    // be hot.
    BasicBlock* trigger = block(0x100, c.firstIsSelf ? c.firstExecutions : c.secondIsSelf ? c.secondExecutions : 1000);
    // Successors other than the trigger are made non-candidates, so each becomes an exit and the
    // order of exits shows which was explored first.
    BasicBlock* first = c.firstIsSelf ? trigger : block(0x200, c.firstExecutions, false);
    BasicBlock* second = c.secondIsSelf ? trigger : block(0x300, c.secondExecutions, false);
    edges(trigger, first, second);
    ASSERT_TRUE(one.selectMembers(trigger, 10));
    EXPECT_EQ(one.entry->has(BBInfo::FIRST_PREFERRED), c.firstPreferred);
    // The preferred successor is explored first, so its exit is made first.
    const BasicBlock* preferred = c.firstPreferred ? first : second;
    // A preferred self loop leads back to a member and makes no exit, so there is nothing to
    // compare in those rows.
    if (preferred != trigger) EXPECT_EQ(one.exits.front()->info->block, preferred);
  }
}

// The trigger alone fills the limit, so even hot candidates become exits.
TEST_F(GroupBlockBuilderTest, AMemberLimitOfOneMakesEverySuccessorAnExit) {
  BasicBlock* a = block(0x100);
  BasicBlock* b = block(0x200);
  BasicBlock* c = block(0x300);
  edges(a, b, c);
  ASSERT_TRUE(builder.selectMembers(a, 1));
  EXPECT_EQ(memberBlocks(), (std::vector<BasicBlock*>{a}));
  ASSERT_EQ(builder.exits.size(), 2u);
  for (SubjectCodeBlock* exit : builder.exits) {
    // The comparison is exact: an exit carries TERMINAL and no member or placement flag.
    EXPECT_EQ(exit->info->flags, BBInfo::TERMINAL);
    EXPECT_TRUE(exit->info->liveIn.sameAs(SubjectRegisterSet::allLive()));
  }
  EXPECT_EQ(scanned.size(), 1u);  // exits are not decoded below level 2
}

// Records are told apart by address and compatibility tag together. Both blocks stand at 0x200 and
// are equally hot, so the tie sends the search to b16, the second successor, before b.
TEST_F(GroupBlockBuilderTest, AnotherCompatibilityTagGetsItsOwnRecord) {
  BasicBlock* a = block(0x100);
  BasicBlock* b = block(0x200);
  BasicBlock* b16 = block(0x200);
  b16->compatibilityTag = X86CompatibilityTag(X86CompatibilityTag::CODE16);
  edges(a, b, b16);
  edges(b, a);
  edges(b16, b);
  ASSERT_TRUE(builder.selectMembers(a, 10));
  EXPECT_EQ(memberBlocks(), (std::vector<BasicBlock*>{a, b16, b}));
  EXPECT_NE(builder.members[1]->info, builder.members[2]->info);
  // Following the edge from b16 to b must find the record for b, not the one b16 already has at
  // the same address.
  EXPECT_EQ(builder.members[1]->info->firstSuccessor, builder.members[2]->info);
}

// Sorted by executions the targets are a (1000), victim (900), t2 (800), t3 (300), t1 (100) and t4
// (50). The limit of 5 cuts off t4, and t1 counts once although two entries name it.
TEST_F(GroupBlockBuilderTest, ComputedJumpTargetsAreTakenHottestFirstUpToTheLimit) {
  BasicBlock* a = block(0x100);
  BasicBlock* hub = block(0x200);
  BasicBlock* t1 = block(0x300, 100);
  BasicBlock* t2 = block(0x400, 800);
  BasicBlock* t3 = block(0x500, 300, false);  // no candidate: a plain record
  BasicBlock* t4 = block(0x600, 50);           // beyond the limit
  BasicBlock* victim = block(0x700, 900);
  BranchTargetTable table;
  table.setEntry(0, t1);
  table.setEntry(5, t3);
  table.setEntry(9, a);          // already a member: shared
  table.setEntry(15, t2);
  table.setEntry(16, t1);        // an overflow entry already collected
  table.setEntry(17, victim);    // a new one
  table.setEntry(18, t4);
  hub->branchTargetTable = &table;
  generationOptions.maxHardcodedComputedSuccessors = 5;
  edges(a, hub);
  // With no successors and a branch-target table, the hub is treated as a computed jump.
  edges(hub, nullptr);
  ASSERT_TRUE(builder.selectMembers(a, 10));
  BBInfo* hubInfo = builder.members[1]->info;
  EXPECT_TRUE(hubInfo->has(BBInfo::TERMINAL));
  std::vector<BasicBlock*> targets;
  for (BBInfo* target : hubInfo->computedTargets) targets.push_back(target->block);
  EXPECT_EQ(targets, (std::vector<BasicBlock*>{a, victim, t2, t3, t1}));
  // The target already in the group is the entry's own record, so the jump leads back into the
  // group without a second copy.
  EXPECT_EQ(hubInfo->computedTargets[0], builder.entry);
  // t3 is among the targets but not the members, as it is no candidate. Its record has no flags,
  // counts everything as live, and does not go into the exit list.
  EXPECT_EQ(memberBlocks(), (std::vector<BasicBlock*>{a, hub, victim, t2, t1}));
  EXPECT_EQ(hubInfo->computedTargets[3]->flags, 0u);
  EXPECT_TRUE(hubInfo->computedTargets[3]->liveIn.sameAs(SubjectRegisterSet::allLive()));
  EXPECT_TRUE(builder.exits.empty());
  // Self-checking translations use their own limit.
  generationOptions.selfChecking = 1;
  // This switch is not among those the fixture restores, so the test saves it and puts it back
  // itself.
  const std::int32_t saved = SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS;
  SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS = 1;
  GroupBlockBuilder checking(nullptr, nullptr, nullptr);
  // Starting from the hub makes it the entry. The limit of 1 now applies, although the ordinary
  // limit is still 5.
  ASSERT_TRUE(checking.selectMembers(hub, 10));
  EXPECT_EQ(checking.entry->computedTargets.size(), 1u);
  SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS = saved;
}

// A block whose extra info already holds its live-in set joins the group without being decoded or
// given code again.
TEST_F(GroupBlockBuilderTest, ARecordedMemberIsLinkedUnlessSelfCheckingChecksTheBackup) {
  BasicBlock* a = block(0x100);
  BasicBlock* recorded = block(0x200);
  recorded->flags |= BasicBlock::RECORDED_MEMBER;
  BBExtraInfo extra{};
  // The first and last words checked have different patterns, so a copy that stops short or shifts
  // words would show.
  extra.liveIn[0] = 0x5;
  extra.liveIn[9] = 0x3ffff;
  recorded->extraInfo = &extra;
  edges(a, recorded);
  edges(recorded, a);
  ASSERT_TRUE(builder.selectMembers(a, 10));
  BBInfo* linked = builder.members[1]->info;
  // LINKED stands beside MEMBER, so the block takes its place in the group's order, while TERMINAL
  // keeps the search from going on to its successors.
  EXPECT_EQ(linked->flags, BBInfo::MEMBER | BBInfo::PLACED | BBInfo::TERMINAL | BBInfo::LINKED);
  EXPECT_EQ(linked->liveIn.words[0], 0x5u);
  EXPECT_EQ(linked->liveIn.words[9], 0x3ffffu);
  EXPECT_FALSE(GroupBlockBuilder::memberNeedsCode(builder.members[1]));
  EXPECT_TRUE(GroupBlockBuilder::memberNeedsCode(builder.members[0]));
  // Only a was decoded; the linked member's live-in set came from its extra info.
  EXPECT_EQ(scanned, (std::vector<const BasicBlock*>{a}));
  EXPECT_TRUE(linked->predecessors.empty());  // terminal: no predecessor list

  struct Case {
    bool selfChecking, checksBackup, linked;
  };
  // Linking is given up only when self-checking is on and the backup is checked too; either one
  // alone leaves it in place.
  for (const Case& c : {Case{true, false, true}, Case{false, true, true}, Case{true, true, false}}) {
    generationOptions.selfChecking = c.selfChecking;
    SELF_CHECKING_GB_CHECKS_BACKUP = c.checksBackup;
    GroupBlockBuilder other(nullptr, nullptr, nullptr);
    // Here the recorded block is the trigger itself, so the rule holds for the entry as well as
    // for successors.
    other.selectMembers(recorded, 10);
    EXPECT_EQ(other.entry->has(BBInfo::LINKED), c.linked) << c.selfChecking << c.checksBackup;
  }
}

// The same two blocks are selected twice. With self-checking on, the block flagged GROUP_MEMBER
// stays out and the group has one member; with it off, the flag is no obstacle and there are two.
TEST_F(GroupBlockBuilderTest, SelfCheckingKeepsMembersOfCommittedGroupBlocksOut) {
  BasicBlock* a = block(0x100);
  BasicBlock* member = block(0x200);
  member->flags |= BasicBlock::GROUP_MEMBER;
  edges(a, member);
  generationOptions.selfChecking = 1;
  ASSERT_TRUE(builder.selectMembers(a, 10));
  EXPECT_EQ(memberBlocks(), (std::vector<BasicBlock*>{a}));
  generationOptions.selfChecking = 0;
  GroupBlockBuilder plain(nullptr, nullptr, nullptr);
  ASSERT_TRUE(plain.selectMembers(a, 10));
  EXPECT_EQ(plain.memberCount, 2u);
}

// At level 1 every exit is taken to need all registers. At level 2 a candidate exit is decoded to
// find what it really reads, and its address is then marked for translation.
TEST_F(GroupBlockBuilderTest, AtLevelTwoCandidateExitsAreDecodedForTheirLiveInAndRearmed) {
  ScopedLink<decltype(CodeManagerLinks::markForTranslation)> mark{
      CodeManagerLinks::markForTranslation, [](std::uint32_t address) { rearmed.push_back(address); }};
  BasicBlock* a = block(0x100);
  BasicBlock* candidate = block(0x200);
  BasicBlock* plain = block(0x300, 1000, false);
  edges(a, candidate, plain);
  // Register 3 is read and 4 overwritten, so the exit's live-in should hold 3 and lack 4. Register
  // 5 is touched by neither and stays live, since nothing is known about what follows the exit.
  edges(candidate, a, nullptr, regs({3}), regs({4}));
  for (std::uint32_t level : {1u, 2u}) {
    SCOPED_TRACE(level);
    generationOptions.deadCodeEliminationLevel = level;
    scanned.clear();
    rearmed.clear();
    GroupBlockBuilder one(nullptr, nullptr, nullptr);
    // The limit of 1 forces both successors to be exits whatever their heat.
    ASSERT_TRUE(one.selectMembers(a, 1));
    ASSERT_EQ(one.exits.size(), 2u);
    // Finds the candidate's exit by its block, so the test does not depend on which successor is
    // explored first.
    const BBInfo* exit = one.exits[0]->info->block == candidate ? one.exits[0]->info : one.exits[1]->info;
    if (level == 2) {
      // The plain exit is missing from the list: a block that is no candidate is not decoded even
      // at level 2.
      EXPECT_EQ(scanned, (std::vector<const BasicBlock*>{a, candidate}));
      EXPECT_EQ(rearmed, (std::vector<std::uint32_t>{0x200}));
      EXPECT_TRUE(exit->liveIn.contains(3));
      EXPECT_FALSE(exit->liveIn.contains(4));
      EXPECT_TRUE(exit->liveIn.contains(5));
    } else {
      EXPECT_EQ(scanned.size(), 1u);
      EXPECT_TRUE(rearmed.empty());
      EXPECT_TRUE(exit->liveIn.sameAs(SubjectRegisterSet::allLive()));
    }
  }
}

// A member's live-in is what it reads, plus whatever is live at its exit and not written by it.
// The pass repeats this over all members until no set changes.
TEST_F(GroupBlockBuilderTest, LivenessReachesItsFixedPointOverLoopsAndDiamonds) {
  // A diamond a -> (b, c) -> d -> x, x a self loop left through the computed jump e.
  // r1: written by b, read by c. r2: written by e only, read nowhere. r3: read by a,
  // written by d. r4: read by e only. r9 read and r10 written by the loop x.
  BasicBlock* a = block(0x100);
  BasicBlock* b = block(0x200);
  BasicBlock* c = block(0x300);
  BasicBlock* d = block(0x400);
  BasicBlock* x = block(0x500);
  BasicBlock* e = block(0x600);
  edges(a, b, c, regs({3}), regs({}));
  edges(b, d, nullptr, regs({}), regs({1}));
  edges(c, d, nullptr, regs({1}), regs({}));
  edges(d, x, nullptr, regs({}), regs({3}));
  edges(x, x, e, regs({9}), regs({10}));
  // Killing everything but register 4 makes e a clean end: its live-in is exactly {4}, although
  // everything counts as live after it.
  edges(e, nullptr, nullptr, regs({4}), ~regs({4}));
  ASSERT_TRUE(builder.selectMembers(a, 10));
  builder.computeLiveness();
  // Looks members up by block, because their position depends on the exploration order. The cast
  // on the null return keeps both returns of the lambda at the same type.
  auto info = [this](BasicBlock* blockOf) {
    for (SubjectCodeBlock* member : builder.members)
      if (member->info->block == blockOf) return member->info;
    return static_cast<BBInfo*>(nullptr);
  };
  struct Expect {
    BasicBlock* member;
    std::vector<std::uint32_t> live, dead;
  };
  // The pass starts from "everything live at a member's exit" and only removes, so what
  // the loop x does not write stays live around it (r1, r2, r3); r10, written by x and e
  // before any read, is dead in every member.
  const Expect expected[] = {
      {a, {1, 2, 3, 4, 9}, {10}},
      {b, {2, 4, 9}, {1, 3, 10}},
      {c, {1, 2, 4, 9}, {3, 10}},
      {d, {1, 2, 4, 9}, {3, 10}},
      {x, {1, 2, 3, 4, 9}, {10}},
      {e, {4}, {1, 2, 3, 9, 10}},
  };
  for (const Expect& want : expected) {
    SCOPED_TRACE(want.member->subjectAddress.get());
    for (std::uint32_t id : want.live) EXPECT_TRUE(info(want.member)->liveIn.contains(id)) << id;
    for (std::uint32_t id : want.dead) EXPECT_FALSE(info(want.member)->liveIn.contains(id)) << id;
  }
  SubjectRegisterSet out;
  // The live-out of a joins the live-ins of its successors. Register 1 is in it because c reads
  // it, though b overwrites it.
  ASSERT_TRUE(builder.liveOut(info(a), &out));
  EXPECT_TRUE(out.contains(1));
  EXPECT_FALSE(out.contains(10));
  // e has no successors to join, and the false return says that no live-out set could be formed.
  EXPECT_FALSE(builder.liveOut(info(e), &out));

  // Without a loop a register nobody reads is dead everywhere.
  GroupBlockBuilder straight(nullptr, nullptr, nullptr);
  BasicBlock* s = block(0x700);
  edges(s, c, nullptr, regs({}), regs({}));
  // c now leads straight to e, which takes the loop x out of the path. Since e overwrites r2
  // before any read, nothing keeps it live any more.
  edges(c, e, nullptr, regs({1}), regs({}));
  ASSERT_TRUE(straight.selectMembers(s, 10));
  straight.computeLiveness();
  EXPECT_FALSE(straight.entry->liveIn.contains(2));
  EXPECT_TRUE(straight.entry->liveIn.contains(1));

  // Undoes the result of the pass by setting each member back to the cautious assumption that
  // every register is needed.
  builder.makeAllLive();
  for (SubjectCodeBlock* member : builder.members) EXPECT_TRUE(member->info->liveIn.sameAs(SubjectRegisterSet::allLive()));
}

// With e overwriting every register, b ends up with an empty live-in. A deferred member must not
// profit from that and keeps its starting set, less what it writes itself: 7 is gone, 8 stays.
TEST_F(GroupBlockBuilderTest, AMemberWithDeferredNodesStaysOutOfTheLivenessPass) {
  BasicBlock* a = block(0x100);
  BasicBlock* b = block(0x200);
  BasicBlock* e = block(0x300);
  edges(a, b, nullptr, regs({}), regs({7}));
  // Must be in place before selectMembers, which copies it from the scan into the member's
  // DEFERRED_NODES flag.
  program[a].deferred = true;
  edges(b, e, nullptr, regs({}), regs({}));
  edges(e, nullptr, nullptr, regs({}), ~regs({}));
  ASSERT_TRUE(builder.selectMembers(a, 10));
  builder.computeLiveness();
  BBInfo* infoA = builder.members[0]->info;
  EXPECT_TRUE(infoA->has(BBInfo::DEFERRED_NODES));
  EXPECT_TRUE(infoA->liveIn.contains(8));  // kept at "everything live at its exit"
  EXPECT_FALSE(infoA->liveIn.contains(7));
  EXPECT_FALSE(builder.members[1]->info->liveIn.contains(8));  // b's set did converge
}

// Shows for which exits of a member a list is made. A two-way branch gets none, the preferred one
// or both for ncb 0, 1 and 2, and a computed jump gets at most one, controlled by cj.
TEST_F(GroupBlockBuilderTest, DeadRegisterListsFollowThePartialDeadCodeSwitches) {
  BBInfo first, second, computed, other;
  // Only first and computed are marked as members. The ncb rows still expect a list for second, so
  // a two-way branch does not ask for membership as a computed jump does.
  first.flags = BBInfo::MEMBER;
  computed.flags = BBInfo::MEMBER;
  BBInfo twoWay;
  twoWay.firstSuccessor = &first;
  twoWay.secondSuccessor = &second;
  BBInfo oneWay;
  oneWay.firstSuccessor = &first;
  BBInfo jumpToMember, jumpToOther, jumpNowhere;
  // The two jumps hold the same targets in opposite order. Only the first target decides, so
  // jumpToOther gets no list even though a member comes second.
  jumpToMember.computedTargets = {&computed, &other};
  jumpToOther.computedTargets = {&other, &computed};
  struct Case {
    const char* name;
    const BBInfo* member;
    bool firstPreferred;
    std::uint32_t ncb, cj;
    // Each pair gives the exit number, 0 for the first successor or target and 1 for the second,
    // and the record it leads to.
    std::vector<std::pair<std::uint32_t, const BBInfo*>> lists;
  };
  const Case cases[] = {
      {"ncb 0", &twoWay, true, 0, 1, {}},
      {"ncb 1, first preferred", &twoWay, true, 1, 1, {{0, &first}}},
      {"ncb 1, second preferred", &twoWay, false, 1, 1, {{1, &second}}},
      {"ncb 2", &twoWay, false, 2, 1, {{0, &first}, {1, &second}}},
      {"one successor", &oneWay, true, 2, 1, {}},
      {"computed jump to a member", &jumpToMember, false, 2, 1, {{0, &computed}}},
      {"computed jump, cj off", &jumpToMember, false, 2, 0, {}},
      {"computed jump to no member", &jumpToOther, false, 2, 1, {}},
      {"computed jump without targets", &jumpNowhere, false, 2, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    generationOptions.partialDeadCodeNcb = c.ncb;
    generationOptions.partialDeadCodeCj = c.cj;
    // The preference is set on twoWay alone; in the other rows it has no effect.
    twoWay.flags = c.firstPreferred ? BBInfo::FIRST_PREFERRED : 0;
    std::vector<std::pair<std::uint32_t, const BBInfo*>> lists;
    for (const DeadRegisterList& list : builder.deadRegisterLists(c.member)) lists.emplace_back(list.exit, list.successor);
    EXPECT_EQ(lists, c.lists);
  }
}

// Controls the answer of freshRegion, and the counter beside it shows whether a failure asked for
// a new region at all.
bool freshRegionGranted = false;
std::uint32_t freshRegionCalls = 0;
bool freshRegion(BlockStore*) {
  freshRegionCalls += 1;
  return freshRegionGranted;
}

// After a failure the group is either tried again with the same limits or made smaller. The return
// value is true only for a retry in a fresh region.
TEST(GroupBlockFailures, TheAttemptLoopRetriesOrShrinksByTheFailureCode) {
  // The category sits above the low 16 bits and the type within them, so 0x84 and 1 combine to
  // 0x840001.
  EXPECT_EQ(makeGenerationFailure(0x84, 1), 0x840001u);
  EXPECT_EQ(failureCategory(0x840001), 0x84u);
  EXPECT_EQ(failureType(0x840001), 1u);
  struct Case {
    const char* name;
    std::uint32_t failure;
    std::int32_t failedMember;
    std::uint32_t memberCount;
    bool granted, retry;
    // Limits expected afterwards, members first and then instructions. Each row starts from {8,
    // 100}.
    GroupBlockLimits after;
    std::uint32_t regionCalls;
    bool reduced;
  };
  // Halving starts from the members actually selected, not from the limit of 8: 6 gives 3, and 7
  // also gives 3 by integer division. A failing index of 0 still leaves a limit of 1, so the
  // trigger can be tried alone.
  const Case cases[] = {
      {"fresh region granted", makeGenerationFailure(0x81, 1), -1, 6, true, true, {8, 100}, 1, false},
      {"no fresh region: halve", makeGenerationFailure(0x81, 1), -1, 6, false, false, {3, 100}, 1, false},
      {"second overflow: halve", makeGenerationFailure(0x81, 2), -1, 7, true, false, {3, 100}, 0, false},
      {"out of reach: by the index", makeGenerationFailure(0x84, 1), 4, 6, true, false, {3, 100}, 0, false},
      {"the trigger's index", makeGenerationFailure(0x84, 1), 0, 6, true, false, {1, 100}, 0, false},
      {"one member: instructions", makeGenerationFailure(0x81, 2), -1, 1, true, false, {8, 50}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new trigger for each row, because the reduced-limit flag set by one row would otherwise
    // show in the next.
    BasicBlock trigger(0x100);
    GroupBlockLimits limits{8, 100};
    freshRegionGranted = c.granted;
    freshRegionCalls = 0;
    EXPECT_EQ(reactToGroupBlockFailure(c.failure, c.failedMember, c.memberCount, &trigger, &limits, &freshRegion,
                                       nullptr),
              c.retry);
    EXPECT_EQ(limits.members, c.after.members);
    EXPECT_EQ(limits.instructions, c.after.instructions);
    EXPECT_EQ(freshRegionCalls, c.regionCalls);
    // With one member left the group cannot lose blocks, so the instruction limit drops from 100
    // to 50 and the trigger is flagged. The other rows must leave the flag clear.
    EXPECT_EQ((trigger.stateFlags & BasicBlock::REDUCED_INSTRUCTION_LIMIT) != 0, c.reduced);
  }
}

TEST(GroupBlockFailuresDeathTest, UnknownFailuresAndAnExhaustedInstructionLimitEndTheProcess) {
  BasicBlock trigger(0x100);
  // One instruction is the smallest useful limit. Halving it would give 0, so the single-member
  // case below has nothing left to reduce.
  GroupBlockLimits limits{8, 1};
  // Each statement runs in a child process, so the limits and the trigger are unchanged for the
  // checks that follow.
  EXPECT_DEATH(reactToGroupBlockFailure(makeGenerationFailure(0x81, 2), -1, 1, &trigger, &limits, &freshRegion, nullptr),
               "maxSubjectInstruction fall back failed \n");
  EXPECT_DEATH(reactToGroupBlockFailure(makeGenerationFailure(0x85, 1), -1, 3, &trigger, &limits, &freshRegion, nullptr),
               "Unhandled failCatagory 0x850001");
  // Type 2 is handled under category 0x81 but not under 0x84, so the types are checked separately
  // for each category.
  EXPECT_DEATH(reactToGroupBlockFailure(makeGenerationFailure(0x84, 2), -1, 3, &trigger, &limits, &freshRegion, nullptr),
               "Unhandled failType 0x2");
  EXPECT_DEATH(reactToGroupBlockFailure(makeGenerationFailure(0x81, 3), -1, 3, &trigger, &limits, &freshRegion, nullptr),
               "Unhandled failType 0x3");
}

}  // namespace
