// The /proc descriptor type through the subject's calls: a provider that counts the contents
// it makes stands in for the generators, the listings are the real ones; what opens
// natively, what does not exist, snapshots, seeks and cached listings.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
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
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/PeerLinuxProc.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/ProcPeerExchange.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/SubjectLinuxProc.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux/TargetLinuxProc.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace i386call;

// Copies made so far in the current test. contentsFor puts this number into the text, so a test
// can tell from the bytes it read which copy they came from. SetUp sets it back to 0.
int generation = 0;
// The subject's own value of the flag. The host macro has another value on some architectures
// (0x4000 on arm64), so it is not used for subject calls.
constexpr std::uint32_t I386_O_DIRECTORY = 0x10000;
// Log of the provider calls in order, as the call's name, a space and the path. Tests use it to
// show that a provider was asked, how often, or not at all.
std::vector<std::string> asked;
// The id that countingOpen received last. SetUp does not reset it, so read it only after an open
// that reached the provider.
pid_t lastPid = 0;

// Contents made at open: a counted text of 40 bytes per made copy.
std::string contentsFor(const char* path) {
  // For /proc/self/status in generation 1 the text is 17 + 6 + 1 + 1 = 25 bytes, and 15 dots fill
  // it up to 40. The digit stands at offset 23, and offsets from 25 on are dots in each copy with
  // a one-digit number. The function reads the current generation, so an expected value must be
  // computed after the copy it is compared with was made.
  std::string text = std::string(path) + " pass " + std::to_string(generation) + "\n";
  text.resize(40, '.');
  return text;
}

// Keeps the contract of an open provider. It answers -1 without raising the error for a name that
// has no contents at open, 0 for a valid name when data is null, and otherwise the size of a new[]
// array that it hands over through data. A failure is raised through error, which sets the
// caller's flag.
SyscallReturn countingOpen(pid_t pid, SyscallError error, uid_t, const char* path, char** data) {
  asked.push_back(std::string("open ") + path);
  lastPid = pid;
  const ProcPathId id = classifyProcPath(path, nullptr);
  // Only status and maps are made at open. Other ids reach the descriptor type as names to be
  // served per read or as listings.
  if (id != PROC_PATH_PID_STATUS && id != PROC_PATH_PID_MAPS) return -1;
  if (data == nullptr) return 0;
  // Tested after the null check on purpose: validation at open succeeds for a task path, and the
  // failure first shows when a read asks for the contents.
  if (std::strstr(path, "/task/") != nullptr) return error.fail(EACCES);
  // Counted before the text is built, so the first copy says "pass 1".
  ++generation;
  const std::string text = contentsFor(path);
  *data = new char[text.size()];
  // No terminating null is copied. The returned size is the only mark of where the contents end.
  std::memcpy(*data, text.data(), text.size());
  return static_cast<SyscallReturn>(text.size());
}

// The per-read counterpart of countingOpen. It keeps no snapshot: each call computes its part from
// the offset it is given. Ids other than the two it serves get EISDIR.
SyscallReturn countingPread(pid_t, SyscallError error, uid_t, const char* path, void* buffer, std::size_t count,
                            off_t offset) {
  asked.push_back(std::string("pread ") + path);
  const ProcPathId id = classifyProcPath(path, nullptr);
  if (id != PROC_PATH_PID_PRODUCT_INFO && id != PROC_PATH_PID_CMDLINE) return error.fail(EISDIR);
  const std::string text = "made for the read\n";
  // The end of the contents is answered with 0. The test also keeps the subtraction below from
  // wrapping around when the offset lies beyond the 18 bytes.
  if (offset >= static_cast<off_t>(text.size())) return 0;
  // With count 64 and offset 5 the part is min(64, 18 - 5) = 13 bytes, which is "for the read\n".
  const std::size_t part = std::min(count, text.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, text.data() + offset, part);
  return static_cast<SyscallReturn>(part);
}

// Logs the request and passes it to the real generators, so the tests see true listings and can
// still count how often one is made. is64 chooses between the two record layouts.
SyscallReturn tableGetdents(pid_t pid, SyscallError error, uid_t, const char* path, int fd, void* buffer,
                            unsigned int count, bool is64) {
  asked.push_back(std::string("getdents ") + path);
  const ProcPathId id = classifyProcPath(path, nullptr);
  return is64 ? ProcEmulation::fillFakeDirents64(pid, error, id, fd, buffer, static_cast<int>(count))
              : ProcEmulation::fillFakeDirents(pid, error, id, fd, buffer, static_cast<int>(count));
}

// Fixture for subject calls on /proc descriptors. Paths go through the world's proc link to the
// host's /proc, while the three provider links lead to the counting functions above. What a test
// sees is therefore decided by the descriptor type, not by a generator.
class ProcDescriptors : public SubjectPathCalls {
 protected:
  void SetUp() override {
    SubjectPathCalls::SetUp();
    bench.registerWithThreadManager();
    // The tests use fixed slots up to 250, so the table must be larger than the descriptors that
    // the test process has open.
    getSubjectFileDescriptorTable(bench.context)->resize(256);
    makeLink("/proc", "proc");
    // The counters are globals that outlive a fixture object, and without the reset one test would
    // see the copies and requests of the one before.
    generation = 0;
    asked.clear();
  }

  // Opens a path as the subject sees it and gives the descriptor, or the negated errno, so one int
  // tells both. A descriptor that was opened is passed to keep.
  int openSubject(const std::string& path, std::uint32_t flags = 0) {
    const syscallbench::Outcome outcome = bench.call(OPEN, {pathA(path), flags, 0});
    if (outcome.error) return -static_cast<int>(outcome.value);
    keep(static_cast<int>(outcome.value));
    return static_cast<int>(outcome.value);
  }
  // Reads at the descriptor's position through the subject's read. A failure becomes the text
  // "errno N", which keeps it apart from the empty string that means the end of the contents.
  std::string readPiece(int fd, std::uint32_t count) {
    const syscallbench::Outcome outcome = bench.call(READ, {static_cast<std::uint32_t>(fd), OUT, count});
    if (outcome.error) return "errno " + std::to_string(outcome.value);
    return readSubject(OUT, outcome.value);
  }
  // The type recorded in the subject's table. FDT_PROC means that calls are emulated, FDT_NATIVE
  // that the host's descriptor serves them.
  std::int32_t typeOf(int fd) {
    return getSubjectFileDescriptorTable(bench.context)->lookupType(fd);
  }

  // These members carry the names of C library functions and hide them inside the fixture and its
  // tests. A test that needs the library function of the same name must write it with a leading
  // "::".
  ScopedLink<decltype(FuseLinks::procOwnOpen)> open{FuseLinks::procOwnOpen, &countingOpen};
  ScopedLink<decltype(FuseLinks::procOwnPread)> pread{FuseLinks::procOwnPread, &countingPread};
  ScopedLink<decltype(FuseLinks::procOwnGetdents)> getdents{FuseLinks::procOwnGetdents, &tableGetdents};
};

