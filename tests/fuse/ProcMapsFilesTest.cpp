// maps and smaps made from a test area list: the i386 kernel's columns, the named areas,
// file names as the subject sees them and the vDSO line last.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcFilesFixture.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// The mapped program's device as the host's stat tells it: above 0xffff, so that only its
// two low bytes show.
constexpr dev_t PROGRAM_DEVICE = 0x10803;

int statProgramOnly(const char* path, struct stat* status) {
  const std::size_t length = std::strlen(path);
  if (length >= 9 && std::strcmp(path + length - 9, "/bin/prog") == 0) {
    std::memset(status, 0, sizeof *status);
    status->st_dev = PROGRAM_DEVICE;
    return 0;
  }
  errno = ENOENT;
  return -1;
}

// The columns of a line padded to the name's column.
std::string padded(const std::string& columns) { return columns + std::string(49 - columns.size(), ' '); }

class ProcMaps : public ProcFiles {
 protected:
  void SetUp() override {
    ProcFiles::SetUp();
    RangeMemoryManager::resetForTesting();
    const std::string program = root + "/bin/prog";
    const std::string gone = root + "/lib/gone.so";
    record(0x08048000, 0x1000, "r-x", MEMORY_MAP_IMAGE_SEGMENT, program.c_str(), 77, 0x100002000ull);
    record(0x0804a000, 0x21000, "rw-", MEMORY_MAP_HEAP, nullptr, 0, 0);
    record(0x40000000, 0x2000, "r--", MEMORY_MAP_ORDINARY, nullptr, 0, 0);
    record(0x40010000, 0x1000, "r--", MEMORY_MAP_ORDINARY, gone.c_str(), 5, 0x3000);
    record(0x40020000, 0x1000, "rws", MEMORY_MAP_ORDINARY, "/outside/data", 6, 0);
    record(0x40030000, 0x1000, "r--", MEMORY_MAP_ORDINARY, "", 0, 0);
    record(0xbffdf000, 0x21000, "rw-", MEMORY_MAP_STACK, nullptr, 0, 0);
  }
  void TearDown() override {
    RangeMemoryManager::resetForTesting();
    ProcFiles::TearDown();
  }

  static void record(std::uint32_t start, std::uint32_t length, const char* rights, MemoryMapType type,
                     const char* name, std::uint64_t inode, std::uint64_t offset) {
    RangeMemoryManager::recordMappingInRange(start, length, rights[0] == 'r', rights[1] == 'w', rights[2] == 'x',
                                             type, rights[2] == 's', name, 0, inode, -1, offset);
  }

  ScopedLink<decltype(SyscallLinks::statMappedFile)> statLink{SyscallLinks::statMappedFile, &statProgramOnly};
};

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST_F(ProcMaps, EveryAreaInTheI386Columns) {
  const std::string text = contents([](int* length) { return ProcEmulation::getProcMapsData(length); });
  const std::vector<std::string> expected = {
      // a 64-bit offset shows its low 32 bits; device 0x10803 shows 08:03
      padded("08048000-08049000 r-xp 00002000 08:03 77") + "/bin/prog",
      padded("0804a000-0806b000 rw-p 0804a000 00:00 0") + "[heap]",
      // an anonymous area ends after the inode with one blank
      "40000000-40002000 r--p 00000000 00:00 0 ",
      // stat failed: the name stays, the device is 00:00
      padded("40010000-40011000 r--p 00003000 00:00 5") + "/lib/gone.so",
      // a name outside the world shows unchanged
      padded("40020000-40021000 rw-s 00000000 00:00 6") + "/outside/data",
      // an empty name is no name
      "40030000-40031000 r--p 00000000 00:00 0 ",
      padded("bffdf000-c0000000 rw-p bffdf000 00:00 0") + "[stack]",
      padded("ffffe000-fffff000 ---p 00000000 00:00 0") + "[vdso]",
  };
  EXPECT_EQ(linesOf(text), expected);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(ProcMaps, SmapsGivesEachAreaItsSizesAndItsLengthIsWhatItPrints) {
  int length = 0;
  char* raw = ProcEmulation::getProcSmapsData(&length);
  ASSERT_NE(raw, nullptr);
  const std::string text(raw, static_cast<std::size_t>(length));
  EXPECT_EQ(std::strlen(raw), static_cast<std::size_t>(length));
  delete[] raw;

  const std::vector<std::string> lines = linesOf(text);
  ASSERT_EQ(lines.size(), 8u * 9u);
  EXPECT_EQ(lines[0], padded("08048000-08049000 r-xp 00002000 08:03 77") + "/bin/prog");
  // the anonymous area's first line is filled to the name's column
  EXPECT_EQ(lines[18], padded("40000000-40002000 r--p 00000000 00:00 0"));
  const std::vector<std::string> heap(lines.begin() + 9, lines.begin() + 18);
  const std::vector<std::string> expected = {padded("0804a000-0806b000 rw-p 0804a000 00:00 0") + "[heap]",
                                             "Size:               132 kB",
                                             "Rss:                132 kB",
                                             "Shared_Clean:         0 kB",
                                             "Shared_Dirty:         0 kB",
                                             "Private_Clean:      132 kB",
                                             "Private_Dirty:        0 kB",
                                             "Referenced:         132 kB",
                                             "Swap:                 0 kB"};
  EXPECT_EQ(heap, expected);
  EXPECT_EQ(lines[63], padded("ffffe000-fffff000 ---p 00000000 00:00 0") + "[vdso]");
  EXPECT_EQ(lines[64], "Size:                 4 kB");
}

}  // namespace
