/*
 * Forwards a partition's questions and evacuation requests to the thread manager, through an
 * instance that can be replaced. Callers reach it by partitionThreads(), and the single-thread
 * query is answered by a callback run over the manager's threads.
 */
#include "translationDataManager/blockManagement/PartitionThreads.h"

#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/Partition.h"

namespace {

PartitionThreads threadManagerThreads;
PartitionThreads* installed = &threadManagerThreads;

// Carries the question into the callback and the answer back out through its void pointer.
struct ThreadQuery {
  std::uint32_t threadId;
  Partition* partition;
  bool inPartition;
};

// Returns false at the thread sought, once the answer is stored, and true for others. A thread
// between partitions counts as inside, since it may be about to enter.
bool checkThread(ThreadContext* context, void* data) {
  auto* query = static_cast<ThreadQuery*>(data);
  if (context == nullptr || context->threadId != query->threadId) return true;
  query->inPartition = context->currentPartition == query->partition || context->currentPartition == BETWEEN_PARTITIONS;
  return false;
}

}  // namespace

std::uint32_t PartitionThreads::countThreadsInPartition(Partition* partition) {
  return theThreadManager->countThreadsInPartition(partition);
}

std::uint32_t PartitionThreads::numberOfThreads() { return theThreadManager->getNumberOfThreads(); }

void PartitionThreads::evacuatePartition(ThreadContext* caller, int signal, Partition* partition,
                                         LiteList<std::uint32_t>* threadIds, bool force) {
  theThreadManager->evacuatePartition(caller, signal, partition, threadIds, force);
}

void PartitionThreads::evacuateAllFromPartition(ThreadContext* caller, int signal) {
  theThreadManager->evacuateAllFromPartition(caller, signal);
}

// The answer starts as false and stays so when no context has the id, so a thread that has ended
// counts as having left.
bool PartitionThreads::isThreadInPartition(std::uint32_t threadId, Partition* partition) {
  // Looked at under the manager's lock: a context found outside it may already be gone.
  ThreadQuery query{threadId, partition, false};
  theThreadManager->forEachThread(checkThread, &query);
  return query.inPartition;
}

PartitionThreads& partitionThreads() { return *installed; }

void installPartitionThreads(PartitionThreads* threads) {
  installed = threads != nullptr ? threads : &threadManagerThreads;
}
