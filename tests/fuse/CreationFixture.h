#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "RecordingFuse.h"
#include "SyscallBench.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"

// The handler bench with a thread manager that holds the bench's thread, a process-emulation
// object, and two writable pages of subject memory at BASE.
class CreationFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t BASE = 0x32000000;
  static constexpr std::uint32_t PAGES = 0x2000;
  void SetUp() override {
    savedFuse = theFuse;
    theFuse = &fuse;
    bench.mapSubject(BASE, PAGES, true, true);
    savedManager = theThreadManager;
    theThreadManager = &threads;
    threads.addContext(context);
  }
  void TearDown() override {
    threads.removeContext(context);
    theThreadManager = savedManager;
    theFuse = savedFuse;
  }
  static std::uint32_t word(std::uint32_t address) { return syscallbench::Bench::load32(address); }
  static void setWord(std::uint32_t address, std::uint32_t value) { syscallbench::Bench::store32(address, value); }

  RecordingFuse fuse;
  BaseFuse* savedFuse = nullptr;
  syscallbench::Bench bench;
  ThreadContext* context = bench.context;
  SubjectConventions& conventions = bench.conventions;
  TranslatorThreadManager threads;
  CommonThreadManager* savedManager = nullptr;
};