// Follows one descriptor through passes over its contents. The generation counter shows at which
// calls a new copy is made, and the text shows which copy a read was served from.
TEST_F(ProcDescriptors, APassReadsOneSnapshotAndANewPassFreshContents) {
  const int fd = openSubject("/proc/self/status");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(typeOf(fd), FDT_PROC);
  EXPECT_EQ(generation, 0);  // validated only
  std::string pass;
  // 40 bytes in pieces of 16 come as 16, 16, 8 and then 0. The last, empty read ends the loop and
  // must not start another pass, which the generation of 1 confirms.
  for (std::string piece; !(piece = readPiece(fd, 16)).empty();) pass += piece;
  EXPECT_EQ(generation, 1);
  EXPECT_EQ(pass, contentsFor("/proc/self/status"));
  // Back to 0: the next read makes the contents again.
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, SEEK_SET}).value, 0u);
  // The seek alone makes nothing. The copy with number 2 appears only with the read that follows.
  EXPECT_EQ(generation, 1);
  EXPECT_NE(readPiece(fd, 64).find("pass 2"), std::string::npos);
  // A seek to a new place makes them too; the current one does not.
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 30, SEEK_SET}).value, 30u);
  // The read before left the position at 40, so 30 is a new place, and this time the seek itself
  // makes the copy.
  EXPECT_EQ(generation, 3);
  // The 25 bytes of text end before offset 30, so the remaining 10 bytes are filler whatever the
  // generation is.
  EXPECT_EQ(readPiece(fd, 64), std::string(10, '.'));
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), static_cast<std::uint32_t>(-5), SEEK_CUR}).value,
            35u);
  // The position was 40 after the read, and 5 back gives 35. This relative seek goes on using copy
  // 3.
  EXPECT_EQ(generation, 3);
  // The end is where the host's fstat puts it.
  struct stat host;
  // The subject's descriptor number is the host's number too, so the host's fstat can be asked
  // directly.
  ASSERT_EQ(fstat(fd, &host), 0);
  // The end is the size that stat reports and not the 40 bytes of the snapshot. Files in procfs
  // commonly report size 0.
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, SEEK_END}).value,
            static_cast<std::uint32_t>(host.st_size));
  // _llseek stores the place and answers 0; a bad whence is EINVAL.
  EXPECT_EQ(bench.call(LLSEEK, {static_cast<std::uint32_t>(fd), 0, 12, OUT, SEEK_SET}).value, 0u);
  // The position is stored as a 64-bit value at OUT, apart from the call's own answer of 0.
  EXPECT_EQ(statField(0, 8), 12u);
  EXPECT_TRUE(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, 7}).failedWith(EINVAL));
  // pread leaves the position; at 0 it begins a new pass. sendfile copies what reads give.
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 20, SEEK_SET}).value, 20u);
  // Taken after the seek to 20, because that seek may have made a copy itself. Only the effect of
  // the pread is measured.
  const int generationBefore = generation;
  EXPECT_EQ(bench.call(PREAD64, {static_cast<std::uint32_t>(fd), OUT, 4, 0, 0}).value, 4u);
  EXPECT_EQ(generation, generationBefore + 1);
  EXPECT_EQ(readSubject(OUT, 4), "/pro");
  // The position is still 20, but the bytes come from the copy that the pread made. The part from
  // offset 20 still holds the pass number at offset 23, so an older copy would not match.
  EXPECT_EQ(readPiece(fd, 64), contentsFor("/proc/self/status").substr(20));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  keep(ends[0]);
  keep(ends[1]);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  // The pipe was made by the host's call and not by the subject, so the subject's table knows
  // nothing of it until an entry is installed. sendfile needs that entry for its output.
  table->installEntry(ends[1], FDT_PIPE, nullptr);
  EXPECT_EQ(bench.call(LSEEK, {static_cast<std::uint32_t>(fd), 0, SEEK_SET}).value, 0u);
  // A null offset pointer means that the descriptor's own position is used. 100 bytes are asked
  // for and 40 exist, so the answer is 40.
  EXPECT_EQ(bench.call(SENDFILE64, {static_cast<std::uint32_t>(ends[1]), static_cast<std::uint32_t>(fd), 0, 100}).value,
            40u);
  char copied[64] = {};
  EXPECT_EQ(read(ends[0], copied, sizeof copied), 40);
  EXPECT_EQ(std::string(copied, 40), contentsFor("/proc/self/status"));
  // A failure to make the contents: the read fails and the pass starts again.
  const int task = openSubject("/proc/self/task/" + std::to_string(getpid()) + "/status");
  ASSERT_GE(task, 0);
  // The open worked because countingOpen answers 0 for a null data pointer before it looks for
  // "/task/". The first read is the point where contents are needed, and there EACCES comes out.
  EXPECT_EQ(readPiece(task, 16), "errno " + std::to_string(EACCES));
}

// countingOpen answers -1 for this name, so no snapshot exists and reads go to countingPread with
// the current position: 5 bytes at offset 0, 13 at offset 5, and nothing at 18.
TEST_F(ProcDescriptors, PerReadContentsAndTheProductFile) {
  const int fd = openSubject("/proc/self/brannok-vexa");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(typeOf(fd), FDT_PROC);
  EXPECT_EQ(readPiece(fd, 5), "made ");
  EXPECT_EQ(readPiece(fd, 64), "for the read\n");
  EXPECT_EQ(readPiece(fd, 64), "");
  // Backed by the host's maps of this process.
  char target[256] = {};
  // A positive length proves that a real host descriptor stands behind the emulated one.
  ASSERT_GT(readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(asked.front(), "open /proc/self/brannok-vexa");
}

// Separates three outcomes: names that are hidden and answer ENOENT, names that get a native
// descriptor, and names the type emulates. The last check shows that none of these calls reached
// the counting providers.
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
  // The message is evaluated only when the expectation fails, which means that asked has an
  // element, so front() is valid there.
  EXPECT_TRUE(asked.empty()) << asked.front();
}

// A listing is made by the provider once and then served from the descriptor, across several calls
// and after a rewind. The count of getdents entries in asked is the proof.
TEST_F(ProcDescriptors, DirectoriesAreListedOnceFromTheTables) {
  const int fd = openSubject("/proc/self/fd", 0x10000);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(typeOf(fd), FDT_PROC);
  EXPECT_EQ(readPiece(fd, 16), "errno " + std::to_string(EISDIR));
  std::set<std::string> names;
  // A 64-byte buffer holds only a few records, so the listing takes several calls and the place
  // must be kept correctly between them.
  for (;;) {
    const syscallbench::Outcome outcome = bench.call(GETDENTS64, {static_cast<std::uint32_t>(fd), OUT, 64});
    ASSERT_FALSE(outcome.error) << outcome.value;
    if (outcome.value == 0) break;
    for (std::uint32_t at = 0; at < outcome.value;) {
      // A 64-bit record has 8 bytes of inode, 8 of offset, 2 of record length at 16, 1 of type at
      // 18, and the name from 19.
      const std::vector<std::uint8_t> record = bench.loadBytes(OUT + at, 20);
      const std::uint16_t length = static_cast<std::uint16_t>(record[16] | record[17] << 8);
      // The record is padded after the name: for "5" the 19 + 1 + 1 = 21 bytes become 24. Going
      // through c_str() cuts the name at its null and drops the padding.
      names.insert(readSubject(OUT + at + 19, length - 19).c_str());
      at += length;
    }
  }
  // The expected names are taken from the subject's table, not from the host's /proc/self/fd,
  // which may also show descriptors that the subject does not own. The listed descriptor has a
  // slot by now and belongs to the set.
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
  // The searched string is the raw buffer with all its records, nulls included, so a find over it
  // covers each name without parsing.
  EXPECT_EQ(readSubject(OUT, fs.value).find("binfmt_misc"), std::string::npos);
  // Shows that the listing really holds the host's names; an empty answer would pass the check
  // above as well.
  EXPECT_NE(readSubject(OUT, fs.value).find("file-max"), std::string::npos);
  const int proc = openSubject("/proc", 0x10000);
  ASSERT_GE(proc, 0);
  EXPECT_EQ(typeOf(proc), FDT_PROC);
  // A directory of an entry with more behind it is the host's.
  const int net = openSubject("/proc/self/net/dev");
  ASSERT_GE(net, 0);
  EXPECT_EQ(typeOf(net), FDT_NATIVE);
}

// handlePreviouslyOpenedFile receives an entry with a recorded host path and must set both the
// path and the process id. The world root is removed when the path lies below it, and the id comes
// from the remaining /proc path.
TEST_F(ProcDescriptors, AnInheritedDescriptorKeepsItsPathBelowTheRootAndItsProcess) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  // The third path begins with the same characters as the root but goes on with "x", so it is a
  // sibling and not below it. A plain prefix comparison would cut it. Its path stays whole and its
  // id is this process, not 7.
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
    // The slots are filled by hand with no descriptor opened for them, so each entry is removed
    // again before the next case.
    table->releaseEntry(c.fd);
  }
}

