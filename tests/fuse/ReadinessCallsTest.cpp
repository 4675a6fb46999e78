// Waiting for descriptors on the handler bench: select, old_select, pselect6, poll, ppoll
// and the epoll calls on real pipes, their i386 records in subject memory, the descriptors
// the subject may name, and how a signal or a pending interrupt ends a wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "SignalCallFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace signalcalls;
using syscallbench::Bench;
using syscallbench::Outcome;

using namespace i386call;

// Where the records live in the read-write page: three sets of up to 2048 descriptors,
// the time record, a signal mask, pselect6's mask block, old_select's argument block and
// pollfd or epoll_event records.
constexpr std::uint32_t READ_SET = AREA, WRITE_SET = AREA + 0x140, EXCEPT_SET = AREA + 0x280;
// The sets lie 0x140 = 320 bytes apart and 2048 descriptors take 2048 / 8 = 256, so at least 64
// canary bytes separate one set from the next. The small records are packed: TIMEOUT, MASK and
// MASK_BLOCK use 8 of their 16 bytes, and OLD_BLOCK takes 20. Moving one address can make a record
// overwrite its neighbour and upset the untouched() checks.
constexpr std::uint32_t TIMEOUT = AREA + 0x3c0, MASK = AREA + 0x3d0, MASK_BLOCK = AREA + 0x3e0,
                        OLD_BLOCK = AREA + 0x3f0, RECORDS = AREA + 0x800;
// The tests enter descriptors up to 1991 in the subject's table, so it must be larger than that;
// the poll refusals use SLOTS + 1 as the first count that is too large.
constexpr std::uint32_t SLOTS = 2048;

// Call arguments travel as 32-bit words; -1 becomes 0xffffffff, which the tests pass as a negative
// count or as a wait without limit.
std::uint32_t u(int value) { return static_cast<std::uint32_t>(value); }

// Plain numbers without ownership: makePipe() registers both ends in opened, and TearDown() closes
// them.
struct Pipe {
  int read;
  int write;
};

// Fixture that keeps three views of a descriptor apart: the host's own descriptor, the subject's
// table entry and the bit or record in subject memory. A test can make them disagree, for example
// with a pipe the host knows but the table does not, to see which one the handler goes by.
class Readiness : public SignalCallTest {
 protected:
  // The base fixture comes first because the table is reached through its context().
  void SetUp() override {
    SignalCallTest::SetUp();
    resizeTable(SLOTS);
  }
  // Closes the host descriptors and puts the global mechanism flag back before the base fixture is
  // taken down, so neither leaks into the next test.
  void TearDown() override {
    for (int fd : opened) close(fd);
    preciseMechanismActive = savedPrecise;
    SignalCallTest::TearDown();
  }

  SubjectFileDescriptorTable* table() { return getSubjectFileDescriptorTable(context()); }
  // Also used to shrink the table, which lowers the highest descriptor number the subject may
  // hold; entries a test still needs must lie below count. The table's lock is held across the
  // change.
  void resizeTable(std::uint32_t count) {
    acquireStaticLock(&table()->tableLock, context());
    table()->resize(count);
    releaseStaticLock(&table()->tableLock, context());
  }
  // Makes an existing host descriptor known to the subject. The type and path are the same for
  // both ends of a pipe, since these tests depend on the entry being there and not on its text.
  void enter(int fd) {
    acquireStaticLock(&table()->tableLock, context());
    table()->installEntry(fd, FDT_PIPE, "pipe:[1]");
    releaseStaticLock(&table()->tableLock, context());
  }
  // Returns its argument so that it can wrap the expression that yields the descriptor. A
  // descriptor must be kept once, or TearDown() would close the number twice.
  int keep(int fd) {
    opened.push_back(fd);
    return fd;
  }
  // A host pipe, with a byte waiting in it when ready; its ends moved to the numbers given
  // (when not -1) and entered in the subject's table unless hostOnly.
  Pipe makePipe(bool ready, bool hostOnly = false, int readAt = -1, int writeAt = -1) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    // The ends are moved before they are kept and entered, so opened and the table hold the final
    // numbers.
    if (readAt >= 0) ends[0] = moveTo(ends[0], readAt);
    if (writeAt >= 0) ends[1] = moveTo(ends[1], writeAt);
    keep(ends[0]);
    keep(ends[1]);
    // One byte makes the read end readable. The write end is writable with or without it, because
    // the pipe has room left; tests use that to get a ready descriptor from an idle pipe.
    if (ready) {
      EXPECT_EQ(::write(ends[1], "x", 1), 1);
    }
    // A hostOnly pipe works on the host but has no table entry, so an EBADF for it can come from
    // the subject's table alone.
    if (!hostOnly) {
      enter(ends[0]);
      enter(ends[1]);
    }
    return {ends[0], ends[1]};
  }
  // dup2 silently replaces whatever was open at number, so callers pick numbers far above those in
  // normal use. Closing the old number leaves one descriptor per pipe end, and fd must differ from
  // number or the close would drop the end itself.
  static int moveTo(int fd, int number) {
    EXPECT_EQ(dup2(fd, number), number);
    close(fd);
    return number;
  }

  // Descriptor sets in subject memory: 32-bit little-endian words.
  static void clearSet(std::uint32_t set, std::uint32_t n) { Bench::fill(set, (n + 31) / 32 * 4, 0); }
  // Sets one bit and keeps the rest of the word, so the set must be cleared first or canary bits
  // would count as descriptors. Descriptor 70 goes to byte offset 70 / 32 * 4 = 8, bit 70 % 32 =
  // 6.
  static void addToSet(std::uint32_t set, int fd) {
    const std::uint32_t word = set + u(fd) / 32 * 4;
    Bench::store32(word, Bench::load32(word) | 1u << (fd % 32));
  }
  static bool inSet(std::uint32_t set, int fd) { return (Bench::load32(set + u(fd) / 32 * 4) >> (fd % 32) & 1) != 0; }
  // The fraction is in microseconds for select and old_select and in nanoseconds for pselect6 and
  // ppoll. Both values are signed so that rows can store negative times.
  static void storeTime(std::uint32_t address, std::int32_t seconds, std::int32_t fraction) {
    Bench::store32(address, u(seconds));
    Bench::store32(address + 4, u(fraction));
  }
  // Eight bytes: descriptor, events, revents. The revents start as 0xabab, so a test can tell a
  // result of 0 that was written from one that was left out.
  static void storePollfd(std::uint32_t address, int fd, std::uint16_t events) {
    Bench::store32(address, u(fd));
    Bench::storeBytes(address + 4, {static_cast<std::uint8_t>(events), static_cast<std::uint8_t>(events >> 8), 0xab,
                                    0xab});
  }
  static std::uint16_t load16(std::uint32_t address) {
    const std::vector<std::uint8_t> bytes = Bench::loadBytes(address, 2);
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  }
  // A snapshot of the whole read-write page; comparing it before and after a refused call catches
  // a stray write at any offset, not just in the records passed.
  static std::vector<std::uint8_t> page() { return Bench::loadBytes(AREA, 0x1000); }

  // An i386 epoll_event at address: events, then the 8 data bytes.
  static void storeEvent(std::uint32_t address, std::uint32_t events, const std::vector<std::uint8_t>& data) {
    // The i386 record has no padding: the data follows the events word at offset 4 and a record
    // takes 12 bytes, which is why the tests step through arrays by 12.
    Bench::store32(address, events);
    Bench::storeBytes(address + 4, data);
  }
  // The call with up to six arguments from a table row, the rest 0.
  Outcome callWith(std::uint32_t number, std::vector<std::uint32_t> a) {
    // Handlers see six argument words; the padding makes an omitted mask, size or timeout read as
    // 0 instead of leaving it undefined.
    a.resize(6, 0);
    return call(number, {a[0], a[1], a[2], a[3], a[4], a[5]});
  }
  Outcome runHandlerWith(std::uint32_t number, std::vector<std::uint32_t> a) {
    a.resize(6, 0);
    return runHandler(number, {a[0], a[1], a[2], a[3], a[4], a[5]});
  }
  // The descriptor comes from the emulated call and not from the host, so the handler itself
  // enters it in the subject's table and enter() is not needed.
  int newEpoll() {
    const Outcome made = call(EPOLL_CREATE1, {0});
    EXPECT_FALSE(made.error);
    return keep(made.signedEax());
  }

  std::vector<int> opened;
  // Taken when the fixture is constructed, before a test body can change the flag.
  bool savedPrecise = preciseMechanismActive;
};

