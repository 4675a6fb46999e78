// The memory file of a process under /proc, against a child that holds known words below
// 4 GiB and a recording fake of the host-level stop and resume.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "utilities/common/ScopedLink.h"

namespace {

// A page of the child's below 4 GiB, and the last page below 4 GiB with an inaccessible
// page above it (as the translator keeps one there).
constexpr std::uintptr_t AREA = 0x30000000;
constexpr std::uintptr_t TOP_PAGE = 0xfffff000;
constexpr std::uint32_t CHILD_WORD = 0xc0ffee11;

struct FakeHost {
  static inline std::vector<std::string> calls;
  static inline int resumeError = 0;
  static int stop(pid_t pid) {
    calls.push_back("stop " + std::to_string(pid));
    return 0;
  }
  static int resume(pid_t pid) {
    calls.push_back("resume " + std::to_string(pid));
    return resumeError;
  }
};

const HostPtrace::Calls fakeCalls = [] {
  HostPtrace::Calls calls = HostPtrace::standInCalls;
  calls.stop = &FakeHost::stop;
  calls.resume = &FakeHost::resume;
  return calls;
}();

std::uint64_t startedAtTwo(int) { return 2; }

class ProcMemFile : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    getSubjectFileDescriptorTable(bench.context)->resize(256);
    saved = bench.context->ptraceStatus;
    bench.context->ptraceStatus = &tracer;
    FakeHost::calls.clear();
    FakeHost::resumeError = 0;
    HostPtrace::replace(&fakeCalls);
    area = mmap(reinterpret_cast<void*>(AREA), 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                -1, 0);
    ASSERT_EQ(area, reinterpret_cast<void*>(AREA));
    std::memset(area, 0x5a, 0x1000);
    // The child writes its own word, maps the top page, tells, and sleeps until killed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    child = fork();
    if (child == 0) {
      std::memcpy(area, &CHILD_WORD, sizeof CHILD_WORD);
      void* top = mmap(reinterpret_cast<void*>(TOP_PAGE), 0x2000, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      if (top != reinterpret_cast<void*>(TOP_PAGE)) _exit(2);
      std::memset(top, 0x77, 0x2000);
      mprotect(reinterpret_cast<void*>(TOP_PAGE + 0x1000), 0x1000, PROT_NONE);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      for (;;) pause();
    }
    close(ready[1]);
    char started = 0;
    ASSERT_EQ(read(ready[0], &started, 1), 1);
    close(ready[0]);
  }
  void TearDown() override {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    munmap(area, 0x1000);
    HostPtrace::replace(nullptr);
    bench.context->ptraceStatus = saved;
    WorldFixture::TearDown();
  }

  int open(const std::string& hostPath, int flags = O_RDONLY) {
    const std::string target = root + hostPath;
    flag = 0;
    const SyscallReturn fd = ProcMemFileDescriptor::doOpen(bench.context, error, target.c_str(), flags, 0);
    return flag != 0 ? -1 : static_cast<int>(fd);
  }
  std::string childPath() const { return "/proc/" + std::to_string(child) + "/mem"; }

  syscallbench::Bench bench;
  int flag = 0;
  SyscallError error{&flag, nullptr};
  PtraceStatus tracer;
  PtraceStatus* saved = nullptr;
  void* area = nullptr;
  pid_t child = 0;
};

