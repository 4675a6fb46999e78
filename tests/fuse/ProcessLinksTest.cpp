// The links of process directories below the world's /proc (an escape symlink to the
// host's): the subject's own process has them inside the world, process 1's root needs
// root, every other process's are refused; and no path leaves the world.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/TargetLinuxProc.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "tests/fuse/I386CallNumbers.h"

namespace processLinksTest {

namespace {

using namespace i386call;

constexpr std::uint32_t DIRECTORY = 0x10000;
constexpr std::uint32_t FDCWD = static_cast<std::uint32_t>(-100);

class ProcessLinks : public SubjectPathCalls {
 protected:
  void SetUp() override {
    SubjectPathCalls::SetUp();
    bench.registerWithThreadManager();
    makeLink("/proc", "proc");
    makeDirectory("bin");
    makeFile("bin/prog");
    savedLinks = FuseLinks::procLinkTargetPath;
    FuseLinks::procLinkTargetPath = &ProcEmulation::procLinkTargetPath;
    program = new Fuse((root + "/bin/prog").c_str());
    savedFuse = theFuse;
    theFuse = program;
    // A file beside the world that no call may reach.
    canary = root + "-canary";
    FILE* file = std::fopen(canary.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }
  void TearDown() override {
    theFuse = savedFuse;
    FuseLinks::procLinkTargetPath = savedLinks;
    delete program;
    unlink(canary.c_str());
    SubjectPathCalls::TearDown();
  }

  // The inode the subject's open of a path reaches, or minus the errno.
  long openedInode(const std::string& path, std::uint32_t flags = 0) {
    const syscallbench::Outcome outcome = bench.call(OPEN, {pathA(path), flags, 0});
    if (outcome.error) return -outcome.value;
    keep(static_cast<int>(outcome.value));
    struct stat status;
    if (fstat(static_cast<int>(outcome.value), &status) != 0) return -1000;
    return static_cast<long>(status.st_ino);
  }
  long inodeOf(const std::string& path) { return static_cast<long>(lstatOf(path).st_ino); }
  std::string readlinkOf(const std::string& path) {
    bench.fill(OUT, 0x200, 0);
    const syscallbench::Outcome outcome = bench.call(READLINK, {pathA(path), OUT, 0x200});
    if (outcome.error) return "errno " + std::to_string(outcome.value);
    return readSubject(OUT, static_cast<std::uint32_t>(outcome.value));
  }

  Fuse* program = nullptr;
  BaseFuse* savedFuse = nullptr;
  int (*savedLinks)(const char*, bool, char*, std::size_t) = nullptr;
  std::string canary;
};

TEST_F(ProcessLinks, TheOwnProcessHasItsLinksInsideTheWorld) {
  makeDirectory("work/d");
  makeFile("work/x");
  makeFile("work/d/x");
  const int directory = openInstalled(root + "/work/d", O_RDONLY | O_DIRECTORY);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  keep(ends[0]);
  keep(ends[1]);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(ends[0], FDT_PIPE, "pipe:[1]");
  releaseStaticLock(&table()->tableLock, bench.context);
  struct stat pipeStatus;
  ASSERT_EQ(fstat(ends[0], &pipeStatus), 0);
  const std::string pid = std::to_string(getpid());
  const std::string tid = std::to_string(syscall(SYS_gettid));
  struct Case {
    std::string path;
    std::uint32_t flags;
    long inode;  // or minus the errno
  };
  const Case cases[] = {
      {"/proc/self/exe", 0, inodeOf(root + "/bin/prog")},
      {"/proc/" + pid + "/exe", 0, inodeOf(root + "/bin/prog")},
      {"/proc/thread-self/root", DIRECTORY, inodeOf(root)},
      {"/proc/self/task/" + tid + "/root", DIRECTORY, inodeOf(root)},
      {"/proc/" + tid + "/root/bin/prog", 0, inodeOf(root + "/bin/prog")},
      {"/proc/self/cwd/x", 0, inodeOf(root + "/work/x")},
      {"/proc/self/fd/" + std::to_string(directory) + "/x", 0, inodeOf(root + "/work/d/x")},
      {"/proc/self/fd/" + std::to_string(ends[0]), 0x800, static_cast<long>(pipeStatus.st_ino)},
      {"/proc/self/fd/60", 0, -ENOENT},
      {"/proc/self/fd/" + std::to_string(ends[0]) + "/x", 0, -ENOTDIR},
      {"/proc/self/exe/x", 0, -ENOTDIR},
      {"/proc/1/root", DIRECTORY, inodeOf(root)},
  };
  for (const Case& c : cases) EXPECT_EQ(openedInode(c.path, c.flags), c.inode) << c.path;

  EXPECT_EQ(readlinkOf("/proc/self/exe"), "/bin/prog");
  EXPECT_EQ(readlinkOf("/proc/" + pid + "/exe"), "/bin/prog");
  EXPECT_EQ(readlinkOf("/proc/self/root"), "/");
  EXPECT_EQ(readlinkOf("/proc/self/cwd"), "/work");
  EXPECT_EQ(readlinkOf("/proc/self/fd/" + std::to_string(directory)), "/work/d");
  EXPECT_EQ(readlinkOf("/proc/self/fd/60"), "errno " + std::to_string(ENOENT));
}

TEST_F(ProcessLinks, OtherProcessesRootAndExeAreRefused) {
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  const pid_t sleeper = fork();
  if (sleeper == 0) {
    pause();
    _exit(0);
  }
  const std::string other = "/proc/" + std::to_string(sleeper);
  EXPECT_EQ(openedInode(other + "/root", DIRECTORY), -EACCES);
  // Its working directory is left to the host's link, read inside the world.
  char directory[4096];
  ASSERT_NE(getcwd(directory, sizeof directory), nullptr);
  EXPECT_EQ(openedInode(other + "/cwd", DIRECTORY), inodeOf(directory));
  EXPECT_EQ(readlinkOf(other + "/exe"), "errno " + std::to_string(EACCES));
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);

