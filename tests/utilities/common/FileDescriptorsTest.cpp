// Formatted writes to a descriptor and moving descriptors to the top of the range.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "../../support/ChildProcess.h"
#include "utilities/common/FileDescriptors.h"

namespace {

// Reads to end of file, which comes only when every write end is closed: callers close theirs
// first, or the loop would wait forever.
std::string readAll(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

bool isOpen(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0;
}

using testsupport::statusOfChild;

}  // namespace

// At most 1024 bytes are written. Up to 1023 characters pass whole; from 1024 on, the first 1016
// are kept and the 8 bytes of the mark fill the rest. The result counts the bytes written, not the
// length of the full text.
TEST(FdPrintf, WritesFormattedTextAndMarksTruncation) {
  struct Case {
    std::size_t length;
    int result;
    std::string written;
  } cases[] = {
      {0, 0, ""},
      {1, 1, std::string(1, 'a')},
      {1023, 1023, std::string(1023, 'a')},
      {1024, 1024, std::string(1016, 'a') + "[TRUNC]\n"},
      {2000, 1024, std::string(1016, 'a') + "[TRUNC]\n"},
  };
  for (const Case& c : cases) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string text(c.length, 'a');
    EXPECT_EQ(fdPrintf(ends[1], "%s", text.c_str()), c.result) << c.length;
    close(ends[1]);
    EXPECT_EQ(readAll(ends[0]), c.written) << c.length;
    close(ends[0]);
  }
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // The part up to the bar has 6 characters and the padded number 5, which gives 11. 2.25 is exact
  // in binary, so the tie rounds to the even digit: 2.2.
  EXPECT_EQ(fdPrintf(ends[1], "%s=%d|%5.1f", "x", -42, 2.25), 11);
  close(ends[1]);
  EXPECT_EQ(readAll(ends[0]), "x=-42|  2.2");
  close(ends[0]);
}

TEST(FdPrintf, FailedWriteIsAnInternalError) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(ends[1], 2);
    // 9999 is not an open descriptor, so the write fails with EBADF (9). The call must end the
    // child with 1; reaching the _exit(0) after it would fail the test.
    fdPrintf(9999, "hello");
    _exit(0);
  }
  close(ends[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  std::string err = readAll(ends[0]);
  close(ends[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_NE(err.find(": Write failed with errno=9. Trying to write 5 bytes\n"), std::string::npos) << err;
}

TEST(MoveFileDescriptorHigh, MovesToTheHighestFreeNumber) {
  // getdtablesize is a count, so the last usable number is one less. The test expects it to be
  // free at the start.
  int top = getdtablesize() - 1;
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  int moved = moveFileDescriptorHigh(fd, false);
  EXPECT_EQ(moved, top);
  EXPECT_FALSE(isOpen(fd));
  EXPECT_EQ(fcntl(moved, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // With the top taken the next one down is used.
  int second = open("/dev/null", O_RDONLY);
  EXPECT_EQ(moveFileDescriptorHigh(second, true), top - 1);
  close(top);
  close(top - 1);
}

TEST(MoveFileDescriptorHigh, FailsWhenNoNumberIsAboveTheDescriptor) {
  // A child is used because an unprivileged process cannot raise its hard limit again.
  EXPECT_EQ(statusOfChild([] {
              // gap is opened first and so gets the lower number; closing it leaves a known free
              // place below fd for the second move.
              int gap = open("/dev/null", O_RDONLY);
              int fd = open("/dev/null", O_RDONLY);
              close(gap);
              // The descriptor is the highest number allowed: nothing lies above it.
              struct rlimit limit = {static_cast<rlim_t>(fd + 1), static_cast<rlim_t>(fd + 1)};
              if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
              if (moveFileDescriptorHigh(fd, false) != -1) _exit(11);
              if (!isOpen(fd)) _exit(12);
              // From three, a free number below it is found.
              int moved = moveFileDescriptorHigh(fd, true);
              if (moved != gap || isOpen(fd)) _exit(13);
            }),
            0);
}