// A path that names a thread must hand that thread's id to the provider, whether it is written
// below task or directly below /proc. The second thread exists only to have an id different from
// the process id.
TEST_F(ProcDescriptors, AThreadsDirectoryNamesThatThread) {
  std::mutex gate;
  // Locked before the thread starts, so the thread blocks on it after publishing its id. If it
  // ended earlier, its /proc entry would vanish under the checks.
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
  // The unlock must come before the join, or the join would wait for a thread that waits for the
  // gate. Use only EXPECT between the thread's start and the join: an ASSERT would leave the
  // function while the thread is joinable, and its destructor would terminate the program.
  gate.unlock();
  other.join();
  // thread-self: the calling thread's directory.
  const int self = openSubject("/proc/thread-self/status");
  ASSERT_GE(self, 0);
  EXPECT_EQ(typeOf(self), FDT_PROC);
  EXPECT_EQ(lastPid, gettid());
  // The provider is given the name with the ids written out instead of "thread-self", so it does
  // not depend on which thread resolves it later.
  EXPECT_EQ(asked.back(), "open /proc/" + std::to_string(gettid()) + "/task/" + std::to_string(gettid()) + "/status");
  // Another process is no thread of this one: the host's task directory, which has no such task.
  const pid_t child = fork();
  // The child only has to exist. It waits for a signal and leaves through _exit, so no test code
  // or fixture cleanup runs twice.
  if (child == 0) {
    pause();
    _exit(0);
  }
  asked.clear();
  EXPECT_EQ(openSubject("/proc/self/task/" + std::to_string(child) + "/status"), -ENOENT);
  EXPECT_TRUE(asked.empty());
  // Killed only after the open, so the ENOENT above is about a live process that is no thread
  // here, not about an id that is gone.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

// A null open link switches the emulation off for names that would otherwise be emulated. The
// descriptor becomes native, and "Name:" is the beginning of the host's own status file.
TEST_F(ProcDescriptors, WithoutAProviderEveryPathIsTheHosts) {
  ScopedLink<decltype(FuseLinks::procOwnOpen)> none{FuseLinks::procOwnOpen, nullptr};
  const int fd = openSubject("/proc/self/status");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(typeOf(fd), FDT_NATIVE);
  EXPECT_EQ(readPiece(fd, 5), "Name:");
  EXPECT_TRUE(asked.empty());
}

// The method tables: every slot of the strict /proc type holds an entry; the simple type
// holds the host's path calls and nothing for descriptors (its descriptors are native).
TEST(ProcMethodTables, EverySlotOfTheProcTypeAndTheSimpleTypesPathCalls) {
  const std::set<int> simple = {FST_OPEN,      FST_ACCESS,    FST_CHDIR,     FST_STAT,      FST_LSTAT,
                                FST_TRUNCATE64, FST_READLINK, FST_LINK,      FST_RENAME,    FST_UNLINK,
                                FST_MKDIR,     FST_RMDIR,     FST_CHOWN,     FST_LCHOWN,    FST_MKNOD,
                                FST_CHMOD,     FST_UTIMES,    FST_UTIME,     FST_GETXATTR,  FST_LGETXATTR,
                                FST_FGETXATTR, FST_SETXATTR,  FST_LSETXATTR, FST_FSETXATTR, FST_LISTXATTR,
                                FST_LLISTXATTR, FST_FLISTXATTR, FST_REMOVEXATTR, FST_LREMOVEXATTR,
                                FST_FREMOVEXATTR, FST_TRUNCATE, FST_SYMLINK, FST_STATFS, FST_SPLICE,
                                FST_UTIMENSAT};
  // The slots are taken as consecutive from 0, with FST_DUP3 as the last one tested. An operation
  // added after it needs this bound moved.
  for (int slot = 0; slot <= FST_DUP3; ++slot) {
    const FileSyscallType operation = static_cast<FileSyscallType>(slot);
    EXPECT_NE(ProcFileDescriptor::getMethod(operation), nullptr) << "slot " << slot;
    if (simple.count(slot) != 0) {
      EXPECT_NE(ProcSimpleFileDescriptor::getMethod(operation), nullptr) << "slot " << slot;
    }
  }
}

// The /proc descriptors with this process's provider behind every call: the open, read and
// listing roads of the fixture's counting provider, the rest the real one.
class ProcDescriptorCalls : public ProcDescriptors {
 protected:
  // Added to the links of the base fixture, so opens and reads still count copies. The names hide
  // the library's functions here as well, which is why later tests write ::chdir and ::lstat.
  ScopedLink<decltype(FuseLinks::procOwnPwrite)> pwrite{FuseLinks::procOwnPwrite, &SubjectLinuxProc::doPwrite};
  ScopedLink<decltype(FuseLinks::procOwnStat)> stat{FuseLinks::procOwnStat, &SubjectLinuxProc::doStat64};
  ScopedLink<decltype(FuseLinks::procOwnLstat)> lstat{FuseLinks::procOwnLstat, &SubjectLinuxProc::doLstat64};
  ScopedLink<decltype(FuseLinks::procOwnStatfs)> statfs{FuseLinks::procOwnStatfs, &SubjectLinuxProc::doStatfs64};
  ScopedLink<decltype(FuseLinks::procOwnReadlink)> readlink{FuseLinks::procOwnReadlink,
                                                            &SubjectLinuxProc::doReadlink};
  ScopedLink<decltype(FuseLinks::procOwnAccess)> access{FuseLinks::procOwnAccess, &SubjectLinuxProc::doAccess};
  ScopedLink<FuseLinks::ProcOwnResolver> chdir{FuseLinks::procOwnChdir, &SubjectLinuxProc::doChdir};
  ScopedLink<FuseLinks::ProcOwnResolver> unlink{FuseLinks::procOwnUnlink, &SubjectLinuxProc::doUnlink};
  ScopedLink<FuseLinks::ProcOwnResolver> mkdir{FuseLinks::procOwnMkdir, &SubjectLinuxProc::doMkdir};
  ScopedLink<FuseLinks::ProcOwnResolver> rmdir{FuseLinks::procOwnRmdir, &SubjectLinuxProc::doRmdir};
  // rename and link have one resolver for the old name and one for the new, so the two sides of a
  // call can give different errors.
  ScopedLink<FuseLinks::ProcOwnResolver> renameOld{FuseLinks::procOwnRenameOld, &SubjectLinuxProc::doOldpathRename};
  ScopedLink<FuseLinks::ProcOwnResolver> renameNew{FuseLinks::procOwnRenameNew, &SubjectLinuxProc::doNewpathRename};
  ScopedLink<FuseLinks::ProcOwnResolver> linkOld{FuseLinks::procOwnLinkOld, &SubjectLinuxProc::doOldpathLink};
  ScopedLink<FuseLinks::ProcOwnResolver> linkNew{FuseLinks::procOwnLinkNew, &SubjectLinuxProc::doNewpathLink};
  ScopedLink<FuseLinks::ProcOwnResolver> canonical{FuseLinks::procOwnCanonicalise,
                                                   &SubjectLinuxProc::canonicaliseSubjectProcPath};
  // Call arguments are unsigned 32-bit words, and a braced list does not accept an int variable
  // for one without a conversion.
  std::uint32_t number(int fd) const { return static_cast<std::uint32_t>(fd); }
};

TEST_F(ProcDescriptorCalls, WritesGoThroughTheProviderAndLeaveTheSnapshot) {
  // The provider refuses status and writes sched's host file.
  const int status = openSubject("/proc/self/status", O_RDWR);
  ASSERT_GE(status, 0);
  EXPECT_TRUE(bench.call(WRITE, {number(status), pathB("x"), 1}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(PWRITE64, {number(status), pathB("x"), 1, 0, 0}).failedWith(EINVAL));
  const int readOnly = openSubject("/proc/self/status");
  // The same file answers EBADF and not EINVAL here, because this descriptor was opened without
  // write access.
  EXPECT_TRUE(bench.call(WRITE, {number(readOnly), pathB("x"), 1}).failedWith(EBADF));
  const int sched = openSubject("/proc/self/sched", O_WRONLY);
  ASSERT_GE(sched, 0);
  EXPECT_EQ(typeOf(sched), FDT_PROC);
  EXPECT_EQ(bench.call(WRITE, {number(sched), pathB("0\n"), 2}).value, 2u);
  EXPECT_EQ(bench.call(LSEEK, {number(sched), 0, SEEK_CUR}).value, 2u);
  // A write moves the position of the pass and leaves its snapshot.
  ScopedLink<decltype(FuseLinks::procOwnPwrite)> accepting{
      FuseLinks::procOwnPwrite, [](ThreadContext*, pid_t, SyscallError, uid_t, const char*, const void*,
                                   std::size_t count, off_t) -> SyscallReturn { return static_cast<SyscallReturn>(count); }};
  EXPECT_EQ(readPiece(status, 10), contentsFor("/proc/self/status").substr(0, 10));
  EXPECT_EQ(bench.call(WRITE, {number(status), pathB("abcde"), 5}).value, 5u);
  // 10 bytes read and 5 written put the position at 15. The text still comes from the first copy,
  // as the unchanged generation shows: the accepted bytes "abcde" do not appear in it.
  EXPECT_EQ(readPiece(status, 10), contentsFor("/proc/self/status").substr(15, 10));
  EXPECT_EQ(generation, 1);
  // A descriptor without an entry.
  int flag = 0;
  // Slot 250 lies inside the resized table but holds nothing. The errno is returned as a positive
  // number, and the flag marks it as an error.
  EXPECT_EQ(ProcFileDescriptor::doWrite(bench.context, SyscallError{&flag, nullptr}, 250, "x", 1), EBADF);
}

TEST_F(ProcDescriptorCalls, StatAndStatfsComeFromTheProvider) {
  const int fd = openSubject("/proc/self/status");
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(bench.call(FSTAT64, {number(fd), OUT}).error);
  // 96 bytes are the whole i386 stat64 record. Comparing all of them shows that the call by
  // descriptor and the call by path describe the same file, not the host file that backs the
  // descriptor.
  const std::vector<std::uint8_t> byDescriptor = bench.loadBytes(OUT, 96);
  ASSERT_FALSE(bench.call(STAT64, {pathA("/proc/self/status"), OUT}).error);
  EXPECT_EQ(bench.loadBytes(OUT, 96), byDescriptor);
  // proc's file system, by path and by descriptor.
  constexpr std::uint32_t PROC_SUPER_MAGIC = 0x9fa0;
  ASSERT_FALSE(bench.call(STATFS64, {pathA("/proc/self/status"), 84, OUT}).error);
  // The file system type is the first 4-byte field of the statfs64 record.
  EXPECT_EQ(statField(0, 4), PROC_SUPER_MAGIC);
  ASSERT_FALSE(bench.call(FSTATFS64, {number(fd), 84, OUT}).error);
  EXPECT_EQ(statField(0, 4), PROC_SUPER_MAGIC);
  // A seek from the end whose stat fails answers that failure.
  ScopedLink<decltype(FuseLinks::procOwnStat)> failing{
      FuseLinks::procOwnStat,
      [](pid_t, SyscallError error, uid_t, const char*, struct stat*) -> SyscallReturn { return error.fail(EIO); }};
  // Both seeks need the file's size to find the end, so they pass on the error of the stat
  // provider instead of moving to some position.
  EXPECT_TRUE(bench.call(LLSEEK, {number(fd), 0, 0, OUT, SEEK_END}).failedWith(EIO));
  EXPECT_TRUE(bench.call(LSEEK, {number(fd), 0, SEEK_END}).failedWith(EIO));
}

// No call on a descriptor of an emulated name reaches the host file behind it.
TEST_F(ProcDescriptorCalls, EveryReadRoadServesTheEmulatedContents) {
  const int fd = openSubject("/proc/self/status");
  ASSERT_GE(fd, 0);
  // readv, element by element.
  const std::vector<std::uint8_t> vector = {0x00, 0x30, 0x01, 0x00, 5, 0, 0, 0, 0x00, 0x31, 0x01, 0x00, 64, 0, 0, 0};
  // Two little-endian i386 iovecs: address 0x13000 with length 5, and address 0x13100 with length
  // 64. The snapshot has 40 bytes, so the first takes 5 and the second the remaining 35. The
  // memory of PATH_B serves only as a place for the array.
  bench.storeBytes(PATH_B, vector);
  EXPECT_EQ(bench.call(READV, {number(fd), PATH_B, 2}).value, 40u);
  EXPECT_EQ(readSubject(0x13000, 5) + readSubject(0x13100, 35), contentsFor("/proc/self/status"));
  // dup3 shares the entry.
  const syscallbench::Outcome copy = bench.call(DUP3, {number(fd), 200, 0});
  ASSERT_FALSE(copy.error);
  // The copy was made by dup3 and not by openSubject, so it has to be handed to keep here.
  keep(200);
  EXPECT_EQ(typeOf(200), FDT_PROC);
  EXPECT_EQ(bench.call(LSEEK, {200, 0, SEEK_SET}).value, 0u);
  EXPECT_EQ(readPiece(200, 64), contentsFor("/proc/self/status"));
  // The old readdir reads the listing, one record a call.
  const int fdDirectory = openSubject("/proc/self/fd", I386_O_DIRECTORY);
  ASSERT_GE(fdDirectory, 0);
  std::set<std::string> names;
  for (;;) {
    const syscallbench::Outcome one = bench.call(OLD_READDIR, {number(fdDirectory), OUT, 1});
    ASSERT_FALSE(one.error) << one.value;
    if (one.value == 0) break;
    // An old readdir record has 4 bytes of inode, 4 of offset, a 2-byte name length at 8 and the
    // name at 10. The call answers 1 for a record and 0 at the end, so the length must come from
    // the record.
    names.insert(readSubject(OUT + 10, static_cast<std::uint32_t>(statField(8, 2))));
  }
  EXPECT_EQ(names.count("."), 1u);
  EXPECT_EQ(names.count(std::to_string(fd)), 1u);
  // The answers of the slots a /proc descriptor does not serve.
  EXPECT_TRUE(bench.call(FCHMOD, {number(fd), 0600}).failedWith(EOPNOTSUPP));
  // A private, read-only mapping needs no more access than the descriptor has, so the refusal
  // comes from the type of the descriptor and not from its open mode.
  EXPECT_TRUE(bench.call(MMAP2, {0, 4096, 1, 2, number(fd), 0}).failedWith(ENODEV));
  EXPECT_TRUE(bench.call(FTRUNCATE, {number(fd), 0}).failedWith(EINVAL));
}

// An id whose process cannot be told (gone, or a thread of the translator's own) names
// nothing: every road fails with ENOENT, though the host has an entry there.
TEST_F(ProcDescriptorCalls, AnIdOfNoKnownProcessIsNoEntry) {
  // The replaced link answers -1 for any id, this process's own included. The paths below use the
  // number instead of "self", so that they are judged by that id.
  ScopedLink<decltype(FuseLinks::procProcessKind)> unknown{
      FuseLinks::procProcessKind, [](std::int32_t, std::int32_t) -> std::int32_t { return -1; }};
  const std::string own = "/proc/" + std::to_string(getpid());
  EXPECT_EQ(openSubject(own + "/status"), -ENOENT);
  // The calls run while the array is initialised, from top to bottom. Each one is finished before
  // the next pathA is evaluated, so they do not disturb each other by sharing a path buffer.
  const struct {
    const char* label;
    syscallbench::Outcome outcome;
  } rows[] = {
      {"stat", bench.call(STAT64, {pathA(own + "/status"), OUT})},
      {"lstat", bench.call(LSTAT64, {pathA(own + "/cwd"), OUT})},
      {"readlink", bench.call(READLINK, {pathA(own + "/cwd"), OUT, 64})},
      {"access", bench.call(ACCESS, {pathA(own + "/status"), 0})},
      {"chdir", bench.call(CHDIR, {pathA(own + "/fd")})},
      {"unlink", bench.call(UNLINK, {pathA(own + "/status")})},
  };
  for (const auto& row : rows) EXPECT_TRUE(row.outcome.failedWith(ENOENT)) << row.label << ": " << row.outcome.value;
  // The unknown kind is noticed before a provider is consulted, for the open as well as for the
  // calls in the table.
  EXPECT_TRUE(asked.empty());
}

// Extended attributes by the class of the name: setxattr of a descriptor's link is refused
// and lsetxattr sets the descriptor's file; the objects of the cwd, exe and root links are
// refused to a user who is neither root nor the translator's.
TEST_F(ProcDescriptorCalls, ExtendedAttributesByClassOfTheName) {
  makeDirectory("dir");
  makeFile("dir/attributed");
  const int fd = openSubject("/dir/attributed");
  ASSERT_GE(fd, 0);
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  put(OUT, "1");
  EXPECT_TRUE(bench.call(SETXATTR, {pathA(link), pathB("user.vexa"), OUT, 1, 0}).failedWith(EOPNOTSUPP));
  // On a plain link this call would act on the link itself. For a name below fd it acts on the
  // file that is open there.
  ASSERT_FALSE(bench.call(LSETXATTR, {pathA(link), pathB("user.vexa"), OUT, 1, 0}).error);
  char value[4] = {};
  // Read back through the file's host path, which proves that the attribute reached the file. The
  // file system of the world root has to support user attributes.
  EXPECT_EQ(getxattr((root + "/dir/attributed").c_str(), "user.vexa", value, sizeof value), 1);
  EXPECT_EQ(value[0], '1');
  // Giving up the user id cannot be undone, so it happens in a child. The results travel back in
  // the exit status, because expectations recorded in the child would be lost to the parent.
  const pid_t child = fork();
  if (child == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(100);
    int refused = 0;
    for (const char* name : {"/proc/self/cwd", "/proc/self/exe", "/proc/self/root"}) {
      const syscallbench::Outcome outcome = bench.call(SETXATTR, {pathA(name), pathB("user.vexa"), OUT, 1, 0});
      // One bit for each name, first name highest: three refusals give 1, 3 and then 7. If only
      // the second were allowed, the result would be 1, 2, 5. The value 100 for a failed setresuid
      // lies outside this range.
      refused = refused * 2 + (outcome.failedWith(EACCES) ? 1 : 0);
    }
    _exit(refused);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

// Each row is one call on a name of this process with the errno it must give. The two renames onto
// status show an order: a missing old path gives ENOENT before the new name is looked at, an
// existing one gets as far as EXDEV.
TEST_F(ProcDescriptorCalls, PathCallsOnTheOwnProcess) {
  makeDirectory("dir");
  makeFile("dir/file");
  const std::string open = "/proc/self/fd/" + std::to_string(openSubject("/proc/self/status"));
  const struct {
    const char* label;
    syscallbench::Outcome outcome;
    int expected;
  } rows[] = {
      {"unlink status", bench.call(UNLINK, {pathA("/proc/self/status")}), EACCES},
      {"rename status away", bench.call(RENAME, {pathA("/proc/self/status"), pathB("/proc/self/x")}), EACCES},
      {"rename onto status", bench.call(RENAME, {pathA("/dir/file"), pathB("/proc/self/status")}), EXDEV},
      {"rename a missing file onto status", bench.call(RENAME, {pathA("/dir/none"), pathB("/proc/self/status")}),
       ENOENT},
      {"link status", bench.call(LINK, {pathA("/proc/self/status"), pathB("/dir/new")}), EPERM},
      {"chown proc below", bench.call(CHOWN, {pathA("/proc/self/status"), 0, 0}), EOPNOTSUPP},
      {"chmod status", bench.call(CHMOD, {pathA("/proc/self/status"), 0600}), EPERM},
      {"rmdir proc", bench.call(RMDIR, {pathA("/proc")}), EBUSY},
      {"mkdir a name of fd", bench.call(MKDIR, {pathA(open), 0700}), EEXIST},
      {"readlink of status", bench.call(READLINK, {pathA("/proc/self/status"), OUT, 64}), EINVAL},
  };
  for (const auto& row : rows) EXPECT_TRUE(row.outcome.failedWith(row.expected)) << row.label << ": " << row.outcome.value;
  // Symlink to a name without emulation makes the link with the path as it is (here the
  // host's /proc refuses it).
  EXPECT_TRUE(bench.call(SYMLINK, {pathA("/x"), pathB("/proc/self/y")}).failedWith(ENOENT));
  // chdir into /proc/self: the host's directory of this process.
  ASSERT_FALSE(bench.call(CHDIR, {pathA("/proc/self")}).error);
  char here[256] = {};
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // getcwd gives the directory with its number, since "self" is only a link to it. The
  // translator's real working directory has moved, not just a recorded one.
  EXPECT_EQ(std::string(here), "/proc/" + std::to_string(getpid()));
  // fchdir of an open /proc/self/fd descriptor.
  const int fdDirectory = openSubject("/proc/self/fd", I386_O_DIRECTORY);
  ASSERT_GE(fdDirectory, 0);
  ASSERT_FALSE(bench.call(FCHDIR, {number(fdDirectory)}).error);
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(std::string(here), "/proc/" + std::to_string(getpid()) + "/fd");
}

// The path calls on the names of other processes, with a recording fake peer: 4242 is
// another translated process (running, stopped, or ending while it is asked), 77 an id of
// no thread group (dead, or not dead: a case without emulation), and this process's own.
constexpr pid_t PEER = 4242;
// An id for which kindOf answers -1 and describe gives no thread group. noGroupState decides
// whether it counts as dead.
constexpr pid_t NO_GROUP = 77;

// One request as the fake peer saw it. The value -1 in the last two fields means that a request of
// this kind carries no such value.
struct PeerRequest {
  std::uint32_t kind;
  std::string path;
  // 1 when the caller passed a null times pointer, 0 when it passed times.
  int timesAbsent = -1;
  std::int64_t size = -1;
};

// Stands in for another translated process. Its functions are plain static ones because they are
// stored in function pointers, so the settings are static too. SetUp resets them except
// answerPath, which a test must set before a request that is answered with a path.
struct RecordingPeer {
  static inline std::vector<PeerRequest> asked;
  static inline int state = ProcessInformation::RUNNING;
  static inline int noGroupState = ProcessInformation::DEAD;
  // The reply's payload for the path answers, and whether the peer ends while asked.
  static inline std::string answerPath;
  static inline bool endsWhileAsked = false;

  // Records the request first and then answers, so a test can also inspect a request that the peer
  // did not live to answer. The form of the payload depends on the kind, since different callers
  // read it differently.
  static bool exchange(ThreadContext*, std::int32_t destination, const ProcPassthroughBlock& block,
                       ProcRequestMessage* message, ProcPeerAnswer* reply) {
    EXPECT_EQ(destination, PEER);
    PeerRequest request{block.kind, message != nullptr ? message->path : ""};
    // The kind alone tells which structure the message really is. A cast under the wrong case
    // would read fields that are not there, so a new kind must be added beside the kinds that
    // share its structure.
    switch (block.kind) {
      case PROC_REQ_UTIME:
        request.timesAbsent = static_cast<ProcUtimeRequest*>(message)->timesAbsent;
        break;
      case PROC_REQ_UTIMES:
      case PROC_REQ_UTIMENSAT:
        request.timesAbsent = static_cast<ProcUtimesRequest*>(message)->timesAbsent;
        break;
      case PROC_REQ_CHDIR:
      case PROC_REQ_READLINK:
        request.size = static_cast<std::int64_t>(static_cast<ProcPathU64Request*>(message)->size);
        break;
      case PROC_REQ_UNLINK:
      case PROC_REQ_MKDIR:
      case PROC_REQ_RENAME_OLD:
      case PROC_REQ_RENAME_NEW:
        request.size = static_cast<ProcPathIntRequest*>(message)->value;
        break;
      default:
        break;
    }
    asked.push_back(request);
    // A peer that ends gives no answer: answered is not set, a dead state is reported and the
    // exchange returns false. This differs from a peer that answers with an error, where the
    // exchange returns true.
    if (endsWhileAsked) {
      reply->observedState = 'X';
      return false;
    }
    reply->answered = true;
    if (block.kind == PROC_REQ_READLINK) {
      // A link's text comes with its length as the result and without a terminating null, as
      // readlink itself does it.
      reply->result = static_cast<std::int32_t>(answerPath.size());
      reply->payload.assign(answerPath.begin(), answerPath.end());
    } else if (block.kind == PROC_REQ_CHDIR || (block.kind >= PROC_REQ_LINK_OLD && block.kind <= PROC_REQ_SYMLINK)) {
      // The whole answer buffer.
      reply->payload.assign(4096, 0);
      // The null is not copied, but the buffer was filled with zeros, so the path ends correctly
      // as long as it is shorter than 4096 bytes.
      std::memcpy(reply->payload.data(), answerPath.c_str(), answerPath.size());
    } else if (block.kind == PROC_REQ_CANONICALISE || block.kind == PROC_REQ_REWRITE_PATH) {
      reply->payload.assign(answerPath.begin(), answerPath.end());
      // Here the payload is only as long as the path, so the terminating null has to be added
      // explicitly.
      reply->payload.push_back(0);
    }
    return true;
  }
  // Fills in what is known of a process by its id alone. The peer leads its own thread group; any
  // other id gets the unknown kind and -1 as its group, which leaves nobody to send a request to.
  static void describe(ProcessInformation* process) {
    if (process->pid == PEER) {
      process->kind = ProcessInformation::OTHER_PROCESS;
      process->threadGroup = PEER;
      process->state = state;
    } else {
      process->kind = ProcessInformation::UNKNOWN;
      process->threadGroup = -1;
      process->state = noGroupState;
    }
  }
  // Routes an id to its set of links: 0 for this process, 1 for the peer, 2 for process 1, and -1
  // for an id that belongs to none of them.
  static std::int32_t kindOf(std::int32_t pid, std::int32_t) {
    if (pid == getpid()) return 0;
    if (pid == PEER) return 1;
    if (pid == 1) return 2;
    return -1;
  }
};

// Fixture for path calls on foreign processes. It adds the links for peers and for process 1, puts
// the fake peer behind the exchange, and builds a small process directory for process 1. The tests
// call ProcFileDescriptor directly with host paths rather than through subject calls.
class ProcPeerPathCalls : public ProcDescriptorCalls {
 protected:
  void SetUp() override {
    ProcDescriptorCalls::SetUp();
    RecordingPeer::asked.clear();
    RecordingPeer::state = ProcessInformation::RUNNING;
    RecordingPeer::noGroupState = ProcessInformation::DEAD;
    RecordingPeer::endsWhileAsked = false;
    savedExchange = ProcPeerExchange::exchange;
    savedDescribe = PeerLinuxProc::describe;
    ProcPeerExchange::exchange = &RecordingPeer::exchange;
    PeerLinuxProc::describe = &RecordingPeer::describe;
    makeDirectory("peer/cwd");
    makeFile("peer/victim");
    makeFile("peer/prog");
    // Process 1's host entry: its program is the world's peer/prog.
    makeDirectory("hostproc/1");
    makeLink("/peer/prog", "hostproc/1/exe");
    hostProc = root + "/hostproc";
    savedProcDirectory = SyscallLinks::procDirectory;
    // procDirectory keeps a pointer into the string, so hostProc is a member that lives through
    // the test and must not be changed after this line.
    SyscallLinks::procDirectory = hostProc.c_str();
    program = new Fuse((root + "/peer/prog").c_str());
    savedFuse = theFuse;
    // The installed program decides what /proc/self/exe means. With it set, the own process's exe
    // is peer/prog in the world.
    theFuse = program;
  }
  void TearDown() override {
    // Put back before the delete, so that theFuse does not point at a destroyed object. The base
    // TearDown comes last because the steps above undo what was built on top of it.
    theFuse = savedFuse;
    delete program;
    SyscallLinks::procDirectory = savedProcDirectory;
    ProcPeerExchange::exchange = savedExchange;
    PeerLinuxProc::describe = savedDescribe;
    ProcDescriptorCalls::TearDown();
  }

  // A call's errno (0 for success) on a host path below the world root.
  template <typename Call>
  int errnoOf(Call call) {
    // The result is an errno only when the flag was set. Without that test a readlink that
    // succeeds with 9 bytes would be taken for error 9.
    int flag = 0;
    const SyscallReturn result = call(SyscallError{&flag, nullptr});
    return flag != 0 ? static_cast<int>(result) : 0;
  }
  // Turns a path as the subject sees it into the host path below the world root, which the
  // directly called functions expect.
  std::string host(const std::string& subject) { return root + subject; }
  std::string proc(pid_t pid, const std::string& name) { return host("/proc/" + std::to_string(pid) + "/" + name); }

  ScopedLink<decltype(FuseLinks::procProcessKind)> kinds{FuseLinks::procProcessKind, &RecordingPeer::kindOf};
  ScopedLink<decltype(FuseLinks::procPeerOpen)> peerOpen{FuseLinks::procPeerOpen, &PeerLinuxProc::doOpen};
  ScopedLink<decltype(FuseLinks::procPeerReadlink)> peerReadlink{FuseLinks::procPeerReadlink,
                                                                 &PeerLinuxProc::doReadlink};
  ScopedLink<decltype(FuseLinks::procPeerAccess)> peerAccess{FuseLinks::procPeerAccess, &PeerLinuxProc::doAccess};
  ScopedLink<decltype(FuseLinks::procPeerUtime)> peerUtime{FuseLinks::procPeerUtime, &PeerLinuxProc::doUtime};
  ScopedLink<decltype(FuseLinks::procPeerUtimes)> peerUtimes{FuseLinks::procPeerUtimes, &PeerLinuxProc::doUtimes};
  ScopedLink<decltype(FuseLinks::procPeerUtimens)> peerUtimens{FuseLinks::procPeerUtimens,
                                                               &PeerLinuxProc::doUtimens};
  ScopedLink<decltype(FuseLinks::procPeerResolve)> peerResolve{FuseLinks::procPeerResolve, &PeerLinuxProc::resolve};
  ScopedLink<decltype(FuseLinks::procPeerCanonicalise)> peerCanonicalise{
      FuseLinks::procPeerCanonicalise, &PeerLinuxProc::canonicaliseSubjectProcPath};
  ScopedLink<decltype(FuseLinks::procPeerRewritePath)> peerRewrite{FuseLinks::procPeerRewritePath,
                                                                   &PeerLinuxProc::rewritePath};
  ScopedLink<decltype(FuseLinks::procOwnMakeExecPath)> ownExec{FuseLinks::procOwnMakeExecPath,
                                                                &SubjectLinuxProc::makeExecPath};
  ScopedLink<FuseLinks::ProcOwnResolver> ownMknod{FuseLinks::procOwnMknod, &SubjectLinuxProc::doMknod};
  ScopedLink<decltype(FuseLinks::procInitReadlink)> initReadlink{FuseLinks::procInitReadlink,
                                                                 &TargetLinuxProc::doReadlink};
  ScopedLink<decltype(FuseLinks::procInitAccess)> initAccess{FuseLinks::procInitAccess, &TargetLinuxProc::doAccess};
  ScopedLink<decltype(FuseLinks::procInitUtime)> initUtime{FuseLinks::procInitUtime, &TargetLinuxProc::doUtime};
  ScopedLink<decltype(FuseLinks::procInitUtimens)> initUtimens{FuseLinks::procInitUtimens,
                                                               &TargetLinuxProc::doUtimens};
  ScopedLink<FuseLinks::ProcOwnResolver> initChdir{FuseLinks::procInitChdir, &TargetLinuxProc::doChdir};
  ScopedLink<FuseLinks::ProcOwnResolver> initCanonicalise{FuseLinks::procInitCanonicalise,
                                                          &TargetLinuxProc::canonicaliseSubjectProcPath};
  std::string hostProc;
  const char* savedProcDirectory = nullptr;
  decltype(ProcPeerExchange::exchange) savedExchange;
  decltype(PeerLinuxProc::describe) savedDescribe;
  Fuse* program = nullptr;
  BaseFuse* savedFuse = nullptr;
};

// One table of operation by the kind and state of the process the name belongs to: what
// the call answers and which request the peer was sent (none: PROC_REQ_KINDS). Process 1
// (run as root here) shows its cwd, refuses its times and a change into its cwd, and has
// its program inside the world.
TEST_F(ProcPeerPathCalls, EachOperationByKindOfProcess) {
  // The columns index both pids and the answers of an operation, so the order of all three must
  // stay the same. Failure labels show the column's number.
  enum Column { OWN, RUNNING, STOPPED, ENDS_WHILE_ASKED, PROCESS_ONE, NO_GROUP_DEAD, NO_GROUP_ALIVE };
  // One row of the table. call runs the operation on a host path and gives its errno, and request
  // is the kind that the peer must receive in the two columns where it is asked.
  struct Operation {
    const char* label;
    const char* name;  // below /proc/<pid>/
    std::function<int(const std::string&)> call;
    std::uint32_t request;
    // A stopped peer gives EACCES for readlink and access but ENOENT for the other four
    // operations, so the columns cannot be derived from one another.
    int answers[7];
  };
  char buffer[256];
  const std::vector<Operation> operations = {
      {"readlink", "cwd",
       [&](const std::string& path) {
         return errnoOf([&](SyscallError e) {
           return ProcFileDescriptor::doReadlink(bench.context, e, path.c_str(), buffer, sizeof buffer);
         });
       },
       PROC_REQ_READLINK, {0, 0, EACCES, ENOENT, 0, ENOENT, ENOENT}},
      {"access", "exe",
       [&](const std::string& path) {
         return errnoOf([&](SyscallError e) { return ProcFileDescriptor::doAccess(bench.context, e, path.c_str(), F_OK, 0); });
       },
       PROC_REQ_ACCESS, {0, 0, EACCES, ENOENT, 0, ENOENT, ENOENT}},
      {"utime without times", "cwd",
       [&](const std::string& path) {
         return errnoOf([&](SyscallError e) { return ProcFileDescriptor::doUtime(bench.context, e, path.c_str(), nullptr); });
       },
       PROC_REQ_UTIME, {0, 0, ENOENT, ENOENT, EACCES, ENOENT, ENOENT}},
      {"utimensat without times", "cwd",
       [&](const std::string& path) {
         return errnoOf(
             [&](SyscallError e) { return ProcFileDescriptor::doUtimensat(bench.context, e, path.c_str(), nullptr, 0); });
       },
       PROC_REQ_UTIMENSAT, {0, 0, ENOENT, ENOENT, EACCES, ENOENT, ENOENT}},
      {"chdir", "cwd",
       [&](const std::string& path) {
         return errnoOf([&](SyscallError e) { return ProcFileDescriptor::doChdir(bench.context, e, path.c_str()); });
       },
       PROC_REQ_CHDIR, {0, 0, ENOENT, ENOENT, EACCES, ENOENT, ENOENT}},
      {"chmod", "cwd",
       [&](const std::string& path) {
         // The peer is only asked for the canonical path. The mode is then changed by this process
         // on the path from the answer, which is why the answer must name an existing host
         // directory.
         return errnoOf([&](SyscallError e) { return ProcFileDescriptor::doChmod(bench.context, e, path.c_str(), 0755); });
       },
       PROC_REQ_CANONICALISE, {0, 0, ENOENT, ENOENT, 0, ENOENT, ENOENT}},
  };
  // The three peer columns and the two columns without a group use the same ids. They differ only
  // in the states set in the loop below.
  const pid_t pids[] = {getpid(), PEER, PEER, PEER, 1, NO_GROUP, NO_GROUP};
  for (const Operation& operation : operations) {
    for (int column = OWN; column <= NO_GROUP_ALIVE; ++column) {
      RecordingPeer::asked.clear();
      RecordingPeer::state = column == STOPPED ? ProcessInformation::STOPPED : ProcessInformation::SLEEPING;
      RecordingPeer::endsWhileAsked = column == ENDS_WHILE_ASKED;
      RecordingPeer::noGroupState = column == NO_GROUP_ALIVE ? ProcessInformation::SLEEPING : ProcessInformation::DEAD;
      // readlink hands the answer to the caller, so it is a path in the subject's view. The other
      // requests are answered with a host path, on which this process can act.
      RecordingPeer::answerPath = operation.request == PROC_REQ_READLINK ? "/peer/cwd" : host("/peer/cwd");
      // The chdir row really moves the process in its successful columns. Starting each cell from
      // the same directory keeps the rows independent and gives the own process a known cwd.
      ASSERT_EQ(::chdir(host("/work").c_str()), 0);
      const std::string label = std::string(operation.label) + " column " + std::to_string(column);
      EXPECT_EQ(operation.call(proc(pids[column], operation.name)), operation.answers[column]) << label;
      // The stopped peer must not be asked, because it could not answer and the call would hang on
      // it. Own names, process 1 and ids without a group need no peer at all.
      const bool asks = column == RUNNING || column == ENDS_WHILE_ASKED;
      ASSERT_EQ(RecordingPeer::asked.size(), asks ? 1u : 0u) << label;
      if (!asks) continue;
      EXPECT_EQ(RecordingPeer::asked[0].kind, operation.request) << label;
      // The world root has been removed from the path that is sent: the peer gets the name as its
      // subject sees it.
      EXPECT_EQ(RecordingPeer::asked[0].path, "/proc/4242/" + std::string(operation.name)) << label;
      if (operation.request == PROC_REQ_UTIME || operation.request == PROC_REQ_UTIMENSAT)
        EXPECT_EQ(RecordingPeer::asked[0].timesAbsent, 1) << label;
      // For chdir the size is that of the buffer for the resolved path, and for readlink it is the
      // caller's own buffer of 256 bytes.
      if (operation.request == PROC_REQ_CHDIR) EXPECT_EQ(RecordingPeer::asked[0].size, 4096) << label;
      if (operation.request == PROC_REQ_READLINK) EXPECT_EQ(RecordingPeer::asked[0].size, 256) << label;
    }
  }
  // What the running peer's answers did here.
  RecordingPeer::state = ProcessInformation::RUNNING;
  RecordingPeer::endsWhileAsked = false;
  RecordingPeer::answerPath = "/peer/cwd";
  // readlink writes no terminating null. The zeros make the buffer a proper string for the
  // comparison.
  std::memset(buffer, 0, sizeof buffer);
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doReadlink(bench.context, e, proc(PEER, "cwd").c_str(), buffer, sizeof buffer);
            }),
            0);
  EXPECT_STREQ(buffer, "/peer/cwd");
  RecordingPeer::answerPath = host("/peer/cwd");
  ASSERT_EQ(errnoOf([&](SyscallError e) { return ProcFileDescriptor::doChdir(bench.context, e, proc(PEER, "cwd").c_str()); }), 0);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  // The peer's answer was carried out here: the working directory of this process is now the
  // directory the peer named.
  EXPECT_EQ(std::string(here), host("/peer/cwd"));
  // utimes with times: times absent 0.
  RecordingPeer::asked.clear();
  const struct timeval times[2] = {{1, 2}, {3, 4}};
  EXPECT_EQ(errnoOf([&](SyscallError e) { return ProcFileDescriptor::doUtimes(bench.context, e, proc(PEER, "cwd").c_str(), times); }), 0);
  ASSERT_EQ(RecordingPeer::asked.size(), 1u);
  EXPECT_EQ(RecordingPeer::asked[0].timesAbsent, 0);
}

// unlink of a name below a peer's descriptor directory: the peer resolves it, the file is
// unlinked here; mkdir likewise. A rename from a missing path outside /proc fails before
// any /proc name is resolved.
TEST_F(ProcPeerPathCalls, ResolvedByThePeerActedOnHere) {
  RecordingPeer::answerPath = host("/peer/victim");
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doUnlink(bench.context, e, proc(PEER, "fd/5/victim").c_str());
            }),
            0);
  struct stat status;
  // A failing lstat means that the file named in the answer is gone. The path given to the call
  // lies below the peer's fd directory, so only the answer can have led to this file.
  EXPECT_NE(::lstat(host("/peer/victim").c_str(), &status), 0);
  ASSERT_EQ(RecordingPeer::asked.size(), 1u);
  EXPECT_EQ(RecordingPeer::asked[0].kind, PROC_REQ_UNLINK);
  EXPECT_EQ(RecordingPeer::asked[0].path, "/proc/4242/fd/5/victim");
  EXPECT_EQ(RecordingPeer::asked[0].size, 4096);
  RecordingPeer::answerPath = host("/peer/made");
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doMkdir(bench.context, e, proc(PEER, "cwd/made").c_str(), 0700);
            }),
            0);
  EXPECT_EQ(::lstat(host("/peer/made").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // The peer's error is the call's.
  RecordingPeer::asked.clear();
  // This peer is alive and answers with a refusal. The exchange succeeds and the error is inside
  // the reply, so the call must give EACCES and not the ENOENT of a peer that ended.
  ScopedLink<decltype(ProcPeerExchange::exchange)> refusing{
      ProcPeerExchange::exchange,
      [](ThreadContext*, std::int32_t, const ProcPassthroughBlock&, ProcRequestMessage*, ProcPeerAnswer* reply) {
        reply->answered = true;
        reply->result = EACCES;
        reply->error = true;
        return true;
      }};
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doRmdir(bench.context, e, proc(PEER, "cwd/made").c_str());
            }),
            EACCES);
  // The directory is still there, so nothing was attempted after the refusal.
  EXPECT_EQ(::lstat(host("/peer/made").c_str(), &status), 0);
  // Puts the recorder back on top of the refusing peer, so that a request from the rename would be
  // logged. As locals, the two are destroyed in reverse order before TearDown runs.
  ScopedLink<decltype(ProcPeerExchange::exchange)> recording{ProcPeerExchange::exchange, &RecordingPeer::exchange};
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doRename(bench.context, e, host("/work/none").c_str(),
                                                  proc(PEER, "cwd/x").c_str());
            }),
            ENOENT);
  EXPECT_TRUE(RecordingPeer::asked.empty());
}

