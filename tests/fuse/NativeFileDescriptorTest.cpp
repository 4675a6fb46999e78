// The pass-through operations: the descriptor family with its table updates, fcntl's
// command classes, the target-path and host-path families and the fixed answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/SpecialFileTypes.h"

namespace {

class NativeFileDescriptorTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    table()->resize(256);
    makeFile("file");
    file = open((root + "/file").c_str(), O_RDWR);
    ASSERT_GE(file, 0);
    table()->installEntry(file, FDT_NATIVE, "/file");
  }
  void TearDown() override {
    close(file);
    WorldFixture::TearDown();
  }
  SubjectFileDescriptorTable* table() { return getSubjectFileDescriptorTable(bench.context); }

  syscallbench::Bench bench;
  int file = -1;
  int flag = 0;
  SyscallError error{&flag, nullptr};
};

TEST_F(NativeFileDescriptorTest, DupDup2AndCloseKeepTheTableInStep) {
  SubjectFileDescriptor* entry = table()->slots[file];
  // dup2 onto itself: fd back, nothing changed.
  EXPECT_EQ(doNativeDup2(bench.context, error, file, file), file);
  EXPECT_EQ(entry->referenceCount, 1u);
  // Two numbers share the entry; dup2 of another file onto one of them lowers its count.
  int copy = doNativeDup(bench.context, error, file);
  ASSERT_GE(copy, 0);
  EXPECT_EQ(table()->slots[copy], entry);
  EXPECT_EQ(entry->referenceCount, 2u);
  int other = open("/dev/null", O_RDONLY);
  table()->installEntry(other, FDT_DEV_NULL, "/dev/null");
  EXPECT_EQ(doNativeDup2(bench.context, error, other, copy), copy);
  EXPECT_EQ(entry->referenceCount, 1u);
  EXPECT_EQ(table()->slots[copy], table()->slots[other]);
  EXPECT_EQ(table()->slots[other]->referenceCount, 2u);
  // close of one of two sharing numbers keeps the entry for the other.
  EXPECT_EQ(doNativeClose(bench.context, error, copy), 0);
  EXPECT_EQ(table()->slots[copy], nullptr);
  EXPECT_EQ(table()->slots[other]->referenceCount, 1u);
  EXPECT_EQ(flag, 0);
  // Failed host calls change no table.
  EXPECT_EQ(doNativeClose(bench.context, error, copy), EBADF);
  EXPECT_EQ(flag, 1);
  flag = 0;
  EXPECT_EQ(doNativeDup2(bench.context, error, copy, other), EBADF);
  EXPECT_EQ(flag, 1);
  EXPECT_NE(table()->slots[other], nullptr);
  EXPECT_EQ(table()->tableLock, 0u);
  doNativeClose(bench.context, error, other);
}

TEST_F(NativeFileDescriptorTest, FcntlCommandClasses) {
  // F_DUPFD and F_DUPFD_CLOEXEC: a new number sharing the entry.
  for (const int command : {F_DUPFD, F_DUPFD_CLOEXEC}) {
    const int made = doNativeFcntl64(bench.context, error, file, command, 100);
    ASSERT_GE(made, 100) << command;
    EXPECT_EQ(table()->slots[made], table()->slots[file]);
    EXPECT_EQ(fcntl(made, F_GETFD), command == F_DUPFD_CLOEXEC ? FD_CLOEXEC : 0);
    doNativeClose(bench.context, error, made);
  }
  // Descriptor flags straight to the host.
  EXPECT_EQ(doNativeFcntl64(bench.context, error, file, F_SETFD, FD_CLOEXEC), 0);
  EXPECT_EQ(doNativeFcntl64(bench.context, error, file, F_GETFD, 0), FD_CLOEXEC);
  EXPECT_EQ(doNativeFcntl64(bench.context, error, file, F_GETFL, 0) & O_ACCMODE, O_RDWR);
  // Lock commands go through the interruptible call: a pending signal gives EINTR.
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  bench.context->interruptPending = 1;
  EXPECT_EQ(doNativeFcntl64(bench.context, error, file, F_SETLK, reinterpret_cast<long>(&lock)), EINTR);
  EXPECT_EQ(flag, 1);
  bench.context->interruptPending = 0;
  bench.context->syscallInterrupted = 0;
  flag = 0;
  EXPECT_EQ(doNativeFcntl64(bench.context, error, file, F_GETLK, reinterpret_cast<long>(&lock)), 0);
  EXPECT_EQ(flag, 0);
  // Other commands get the host's own answer.
  EXPECT_EQ(doNativeFcntl64(bench.context, error, file, 12345, 0), EINVAL);
  EXPECT_EQ(flag, 1);
}

