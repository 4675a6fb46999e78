// The resolv.conf view: a host file of 120 bytes shown through a world file of 10.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fstream>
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

using viewtest::recordReport;
using viewtest::reports;

using View = ResolvConfFileDescriptor;

// Shows the host's resolv.conf to callers who open the world's own file, and checks this by
// calling the view's handlers directly with the bench's context. The two files differ in length,
// so a size or byte count tells which one was served: 120 is the host's, 10 the world's. Handlers
// mark failure in a shared flag, and a test compares the pair of that flag and the returned value,
// which is an error number when the flag is set. Descriptors from successful opens collect in a
// list that teardown closes.
class ResolvConfView : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    // The table gets its slots before a test opens anything, because descriptor numbers are looked
    // up in it afterwards.
    getSubjectFileDescriptorTable(bench.context)->resize(256);
    makeDirectory("etc");
    makeDirectory("host");
    // The address line is 21 bytes long. The loop adds 99 '#' characters to reach 120, and the
    // last of them is then replaced by a newline, which keeps the length.
    hostText = "nameserver 192.0.2.1\n";
    while (hostText.size() < 120) hostText += "#";
    hostText.back() = '\n';
    ASSERT_EQ(hostText.size(), 120u);
    hostFile = root + "/host/resolv.conf";
    // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
    // the file closed before a handler reads it.
    std::ofstream(hostFile) << hostText;
    target = root + "/etc/resolv.conf";
    std::ofstream(target) << "# world!!\n";
    // Sets the mode explicitly so that it does not depend on the umask. The owner's write bit must
    // be on here, or the later checks for missing write bits would prove nothing.
    chmod(target.c_str(), 0644);
    // The path is a static shared with whatever runs next in this process, so the old pointer is
    // kept for TearDown. The new one borrows hostFile's buffer: hostFile must not be changed or
    // destroyed while the view points at it.
    savedPath = View::resolvConfPath;
    View::resolvConfPath = hostFile.c_str();
  }
  void TearDown() override {
    for (int fd : opened) close(fd);
    View::resolvConfPath = savedPath;
    WorldFixture::TearDown();
  }
  template <typename Call>
  std::pair<bool, SyscallReturn> outcome(Call call) {
    // The handlers report through `error`, which holds the address of `flag`, so this is the flag
    // that has to be passed along with the call.
    return viewtest::outcome(flag, call);
  }
  // Opens the world's path through the view. It uses EXPECT rather than ASSERT because a fatal
  // assertion cannot be used in a function that returns a value, so a caller goes on even after a
  // failed open.
  int openView(int flags) {
    const auto [failed, fd] = outcome([&] { return View::doOpen(bench.context, error, target.c_str(), flags, 0644); });
    EXPECT_FALSE(failed) << fd;
    // On failure the value is an error number, not a descriptor. Recording it would make TearDown
    // close an unrelated descriptor of the same number.
    if (!failed) opened.push_back(fd);
    return fd;
  }

  syscallbench::Bench bench;
  int flag = 0;
  SyscallError error{&flag, nullptr};
  std::string hostText, hostFile, target;
  const char* savedPath = nullptr;
  std::vector<int> opened;
};

const std::pair<bool, SyscallReturn> OK0{false, 0};
// Error numbers are positive here, so the flag is what separates a failure with EPERM (1) from a
// call that returned 1.
std::pair<bool, SyscallReturn> failure(int number) { return {true, number}; }

