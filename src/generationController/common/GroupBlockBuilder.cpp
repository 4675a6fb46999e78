/*
 * Chooses the members of a group block by walking depth first from a trigger, works out which
 * registers are live between them, and decides how to retry after a failed attempt. Each block met
 * gets a BBInfo, and an address map finds it again so that loops and joins share one record.
 * Selection also queues the members whose liveness can be refined, so selectMembers must run
 * before computeLiveness or makeAllLive. The live sets then feed the lists of registers that are
 * dead along an exit.
 */
#include "generationController/common/GroupBlockBuilder.h"

#include <cstdlib>

#include "errorManager/jx/common/Report.h"
#include "generationController/common/BlockHotness.h"
#include "generationController/common/GenController.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/GenerationFailure.h"
#include "irManager/common/GenerationOptions.h"
#include "translationDataManager/blockManagement/BBExtraInfo.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

void scanDecoded(GroupBlockBuilder* builder, BasicBlock* block, MemberScan* scan) {
  builder->controller->scanGroupMember(builder->context, block, &builder->collector, scan);
}

// Takes the runs as the threshold minus what the counter still holds: a threshold of 5000 and a
// counter of 3800 give 1200.
std::uint32_t executionsSinceArming(const BasicBlock* block) {
  return static_cast<std::uint32_t>(TRIGGER_THRESHOLD) - static_cast<std::uint32_t>(block->executionCounter.get());
}

// The live-in set of a block if every register were live at its exit.
SubjectRegisterSet liveInOf(const MemberScan& scan) { return scan.gen | ~scan.kill; }

}  // namespace

// Selection calls through this pointer, so it depends on the scan's results and not on the decoder
// itself.
GroupBlockBuilder::Scanner GroupBlockBuilder::scanMember = &scanDecoded;

SubjectRegisterSet SubjectRegisterSet::allLive() {
  SubjectRegisterSet set;
  for (std::uint32_t& word : set.words) word = 0xffffffffu;
  return set;
}

// The last word is compared under a mask because operator~ also sets bits that belong to no
// register. Without the mask such bits could pass for a change in liveness.
bool SubjectRegisterSet::sameAs(const SubjectRegisterSet& other) const {
  for (std::uint32_t i = 0; i + 1 < WORDS; ++i)
    if (words[i] != other.words[i]) return false;
  return ((words[WORDS - 1] ^ other.words[WORDS - 1]) & LAST_WORD_MASK) == 0;
}

SubjectRegisterSet SubjectRegisterSet::operator|(const SubjectRegisterSet& other) const {
  SubjectRegisterSet set;
  for (std::uint32_t i = 0; i < WORDS; ++i) set.words[i] = words[i] | other.words[i];
  return set;
}

SubjectRegisterSet SubjectRegisterSet::operator&(const SubjectRegisterSet& other) const {
  SubjectRegisterSet set;
  for (std::uint32_t i = 0; i < WORDS; ++i) set.words[i] = words[i] & other.words[i];
  return set;
}

SubjectRegisterSet SubjectRegisterSet::operator~() const {
  SubjectRegisterSet set;
  for (std::uint32_t i = 0; i < WORDS; ++i) set.words[i] = ~words[i];
  return set;
}

GroupBlockBuilder::GroupBlockBuilder(BlockStore* store, ThreadContext* context, GenController* controller)
    : context(context), controller(controller), blockStore(store) {}

// Infos are linked by plain pointers, so the pool must keep its elements in place while it grows.
BBInfo* GroupBlockBuilder::newInfo(BasicBlock* block, std::uint64_t flags) {
  BBInfo& info = infoPool.emplace_back();
  info.block = block;
  info.flags = flags;
  return &info;
}

SubjectCodeBlock* GroupBlockBuilder::newCodeBlock(BBInfo* info) {
  SubjectCodeBlock& record = codeBlockPool.emplace_back();
  record.address = info->block->subjectAddress.get();
  record.tag = info->block->compatibilityTag;
  record.info = info;
  return &record;
}

// Blocks with the same address but different compatibility tags share one chain, newest first, so
// a lookup must compare the tag as well.
void GroupBlockBuilder::enterInMap(SubjectCodeBlock* record) {
  SubjectCodeBlock*& head = addressMap[record->address];
  record->next = head;
  head = record;
}

// Refuses a block once the member limit is reached, or when it has not run more than
// EXECUTION_THRESHOLD times. Under self-checking, a block already in a group block is refused too.
bool GroupBlockBuilder::isCandidate(const BasicBlock* block) const {
  if (generationOptions.selfChecking != 0 && (block->flags & BasicBlock::GROUP_MEMBER) != 0) return false;
  if (memberCount >= memberLimit) return false;
  if (executionsSinceArming(block) <= static_cast<std::uint32_t>(EXECUTION_THRESHOLD)) return false;
  return (block->flags & BasicBlock::GROUP_CANDIDATE) != 0;
}

