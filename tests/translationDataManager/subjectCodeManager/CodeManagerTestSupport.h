#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/PartitionPageProtection.h"
#include "translationDataManager/blockManagement/PartitionThreads.h"
#include "translationDataManager/memory/MemorySourceSizing.h"
#include "translationDataManager/sbc/CacheSettings.h"
#include "translationDataManager/sbc/SbcRepository.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "translationDataManager/subjectCodeManager/InactivePartition.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

namespace cmtest {

// What the code manager asked of the interpreter's execution counts.
struct CountCalls {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> dropped;
  std::vector<std::uint32_t> marked;
};
inline CountCalls counts;
inline void recordDrop(std::uint32_t low, std::uint32_t high) { counts.dropped.emplace_back(low, high); }
inline void recordMark(std::uint32_t address) { counts.marked.push_back(address); }

// How often the code manager took its lock at a flush point.
inline int lockTakings = 0;
inline void recordLockTaking(BaseThreadContext* context) {
  ++lockTakings;
  acquireCodeManagerLock(context);
}

// The signals the code manager sent; failSends makes every send fail with EPERM.
struct Send {
  int threadId, signal;
};
inline std::vector<Send> sends;
inline bool failSends = false;
inline int recordSend(int threadId, int signal) {
  sends.push_back({threadId, signal});
  if (failSends) {
    errno = EPERM;
    return -1;
  }
  return 0;
}

// A thread manager whose other threads are all outside every partition: only the caller
// can keep a flush waiting. After a bounded number of questions a waiting caller is taken
// as gone, so that a fault shows as a failed expectation instead of a hang.
class OutsideThreads : public PartitionThreads {
 public:
  static constexpr int PATIENCE = 1000;

  std::uint32_t countThreadsInPartition(Partition* partition) override {
    const bool callerInside = caller != nullptr && caller->currentPartition != nullptr &&
                              (partition == nullptr || caller->currentPartition == partition ||
                               caller->currentPartition == BETWEEN_PARTITIONS);
    if (callerInside && ++waits >= PATIENCE) {
      waitedForever = true;
      caller->currentPartition = nullptr;
    }
    if (partition == nullptr) return callerInside && !waitedForever ? 1 : 2;
    return callerInside && !waitedForever ? 1 : 0;
  }
  std::uint32_t numberOfThreads() override { return 2; }
  void evacuatePartition(ThreadContext* evacuating, int signal, Partition* partition,
                         LiteList<std::uint32_t>* /*threadIds*/, bool /*force*/) override {
    record(evacuating, signal, partition);
  }
  void evacuateAllFromPartition(ThreadContext* evacuating, int signal) override { record(evacuating, signal, nullptr); }
  bool isThreadInPartition(std::uint32_t /*threadId*/, Partition* /*partition*/) override { return false; }

  void record(ThreadContext* evacuating, int signal, Partition* partition) {
    ++evacuations;
    if (!isCodeManagerLockHeldBy(evacuating)) ++evacuationsWithoutLock;
    lastSignal = signal;
    lastPartition = partition;
  }

  ThreadContext* caller = nullptr;
  int waits = 0;
  bool waitedForever = false;
  int evacuations = 0;
  int evacuationsWithoutLock = 0;
  int lastSignal = 0;
  Partition* lastPartition = nullptr;
};

// A store that says when it goes. Stores are told apart by serial number: a new store
// may well lie where a deleted one lay.
class WatchedStore : public BlockStore {
 public:
  WatchedStore(int serial, std::vector<int>* deleted) : serial(serial), deleted(deleted) {}
  ~WatchedStore() override { deleted->push_back(serial); }

  const int serial;

 private:
  std::vector<int>* deleted;
};

// The serial of a store the fake repository made.
inline int serialOf(const BlockStore* store) { return static_cast<const WatchedStore*>(store)->serial; }

// A repository that keeps nothing, hands out the stores a test gave it for a lower bound,
// and records what it was asked, in order.
class FakeRepository : public SbcRepository {
 public:
  struct Lookup {
    std::uint32_t lower;
    CacheablePartitionInfo record;
  };
  struct Save {
    std::uint32_t lower;
    BlockStore* store;
    std::uint64_t inode;
  };

  void findAndLoadCache(ThreadContext* /*context*/, CacheablePartitionInfo* info, std::uint32_t lower,
                        BlockStore** store) override {
    lookups.push_back({lower, *info});
    events.push_back("lookup");
    auto cached = stores.find(lower);
    if (cached != stores.end()) *store = cached->second;
  }
  BlockStore* createBlockStore(std::uint32_t lower, std::uint32_t upper) override {
    created.emplace_back(lower, upper);
    return new (MSK_XSMALL, 0) WatchedStore(++serials, &deleted);
  }
  void saveCache(ThreadContext* /*context*/, CacheablePartitionInfo* info, std::uint32_t lower,
                 BlockStore* store) override {
    saves.push_back({lower, store, info->inode});
    events.push_back("save");
    if (onSave) onSave();
  }
  bool saveCacheIfEnabled(ThreadContext* context) override {
    events.push_back("process save");
    processStoreAtSave = processBlockStore;
    return SbcRepository::saveCacheIfEnabled(context);
  }
  BlockStore* getProcessBlockStore() override {
    BlockStore* store = SbcRepository::getProcessBlockStore();
    handedOut.push_back(store);
    return store;
  }
  BlockStore* heldProcessStore() const { return processBlockStore; }
  bool wasDeleted(int serial) const { return std::find(deleted.begin(), deleted.end(), serial) != deleted.end(); }

