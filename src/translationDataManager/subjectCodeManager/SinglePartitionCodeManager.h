#pragma once

#include "translationDataManager/subjectCodeManager/CodeManager.h"

// The code manager of SINGLE_PARTITION: one volatile partition without a source record
// over the whole subject space, on the process's own block store, and no code protection.
// Mappings change nothing; the operations it has no use for keep the base's answers.
class SinglePartitionCodeManager : public CodeManager {
 public:
  SinglePartitionCodeManager();
  ~SinglePartitionCodeManager() override;

  void addCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte, bool isVolatile,
                    bool exact, CacheablePartitionInfo* info, BlockStore* blockStore) override;
  void removeCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte) override;
  // Replaces the partition by a new one on a new process block store; the repository
  // forgets the old store before it goes.
  void flushAllPartitions(ThreadContext* context) override;
  Partition* findPartition(std::uint32_t address) override;
  Partition* acquirePartition(ThreadContext* context, std::uint32_t address) override;
  void saveAllPartitionCaches(ThreadContext* context) override;
  void forEachPartition(PartitionFunctor& functor) override;

  Partition* partition;
};
