// The descriptor calls on the handler bench: the answer, the subject's descriptor table and
// the descriptor identities afterwards, the i386 lock records and positions in subject
// memory, and the log file the translator keeps among the subject's numbers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"

namespace descriptorCallsTest {

namespace {

using syscallbench::Outcome;

using namespace i386call;
constexpr std::uint32_t PAGE = 0x1000;
constexpr std::uint32_t DATA = 0x10000000;       // two readable and writable pages
constexpr std::uint32_t READ_ONLY = 0x10002000;  // one readable page, then nothing
// These carry the i386 values on purpose, because the host's can differ. O_DIRECT, for example, is
// 0x4000 for the subject and 0x20000 for the host, as FcntlCommands checks. The host's own
// constant would test the wrong bit.
constexpr std::uint32_t I386_F_GETLK64 = 12, I386_F_SETLKW64 = 14;
constexpr std::uint32_t I386_O_NONBLOCK = 0x800, I386_O_DIRECT = 0x4000, I386_O_DIRECTORY = 0x10000;

std::uint32_t u(int fd) { return static_cast<std::uint32_t>(fd); }

// The lowest number the host would give a new descriptor.
int lowestFreeDescriptor() {
  // dup hands out the lowest unused number and close gives it back, so the probe leaves nothing
  // open. Two equal answers around a call show that the call left no low number occupied.
  // Descriptor 0 has to be open for this to work.
  const int probe = dup(0);
  close(probe);
  return probe;
}

// Fixture for calls made through the bench with real host descriptors behind them. Both mapped
// areas end at a known address, so a test can place a record a few bytes before the end and know
// how much of it is usable. The tests open files directly on the host, so the helpers must also
// enter the number in the subject's table before the bench sees it.
class DescriptorCalls : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    bench.mapSubject(DATA, 2 * PAGE, true, true);
    bench.mapSubject(READ_ONLY, PAGE, true, false);
    SubjectFileDescriptorTable* t = table();
    // The table is resized under its own lock, the same one enter takes. The 64 slots cover the
    // highest numbers the tests ask for, namely 60 in FcntlCommands and copies from 50 upwards in
    // the dup test.
    acquireStaticLock(&t->tableLock, bench.context);
    t->resize(64);
    releaseStaticLock(&t->tableLock, bench.context);
  }
  void TearDown() override {
    // The numbers are closed on the host directly, not through the bench. A number that a test has
    // already closed is simply closed again and the result ignored.
    for (int fd : opened) close(fd);
    WorldFixture::TearDown();
  }

