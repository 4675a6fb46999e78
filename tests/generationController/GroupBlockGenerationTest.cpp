// Group blocks made from x86 code by the generation controller with the real front end and
// back end: members generated into one piece of code, committed, the member blocks rewired,
// and the code run through the run glue.
#include <map>

#include "GenControllerFixture.h"
#include "generationController/common/GenerationFailure.h"
#include "generationController/common/GroupBlockBuilder.h"
#include "irBuilders/exits/BlockExitLinks.h"
#include "translationDataManager/blockManagement/BBExtraInfo.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/memory/SubjectCodeBackup.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

using namespace gencontrollertest;

constexpr std::uint32_t LOOP = ORACLE_WINDOW, AFTER = ORACLE_WINDOW + 5;

// LOOP: add eax,ecx; dec ecx; jnz LOOP. AFTER: mov edx,eax; jmp EXIT.
const Bytes LOOP_CODE = {0x01, 0xC8, 0x49, 0x75, 0xFB, 0x89, 0xC2, 0xE9, 0xF4, 0, 0, 0};

class GroupBlockTest : public GenControllerTest {
 protected:
  GroupBlockTest()
      : optionsBefore(generationOptions),
        groupBlockBefore(GROUP_BLOCK),
        maxNumberBefore(GROUP_BLOCKS_MAX_NO),
        rewritingBefore{IR_MODIFIER_BB, IR_MODIFIER_GB},
        find(BlockExitLinks::findOrCreateBlock, &findBlock) {
    current = this;
    // The options a translation sets: IR rewriting on.
    GROUP_BLOCK = IR_MODIFIER_BB = IR_MODIFIER_GB = true;
    setGenerationOptions(nullptr, context, nullptr, nullptr, true, 0);
    GroupBlockBuilder::mostRecentFailure = 0;
  }
  ~GroupBlockTest() override {
    generationOptions = optionsBefore;
    GROUP_BLOCK = groupBlockBefore;
    GROUP_BLOCKS_MAX_NO = maxNumberBefore;
    IR_MODIFIER_BB = rewritingBefore[0];
    IR_MODIFIER_GB = rewritingBefore[1];
    blocks->gbCodeStore = nullptr;
    current = nullptr;
  }

  // The blocks of the window are the store's; every other address is an exit of the oracle.
  static BasicBlock* findBlock(ThreadContext*, std::uint32_t address, const std::uint64_t*) {
    auto known = current->known.find(address);
    if (known != current->known.end()) return known->second;
    return current->exitBlock(address);
  }
  // A translated block executed often enough to join a group block.
  BasicBlock* hotBlock(std::uint32_t address) {
    BasicBlock* block = blocks->allocateBasicBlock(address, X86CompatibilityTag(), context);
    known[address] = block;
    return block;
  }
  void translateHot(std::initializer_list<BasicBlock*> hot) {
    // A group-block translation gives the partition back; a block's translation is given it.
    controller->generation.partition = &partition;
    for (BasicBlock* block : hot) {
      GenController::translateBlock(context, block);
      EXPECT_NE(block->flags & BasicBlock::GROUP_CANDIDATE, 0);
      block->executionCounter = static_cast<std::int32_t>(TRIGGER_THRESHOLD - 5000);
    }
  }
  // The loop and the block after it, hot, made into a group block from the loop.
  BasicBlock* loopGroupBlock(BasicBlock** after) {
    place(LOOP_CODE);
    BasicBlock* loop = hotBlock(LOOP);
    *after = hotBlock(AFTER);
    translateHot({loop, *after});
    GenController::translateGroupBlock(context, loop);
    return loop;
  }
  std::uint32_t runLoop(BasicBlock* block, std::uint32_t count) {
    context->registers[EAX] = 0;
    context->registers[ECX] = count;
    context->registers[EDX] = 0;
    return runBlock(block);
  }

  static GroupBlockTest* current;
  std::map<std::uint32_t, BasicBlock*> known;
  const GenerationOptions optionsBefore;
  const bool groupBlockBefore;
  const std::int32_t maxNumberBefore;
  const bool rewritingBefore[2];
  ScopedLink<BasicBlock* (*)(ThreadContext*, std::uint32_t, const std::uint64_t*)> find;
};

GroupBlockTest* GroupBlockTest::current = nullptr;

