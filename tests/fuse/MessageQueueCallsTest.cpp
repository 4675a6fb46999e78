// POSIX message queues on the handler bench: flags and notifications as the host sees
// them (a recorder), and a real host queue for the data roads.
#include <mqueue.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux/QueueNotifications.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace i386call;

class MessageQueues : public SubjectCallFixture {
 protected:
  static constexpr std::uint32_t NAME = PAGE;
  static constexpr std::uint32_t ATTRIBUTES = PAGE + 0x100;
  static constexpr std::uint32_t BUFFER = PAGE + 0x200;
  static constexpr std::uint32_t PRIORITY = PAGE + 0x300;
  static constexpr std::uint32_t EVENT = PAGE + 0x400;

  void SetUp() override {
    SubjectCallFixture::SetUp();
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
    acquireStaticLock(&table->tableLock, bench.context);
    if (table->slotCount < 64) table->resize(64);
    releaseStaticLock(&table->tableLock, bench.context);
    // As the C library hands it to the kernel: without its leading slash.
    name = "vexaQueue" + std::to_string(::getpid());
    Bench::storeBytes(NAME, Bytes(name.begin(), name.end() + 1));
  }
  void TearDown() override {
    ::mq_unlink(("/" + name).c_str());
    SubjectCallFixture::TearDown();
  }

  std::string name;
};

// The i386 open flags reach the host in its values; bits 0x4 to 0x20 never do. The new
// descriptor's entry has the message-queue type and the name.
TEST_F(MessageQueues, OpenFlagsReachTheHostInItsValuesAndTheEntryIsEntered) {
  const struct {
    std::uint32_t subject;
    long host;
  } cases[] = {{0x10000, 0x4000}, {0x20000, 0x8000}, {0x8000, 0x10000}, {0x4000, 0x20000},
               {0x3C | 0x2, 0x2}, {0x40 | 0x80 | 0x800, 0x40 | 0x80 | 0x800}, {0x80000, 0x80000}};
  for (const auto& c : cases) {
    syscallbench::HostCallRecorder host([](const syscallbench::HostCall&, int*) { return 9L; });
    const syscallbench::Outcome opened = bench.call(MQ_OPEN, {NAME, c.subject, 0600, 0});
    ASSERT_EQ(opened.value, 9);
    ASSERT_EQ(host.count(), 1u);
    EXPECT_EQ(host.calls()[0].arguments[1], c.host) << std::hex << c.subject;
  }
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  acquireStaticLock(&table->tableLock, bench.context);
  const SubjectFileDescriptor* entry = table->entryOf(9);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, FDT_MESSAGE_QUEUE);
  EXPECT_STREQ(entry->path, name.c_str());
  table->releaseEntry(9);
  releaseStaticLock(&table->tableLock, bench.context);
  EXPECT_TRUE(bench.call(MQ_OPEN, {UNMAPPED, 0, 0, 0}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(MQ_OPEN, {NAME, 0x40, 0600, UNMAPPED}).failedWith(EFAULT));
}

