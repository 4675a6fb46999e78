/*
 * Packs the logged runs of subject code into one backup record: a first pass over the list sizes
 * it, a second fills one entry per run, in list order. The caller gets the head inside the
 * record's payload.
 */
#include "generationController/common/SubjectCodeBackupBuilder.h"

#include <algorithm>

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/memory/SubjectCodeBackupStore.h"

SubjectCodeBackupHead* buildSubjectCodeBackup(const SubjectCodeBufferList* runs, ThreadContext* context,
                                              std::uint32_t revision) {
  std::uint32_t rangeCount = 0;
  std::uint64_t totalCount = 0;
  for (LiteListNode<SubjectCodeLogger::SubjectCodeBuffer*>* node = runs->head; node != nullptr; node = node->next) {
    rangeCount += 1;
    totalCount += node->item->length;
  }
  BlockStore* store = context->currentPartition->blockStore;
  SubjectCodeBackupRecord* record =
      store->allocateBackupRecord(subjectCodeBackupSize(rangeCount, totalCount), context);
  auto* head = reinterpret_cast<SubjectCodeBackupHead*>(record->payload());
  head->rangeCount = rangeCount;
  head->revision = revision;
  head->mismatch = 0;
  // With no runs these values stay, leaving low above high.
  std::uint32_t low = 0xffffffffu;
  std::uint32_t high = 0;
  SubjectCodeBackupEntry* entry = firstBackupEntry(head);
  for (LiteListNode<SubjectCodeLogger::SubjectCodeBuffer*>* node = runs->head; node != nullptr; node = node->next) {
    const SubjectCodeLogger::SubjectCodeBuffer* run = node->item;
    // Start and count precede the copy and the step to the next entry, as neither call is passed
    // the run's length.
    entry->start = run->start;
    entry->count = run->length;
    copyBackupRange(entry, run->data);
    low = std::min(low, run->start);
    // Exclusive bound: runs at 0x1000 of length 0x10 and 0x1040 of length 8 give low 0x1000 and
    // high 0x1048, gap included.
    high = std::max(high, run->start + run->length);
    entry = nextBackupEntry(entry);
  }
  head->low = low;
  head->high = high;
  return head;
}