// The execve rewriter: a hidden name fails with nothing written; an open descriptor of this
// process is executed as it is; /proc/self/exe is the program file; a peer's exe its answer,
// ENOENT when it ends while asked; a stopped peer's and an unemulated name are unchanged.
TEST_F(ProcPeerPathCalls, RewriteProcPath) {
  char out[4096];
  const auto rewrite = [&](const std::string& subject) {
    // The filler makes an untouched output visible: if out[0] is still 'u' after a failure,
    // nothing was written. The null at the end keeps the buffer a valid string in any case.
    std::memset(out, 'u', sizeof out);
    out[sizeof out - 1] = '\0';
    return rewriteProcPath(host(subject).c_str(), out, sizeof out, 0);
  };
  // The rewriter has no error object, so it gives failures as negated errnos, while its other
  // answers are the PROC_PATH constants.
  EXPECT_EQ(rewrite("/proc/kcore"), -ENOENT);
  EXPECT_EQ(out[0], 'u');
  const int fd = openSubject("/peer/victim");
  ASSERT_GE(fd, 0);
  const std::string descriptor = "/proc/self/fd/" + std::to_string(fd);
  EXPECT_EQ(rewrite(descriptor), PROC_PATH_DESCRIPTOR);
  EXPECT_EQ(std::string(out), host(descriptor));
  // The result does not say whether the text differs from the input. Here the path was replaced by
  // the program file, so a caller has to take the path from out.
  EXPECT_EQ(rewrite("/proc/self/exe"), PROC_PATH_UNCHANGED);
  EXPECT_EQ(std::string(out), host("/peer/prog"));
  RecordingPeer::answerPath = host("/bin/peerprog");
  EXPECT_EQ(rewrite("/proc/4242/exe"), PROC_PATH_UNCHANGED);
  EXPECT_EQ(std::string(out), host("/bin/peerprog"));
  ASSERT_EQ(RecordingPeer::asked.size(), 1u);
  EXPECT_EQ(RecordingPeer::asked[0].kind, PROC_REQ_REWRITE_PATH);
  RecordingPeer::endsWhileAsked = true;
  EXPECT_EQ(rewrite("/proc/4242/exe"), -ENOENT);
  EXPECT_EQ(out[0], 'u');
  RecordingPeer::endsWhileAsked = false;
  // endsWhileAsked is cleared first, so the stopped state alone decides. Without an answer from
  // the peer the name is passed on as it was, where a peer that ended gives ENOENT.
  RecordingPeer::state = ProcessInformation::STOPPED;
  EXPECT_EQ(rewrite("/proc/4242/exe"), PROC_PATH_UNCHANGED);
  EXPECT_EQ(std::string(out), host("/proc/4242/exe"));
  EXPECT_EQ(rewrite("/proc/sys/kernel/hostname"), PROC_PATH_UNCHANGED);
  EXPECT_EQ(std::string(out), host("/proc/sys/kernel/hostname"));
}

