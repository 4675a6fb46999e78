#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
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
