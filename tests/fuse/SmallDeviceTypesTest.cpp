/*
 * These tests run i386 system calls through the bench against an event counter, a timer and the
 * world's initctl file, and compare what the subject sees with what the host holds. The event
 * counter is made by the subject's own call, while the timer is made on the host and entered in
 * the descriptor table by hand. Descriptors pushed to the shared list are closed by the fixture
 * after the test. Table changes made here happen under the table lock. Guest and host integers are
 * compared as raw bytes, so a missing swap shows.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "fuse/Slinux/SpecialFileDispatch.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using syscallbench::Bench;
using syscallbench::Outcome;

using namespace i386call;

class SmallDeviceTypes : public SubjectPathCalls {
 protected:
  // The table entry goes before the host descriptor is closed, so a reused number cannot meet a
  // leftover entry. The null check covers a test that ended between creating a descriptor and
  // entering it.
  void TearDown() override {
    for (int fd : made) {
      acquireStaticLock(&table()->tableLock, bench.context);
      if (table()->entryOf(fd) != nullptr) table()->releaseEntry(fd);
      releaseStaticLock(&table()->tableLock, bench.context);
      close(fd);
    }
    SubjectPathCalls::TearDown();
  }
  std::vector<int> made;
};

// The counter is the host's in its order and the subject's in the subject's: each side
// sees the other's value. A read takes a buffer of 8 bytes or more and fills 8.
TEST_F(SmallDeviceTypes, AnEventCounterCrossesInEachSidesByteOrder) {
  const Outcome created = bench.call(EVENTFD2, {0, O_NONBLOCK});
  ASSERT_FALSE(created.error);
  const int fd = static_cast<int>(created.value);
  made.push_back(fd);
  ASSERT_EQ(table()->lookupType(fd), FDT_EVENT);

  bench.storeBytes(OUT, {8, 7, 6, 5, 4, 3, 2, 1});
  const Outcome written = bench.call(WRITE, {static_cast<std::uint32_t>(fd), OUT, 8});
  EXPECT_FALSE(written.error);
  EXPECT_EQ(written.value, 8);
  std::uint64_t host = 0;
  ASSERT_EQ(::read(fd, &host, 8), 8);
  // The subject's bytes 8, 7, ... 1 are little-endian for 0x0102030405060708. This host read also
  // resets the counter to zero, which the loop below starts from.
  EXPECT_EQ(host, 0x0102030405060708u);

  // Both sides of 8 are refused for a write, although a read with room for 16 succeeds below.
  for (std::uint32_t count : {4u, 16u}) {
    EXPECT_TRUE(bench.call(WRITE, {static_cast<std::uint32_t>(fd), OUT, count}).failedWith(EINVAL)) << count;
  }
  EXPECT_TRUE(bench.call(READ, {static_cast<std::uint32_t>(fd), OUT, 4}).failedWith(EINVAL));

  struct Case {
    std::uint32_t count;
  } cases[] = {{8}, {16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ASSERT_EQ(::write(fd, &host, 8), 8);
    bench.fill(OUT, 16, 0xEE);
    const Outcome outcome = bench.call(READ, {static_cast<std::uint32_t>(fd), OUT, c.count});
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, 8);
    std::vector<std::uint8_t> expected = {8, 7, 6, 5, 4, 3, 2, 1};
    // With a count of 16 the last eight bytes must keep their 0xEE.
    expected.resize(16, 0xEE);
    EXPECT_EQ(bench.loadBytes(OUT, 16), expected);
  }
  // An empty counter of a non-blocking descriptor: the host's answer.
  EXPECT_TRUE(bench.call(READ, {static_cast<std::uint32_t>(fd), OUT, 8}).failedWith(EAGAIN));
}

TEST_F(SmallDeviceTypes, ATimersExpirationCountArrivesInTheSubjectsOrder) {
  const int fd = timerfd_create(CLOCK_MONOTONIC, 0);
  ASSERT_GE(fd, 0);
  made.push_back(fd);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(fd, FDT_TIMER, "anon_inode:[timerfd]");
  releaseStaticLock(&table()->tableLock, bench.context);
  // One expiration after 1,000,000 ns and no interval, so the count is exactly 1 however late the
  // read comes.
  const struct itimerspec once = {{0, 0}, {0, 1000000}};
  ASSERT_EQ(timerfd_settime(fd, 0, &once, nullptr), 0);
  struct pollfd ready = {fd, POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, 5000), 1);
  // The refused short read must not consume the expiration, as the next read still expects the
  // count 1.
  EXPECT_TRUE(bench.call(READ, {static_cast<std::uint32_t>(fd), OUT, 7}).failedWith(EINVAL));
  bench.fill(OUT, 8, 0xEE);
  const Outcome outcome = bench.call(READ, {static_cast<std::uint32_t>(fd), OUT, 8});
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.value, 8);
  EXPECT_EQ(bench.loadBytes(OUT, 8), std::vector<std::uint8_t>({1, 0, 0, 0, 0, 0, 0, 0}));
}

// /dev/initctl of the world is never opened; the path calls reach the world's file, not
// the host's.
TEST_F(SmallDeviceTypes, TheWorldsInitctlIsNeverOpenedButOtherwiseAFile) {
  makeDirectory("dev");
  const std::string file = root + "/dev/initctl";
  FILE* stream = std::fopen(file.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  std::fputs("abc", stream);
  std::fclose(stream);
  const struct stat world = lstatOf(file);

  EXPECT_TRUE(bench.call(OPEN, {pathA("/dev/initctl"), O_RDONLY, 0}).failedWith(EPERM));
  for (auto dispatch : {&dispatchSpecialFileStat, &dispatchSpecialFileLstat}) {
    int flag = 0;
    SyscallReturn result = -1;
    struct stat status = {};
    // True means the dispatcher took the path itself; inode and size then show that the world's
    // file answered.
    EXPECT_TRUE(dispatch(bench.context, SyscallError{&flag, nullptr}, &result, file.c_str(), &status));
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(status.st_ino, world.st_ino);
    EXPECT_EQ(status.st_size, 3);
  }
  EXPECT_FALSE(bench.call(ACCESS, {pathA("/dev/initctl"), R_OK}).error);
  EXPECT_FALSE(bench.call(CHMOD, {pathA("/dev/initctl"), 0604}).error);
  EXPECT_EQ(lstatOf(file).st_mode & 07777, 0604u);
}

}  // namespace
