// The /proc descriptor type through the subject's calls: a provider that counts the contents
// it makes stands in for the generators, the listings are the real ones; what opens
// natively, what does not exist, snapshots, seeks and cached listings.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace i386call;

int generation = 0;
std::vector<std::string> asked;
pid_t lastPid = 0;

// Contents made at open: a counted text of 40 bytes per made copy.
std::string contentsFor(const char* path) {
  std::string text = std::string(path) + " pass " + std::to_string(generation) + "\n";
  text.resize(40, '.');
  return text;
}

SyscallReturn countingOpen(pid_t pid, SyscallError error, uid_t, const char* path, char** data) {
  asked.push_back(std::string("open ") + path);
  lastPid = pid;
  const ProcPathId id = classifyProcPath(path, nullptr);
  if (id != PROC_PATH_PID_STATUS && id != PROC_PATH_PID_MAPS) return -1;
  if (data == nullptr) return 0;
  if (std::strstr(path, "/task/") != nullptr) return error.fail(EACCES);
  ++generation;
  const std::string text = contentsFor(path);
  *data = new char[text.size()];
  std::memcpy(*data, text.data(), text.size());
  return static_cast<SyscallReturn>(text.size());
}

SyscallReturn countingPread(pid_t, SyscallError error, uid_t, const char* path, void* buffer, std::size_t count,
                            off_t offset) {
  asked.push_back(std::string("pread ") + path);
  const ProcPathId id = classifyProcPath(path, nullptr);
  if (id != PROC_PATH_PID_PRODUCT_INFO && id != PROC_PATH_PID_CMDLINE) return error.fail(EISDIR);
  const std::string text = "made for the read\n";
  if (offset >= static_cast<off_t>(text.size())) return 0;
  const std::size_t part = std::min(count, text.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, text.data() + offset, part);
  return static_cast<SyscallReturn>(part);
}

SyscallReturn tableGetdents(pid_t pid, SyscallError error, uid_t, const char* path, int fd, void* buffer,
                            unsigned int count, bool is64) {
  asked.push_back(std::string("getdents ") + path);
  const ProcPathId id = classifyProcPath(path, nullptr);
  return is64 ? ProcEmulation::fillFakeDirents64(pid, error, id, fd, buffer, static_cast<int>(count))
              : ProcEmulation::fillFakeDirents(pid, error, id, fd, buffer, static_cast<int>(count));
}

class ProcDescriptors : public SubjectPathCalls {
 protected:
  void SetUp() override {
    SubjectPathCalls::SetUp();
    bench.registerWithThreadManager();
    getSubjectFileDescriptorTable(bench.context)->resize(256);
    makeLink("/proc", "proc");
    generation = 0;
    asked.clear();
  }

  int openSubject(const std::string& path, std::uint32_t flags = 0) {
    const syscallbench::Outcome outcome = bench.call(OPEN, {pathA(path), flags, 0});
    if (outcome.error) return -static_cast<int>(outcome.value);
    keep(static_cast<int>(outcome.value));
    return static_cast<int>(outcome.value);
  }
  std::string readPiece(int fd, std::uint32_t count) {
    const syscallbench::Outcome outcome = bench.call(READ, {static_cast<std::uint32_t>(fd), OUT, count});
    if (outcome.error) return "errno " + std::to_string(outcome.value);
    return readSubject(OUT, outcome.value);
  }
  std::int32_t typeOf(int fd) {
    return getSubjectFileDescriptorTable(bench.context)->lookupType(fd);
  }

  ScopedLink<decltype(FuseLinks::procOwnOpen)> open{FuseLinks::procOwnOpen, &countingOpen};
  ScopedLink<decltype(FuseLinks::procOwnPread)> pread{FuseLinks::procOwnPread, &countingPread};
  ScopedLink<decltype(FuseLinks::procOwnGetdents)> getdents{FuseLinks::procOwnGetdents, &tableGetdents};
};

