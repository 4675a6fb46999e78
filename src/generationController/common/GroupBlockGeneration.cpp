// Generating and committing a group block: the selected members one after another into the
// group-block code store, the epilogues after them, then the rewiring of the member blocks.
#include <cstring>
#include <deque>
#include <unordered_map>

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/common/BlockGeneration.h"
#include "codeGenerator/Tppc/GroupGenerationRecord.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "errorManager/jx/common/Report.h"
#include "generationController/common/ExitLinker.h"
#include "generationController/common/GenController.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/GenerationFailure.h"
#include "generationController/common/GroupBlockBuilder.h"
#include "generationController/common/SubjectCodeBackupBuilder.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BBExtraInfo.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/targetCodeStore/AbstractTargetCodeStore.h"
#include "utilities/Tlinux/HostCpu.h"

std::uint32_t GroupBlockBuilder::mostRecentFailure = 0;
TargetCode GroupBlockBuilder::triggerStub = nullptr;
void (*GroupBlockBuilder::commitBarrier)() = &hostFullBarrier;

namespace {

// The code generator's view of the group: one record per member, exit and computed-jump
// target, made on first need.
class GroupRecords {
 public:
  GroupMemberRecord* of(const BBInfo* info) {
    if (info == nullptr) return nullptr;
    GroupMemberRecord*& record = byInfo[info];
    if (record == nullptr) {
      record = &pool.emplace_back();
      record->block = info->block;
      std::memcpy(record->liveOnEntry, info->liveIn.words, sizeof record->liveOnEntry);
    }
    return record;
  }

 private:
  std::deque<GroupMemberRecord> pool;
  std::unordered_map<const BBInfo*, GroupMemberRecord*> byInfo;
};

bool hasCode(const BBInfo* info) { return !info->has(BBInfo::LINKED); }

bool recorded(const BasicBlock* block) { return (block->flags & BasicBlock::RECORDED_MEMBER) != 0; }

// Whether the block keeps an extra record under the aggregation policy.
bool keepsExtraRecord(const BasicBlock* block, const BasicBlock* trigger) {
  return GROUP_BLOCK_AGGREGATION_POLICY == 2 || (GROUP_BLOCK_AGGREGATION_POLICY == 1 && block == trigger);
}

}  // namespace

void GroupBlockBuilder::markDeadRegisters(const BBInfo* member, IR* ir) {
  // The final writes no successor reads go first (unless a routine the member calls at its
  // end reads the register file); the lists then hold the writes one successor reads and
  // the other does not.
  SubjectRegisterSet live;
  if (controller->generation.pendingSubstitute == nullptr && liveOut(member, &live)) ir->applyLiveOutSet(live.words);
  TraversalOrdering* ordering = TraversalOrdering::of(&controller->generation);
  for (const DeadRegisterList& list : deadRegisterLists(member)) {
    // A write its successor on exit k does not read is needed on the other path only.
    LiteList<AbstractOperation*>& onlyOther =
        list.exit == 0 ? ordering->secondPathOnlyWrites : ordering->firstPathOnlyWrites;
    for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) {
      ResultDestination* definition = ir->registerDefinitions[id];
      if (definition != nullptr && !list.successor->liveIn.contains(id)) onlyOther.append(definition);
    }
  }
}

void GroupBlockBuilder::noteCodeSpaceFailure() {
  const bool again = failureCategory(mostRecentFailure) == CODE_SPACE_FAILURE &&
                     (failureType(mostRecentFailure) == 1 || failureType(mostRecentFailure) == 2);
  if (failureCode != 0) return;
  failureCode = makeGenerationFailure(CODE_SPACE_FAILURE, again ? 2 : 1);
  failureMember = -1;
}

void GroupBlockBuilder::appendEpilogues(TargetCodeBuffer* buffer, GroupGenerationRecord* group) {
  for (Epilogue* epilogue : group->epilogues) {
    const TargetAddress place = buffer->position();
    theBackEnd->bindLabel(epilogue->label, place);
    if (epilogue->length == 0) continue;
    const TargetAddress code = epilogue->position;
    theBackEnd->relocateLabelsInRange(code, code + epilogue->length, static_cast<std::int64_t>(place - code));
    if (buffer->ok && place >= buffer->startAddress() && place + epilogue->length <= buffer->end)
      std::memcpy(buffer->writable(reinterpret_cast<void*>(place)), reinterpret_cast<const void*>(code),
                  epilogue->length);
    else
      buffer->ok = false;
    buffer->current = reinterpret_cast<std::uint32_t*>(place + epilogue->length);
    delete[] reinterpret_cast<std::uint8_t*>(code);
    epilogue->position = place;
    epilogue->length = 0;
  }
}