// A loop and the block after it become one group block: the loop closes inside it, the
// members are recorded, the trigger leads to the new code, and the count of group blocks
// still allowed goes down (-1 allows any number).
TEST_F(GroupBlockTest, ALoopAndItsExitBlockRunAsOneGroupBlock) {
  place(LOOP_CODE);
  for (std::int32_t allowed : {3, -1}) {
    SCOPED_TRACE(allowed);
    known.clear();
    GROUP_BLOCKS_MAX_NO = allowed;
    BasicBlock* loop = hotBlock(LOOP);
    BasicBlock* after = hotBlock(AFTER);
    translateHot({loop, after});
    EXPECT_EQ(GenController::translateGroupBlock(context, loop), loop);
    EXPECT_EQ(GROUP_BLOCKS_MAX_NO, allowed == -1 ? -1 : allowed - 1);

    EXPECT_TRUE(blocks->gbCodeStore->containsAddress(codeOf(loop)));
    constexpr std::uint8_t COMMITTED = BasicBlock::RECORDED_MEMBER | BasicBlock::GROUP_MEMBER;
    EXPECT_EQ(loop->flags & (COMMITTED | BasicBlock::GROUP_BLOCK_CODE), COMMITTED | BasicBlock::GROUP_BLOCK_CODE);
    EXPECT_EQ(after->flags & (COMMITTED | BasicBlock::GROUP_BLOCK_CODE), COMMITTED);
    // Entered on its own, a recorded member goes to the group-block trigger.
    EXPECT_EQ(after->getTargetCodePtr(), GroupBlockBuilder::triggerStub);
    ASSERT_NE(after->extraInfo, nullptr);
    EXPECT_TRUE(blocks->gbCodeStore->containsAddress(after->extraInfo->entry));
    EXPECT_EQ(blocks->gbCodeStore->bufferInUse, 0);
    EXPECT_EQ(nodes(), 0u);

    EXPECT_EQ(runLoop(loop, 10), EXIT);
    EXPECT_EQ(context->registers[EAX], 55u);
    EXPECT_EQ(context->registers[EDX], 55u);
    EXPECT_EQ(context->registers[ECX], 0u);
  }
}

