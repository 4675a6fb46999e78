#pragma once

#include <cstdint>

class BaseThreadContext;
class BasicBlock;
class BlockStore;
class InactivePartition;
class Partition;
class ThreadContext;
struct CacheablePartitionInfo;

// Called with each active partition by CodeManager::forEachPartition.
class PartitionFunctor {
 public:
  virtual void operator()(Partition* partition) = 0;
  virtual ~PartitionFunctor() = default;
};

// Called with each inactive partition by CodeManager::forEachInactivePartition.
class InactivePartitionFunctor {
 public:
  virtual void operator()(InactivePartition* partition) = 0;
  virtual ~InactivePartitionFunctor() = default;
};

// The keeper of the subject's code ranges and their partitions. The memory mappers tell
// it, under the code-manager lock, which subject ranges now hold new memory and which no
// longer hold what they held; the run loop and the exec-stub cores find and activate the
// partition of an address through it; the fault path, the flush points and the exit save
// go through it too. Every operation that changes partitions runs with the code-manager
// lock held.
//
// The operations a manager does not need keep the answers of a manager without
// partitions: they do nothing, or answer false or null.
class CodeManager {
 public:
  virtual ~CodeManager();
  // [start, lastByte] now holds new subject memory, writable by the subject when
  // isVolatile is set. exact keeps the bounds as given instead of widening them to whole
  // pages; info, when given, describes the file range the memory came from (copied); a
  // block store, when given, makes the range an active partition at once.
  virtual void addCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte, bool isVolatile,
                            bool exact, CacheablePartitionInfo* info, BlockStore* blockStore) = 0;
  // The subject code in [start, end] was changed by other means than a faulting store.
  virtual void invalidateModifiedCode(ThreadContext* context, std::uint32_t start, std::uint32_t end, bool dropSource);
  // [start, lastByte] no longer holds the memory it held; its translations go.
  virtual void removeCodeRange(BaseThreadContext* context, std::uint32_t start, std::uint32_t lastByte) = 0;
  // Drops the translations of every partition.
  virtual void flushAllPartitions(ThreadContext* context);
  // Asks for flushAllPartitions at the next flush point of any thread.
  virtual void setFlushRequested();
  virtual bool isFlushRequested();
  // At a flush point: when a flush was asked for, takes the lock, flushes and answers true.
  virtual bool flushIfRequested(ThreadContext* context);
  // A subject store faulted at address on a protected page: true when the protection was
  // the code manager's and the store may run again. lower and upper (each may be null)
  // receive the bounds of the partition found.
  virtual bool handleCodeWriteFault(ThreadContext* context, std::uint32_t address, std::uint32_t* lower,
                                    std::uint32_t* upper);
  // Checking code in an open write window costs too much: the window is closed.
  virtual void closeWriteWindow(ThreadContext* context, BasicBlock* block, std::uint32_t start, std::uint32_t end);
  // At start-up: loads the shared caches of the partitions that hold the program entry
  // point and the start address.
  virtual void loadInitialPartitions(ThreadContext* context, std::uint32_t startAddress);
  // The active partition holding the address, or null.
  virtual Partition* findPartition(std::uint32_t address);
  // The active partition holding the address, activating the inactive one when needed.
  // An address in no partition ends the process.
  virtual Partition* acquirePartition(ThreadContext* context, std::uint32_t address);
  // The inactive partition holding the address, or null.
  virtual InactivePartition* findInactivePartition(std::uint32_t address);
  // Whether a partition, active or inactive, holds the address: one that none holds (no code
  // is mapped there) is the interpreter's, whose fetch raises the fault, where
  // acquirePartition would end the process.
  bool holdsAddress(std::uint32_t address) {
    return findPartition(address) != nullptr || findInactivePartition(address) != nullptr;
  }
  // At exit: offers every partition's translations to the shared translation caches.
  virtual void saveAllPartitionCaches(ThreadContext* context);
  // In a forked child, just after the fork: a child that makes no translation of its own
  // offers none at exit, its parent holding the same ones.
  virtual void noteFork();
  // Calls the functor with each active partition, in list order.
  virtual void forEachPartition(PartitionFunctor& functor) = 0;
  virtual void forEachInactivePartition(InactivePartitionFunctor& functor);
  // The precision and the memory-consistency mode changed: the records of the inactive
  // partitions take the current words.
  virtual void refreshPartitionModeWords();
  virtual void refreshConsistencyModes();
};

// The process's code manager; null until the translator has made one.
inline CodeManager* theCodeManager = nullptr;

// Run by every system call just before its flush point: a test build's hook asks for
// flushes through it; the product leaves it empty.
inline void (*systemCallHook)(ThreadContext* context) = nullptr;

// The main program's ELF entry point, written by program loading; when the program has
// no ELF interpreter it is also the start address.
extern std::uint32_t programEntryAddress;