  SubjectFileDescriptorTable* table() { return getSubjectFileDescriptorTable(bench.context); }
  SubjectFileDescriptor* entry(int fd) { return table()->entryOf(fd); }
  void enter(int fd, std::int32_t type, const char* name) {
    acquireStaticLock(&table()->tableLock, bench.context);
    // A null name is accepted here for event descriptors, as FcntlCommands does. Entering a number
    // a second time gives it a new type, which that test uses to turn a pipe end into an event
    // descriptor.
    table()->installEntry(fd, type, name);
    releaseStaticLock(&table()->tableLock, bench.context);
  }
  // A file of the world, open read-write and entered as a native file.
  int openFile(const char* name) {
    // There is no O_TRUNC and no O_EXCL, so opening the same name twice gives two independent
    // openings of one file. OpenFileDescriptionLocks depends on that.
    const int fd = open((root + "/" + name).c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_GE(fd, 0);
    opened.push_back(fd);
    enter(fd, FDT_NATIVE, (root + "/" + name).c_str());
    return fd;
  }
  int openPipe(int ends[2]) {
    const int made = pipe(ends);
    opened.push_back(ends[0]);
    opened.push_back(ends[1]);
    enter(ends[0], FDT_PIPE, "pipe:[0]");
    enter(ends[1], FDT_PIPE, "pipe:[0]");
    return made;
  }
  std::uint64_t load64(std::uint32_t address) {
    // The low word comes first, as on i386. The high word is widened before the shift, since
    // shifting a 32-bit value by 32 would be undefined. Words 0 and 1 give 1 << 32.
    return bench.load32(address) | std::uint64_t{bench.load32(address + 4)} << 32;
  }

  syscallbench::Bench bench;
  std::vector<int> opened;
};

// ---- close and the dup family ----

TEST_F(DescriptorCalls, ClosingTheLogsNumberMovesTheLogOutOfTheWay) {
  const int log = openFile("log");
  // The handler is shared by the whole process, so its state is saved here and put back before the
  // first check runs. From then on the moved log is known only through the local copy of its
  // number.
  const int savedFd = logFileHandler.fd;
  const bool savedOpened = logFileHandler.opened;
  logFileHandler.fd = log;
  logFileHandler.opened = true;
  Outcome out = bench.call(CLOSE, {u(log)});
  const int moved = logFileHandler.fd;
  logFileHandler.fd = savedFd;
  logFileHandler.opened = savedOpened;
  // The subject is told that the number was not open, since the log is not one of its files. On
  // the host the old number is really free afterwards, and the log goes on under another one,
  // which the write below proves.
  EXPECT_TRUE(out.failedWith(EBADF)) << out.value;
  EXPECT_NE(moved, log);
  EXPECT_EQ(write(moved, "kept", 4), 4);
  EXPECT_EQ(fcntl(log, F_GETFD), -1);
  // The new number was chosen inside the call and is not in the opened list, so TearDown would not
  // close it.
  close(moved);
}

TEST_F(DescriptorCalls, ClosingAFileReleasesItsEntryAndIdentity) {
  const int fd = openFile("closed");
  FdIdentity identity;
  // The identity has to be found before the close. Otherwise the isEmpty check afterwards would
  // pass without showing that the close cleared anything.
  ASSERT_TRUE(FdIdentityTable::lookup(&identity, fd));
  Outcome out = bench.call(CLOSE, {u(fd)});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, 0u);
  EXPECT_EQ(entry(fd), nullptr);
  EXPECT_TRUE(FdIdentityTable::isEmpty(fd));
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

TEST_F(DescriptorCalls, CopiesShareTheEntryAndTheIdentity) {
  const int fd = openFile("copied");
  // The identity is made up and set by hand, so that hasFlags on a copy can be true just because
  // the identity was carried over from this descriptor.
  FdIdentity identity{7, 8, 9, 10, 5};
  FdIdentityTable::set(fd, identity);
  Outcome out = bench.call(DUP, {u(fd)});
  ASSERT_FALSE(out.error);
  const int copy = static_cast<int>(out.eax);
  opened.push_back(copy);
  EXPECT_EQ(entry(copy), entry(fd));
  // Both numbers point to one entry, which counts its users. The count goes from 1 to 2 here,
  // stays at 2 when dup2 copies the number onto itself, and reaches 3 once the other file's number
  // is taken over.
  EXPECT_EQ(entry(fd)->referenceCount, 2u);
  EXPECT_TRUE(FdIdentityTable::hasFlags(copy));
  // dup2 onto itself changes nothing.
  EXPECT_EQ(bench.call(DUP2, {u(fd), u(fd)}).eax, u(fd));
  EXPECT_EQ(entry(fd)->referenceCount, 2u);
  EXPECT_TRUE(FdIdentityTable::hasFlags(fd));
  // dup2 onto an open number releases what it held.
  const int other = openFile("other");
  EXPECT_EQ(bench.call(DUP2, {u(fd), u(other)}).eax, u(other));
  EXPECT_EQ(entry(other), entry(fd));
  EXPECT_EQ(entry(fd)->referenceCount, 3u);
  EXPECT_TRUE(FdIdentityTable::hasFlags(other));
  // dup3 differs from dup2 here: equal numbers are an error and not a successful call that does
  // nothing.
  EXPECT_TRUE(bench.call(DUP3, {u(fd), u(fd), 0}).failedWith(EINVAL));
  // fcntl's F_DUPFD and F_DUPFD_CLOEXEC share too; only the second sets close-on-exec.
  struct Case {
    std::uint32_t command, minimum;
    int descriptorFlags;
  };
  // The minimums lie above the numbers opened so far and below the table's 64 slots, so the copy
  // must land at or above them and still find a slot.
  for (const Case& c : {Case{F_DUPFD, 40, 0}, Case{F_DUPFD_CLOEXEC, 50, FD_CLOEXEC}}) {
    out = bench.call(FCNTL, {u(fd), c.command, c.minimum});
    ASSERT_FALSE(out.error) << c.command << ": " << out.value;
    opened.push_back(static_cast<int>(out.eax));
    EXPECT_GE(out.eax, c.minimum);
    EXPECT_EQ(entry(static_cast<int>(out.eax)), entry(fd));
    EXPECT_TRUE(FdIdentityTable::hasFlags(static_cast<int>(out.eax)));
    EXPECT_EQ(fcntl(static_cast<int>(out.eax), F_GETFD), c.descriptorFlags);
  }
}

// ---- fcntl ----

std::vector<long> fcntlArguments;
// Takes the place of the file layer's fcntl method and keeps the command and argument it was
// given. A plain function pointer cannot capture anything, so the record lives in a variable
// outside the test.
SyscallReturn recordedFcntl(ThreadContext*, SyscallError, int, int command, long argument) {
  fcntlArguments = {command, argument};
  return 0;
}

TEST_F(DescriptorCalls, FcntlCommands) {
  const int directory = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  opened.push_back(directory);
  enter(directory, FDT_NATIVE, root.c_str());
  Outcome out = bench.call(FCNTL, {u(directory), F_GETFL});
  ASSERT_FALSE(out.error) << out.value;
  // On a ppc64 host O_DIRECTORY is 0x4000, the very bit that i386 reads as O_DIRECT. Masking with
  // both flags shows that the bit was translated to 0x10000 and not passed through.
  EXPECT_EQ(out.eax & (I386_O_DIRECTORY | I386_O_DIRECT), I386_O_DIRECTORY);
  // Number 60 lies inside the table but has no entry, so this exercises an empty slot and not an
  // index beyond the end.
  EXPECT_TRUE(bench.call(FCNTL, {60, F_GETFL}).failedWith(EBADF));
  int ends[2];
  ASSERT_EQ(openPipe(ends), 0);
  // Signal numbers run from 1 to 64, so 0 and 65 fall just outside on either side. Of the numbers
  // inside, 34 must arrive at the host unchanged, while 5 ends the whole program, as the exit
  // check below shows.
  EXPECT_TRUE(bench.call(FCNTL, {u(ends[0]), F_SETSIG, 0}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(FCNTL, {u(ends[0]), F_SETSIG, 65}).failedWith(EINVAL));
  EXPECT_FALSE(bench.call(FCNTL, {u(ends[0]), F_SETSIG, 34}).error);
  EXPECT_EQ(fcntl(ends[0], F_GETSIG), 34);
  EXPECT_FALSE(bench.call(FCNTL, {u(ends[0]), F_SETSIG, SIGIO}).error);
  EXPECT_TRUE(bench.call(FCNTL, {u(ends[0]), 12345, 0}).failedWith(EINVAL));
  // The statement runs in a child process, so the exit with status 1 ends that child and not the
  // test run.
  EXPECT_EXIT(bench.call(FCNTL, {u(ends[0]), F_SETSIG, 5}), ::testing::ExitedWithCode(1),
              "Subject program tried to register signal 5 for file notification");
  // The file layer sees host flag values.
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  // The inner cast makes the compiler check the recorder's signature against the fcntl method
  // type. The outer one then fits it into the table, whose slots share one general type. The
  // vector is declared before the hook and so outlives it.
  methods[FST_FCNTL] = reinterpret_cast<SpecialFileOperation>(static_cast<FstFcntlOperation>(&recordedFcntl));
  ScopedSpecialFileMethods hook(SPECIAL_ROW_EventFileDescriptor, methods.data());
  enter(ends[1], FDT_EVENT, nullptr);
  EXPECT_FALSE(bench.call(FCNTL, {u(ends[1]), F_SETFL, I386_O_NONBLOCK | I386_O_DIRECT}).error);
  EXPECT_EQ(fcntlArguments, (std::vector<long>{F_SETFL, 0x800 | 0x20000}));
}

TEST_F(DescriptorCalls, LockRecordsMustBeUsableWhole) {
  const int fd = openFile("locked");
  struct Case {
    std::uint32_t number, command, record;
  };
  // The short record takes 16 bytes and the long one 24. At PAGE - 8 just 8 bytes are readable,
  // and at 2 * PAGE - 12 half of the long record is missing. A read-only page fails for the
  // queries, which write their answer, and also for the long waiting lock.
  const Case cases[] = {
      {FCNTL, F_GETLK, READ_ONLY},                 // written back
      {FCNTL, F_SETLK, READ_ONLY + PAGE - 8},      // runs off readable memory
      {FCNTL, F_SETLKW, 0x50000000},               // not mapped
      {FCNTL64, I386_F_GETLK64, DATA + 2 * PAGE - 12},
      {FCNTL64, I386_F_SETLKW64, READ_ONLY},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(bench.call(c.number, {u(fd), c.command, c.record}).failedWith(EFAULT)) << c.number << " " << c.command;
  }
}

TEST_F(DescriptorCalls, ALockBeyond4GiBAsEachRecordSeesIt) {
  const int fd = openFile("far");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The lock has to belong to another process, because classic record locks never conflict with
  // locks of the same process. The child reports through the pipe once it holds the lock and then
  // pauses, since exiting would release it.
  const pid_t child = fork();
  if (child == 0) {
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t{1} << 32;
    lock.l_len = 1;
    if (fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  // struct flock: {F_WRLCK, SEEK_SET, start 0, len 0, pid 0}.
  bench.fill(DATA, 64, 0);
  // One 32-bit store fills two 16-bit fields: the type in the low half and SEEK_SET, which is 0,
  // in the high half. For the same reason the checks mask the type with 0xFFFF.
  bench.store32(DATA, F_WRLCK);
  Outcome out = bench.call(FCNTL, {u(fd), F_GETLK, DATA});
  EXPECT_FALSE(out.error) << out.value;
  EXPECT_EQ(bench.load32(DATA) & 0xFFFF, static_cast<std::uint32_t>(F_WRLCK));
  // The lock starts at 1 << 32, which the 32-bit field cannot hold. The short record shows the low
  // half, 0, and the call still succeeds. The long record below shows the full value.
  EXPECT_EQ(bench.load32(DATA + 4), 0u);
  EXPECT_EQ(bench.load32(DATA + 8), 1u);
  EXPECT_EQ(bench.load32(DATA + 12), static_cast<std::uint32_t>(child));
  // struct flock64: start at 4, len at 12, pid at 20.
  bench.fill(DATA + 0x100, 24, 0);
  bench.store32(DATA + 0x100, F_WRLCK);
  out = bench.call(FCNTL64, {u(fd), I386_F_GETLK64, DATA + 0x100});
  EXPECT_FALSE(out.error) << out.value;
  EXPECT_EQ(load64(DATA + 0x104), std::uint64_t{1} << 32);
  EXPECT_EQ(load64(DATA + 0x10C), 1u);
  EXPECT_EQ(bench.load32(DATA + 0x114), static_cast<std::uint32_t>(child));
  // A waiting lock with a signal pending never reaches the kernel (it would wait for good).
  bench.store32(DATA + 0x104, 0);
  // Together with the store above, this sets the start to 1 << 32 again, so the request collides
  // with the child's lock and would block if it got as far as the kernel.
  bench.store32(DATA + 0x108, 1);
  bench.context->interruptPending = 1;
  out = bench.call(FCNTL64, {u(fd), I386_F_SETLKW64, DATA + 0x100});
  bench.context->interruptPending = 0;
  EXPECT_TRUE(out.error);
  EXPECT_EQ(out.value, EINTR);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// Commands the host serves with an argument in subject memory or none: each answer and
// what it leaves there, in the subject's byte order.
TEST_F(DescriptorCalls, FcntlCommandsTheHostServes) {
  int ends[2];
  ASSERT_EQ(openPipe(ends), 0);
  // Without MFD_ALLOW_SEALING the kernel refuses to add seals to a memfd, and the F_ADD_SEALS case
  // would fail.
  const int sealed = memfd_create("sealed", MFD_ALLOW_SEALING);
  ASSERT_GE(sealed, 0);
  opened.push_back(sealed);
  enter(sealed, FDT_NATIVE, "/memfd:sealed");
  const int file = openFile("hinted");
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  bench.fill(DATA, 64, 0);
  bench.store32(DATA, F_OWNER_PID);
  bench.store32(DATA + 4, pid);
  bench.store32(DATA + 8, RWH_WRITE_LIFE_SHORT);
  struct Case {
    std::uint32_t number, fd, command, argument;
    std::uint32_t value;  // the answer
  };
  // The order matters: a get reads back what the set before it left, through the other call
  // number. The kernel rounds pipe sizes up to a power of two of pages, and 131072 stays exact
  // with both 4 KiB and 64 KiB pages.
  const Case cases[] = {
      {FCNTL64, u(ends[0]), F_SETPIPE_SZ, 2 * 65536, 2 * 65536},
      {FCNTL, u(ends[0]), F_GETPIPE_SZ, 0, 2 * 65536},
      {FCNTL64, u(sealed), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK, 0},
      {FCNTL, u(sealed), F_GET_SEALS, 0, F_SEAL_GROW | F_SEAL_SHRINK},
      {FCNTL64, u(file), F_SETOWN_EX, DATA, 0},
      {FCNTL, u(file), F_GETOWN_EX, DATA + 16, 0},
  };
  for (const Case& c : cases) {
    const Outcome out = bench.call(c.number, {c.fd, c.command, c.argument});
    ASSERT_FALSE(out.error) << c.command << " " << out.value;
    EXPECT_EQ(out.eax, c.value) << c.command;
  }
  EXPECT_EQ(bench.load32(DATA + 16), static_cast<std::uint32_t>(F_OWNER_PID));
  EXPECT_EQ(bench.load32(DATA + 20), pid);
  // The write-life hints travel as 64-bit values; a host that keeps none refuses them alike.
  std::uint64_t hostHint = RWH_WRITE_LIFE_SHORT;
  const bool hostKeepsHints = fcntl(file, F_SET_RW_HINT, &hostHint) == 0;
  // Saved at once, because the bench call that follows may change errno.
  const int hostErrno = errno;
  Outcome hint = bench.call(FCNTL64, {u(file), F_SET_RW_HINT, DATA + 8});
  if (hostKeepsHints) {
    ASSERT_FALSE(hint.error) << hint.value;
    hint = bench.call(FCNTL, {u(file), F_GET_RW_HINT, DATA + 24});
    ASSERT_FALSE(hint.error) << hint.value;
    EXPECT_EQ(load64(DATA + 24), std::uint64_t{RWH_WRITE_LIFE_SHORT});
  } else {
    EXPECT_TRUE(hint.failedWith(hostErrno));
  }
  EXPECT_EQ(fcntl(sealed, F_GET_SEALS), F_SEAL_GROW | F_SEAL_SHRINK);
  // Records the subject cannot read or cannot be written are refused before the host sees them.
  EXPECT_TRUE(bench.call(FCNTL, {u(file), F_GETOWN_EX, READ_ONLY}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(FCNTL, {u(file), F_SETOWN_EX, 0x50000000}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(FCNTL64, {u(file), F_GET_RW_HINT, READ_ONLY + PAGE - 4}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(FCNTL64, {u(file), F_OFD_GETLK, DATA + 2 * PAGE - 12}).failedWith(EFAULT));
}

// Open-file-description locks: fcntl64 takes the long record, fcntl the short one; a lock
// held through one opening is seen through another of the same process.
TEST_F(DescriptorCalls, OpenFileDescriptionLocks) {
  // These locks belong to an opening and not to a process, so two openings of one file are enough
  // for a conflict and no child process is needed.
  const int holder = openFile("described");
  const int other = openFile("described");
  // struct flock64 {F_WRLCK, SEEK_SET, start 1 << 32, len 1, pid 0}.
  bench.fill(DATA, 128, 0);
  bench.store32(DATA, F_WRLCK);
  bench.store32(DATA + 8, 1);
  bench.store32(DATA + 12, 1);
  Outcome out = bench.call(FCNTL64, {u(holder), F_OFD_SETLK, DATA});
  ASSERT_FALSE(out.error) << out.value;
  // The query has start 0 and length 0, which means up to the end of the file however far it
  // grows. It therefore meets the lock at 1 << 32, and even a read lock conflicts with a write
  // lock.
  bench.store32(DATA + 0x40, F_RDLCK);
  out = bench.call(FCNTL64, {u(other), F_OFD_GETLK, DATA + 0x40});
  ASSERT_FALSE(out.error) << out.value;
  EXPECT_EQ(bench.load32(DATA + 0x40) & 0xFFFF, static_cast<std::uint32_t>(F_WRLCK));
  EXPECT_EQ(load64(DATA + 0x44), std::uint64_t{1} << 32);
  EXPECT_EQ(load64(DATA + 0x4C), 1u);
  // Such a lock has no owning process, so the kernel reports pid -1 instead of a process number.
  EXPECT_EQ(bench.load32(DATA + 0x54), 0xFFFFFFFFu);
  EXPECT_TRUE(bench.call(FCNTL64, {u(other), F_OFD_SETLK, DATA}).failedWith(EAGAIN));
  // struct flock {F_WRLCK, SEEK_SET, start 0, len 0, pid 0}: the whole file, in conflict.
  bench.store32(DATA + 0x80, F_WRLCK);
  out = bench.call(FCNTL, {u(other), F_OFD_GETLK, DATA + 0x80});
  ASSERT_FALSE(out.error) << out.value;
  EXPECT_EQ(bench.load32(DATA + 0x80) & 0xFFFF, static_cast<std::uint32_t>(F_WRLCK));
  EXPECT_EQ(bench.load32(DATA + 0x8C), 0xFFFFFFFFu);
  // The waiting form with a signal pending never reaches the kernel.
  bench.context->interruptPending = 1;
  out = bench.call(FCNTL64, {u(other), F_OFD_SETLKW, DATA});
  bench.context->interruptPending = 0;
  EXPECT_TRUE(out.error);
  EXPECT_EQ(out.value, EINTR);
}

// ---- positions and sizes ----

TEST_F(DescriptorCalls, PositionsBeyondWhatTheSubjectCanHold) {
  const int fd = openFile("positions");
  EXPECT_EQ(bench.call(LSEEK, {u(fd), 0x7FFFFFFF, SEEK_SET}).eax, 0x7FFFFFFFu);
  EXPECT_TRUE(bench.call(LSEEK, {u(fd), 1, SEEK_CUR}).failedWith(EOVERFLOW));
  bench.fill(DATA, 8, 0xEE);
  Outcome out = bench.call(LLSEEK, {u(fd), 0, 0x80000000, DATA, SEEK_SET});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, 0u);
  // The eight 0xEE bytes stored beforehand show that the whole 64-bit result is written, including
  // the zero high word. The call itself returns 0 and the position arrives in memory, so
  // 0x80000000 is fine here although LSEEK could not return it.
  EXPECT_EQ(bench.loadBytes(DATA, 8), (std::vector<std::uint8_t>{0, 0, 0, 0x80, 0, 0, 0, 0}));
  out = bench.call(LLSEEK, {u(fd), 1, 0x10, DATA, SEEK_SET});
  EXPECT_EQ(load64(DATA), (std::uint64_t{1} << 32) + 0x10);
  EXPECT_TRUE(bench.call(LLSEEK, {u(fd), 0, 0, READ_ONLY, SEEK_SET}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(LLSEEK, {u(fd), 0, 0, DATA + 2 * PAGE - 4, SEEK_SET}).failedWith(EFAULT));
}

TEST_F(DescriptorCalls, TruncationAndOwners) {
  const int fd = openFile("sized");
  // The length is signed, so 0xFFFFFFFF is -1 and not almost 4 GiB. The next call passes the low
  // word first, so its high word 0x80000000 makes the 64-bit length negative as well.
  EXPECT_TRUE(bench.call(FTRUNCATE, {u(fd), 0xFFFFFFFF}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(FTRUNCATE64, {u(fd), 0, 0x80000000}).failedWith(EINVAL));
  EXPECT_FALSE(bench.call(FTRUNCATE64, {u(fd), 1, 1}).error);
  struct stat status;
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(status.st_size, (off_t{1} << 32) + 1);
  // In the 16-bit call 0xFFFF means leave this id alone. It has to be widened to -1, or the host
  // would be asked for owner 65535.
  EXPECT_FALSE(bench.call(FCHOWN16, {u(fd), 0xFFFF, 0xFFFF}).error);
  struct stat after;
  ASSERT_EQ(fstat(fd, &after), 0);
  EXPECT_EQ(after.st_uid, status.st_uid);
  EXPECT_EQ(after.st_gid, status.st_gid);
}

// ---- pipes and event descriptors ----

TEST_F(DescriptorCalls, PipesStoreTheirEndsAndEnterBoth) {
  for (std::uint32_t number : {PIPE, PIPE2}) {
    Outcome out = bench.call(number, {DATA, 0});
    ASSERT_FALSE(out.error) << number;
    const int readEnd = static_cast<int>(bench.load32(DATA));
    const int writeEnd = static_cast<int>(bench.load32(DATA + 4));
    opened.push_back(readEnd);
    opened.push_back(writeEnd);
    // Sending a byte through shows that the two stored numbers are real and in the right order,
    // read end first.
    ASSERT_EQ(write(writeEnd, "p", 1), 1);
    char byte = 0;
    EXPECT_EQ(read(readEnd, &byte, 1), 1);
    for (int fd : {readEnd, writeEnd}) {
      ASSERT_NE(entry(fd), nullptr);
      EXPECT_EQ(entry(fd)->type, FDT_PIPE);
      EXPECT_EQ(std::string(entry(fd)->path).rfind("pipe:[", 0), 0u) << entry(fd)->path;
      EXPECT_TRUE(FdIdentityTable::isEmpty(fd));
    }
  }
  // An array the subject may not write, whole: no descriptor is made.
  const int lowest = lowestFreeDescriptor();
  EXPECT_TRUE(bench.call(PIPE, {READ_ONLY}).failedWith(EFAULT));
  // Four of the array's eight bytes are writable. The call must refuse before storing half a pair,
  // and the probe afterwards must find the same lowest number free.
  EXPECT_TRUE(bench.call(PIPE2, {DATA + 2 * PAGE - 4, 0}).failedWith(EFAULT));
  EXPECT_EQ(lowestFreeDescriptor(), lowest);
  Outcome event = bench.call(EVENTFD2, {5, 0});
  ASSERT_FALSE(event.error);
  const int fd = static_cast<int>(event.eax);
  opened.push_back(fd);
  ASSERT_NE(entry(fd), nullptr);
  EXPECT_EQ(entry(fd)->type, FDT_EVENT);
  EXPECT_STREQ(entry(fd)->path, "anon_inode:[eventfd]");
}

// ---- sync_file_range ----

int withoutTheCall(int, unsigned int, std::int64_t, std::int64_t) {
  errno = ENOSYS;
  return -1;
}

TEST_F(DescriptorCalls, SyncFileRangeAndItsStandIn) {
  const int fd = openFile("synced");
  int ends[2];
  ASSERT_EQ(openPipe(ends), 0);
  EXPECT_FALSE(bench.call(SYNC_FILE_RANGE, {u(fd), 0, 0, 0, 0, 0}).error);
  EXPECT_TRUE(bench.call(SYNC_FILE_RANGE, {u(ends[0]), 0, 0, 0, 0, 0}).failedWith(ESPIPE));
  ScopedLink<decltype(SyscallLinks::syncFileRange)> absent(SyscallLinks::syncFileRange, &withoutTheCall);
  const int proc = open("/proc/self/stat", O_RDONLY);
  opened.push_back(proc);
  enter(proc, FDT_PROC, "/proc/self/stat");
  struct Case {
    int fd;
    std::uint32_t flags;
    int errnoValue;
  };
  const Case cases[] = {{fd, 0, 0}, {fd, 8, EINVAL}, {ends[0], 0, ESPIPE}, {proc, 0, 0}};
  for (const Case& c : cases) {
    Outcome out = bench.call(SYNC_FILE_RANGE, {u(c.fd), 0, 0, 0x1000, 0, c.flags});
    if (c.errnoValue == 0) {
      EXPECT_FALSE(out.error) << c.fd << ": " << out.value;
    } else {
      EXPECT_TRUE(out.failedWith(c.errnoValue)) << c.fd << ": " << out.value;
    }
  }
  // Offsets and lengths the kernel refuses.
  EXPECT_TRUE(bench.call(SYNC_FILE_RANGE, {u(fd), 0, 0x80000000, 0, 0, 0}).failedWith(EINVAL));
  // The offset is the largest signed 64-bit value, so adding the length 2 overflows, although
  // neither number is negative by itself.
  EXPECT_TRUE(bench.call(SYNC_FILE_RANGE, {u(fd), 0xFFFFFFFF, 0x7FFFFFFF, 2, 0, 0}).failedWith(EINVAL));
}

}  // namespace

}  // namespace descriptorCallsTest