// The bytes of each pattern differ from one another and from the other pattern's, so swapped
// halves, a shifted copy or mixed-up records show in a comparison.
const std::vector<std::uint8_t> DATA_A = {1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<std::uint8_t> DATA_B = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};

// Checks the translation between 32-bit subject words and 64-bit host words through both entry
// points, which must give the same results for the same sets.
TEST_F(Readiness, SelectReportsReadyDescriptorsInTheSubjectsWords) {
  // Descriptor 40 lies in the high half of the first host word, 70 in the low half of the
  // second, 100 in the high half of the second; four subject words.
  const Pipe ready = makePipe(true, false, 40, 70);
  const Pipe idle = makePipe(false, false, 100, 101);
  for (std::uint32_t number : {SELECT, OLD_SELECT}) {
    // The call replaces the sets with its results, so everything is rebuilt for the second call
    // number.
    Bench::fill(AREA, 0x1000, CANARY);
    // A count of 102 needs (102 + 31) / 32 = 4 words, so 16 bytes are cleared and the canary
    // starts at offset 16.
    clearSet(READ_SET, 102);
    clearSet(WRITE_SET, 102);
    addToSet(READ_SET, ready.read);
    addToSet(READ_SET, idle.read);
    addToSet(WRITE_SET, ready.write);
    storeTime(TIMEOUT, 5, 0);
    Outcome outcome;
    if (number == SELECT) {
      outcome = call(SELECT, {102, READ_SET, WRITE_SET, 0, TIMEOUT});
    } else {
      // old_select takes a single argument, the address of five words holding what select receives
      // as separate arguments.
      const std::uint32_t block[] = {102, READ_SET, WRITE_SET, 0, TIMEOUT};
      for (std::uint32_t i = 0; i < 5; ++i) Bench::store32(OLD_BLOCK + 4 * i, block[i]);
      outcome = call(OLD_SELECT, {OLD_BLOCK});
    }
    ASSERT_FALSE(outcome.error) << number << ": " << outcome.value;
    // The result counts bits over all sets: descriptor 40 in the read set and 70 in the write set.
    EXPECT_EQ(outcome.eax, 2u) << number;
    EXPECT_TRUE(inSet(READ_SET, ready.read)) << number;
    // Descriptor 100 was asked for but has nothing to read, so its bit must be cleared in the
    // answer.
    EXPECT_FALSE(inSet(READ_SET, idle.read)) << number;
    EXPECT_TRUE(inSet(WRITE_SET, ready.write)) << number;
    EXPECT_EQ(Bench::load32(READ_SET), 0u) << number;
    EXPECT_EQ(Bench::load32(WRITE_SET + 12), 0u) << number;
    // Four words per set are written, not the host's two 64-bit words' worth beyond them.
    EXPECT_TRUE(untouched(READ_SET + 16, 4)) << number;
    EXPECT_TRUE(untouched(WRITE_SET + 16, 4)) << number;
    // The except set was passed as 0, so its place in the page must stay as it was.
    EXPECT_TRUE(untouched(EXCEPT_SET, 16)) << number;
    // The time left.
    EXPECT_LE(static_cast<std::int32_t>(Bench::load32(TIMEOUT)), 5) << number;
    // The fraction must still be a valid microsecond count, below one million, after the time left
    // is converted back.
    EXPECT_LT(Bench::load32(TIMEOUT + 4), 1000000u) << number;
  }
}

// With no descriptors to watch, the call is a plain 20 ms sleep: it returns 0 and the time left
// has run down to zero.
TEST_F(Readiness, ASelectWithoutSetsSleepsAndGivesTheTimeLeft) {
  storeTime(TIMEOUT, 0, 20000);
  // A non-null marker, not a real partition: the test needs a value that visibly turns into
  // nullptr when the wait gives up its partition and asks for a restart.
  context()->currentPartition = reinterpret_cast<Partition*>(std::uintptr_t{0x1000});
  const Outcome outcome = call(SELECT, {0, 0, 0, 0, TIMEOUT});
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.eax, 0u);
  EXPECT_EQ(Bench::load32(TIMEOUT), 0u);
  EXPECT_EQ(Bench::load32(TIMEOUT + 4), 0u);
  EXPECT_EQ(context()->currentPartition, nullptr);
  EXPECT_EQ(context()->restartRequested, 1);
}