// The trigger skips the candidate test, so it becomes a member whatever the limit. A limit of 0 or
// 1 therefore gives a group of the trigger alone.
bool GroupBlockBuilder::selectMembers(BasicBlock* trigger, std::uint32_t limit) {
  memberLimit = limit;
  addMember(trigger);
  return memberCount != 0;
}

// Recurses through successorInfo and exploreComputedTargets, so the whole group has been collected
// when the call for the trigger returns.
BBInfo* GroupBlockBuilder::addMember(BasicBlock* block) {
  BBInfo* info = newInfo(block, BBInfo::MEMBER);
  SubjectCodeBlock* record = newCodeBlock(info);
  if (entry == nullptr) entry = info;
  members.push_back(record);
  memberCount += 1;
  // The record is entered before any successor is explored; a loop back to this block then finds
  // it instead of adding it again without end.
  enterInMap(record);
  pathStack.push_back(record);

  // A member of an earlier group block is bound to that code: not decoded, not explored.
  const bool checksBackup = generationOptions.selfChecking != 0 && SELF_CHECKING_GB_CHECKS_BACKUP;
  if ((block->flags & BasicBlock::RECORDED_MEMBER) != 0 && !checksBackup) {
    info->flags |= BBInfo::PLACED | BBInfo::TERMINAL | BBInfo::LINKED;
    // With no decode there is no scan to derive liveness from, so the set saved with the earlier
    // group block is used if there is one.
    if (block->extraInfo != nullptr)
      for (std::uint32_t i = 0; i < SubjectRegisterSet::WORDS; ++i) info->liveIn.words[i] = block->extraInfo->liveIn[i];
    pathStack.pop_back();
    return info;
  }

  MemberScan scan;
  // The default scanner leaves the shared IR empty again, so the recursion below may decode other
  // blocks into it.
  scanMember(this, block, &scan);
  if (scan.deferred) info->flags |= BBInfo::DEFERRED_NODES;
  info->gen = scan.gen;
  info->kill = scan.kill;
  // Starts from the largest possible set. In four bits, gen 0001 and kill 0110 give 1001: a
  // register read before it is written stays live even if it is in kill as well.
  info->liveIn = liveInOf(scan);

  // Also reached when the block could not be decoded, since its scan then names no successors.
  if (scan.firstSuccessor == nullptr) {
    info->flags |= BBInfo::TERMINAL;
    exploreComputedTargets(info);
  } else if (scan.secondSuccessor == nullptr) {
    info->flags |= BBInfo::FIRST_PREFERRED;
    info->firstSuccessor = successorInfo(scan.firstSuccessor);
  } else {
    // Ties prefer the second successor; a self loop prefers itself.
    bool firstPreferred = executionsSinceArming(scan.secondSuccessor) < executionsSinceArming(scan.firstSuccessor);
    if (scan.firstSuccessor == block) firstPreferred = true;
    if (scan.secondSuccessor == block) firstPreferred = false;
    // The preferred side is explored first, and its whole path may use up the member limit before
    // the other side is looked at.
    if (firstPreferred) {
      info->flags |= BBInfo::FIRST_PREFERRED;
      info->firstSuccessor = successorInfo(scan.firstSuccessor);
      info->secondSuccessor = successorInfo(scan.secondSuccessor);
    } else {
      info->secondSuccessor = successorInfo(scan.secondSuccessor);
      info->firstSuccessor = successorInfo(scan.firstSuccessor);
    }
  }
  // Back links let a change in a successor requeue this member. Terminal successors need none, as
  // computeLiveness never alters their sets.
  for (BBInfo* successor : {info->firstSuccessor, info->secondSuccessor})
    if (successor != nullptr && !successor->has(BBInfo::TERMINAL) && successor != info)
      successor->predecessors.push_back(info);
  // Queued after its successors have been explored, so deeper members come first, which suits a
  // pass that carries liveness backwards. Members with deferred nodes stay out and keep their
  // starting set.
  if (!info->has(BBInfo::DEFERRED_NODES) && info->firstSuccessor != nullptr) appendToWorklist(info);
  pathStack.pop_back();
  return info;
}

