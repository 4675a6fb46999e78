#pragma once

#include <cstdint>

#include "utilities/common/LiteList.h"

class Partition;
class ThreadContext;

// What a partition asks of the thread manager when it sends threads out of itself and
// waits for them to leave. The process's instance speaks to the thread manager; tests
// install their own.
class PartitionThreads {
 public:
  virtual ~PartitionThreads() = default;
  // Threads whose current partition is the given one or is between partitions; for
  // null, threads outside every partition (current partition null or between).
  virtual std::uint32_t countThreadsInPartition(Partition* partition);
  virtual std::uint32_t numberOfThreads();
  // Signals every other thread out of the partition (null: out of any); the ids
  // signalled go to threadIds when given.
  virtual void evacuatePartition(ThreadContext* caller, int signal, Partition* partition,
                                 LiteList<std::uint32_t>* threadIds, bool force);
  virtual void evacuateAllFromPartition(ThreadContext* caller, int signal);
  // Whether the thread still has a context and that context is in the partition (or
  // between partitions).
  virtual bool isThreadInPartition(std::uint32_t threadId, Partition* partition);
};

// The installed instance: the thread manager's unless a test installed its own.
PartitionThreads& partitionThreads();
// Installs an instance (null: the thread manager's again).
void installPartitionThreads(PartitionThreads* threads);