TEST_F(Readiness, SelectRefusesBeforeTheHostIsAsked) {
  // Every set here would make the host answer at once with a ready descriptor.
  const Pipe subjects = makePipe(true);
  // Ready on the host as well, so a handler that passed this set on would return 1 instead of
  // EBADF.
  const Pipe hostOnly = makePipe(true, true);
  const struct {
    const char* what;
    std::uint32_t number;
    std::int32_t n;
    std::uint32_t readfds;
    std::uint32_t writefds;
    // -1 where the row's read set lies outside READ_SET, so no bit is stored there.
    int readDescriptor;
    std::int32_t seconds;
    std::int32_t fraction;
    std::uint32_t timeout;
    int error;
  } rows[] = {
      {"negative count", SELECT, -1, READ_SET, 0, subjects.read, 0, 0, TIMEOUT, EINVAL},
      {"a descriptor the subject does not hold", SELECT, 64, READ_SET, 0, hostOnly.read, 0, 0, TIMEOUT, EBADF},
      {"the same through pselect6", PSELECT6, 64, READ_SET, 0, hostOnly.read, 0, 0, TIMEOUT, EBADF},
      {"an inaccessible read set beside a valid write set", SELECT, 64, UNMAPPED, WRITE_SET, -1, 0, 0, TIMEOUT,
       EFAULT},
      {"a read set running off the mapping", SELECT, 64, AREA_END - 4, WRITE_SET, -1, 0, 0, TIMEOUT, EFAULT},
      {"a read set the subject may not write", SELECT, 64, READ_ONLY, WRITE_SET, -1, 0, 0, TIMEOUT, EFAULT},
      {"negative seconds", SELECT, 64, READ_SET, 0, subjects.read, -1, 0, TIMEOUT, EINVAL},
      {"negative microseconds", SELECT, 64, READ_SET, 0, subjects.read, 0, -1, TIMEOUT, EINVAL},
      {"an unreadable timeout", SELECT, 64, READ_SET, 0, subjects.read, 0, 0, UNMAPPED, EFAULT},
      {"a timeout running off the mapping", PSELECT6, 64, READ_SET, 0, subjects.read, 0, 0, AREA_END - 4, EFAULT},
  };
  for (const auto& row : rows) {
    Bench::fill(AREA, 0x1000, CANARY);
    clearSet(READ_SET, 64);
    clearSet(WRITE_SET, 64);
    if (row.readDescriptor >= 0) addToSet(READ_SET, row.readDescriptor);
    // The write end is ready at once. In rows that pass both sets, a handler that skipped the bad
    // read set would therefore succeed with the write set instead of failing.
    addToSet(WRITE_SET, subjects.write);
    storeTime(TIMEOUT, row.seconds, row.fraction);
    const std::vector<std::uint8_t> before = page();
    const Outcome outcome = call(row.number, {u(row.n), row.readfds, row.writefds, 0, row.timeout});
    EXPECT_TRUE(outcome.failedWith(row.error)) << row.what << ": " << outcome.value;
    // A refusal leaves the sets and the time record exactly as the subject stored them.
    EXPECT_EQ(page(), before) << row.what;
  }
}

TEST_F(Readiness, SetsAreWrittenBackForTheirCountOnly) {
  // Descriptors 500 and 501 fall in word 500 / 32 = 15, bits 20 and 21. That is the last word of a
  // 512-descriptor set, so a count cut one word too short would lose them.
  const Pipe ready = makePipe(true, false, 500, 501);
  const struct {
    std::uint32_t n;
    std::uint32_t slots;
    std::uint32_t words;
  } rows[] = {
      {1000, SLOTS, 32},
      // The count is cut to the descriptors the subject may hold, as the kernel cuts it to
      // its table.
      {0x10000000, 512, 16},
  };
  for (const auto& row : rows) {
    // For 0x10000000 descriptors a set would take 32 MiB, far more than the page holds; with 512
    // slots the handler must touch just 512 / 32 = 16 words. The pipe's entries lie below 512 and
    // are still needed after the shrink.
    resizeTable(row.slots);
    Bench::fill(AREA, 0x1000, CANARY);
    clearSet(READ_SET, row.words * 32);
    addToSet(READ_SET, ready.read);
    clearSet(WRITE_SET, row.words * 32);
    addToSet(WRITE_SET, ready.write);
    // A timeout address of 0 sets no limit; the call returns because both descriptors are ready.
    const Outcome outcome = call(SELECT, {row.n, READ_SET, WRITE_SET, 0, 0});
    ASSERT_FALSE(outcome.error) << row.n << ": " << outcome.value;
    EXPECT_EQ(outcome.eax, 2u) << row.n;
    for (std::uint32_t word = 0; word < row.words; ++word) {
      // Each word is compared whole, so a stray bit anywhere within the count fails the test, as
      // does a missing one.
      EXPECT_EQ(Bench::load32(READ_SET + 4 * word), word == 500 / 32 ? 1u << (500 % 32) : 0) << row.n << " " << word;
      EXPECT_EQ(Bench::load32(WRITE_SET + 4 * word), word == 501 / 32 ? 1u << (501 % 32) : 0) << row.n << " " << word;
    }
    EXPECT_TRUE(untouched(READ_SET + 4 * row.words, 4)) << row.n;
    EXPECT_TRUE(untouched(WRITE_SET + 4 * row.words, 4)) << row.n;
  }
}

// Sets beyond 1024 descriptors live on the heap. (Not handed to the host here: the
// emulator under test holds host sets of 1024 descriptors only.)
TEST_F(Readiness, SetsBeyondAThousandDescriptorsAreCheckedWhole) {
  const Pipe subjects = makePipe(true, false, 1990, 1991);
  // The set holds one descriptor the subject owns and one it does not, both in the upper words:
  // finding a valid one must not end the check.
  const Pipe hostOnly = makePipe(true, true, 1980, 1981);
  Bench::fill(AREA, 0x1000, CANARY);
  clearSet(READ_SET, 2000);
  addToSet(READ_SET, subjects.read);
  addToSet(READ_SET, hostOnly.read);
  const std::vector<std::uint8_t> before = page();
  EXPECT_TRUE(call(SELECT, {2000, READ_SET, 0, 0, 0}).failedWith(EBADF));
  // 63 words: one more runs off the mapping.
  EXPECT_TRUE(call(SELECT, {2000, AREA_END - 63 * 4 + 4, 0, 0, 0}).failedWith(EFAULT));
  EXPECT_EQ(page(), before);
}