// Only a block that leaves through its exit branch alone may join a group block: not one
// that ends in a system call.
TEST_F(GroupBlockTest, ABlockEndingInASystemCallJoinsNoGroupBlock) {
  struct Case {
    const char* name;
    Bytes code;
    bool candidate;
  } cases[] = {
      {"jump", LOOP_CODE, true},
      {"system call", {0xCD, 0x80, 0xE9, 0xF9, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place(c.code);
    BasicBlock* block = newBlock();
    GenController::translateBlock(context, block);
    EXPECT_EQ((block->flags & BasicBlock::GROUP_CANDIDATE) != 0, c.candidate);
  }
}

// An attempt that overflows fails with a code-space failure, (0x81, 2) when the previous
// group-block failure was one too, and leaves the trigger and every member it did not
// record leading to the group-block trigger.
TEST_F(GroupBlockTest, AFailedAttemptLeadsItsMembersToTheTrigger) {
  place(LOOP_CODE);
  BasicBlock* loop = hotBlock(LOOP);
  BasicBlock* after = hotBlock(AFTER);
  translateHot({loop, after});
  SmallStore small(64, 0);
  blocks->gbCodeStore = &small;
  controller->generation.partition = &partition;
  for (std::uint32_t type : {1u, 2u}) {
    SCOPED_TRACE(type);
    GroupBlockBuilder builder(blocks, context, controller);
    builder.selectMembers(loop, 50);
    builder.computeLiveness();
    EXPECT_FALSE(builder.generate(context));
    EXPECT_EQ(builder.failureCode, makeGenerationFailure(CODE_SPACE_FAILURE, type));
    EXPECT_EQ(GroupBlockBuilder::mostRecentFailure, builder.failureCode);
    EXPECT_EQ(small.bufferInUse, 0);
    for (BasicBlock* member : {loop, after}) {
      EXPECT_EQ(member->getTargetCodePtr(), GroupBlockBuilder::triggerStub);
      EXPECT_EQ(member->extraInfo, nullptr);
      EXPECT_EQ(member->flags & BasicBlock::RECORDED_MEMBER, 0);
    }
  }
  blocks->gbCodeStore = nullptr;
}

// An attempt whose buffer overflows at its third member still generates the fourth before
// it fails, and then leads every member to the group-block trigger.
TEST_F(GroupBlockTest, AnAttemptOverflowingAtItsThirdMemberGeneratesTheRestBeforeFailing) {
  // Four blocks 16 bytes apart, each: inc eax; jmp to the next, the last to EXIT.
  constexpr std::uint32_t MEMBERS = 4, STEP = 0x10;
  for (std::uint32_t i = 0; i < MEMBERS; ++i) {
    const std::uint8_t rel = i + 1 < MEMBERS ? STEP - 6 : static_cast<std::uint8_t>(EXIT - ORACLE_WINDOW - STEP * i - 6);
    const Bytes code = {0x40, 0xE9, rel, 0, 0, 0};
    std::memcpy(window + STEP * i, code.data(), code.size());
  }
  const auto hotChain = [this] {
    known.clear();
    std::vector<BasicBlock*> chain;
    for (std::uint32_t i = 0; i < MEMBERS; ++i) chain.push_back(hotBlock(ORACLE_WINDOW + STEP * i));
    for (BasicBlock* block : chain) translateHot({block});
    controller->generation.partition = &partition;
    return chain;
  };
  // Where the third member's code begins in a group block that fits.
  TargetAddress thirdAt = 0;
  {
    SmallStore roomy(4096, 0);
    blocks->gbCodeStore = &roomy;
    std::vector<BasicBlock*> chain = hotChain();
    GroupBlockBuilder builder(blocks, context, controller);
    ASSERT_TRUE(builder.selectMembers(chain[0], 50));
    ASSERT_EQ(builder.memberCount, MEMBERS);
    builder.computeLiveness();
    builder.revision = 0;
    ASSERT_TRUE(builder.generate(context));
    thirdAt = chain[2]->extraInfo->entry - codeOf(chain[0]);
    blocks->gbCodeStore = nullptr;
  }

  SmallStore small(thirdAt + 8, 0);
  blocks->gbCodeStore = &small;
  std::vector<BasicBlock*> chain = hotChain();
  GroupBlockBuilder builder(blocks, context, controller);
  ASSERT_TRUE(builder.selectMembers(chain[0], 50));
  builder.computeLiveness();
  builder.revision = 0;
  const std::uint32_t generatedBefore = partition.groupMembersTranslated;
  EXPECT_FALSE(builder.generate(context));
  EXPECT_EQ(partition.groupMembersTranslated - generatedBefore, MEMBERS);
  EXPECT_EQ(builder.failureCode, makeGenerationFailure(CODE_SPACE_FAILURE, 1));
  EXPECT_EQ(builder.failureMember, -1);
  for (BasicBlock* member : chain) EXPECT_EQ(member->getTargetCodePtr(), GroupBlockBuilder::triggerStub);
  blocks->gbCodeStore = nullptr;
}

// A granted fresh region clears the most recent failure: an attempt that overflows the
// fresh region too fails as a first overflow again and asks for another region before it
// shrinks (as a second overflow it would shrink at once).
TEST_F(GroupBlockTest, AGrantedRegionClearsTheMostRecentFailure) {
  place(LOOP_CODE);
  struct CountingStore : SmallStore {
    using SmallStore::SmallStore;
    bool addFreshRegion() override {
      ++asked;
      return SmallStore::addFreshRegion();
    }
    std::uint32_t asked = 0;
  };
  // The loop alone, in a fresh region where it fits only with fewer instructions.
  generationOptions.groupBlockMaxMembers = 1;
  CountingStore small(64, 240);
  small.holdsCode = true;
  BasicBlock* loop = hotBlock(LOOP);
  translateHot({loop, hotBlock(AFTER)});
  blocks->gbCodeStore = &small;
  GenController::translateGroupBlock(context, loop);
  blocks->gbCodeStore = nullptr;
  EXPECT_EQ(small.asked, 2u);
  EXPECT_TRUE(small.containsAddress(codeOf(loop)));
  EXPECT_NE(loop->stateFlags & BasicBlock::REDUCED_INSTRUCTION_LIMIT, 0);
  EXPECT_EQ(GroupBlockBuilder::mostRecentFailure, 0u);
  EXPECT_EQ(runLoop(loop, 10), LOOP + 2);
  EXPECT_EQ(context->registers[EAX], 10u);
}

// Which members keep a record of their place in the group block, and where a recorded
// member entered on its own leads: every member or the trigger only; the trigger stub or
// the member's own code.
TEST_F(GroupBlockTest, ThePoliciesChooseTheRecordedMembersAndWhereTheyLead) {
  const std::int32_t aggregationBefore = GROUP_BLOCK_AGGREGATION_POLICY, triggerBefore = GROUP_BLOCK_TRIGGER_POLICY;
  struct Case {
    std::int32_t aggregation;
    std::int32_t trigger;
    bool afterRecorded;
    bool afterToStub;
  } cases[] = {{2, 2, true, true}, {2, 0, true, false}, {1, 2, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.aggregation) + " " + std::to_string(c.trigger));
    GROUP_BLOCK_AGGREGATION_POLICY = c.aggregation;
    GROUP_BLOCK_TRIGGER_POLICY = c.trigger;
    known.clear();
    place(LOOP_CODE);
    BasicBlock* loop = hotBlock(LOOP);
    BasicBlock* after = hotBlock(AFTER);
    translateHot({loop, after});
    const TargetCode ownCode = after->getTargetCodePtr();
    GenController::translateGroupBlock(context, loop);
    EXPECT_NE(loop->flags & BasicBlock::RECORDED_MEMBER, 0);
    EXPECT_EQ(after->extraInfo != nullptr, c.afterRecorded);
    EXPECT_EQ((after->flags & BasicBlock::RECORDED_MEMBER) != 0, c.afterRecorded);
    EXPECT_EQ(after->getTargetCodePtr(), c.afterToStub ? GroupBlockBuilder::triggerStub : ownCode);
    EXPECT_EQ(runLoop(loop, 10), EXIT);
    EXPECT_EQ(context->registers[EDX], 55u);
  }
  GROUP_BLOCK_AGGREGATION_POLICY = aggregationBefore;
  GROUP_BLOCK_TRIGGER_POLICY = triggerBefore;
}

// A self-checking group block compares its subject code with its record, which its members
// keep, only when the partition's generation moved. The other kind of check (a revision
// number instead of the record) is not built.
TEST_F(GroupBlockTest, ASelfCheckingGroupBlockChecksItsCodeWhenTheGenerationMoved) {
  place(LOOP_CODE);
  BasicBlock* loop = hotBlock(LOOP);
  BasicBlock* after = hotBlock(AFTER);
  translateHot({loop, after});
  generationOptions.selfChecking = 1;
  const bool checksBackupBefore = SELF_CHECKING_GB_CHECKS_BACKUP;
  SELF_CHECKING_GB_CHECKS_BACKUP = false;
  EXPECT_EXIT(GenController::translateGroupBlock(context, loop), ::testing::ExitedWithCode(1),
              "Function not implemented\\.");
  SELF_CHECKING_GB_CHECKS_BACKUP = true;
  GenController::translateGroupBlock(context, loop);
  SELF_CHECKING_GB_CHECKS_BACKUP = checksBackupBefore;
  ASSERT_NE(loop->extraInfo, nullptr);
  ASSERT_NE(after->extraInfo, nullptr);
  const auto* record = reinterpret_cast<const SubjectCodeBackupHead*>(loop->extraInfo->backup);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(reinterpret_cast<const SubjectCodeBackupHead*>(after->extraInfo->backup), record);
  EXPECT_EQ(record->low, LOOP);
  EXPECT_GE(record->high, LOOP + LOOP_CODE.size()) << "the runs cover both members";

  const std::uint32_t checksBefore = partition.checkRuns;
  EXPECT_EQ(runLoop(loop, 10), EXIT);
  EXPECT_EQ(context->registers[EDX], 55u);
  EXPECT_EQ(partition.checkRuns, checksBefore) << "the generation did not move";
  partition.protectionGeneration += 2;
  EXPECT_EQ(runLoop(loop, 10), EXIT);
  EXPECT_EQ(context->registers[EDX], 55u);
  EXPECT_EQ(partition.checkRuns, checksBefore + 1);
}

// A self-checking group block whose trigger is linked to its code in an earlier one checks
// the earlier group block's record and makes none of its own.
TEST_F(GroupBlockTest, ALinkedTriggerOfASelfCheckingGroupBlockChecksTheEarlierRecord) {
  place(LOOP_CODE);
  BasicBlock* loop = hotBlock(LOOP);
  BasicBlock* after = hotBlock(AFTER);
  translateHot({loop, after});
  generationOptions.selfChecking = 1;
  const bool checksBackupBefore = SELF_CHECKING_GB_CHECKS_BACKUP;
  SELF_CHECKING_GB_CHECKS_BACKUP = true;
  GenController::translateGroupBlock(context, loop);
  ASSERT_NE(after->extraInfo, nullptr);
  SubjectCodeBackupRecord* const record = after->extraInfo->backup;
  ASSERT_NE(record, nullptr);

  // Selection links a recorded member only while the record is not what is checked.
  controller->generation.partition = &partition;
  GroupBlockBuilder builder(blocks, context, controller);
  SELF_CHECKING_GB_CHECKS_BACKUP = false;
  ASSERT_TRUE(builder.selectMembers(after, 50));
  ASSERT_TRUE(builder.entry->has(BBInfo::LINKED));
  SELF_CHECKING_GB_CHECKS_BACKUP = true;
  builder.revision = 0;
  const bool committed = builder.generate(context);
  SELF_CHECKING_GB_CHECKS_BACKUP = checksBackupBefore;
  ASSERT_TRUE(committed);
  EXPECT_EQ(after->extraInfo->backup, record);

  const std::uint32_t checksBefore = partition.checkRuns;
  partition.protectionGeneration += 2;
  context->registers[EAX] = 7;
  EXPECT_EQ(runBlock(after), EXIT) << "the earlier record matches the code";
  EXPECT_EQ(context->registers[EDX], 7u);
  EXPECT_EQ(partition.checkRuns, checksBefore + 1);
}

// A pending interrupt leaves the group block where its loop closes, at the loop's block.
TEST_F(GroupBlockTest, APendingInterruptLeavesAtTheLoopsEntry) {
  BasicBlock* after = nullptr;
  BasicBlock* loop = loopGroupBlock(&after);
  context->interruptPending = 1;
  EXPECT_EQ(runLoop(loop, 10), LOOP);
  context->interruptPending = 0;
  EXPECT_EQ(context->registers[EAX], 0u);
  EXPECT_EQ(context->registers[ECX], 10u);
}

// A recorded member that triggers a group block of its own is bound to its code in the
// earlier group block: the new group block jumps there, with one b as the code is near.
TEST_F(GroupBlockTest, ARecordedMemberAsTriggerJumpsIntoTheEarlierGroupBlock) {
  BasicBlock* after = nullptr;
  loopGroupBlock(&after);
  const TargetAddress entry = after->extraInfo->entry;
  EXPECT_EQ(GenController::translateGroupBlock(context, after), after);
  EXPECT_NE(after->flags & BasicBlock::GROUP_BLOCK_CODE, 0);
  EXPECT_EQ(after->extraInfo->entry, entry);
  const TargetAddress code = codeOf(after);
  bool branches = false;
  for (TargetAddress site = code; site < code + 256 && !branches; site += 4)
    branches = *reinterpret_cast<const std::uint32_t*>(site) == ppcB(static_cast<std::int32_t>(entry - site));
  EXPECT_TRUE(branches);
  context->registers[EAX] = 7;
  EXPECT_EQ(runBlock(after), EXIT);
  EXPECT_EQ(context->registers[EDX], 7u);
}

// A final write that the next member makes again before anything reads it is dropped when
// the member is generated; with every register live it stays. The group block runs right.
TEST_F(GroupBlockTest, AFinalWriteTheNextMemberMakesAgainIsDropped) {
  constexpr std::uint32_t FIRST = ORACLE_WINDOW, SECOND = ORACLE_WINDOW + 0x10;
  // FIRST: mov edx,1; mov eax,2; jmp SECOND.  SECOND: mov edx,eax; jmp EXIT.
  place({0xBA, 1, 0, 0, 0, 0xB8, 2, 0, 0, 0, 0xEB, 0x04});
  const Bytes second = {0x89, 0xC2, 0xE9, 0xE9, 0, 0, 0};
  std::memcpy(window + (SECOND - ORACLE_WINDOW), second.data(), second.size());
  BasicBlock* first = hotBlock(FIRST);
  translateHot({first, hotBlock(SECOND)});
  controller->generation.partition = &partition;
  // Register use is tracked while a group block is translated.
  const std::uint8_t trackingBefore = controller->generation.trackRegisterUse;
  controller->generation.trackRegisterUse = 1;
  IR* ir = controller->generation.ir;
  for (bool allLive : {false, true}) {
    SCOPED_TRACE(allLive ? "all live" : "liveness");
    GroupBlockBuilder builder(blocks, context, controller);
    ASSERT_TRUE(builder.selectMembers(first, 50));
    ASSERT_EQ(builder.memberCount, 2u);
    if (allLive)
      builder.makeAllLive();
    else
      builder.computeLiveness();
    ASSERT_TRUE(controller->buildBlockIR(context, first, ir, &builder.collector));
    ASSERT_NE(ir->registerDefinitions[EDX], nullptr);
    builder.markDeadRegisters(builder.entry, ir);
    EXPECT_EQ(ir->registerDefinitions[EDX] == nullptr, !allLive);
    EXPECT_NE(ir->registerDefinitions[EAX], nullptr) << "SECOND reads EAX";
    controller->discardAttempt(ir);
  }
  controller->generation.trackRegisterUse = trackingBefore;

  EXPECT_EQ(GenController::translateGroupBlock(context, first), first);
  EXPECT_TRUE(blocks->gbCodeStore->containsAddress(codeOf(first)));
  context->registers[EAX] = 0;
  context->registers[EDX] = 0;
  EXPECT_EQ(runBlock(first), EXIT);
  EXPECT_EQ(context->registers[EAX], 2u);
  EXPECT_EQ(context->registers[EDX], 2u);
}

// A member that ends in a call of a routine (here the system call) keeps its final writes:
// the routine reads them from the register file.
TEST_F(GroupBlockTest, AMemberEndingInARoutineCallKeepsItsFinalWrites) {
  constexpr std::uint32_t CALLER = ORACLE_WINDOW, SECOND = ORACLE_WINDOW + 7;
  // CALLER: mov edx,1; int 0x80.  SECOND: mov edx,2; jmp EXIT.
  place({0xBA, 1, 0, 0, 0, 0xCD, 0x80, 0xBA, 2, 0, 0, 0, 0xE9, 0xEF, 0, 0, 0});
  BasicBlock* caller = hotBlock(CALLER);
  translateHot({hotBlock(SECOND)});
  controller->generation.partition = &partition;
  const std::uint8_t trackingBefore = controller->generation.trackRegisterUse;
  controller->generation.trackRegisterUse = 1;
  GroupBlockBuilder builder(blocks, context, controller);
  ASSERT_TRUE(builder.selectMembers(caller, 50));
  ASSERT_EQ(builder.memberCount, 2u) << "the trigger joins without the candidate test";
  builder.computeLiveness();
  EXPECT_FALSE(builder.entry->firstSuccessor->liveIn.contains(EDX));
  IR* ir = controller->generation.ir;
  ASSERT_TRUE(controller->buildBlockIR(context, caller, ir, &builder.collector));
  ASSERT_NE(controller->generation.pendingSubstitute, nullptr);
  builder.markDeadRegisters(builder.entry, ir);
  EXPECT_NE(ir->registerDefinitions[EDX], nullptr);
  controller->discardAttempt(ir);
  controller->generation.trackRegisterUse = trackingBefore;
}

// A committed group block takes part in exit links like a basic block: its own exits are
// linked to the code of their targets, an exit waiting for its trigger is linked into it,
// and a linked exit still follows its target's code pointer when that moves.
TEST_F(GroupBlockTest, AGroupBlocksExitsAreLinkedAndExitsToItsTriggerLinkIntoIt) {
  constexpr std::uint32_t TAIL = ORACLE_WINDOW + 0x40, HEAD = ORACLE_WINDOW + 0x60;
  // LOOP: add eax,ecx; dec ecx; jnz LOOP. AFTER: mov edx,eax; jmp TAIL.
  place({0x01, 0xC8, 0x49, 0x75, 0xFB, 0x89, 0xC2, 0xE9, 0x34, 0, 0, 0});
  // TAIL: inc ebx; jmp EXIT.  HEAD: mov ecx,10; jmp LOOP.
  const Bytes tail = {0x43, 0xE9, 0xBA, 0, 0, 0};
  const Bytes head = {0xB9, 10, 0, 0, 0, 0xE9, 0x96, 0xFF, 0xFF, 0xFF};
  std::memcpy(window + (TAIL - ORACLE_WINDOW), tail.data(), tail.size());
  std::memcpy(window + (HEAD - ORACLE_WINDOW), head.data(), head.size());
  BasicBlock* loop = hotBlock(LOOP);
  BasicBlock* after = hotBlock(AFTER);
  BasicBlock* tailBlock = hotBlock(TAIL);
  BasicBlock* headBlock = hotBlock(HEAD);
  translateHot({after});
  // Translated but not hot: TAIL is an exit of the group block, not a member.
  for (BasicBlock* cold : {tailBlock, headBlock}) GenController::translateBlock(context, cold);
  EXPECT_EQ(unlinkedExits(headBlock), std::vector<BasicBlock*>{loop}) << "LOOP has no code yet";

  EXPECT_EQ(GenController::translateGroupBlock(context, loop), loop);
  ASSERT_TRUE(blocks->gbCodeStore->containsAddress(codeOf(loop)));
  EXPECT_TRUE(unlinkedExits(loop).empty()) << "the exit to TAIL is linked to TAIL's code";
  EXPECT_TRUE(unlinkedExits(headBlock).empty()) << "linked when LOOP got its group block";

  struct Run {
    const char* name;
    bool tailCodeGone;
    std::uint32_t left;
    std::uint32_t ebx;
  } runs[] = {
      {"linked", false, EXIT, 1},
      // A reset or a flush: the linked exit follows the code pointer instead.
      {"TAIL's code gone", true, TAIL, 0},
  };
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    if (run.tailCodeGone) tailBlock->setTargetCodePtr(codegentest::returnBlock()->getTargetCodePtr());
    context->registers[EAX] = 0;
    context->registers[EBX] = 0;
    EXPECT_EQ(runBlock(headBlock), run.left);
    EXPECT_EQ(context->registers[EDX], 55u);
    EXPECT_EQ(context->registers[EBX], run.ebx);
  }
}