// A null notification reaches the host as null; SIGEV_THREAD naming a descriptor beyond
// the table gives EBADF and an unknown kind EINVAL, without a host call.
TEST_F(MessageQueues, Notifications) {
  syscallbench::HostCallRecorder host;
  EXPECT_FALSE(bench.call(MQ_NOTIFY, {3, 0}).error);
  ASSERT_EQ(host.count(), 1u);
  EXPECT_EQ(host.calls()[0].arguments[1], 0);
  Bench::store32(EVENT, 0x1234);
  Bench::store32(EVENT + 4, 1000);
  Bench::store32(EVENT + 8, 2);
  EXPECT_TRUE(bench.call(MQ_NOTIFY, {3, EVENT}).failedWith(EBADF));
  Bench::store32(EVENT + 8, 4);
  EXPECT_TRUE(bench.call(MQ_NOTIFY, {3, EVENT}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(MQ_NOTIFY, {3, UNMAPPED}).failedWith(EFAULT));
  EXPECT_EQ(host.count(), 1u);
}

// A real queue: priorities delivered highest first, a send of length 0 reads nothing,
// the attributes written as four values and four zero words, a receive into an
// unwritable buffer fails with EFAULT writing nothing, a pending signal ends a receive.
TEST_F(MessageQueues, SendReceiveAndAttributes) {
  for (std::uint32_t i = 0; i < 8; i++) Bench::store32(ATTRIBUTES + 4 * i, i < 4 ? std::vector<std::uint32_t>{0, 4, 16, 0}[i] : 0);
  const syscallbench::Outcome opened = bench.call(MQ_OPEN, {NAME, 0x40 | 0x2, 0600, ATTRIBUTES});
  ASSERT_FALSE(opened.error) << opened.value;
  const std::uint32_t fd = opened.eax;
  Bench::storeBytes(READ_ONLY, {'h', 'i'});
  ASSERT_FALSE(bench.call(MQ_TIMEDSEND, {fd, READ_ONLY, 2, 5, 0}).error);
  ASSERT_FALSE(bench.call(MQ_TIMEDSEND, {fd, UNMAPPED, 0, 1, 0}).error);
  ASSERT_FALSE(bench.call(MQ_TIMEDSEND, {fd, READ_ONLY, 1, 3, 0}).error);

  Bench::fill(ATTRIBUTES, 40, 0xAA);
  ASSERT_FALSE(bench.call(MQ_GETSETATTR, {fd, 0, ATTRIBUTES}).error);
  for (std::uint32_t i = 0; i < 8; i++)
    EXPECT_EQ(Bench::load32(ATTRIBUTES + 4 * i), (std::vector<std::uint32_t>{0, 4, 16, 3, 0, 0, 0, 0}[i])) << i;
  EXPECT_EQ(Bench::load32(ATTRIBUTES + 32), 0xAAAAAAAAu);

  Bench::fill(BUFFER, 16, 0xCC);
  Bench::store32(PRIORITY, 0);
  const syscallbench::Outcome first = bench.call(MQ_TIMEDRECEIVE, {fd, BUFFER, 16, PRIORITY, 0});
  ASSERT_FALSE(first.error) << first.value;
  EXPECT_EQ(first.value, 2);
  EXPECT_EQ(Bench::loadBytes(BUFFER, 3), (Bytes{'h', 'i', 0xCC}));
  EXPECT_EQ(Bench::load32(PRIORITY), 5u);

  const Bytes before = Bench::loadBytes(READ_ONLY, 16);
  EXPECT_TRUE(bench.call(MQ_TIMEDRECEIVE, {fd, READ_ONLY, 16, 0, 0}).failedWith(EFAULT));
  EXPECT_EQ(Bench::loadBytes(READ_ONLY, 16), before);
  const syscallbench::Outcome empty = bench.call(MQ_TIMEDRECEIVE, {fd, BUFFER, 16, PRIORITY, 0});
  EXPECT_EQ(empty.value, 0);
  EXPECT_EQ(Bench::load32(PRIORITY), 1u);

  bench.context->interruptPending = 1;
  EXPECT_TRUE(bench.call(MQ_TIMEDRECEIVE, {fd, BUFFER, 16, 0, 0}).failedWith(EINTR));
  bench.context->interruptPending = 0;
  EXPECT_FALSE(bench.call(MQ_UNLINK, {NAME}).error);
  EXPECT_TRUE(bench.call(MQ_UNLINK, {NAME}).failedWith(ENOENT));
  ::close(static_cast<int>(fd));
  forget(static_cast<int>(fd));
}

// A new host queue of four 16-byte messages, its name already gone; -1 with errno when
// it cannot be made.
mqd_t unlinkedQueue(const std::string& stem) {
  const std::string name = stem + std::to_string(::getpid());
  struct mq_attr attributes = {0, 4, 16, 0, {}};
  const mqd_t queue = mq_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600, &attributes);
  if (queue != -1) mq_unlink(name.c_str());
  return queue;
}

// The process's own notifications where the host has none: one registration per queue,
// none for a descriptor that is no queue; a message arriving at the empty queue ends the
// registration, and one taken out by a null notification lets a new one in.
TEST(QueueNotifications, ARegistrationEndsWithTheFirstMessageAtTheEmptyQueue) {
  const mqd_t queue = unlinkedQueue("/vexaNotified");
  ASSERT_NE(queue, -1) << errno;
  const int fd = static_cast<int>(queue);
  EXPECT_EQ(queuenotifications::add(0, queuenotifications::NONE, 0, 0), EBADF);
  EXPECT_EQ(queuenotifications::add(fd, queuenotifications::NONE, 0, 0), 0);
  EXPECT_EQ(queuenotifications::add(fd, queuenotifications::NONE, 0, 0), EBUSY);
  EXPECT_EQ(queuenotifications::remove(fd), 0);
  EXPECT_EQ(queuenotifications::add(fd, queuenotifications::NONE, 0, 0), 0);
  ASSERT_EQ(mq_send(queue, "x", 1, 0), 0);
  int result = EBUSY;
  for (int i = 0; i < 2000 && result == EBUSY; i++) {
    usleep(1000);
    result = queuenotifications::add(fd, queuenotifications::NONE, 0, 0);
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(queuenotifications::remove(fd), 0);
  mq_close(queue);
}

// A child forked while the watcher looks starts with the registrations' lock free. Many
// registrations keep the watcher's look, which holds the lock, long enough that some of the
// forks meet it. The child takes a registration out rather than make one: a child of a
// threaded process cannot start a thread under the emulator the tests run on.
TEST(QueueNotifications, AChildForkedWhileTheWatcherLooksFindsTheLockFree) {
  const mqd_t queue = unlinkedQueue("/vexaForked");
  ASSERT_NE(queue, -1) << errno;
  const int fd = static_cast<int>(queue);
  std::vector<int> watched;
  for (int i = 0; i < 1000; ++i) {
    const int copy = ::dup(fd);
    ASSERT_NE(copy, -1) << errno;
    watched.push_back(copy);
    ASSERT_EQ(queuenotifications::add(copy, queuenotifications::NONE, 0, 0), 0);
  }
  for (int round = 0; round < 100; ++round) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1) << errno;
    if (child == 0) {
      ::alarm(20);  // a child left waiting for the lock ends by SIGALRM
      ::_exit(queuenotifications::remove(fd) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fork " << round << ": status " << status;
  }
  for (const int copy : watched) {
    EXPECT_EQ(queuenotifications::remove(copy), 0);
    ::close(copy);
  }
  mq_close(queue);
}

}  // namespace
