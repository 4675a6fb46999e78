// System V semaphores and message queues through the ipc call on the handler bench: the
// records in both forms as byte tables, then real host sets and queues (removed by each
// test), and a recorder where the host's answer must be scripted.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386IpcLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IpcCalls.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"

// After the call numbers, whose names the IPC macros share.
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t SEMOP_CALL = 1, SEMGET_CALL = 2, SEMCTL_CALL = 3, SEMTIMEDOP_CALL = 4, MSGSND_CALL = 11,
                        MSGRCV_CALL = 12, MSGGET_CALL = 13, MSGCTL_CALL = 14;
constexpr std::uint32_t WIDE = 0x100;  // IPC_64

// The little-endian bytes of 32-bit words.
Bytes words(std::initializer_list<std::uint32_t> values) {
  Bytes bytes;
  for (std::uint32_t value : values)
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return bytes;
}

std::uint32_t wordAt(const Bytes& bytes, std::size_t offset) {
  return bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 | static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

std::uint16_t halfAt(const Bytes& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

template <typename Host>
Bytes toI386(const I386Record& record, const Host& host) {
  Bytes image(record.bytes, 0xEE);
  hostRecordToI386(record, &host, image.data());
  return image;
}

HostIpcPerm oldPerm() { return HostIpcPerm{0x01020304, 0x11111, 0x22222, 0x33333, 0x44444, 0x1b6, 0x5678}; }
HostIpc64Perm widePerm() { return HostIpc64Perm{0x01020304, 0x11111, 0x22222, 0x33333, 0x44444, 0x1b6, 0x5678, 9, {7, 8}}; }

// -- the records -------------------------------------------------------------------------

// The permission record: 16 bytes of 16-bit ids in the old form, seven words in the
// 64-form, in the records of both sets and queues; the old form's times are low words,
// the 64-form's carry their high words after them.
TEST(IpcRecords, SemaphoreSetRecordsInBothForms) {
  HostSemidOld old{};
  old.perm = oldPerm();
  old.otime = {0x1, 0x60000001};
  old.ctime = {0, 0x60000002};
  old.pointers[0] = 0x1234;
  old.nsems = 3;
  const Bytes oldImage = toI386(i386record::SEMID_DS, old);
  const Bytes expectedOld = [] {
    Bytes b = words({0x01020304});
    for (std::uint16_t half : {0x1111, 0x2222, 0x3333, 0x4444, 0x1b6, 0x5678}) {
      b.push_back(half & 0xFF);
      b.push_back(half >> 8);
    }
    Bytes tail = words({0x60000001, 0x60000002, 0, 0, 0, 0});
    b.insert(b.end(), tail.begin(), tail.end());
    b.push_back(3);
    b.resize(44, 0);
    return b;
  }();
  EXPECT_EQ(oldImage, expectedOld);

  HostSemid64 wide{};
  wide.perm = widePerm();
  wide.otime = {0x1, 0x60000001};
  wide.ctime = {-1, 0x60000002};
  wide.nsems = 0x100000005ull;
  const Bytes wideImage = toI386(i386record::SEMID64_DS, wide);
  EXPECT_EQ(wideImage, words({0x01020304, 0x11111, 0x22222, 0x33333, 0x44444, 0x1b6, 0x5678, 0, 0, 0x60000001, 1,
                              0x60000002, 0xFFFFFFFF, 5, 0, 0}));

  // In: the 64-form's words land in the host's seven words, the old form's ids widen.
  HostSemid64 back{};
  i386RecordToHost(i386record::SEMID64_DS, wideImage.data(), &back);
  EXPECT_EQ(back.perm.uid, 0x11111u);
  EXPECT_EQ(back.perm.seq, 0x5678u);
  EXPECT_EQ(back.nsems, 5u);
  HostSemidOld oldBack{};
  i386RecordToHost(i386record::SEMID_DS, oldImage.data(), &oldBack);
  EXPECT_EQ(oldBack.perm.uid, 0x1111u);
  EXPECT_EQ(oldBack.perm.mode, 0x1b6u);
  EXPECT_EQ(oldBack.pointers[0], 0u);
}

// The old queue record is written whole, its list pointers 0; the 64-form has its counts
// and process ids as words.
TEST(IpcRecords, MessageQueueRecordsInBothForms) {
  HostMsqidOld old{};
  old.perm = oldPerm();
  old.first = 0xAAAA;
  old.last = 0xBBBB;
  old.stime = {0, 10};
  old.rtime = {0, 11};
  old.ctime = {0, 12};
  old.lcbytes = 13;
  old.lqbytes = 14;
  old.cbytes = 15;
  old.qnum = 16;
  old.qbytes = 17;
  old.lspid = 0x12345;
  old.lrpid = 0x6789;
  const Bytes oldImage = toI386(i386record::MSQID_DS, old);
  ASSERT_EQ(oldImage.size(), 56u);
  EXPECT_EQ(wordAt(oldImage, 16), 0u);
  EXPECT_EQ(wordAt(oldImage, 20), 0u);
  EXPECT_EQ(Bytes(oldImage.begin() + 24, oldImage.begin() + 44), words({10, 11, 12, 13, 14}));
  EXPECT_EQ(halfAt(oldImage, 44), 15);
  EXPECT_EQ(halfAt(oldImage, 46), 16);
  EXPECT_EQ(halfAt(oldImage, 48), 17);
  EXPECT_EQ(halfAt(oldImage, 50), 0x2345);
  EXPECT_EQ(halfAt(oldImage, 52), 0x6789);
  EXPECT_EQ(halfAt(oldImage, 54), 0);

  HostMsqid64 wide{};
  wide.perm = widePerm();
  wide.stime = {0, 20};
  wide.rtime = {2, 21};
  wide.ctime = {0, 22};
  wide.cbytes = 23;
  wide.qnum = 24;
  wide.qbytes = 25;
  wide.lspid = 26;
  wide.lrpid = 27;
  EXPECT_EQ(toI386(i386record::MSQID64_DS, wide), words({0x01020304, 0x11111, 0x22222, 0x33333, 0x44444, 0x1b6, 0x5678,
                                                         0, 0, 20, 0, 21, 2, 22, 0, 23, 24, 25, 26, 27, 0, 0}));
}

// The limits records, a semaphore operation, a message's type (sign-extended in, its low
// half out) and msgrcv's block.
TEST(IpcRecords, LimitsOperationsAndMessageHeads) {
  HostSeminfo semaphores{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(toI386(i386record::SEMINFO, semaphores), words({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  HostMsginfo messages{1, 2, 3, 4, 5, 6, 7, 0x0809};
  EXPECT_EQ(toI386(i386record::MSGINFO, messages), words({1, 2, 3, 4, 5, 6, 7, 0x0809}));

  const Bytes operation{0x02, 0x00, 0xFF, 0xFF, 0x00, 0x10};
  HostSembuf hostOperation{};
  i386RecordToHost(i386record::SEMBUF, operation.data(), &hostOperation);
  EXPECT_EQ(hostOperation.sem_num, 2);
  EXPECT_EQ(hostOperation.sem_op, -1);
  EXPECT_EQ(hostOperation.sem_flg, 0x1000);

  HostMessageHead head{};
  i386RecordToHost(i386record::MESSAGE_HEAD, words({0xFFFFFFFE}).data(), &head);
  EXPECT_EQ(head.mtype, -2);
  EXPECT_EQ(toI386(i386record::MESSAGE_HEAD, HostMessageHead{0x123456789ll}), words({0x23456789}));

  HostMessageReceive receive{};
  i386RecordToHost(i386record::MESSAGE_RECEIVE, words({0x80001000, 0xFFFFFFFD}).data(), &receive);
  EXPECT_EQ(receive.buffer, 0x80001000u);
  EXPECT_EQ(receive.type, -3);
}

// -- the calls ---------------------------------------------------------------------------

class IpcCalls : public SubjectCallFixture {
 protected:
  static constexpr std::uint32_t SEMUN = PAGE;             // the semun word
  static constexpr std::uint32_t RECORD = PAGE + 0x100;    // a status record
  static constexpr std::uint32_t ARRAY = PAGE + 0x200;     // values and operations
  static constexpr std::uint32_t MESSAGE = PAGE + 0x400;   // a message buffer
  static constexpr std::uint32_t BLOCK = PAGE + 0x800;     // msgrcv's block

  void TearDown() override {
    for (int id : semaphoreSets) ::semctl(id, 0, IPC_RMID);
    for (int id : queues) ::msgctl(id, IPC_RMID, nullptr);
    SubjectCallFixture::TearDown();
  }

  syscallbench::Outcome ipc(std::uint32_t call, std::int32_t first, std::int32_t second = 0,
                            std::int32_t third = 0, std::uint32_t pointer = 0, std::uint32_t fifth = 0) {
    return bench.call(i386call::IPC, {call, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second),
                                      static_cast<std::uint32_t>(third), pointer, fifth});
  }

  int newSemaphoreSet(int count) {
    const syscallbench::Outcome made = ipc(SEMGET_CALL, IPC_PRIVATE, count, IPC_CREAT | 0600);
    EXPECT_FALSE(made.error) << made.value;
    semaphoreSets.push_back(static_cast<int>(made.value));
    return static_cast<int>(made.value);
  }

  int newQueue() {
    const syscallbench::Outcome made = ipc(MSGGET_CALL, IPC_PRIVATE, IPC_CREAT | 0600);
    EXPECT_FALSE(made.error) << made.value;
    queues.push_back(static_cast<int>(made.value));
    return static_cast<int>(made.value);
  }

  syscallbench::Outcome semctl(int id, int number, std::uint32_t command, std::uint32_t argument) {
    Bench::store32(SEMUN, argument);
    return ipc(SEMCTL_CALL, id, number, static_cast<std::int32_t>(command), SEMUN);
  }

  std::vector<int> semaphoreSets;
  std::vector<int> queues;
};

// An operation the multiplexer does not serve is logged and answers ENOSYS, as the i386
// kernel does; so does a version in the call's upper half.
TEST_F(IpcCalls, UnservedOperationsAnswerEnosys) {
  for (std::uint32_t call : {0u, 5u, 15u, 25u, 0x10001u}) EXPECT_TRUE(ipc(call, 0).failedWith(ENOSYS)) << call;
}

// semctl: the commands outside the served set and negative ones give EINVAL before the
// semun word is read; the served ones need it readable.
TEST_F(IpcCalls, SemctlRefusesCommandsOutsideTheServedSet) {
  syscallbench::HostCallRecorder host;
  for (std::uint32_t command : {4u, 7u, 10u, 20u, 0xFFu, 0x80000000u, WIDE | 9u})
    EXPECT_TRUE(ipc(SEMCTL_CALL, 1, 0, static_cast<std::int32_t>(command), UNMAPPED).failedWith(EINVAL)) << command;
  EXPECT_TRUE(ipc(SEMCTL_CALL, 1, 0, 12, UNMAPPED).failedWith(EFAULT));
  EXPECT_EQ(host.count(), 0u);
}

// SETALL, GETALL, SETVAL, GETVAL and semop with SEM_UNDO on a host set; IPC_STAT in the
// 64-form writes the count at 52 and the times' high words (0) over a buffer of 0xAA.
TEST_F(IpcCalls, SemaphoreValuesOperationsAndStatus) {
  const int id = newSemaphoreSet(3);
  Bench::storeBytes(ARRAY, {5, 0, 6, 0, 7, 0});
  ASSERT_FALSE(semctl(id, 0, SETALL, ARRAY).error);
  ASSERT_FALSE(semctl(id, 1, SETVAL, 40).error);
  Bench::storeBytes(ARRAY, {0, 0, 0xFF, 0xFF, 0x00, 0x10});  // semaphore 0 down by one, SEM_UNDO
  ASSERT_FALSE(ipc(SEMOP_CALL, id, 1, 0, ARRAY).error);
  Bench::fill(ARRAY, 8, 0xCC);
  ASSERT_FALSE(semctl(id, 0, GETALL, ARRAY).error);
  EXPECT_EQ(Bench::loadBytes(ARRAY, 8), (Bytes{4, 0, 40, 0, 7, 0, 0xCC, 0xCC}));
  const syscallbench::Outcome value = semctl(id, 2, GETVAL, 0);
  EXPECT_EQ(value.value, 7);

  Bench::fill(RECORD, 64, 0xAA);
  ASSERT_FALSE(semctl(id, 0, IPC_STAT | WIDE, RECORD).error);
  const Bytes status = Bench::loadBytes(RECORD, 64);
  EXPECT_EQ(wordAt(status, 52), 3u);
  EXPECT_EQ(wordAt(status, 20) & 0777, 0600u);
  EXPECT_EQ(static_cast<std::int32_t>(wordAt(status, 4)), static_cast<std::int32_t>(::getuid()));
  for (std::size_t high : {40u, 48u}) EXPECT_EQ(wordAt(status, high), 0u) << high;
  EXPECT_NE(wordAt(status, 36), 0u);  // the semop's time

  Bench::fill(RECORD, 40, 0);
  const syscallbench::Outcome info = semctl(id, 0, IPC_INFO | WIDE, RECORD);
  ASSERT_FALSE(info.error);
  EXPECT_GT(wordAt(Bench::loadBytes(RECORD, 40), 4), 0u);  // semmni
}

// A semop above the host's bound gives E2BIG before subject memory is read; a pending
// subject signal ends semop, semtimedop and msgrcv with EINTR without entering the kernel.
TEST_F(IpcCalls, BoundsAndPendingSignals) {
  const int id = newSemaphoreSet(1);
  EXPECT_TRUE(ipc(SEMOP_CALL, id, 0x7fffffff, 0, UNMAPPED).failedWith(E2BIG));
  EXPECT_TRUE(ipc(SEMTIMEDOP_CALL, id, 0x7fffffff, 0, UNMAPPED).failedWith(E2BIG));
  const int queue = newQueue();
  Bench::storeBytes(ARRAY, {0, 0, 0xFF, 0xFF, 0, 0});  // would wait: the semaphore is 0
  Bench::store32(BLOCK, MESSAGE);
  Bench::store32(BLOCK + 4, 0);
  bench.context->interruptPending = 1;
  EXPECT_TRUE(ipc(SEMOP_CALL, id, 1, 0, ARRAY).failedWith(EINTR));
  EXPECT_TRUE(ipc(SEMTIMEDOP_CALL, id, 1, 0, ARRAY).failedWith(EINTR));
  EXPECT_TRUE(ipc(MSGRCV_CALL, queue, 16, 0, BLOCK).failedWith(EINTR));
  bench.context->interruptPending = 0;
}

// SETALL by a caller that may alter but not read the set takes its count from the host's
// listing; without a line for the set the host's EACCES stands.
TEST_F(IpcCalls, SetallTakesTheCountFromTheListingWhenStatusIsRefused) {
  char listing[] = "/tmp/ipcListingXXXXXX";
  const int fd = ::mkstemp(listing);
  ASSERT_GE(fd, 0);
  const std::string text =
      "       key      semid perms      nsems   uid   gid  cuid  cgid      otime      ctime\n"
      "         0         41   600          1     0     0     0     0          0          0\n"
      "  12345678 \t     42   200          2     0     0     0     0          0          0\n";
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
  ScopedLink<const char*> path(IpcLinks::semaphoreListing, listing);
  std::vector<std::uint16_t> handed;
  syscallbench::HostCallRecorder host([&handed](const syscallbench::HostCall& call, int* flag) -> long {
    const auto* argument = reinterpret_cast<void* const*>(call.arguments[4]);
    if ((call.arguments[3] & 0xFF) == IPC_STAT) {
      *flag = 1;
      return EACCES;
    }
    const auto* values = static_cast<const std::uint16_t*>(*argument);
    handed.assign(values, values + 2);
    return 0;
  });
  Bench::storeBytes(ARRAY, {9, 0, 8, 0});
  EXPECT_FALSE(semctl(42, 0, SETALL, ARRAY).error);
  EXPECT_EQ(handed, (std::vector<std::uint16_t>{9, 8}));
  EXPECT_TRUE(semctl(43, 0, SETALL, ARRAY).failedWith(EACCES));
  ::unlink(listing);
}

// msgsnd and msgrcv by type on a host queue: the text from a read-only buffer, the type's
// low half back; negative and oversized sizes give EINVAL without touching memory; IPC_STAT
// in both forms.
TEST_F(IpcCalls, MessagesSentAndReceivedByType) {
  const int id = newQueue();
  Bench::storeBytes(READ_ONLY, {1, 0, 0, 0, 'o', 'n', 'e'});
  Bench::storeBytes(READ_ONLY + 0x10, {2, 0, 0, 0, 't', 'w', 'o', '!'});
  ASSERT_FALSE(ipc(MSGSND_CALL, id, 3, 0, READ_ONLY).error);
  ASSERT_FALSE(ipc(MSGSND_CALL, id, 4, 0, READ_ONLY + 0x10).error);
  EXPECT_TRUE(ipc(MSGSND_CALL, id, -1, 0, UNMAPPED).failedWith(EINVAL));
  EXPECT_TRUE(ipc(MSGSND_CALL, id, 0x7fffffff, 0, UNMAPPED).failedWith(EINVAL));
  EXPECT_TRUE(ipc(MSGRCV_CALL, id, -1, 0, UNMAPPED).failedWith(EINVAL));

  Bench::fill(RECORD, 88, 0xAA);
  ASSERT_FALSE(ipc(MSGCTL_CALL, id, IPC_STAT | WIDE, 0, RECORD).error);
  const Bytes status = Bench::loadBytes(RECORD, 88);
  EXPECT_EQ(wordAt(status, 60), 7u);  // bytes
  EXPECT_EQ(wordAt(status, 64), 2u);  // messages
  for (std::size_t high : {40u, 48u, 56u}) EXPECT_EQ(wordAt(status, high), 0u) << high;

  Bench::store32(BLOCK, MESSAGE);
  Bench::store32(BLOCK + 4, 2);
  Bench::fill(MESSAGE, 12, 0xCC);
  const syscallbench::Outcome second = ipc(MSGRCV_CALL, id, 0x7fffffff, IPC_NOWAIT, BLOCK);
  ASSERT_FALSE(second.error) << second.value;
  EXPECT_EQ(second.value, 4);
  EXPECT_EQ(Bench::loadBytes(MESSAGE, 9), (Bytes{2, 0, 0, 0, 't', 'w', 'o', '!', 0xCC}));
  Bench::store32(BLOCK + 4, 0);
  EXPECT_TRUE(ipc(MSGRCV_CALL, id, 2, IPC_NOWAIT, BLOCK).failedWith(E2BIG));
  Bench::store32(BLOCK, UNMAPPED);
  EXPECT_TRUE(ipc(MSGRCV_CALL, id, 16, IPC_NOWAIT, BLOCK).failedWith(EFAULT));

  Bench::fill(RECORD, 32, 0);
  ASSERT_FALSE(ipc(MSGCTL_CALL, id, IPC_INFO | WIDE, 0, RECORD).error);
  EXPECT_GT(wordAt(Bench::loadBytes(RECORD, 32), 8), 0u);  // msgmax
  for (std::uint32_t command : {4u, 10u, 13u}) EXPECT_TRUE(ipc(MSGCTL_CALL, id, command, 0, RECORD).failedWith(EINVAL));
  EXPECT_FALSE(ipc(MSGCTL_CALL, id, IPC_RMID).error);
  queues.clear();
}

}  // namespace