TEST_F(ProcDescriptors, APassReadsOneSnapshotAndANewPassFreshContents) {
  const int fd = openSubject("/proc/self/status");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(typeOf(fd), FDT_PROC);
  EXPECT_EQ(generation, 0);  // validated only
  std::string pass;
  for (std::string piece; !(piece = readPiece(fd, 16)).empty();) pass += piece;
  EXPECT_EQ(generation, 1);
  EXPECT_EQ(pass, contentsFor("/proc/self/status"));
  // Back to 0: the next read makes the contents again.
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, SEEK_SET}).value, 0u);
  EXPECT_EQ(generation, 1);
  EXPECT_NE(readPiece(fd, 64).find("pass 2"), std::string::npos);
  // A seek to a new place makes them too; the current one does not.
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 30, SEEK_SET}).value, 30u);
  EXPECT_EQ(generation, 3);
  EXPECT_EQ(readPiece(fd, 64), std::string(10, '.'));
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), static_cast<std::uint32_t>(-5), SEEK_CUR}).value,
            35u);
  EXPECT_EQ(generation, 3);
  // The end is where the host's fstat puts it.
  struct stat host;
  ASSERT_EQ(fstat(fd, &host), 0);
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, SEEK_END}).value,
            static_cast<std::uint32_t>(host.st_size));
  // _llseek stores the place and answers 0; a bad whence is EINVAL.
  EXPECT_EQ(bench.call(LLSEEK, {static_cast<std::uint32_t>(fd), 0, 12, OUT, SEEK_SET}).value, 0u);
  EXPECT_EQ(statField(0, 8), 12u);
  EXPECT_TRUE(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, 7}).failedWith(EINVAL));
  // pread leaves the position; at 0 it begins a new pass. sendfile copies what reads give.
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 20, SEEK_SET}).value, 20u);
  const int generationBefore = generation;
  EXPECT_EQ(bench.call(PREAD64, {static_cast<std::uint32_t>(fd), OUT, 4, 0, 0}).value, 4u);
  EXPECT_EQ(generation, generationBefore + 1);
  EXPECT_EQ(readSubject(OUT, 4), "/pro");
  EXPECT_EQ(readPiece(fd, 64), contentsFor("/proc/self/status").substr(20));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  keep(ends[0]);
  keep(ends[1]);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  table->installEntry(ends[1], FDT_PIPE, nullptr);
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, SEEK_SET}).value, 0u);
  EXPECT_EQ(bench.call(SENDFILE64, {static_cast<std::uint32_t>(ends[1]), static_cast<std::uint32_t>(fd), 0, 100}).value,
            40u);
  char copied[64] = {};
  EXPECT_EQ(read(ends[0], copied, sizeof copied), 40);
  EXPECT_EQ(std::string(copied, 40), contentsFor("/proc/self/status"));
  // A failure to make the contents: the read fails and the pass starts again.
  const int task = openSubject("/proc/self/task/" + std::to_string(getpid()) + "/status");
  ASSERT_GE(task, 0);
  EXPECT_EQ(readPiece(task, 16), "errno " + std::to_string(EACCES));
}

TEST_F(ProcDescriptors, PerReadContentsAndTheProductFile) {
  const int fd = openSubject("/proc/self/brannok-vexa");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(typeOf(fd), FDT_PROC);
  EXPECT_EQ(readPiece(fd, 5), "made ");
  EXPECT_EQ(readPiece(fd, 64), "for the read\n");
  EXPECT_EQ(readPiece(fd, 64), "");
  // Backed by the host's maps of this process.
  char target[256] = {};
  ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(asked.front(), "open /proc/self/brannok-vexa");
}

TEST_F(ProcDescriptors, HiddenNamesDoNotExistAndOtherNamesAreTheHosts) {
  EXPECT_EQ(openSubject("/proc/kcore"), -ENOENT);
  EXPECT_TRUE(bench.call(STAT64, {pathA("/proc/kcore"), OUT}).failedWith(ENOENT));
  EXPECT_TRUE(bench.call(LSTAT64, {pathA("/proc/sys/fs/binfmt_misc"), OUT}).failedWith(ENOENT));
  EXPECT_FALSE(bench.call(STAT64, {pathA("/proc/self/status"), OUT}).error);
  // A file the host serves as it is: a native descriptor, read from the host.
  const int meminfo = openSubject("/proc/meminfo");
  ASSERT_GE(meminfo, 0);
  EXPECT_EQ(typeOf(meminfo), FDT_NATIVE);
  EXPECT_EQ(readPiece(meminfo, 9), "MemTotal:");
  // Another process's files and the links are the host's too.
  const int init = openSubject("/proc/1/stat");
  ASSERT_GE(init, 0);
  EXPECT_EQ(typeOf(init), FDT_NATIVE);
  EXPECT_TRUE(asked.empty()) << asked.front();
}