// A commit writes the members' records and their recorded bit, then a full barrier, then the
// committed-member bit and last the trigger's bit and code pointer, so that a thread that
// sees a committed member or the new code sees the records too.
TEST_F(GroupBlockTest, ACommitPublishesTheMembersAndTheCodeBehindAFullBarrier) {
  place(LOOP_CODE);
  BasicBlock* loop = hotBlock(LOOP);
  BasicBlock* after = hotBlock(AFTER);
  translateHot({loop, after});
  const TargetCode ownCode = loop->getTargetCodePtr();
  struct Seen {
    std::uint8_t flags;
    bool recorded;
    std::uint32_t liveIn;
    TargetCode code;
  };
  static std::vector<Seen> seen;
  static BasicBlock* watched[2];
  seen.clear();
  watched[0] = loop;
  watched[1] = after;
  ScopedLink<void (*)()> barrier(GroupBlockBuilder::commitBarrier, [] {
    for (BasicBlock* block : watched) {
      const BBExtraInfo* record = block->extraInfo;
      seen.push_back({block->flags, record != nullptr && record->entry != 0,
                      record != nullptr ? record->liveIn[0] : 0u, block->getTargetCodePtr()});
    }
  });
  EXPECT_EQ(GenController::translateGroupBlock(context, loop), loop);

  constexpr std::uint8_t RECORDED = BasicBlock::RECORDED_MEMBER, COMMITTED = BasicBlock::GROUP_MEMBER,
                         CODE = BasicBlock::GROUP_BLOCK_CODE;
  ASSERT_EQ(seen.size(), 2u) << "one barrier";
  for (const Seen& at : seen) {
    EXPECT_EQ(at.flags & (RECORDED | COMMITTED | CODE), RECORDED);
    EXPECT_TRUE(at.recorded);
  }
  EXPECT_NE(seen[0].liveIn & (1u << EAX | 1u << ECX), 0u) << "the loop's live-in is in its record";
  // Under trigger policy 2 every newly recorded member, the trigger too, leads to the
  // trigger stub until the trigger's code pointer is published.
  for (const Seen& at : seen) EXPECT_EQ(at.code, GroupBlockBuilder::triggerStub);
  EXPECT_NE(codeOf(loop), reinterpret_cast<TargetAddress>(ownCode));
  EXPECT_EQ(loop->flags & (RECORDED | COMMITTED | CODE), RECORDED | COMMITTED | CODE);
  EXPECT_EQ(after->flags & (RECORDED | COMMITTED | CODE), RECORDED | COMMITTED);
  EXPECT_TRUE(blocks->gbCodeStore->containsAddress(codeOf(loop)));
}