TEST_F(Readiness, AHostWithoutMemoryLeftAnswersENOMEM) {
  const Pipe ready = makePipe(true, false, 1990, 1991);
  const Pipe low = makePipe(true);
  // The pipes and the filled epoll set are made before the allocator is replaced, so that the
  // failure can come from the waits alone.
  const int epfd = newEpoll();
  storeEvent(RECORDS, EPOLLIN, DATA_A);
  ASSERT_FALSE(call(EPOLL_CTL, {u(epfd), EPOLL_CTL_ADD, u(ready.read), RECORDS}).error);
  // From here to the end of the test, requests for an I/O buffer get a null pointer; the handlers
  // must turn that into ENOMEM and not use the pointer.
  ScopedLink<decltype(SyscallLinks::allocateIoBuffer)> noMemory{
      SyscallLinks::allocateIoBuffer, [](std::size_t, std::size_t) -> void* { return nullptr; }};
  const struct {
    const char* what;
    std::uint32_t number;
    std::vector<std::uint32_t> arguments;
  } rows[] = {
      {"a heap set", SELECT, {2000, READ_SET, 0, 0, 0}},
      {"pollfd records", POLL, {RECORDS, 1, 0}},
      {"pollfd records with a mask", PPOLL, {RECORDS, 1, 0, 0, 8}},
      {"epoll records", EPOLL_WAIT, {u(epfd), RECORDS, 4, 0}},
  };
  for (const auto& row : rows) {
    Bench::fill(AREA, 0x1000, CANARY);
    clearSet(READ_SET, 2000);
    // Descriptor 1990 is ready, so each call would succeed if it got its memory.
    addToSet(READ_SET, ready.read);
    storePollfd(RECORDS, ready.read, POLLIN);
    const std::vector<std::uint8_t> before = page();
    const Outcome outcome = callWith(row.number, row.arguments);
    EXPECT_TRUE(outcome.failedWith(ENOMEM)) << row.what << ": " << outcome.value;
    EXPECT_EQ(page(), before) << row.what;
  }
  // Sets of up to 1024 descriptors need no heap.
  clearSet(WRITE_SET, 64);
  addToSet(WRITE_SET, low.write);
  // The allocator still fails here. A result of 1 shows that a 64-descriptor set was handled
  // without it.
  EXPECT_EQ(call(SELECT, {64, 0, WRITE_SET, 0, 0}).eax, 1u);
}

TEST_F(Readiness, Pselect6WithoutAMaskIsSelectWithATimespec) {
  const Pipe ready = makePipe(true);
  const Pipe idle = makePipe(false);
  clearSet(READ_SET, 64);
  addToSet(READ_SET, ready.read);
  addToSet(READ_SET, idle.read);
  storeTime(TIMEOUT, 5, 0);
  const Outcome outcome = call(PSELECT6, {64, READ_SET, 0, 0, TIMEOUT, 0});
  ASSERT_FALSE(outcome.error) << outcome.value;
  EXPECT_EQ(outcome.eax, 1u);
  EXPECT_TRUE(inSet(READ_SET, ready.read));
  EXPECT_FALSE(inSet(READ_SET, idle.read));
  EXPECT_LE(static_cast<std::int32_t>(Bench::load32(TIMEOUT)), 5);
  // pselect6 writes the time left as a timespec, so the limit is a billion nanoseconds, not a
  // million microseconds.
  EXPECT_LT(Bench::load32(TIMEOUT + 4), 1000000000u);
  // A block whose mask address is 0 runs without a mask, whatever its size word.
  Bench::store32(MASK_BLOCK, 0);
  // With a mask address other than 0 this size would give EINVAL; here it must be ignored.
  Bench::store32(MASK_BLOCK + 4, 4);
  // The read set still holds the ready descriptor from the first answer, so the call returns 1
  // again without a timeout.
  EXPECT_EQ(call(PSELECT6, {64, READ_SET, 0, 0, 0, MASK_BLOCK}).eax, 1u);
}

// The three calls that take a mask must check it before they wait. The pipe is ready in each row,
// so a skipped check shows as a result of 1.
TEST_F(Readiness, MasksAreEightBytesTheSubjectCanRead) {
  const Pipe ready = makePipe(true);
  const struct {
    const char* what;
    std::uint32_t number;
    std::uint32_t mask;
    std::uint32_t size;
    std::uint32_t block;
    int error;
  } rows[] = {
      {"pselect6, size 4", PSELECT6, MASK, 4, MASK_BLOCK, EINVAL},
      {"pselect6, an unreadable mask", PSELECT6, UNMAPPED, 8, MASK_BLOCK, EFAULT},
      {"pselect6, a mask running off the mapping", PSELECT6, AREA_END - 4, 8, MASK_BLOCK, EFAULT},
      {"pselect6, an unreadable block", PSELECT6, MASK, 8, UNMAPPED, EFAULT},
      {"ppoll, size 4", PPOLL, MASK, 4, 0, EINVAL},
      {"ppoll, an unreadable mask", PPOLL, UNMAPPED, 8, 0, EFAULT},
      {"epoll_pwait, size 4", EPOLL_PWAIT, MASK, 4, 0, EINVAL},
      {"epoll_pwait, an unreadable mask", EPOLL_PWAIT, UNMAPPED, 8, 0, EFAULT},
  };
  const int epfd = newEpoll();
  storeEvent(RECORDS, EPOLLIN, DATA_A);
  ASSERT_FALSE(call(EPOLL_CTL, {u(epfd), EPOLL_CTL_ADD, u(ready.read), RECORDS}).error);
  for (const auto& row : rows) {
    Bench::fill(AREA, 0x1000, CANARY);
    store64(MASK, 0);
    // pselect6 has no argument left for both mask address and size, so it takes the address of
    // this two-word block. ppoll and epoll_pwait get the same two values directly and ignore the
    // block.
    Bench::store32(MASK_BLOCK, row.mask);
    Bench::store32(MASK_BLOCK + 4, row.size);
    clearSet(READ_SET, 64);
    addToSet(READ_SET, ready.read);
    storePollfd(RECORDS, ready.read, POLLIN);
    const std::vector<std::uint8_t> before = page();
    Outcome outcome;
    if (row.number == PSELECT6)
      outcome = call(PSELECT6, {64, READ_SET, 0, 0, 0, row.block});
    else if (row.number == PPOLL)
      outcome = call(PPOLL, {RECORDS, 1, 0, row.mask, row.size});
    else
      outcome = call(EPOLL_PWAIT, {u(epfd), RECORDS, 4, 0, row.mask, row.size});
    EXPECT_TRUE(outcome.failedWith(row.error)) << row.what << ": " << outcome.value;
    EXPECT_EQ(page(), before) << row.what;
  }
}