  // Process 1's root is the world's root for root only.
  const pid_t child = fork();
  if (child == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(100);
    _exit(openedInode("/proc/1/root", DIRECTORY) == -EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A directory change to process 1's working directory or root (trailing slashes too) is
// its provider's, which refuses it; every other call reaches the world's root, and a
// directory task of process 1 can be entered.
TEST_F(ProcessLinks, ProcessOnesCwdAndRootCannotBeEntered) {
  const FuseLinks::ProcOwnResolver savedChdir = FuseLinks::procInitChdir;
  const auto savedKind = FuseLinks::procProcessKind;
  FuseLinks::procInitChdir = &TargetLinuxProc::doChdir;
  FuseLinks::procProcessKind = &ProcessInformation::kindOf;
  for (const char* path : {"/proc/1/cwd", "/proc/1/cwd/", "/proc/1/root//"})
    EXPECT_TRUE(bench.call(CHDIR, {pathA(path)}).failedWith(EACCES)) << path;
  const syscallbench::Outcome task = bench.call(CHDIR, {pathA("/proc/1/task")});
  EXPECT_FALSE(task.error) << task.value;
  FuseLinks::procInitChdir = savedChdir;
  FuseLinks::procProcessKind = savedKind;
  EXPECT_EQ(openedInode("/proc/1/cwd/", DIRECTORY), inodeOf(root));
  EXPECT_EQ(openedInode("/proc/1/root/bin/prog"), inodeOf(root + "/bin/prog"));
}

TEST_F(ProcessLinks, NoPathLeavesTheWorld) {
  makeDirectory("jail");
  makeDirectory("outside/deeper");
  makeLink("/", "work/rootlink");
  makeLink("../../../../../../../..", "work/climb");
  const std::string host = escape("dir", HOST_DIRECTORY);
  // The canary's path from the host's root, and its name beside the world.
  const std::string fromRoot = canary.substr(1);
  const std::string name = canary.substr(canary.rfind('/') + 1);
  const std::string up = "../../../../../../../../";
  const std::string forms[] = {
      "/" + up + fromRoot,
      up + fromRoot,
      "rootlink/" + up + fromRoot,
      "climb/" + fromRoot,
      "/proc/self/root/" + up + fromRoot,
      "/proc/self/root" + canary,
      "/proc/1/root/" + up + fromRoot,
      "/proc/self/cwd/" + up + fromRoot,
  };
  for (const std::string& form : forms) EXPECT_LT(openedInode(form), 0) << form;
  EXPECT_EQ(openedInode("/../" + name), -ENOENT);

  // Below a root moved by chroot, also from a working directory outside it.
  ASSERT_EQ(bench.call(CHROOT, {pathA("/jail")}).value, 0);
  ASSERT_EQ(::chdir((root + "/outside/deeper").c_str()), 0);
  EXPECT_LT(openedInode(up + fromRoot), 0);
  EXPECT_LT(openedInode("/proc/self/root/" + up + fromRoot), 0);
  WorldFixture::setRoots(root.c_str(), root.c_str());
  ASSERT_EQ(bench.call(CHROOT, {pathA(host)}).value, 0);
  EXPECT_LT(openedInode(up + fromRoot), 0);
  WorldFixture::setRoots(root.c_str(), root.c_str());

  // A descriptor of the root, reached through /proc, keeps its relative paths inside.
  const syscallbench::Outcome top = bench.call(OPEN, {pathA("/proc/self/root"), DIRECTORY, 0});
  ASSERT_FALSE(top.error) << top.value;
  keep(static_cast<int>(top.value));
  const syscallbench::Outcome below =
      bench.call(OPENAT, {static_cast<std::uint32_t>(top.value), pathA(up + fromRoot), 0, 0});
  EXPECT_TRUE(below.error) << below.value;
  if (!below.error) keep(static_cast<int>(below.value));
}

}  // namespace

}  // namespace processLinksTest