TEST_F(ResolvConfView, SizesAndBytesAreTheHostsWithoutWriteBits) {
  const int fd = openView(O_RDONLY | O_CLOEXEC);
  // The type recorded in the table is what marks the descriptor as belonging to this view.
  EXPECT_EQ(getSubjectFileDescriptorTable(bench.context)->lookupType(fd), FDT_RESOLV_CONF);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  struct stat status[3];
  EXPECT_EQ(outcome([&] { return View::doStat(bench.context, error, target.c_str(), &status[0]); }), OK0);
  EXPECT_EQ(outcome([&] { return View::doLstat(bench.context, error, target.c_str(), &status[1]); }), OK0);
  EXPECT_EQ(outcome([&] { return View::doFstat(bench.context, error, fd, &status[2]); }), OK0);
  // The path, link and descriptor forms must agree. The world's file has mode 0644, so a clear
  // 0222 mask shows that the view removed the owner's write bit.
  for (const struct stat& s : status) {
    EXPECT_EQ(s.st_size, 120);
    EXPECT_EQ(s.st_mode & 0222, 0u);
  }
  // The buffer is larger than the content, so a result of 120 shows the read stopping at the end
  // of the host's text rather than at the caller's count.
  std::string bytes(200, '\0');
  EXPECT_EQ(outcome([&] { return View::doRead(bench.context, error, fd, bytes.data(), bytes.size()); }),
            std::make_pair(false, SyscallReturn{120}));
  EXPECT_EQ(bytes.substr(0, 120), hostText);
  // Offset 120 is exactly the end of the content, where a read gives 0 bytes and no error.
  EXPECT_EQ(outcome([&] { return View::doPread(bench.context, error, fd, bytes.data(), 10, 120); }), OK0);
  EXPECT_EQ(outcome([&] { return View::doLseek(bench.context, error, fd, 0, SEEK_END); }),
            std::make_pair(false, SyscallReturn{120}));
  // Whence 3 lies beyond SEEK_SET, SEEK_CUR and SEEK_END (0 to 2), and the view answers it with
  // EINVAL.
  EXPECT_EQ(outcome([&] { return View::doLseek(bench.context, error, fd, 0, 3); }), failure(EINVAL));
  // readv element by element, sendfile from the content.
  ASSERT_EQ(View::doLseek(bench.context, error, fd, 0, SEEK_SET), 0);
  // The eleventh byte of `first` stays zero and ends the string built from it. `second` has no
  // spare byte, so its string is built with an explicit length.
  char first[11] = {}, second[10] = {};
  struct iovec vector[2] = {{first, 10}, {second, 10}};
  EXPECT_EQ(outcome([&] { return View::doReadv(bench.context, error, fd, vector, 2); }),
            std::make_pair(false, SyscallReturn{20}));
  EXPECT_EQ(std::string(first) + std::string(second, 10), hostText.substr(0, 20));
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // From offset 100 there are 20 bytes left of 120, so a request for 50 sends 20 and moves the
  // offset to 120. So few bytes fit in the pipe without a reader.
  loff_t offset = 100;
  EXPECT_EQ(outcome([&] { return View::doSendfile64(bench.context, error, ends[1], fd, &offset, 50); }),
            std::make_pair(false, SyscallReturn{20}));
  EXPECT_EQ(offset, 120);
  char piped[20];
  EXPECT_EQ(read(ends[0], piped, sizeof piped), 20);
  EXPECT_EQ(std::string(piped, 20), hostText.substr(100));
  close(ends[0]);
  close(ends[1]);
}