TEST_F(ProcDescriptors, DirectoriesAreListedOnceFromTheTables) {
  const int fd = openSubject("/proc/self/fd", 0x10000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(typeOf(fd), FDT_PROC);
  EXPECT_EQ(readPiece(fd, 16), "errno " + std::to_string(EISDIR));
  std::set<std::string> names;
  for (;;) {
    const syscallbench::Outcome outcome = bench.call(GETDENTS64, {static_cast<std::uint32_t>(fd), OUT, 64});
    ASSERT_FALSE(outcome.error) << outcome.value;
    if (outcome.value == 0) break;
    for (std::uint32_t at = 0; at < outcome.value;) {
      const std::vector<std::uint8_t> record = bench.loadBytes(OUT + at, 20);
      const std::uint16_t length = static_cast<std::uint16_t>(record[16] | record[17] << 8);
      names.insert(readSubject(OUT + at + 19, length - 19).c_str());
      at += length;
    }
  }
  std::set<std::string> expected = {".", ".."};
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  for (std::uint32_t slot = 0; slot < table->slotCount; ++slot)
    if (table->slots[slot] != nullptr) expected.insert(std::to_string(slot));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "getdents /proc/self/fd"), 1);
  // Back to the start: the same listing again.
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, SEEK_SET}).value, 0u);
  EXPECT_GT(bench.call(GETDENTS64, {static_cast<std::uint32_t>(fd), OUT, 4096}).value, 0u);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "getdents /proc/self/fd"), 1);
  // A buffer smaller than the next record: 0.
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, SEEK_SET}).value, 0u);
  EXPECT_EQ(bench.call(GETDENTS64, {static_cast<std::uint32_t>(fd), OUT, 8}).value, 0u);
  // /proc/sys/fs is the host's without its hidden names; /proc is listed from the tables.
  const int sysFs = openSubject("/proc/sys/fs", 0x10000);
  ASSERT_GE(sysFs, 0);
  EXPECT_EQ(typeOf(sysFs), FDT_PROC);
  const syscallbench::Outcome fs = bench.call(GETDENTS64, {static_cast<std::uint32_t>(sysFs), OUT, 4096});
  ASSERT_FALSE(fs.error);
  EXPECT_EQ(readSubject(OUT, fs.value).find("binfmt_misc"), std::string::npos);
  EXPECT_NE(readSubject(OUT, fs.value).find("file-max"), std::string::npos);
  const int proc = openSubject("/proc", 0x10000);
  ASSERT_GE(proc, 0);
  EXPECT_EQ(typeOf(proc), FDT_PROC);
  // A directory of an entry with more behind it is the host's.
  const int net = openSubject("/proc/self/net/dev");
  ASSERT_GE(net, 0);
  EXPECT_EQ(typeOf(net), FDT_NATIVE);
}

TEST_F(ProcDescriptors, AnInheritedDescriptorKeepsItsPathBelowTheRootAndItsProcess) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  const struct {
    int fd;
    std::string recorded;
    std::string path;
    std::uint32_t pid;
  } cases[] = {{40, root + "/proc/123/status", "/proc/123/status", 123},
               {41, root + "/proc/self/maps", "/proc/self/maps", static_cast<std::uint32_t>(getpid())},
               {42, root + "x/proc/7/stat", root + "x/proc/7/stat", static_cast<std::uint32_t>(getpid())}};
  for (const auto& c : cases) {
    table->installEntry(c.fd, FDT_PROC, c.recorded.c_str());
    table->entryOf(c.fd)->pathIsFixed = 1;
    ProcFileDescriptor::handlePreviouslyOpenedFile(bench.context, static_cast<unsigned int>(c.fd));
    EXPECT_EQ(std::string(table->entryOf(c.fd)->path), c.path) << c.recorded;
    EXPECT_EQ(table->entryOf(c.fd)->processId, c.pid) << c.recorded;
    table->releaseEntry(c.fd);
  }
}

TEST_F(ProcDescriptors, AThreadsDirectoryNamesThatThread) {
  std::mutex gate;
  gate.lock();
  std::atomic<pid_t> thread{0};
  std::thread other([&] {
    thread = gettid();
    std::lock_guard<std::mutex> wait(gate);
  });
  while (thread == 0) std::this_thread::yield();
  const std::string own = "/proc/self/task/" + std::to_string(thread.load()) + "/status";
  EXPECT_GE(openSubject(own), 0);
  EXPECT_EQ(lastPid, thread.load());
  EXPECT_GE(openSubject("/proc/" + std::to_string(thread.load()) + "/status"), 0);
  EXPECT_EQ(lastPid, thread.load());
  gate.unlock();
  other.join();
  // thread-self: the calling thread's directory.
  const int self = openSubject("/proc/thread-self/status");
  ASSERT_GE(self, 0);
  EXPECT_EQ(typeOf(self), FDT_PROC);
  EXPECT_EQ(lastPid, gettid());
  EXPECT_EQ(asked.back(), "open /proc/" + std::to_string(gettid()) + "/task/" + std::to_string(gettid()) + "/status");
  // Another process is no thread of this one: the host's task directory, which has no such task.
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  asked.clear();
  EXPECT_EQ(openSubject("/proc/self/task/" + std::to_string(child) + "/status"), -ENOENT);
  EXPECT_TRUE(asked.empty());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(ProcDescriptors, WithoutAProviderEveryPathIsTheHosts) {
  ScopedLink<decltype(FuseLinks::procOwnOpen)> none{FuseLinks::procOwnOpen, nullptr};
  const int fd = openSubject("/proc/self/status");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(typeOf(fd), FDT_NATIVE);
  EXPECT_EQ(readPiece(fd, 5), "Name:");
  EXPECT_TRUE(asked.empty());
}

}  // namespace
