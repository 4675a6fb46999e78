#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "HostCallRecorder.h"
#include "SyscallBench.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/Fuse.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/StaticLock.h"

// The handler bench with the process-emulation object installed, a read-write page with
// nothing mapped after it, a readable page, and (for ioctl) descriptors entered in the
// subject's table with a chosen kind.
class SubjectCallFixture : public ::testing::Test {
 public:
  static constexpr std::uint32_t IOCTL = i386call::IOCTL;
  static constexpr std::uint32_t PAGE = 0x10000;
  static constexpr std::uint32_t PAGE_END = PAGE + 0x1000;
  static constexpr std::uint32_t READ_ONLY = 0x20000;
  static constexpr std::uint32_t UNMAPPED = 0x30000;

 protected:

  void SetUp() override {
    savedFuse = theFuse;
    theFuse = &fuse;
    bench.mapSubject(PAGE, 0x1000, true, true);
    bench.mapSubject(READ_ONLY, 0x1000, true, false);
  }
  void TearDown() override { theFuse = savedFuse; }

  // Enters fd in the subject's table with that kind (the host descriptor need not exist).
  void hold(int fd, std::int32_t kind) {
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
    acquireStaticLock(&table->tableLock, bench.context);
    if (static_cast<std::uint32_t>(fd) >= table->slotCount) table->resize(static_cast<std::uint32_t>(fd) + 1);
    table->installEntry(fd, kind, "held");
    releaseStaticLock(&table->tableLock, bench.context);
  }

  void forget(int fd) {
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
    acquireStaticLock(&table->tableLock, bench.context);
    if (table->entryOf(fd) != nullptr) table->releaseEntry(fd);
    releaseStaticLock(&table->tableLock, bench.context);
  }

  syscallbench::Outcome ioctl(int fd, std::uint32_t request, std::uint32_t argument) {
    return bench.call(IOCTL, {static_cast<std::uint32_t>(fd), request, argument});
  }

  syscallbench::Bench bench;
  Fuse fuse;
  BaseFuse* savedFuse = nullptr;
};
