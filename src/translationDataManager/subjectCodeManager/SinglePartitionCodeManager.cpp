#include "translationDataManager/subjectCodeManager/SinglePartitionCodeManager.h"

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/sbc/SbcRepository.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"

namespace {

Partition* wholeSpacePartition() {
  return new Partition(0, 0xFFFFFFFFu, true, sbcRepository().getProcessBlockStore(), nullptr);
}

}  // namespace

SinglePartitionCodeManager::SinglePartitionCodeManager() : partition(wholeSpacePartition()) {}

SinglePartitionCodeManager::~SinglePartitionCodeManager() {
  sbcRepository().forgetProcessBlockStore();
  delete partition;
}

void SinglePartitionCodeManager::addCodeRange(BaseThreadContext* /*context*/, std::uint32_t /*start*/,
                                              std::uint32_t /*lastByte*/, bool /*isVolatile*/, bool /*exact*/,
                                              CacheablePartitionInfo* /*info*/, BlockStore* /*blockStore*/) {}

void SinglePartitionCodeManager::removeCodeRange(BaseThreadContext* /*context*/, std::uint32_t /*start*/,
                                                 std::uint32_t /*lastByte*/) {}

void SinglePartitionCodeManager::flushAllPartitions(ThreadContext* context) {
  // The flush waits until no thread is in the partition, the caller included.
  leaveCurrentPartition(context);
  SbcRepository& repository = sbcRepository();
  repository.forgetProcessBlockStore();
  // Cuts the border links, then a full barrier, before the threads are sent out.
  partition->flush(context);
  delete partition;
  partition = wholeSpacePartition();
}

Partition* SinglePartitionCodeManager::findPartition(std::uint32_t /*address*/) { return partition; }

Partition* SinglePartitionCodeManager::acquirePartition(ThreadContext* /*context*/, std::uint32_t /*address*/) {
  return partition;
}

void SinglePartitionCodeManager::saveAllPartitionCaches(ThreadContext* context) {
  sbcRepository().saveCacheIfEnabled(context);
}

void SinglePartitionCodeManager::forEachPartition(PartitionFunctor& functor) { functor(partition); }
