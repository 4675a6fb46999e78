// /proc/kmsg (a socket of the translator's own) and /dev/log (the redirect path).
#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "ViewTestSupport.h"
#include "WorldFixture.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "utilities/common/ScopedLink.h"

namespace {

using Kmsg = ProcKmsgFileDescriptor;

using viewtest::recordReport;
using viewtest::reports;

// Calls the handlers directly, with a bench context and an error object in place of a running
// subject. Descriptors the tests open are real host descriptors, so the fixture collects them and
// closes them at the end.
class KernelLogTypes : public WorldFixture {
 public:
  void SetUp() override {
    WorldFixture::SetUp();
    // Handlers enter new descriptors in this table, and the test that uses up the socket names
    // holds Kmsg::SOCKET_NAMES of them open at once, on top of what the process already has.
    getSubjectFileDescriptorTable(bench.context)->resize(256);
    kmsg = root + "/proc/kmsg";
  }
  void TearDown() override {
    for (int fd : opened) close(fd);
    WorldFixture::TearDown();
  }
  template <typename Call>
  std::pair<bool, SyscallReturn> outcome(Call call) {
    // Gives the pair (failed, value), where value is an errno if failed is true. A success after a
    // failure gives false again, so one call's flag does not leak into the next.
    return viewtest::outcome(flag, call);
  }
  // Records the descriptor for TearDown and leaves it open, which also keeps its socket name
  // taken. A failed open is a non-fatal test failure and yields -1.
  int openKmsg(int flags) {
    const auto [failed, fd] = outcome([&] { return Kmsg::doOpen(bench.context, error, kmsg.c_str(), flags, 0); });
    EXPECT_FALSE(failed) << fd;
    if (!failed) opened.push_back(fd);
    return failed ? -1 : fd;
  }
  // The abstract name a kmsg socket is bound to.
  static std::string boundName(int fd) {
    struct sockaddr_un address;
    socklen_t length = sizeof address;
    // A failed openKmsg hands in -1, for which getsockname fails, so the name becomes "?" and
    // shows up in the compared text.
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return "?";
    // An abstract name starts after a leading NUL byte, hence the + 1. The length limit shrinks by
    // one with it, so the scan stays inside sun_path.
    return std::string(address.sun_path + 1, strnlen(address.sun_path + 1, sizeof address.sun_path - 1));
  }
  // Runs body in a child with a network namespace of its own (its abstract names free); the
  // child's text.
  static std::string inOwnNetwork(std::string (*body)(KernelLogTypes*), KernelLogTypes* test) {
    // unshare runs in the child, so the test process keeps its own namespace. The body is a plain
    // function pointer and cannot capture, which is why the test object is passed along. Callers
    // turn "no namespace" into a skip.
    return viewtest::textOfChild([&] { return unshare(CLONE_NEWNET) == 0 ? body(test) : std::string("no namespace"); });
  }

  syscallbench::Bench bench;
  // The error object points here. After a handler call a nonzero flag means the returned number is
  // an errno, while zero means it is the result.
  int flag = 0;
  SyscallError error{&flag, nullptr};
  std::string kmsg;
  std::vector<int> opened;
};

TEST_F(KernelLogTypes, KmsgNamesCountUpAndRunOut) {
  if (geteuid() != 0) GTEST_SKIP() << "only root opens /proc/kmsg";
  const std::string seen = inOwnNetwork(
      [](KernelLogTypes* test) {
        // Reports made in the child land in the child's copy of the list, out of the parent's
        // reach, so they have to be folded into the returned text below.
        ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &recordReport);
        std::string text = boundName(test->openKmsg(O_RDONLY)) + " " + boundName(test->openKmsg(O_RDONLY));
        // Two names are already taken by the line above, so counting from 2 binds exactly the
        // remaining ones. The sockets must stay open, since closing one would free its name.
        for (int more = 2; more < Kmsg::SOCKET_NAMES; ++more) test->openKmsg(O_RDONLY);
        // Drops anything reported so far, so that the text holds only what the one failing open
        // reports.
        reports.clear();
        const auto last =
            test->outcome([&] { return Kmsg::doOpen(test->bench.context, test->error, test->kmsg.c_str(), 0, 0); });
        // The bool prints as 1 or 0, so running out of names reads "1:" followed by the number of
        // ENFILE.
        text += " " + std::to_string(last.first) + ":" + std::to_string(last.second);
        for (const std::string& line : reports) text += " " + line;
        return text;
      },
      this);
  if (seen == "no namespace") GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(seen, "brannok-vexa-kmsg.0 brannok-vexa-kmsg.1 1:" + std::to_string(ENFILE) +
                      " 0:Failed to create unique socket after 100 iterations.");
}