TEST_F(ProcMemFile, ReadsTheSubjectMemoryOfTraceesOnly) {
  const int fd = open(childPath(), O_RDWR);
  ASSERT_GE(fd, 0) << fd;
  EXPECT_EQ(getSubjectFileDescriptorTable(bench.context)->lookupType(fd), FDT_PROC_MEM);
  const std::string self = "/proc/" + std::to_string(getpid()) + "/mem";
  const int own = open(self);
  ASSERT_GE(own, 0);
  const int task = open("/proc/" + std::to_string(child) + "/task/" + std::to_string(child) + "/mem");
  ASSERT_GE(task, 0);
  EXPECT_EQ(getSubjectFileDescriptorTable(bench.context)->lookupType(task), FDT_PROC_MEM);
  EXPECT_EQ(getSubjectFileDescriptorTable(bench.context)->entryOf(task)->processId, static_cast<std::uint32_t>(child));
  // Process 1's file, as an entry that names it (this host may refuse to open its own).
  const int init = open(childPath());
  ASSERT_GE(init, 0);
  getSubjectFileDescriptorTable(bench.context)->entryOf(init)->processId = 1;
  const std::string stopped = "stop " + std::to_string(child);
  const std::string resumed = "resume " + std::to_string(child);
  struct Row {
    const char* what;
    int fd;
    bool tracee;
    std::uint64_t offset;
    std::size_t count;
    SyscallReturn result;  // bytes read, or the errno
    bool failed;
    std::uint32_t word;  // the first word read, when any
    std::vector<std::string> calls;
  };
  const std::vector<Row> rows = {
      {"a running tracee: stopped for the read, resumed", fd, true, AREA, 4, 4, false, CHILD_WORD, {stopped, resumed}},
      {"the task form of the same file", task, true, AREA, 4, 4, false, CHILD_WORD, {stopped, resumed}},
      {"a running process that is no tracee", fd, false, AREA, 4, EIO, true, 0, {}},
      {"this process's own file", own, true, AREA, 4, EIO, true, 0, {}},
      {"an unmapped address", fd, true, 0x40000000, 4, EIO, true, 0, {stopped, resumed}},
      {"at 4 GiB", fd, true, std::uint64_t{1} << 32, 4, EIO, true, 0, {}},
      {"a read that would cross 4 GiB stops there", fd, true, TOP_PAGE + 0xff0, 64, 16, false, 0x77777777,
       {stopped, resumed}},
  };
  std::vector<std::uint8_t> buffer(0x1000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeHost::calls.clear();
    tracer.forgetTracee(child);
    if (row.tracee) tracer.addTracee(child, child, 0);
    flag = 0;
    const SyscallReturn result = ProcMemFileDescriptor::doPread(bench.context, error, row.fd, buffer.data(), row.count,
                                                                static_cast<loff_t>(row.offset));
    EXPECT_EQ(flag != 0, row.failed);
    EXPECT_EQ(result, row.result);
    if (!row.failed) {
      std::uint32_t word = 0;
      std::memcpy(&word, buffer.data(), sizeof word);
      EXPECT_EQ(word, row.word);
    }
    EXPECT_EQ(FakeHost::calls, row.calls);
  }
  // Process 1 is not read.
  flag = 0;
  tracer.addTracee(1, 1, 0);
  FakeHost::calls.clear();
  EXPECT_EQ(ProcMemFileDescriptor::doPread(bench.context, error, init, buffer.data(), 4, AREA), EIO);
  EXPECT_NE(flag, 0);
  EXPECT_TRUE(FakeHost::calls.empty());
  tracer.forgetTracee(1);
  // read on the own file is the host's; write and pwrite are refused on every file.
  tracer.addTracee(child, child, 0);
  ASSERT_EQ(lseek(own, static_cast<off_t>(AREA), SEEK_SET), static_cast<off_t>(AREA));
  flag = 0;
  EXPECT_EQ(ProcMemFileDescriptor::doRead(bench.context, error, own, buffer.data(), 4), 4);
  EXPECT_EQ(buffer[0], 0x5a);
  const std::uint8_t bytes[4] = {1, 2, 3, 4};
  for (int each : {fd, own}) {
    flag = 0;
    EXPECT_EQ(ProcMemFileDescriptor::doWrite(bench.context, error, each, bytes, 4), EIO);
    EXPECT_NE(flag, 0);
    flag = 0;
    EXPECT_EQ(ProcMemFileDescriptor::doPwrite(bench.context, error, each, bytes, 4, AREA), EIO);
    EXPECT_NE(flag, 0);
  }
  for (int each : {fd, own, task, init}) {
    if (each >= 0) close(each);
  }
}

// A tracee the host shows stopped is read as it is; a tracee that ends between the stop and
// the resume gives the read's result and one log record; a pid now worn by a process of
// another start time is no tracee any more, and nothing is stopped.
TEST_F(ProcMemFile, StoppedEndedAndReusedTracees) {
  const int fd = open(childPath());
  ASSERT_GE(fd, 0);
  std::uint32_t word = 0;
  tracer.addTracee(child, child, 0);
  kill(child, SIGSTOP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  EXPECT_EQ(ProcMemFileDescriptor::doPread(bench.context, error, fd, &word, 4, AREA), 4);
  EXPECT_EQ(word, CHILD_WORD);
  EXPECT_TRUE(FakeHost::calls.empty());
  kill(child, SIGCONT);

  FakeHost::resumeError = ESRCH;
  word = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(ProcMemFileDescriptor::doPread(bench.context, error, fd, &word, 4, AREA), 4);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(word, CHILD_WORD);
  const std::string record =
      "Failed to continue stopped process in /proc/mem read, tid " + std::to_string(child) + " error 3";
  const std::size_t at = log.find(record);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(record, at + 1), std::string::npos) << log;

  FakeHost::calls.clear();
  tracer.forgetTracee(child);
  tracer.addTracee(child, child, 1);
  ScopedLink<decltype(TranslatedPtraceStatus::hostStartTime)> started{TranslatedPtraceStatus::hostStartTime,
                                                                      &startedAtTwo};
  flag = 0;
  EXPECT_EQ(ProcMemFileDescriptor::doPread(bench.context, error, fd, &word, 4, AREA), ESRCH);
  EXPECT_NE(flag, 0);
  EXPECT_TRUE(FakeHost::calls.empty());
  EXPECT_FALSE(tracer.hasTracee(child));
  close(fd);
}

// The path test: both forms of the memory file, and nothing else.
TEST_F(ProcMemFile, ThePathTestTakesBothForms) {
  const struct {
    const char* path;
    bool matches;
  } rows[] = {{"/proc/12/mem", true},          {"/proc/self/mem", true},      {"/proc/12/task/13/mem", true},
              {"/proc/self/task/13/mem", true}, {"/proc/12/task/mem", false},  {"/proc/12/task/x/mem", false},
              {"/proc/12/maps", false},         {"/proc/12/task/13/maps", false}, {"/proc/mem", false}};
  for (const auto& row : rows) {
    EXPECT_EQ(ProcMemFileDescriptor::matchesPath((root + row.path).c_str()), row.matches) << row.path;
  }
}

}  // namespace
