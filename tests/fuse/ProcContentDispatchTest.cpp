// The contents of the emulated /proc files by path id, and the own-process provider's
// choice for each kind of name: contents at open or per read, the host's files, EISDIR.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/SubjectLinuxProc.h"

namespace {

// Directories, links and the names without contents have no generator: asking for them
// is an internal error.
TEST(ProcContentDispatch, IdsWithoutAGeneratorAreAnInternalError) {
  const int ids[] = {0, 4, 10, 11, 12, 13, 14, 18, 19, 22, 28, 29, 30, 31, 32, 33, 37, 40, 41, 42, 48, 49, 55, 56, 57, 59};
  for (int id : ids) {
    int length = 0;
    EXPECT_EXIT(ProcEmulation::getProcData(getpid(), true, "/proc/self/x", id, &length), ::testing::ExitedWithCode(1),
                "Reached default case\\.")
        << id;
  }
}

class SubjectProvider : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    bench.registerWithThreadManager();
    makeDirectory("bin");
    FILE* file = std::fopen((root + "/bin/prog").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("the program's bytes", file);
    std::fclose(file);
    program = new Fuse((root + "/bin/prog").c_str());
    savedFuse = theFuse;
    theFuse = program;
  }
  void TearDown() override {
    theFuse = savedFuse;
    delete program;
    WorldFixture::TearDown();
  }
  std::string pread(const char* path, off_t offset = 0) {
    char buffer[256] = {};
    flag = 0;
    const int result = SubjectLinuxProc::doPread(getpid(), error, geteuid(), path, buffer, sizeof buffer - 1, offset);
    if (flag != 0) return "errno " + std::to_string(result);
    return std::string(buffer, static_cast<std::size_t>(result));
  }

  syscallbench::Bench bench;
  Fuse* program = nullptr;
  BaseFuse* savedFuse = nullptr;
  int flag = 0;
  SyscallError error{&flag, nullptr};
};

TEST_F(SubjectProvider, EachKindOfName) {
  // Contents made at open: validation alone makes nothing; the others have none at open.
  EXPECT_EQ(SubjectLinuxProc::doOpen(getpid(), error, 0, "/proc/self/status", nullptr), 0);
  EXPECT_EQ(SubjectLinuxProc::doOpen(getpid(), error, 0, "/proc/self/cmdline", nullptr), -1);
  EXPECT_EQ(SubjectLinuxProc::doOpen(getpid(), error, 0, "/proc/self/fd", nullptr), -1);
  EXPECT_EQ(flag, 0);
  char* data = nullptr;
  const int size = SubjectLinuxProc::doOpen(getpid(), error, 0, "/proc/version", &data);
  std::unique_ptr<char[]> owned(data);
  ASSERT_GT(size, 0);
  EXPECT_EQ(std::string(data, 6), "Linux ");
  // The program file for exe, at an offset.
  EXPECT_EQ(pread("/proc/self/exe", 4), "program's bytes");
  // Directories and the directory links.
  for (const char* directory : {"/proc", "/proc/self", "/proc/self/cwd", "/proc/self/root", "/proc/self/fdinfo",
                                "/proc/self/task", "/proc/net"})
    EXPECT_EQ(pread(directory), "errno " + std::to_string(EISDIR)) << directory;
  EXPECT_EQ(pread("/proc/kcore"), "errno " + std::to_string(ENOENT));
  // Contents per read, from an offset; nothing beyond the end.
  const std::string release = pread("/proc/sys/kernel/osrelease");
  ASSERT_GT(release.size(), 2u);
  EXPECT_EQ(pread("/proc/sys/kernel/osrelease", 2), release.substr(2));
  EXPECT_EQ(pread("/proc/sys/kernel/osrelease", 4096), "");
  EXPECT_EQ(pread("/proc/self/cmdline", -1), "errno " + std::to_string(EINVAL));
  // Only directories are listed.
  char records[512];
  flag = 0;
  EXPECT_EQ(SubjectLinuxProc::doGenericGetdents(getpid(), error, 0, "/proc/self/status", -1, records, 512, true),
            ENOTDIR);
  flag = 0;
  // ".", "..", current, exec, fscreate, keycreate, prev and sockcreate in 64-bit records.
  EXPECT_EQ(SubjectLinuxProc::doGenericGetdents(getpid(), error, 0, "/proc/self/attr", -1, records, 512, true), 224);
  EXPECT_EQ(flag, 0);
}

}  // namespace
