// The signal descriptor's read on a real host signalfd: whole records only, each field in
// the subject's byte order, the reserved bytes untouched; signals the translator queued for
// the subject come first.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Blocking the three signals lets a test send them to its own process: they stay pending for the
// signalfd instead of running their default action, which for SIGUSR1 would end the test program.
class SignalDescriptorRead : public ::testing::Test {
 protected:
  void SetUp() override {
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR1);
    sigaddset(&mask, SIGUSR2);
    sigaddset(&mask, SIGWINCH);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &mask, &saved), 0);
    // Nonblocking, so a read with nothing pending fails with EAGAIN at once. The drain loop in
    // TearDown ends that way, and the last test expects that answer.
    fd = signalfd(-1, &mask, SFD_NONBLOCK);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    // Nothing of ours stays pending.
    std::vector<std::uint8_t> drain(1024);
    // The drain has to come before the old mask returns: a SIGUSR1 still pending would be
    // delivered as soon as it is unblocked.
    while (read(fd, drain.data(), drain.size()) > 0) {
    }
    close(fd);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  long readRecords(std::vector<std::uint8_t>& buffer, std::size_t count) {
    // The result is either a byte count or a positive errno value, and the two ranges overlap.
    // Only flag, which error points to, tells them apart, so the tests check both.
    return SignalFileDescriptor::doRead(bench.context, error, fd, buffer.data(), count);
  }
  static std::uint32_t little32(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
    // The top byte is widened to unsigned before its shift, since a value of 0x80 or more would
    // not fit in a signed int at bit 24.
    return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
  }

  syscallbench::Bench bench;
  int flag = 0;
  SyscallError error{&flag, nullptr};
  sigset_t saved;
  int fd = -1;
};

TEST_F(SignalDescriptorRead, ACountBelowOneRecordIsRefusedWithoutARead) {
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  std::vector<std::uint8_t> buffer(256, 0xee);
  // A record has 128 bytes, so 127 is the largest count that must be refused.
  EXPECT_EQ(readRecords(buffer, 127), EINVAL);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(256, 0xee));
  // The signal is still there for a whole record.
  flag = 0;
  EXPECT_EQ(readRecords(buffer, 128), 128);
  EXPECT_EQ(flag, 0);
}

TEST_F(SignalDescriptorRead, OneSignalFillsOneRecordInTheSubjectsOrder) {
  ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
  std::vector<std::uint8_t> buffer(256, 0xee);
  EXPECT_EQ(readRecords(buffer, 256), 128);
  EXPECT_EQ(flag, 0);
  // SIGUSR1 is 10, so its little-endian word starts with 0x0a.
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 4), (std::vector<std::uint8_t>{0x0a, 0, 0, 0}));
  EXPECT_EQ(static_cast<std::int32_t>(little32(buffer, 8)), SI_USER);
  EXPECT_EQ(little32(buffer, 12), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(little32(buffer, 16), static_cast<std::uint32_t>(getuid()));
  // The reserved bytes and the second record are not written.
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 80, buffer.end()), std::vector<std::uint8_t>(176, 0xee));
}

TEST_F(SignalDescriptorRead, ALargeCountReadsWholeRecordsOnly) {
  for (int signal : {SIGUSR1, SIGUSR2, SIGWINCH}) ASSERT_EQ(kill(getpid(), signal), 0);
  std::vector<std::uint8_t> buffer(384, 0xee);
  // 300 / 128 gives two whole records, 256 bytes. SIGWINCH stays pending until TearDown drains it.
  EXPECT_EQ(readRecords(buffer, 300), 256);
  EXPECT_EQ(little32(buffer, 0), static_cast<std::uint32_t>(SIGUSR1));
  EXPECT_EQ(little32(buffer, 128), static_cast<std::uint32_t>(SIGUSR2));
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 256, buffer.end()), std::vector<std::uint8_t>(128, 0xee));
}

TEST_F(SignalDescriptorRead, QueuedSignalsOfTheMaskComeFirst) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = SIGUSR2;
  info.si_code = SI_QUEUE;
  info.si_pid = 4242;
  info.si_value.sival_int = 77;
  bench.context->pendingSignals.queueSignal(&info);
  info.si_signo = SIGTERM;  // not in the descriptor's mask: stays queued
  bench.context->pendingSignals.queueSignal(&info);
  std::vector<std::uint8_t> buffer(256, 0xee);
  EXPECT_EQ(readRecords(buffer, 256), 128);
  EXPECT_EQ(little32(buffer, 0), static_cast<std::uint32_t>(SIGUSR2));
  EXPECT_EQ(static_cast<std::int32_t>(little32(buffer, 8)), SI_QUEUE);
  EXPECT_EQ(little32(buffer, 12), 4242u);
  // Offset 44 is the integer that accompanies a queued signal.
  EXPECT_EQ(little32(buffer, 44), 77u);
  sigset_t others;
  sigemptyset(&others);
  siginfo_t left;
  // The empty set holds no signal back, so the SIGTERM that the read passed over is handed out
  // here.
  EXPECT_TRUE(bench.context->pendingSignals.dequeueSignal(&others, &left));
  EXPECT_EQ(left.si_signo, SIGTERM);
  // Nothing queued and nothing pending: the host's answer.
  EXPECT_EQ(readRecords(buffer, 256), EAGAIN);
  EXPECT_EQ(flag, 1);
}

}  // namespace