// Entered on its own, a recorded member reaches the group-block trigger stub, whose core
// makes it the trigger of a group block of its own (a jump into its code in the earlier
// one) and gives it back to the run loop, which enters that next.
TEST_F(GroupBlockTest, ARecordedMemberEnteredOnItsOwnBecomesATriggerThroughTheStub) {
  BasicBlock* after = nullptr;
  loopGroupBlock(&after);
  ASSERT_EQ(after->getTargetCodePtr(), GroupBlockBuilder::triggerStub);
  ASSERT_EQ(GroupBlockBuilder::triggerStub, reinterpret_cast<TargetCode>(execGroupBlockTrigger));
  const TargetAddress entry = after->extraInfo->entry;
  // The stub's core takes the generation controller itself.
  GenController::releaseGenController(controller, context);
  context->registers[EAX] = 7;
  EXPECT_EQ(runBlock(after), AFTER);
  EXPECT_EQ(context->registers[EDX], 0u);
  EXPECT_EQ(runBlock(after), EXIT);
  controller = GenController::obtainGenController(context);
  EXPECT_EQ(context->registers[EDX], 7u);
  EXPECT_NE(after->flags & BasicBlock::GROUP_BLOCK_CODE, 0);
  EXPECT_TRUE(blocks->gbCodeStore->containsAddress(codeOf(after)));
  EXPECT_EQ(after->extraInfo->entry, entry);
}