TEST_F(Readiness, PollEntriesRoundTrip) {
  const Pipe ready = makePipe(true);
  for (std::uint32_t number : {POLL, PPOLL}) {
    Bench::fill(AREA, 0x1000, CANARY);
    // Asks for two conditions of which one holds: the answer must be POLLIN alone and must leave
    // the requested events as they were.
    storePollfd(RECORDS, ready.read, POLLIN | POLLPRI);
    storePollfd(RECORDS + 8, ready.write, POLLOUT);
    // The kernel skips a negative descriptor and reports 0 for it. It must not be looked up in the
    // subject's table and refused, and its 0xabab must become 0.
    storePollfd(RECORDS + 16, -1, POLLIN);
    const Outcome outcome = number == POLL ? call(POLL, {RECORDS, 3, 0}) : call(PPOLL, {RECORDS, 3, 0, 0, 0});
    ASSERT_FALSE(outcome.error) << number << ": " << outcome.value;
    EXPECT_EQ(outcome.eax, 2u) << number;
    const struct {
      int fd;
      std::uint16_t events;
      std::uint16_t revents;
    } expected[] = {{ready.read, POLLIN | POLLPRI, POLLIN}, {ready.write, POLLOUT, POLLOUT}, {-1, POLLIN, 0}};
    for (std::uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(static_cast<int>(Bench::load32(RECORDS + 8 * i)), expected[i].fd) << number << " entry " << i;
      EXPECT_EQ(load16(RECORDS + 8 * i + 4), expected[i].events) << number << " entry " << i;
      EXPECT_EQ(load16(RECORDS + 8 * i + 6), expected[i].revents) << number << " entry " << i;
    }
    // Three records of 8 bytes end at offset 24; a fourth must not be written.
    EXPECT_TRUE(untouched(RECORDS + 24, 8)) << number;
  }
}

TEST_F(Readiness, PollWithoutEntriesSleeps) {
  // An array address of 0 is accepted because a count of 0 leaves nothing to read.
  EXPECT_EQ(call(POLL, {0, 0, 20}).eax, 0u);
  Bench::fill(AREA, 0x1000, CANARY);
  const Outcome withCountZero = call(POLL, {RECORDS, 0, 20});
  EXPECT_FALSE(withCountZero.error);
  EXPECT_EQ(withCountZero.eax, 0u);
  EXPECT_TRUE(untouched(RECORDS, 8));
  // 20000000 nanoseconds, the same 20 ms as the poll calls above; ppoll also writes back the time
  // left.
  storeTime(TIMEOUT, 0, 20000000);
  const Outcome timed = call(PPOLL, {0, 0, TIMEOUT, 0, 0});
  EXPECT_FALSE(timed.error);
  EXPECT_EQ(timed.eax, 0u);
  EXPECT_EQ(Bench::load32(TIMEOUT), 0u);
  EXPECT_EQ(Bench::load32(TIMEOUT + 4), 0u);
}

TEST_F(Readiness, PollRecordsAreCheckedWhole) {
  const Pipe ready = makePipe(true);
  const struct {
    const char* what;
    std::uint32_t number;
    std::uint32_t array;
    // SLOTS + 1 = 2049 entries would need 16392 bytes, more than the page has after RECORDS. The
    // expected EINVAL therefore also fixes the order: the count is judged before the array's
    // memory.
    std::uint32_t count;
    std::uint32_t timeout;
    int error;
  } rows[] = {
      {"an array running off the mapping", POLL, AREA_END - 8, 2, 0, EFAULT},
      {"an array the subject may not write", POLL, READ_ONLY, 1, 0, EFAULT},
      {"more entries than the subject may hold descriptors", POLL, RECORDS, SLOTS + 1, 0, EINVAL},
      {"ppoll, an array running off the mapping", PPOLL, AREA_END - 8, 2, 0, EFAULT},
      {"ppoll, more entries than descriptors", PPOLL, RECORDS, SLOTS + 1, 0, EINVAL},
      {"ppoll, a timespec running off the mapping", PPOLL, RECORDS, 1, AREA_END - 4, EFAULT},
  };
  for (const auto& row : rows) {
    Bench::fill(AREA, 0x1000, CANARY);
    // At AREA_END - 8 the first entry fits and is ready, and the second starts at the end of the
    // mapping. Checking the first entry alone would let the call succeed.
    storePollfd(row.array == RECORDS ? RECORDS : AREA_END - 8, ready.read, POLLIN);
    const std::vector<std::uint8_t> before = page();
    const Outcome outcome = row.number == POLL ? call(POLL, {row.array, row.count, 0})
                                               : call(PPOLL, {row.array, row.count, row.timeout, 0, 0});
    EXPECT_TRUE(outcome.failedWith(row.error)) << row.what << ": " << outcome.value;
    EXPECT_EQ(page(), before) << row.what;
  }
}