TEST_F(KernelLogTypes, AKmsgDescriptorNeverYieldsAndRefusesWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "only root opens /proc/kmsg";
  // O_NONBLOCK makes the empty read below return EAGAIN at once. The second descriptor is a
  // blocking one, so the only read made on it has length 0, which returns without waiting.
  const int reading = openKmsg(O_RDONLY | O_NONBLOCK);
  const int both = openKmsg(O_RDWR);
  EXPECT_EQ(getSubjectFileDescriptorTable(bench.context)->lookupType(reading), FDT_PROC_KMSG);
  EXPECT_STREQ(getSubjectFileDescriptorTable(bench.context)->entryOf(reading)->path, "/proc/kmsg");
  char buffer[16];
  // The initializers run in order, so all calls are done before the first comparison and the seeks
  // build on each other: 5 from the end gives 5, which puts the end at 0, and 2 more from there
  // gives 7.
  struct Case {
    const char* what;
    std::pair<bool, SyscallReturn> got, expected;
  } cases[] = {
      {"non-blocking read", outcome([&] { return Kmsg::doRead(bench.context, error, reading, buffer, 16); }),
       {true, EAGAIN}},
      {"read of 0", outcome([&] { return Kmsg::doRead(bench.context, error, both, buffer, 0); }), {false, 0}},
      {"write, read-only", outcome([&] { return Kmsg::doWrite(bench.context, error, reading, "x", 1); }),
       {true, EBADF}},
      {"write, read-write", outcome([&] { return Kmsg::doWrite(bench.context, error, both, "x", 1); }),
       {true, EINVAL}},
      {"seek from the end", outcome([&] { return Kmsg::doLseek(bench.context, error, both, 5, SEEK_END); }),
       {false, 5}},
      {"seek on", outcome([&] { return Kmsg::doLseek(bench.context, error, both, 2, SEEK_CUR); }), {false, 7}},
      {"whence 3", outcome([&] { return Kmsg::doLseek(bench.context, error, both, 2, 3); }), {true, EINVAL}},
      {"O_CREAT|O_EXCL",
       outcome([&] { return Kmsg::doOpen(bench.context, error, kmsg.c_str(), O_CREAT | O_EXCL | O_RDONLY, 0); }),
       {true, EEXIST}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // The host descriptor is a socket, yet the subject must see the file it named: a regular file
  // with the inode of the host's /proc/kmsg.
  struct stat shown, host;
  ASSERT_EQ(Kmsg::doFstat(bench.context, error, reading, &shown), 0);
  ASSERT_EQ(stat("/proc/kmsg", &host), 0);
  EXPECT_EQ(shown.st_ino, host.st_ino);
  EXPECT_TRUE(S_ISREG(shown.st_mode));
  // Another user may not open it.
  const pid_t child = fork();
  if (child == 0) {
    if (seteuid(65534) != 0) _exit(3);
    int childFlag = 0;
    const SyscallReturn got = Kmsg::doOpen(bench.context, SyscallError{&childFlag, nullptr}, kmsg.c_str(), 0, 0);
    _exit(childFlag != 0 && got == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(KernelLogTypes, DevLogPathCallsActOnTheRedirectPath) {
  makeDirectory("dev");
  makeDirectory("redirect");
  // Only the redirect target is created. Nothing exists at dev/log under the root, so a handler
  // that used the name it was given would fail with ENOENT.
  makeFile("redirect/devLog");
  const std::string redirect = root + "/redirect/devLog";
  const char* saved = devLogPath;
  // devLogPath is a bare pointer into the string, so redirect must stay alive and unchanged until
  // the old pointer is put back.
  devLogPath = redirect.c_str();
  const std::string named = root + "/dev/log";
  struct stat shown, expected;
  // Handlers are looked up by operation code and cast to the signature that goes with it. The
  // local name hides the C function, hence ::stat further down.
  const auto stat = reinterpret_cast<FstStatOperation>(DevLogFileDescriptor::getMethod(FST_STAT));
  ASSERT_NE(stat, nullptr);
  EXPECT_EQ(stat(bench.context, error, named.c_str(), &shown), 0);
  ASSERT_EQ(::stat(redirect.c_str(), &expected), 0);
  EXPECT_EQ(shown.st_ino, expected.st_ino);
  struct statfs system, dev;
  // Unlike stat, statfs is expected to describe the file system of the host's /dev, whatever file
  // system the redirect target lies on.
  EXPECT_EQ(DevLogFileDescriptor::doStatfs(bench.context, error, named.c_str(), sizeof system, &system), 0);
  ASSERT_EQ(statfs("/dev", &dev), 0);
  EXPECT_EQ(system.f_type, dev.f_type);
  const SyscallReturn fd = DevLogFileDescriptor::doOpen(bench.context, error, named.c_str(), O_RDONLY, 0);
  ASSERT_EQ(flag, 0) << fd;
  opened.push_back(fd);
  const SubjectFileDescriptor* entry = getSubjectFileDescriptorTable(bench.context)->entryOf(fd);
  EXPECT_EQ(entry->type, FDT_DEV_LOG);
  // The table keeps the name the subject used, not the redirect target it was opened through.
  EXPECT_EQ(entry->path, named);
  const auto unlink = reinterpret_cast<FstUnlinkOperation>(DevLogFileDescriptor::getMethod(FST_UNLINK));
  EXPECT_EQ(unlink(bench.context, error, named.c_str()), 0);
  // The unlink was given the dev/log name, but it is the redirect target that has to be gone.
  EXPECT_NE(access(redirect.c_str(), F_OK), 0);
  // With the target removed, the same stat that succeeded above now fails, which shows that the
  // redirect is followed anew on each call.
  EXPECT_EQ(outcome([&] { return stat(bench.context, error, named.c_str(), &shown); }),
            std::make_pair(true, SyscallReturn{ENOENT}));
  devLogPath = saved;
}

}  // namespace