// A group block that does not fit is made again in a fresh region with the same members;
// with none, with fewer members, down to the trigger alone, then with fewer instructions.
TEST_F(GroupBlockTest, AnOverflowTakesAFreshRegionOrFewerMembers) {
  place(LOOP_CODE);
  struct Case {
    const char* name;
    std::uint64_t firstBytes;
    std::uint64_t freshBytes;
    bool afterIsMember;
    std::uint32_t left;
    std::uint32_t eax;
  } cases[] = {
      // The first attempt goes on past the overflow: both members are generated twice.
      {"fresh region", 64, 4096, true, EXIT, 55},
      // The trigger alone does not fit either: it ends after its first instruction.
      {"no fresh region: the trigger alone, with fewer instructions", 240, 0, false, LOOP + 2, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    known.clear();
    GroupBlockBuilder::mostRecentFailure = 0;
    SmallStore small(c.firstBytes, c.freshBytes);
    small.holdsCode = true;
    BasicBlock* loop = hotBlock(LOOP);
    BasicBlock* after = hotBlock(AFTER);
    translateHot({loop, after});
    blocks->gbCodeStore = &small;
    const std::uint32_t generatedBefore = partition.groupMembersTranslated;
    GenController::translateGroupBlock(context, loop);
    if (c.freshBytes != 0) {
      EXPECT_EQ(partition.groupMembersTranslated - generatedBefore, 4u);
    }
    blocks->gbCodeStore = nullptr;
    EXPECT_TRUE(small.containsAddress(codeOf(loop)));
    EXPECT_EQ(small.bufferInUse, 0);
    EXPECT_EQ(GroupBlockBuilder::mostRecentFailure, 0u);
    EXPECT_EQ((after->flags & BasicBlock::RECORDED_MEMBER) != 0, c.afterIsMember);
    EXPECT_EQ((loop->stateFlags & BasicBlock::REDUCED_INSTRUCTION_LIMIT) != 0, !c.afterIsMember);
    EXPECT_EQ(runLoop(loop, 10), c.left);
    EXPECT_EQ(context->registers[EAX], c.eax);
  }
}

}  // namespace
