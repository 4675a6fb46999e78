#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../utilities/memoryManager/RecordingCodeManager.h"
#include "RecordingFuse.h"
#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/Fuse.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

// The memory calls' bench on top of the handler bench: the call numbers and mapping words
// the tests use, the area list read back, and the MemoryCalls fixture.
namespace memorycalls {

using syscallbench::Outcome;

using i386call::BRK, i386call::OLD_MMAP, i386call::MUNMAP, i386call::MPROTECT, i386call::MREMAP, i386call::MMAP2,
    i386call::REMAP_FILE_PAGES;
constexpr std::uint32_t PAGE = 0x1000;
constexpr std::uint32_t R = 1, W = 2, X = 4;
constexpr std::uint32_t SHARED = 0x01, PRIVATE = 0x02, FIXED = 0x10, ANON = 0x20, GROWSDOWN = 0x100,
                        LOCKED = 0x2000, NORESERVE = 0x4000;
constexpr std::uint32_t PROT_DOWN = 0x01000000, PROT_UP = 0x02000000;
constexpr std::uint32_t MAYMOVE = 1, REMAP_FIXED = 2;
constexpr std::uint32_t NO_FD = 0xFFFFFFFF;
constexpr std::uint32_t BREAK = 0x08100000;
constexpr std::uint32_t STACK_TOP = 0xBFFE0000, STACK_LIMIT = 0xBFDE0000;

struct Area {
  std::uint32_t start, length;
  bool read, write, execute, shared;
  MemoryMapType type;
  std::string name;
  std::uint64_t offset;
  bool fileBacked;
};

inline std::vector<Area> areas() {
  std::vector<Area> list;
  for (RangeMemoryManager::VMArea* a = RangeMemoryManager::head()->next; a != RangeMemoryManager::tail(); a = a->next) {
    list.push_back({a->start, a->length, a->read, a->write, a->execute, a->shared, a->type,
                    a->name != nullptr ? a->name : "", a->offset, a->fileBacked});
  }
  return list;
}

// The start and length of every area, in address order.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> extents() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> list;
  for (const Area& area : areas()) list.push_back({area.start, area.length});
  return list;
}
using Extents = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

inline const RangeMemoryManager::VMArea* areaAt(std::uint32_t address) {
  return RangeMemoryManager::findAreaContaining(address);
}

// The calls' bench: the process-emulation object with its break and the stack layout, a
// descriptor table of 64 slots, a recording code manager; every area left at the end is
// released from the mapper.
class MemoryCalls : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    savedFuse = theFuse;
    theFuse = &fuse;
    fuse.initialBreak = BREAK;
    fuse.currentBreak = BREAK;
    fuse.futureMappingsLocked = 0;
    Fuse::setSubjectStackTop(STACK_TOP);
    Fuse::setSubjectStackLimit(STACK_LIMIT);
    theCodeManager = &codeManager;
    SubjectFileDescriptorTable* t = table();
    acquireStaticLock(&t->tableLock, bench.context);
    t->resize(64);
    releaseStaticLock(&t->tableLock, bench.context);
  }
  void TearDown() override {
    for (const Area& area : areas()) {
      MemoryMapError error = 0;
      SoftwareMultiRangePosixMemoryMapper::releaseSubjectRange(bench.context, area.start, area.length, error);
    }
    RangeMemoryManager::resetForTesting();
    for (int fd : files) close(fd);
    theCodeManager = nullptr;
    theFuse = savedFuse;
    WorldFixture::TearDown();
  }

  SubjectFileDescriptorTable* table() { return getSubjectFileDescriptorTable(bench.context); }

  Outcome call(std::uint32_t number, std::initializer_list<std::uint32_t> arguments) {
    return bench.call(number, arguments);
  }
  // An anonymous private mapping at a fixed address with the rights given.
  void mapAt(std::uint32_t address, std::uint32_t length, std::uint32_t protection = R | W) {
    Outcome out = call(MMAP2, {address, length, protection, PRIVATE | ANON | FIXED, NO_FD, 0});
    ASSERT_FALSE(out.error) << out.value;
    ASSERT_EQ(out.eax, address);
  }
  // A file of `pages` pages in the world, page i filled with byte 'a' + i, open read-write
  // and entered in the table as a native file named by its subject path.
  int openFixture(std::uint32_t pages, std::int32_t type = FDT_NATIVE, bool pathIsFixed = true,
                  const char* name = "/fixture") {
    const std::string path = root + "/fixture";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    std::vector<char> page(PAGE);
    for (std::uint32_t i = 0; i < pages; ++i) {
      page.assign(PAGE, static_cast<char>('a' + i));
      EXPECT_EQ(write(fd, page.data(), PAGE), static_cast<ssize_t>(PAGE));
    }
    files.push_back(fd);
    acquireStaticLock(&table()->tableLock, bench.context);
    table()->installEntry(fd, type, name);
    table()->entryOf(fd)->pathIsFixed = pathIsFixed ? 1 : 0;
    releaseStaticLock(&table()->tableLock, bench.context);
    return fd;
  }

  syscallbench::Bench bench;
  RecordingFuse fuse;
  BaseFuse* savedFuse = nullptr;
  RecordingCodeManager codeManager;
  std::vector<int> files;
};

}  // namespace memorycalls
