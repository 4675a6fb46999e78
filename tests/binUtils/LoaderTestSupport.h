#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fuse/Tppc/HostPlatformProbe.h"
#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/sbc/CacheSettings.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace elftest {

// Records what the loader and the mappers tell the code manager, with the locks held at
// the time and a copy of any cacheable-range record.
class RecordingCodeManager : public CodeManager {
 public:
  struct Call {
    std::uint32_t first, last;
    bool writable, exact, hasInfo, hasBlockStore, codeManagerLockHeld, memoryMapLockHeld;
    CacheablePartitionInfo info;
  };
  void addCodeRange(BaseThreadContext*, std::uint32_t start, std::uint32_t lastByte, bool isVolatile, bool exact,
                    CacheablePartitionInfo* info, BlockStore* blockStore) override {
    Call call{start,
              lastByte,
              isVolatile,
              exact,
              info != nullptr,
              blockStore != nullptr,
              codeManagerLock != 0,
              memoryMapLock != 0,
              CacheablePartitionInfo()};
    if (info != nullptr) call.info = *info;
    calls.push_back(call);
  }
  void removeCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t) override {}
  void forEachPartition(PartitionFunctor&) override {}
  // The calls made outside the memory-map lock: the loader's own, one per record.
  std::vector<Call> loaderCalls() const {
    std::vector<Call> own;
    for (const Call& call : calls)
      if (!call.memoryMapLockHeld) own.push_back(call);
    return own;
  }
  std::vector<Call> calls;
};

// Settings a cacheable-range record is filled from; the run-mode word is recognisable.
class FixedCacheSettings : public CacheSettings {
 public:
  std::uint32_t partitionManagerMode() const override { return 0; }
  bool dynamicPreciseExceptions() const override { return false; }
  std::int32_t memoryConsistencyMode() const override { return 0; }
  std::uint32_t x87PrecisionType() const override { return 0; }
  std::uint32_t runModeWord() const override { return 0x5a5a; }
  bool threadSafeBorderCrossing() const override { return false; }
  const char* buildStamp() const override { return "test"; }
};

// An empty subject space with a thread context for the calling thread and the recording
// code manager; tearDown unmaps every area and empties the list again.
class SubjectSpace {
 public:
  void setUp() {
    targetDataCacheLineSize = 128;
    resetPageMapsForTesting();
    RangeMemoryManager::resetForTesting();
    theThreadManager = &threads;
    context = CommonThreadManager::createMainContext();
    threads.addContext(context);
    theCodeManager = &codeManager;
    installCacheSettings(&settings);
  }
  void tearDown() {
    for (RangeMemoryManager::VMArea* area = RangeMemoryManager::head()->next; area != RangeMemoryManager::tail();
         area = area->next) {
      munmap(reinterpret_cast<void*>(std::uint64_t{area->start}), area->length);
    }
    resetPageMapsForTesting();
    RangeMemoryManager::resetForTesting();
    theCodeManager = nullptr;
    threads.removeContext(context);
    theThreadManager = nullptr;
    installCacheSettings(nullptr);
  }

  TranslatorThreadManager threads;
  ThreadContext* context = nullptr;
  RecordingCodeManager codeManager;
  FixedCacheSettings settings;
};

}  // namespace elftest