// Finds the likely targets of a computed exit in the block's branch target table and records them
// hottest first. Targets may become members themselves, which recurses into addMember.
void GroupBlockBuilder::exploreComputedTargets(BBInfo* member) {
  BranchTargetTable* table = member->block->branchTargetTable;
  if (table == nullptr) return;
  BasicBlock* sentinel = getSentinelBlock();
  std::vector<BasicBlock*> targets;
  auto collected = [&targets](BasicBlock* block) {
    for (BasicBlock* target : targets)
      if (target == block) return true;
    return false;
  };
  for (std::uint32_t i = 0; i < BranchTargetTable::ENTRIES; ++i) {
    BasicBlock* target = table->entry(i);
    // The sentinel marks an entry without a target.
    if (target == sentinel) continue;
    if (i >= BranchTargetTable::OVERFLOW_BASE && collected(target)) continue;
    targets.push_back(target);
  }
  // Hottest first, over an array in the run byte order as compareBlockHotness reads it.
  std::vector<std::uint64_t> stored;
  // The pointers are converted for the comparison function and converted back when read from the
  // sorted array; both conversions are needed to get the same pointer.
  for (BasicBlock* target : targets) stored.push_back(toRunByteOrder64(reinterpret_cast<std::uint64_t>(target)));
  std::qsort(stored.data(), stored.size(), sizeof(std::uint64_t), &compareBlockHotness);

  const std::uint32_t limit = generationOptions.selfChecking != 0
                                  ? static_cast<std::uint32_t>(SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS)
                                  : generationOptions.maxHardcodedComputedSuccessors;
  for (std::uint32_t i = 0; i < stored.size() && i < limit; ++i) {
    BasicBlock* target = reinterpret_cast<BasicBlock*>(toRunByteOrder64(stored[i]));
    BBInfo* found = nullptr;
    // Looked up inside the loop, because adding an earlier target may already have brought this
    // one into the group.
    auto chain = addressMap.find(target->subjectAddress.get());
    if (chain != addressMap.end())
      for (SubjectCodeBlock* record = chain->second; record != nullptr; record = record->next)
        if (record->tag == target->compatibilityTag && record->info->has(BBInfo::MEMBER)) found = record->info;
    if (found == nullptr && isCandidate(target)) found = addMember(target);
    if (found == nullptr) {
      // A target outside the group gets an info that is neither in the map nor among the exits,
      // with every register live because nothing is known of its code.
      found = newInfo(target, 0);
      found->liveIn = SubjectRegisterSet::allLive();
    }
    member->computedTargets.push_back(found);
  }
}

// Resolves a successor in a fixed order: an existing member, a new member, an exit already
// recorded, and last a new exit. Members that leave to the same block thus share one exit record.
BBInfo* GroupBlockBuilder::successorInfo(BasicBlock* block) {
  auto chain = addressMap.find(block->subjectAddress.get());
  SubjectCodeBlock* head = chain == addressMap.end() ? nullptr : chain->second;
  BBInfo* member = nullptr;
  for (SubjectCodeBlock* record = head; record != nullptr; record = record->next)
    if (record->tag == block->compatibilityTag && record->info->has(BBInfo::MEMBER)) member = record->info;
  if (member != nullptr) return member;
  if (isCandidate(block)) return addMember(block);
  for (SubjectCodeBlock* record = head; record != nullptr; record = record->next)
    if (record->tag == block->compatibilityTag && record->info->has(BBInfo::TERMINAL)) return record->info;

  BBInfo* exit = newInfo(block, BBInfo::TERMINAL);
  SubjectCodeBlock* record = newCodeBlock(exit);
  exits.push_back(record);
  enterInMap(record);
  // Decoding the exit block shows which registers it overwrites before reading, so its live set
  // can be smaller than all registers. Other blocks are not decoded and get the full set.
  if (generationOptions.deadCodeEliminationLevel == 2 && (block->flags & BasicBlock::GROUP_CANDIDATE) != 0) {
    MemberScan scan;
    scanMember(this, block, &scan);
    exit->liveIn = liveInOf(scan);
    resetBlockExecutionCounter(block);
  } else {
    exit->liveIn = SubjectRegisterSet::allLive();
  }
  return exit;
}

// An info has a single link, so it may be in the list just once; callers test queued before they
// append it again.
void GroupBlockBuilder::appendToWorklist(BBInfo* info) {
  info->queued = true;
  info->worklistLink = nullptr;
  if (worklistTail == nullptr)
    worklistHead = info;
  else
    worklistTail->worklistLink = info;
  worklistTail = info;
}

// The list must not be empty. The queued mark is cleared on removal, so a later change in a
// successor can put the info back.
BBInfo* GroupBlockBuilder::takeFromWorklist() {
  BBInfo* info = worklistHead;
  worklistHead = info->worklistLink;
  if (worklistHead == nullptr) worklistTail = nullptr;
  info->worklistLink = nullptr;
  info->queued = false;
  return info;
}