TEST_F(Readiness, OnlyWaitsThatMayBlockGiveUpTheBlockStore) {
  const Pipe ready = makePipe(true);
  const int epfd = newEpoll();
  // The event is stored at MASK because RECORDS is where the rows put pollfd entries and receive
  // epoll records.
  storeEvent(MASK, EPOLLIN, DATA_A);
  ASSERT_FALSE(call(EPOLL_CTL, {u(epfd), EPOLL_CTL_ADD, u(ready.read), MASK}).error);
  const struct {
    const char* what;
    std::uint32_t number;
    std::vector<std::uint32_t> arguments;
    // The expected outcome depends on the timeout argument of each call: poll gives up the store
    // for -1 and 10, epoll_wait for 10 but not for -1, and select for a timeout record even when
    // the time in it is zero.
    bool dropped;
  } rows[] = {
      {"poll without waiting", POLL, {RECORDS, 1, 0}, false},
      {"poll without a limit", POLL, {RECORDS, 1, u(-1)}, true},
      {"poll with a limit", POLL, {RECORDS, 1, 10}, true},
      {"select without a timeout", SELECT, {64, READ_SET, 0, 0, 0}, false},
      {"select with a zero timeout", SELECT, {64, READ_SET, 0, 0, TIMEOUT}, true},
      {"epoll_wait without waiting", EPOLL_WAIT, {u(epfd), RECORDS, 4, 0}, false},
      {"epoll_wait without a limit", EPOLL_WAIT, {u(epfd), RECORDS, 4, u(-1)}, false},
      {"epoll_wait with a limit", EPOLL_WAIT, {u(epfd), RECORDS, 4, 10}, true},
  };
  for (const auto& row : rows) {
    storePollfd(RECORDS, ready.read, POLLIN);
    clearSet(READ_SET, 64);
    addToSet(READ_SET, ready.read);
    storeTime(TIMEOUT, 0, 0);
    // Both fields are reset for each row, since a row that drops the partition leaves nullptr and
    // a restart request behind.
    context()->currentPartition = reinterpret_cast<Partition*>(std::uintptr_t{0x1000});
    context()->restartRequested = 0;
    const Outcome outcome = callWith(row.number, row.arguments);
    EXPECT_FALSE(outcome.error) << row.what << ": " << outcome.value;
    // The pipe is ready, so even the calls without a limit return at once.
    EXPECT_EQ(outcome.eax, 1u) << row.what;
    EXPECT_EQ(context()->currentPartition == nullptr, row.dropped) << row.what;
    EXPECT_EQ(context()->restartRequested, row.dropped ? 1 : 0) << row.what;
  }
}