// The bad input: an id of 20 digits, paths of 4096 characters, an attribute of 64 KiB on
// /proc itself (the host's answer), an id without a thread group that is not dead (logged
// as a case without emulation).
TEST_F(ProcPeerPathCalls, BadInput) {
  char buffer[64];
  // The number does not fit into a signed 64-bit integer, let alone a pid. It must be treated as
  // no process and not be cut down to some valid id.
  const std::string twenty = host("/proc/12345678901234567890/cwd");
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doReadlink(bench.context, e, twenty.c_str(), buffer, sizeof buffer);
            }),
            ENOENT);
  EXPECT_EQ(errnoOf([&](SyscallError e) { return ProcFileDescriptor::doChdir(bench.context, e, twenty.c_str()); }),
            ENOENT);
  const std::string longName = host("/work/" + std::string(4096, 'n'));
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              // The old path exists, so the error can only come from the new one. In the earlier
              // test a missing old path ended the call with ENOENT before that.
              return ProcFileDescriptor::doRename(bench.context, e, host("/peer/victim").c_str(), longName.c_str());
            }),
            ENAMETOOLONG);
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doSymlink(bench.context, e, "/x", longName.c_str());
            }),
            ENAMETOOLONG);
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doLink(bench.context, e, host("/peer/victim").c_str(), longName.c_str());
            }),
            ENAMETOOLONG);
  // The same length below /proc/self gives ENOENT and not ENAMETOOLONG: the name is judged as an
  // unknown /proc name.
  const std::string longProc = host("/proc/self/" + std::string(4096, 'p'));
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doReadlink(bench.context, e, longProc.c_str(), buffer, sizeof buffer);
            }),
            ENOENT);
  const std::vector<char> value(65536, 'v');
  errno = 0;
  // The answer depends on the host's kernel and user, so the same call is made on the host first
  // and its errno becomes the expected value. This variable hides the host() member, hence the
  // this-> in the call below.
  const int host = ::setxattr("/proc", "user.vexa", value.data(), value.size(), 0) == 0 ? 0 : errno;
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doSetxattr(bench.context, e, this->host("/proc").c_str(), "user.vexa",
                                                    value.data(), value.size(), 0);
            }),
            host);
  // With a state that is not dead, the missing thread group is a contradiction that gets reported.
  // The caller still receives a plain ENOENT, and the message is looked for in the captured
  // stderr.
  RecordingPeer::noGroupState = ProcessInformation::SLEEPING;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(errnoOf([&](SyscallError e) {
              return ProcFileDescriptor::doAccess(bench.context, e, proc(NO_GROUP, "status").c_str(), F_OK, 0);
            }),
            ENOENT);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "Reached a section of a function which has not yet been implemented."),
            std::string::npos);
  // Holds for the whole test: none of the bad paths and ids caused a request to a peer.
  EXPECT_TRUE(RecordingPeer::asked.empty());
}

}  // namespace
