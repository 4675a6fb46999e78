/*
 * Checks the functions that move, list and name descriptors, and the path rule of the world root,
 * mostly against answers worked out separately with fstat. Cases that close standard descriptors,
 * change mounts or lower limits run in a forked child whose exit code tells which check failed, so
 * the test process keeps its own descriptor table. The WorldRoot fixture sets the root that the
 * naming tests depend on and puts back the link reader that two of them replace.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fuse/common/BaseFuse.h"
#include "utilities/common/DescriptorPlacement.h"
#include "utilities/common/DescriptorScan.h"
#include "utilities/common/UtilitiesLinks.h"

namespace descriptorTest {

namespace {
// fstat fails on a number that is not open, so this asks without changing the descriptor table.
bool isOpen(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0;
}
bool isCloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// The highest number below limit that is free, as the movers should find it.
int highestFreeBelow(int limit) {
  for (int fd = limit - 1; fd >= 0; --fd)
    if (!isOpen(fd)) return fd;
  return -1;
}

// Runs body in a forked child; the child's exit status is the result.
template <class Body>
int inChild(Body body) {
  pid_t child = fork();
  // _exit skips exit handlers and does not flush stdio buffers copied from the parent, which could
  // otherwise print test output twice. Only the low 8 bits reach the parent, so bodies return
  // small codes.
  if (child == 0) _exit(body());
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal gives 100 plus the signal's number, so SIGSEGV (11) reads as 111
  // and stays apart from the small codes the bodies return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}
}  // namespace

TEST(MoveFileDescriptorBelow, MovesAboveTheLimitToTheHighestFreeNumber) {
  // 1 is already below 50, so it comes back unmoved.
  EXPECT_EQ(moveFileDescriptorBelow(1, 50), 1);

  const int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // F_DUPFD takes the lowest free number from 600 up and leaves close-on-exec clear on the copy,
  // so the flag checked below must have been set by the move.
  const int high = fcntl(fd, F_DUPFD, 600);
  close(fd);
  ASSERT_GE(high, 600);
  // Worked out before the move, because the move fills this very number.
  const int expected = highestFreeBelow(500);
  const int moved = moveFileDescriptorBelow(high, 500);
  EXPECT_EQ(moved, expected);
  EXPECT_FALSE(isOpen(high));
  EXPECT_TRUE(isCloseOnExec(moved));
  close(moved);
}

// Unlike the ordinary descriptor above, whose old number is closed and whose copy is
// close-on-exec, 2 must stay open and its copy must survive an exec.
TEST(MoveFileDescriptorBelow, StandardErrorStaysOpenAndItsCopyInherits) {
  EXPECT_EQ(inChild([] {
              close(0);
              close(1);
              if (moveFileDescriptorBelow(2, 2) != 1) return 1;  // the highest free number below 2
              if (!isOpen(2)) return 2;
              if (isCloseOnExec(1)) return 3;
              return 0;
            }),
            0);
}

TEST(MoveFileDescriptorBelow, NoFreeNumberGivesMinusOne) {
  EXPECT_EQ(inChild([] {
              // 0, 1 and 2 are open: nothing is free below 3.
              const int fd = open("/dev/null", O_RDONLY);
              const int high = fcntl(fd, F_DUPFD, 700);
              // A failed move must leave its source alone, so high is still expected to be open
              // afterwards.
              if (moveFileDescriptorBelow(high, 3) != -1) return 1;
              return isOpen(high) ? 0 : 2;
            }),
            0);
}

namespace {
// Marks the open descriptors below n by probing each with fstat.
void probe(std::uint64_t* bits, int n) {
  // Descriptor fd is bit fd % 64 of word fd / 64: 130 is bit 2 of word 2. Bits are only set, so
  // the caller passes zeroed words.
  for (int fd = 0; fd < n; ++fd)
    if (isOpen(fd)) bits[fd / 64] |= std::uint64_t{1} << (fd % 64);
}
}  // namespace

TEST(ScanOpenFileDescriptors, SameSetWithProcPresentAndHidden) {
  EXPECT_EQ(inChild([] {
              constexpr int n = 256;
              const int a = open("/dev/null", O_RDONLY);
              const int b = fcntl(a, F_DUPFD, 130);  // a second word
              const int c = fcntl(a, F_DUPFD, 250);
              const int beyond = fcntl(a, F_DUPFD, 300);  // not counted
              if (a < 0 || b < 130 || c < 250 || beyond < 300) return 1;
              std::uint64_t withProc[n / 64] = {}, hidden[n / 64] = {}, probed[n / 64] = {};
              const int countWithProc = scanOpenFileDescriptors(withProc, n);
              // The probe opens nothing itself, so it sees the same table as the scan before it
              // and the scan after the mount.
              probe(probed, n);
              if (std::memcmp(withProc, probed, sizeof probed) != 0) return 2;

              // A new mount namespace needs privilege; without it the child ends with 3 and the
              // test fails.
              if (unshare(CLONE_NEWNS) != 0) return 3;
              // Propagation is made private first: where / is a shared mount, the tmpfs laid over
              // /proc next would otherwise spread to the host's namespace.
              if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 4;
              if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return 5;
              // If the directory could still be seen, the second scan would show nothing that the
              // first did not.
              if (access("/proc/self/fd", F_OK) == 0) return 6;
              const int countHidden = scanOpenFileDescriptors(hidden, n);
              if (std::memcmp(hidden, probed, sizeof probed) != 0) return 7;
              if (countHidden != countWithProc) return 8;
              // Equal sets could also be equally empty, so one descriptor known to be open is
              // looked up by itself.
              const bool marked = (hidden[b / 64] >> (b % 64)) & 1;
              return marked ? 0 : 9;
            }),
            0);
}

namespace {
long refusingReadlink(const char*, char*, std::size_t) {
  errno = EACCES;
  return -1;
}
// EIO is 5 on Linux, the number that the death message in FailuresEndTheProcess must show. EACCES
// above leads to a made-up name instead of an exit.
long failingReadlink(const char*, char*, std::size_t) {
  errno = EIO;
  return -1;
}

// The root and the link reader outlive a single test, so TearDown empties root 0 and restores the
// reader. savedReader is filled when the fixture object is built, before a test body can replace
// the link.
struct WorldRoot : ::testing::Test {
  void SetUp() override { BaseFuse::setWorldRoot(0, "/tmp/vexa-world"); }
  void TearDown() override {
    BaseFuse::setWorldRoot(0, "");
    UtilitiesLinks::descriptorLinkReader = savedReader;
  }
  long (*savedReader)(const char*, char*, std::size_t) = UtilitiesLinks::descriptorLinkReader;
};

// size may be smaller than the buffer to force a short one, but must not exceed its 4096 bytes.
std::string nameOf(int fd, std::size_t size = 4096) {
  char buffer[4096];
  EXPECT_TRUE(getNameFromAnonymousDescriptor(fd, buffer, size));
  return buffer;
}
}  // namespace

// A directory at or under the root keeps its name, and one outside gets the root put in front:
// /tmp becomes /tmp/vexa-world/tmp. /tmp/vexa-worldly begins with the root's letters, but no slash
// follows them, so it counts as outside.
TEST_F(WorldRoot, NamesAreShownInTheSubjectsView) {
  // Results of mkdir are ignored because the directory may remain from an earlier run; the open in
  // the loop shows whether it exists.
  mkdir("/tmp/vexa-world", 0755);
  mkdir("/tmp/vexa-worldly", 0755);
  struct Case {
    const char* path;  // opened as a directory
    const char* name;
  };
  const Case cases[] = {
      {"/tmp/vexa-world", "/tmp/vexa-world"},                     // the root itself
      {"/tmp/vexa-world/.", "/tmp/vexa-world"},                   // same, through a link
      {"/tmp/vexa-worldly", "/tmp/vexa-world/tmp/vexa-worldly"},  // prefix, but not under it
      {"/tmp", "/tmp/vexa-world/tmp"},                            // outside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int fd = open(c.path, O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(nameOf(fd), c.name);
    close(fd);
  }
  mkdir("/tmp/vexa-world/sub", 0755);
  const int inside = open("/tmp/vexa-world/sub", O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(nameOf(inside), "/tmp/vexa-world/sub");
  close(inside);

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // A pipe or socket has no path, so its link text must come through without the root in front.
  // rfind with position 0 tests only the start, as the inode number after the bracket varies.
  EXPECT_EQ(nameOf(pipeEnds[0]).rfind("pipe:[", 0), 0u);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  const int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
  EXPECT_EQ(nameOf(sock).rfind("socket:[", 0), 0u);
  close(sock);

  // A root ending in "/" covers what follows it.
  BaseFuse::setWorldRoot(0, "/tmp/vexa-world/");
  const int again = open("/tmp/vexa-world/sub", O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(nameOf(again), "/tmp/vexa-world/sub");
  close(again);
  rmdir("/tmp/vexa-world/sub");
}

TEST_F(WorldRoot, UnreadableLinkGivesUnknown) {
  UtilitiesLinks::descriptorLinkReader = &refusingReadlink;
  char buffer[64];
  // The made-up name holds the time in seconds, so it is checked against a range that starts here
  // and allows five seconds for a slow run.
  const long before = static_cast<long>(time(nullptr));
  EXPECT_FALSE(getNameFromAnonymousDescriptor(7, buffer, sizeof buffer));
  int fd = -1;
  long seconds = 0;
  ASSERT_EQ(std::sscanf(buffer, "unknown:%d:%ld", &fd, &seconds), 2) << buffer;
  EXPECT_EQ(fd, 7);
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, before + 5);
}

TEST_F(WorldRoot, FailuresEndTheProcess) {
  const int fd = open("/tmp", O_RDONLY | O_DIRECTORY);
  // The link text /tmp would fit into 16 bytes, but with the root in front it has 19 characters
  // plus the terminator.
  char small[16];
  // EXPECT_EXIT makes the call in a child process, so the exit with code 1 does not end the test
  // run.
  EXPECT_EXIT(getNameFromAnonymousDescriptor(fd, small, sizeof small), ::testing::ExitedWithCode(1),
              "path name too long for buffer");
  UtilitiesLinks::descriptorLinkReader = &failingReadlink;
  char buffer[64];
  EXPECT_EXIT(getNameFromAnonymousDescriptor(fd, buffer, sizeof buffer), ::testing::ExitedWithCode(1),
              "readlink\\('/proc/self/fd/[0-9]+'\\) failed with errno 5");
  close(fd);
}

// Repeated slashes in the path match a single one in the root, and an empty root holds every path.
// Index 1 is used, which leaves the root 0 of the fixture alone.
TEST(BaseFusePaths, WorldRootPrefixRule) {
  struct Case {
    const char* root;
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {"/i386", "/i386/bin/sh", true},
      {"/i386", "//i386///bin", true},
      {"/i386", "/i386", true},
      {"/i386", "/i38", false},
      {"/i386", "/usr/bin", false},
      {"", "/anything", true},
      {"/i386/lib", "/i386//lib/x", true},
      {"/i386", "/i386x", true},  // a prefix; callers check what follows
  };
  for (const Case& c : cases) {
    BaseFuse::setWorldRoot(1, c.root);
    EXPECT_EQ(BaseFuse::isPathInWorldRoot(c.path, 1), c.inside) << c.root << " " << c.path;
  }
  BaseFuse::setWorldRoot(1, "");
  EXPECT_STREQ(BaseFuse::getWorldRoot(1), "");
}

TEST(VacateFileDescriptor, MovesToTheTopOrKeepsTheDescriptorWithAMessage) {
  testing::internal::CaptureStderr();
  // A negative number is handed back silently; no move is tried that could print the message
  // checked further down.
  EXPECT_EQ(vacateFileDescriptor(-1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  EXPECT_EQ(inChild([] {
              const int fd = open("/dev/null", O_RDONLY);
              const int top = getdtablesize() - 1;
              if (vacateFileDescriptor(fd) != top || isOpen(fd) || !isCloseOnExec(top)) return 1;
              return 0;
            }),
            0);

  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int status = inChild([&] {
    // The child's standard error becomes the pipe, so the parent can read the message after the
    // child has ended.
    dup2(ends[1], 2);
    // Every number from 3 to the limit is taken: the move cannot be made.
    const int fd = open("/dev/null", O_RDONLY);
    // The limit is one more than the highest number allowed, so fd + 1 makes fd the last usable
    // one.
    struct rlimit limit = {static_cast<rlim_t>(fd + 1), static_cast<rlim_t>(fd + 1)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
    for (int n = 3; n < fd; ++n)
      if (!isOpen(n)) dup2(fd, n);
    if (vacateFileDescriptor(fd) != fd) return 11;
    return isOpen(fd) ? 0 : 12;
  });
  // With the parent's write end closed too, read returns 0 instead of blocking if the child wrote
  // nothing.
  close(ends[1]);
  char text[512] = {};
  const ssize_t got = read(ends[0], text, sizeof text - 1);
  close(ends[0]);
  EXPECT_EQ(status, 0);
  ASSERT_GT(got, 0);
  EXPECT_NE(std::string(text).find("Could not dup fd "), std::string::npos) << text;
  EXPECT_NE(std::string(text).find(", continuing with original.\n"), std::string::npos) << text;
}

}  // namespace descriptorTest