TEST_F(Readiness, EpollDescriptorsBelongToTheSubject) {
  const Outcome made = call(EPOLL_CREATE, {1});
  ASSERT_FALSE(made.error) << made.value;
  const int epfd = keep(made.signedEax());
  // The entry must exist right after creation, as later calls look descriptors up in this table.
  const SubjectFileDescriptor* entry = table()->entryOf(epfd);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, FDT_ANONYMOUS);
  ASSERT_NE(entry->path, nullptr);
  EXPECT_STREQ(entry->path, "anon_inode:[eventpoll]");
  EXPECT_EQ(fcntl(epfd, F_GETFD) & FD_CLOEXEC, 0);
  const Outcome closing = call(EPOLL_CREATE1, {EPOLL_CLOEXEC});
  ASSERT_FALSE(closing.error) << closing.value;
  // EPOLL_CLOEXEC has to reach the host descriptor itself, which fcntl reads directly.
  EXPECT_EQ(fcntl(keep(closing.signedEax()), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  EXPECT_TRUE(call(EPOLL_CREATE, {0}).failedWith(EINVAL));
  EXPECT_TRUE(call(EPOLL_CREATE, {u(-1)}).failedWith(EINVAL));
  EXPECT_TRUE(call(EPOLL_CREATE1, {1}).failedWith(EINVAL));

  // A number beyond the subject's table is not handed out.
  const int next = dup(0);
  close(next);
  // dup gives the lowest free number, which the host will hand out again after the close. A table
  // of exactly that many slots ends at next - 1, so the new descriptor is the first that does not
  // fit.
  resizeTable(u(next));
  EXPECT_TRUE(call(EPOLL_CREATE1, {0}).failedWith(EMFILE));
  // The host descriptor must have been closed again when the call failed, or it would stay open
  // without a table entry.
  EXPECT_EQ(fcntl(next, F_GETFD), -1);
}

TEST_F(Readiness, EpollEventsKeepTheSubjectsDataBytes) {
  const Pipe first = makePipe(true);
  // The read end has no data, but the write end is ready for EPOLLOUT, so both registrations
  // report at once.
  const Pipe second = makePipe(false);
  const int epfd = newEpoll();
  storeEvent(MASK, EPOLLIN, DATA_A);
  ASSERT_FALSE(call(EPOLL_CTL, {u(epfd), EPOLL_CTL_ADD, u(first.read), MASK}).error);
  storeEvent(MASK, EPOLLOUT, DATA_B);
  ASSERT_FALSE(call(EPOLL_CTL, {u(epfd), EPOLL_CTL_ADD, u(second.write), MASK}).error);

  // The records of the ready descriptors, by their data.
  auto wait = [&](std::uint32_t number) {
    // Four records take 48 bytes; filling 64 leaves canary after the last one even when all four
    // are used.
    Bench::fill(RECORDS, 64, CANARY);
    const Outcome outcome = number == EPOLL_WAIT ? call(EPOLL_WAIT, {u(epfd), RECORDS, 4, 0})
                                                 : call(EPOLL_PWAIT, {u(epfd), RECORDS, 4, 0, 0, 0});
    EXPECT_FALSE(outcome.error) << outcome.value;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> records;
    // The limit of 4 keeps a wrong result count from reading past the records asked for.
    for (std::uint32_t i = 0; i < outcome.eax && i < 4; ++i)
      records.push_back({Bench::load32(RECORDS + 12 * i), Bench::loadBytes(RECORDS + 12 * i + 4, 8)});
    EXPECT_TRUE(untouched(RECORDS + 12 * outcome.eax, 4)) << "the record after the last";
    // The kernel does not promise an order among ready descriptors, so the records are sorted
    // before they are compared.
    std::sort(records.begin(), records.end());
    return records;
  };
  using Records = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;
  // The registrations are level-triggered and nothing is read from the pipes, so the second call
  // finds the same two events.
  for (std::uint32_t number : {EPOLL_WAIT, EPOLL_PWAIT}) {
    EXPECT_EQ(wait(number), (Records{{EPOLLIN, DATA_A}, {EPOLLOUT, DATA_B}})) << number;
  }
  storeEvent(MASK, EPOLLIN, DATA_B);
  ASSERT_FALSE(call(EPOLL_CTL, {u(epfd), EPOLL_CTL_MOD, u(first.read), MASK}).error);
  // Removing needs no event, so its address may be 0.
  ASSERT_FALSE(call(EPOLL_CTL, {u(epfd), EPOLL_CTL_DEL, u(second.write), 0}).error);
  EXPECT_EQ(wait(EPOLL_WAIT), (Records{{EPOLLIN, DATA_B}}));
}

TEST_F(Readiness, EpollRefusals) {
  const Pipe subjects = makePipe(true);
  const Pipe hostOnly = makePipe(true, true);
  const int epfd = newEpoll();
  // INT_MAX / 12 = 178956970 records is the largest count whose size fits a signed 32-bit number;
  // one more gives 2147483652 bytes, above 2147483647.
  const std::uint32_t most = INT_MAX / 12;
  const struct {
    const char* what;
    std::uint32_t number;
    std::vector<std::uint32_t> arguments;
    int error;
  } rows[] = {
      {"operation 4", EPOLL_CTL, {u(epfd), 4, u(subjects.read), MASK}, EINVAL},
      {"operation 0", EPOLL_CTL, {u(epfd), 0, u(subjects.read), MASK}, EINVAL},
      {"adding a descriptor the subject does not hold", EPOLL_CTL, {u(epfd), EPOLL_CTL_ADD, u(hostOnly.read), MASK},
       EBADF},
      {"removing one", EPOLL_CTL, {u(epfd), EPOLL_CTL_DEL, u(hostOnly.read), 0}, EBADF},
      {"an unreadable event", EPOLL_CTL, {u(epfd), EPOLL_CTL_ADD, u(subjects.read), UNMAPPED}, EFAULT},
      {"an event running off the mapping", EPOLL_CTL, {u(epfd), EPOLL_CTL_MOD, u(subjects.read), AREA_END - 8},
       EFAULT},
      {"no records", EPOLL_WAIT, {u(epfd), RECORDS, 0, 0}, EINVAL},
      {"a negative count", EPOLL_WAIT, {u(epfd), RECORDS, u(-1), 0}, EINVAL},
      {"more records than a signed size holds", EPOLL_WAIT, {u(epfd), RECORDS, most + 1, 0}, EINVAL},
      {"records running off the mapping", EPOLL_WAIT, {u(epfd), AREA_END - 12, 2, 0}, EFAULT},
      {"records the subject may not write", EPOLL_WAIT, {u(epfd), READ_ONLY, 1, 0}, EFAULT},
      {"epoll_pwait, no records", EPOLL_PWAIT, {u(epfd), RECORDS, 0, 0, 0, 0}, EINVAL},
  };
  for (const auto& row : rows) {
    Bench::fill(AREA, 0x1000, CANARY);
    storeEvent(MASK, EPOLLIN, DATA_A);
    // Eight of the record's 12 bytes fit before the end of the mapping: the events word and half
    // of the data.
    storeEvent(AREA_END - 8, EPOLLIN, {1, 2, 3, 4});
    const std::vector<std::uint8_t> before = page();
    const Outcome outcome = callWith(row.number, row.arguments);
    EXPECT_TRUE(outcome.failedWith(row.error)) << row.what << ": " << outcome.value;
    EXPECT_EQ(page(), before) << row.what;
  }
  // Nothing reached the host's set.
  EXPECT_EQ(call(EPOLL_WAIT, {u(epfd), RECORDS, 4, 0}).eax, 0u);
}

TEST_F(Readiness, APendingInterruptEndsEveryWaitBeforeTheKernel) {
  // Every call here would find a ready descriptor in the kernel.
  const Pipe ready = makePipe(true);
  const int epfd = newEpoll();
  storeEvent(MASK_BLOCK, EPOLLIN, DATA_A);
  ASSERT_FALSE(call(EPOLL_CTL, {u(epfd), EPOLL_CTL_ADD, u(ready.read), MASK_BLOCK}).error);
  const struct {
    const char* what;
    std::uint32_t number;
    std::vector<std::uint32_t> arguments;
  } rows[] = {
      {"select", SELECT, {64, READ_SET, 0, 0, TIMEOUT}},
      {"old_select", OLD_SELECT, {OLD_BLOCK}},
      {"pselect6", PSELECT6, {64, READ_SET, 0, 0, TIMEOUT, 0}},
      {"poll", POLL, {RECORDS, 1, 1000}},
      {"ppoll", PPOLL, {RECORDS, 1, TIMEOUT, MASK, 8}},
      {"epoll_wait", EPOLL_WAIT, {u(epfd), RECORDS, 4, 1000}},
      {"epoll_pwait", EPOLL_PWAIT, {u(epfd), RECORDS, 4, 1000, MASK, 8}},
  };
  for (const auto& row : rows) {
    Bench::fill(AREA, 0x1000, CANARY);
    clearSet(READ_SET, 64);
    addToSet(READ_SET, ready.read);
    storeTime(TIMEOUT, 1, 0);
    store64(MASK, 0);
    // The same arguments as the select row, in the form old_select reads them.
    const std::uint32_t block[] = {64, READ_SET, 0, 0, TIMEOUT};
    for (std::uint32_t i = 0; i < 5; ++i) Bench::store32(OLD_BLOCK + 4 * i, block[i]);
    storePollfd(RECORDS, ready.read, POLLIN);
    const std::vector<std::uint8_t> before = page();
    // Set right before the call and cleared right after it, so that storing the records and the
    // next row run without a pending interrupt.
    context()->interruptPending = 1;
    context()->syscallInterrupted = 0;
    const Outcome outcome = runHandlerWith(row.number, row.arguments);
    context()->interruptPending = 0;
    EXPECT_TRUE(outcome.failedWith(EINTR)) << row.what << ": " << outcome.value;
    // This flag tells the two kinds of EINTR apart: it is 1 when a pending interrupt stopped the
    // call before the kernel, and stays 0 in the signal test below.
    EXPECT_EQ(context()->syscallInterrupted, 1) << row.what;
    EXPECT_EQ(page(), before) << row.what;
  }
}

TEST_F(Readiness, ASignalTheWaitsMaskLetsInEndsItAndTheMaskJudgesThatSignal) {
  inChild([&] {
    INTERP_ONLY_SIGNAL = probeInterpOnlySignal();
    installHoldingHandler(context(), SIGUSR1);
    // SIGUSR1 is blocked on the host outside the wait, so the one sent below stays pending until
    // the wait's own mask lets it in.
    setHostMask(bit(SIGUSR1));
    // Nothing is ready in this test, so a timed wait that ends early can have been ended by a
    // signal alone.
    const Pipe idle = makePipe(false);
    const int epfd = newEpoll();
    storeEvent(MASK_BLOCK, EPOLLIN, DATA_A);
    ASSERT_FALSE(call(EPOLL_CTL, {u(epfd), EPOLL_CTL_ADD, u(idle.read), MASK_BLOCK}).error);
    // The wait's mask: SIGUSR1 is let in; SIGKILL and SIGSTOP the subject cannot block;
    // SIGSEGV the host never blocks.
    const std::uint64_t given = bit(SIGUSR2) | bit(SIGKILL) | bit(SIGSTOP) | bit(SIGSEGV);
    const struct {
      const char* what;
      std::uint32_t number;
      // The part of the given mask that should be stored for judging the signal, compared after
      // HOST_VISIBLE is applied. It differs by call: the first two drop SIGKILL and SIGSTOP and
      // keep SIGSEGV, epoll_pwait the reverse.
      std::uint64_t handedOver;
      bool timeWritten;
    } rows[] = {
        {"pselect6", PSELECT6, bit(SIGUSR2) | bit(SIGSEGV), true},
        {"ppoll", PPOLL, bit(SIGUSR2) | bit(SIGSEGV), true},
        // The set the host waited with.
        {"epoll_pwait", EPOLL_PWAIT, bit(SIGUSR2) | bit(SIGKILL) | bit(SIGSTOP), false},
    };
    // A wait of five seconds (none: an answer at once).
    auto wait = [&](std::uint32_t number, bool timed) {
      // Rewritten for each wait, because the previous one may have replaced it with the time left.
      storeTime(TIMEOUT, timed ? 5 : 0, 0);
      return number == PSELECT6 ? runHandler(PSELECT6, {64, READ_SET, 0, 0, TIMEOUT, MASK_BLOCK})
             : number == PPOLL  ? runHandler(PPOLL, {RECORDS, 1, TIMEOUT, MASK, 8})
                                : runHandler(EPOLL_PWAIT, {u(epfd), RECORDS, 4, timed ? 5000u : 0u, MASK, 8});
    };
    for (bool precise : {true, false}) {
      preciseMechanismActive = precise;
      for (const auto& row : rows) {
        Bench::fill(AREA, 0x1000, CANARY);
        clearSet(READ_SET, 64);
        addToSet(READ_SET, idle.read);
        storeTime(TIMEOUT, 5, 0);
        store64(MASK, given);
        Bench::store32(MASK_BLOCK, MASK);
        Bench::store32(MASK_BLOCK + 4, 8);
        storePollfd(RECORDS, idle.read, POLLIN);
        const std::vector<std::uint8_t> before = page();
        context()->temporaryMaskActive = 0;
        context()->syscallInterrupted = 0;
        context()->interruptPending = 0;
        // Sent to this thread while it is blocked, so it is already pending when the wait starts
        // and the result does not depend on timing.
        syscall(SYS_tkill, syscall(SYS_gettid), SIGUSR1);
        const Outcome outcome = wait(row.number, true);
        EXPECT_TRUE(outcome.failedWith(EINTR)) << row.what << ": " << outcome.value;
        EXPECT_EQ(context()->syscallInterrupted, 0) << row.what;
        // Only the time left is written back.
        std::vector<std::uint8_t> after = page();
        if (row.timeWritten) {
          EXPECT_LE(static_cast<std::int32_t>(Bench::load32(TIMEOUT)), 5) << row.what;
          EXPECT_FALSE(untouched(TIMEOUT, 8)) << row.what;
          // The time left cannot be predicted, so its 8 bytes are taken from the old page; the
          // comparison below then covers the rest of the page exactly.
          for (std::uint32_t i = 0; i < 8; ++i) after[TIMEOUT - AREA + i] = before[TIMEOUT - AREA + i];
        }
        EXPECT_EQ(after, before) << row.what;
        // The signal waits for its delivery, judged against the wait's mask.
        EXPECT_EQ(context()->interruptPending, 1) << row.what;
        EXPECT_EQ(context()->temporaryMaskActive, 1) << row.what;
        EXPECT_EQ(context()->temporarySubjectSignalMask.__val[0] & HOST_VISIBLE, row.handedOver) << row.what;
        // The host mask is the thread's again.
        EXPECT_EQ(hostMask() & bit(SIGUSR1), bit(SIGUSR1)) << row.what;

        // A signal the translator queued while the subject blocked it, which the wait's
        // mask lets through, ends the wait before the host is asked; one the wait's mask
        // blocks stays queued.
        context()->interruptPending = 0;
        context()->temporaryMaskActive = 0;
        // SIGUSR2 is in the given mask, so it must not end the wait. The untimed wait returns
        // without an error and leaves no mask or interrupt behind.
        queueForThread(context(), SIGUSR2);
        EXPECT_FALSE(wait(row.number, false).error) << row.what;
        EXPECT_EQ(context()->interruptPending, 0) << row.what;
        EXPECT_EQ(context()->temporaryMaskActive, 0) << row.what;
        // SIGHUP is not in the given mask. It joins SIGUSR2 in the queue and must be picked out
        // from behind it, ending a wait that could otherwise last five seconds.
        queueForThread(context(), SIGHUP);
        EXPECT_TRUE(wait(row.number, true).failedWith(EINTR)) << row.what;
        EXPECT_EQ(context()->syscallInterrupted, 0) << row.what;
        EXPECT_EQ(context()->interruptPending, 1) << row.what;
        EXPECT_EQ(context()->pendingInterruptInfo.si_signo, SIGHUP) << row.what;
        EXPECT_EQ(context()->temporaryMaskActive, 1) << row.what;
        EXPECT_EQ(context()->temporarySubjectSignalMask.__val[0] & HOST_VISIBLE, row.handedOver) << row.what;
        siginfo_t left;
        sigset_t none;
        HostSignalSet::clear(none);
        // An empty mask lets any queued signal out. SIGUSR2 must be the one left, as SIGHUP has
        // moved to pendingInterruptInfo; taking it also empties the queue for the next row.
        EXPECT_TRUE(context()->pendingSignals.dequeueSignal(&none, &left)) << row.what;
        EXPECT_EQ(left.si_signo, SIGUSR2) << row.what;
        EXPECT_FALSE(context()->pendingSignals.dequeueSignal(&none, &left)) << row.what;
      }
    }
  });
}

}  // namespace