// Refines the starting sets until none changes. As those are the largest possible, updates only
// remove registers, so the loop ends.
void GroupBlockBuilder::computeLiveness() {
  while (worklistHead != nullptr) {
    BBInfo* info = takeFromWorklist();
    SubjectRegisterSet live;
    liveOut(info, &live);
    // Registers live afterwards stay live unless written here, and those read first are added:
    // live 1100, kill 0100 and gen 0001 give 1001.
    const SubjectRegisterSet updated = (live & ~info->kill) | info->gen;
    if (updated.sameAs(info->liveIn)) continue;
    info->liveIn = updated;
    for (BBInfo* predecessor : info->predecessors)
      if (!predecessor->queued && !predecessor->has(BBInfo::DEFERRED_NODES)) appendToWorklist(predecessor);
  }
}

// Replaces the sets found during selection with the full one, so no register counts as dead across
// members or exits. The worklist is left unread.
void GroupBlockBuilder::makeAllLive() {
  for (SubjectCodeBlock* record : members) record->info->liveIn = SubjectRegisterSet::allLive();
  for (SubjectCodeBlock* record : exits) record->info->liveIn = SubjectRegisterSet::allLive();
}

// Joins the live-in sets of the successors, since a register needed on either path must be kept.
// Without a successor the output is left untouched and false is returned.
bool GroupBlockBuilder::liveOut(const BBInfo* member, SubjectRegisterSet* live) const {
  if (member->firstSuccessor == nullptr) return false;
  *live = member->firstSuccessor->liveIn;
  if (member->secondSuccessor != nullptr) *live = *live | member->secondSuccessor->liveIn;
  return true;
}

// Pairs the index of an exit path, 0 or 1, with the block it leads to. A computed exit contributes
// just its hottest target, and only if that is a member; a single fixed successor gives no list.
std::vector<DeadRegisterList> GroupBlockBuilder::deadRegisterLists(const BBInfo* member) const {
  std::vector<DeadRegisterList> lists;
  if (member->firstSuccessor == nullptr) {
    if (generationOptions.partialDeadCodeCj != 0 && !member->computedTargets.empty() &&
        member->computedTargets.front()->has(BBInfo::MEMBER))
      lists.push_back({0, member->computedTargets.front()});
    return lists;
  }
  if (member->secondSuccessor == nullptr) return lists;
  switch (generationOptions.partialDeadCodeNcb) {
    case 0:
      break;
    case 1:
      if (member->has(BBInfo::FIRST_PREFERRED))
        lists.push_back({0, member->firstSuccessor});
      else
        lists.push_back({1, member->secondSuccessor});
      break;
    default:
      lists.push_back({0, member->firstSuccessor});
      lists.push_back({1, member->secondSuccessor});
      break;
  }
  return lists;
}

// Linked members are bound to the code of an earlier group block and so need none here.
bool GroupBlockBuilder::memberNeedsCode(const SubjectCodeBlock* member) { return !member->info->has(BBInfo::LINKED); }

// Returns true only when a fresh region was added, and the limits then stay as they were. In the
// other cases it lowers one limit and returns false, so the next attempt is smaller.
bool reactToGroupBlockFailure(std::uint32_t failure, std::int32_t failedMember, std::uint32_t memberCount,
                              BasicBlock* trigger, GroupBlockLimits* limits, bool (*addFreshRegion)(BlockStore*),
                              BlockStore* store) {
  const std::uint32_t type = failureType(failure);
  switch (failureCategory(failure)) {
    case BRANCH_REACH_FAILURE:
      if (type != 1) reportInternalError("Unhandled failType 0x%x", type);
      break;
    case CODE_SPACE_FAILURE:
      if (type == 1) {
        // If no region can be added, control goes on to the shrinking below, just as for type 2.
        if (addFreshRegion(store)) return true;
      } else if (type != 2) {
        reportInternalError("Unhandled failType 0x%x", type);
      }
      break;
    default:
      reportInternalError("Unhandled failCatagory 0x%x", failure);
  }
  // With a single member there is none to drop, so the block itself is shortened, for example from
  // 100 instructions to 50. The flag makes the next decode release its table of computed targets.
  if (memberCount < 2) {
    limits->instructions >>= 1;
    if (limits->instructions == 0) reportInternalError("maxSubjectInstruction fall back failed ");
    trigger->stateFlags |= BasicBlock::REDUCED_INSTRUCTION_LIMIT;
  } else if (failedMember > 0) {
    // Stops short of the member that failed: index 5 gives a limit of 4. Index 1 gives 0, which
    // still leaves the trigger, as selectMembers adds it without a test.
    limits->members = static_cast<std::uint32_t>(failedMember) - 1;
  } else if (failedMember == 0) {
    // The trigger itself failed: minus one would be no limit at all, so keep the trigger alone.
    limits->members = 1;
  } else {
    // A negative index names no member, so the group is halved instead: 7 members become a limit
    // of 3.
    limits->members = memberCount >> 1;
  }
  return false;
}