  std::map<std::uint32_t, BlockStore*> stores;
  std::vector<Lookup> lookups;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> created;
  std::vector<Save> saves;
  std::vector<std::string> events;
  int serials = 0;
  std::vector<int> deleted;  // serials of the stores made here that were deleted
  std::vector<BlockStore*> handedOut;
  BlockStore* processStoreAtSave = nullptr;
  std::function<void()> onSave;
};

// The settings the records' mode words come from; the partition-manager mode is the
// process's own word, as in the translator.
class FakeSettings : public CacheSettings {
 public:
  std::uint32_t partitionManagerMode() const override { return ::partitionManagerMode; }
  bool dynamicPreciseExceptions() const override { return dynamicPrecise; }
  std::int32_t memoryConsistencyMode() const override { return consistency; }
  std::uint32_t x87PrecisionType() const override { return 0; }
  std::uint32_t runModeWord() const override { return 0; }
  bool threadSafeBorderCrossing() const override { return false; }
  const char* buildStamp() const override { return "test build"; }

  bool dynamicPrecise = false;
  std::int32_t consistency = 0;
};

// A record of a file range, as program loading gives it.
inline CacheablePartitionInfo fileRecord(std::uint64_t inode, std::uint64_t size) {
  CacheablePartitionInfo info;
  info.inode = inode;
  info.size = size;
  info.cacheable = 0;
  return info;
}

// PROT_* rights of a subject page as the page map holds them.
inline int rightsAt(std::uint32_t address) { return MultiRangePosixMemoryMapper::getPageProt(address); }

// Every seam of the code manager pointed at the doubles above, the switches and mode words
// at their defaults, the page maps fresh; all put back afterwards. Tests call the manager
// with the lock held, as its callers do.
class CodeManagerFixture : public ::testing::Test {
 protected:
  // VOLATILE_SELF_CHECKING_CODE_SW as the code manager sees it.
  static inline bool selfCheckingCode = false;

  void SetUp() override {
    selfCheckingCode = false;
    counts = CountCalls();
    sends.clear();
    failSends = false;
    lockTakings = 0;
    resetPageMapsForTesting();
    context = new ThreadContext();
    context->initialise();
    context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    context->currentPartition = nullptr;
    threads.caller = context;
    installPartitionThreads(&threads);
    installCacheSettings(&settings);
    theSbcRepository = &repository;
  }
  void TearDown() override {
    if (isCodeManagerLockHeldBy(context)) releaseStaticLock(&codeManagerLock, context);
    theCodeManager = nullptr;
    EXPECT_EQ(threads.evacuationsWithoutLock, 0);
    EXPECT_FALSE(threads.waitedForever) << "a flush waited for the calling thread";
    theSbcRepository = nullptr;
    installCacheSettings(nullptr);
    installPartitionThreads(nullptr);
    delete context;
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = false;
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = false;
    LOAD_BLOCKSTORES_IN_ADVANCE = false;
    partitionSyncMode = false;
    preciseMechanismActive = false;
    partitionManagerMode = 0;
    programEntryAddress = 0;
    resetPageMapsForTesting();
  }

  void lock() { acquireCodeManagerLock(context); }
  void unlock() { releaseStaticLock(&codeManagerLock, context); }

  ThreadContext* context = nullptr;
  OutsideThreads threads;
  FakeRepository repository;
  FakeSettings settings;

 private:
  ScopedLink<decltype(CodeManagerLinks::invalidateExecutionCounts)> dropLink{
      CodeManagerLinks::invalidateExecutionCounts, &recordDrop};
  ScopedLink<decltype(CodeManagerLinks::markForTranslation)> markLink{CodeManagerLinks::markForTranslation,
                                                                      &recordMark};
  ScopedLink<decltype(CodeManagerLinks::acquireLock)> lockLink{CodeManagerLinks::acquireLock, &recordLockTaking};
  ScopedLink<decltype(CodeManagerLinks::selfCheckingCode)> selfCheckingLink{CodeManagerLinks::selfCheckingCode,
                                                                            [] { return selfCheckingCode; }};
  ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> sendLink{UtilitiesLinks::tkillSystemCall, &recordSend};
  ScopedLink<int> signalLink{INTERP_ONLY_SIGNAL, 62};  // any probed value; never assumed
};

}  // namespace cmtest