TEST_F(ResolvConfView, EveryChangeIsRefused) {
  const int fd = openView(O_RDONLY);
  struct Case {
    const char* what;
    // The handlers run while the array is being initialised, in the order written, and the loop
    // below merely compares stored results. Order matters: the accepted chmod to 0444 changes the
    // real file before the cases after it run.
    std::pair<bool, SyscallReturn> got, expected;
  } cases[] = {
      {"O_RDWR", outcome([&] { return View::doOpen(bench.context, error, target.c_str(), O_RDWR, 0); }),
       failure(EACCES)},
      {"O_WRONLY", outcome([&] { return View::doOpen(bench.context, error, target.c_str(), O_WRONLY, 0); }),
       failure(EACCES)},
      {"O_TRUNC", outcome([&] { return View::doOpen(bench.context, error, target.c_str(), O_RDONLY | O_TRUNC, 0); }),
       failure(EACCES)},
      {"missing, creating for writing",
       outcome([&] { return View::doOpen(bench.context, error, (root + "/none").c_str(), O_WRONLY | O_CREAT, 0); }),
       failure(EACCES)},
      {"missing, for writing",
       outcome([&] { return View::doOpen(bench.context, error, (root + "/none").c_str(), O_WRONLY, 0); }),
       failure(ENOENT)},
      {"access W_OK", outcome([&] { return View::doAccess(bench.context, error, target.c_str(), W_OK, 0); }),
       failure(EACCES)},
      {"chmod 0444", outcome([&] { return View::doChmod(bench.context, error, target.c_str(), 0444); }), OK0},
      {"chmod 0644", outcome([&] { return View::doChmod(bench.context, error, target.c_str(), 0644); }),
       failure(EPERM)},
      {"fchmod 0600", outcome([&] { return View::doFchmod(bench.context, error, fd, 0600); }), failure(EPERM)},
      {"write", outcome([&] { return View::doWrite(bench.context, error, fd, "x", 1); }), failure(EBADF)},
      {"pwrite", outcome([&] { return View::doPwrite(bench.context, error, fd, "x", 1, 0); }), failure(EBADF)},
      {"truncate", outcome([&] { return View::doTruncate(bench.context, error, target.c_str(), loff_t{0}); }),
       failure(EACCES)},
      {"ftruncate", outcome([&] { return View::doTruncate(bench.context, error, fd, off_t{0}); }), failure(EACCES)},
      {"link", outcome([&] { return View::doLink(bench.context, error, target.c_str(), (root + "/l").c_str()); }),
       failure(EPERM)},
      {"rename", outcome([&] { return View::doRename(bench.context, error, target.c_str(), (root + "/r").c_str()); }),
       failure(EPERM)},
      {"unlink", outcome([&] { return View::doUnlink(bench.context, error, target.c_str()); }), failure(EPERM)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // Looks at the world's file itself, past the view. Mode 0444 is left by the one accepted chmod
  // and shows that the refused 0644 and 0600 had no effect; size 10 shows that nothing was
  // truncated or written.
  struct stat status;
  ASSERT_EQ(stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0444u);
  EXPECT_EQ(status.st_size, 10);
}

TEST_F(ResolvConfView, AnInheritedDescriptorShowsTheHostsContentOrKeepsTheWorldsFile) {
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &recordReport);
  // The first pass has a readable host file, the second a path that does not exist. Both
  // descriptors stay open until TearDown, so the second pass works on a different number.
  for (bool readable : {true, false}) {
    reports.clear();
    View::resolvConfPath = readable ? hostFile.c_str() : "/nonexistent/resolv.conf";
    // Opened with the plain host call, not through the view, to stand for a descriptor that was
    // already open. It therefore refers to the world's 10-byte file until the view handles it.
    const int fd = open(target.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    opened.push_back(fd);
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
    // The entry has to be in place before handlePreviouslyOpenedFile is called, which is given
    // just the context and the number.
    table->installEntry(fd, FDT_RESOLV_CONF, target.c_str());
    View::handlePreviouslyOpenedFile(bench.context, static_cast<unsigned int>(fd));
    std::string bytes(200, '\0');
    const auto [failed, got] =
        outcome([&] { return View::doRead(bench.context, error, fd, bytes.data(), bytes.size()); });
    EXPECT_FALSE(failed);
    // Cuts the buffer to the returned count: 120 bytes of host text in the first pass, the world's
    // 10 bytes in the second.
    EXPECT_EQ(bytes.substr(0, static_cast<std::size_t>(got)), readable ? hostText : "# world!!\n");
    // Falling back to the world's file is expected to log the same report twice; a successful
    // switch to the host's content logs nothing.
    const std::vector<std::string> logged{std::string("0:") + UNCOVERED_VIEW_CASE,
                                          std::string("0:") + UNCOVERED_VIEW_CASE};
    EXPECT_EQ(reports, readable ? std::vector<std::string>{} : logged);
  }
}

}  // namespace