void GroupBlockBuilder::abandon(AbstractTargetCodeStore* store) {
  store->releaseTargetCodeBuffer();
  for (SubjectCodeBlock* member : members) {
    BasicBlock* block = member->info->block;
    if (recorded(block)) continue;
    if (GROUP_BLOCK_AGGREGATION_POLICY != 0) block->releaseExtraInfo();
    block->setTargetCodePtr(triggerStub);
  }
}

bool GroupBlockBuilder::generate(ThreadContext* thread) {
  GenerationContext& generation = controller->generation;
  IR* ir = generation.ir;
  Partition* partition = generation.partition;
  AbstractTargetCodeStore* store = GenController::groupBlockCodeStore(partition);
  TargetCodeBuffer* buffer = store->obtainTargetCodeBuffer();
  theBackEnd->setCodeBuffer(buffer);
  theBackEnd->resetLabelState();
  BasicBlock* trigger = entry->block;

  // The members with code, in selection order, with their successors as the code
  // generator reads them.
  GroupRecords records;
  GroupGenerationRecord group;
  for (SubjectCodeBlock* member : members) {
    BBInfo* info = member->info;
    if (!hasCode(info)) continue;
    info->label = theBackEnd->newLabel();
    GroupMemberRecord* record = records.of(info);
    record->entryLabel = info->label;
    record->flags = GroupMemberRecord::IN_GROUP;
    group.members.push_back(record);
  }
  for (std::size_t position = 0; position < group.members.size(); ++position) {
    GroupMemberRecord* record = group.members[position];
    const BBInfo* info = nullptr;
    for (SubjectCodeBlock* member : members)
      if (records.of(member->info) == record) info = member->info;
    record->firstSuccessor = records.of(info->firstSuccessor);
    record->secondSuccessor = records.of(info->secondSuccessor);
    record->fallThrough = info->has(BBInfo::FIRST_PREFERRED) || record->secondSuccessor == nullptr
                              ? record->firstSuccessor
                              : record->secondSuccessor;
    std::vector<GroupMemberRecord*> successors{record->firstSuccessor, record->secondSuccessor};
    if (!info->computedTargets.empty()) {
      record->knownSuccessors = new std::vector<GroupMemberRecord*>();
      for (const BBInfo* target : info->computedTargets) record->knownSuccessors->push_back(records.of(target));
      successors.insert(successors.end(), record->knownSuccessors->begin(), record->knownSuccessors->end());
    }
    // A branch back to a member placed here or before may close a loop: the member's entry
    // lets a pending interrupt leave.
    for (GroupMemberRecord* successor : successors)
      for (std::size_t earlier = 0; earlier <= position; ++earlier)
        if (successor != nullptr && group.members[earlier] == successor)
          successor->flags |= GroupMemberRecord::CHECKS_INTERRUPTS;
  }
  if (!group.members.empty() && group.members.front()->block == trigger)
    group.members.front()->flags |= GroupMemberRecord::CHECKS_INTERRUPTS;

  // A self-checking group block compares its subject code with the record entryLabel will
  // carry; the revision-number check of the other kind is not built.
  const bool selfChecking = generationOptions.selfChecking != 0;
  if (selfChecking && !SELF_CHECKING_GB_CHECKS_BACKUP) theBackEnd->K_plantRevisionNumberCheck();
  const std::uint16_t entryLabel = theBackEnd->newLabel();
  BlockFrameRequest request{};
  request.groupBlock = true;
  request.block = reinterpret_cast<TargetAddress>(trigger);
  beginPlatformBlockGeneration(&generation, request);
  if (selfChecking) {
    request.selfCheckRoutine = GenerationLinks::selfCheckGroupBlock;
    request.partitionGeneration = reinterpret_cast<TargetAddress>(&partition->protectionGeneration);
    theBackEnd->plantBlockPrologue(request, entryLabel);
  }
  entry->flags |= BBInfo::PLACED;

  TraversalOrdering* ordering = TraversalOrdering::of(&generation);
  // The dead-on-exit lists hold nodes of one member's IR only.
  auto emptyDeadLists = [ordering] {
    ordering->firstPathOnlyWrites.clear();
    ordering->secondPathOnlyWrites.clear();
  };
  std::int32_t index = 0;
  for (SubjectCodeBlock* member : members) {
    BBInfo* info = member->info;
    BasicBlock* block = info->block;
    emptyDeadLists();
    if (!hasCode(info)) {
      // Bound to its code in an earlier group block; a trigger that is such a member is a
      // jump there.
      if (info == entry) {
        plantInterruptCheckAtBlock(block);
        plantJumpToCode(block->extraInfo->entry);
      }
      ++index;
      continue;
    }
    partition->groupMembersTranslated += 1;
    blockStore->groupMembersTranslated += 1;
    GroupMemberRecord* record = records.of(info);
    record->flags |= GroupMemberRecord::GENERATED;
    if (!controller->buildBlockIR(thread, block, ir, &collector)) {
      // Cannot be translated after all: the group ends before it.
      emptyDeadLists();
      controller->discardAttempt(ir);
      if (failureCode == 0) {
        failureCode = makeGenerationFailure(CODE_SPACE_FAILURE, 2);
        failureMember = index;
      }
      ++index;
      continue;
    }
    if (!info->has(BBInfo::DEFERRED_NODES) && generationOptions.deadCodeEliminationLevel != 0)
      markDeadRegisters(info, ir);
    if (keepsExtraRecord(block, trigger) && block->extraInfo == nullptr) block->attachExtraInfo(thread);
    if (block->extraInfo != nullptr) block->extraInfo->revision = revision;
    currentMember = info;
    if (info->firstSuccessor != nullptr || info->secondSuccessor != nullptr)
      info->preferredSuccessor = info->has(BBInfo::FIRST_PREFERRED) ? info->firstSuccessor : info->secondSuccessor;
    group.current = record;
    generateLabelledBlock(&generation, block, &group);
    group.current = nullptr;
    delete record->knownSuccessors;
    record->knownSuccessors = nullptr;
    emptyDeadLists();
    controller->discardAttempt(ir);
    info->flags |= BBInfo::PLACED;
    if (!recorded(block) && block->extraInfo != nullptr) block->extraInfo->entry = theBackEnd->labelAddress(info->label);
    if (!buffer->ok) noteCodeSpaceFailure();
    if (failureCode != 0) mostRecentFailure = failureCode;
    ++index;
  }
  for (GroupMemberRecord* record : group.members) {
    delete record->knownSuccessors;
    record->knownSuccessors = nullptr;
  }
  if (buffer->ok && failureCode == 0) appendEpilogues(buffer, &group);
  for (Epilogue* epilogue : group.epilogues)
    if (epilogue->length != 0) delete[] reinterpret_cast<std::uint8_t*>(epilogue->position);
  // The record of the subject code: the earlier group block's when the trigger is bound
  // to it, else one of every run decoding read.
  SubjectCodeBackupHead* backup = nullptr;
  if (selfChecking) {
    SubjectCodeBackupHead* bound = nullptr;
    if (!hasCode(entry)) {
      bound = reinterpret_cast<SubjectCodeBackupHead*>(trigger->extraInfo->backup);
    } else {
      SubjectCodeLogger runs;
      for (const X86ReplayRanges::Range& range : collector.ranges) runs.append(range.start, range.bytes, range.length);
      backup = bound = buildSubjectCodeBackup(&runs.runs, thread, revision);
    }
    theBackEnd->bindLabel(entryLabel, reinterpret_cast<TargetAddress>(bound));
  }

  GenerationStatus status{0, 0};
  endBlockGeneration(&generation, &status);
  if (status.status != 0 && failureCode == 0) {
    failureCode = status.status;
    failureMember = -1;
  }
  GenController::plantEndMarker(buffer);
  if (!buffer->ok) noteCodeSpaceFailure();
  if (failureCode != 0) {
    mostRecentFailure = failureCode;
    abandon(store);
    currentMember = nullptr;
    return false;
  }

  const TargetAddress code = store->commitTargetCode();
  for (SubjectCodeBlock* member : members) {
    BasicBlock* block = member->info->block;
    if (block->extraInfo == nullptr) continue;
    if (!recorded(block)) {
      if (GROUP_BLOCK_TRIGGER_POLICY == 2) block->setTargetCodePtr(triggerStub);
      std::memcpy(block->extraInfo->liveIn, member->info->liveIn.words, sizeof block->extraInfo->liveIn);
      block->flags |= BasicBlock::RECORDED_MEMBER;
    }
    if (backup != nullptr) block->extraInfo->backup = reinterpret_cast<SubjectCodeBackupRecord*>(backup);
  }
  // A thread that sees a committed member or the new code sees the records too.
  commitBarrier();
  for (SubjectCodeBlock* member : members) {
    BasicBlock* block = member->info->block;
    if (recorded(block)) block->flags |= BasicBlock::GROUP_MEMBER;
  }
  trigger->flags |= BasicBlock::GROUP_BLOCK_CODE;
  trigger->setTargetCodePtr(reinterpret_cast<TargetCode>(code));
  theExitLinker.committed(blockStore, trigger, code);
  mostRecentFailure = 0;
  currentMember = nullptr;
  return true;
}