TEST_F(NativeFileDescriptorTest, HostPathsLeaveTheWorld) {
  // A file only the world has is missing on the host; one only the host has is found.
  makeDirectory("var/run");
  makeFile("var/run/utmp");
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  methods[FST_STAT] = reinterpret_cast<SpecialFileOperation>(static_cast<FstStatOperation>(&doGenericHostStat));
  ScopedSpecialFileMethods hook(SPECIAL_ROW_UtmpFileDescriptor, methods.data());
  struct stat status;
  SyscallReturn result = 0;
  bool hostHasUtmp = access("/var/run/utmp", F_OK) == 0;
  EXPECT_TRUE(dispatchSpecialFileStat(bench.context, error, &result, (root + "/var/run/utmp").c_str(), &status));
  EXPECT_EQ(flag, hostHasUtmp ? 0 : 1);
  if (!hostHasUtmp) EXPECT_EQ(result, ENOENT);
  flag = 0;
  struct stat host;
  ASSERT_EQ(stat("/proc/version", &host), 0);
  EXPECT_EQ(doGenericHostStat(bench.context, error, (root + "/proc/version").c_str(), &status), 0);
  EXPECT_EQ(status.st_ino, host.st_ino);
  // The target-path family keeps the world's path.
  makeLink("target-text", "link");
  char text[64] = {};
  EXPECT_EQ(doGenericReadlink(bench.context, error, (root + "/link").c_str(), text, sizeof text), 11);
  EXPECT_STREQ(text, "target-text");
}

TEST_F(NativeFileDescriptorTest, UtimeWithAndWithoutTimes) {
  // The host file is R/stamped, reached through the target path R + R/stamped.
  makeFile("stamped");
  std::string path = root + "/stamped";
  std::string target = root + path;
  struct utimbuf times = {1000000, 2000000};
  EXPECT_EQ(doGenericHostUtime(bench.context, error, target.c_str(), &times), 0);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_atim.tv_sec, 1000000);
  EXPECT_EQ(status.st_mtim.tv_sec, 2000000);
  EXPECT_EQ(status.st_mtim.tv_nsec, 0);
  std::time_t before = std::time(nullptr);
  EXPECT_EQ(doGenericHostUtime(bench.context, error, target.c_str(), nullptr), 0);
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_GE(status.st_atim.tv_sec, before);
  EXPECT_GE(status.st_mtim.tv_sec, before);
  EXPECT_EQ(flag, 0);
}

TEST_F(NativeFileDescriptorTest, FixedAnswers) {
  for (int row = 0; row < SPECIAL_FILE_TYPE_COUNT; ++row) {
    SpecialFileOperation splice = specialFileTypeTable.getMethod[row](FST_SPLICE);
    if (row == SPECIAL_ROW_InvalidFileDescriptor) {
      EXPECT_EQ(splice, nullptr);
      continue;
    }
    ASSERT_NE(splice, nullptr) << specialFileTypeTable.getTypeName[row]();
    flag = 0;
    EXPECT_EQ(reinterpret_cast<FstSpliceOperation>(splice)(bench.context, error, 3, nullptr, 4, nullptr, 1, 0), EINVAL);
    EXPECT_EQ(flag, 1);
  }
  flag = 0;
  SyscallReturn result = 0;
  std::string devLog = root + "/dev/log";
  EXPECT_TRUE(dispatchSpecialFileSetxattr(bench.context, error, &result, devLog.c_str(), "user.a", "v", 1, 0));
  EXPECT_EQ(result, EOPNOTSUPP);
  EXPECT_TRUE(dispatchSpecialFileListxattr(bench.context, error, &result, devLog.c_str(), nullptr, 0));
  EXPECT_EQ(result, EOPNOTSUPP);
  EXPECT_EQ(flag, 1);
}

}  // namespace
