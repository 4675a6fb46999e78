#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

// The process-emulation object with a checkSubjectPageAccess that records its calls and
// gives a chosen answer, installed as theFuse for the life of the fixture below.
class RecordingFuse : public Fuse {
 public:
  int checkSubjectPageAccess(ThreadContext* context, std::uint32_t address) override {
    pageChecks.push_back({context, address});
    return answer;
  }
  struct PageCheck {
    ThreadContext* context;
    std::uint32_t address;
  };
  std::vector<PageCheck> pageChecks;
  int answer = 0;
};

// A subject thread, an empty area list and the recording object.
class SubjectMemoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedFuse = theFuse;
    theFuse = &fuse;
    RangeMemoryManager::resetForTesting();
    context = new ThreadContext();
    context->initialise();
    context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  }
  void TearDown() override {
    delete context;
    RangeMemoryManager::resetForTesting();
    theFuse = savedFuse;
  }
  static void area(std::uint32_t start, std::uint32_t length, bool read, bool write, bool execute,
                   MemoryMapType type = MEMORY_MAP_ORDINARY, const char* name = nullptr) {
    RangeMemoryManager::recordMappingInRange(start, length, read, write, execute, type, false, name, 0, 0, -1, 0);
  }

  BaseFuse* savedFuse = nullptr;
  RecordingFuse fuse;
  ThreadContext* context = nullptr;
};
