#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// The world fixture with a handler bench whose descriptor table has 64 slots, the working
// directory R/work, and host objects for escape symlinks: each made at a host path P of
// its own beside the world, with the world's link R + P whose text is P. Host objects and
// descriptors are removed afterwards.
class PathCallFixture : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    SubjectFileDescriptorTable* descriptors = table();
    acquireStaticLock(&descriptors->tableLock, bench.context);
    descriptors->resize(64);
    releaseStaticLock(&descriptors->tableLock, bench.context);
    makeDirectory("work");
    makeDirectory("tmp");
    ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  }

  void TearDown() override {
    for (int fd : openedDescriptors) close(fd);
    for (auto it = hostObjects.rbegin(); it != hostObjects.rend(); ++it) {
      if (rmdir(it->c_str()) != 0) unlink(it->c_str());
    }
    WorldFixture::TearDown();
  }

  SubjectFileDescriptorTable* table() { return getSubjectFileDescriptorTable(bench.context); }

  // A host path of this test's own below base (a directory of the host outside R).
  std::string hostPath(const std::string& name, const std::string& base = "/tmp") {
    return base + "/vexa-escape-" + std::to_string(getpid()) + "-" + name;
  }

  enum HostKind { HOST_DIRECTORY, HOST_FILE, HOST_LINK_TO_DIRECTORY, HOST_LINK_TO_FILE };

  // Makes the host object P (removed afterwards) and, unless linkText is "-", the world's
  // link R + P with that text ("" for P itself). Returns P.
  std::string escape(const std::string& name, HostKind kind, const std::string& linkText = "",
                     const std::string& base = "/tmp") {
    const std::string path = hostPath(name, base);
    if (kind == HOST_DIRECTORY) {
      EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    } else if (kind == HOST_FILE) {
      FILE* file = std::fopen(path.c_str(), "w");
      EXPECT_NE(file, nullptr) << path;
      if (file != nullptr) std::fclose(file);
    } else {
      const std::string target = escape(name + "-target", kind == HOST_LINK_TO_DIRECTORY ? HOST_DIRECTORY : HOST_FILE,
                                        "-", base);
      EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
    }
    hostObjects.push_back(path);
    if (linkText != "-") {
      makeDirectory(base.substr(1));
      const std::string text = linkText.empty() ? path : linkText;
      EXPECT_EQ(symlink(text.c_str(), (root + path).c_str()), 0) << path;
    }
    return path;
  }

  // An open descriptor of a host path, closed afterwards, with its entry installed.
  int openInstalled(const std::string& path, int flags, std::int32_t type = 0, const char* recorded = nullptr) {
    const int fd = open(path.c_str(), flags);
    EXPECT_GE(fd, 0) << path;
    if (fd < 0) return fd;
    openedDescriptors.push_back(fd);
    acquireStaticLock(&table()->tableLock, bench.context);
    table()->installEntry(fd, type, recorded != nullptr ? recorded : path.c_str());
    table()->entryOf(fd)->pathIsFixed = 1;
    releaseStaticLock(&table()->tableLock, bench.context);
    return fd;
  }

  syscallbench::Bench bench;
  std::vector<std::string> hostObjects;
  std::vector<int> openedDescriptors;
};

// Subject memory for the path calls through the call table: paths at PATH_A and PATH_B,
// records at OUT, a page without rights at HOLE.
constexpr std::uint32_t AREA = 0x10000;
constexpr std::uint32_t PATH_A = AREA;
constexpr std::uint32_t PATH_B = AREA + 0x1000;
constexpr std::uint32_t OUT = AREA + 0x2000;
constexpr std::uint32_t HOLE = AREA + 0x4000;

class SubjectPathCalls : public PathCallFixture {
 protected:
  void SetUp() override {
    PathCallFixture::SetUp();
    bench.mapSubject(AREA, HOLE - AREA, true, true);
    bench.mapSubject(HOLE, 0x1000, false, false);
  }

  // A NUL-terminated text at a subject address; returns the address.
  std::uint32_t put(std::uint32_t address, const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    bench.storeBytes(address, bytes);
    return address;
  }
  std::uint32_t pathA(const std::string& text) { return put(PATH_A, text); }
  std::uint32_t pathB(const std::string& text) { return put(PATH_B, text); }

  std::uint64_t statField(std::size_t offset, std::size_t width) {
    const std::vector<std::uint8_t> bytes = bench.loadBytes(OUT + offset, width);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
  }
  std::uint64_t statSize() { return statField(44, 8); }
  std::uint32_t statMode() { return static_cast<std::uint32_t>(statField(16, 4)); }
  std::uint64_t statInode() { return statField(88, 8); }
  std::uint32_t statLinks() { return static_cast<std::uint32_t>(statField(20, 4)); }

  std::string readSubject(std::uint32_t address, std::uint32_t count) {
    const std::vector<std::uint8_t> bytes = bench.loadBytes(address, count);
    return std::string(bytes.begin(), bytes.end());
  }

  struct stat lstatOf(const std::string& path) {
    struct stat status;
    std::memset(&status, 0, sizeof status);
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status;
  }
  bool exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
  }

  void keep(int fd) { openedDescriptors.push_back(fd); }
};

// What the recording special operations of a test saw.
struct Recorded {
  int calls = 0;
  std::string path;
  long number = 0;
};
inline Recorded recorded;

// A recording open: answers 99.
inline SyscallReturn recordOpen(ThreadContext*, SyscallError, const char* path, int flags, unsigned int) {
  ++recorded.calls;
  recorded.path = path;
  recorded.number = flags;
  return 99;
}
