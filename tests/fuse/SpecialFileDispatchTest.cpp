// The subject descriptor table and the special-file dispatch: path tests in row order,
// dispatch by path, by descriptor and by two keys, dup2/dup3's range answer, splice's
// checks, the table's life and the registration of new descriptors.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SwitchSetting.h"
#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// What the recording operations saw.
struct Recorded {
  // Counts add up across one test: SetUp resets the whole struct, and SpliceChecks does so again
  // for each case. TwoKeys relies on this, expecting 2 and then 3.
  int calls = 0;
  int row = -1;
  std::vector<std::string> texts;
  std::vector<long> numbers;
  // False is also the initial value, so a false here says something only once `row` or `calls`
  // shows that a recorder ran.
  bool tableLockHeld = false;
};
Recorded recorded;
ThreadContext* recordingContext = nullptr;
// Differs from the -12345 that `result` starts with and from each errno these tests expect, so a
// result of 77 can only come from a recorder.
constexpr SyscallReturn RECORDED_VALUE = 77;

// The row number is a template parameter because an operation is a bare function pointer with no
// room for state: each instantiation has its own functions, which know their row. The number is
// only a label, so it must be kept equal to the SPECIAL_ROW_ constant the table is hooked to.
template <int Row>
struct Recorder {
  static void note(ThreadContext* context) {
    ++recorded.calls;
    recorded.row = Row;
    // Sampled while the operation runs, since after the dispatch returns the lock would look free
    // either way.
    recorded.tableLockHeld = context->descriptorTable->tableLock != 0;
  }
  static SyscallReturn read(ThreadContext* context, SyscallError error, int fd, void* buffer, std::size_t count) {
    note(context);
    recorded.numbers = {fd, reinterpret_cast<long>(buffer), static_cast<long>(count)};
    // Raises the flag and still returns 77. ByDescriptor checks for both, which shows that the
    // dispatch hands the caller's own error object to the operation and passes its value back
    // unaltered.
    return error.fail(RECORDED_VALUE);
  }
  static SyscallReturn open(ThreadContext* context, SyscallError, const char* path, int flags, unsigned int mode) {
    note(context);
    recorded.texts = {path};
    recorded.numbers = {flags, static_cast<long>(mode)};
    return RECORDED_VALUE;
  }
  // One function serves rename, link and symlink because their signatures agree. The record
  // therefore can't tell which of the three slots was used, only the order of the two paths.
  static SyscallReturn twoPaths(ThreadContext* context, SyscallError, const char* first, const char* second) {
    note(context);
    recorded.texts = {first, second};
    return RECORDED_VALUE;
  }
  static SyscallReturn sendfile(ThreadContext* context, SyscallError, int out, int in, off_t*, std::size_t count) {
    note(context);
    recorded.numbers = {out, in, static_cast<long>(count)};
    return RECORDED_VALUE;
  }
  static SyscallReturn dup2(ThreadContext* context, SyscallError, int oldfd, int newfd) {
    note(context);
    recorded.numbers = {oldfd, newfd};
    return RECORDED_VALUE;
  }
  static SyscallReturn splice(ThreadContext* context, SyscallError, int in, loff_t*, int out, loff_t*, std::size_t,
                              unsigned int) {
    note(context);
    recorded.numbers = {in, out};
    return RECORDED_VALUE;
  }
  // Reports read-write access and leaves `recorded` alone, so an access-mode query that lands here
  // neither fails a direction check nor adds to the single call SpliceChecks expects.
  static SyscallReturn fcntl64(ThreadContext*, SyscallError, int, int, long) { return O_RDWR; }

  // A method table recording read, open, rename, link, symlink, sendfile, dup2, splice.
  static std::vector<SpecialFileOperation> table(bool withSplice = true) {
    // Slots not filled below stay null, which stands for "this row has no such operation". The
    // hooks are given only data(), so each test declares the vector before its hook and it is
    // destroyed after it.
    std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
    // The inner static_cast makes the compiler check the recorder's signature against the slot's
    // type. The reinterpret_cast alone would accept any function, and a mismatch would show up
    // only as undefined behaviour when called.
    methods[FST_READ] = reinterpret_cast<SpecialFileOperation>(static_cast<FstReadOperation>(&read));
    methods[FST_OPEN] = reinterpret_cast<SpecialFileOperation>(static_cast<FstOpenOperation>(&open));
    methods[FST_RENAME] = reinterpret_cast<SpecialFileOperation>(static_cast<FstRenameOperation>(&twoPaths));
    methods[FST_LINK] = reinterpret_cast<SpecialFileOperation>(static_cast<FstLinkOperation>(&twoPaths));
    methods[FST_SYMLINK] = reinterpret_cast<SpecialFileOperation>(static_cast<FstSymlinkOperation>(&twoPaths));
    methods[FST_SENDFILE] = reinterpret_cast<SpecialFileOperation>(static_cast<FstSendfileOperation>(&sendfile));
    methods[FST_DUP2] = reinterpret_cast<SpecialFileOperation>(static_cast<FstDup2Operation>(&dup2));
    methods[FST_FCNTL64] = reinterpret_cast<SpecialFileOperation>(static_cast<FstFcntl64Operation>(&fcntl64));
    if (withSplice) methods[FST_SPLICE] = reinterpret_cast<SpecialFileOperation>(static_cast<FstSpliceOperation>(&splice));
    return methods;
  }
};

// The first row whose path test accepts the path, or -1.
int firstMatchingRow(const std::string& path) {
  // Ascending order is part of the answer: several rows can accept one path, and the lowest wins.
  for (int row = 0; row < SPECIAL_FILE_TYPE_COUNT; ++row) {
    // Each row must have a path test, as the pointer is called without a null check. The switches
    // are consulted during this call, so a test has to set them beforehand.
    if (specialFileTypeTable.matchesPath[row](path.c_str())) return row;
  }
  return -1;
}

// A bench whose context has a descriptor table of `slots` slots.
class SpecialFileDispatchTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    // The record is a global and outlives the fixture, so counts from an earlier test would
    // otherwise carry over.
    recorded = Recorded();
    // 0 is the lock's free state, the same value TableLife and RegisterSubjectDescriptor expect
    // once the table is no longer in use.
    table()->tableLock = 0;
    acquireStaticLock(&table()->tableLock, bench.context);
    // With 64 slots the valid numbers are 0 to 63. The tests use 64 as the nearest number outside,
    // and host descriptors they install must stay below it.
    table()->resize(64);
    releaseStaticLock(&table()->tableLock, bench.context);
    recordingContext = bench.context;
  }

  SubjectFileDescriptorTable* table() { return getSubjectFileDescriptorTable(bench.context); }
  // The path tests work on host paths, so a subject path counts only with the root in front: the
  // subject's /etc/passwd is root + "/etc/passwd".
  std::string target(const std::string& subjectPath) { return root + subjectPath; }
  // Takes no lock, as the tests run on one thread. Installing over an occupied slot replaces its
  // entry, which several tests use to change a descriptor's type.
  void install(int fd, std::int32_t type) { table()->installEntry(fd, type, nullptr); }

  syscallbench::Bench bench;
  int flag = 0;
  // Passed by value to each dispatch, but every copy points at the same `flag`. Tests put the flag
  // back to 0 by hand before checking it again.
  SyscallError error{&flag, nullptr};
  // A value no operation or error yields. When a dispatch returns false, finding it unchanged
  // proves that nothing was written for the caller.
  SyscallReturn result = -12345;
};

TEST_F(SpecialFileDispatchTest, PathsFindTheirRowInTableOrder) {
  struct Case {
    const char* path;
    int row;
    bool merge;
    bool separateResolvConf;
  };
  // The near misses matter most: /proc/self/memx and /proc/selfish/mem each resemble row 3's
  // /proc/self/mem but must fall through to row 5, and /proc/bus/usb/devices must not be taken for
  // a USB device of row 2. Paths listed twice differ only in a switch, which turns their row off.
  const Case cases[] = {
      {"/proc/kmsg", 0, false, false},
      {"/dev/log", 1, false, false},
      {"/proc/bus/usb/001/002", 2, false, false},
      {"/dev/bus/usb/001/001", 2, false, false},
      {"/proc/bus/usb/devices", 5, false, false},
      {"/proc/self/mem", 3, false, false},
      {"/proc/42/mem", 3, false, false},
      {"/proc/self/memx", 5, false, false},
      {"/proc/selfish/mem", 5, false, false},
      {"/proc", 4, false, false},
      {"/proc/self/status", 4, false, false},
      {"/proc/kcore", 4, false, false},
      {"/proc/uptime", 5, false, false},
      {"/var/run/utmp", 6, false, false},
      {"/var/log/wtmp", 6, false, false},
      {"/var/log/wtmpx", -1, false, false},
      {"/etc/passwd", 9, true, false},
      {"/etc/passwd", -1, false, false},
      {"/etc/group", 10, true, false},
      {"/etc/shadow", 11, true, false},
      {"/etc/gshadow", 12, true, false},
      {"/etc/resolv.conf", 13, false, false},
      {"/etc/resolv.conf", -1, false, true},
      {"/dev/initctl", 14, false, false},
      {"/dev/null", -1, false, false},
  };
  for (const Case& c : cases) {
    // Both settings last for one iteration, so no case inherits the switches of the one before.
    SwitchSetting merge(&MERGE_PASSWD_FILES, c.merge);
    SwitchSetting resolv(&HAVE_SEPARATE_RESOLV_CONF_FILES, c.separateResolvConf);
    EXPECT_EQ(firstMatchingRow(target(c.path)), c.row) << c.path << " merge " << c.merge;
  }
}

TEST_F(SpecialFileDispatchTest, PathsShorterThanTheRootMatchNothingAndReadNoFurther) {
  EXPECT_EQ(firstMatchingRow("/etc/passwd"), -1);
  // A path shorter than the root, its terminator the last byte before a PROT_NONE page.
  long page = sysconf(_SC_PAGESIZE);
  char* area = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  // From here a read one byte past the terminator faults, so a comparison that takes the root's
  // length without first looking at the path's ends the test process.
  ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
  const char text[] = "/tmp";
  // sizeof counts the terminator, so the text takes 5 bytes. With 4096-byte pages it starts at
  // offset 4091 and its terminator is at 4095.
  char* path = area + page - sizeof text;
  std::memcpy(path, text, sizeof text);
  // With merging off the account-file rows refuse even their own paths, so it is switched on to
  // let them take part.
  SwitchSetting merge(&MERGE_PASSWD_FILES, true);
  EXPECT_EQ(firstMatchingRow(path), -1);
  // Repeats the check through the lookup by path, for each operation number, since that is a
  // separate entry to the same path tests.
  for (int operation = 0; operation < FST_COUNT; ++operation) {
    EXPECT_EQ(getMethodForPath(static_cast<FileSyscallType>(operation), path), nullptr);
  }
  munmap(area, 2 * page);
}

TEST_F(SpecialFileDispatchTest, TheFirstMatchingRowDecidesEvenWithAnEmptySlot) {
  std::vector<SpecialFileOperation> simple = Recorder<5>::table();
  ScopedSpecialFileMethods hook(SPECIAL_ROW_ProcSimpleFileDescriptor, simple.data());
  // The USB row has no unlink: the /proc rows behind it are not asked.
  EXPECT_FALSE(dispatchSpecialFileUnlink(bench.context, error, &result, target("/proc/bus/usb/001/001").c_str()));
  EXPECT_EQ(result, -12345);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(recorded.calls, 0);
  // Another /proc path reaches the recording row with its arguments unchanged.
  std::string uptime = target("/proc/uptime");
  // True means the dispatch has dealt with the call and `result` holds the answer; false leaves
  // the call to the caller.
  EXPECT_TRUE(dispatchSpecialFileOpen(bench.context, error, &result, uptime.c_str(), O_RDONLY | O_CLOEXEC, 0640));
  EXPECT_EQ(result, RECORDED_VALUE);
  // The operation gets the full host path, root included, not the subject's shorter form.
  EXPECT_EQ(recorded.texts, std::vector<std::string>({uptime}));
  EXPECT_EQ(recorded.numbers, std::vector<long>({O_RDONLY | O_CLOEXEC, 0640}));
}

TEST_F(SpecialFileDispatchTest, ALenientEmptySlotIsNotSpecial) {
  // /dev/initctl's row is lenient; here its slots are all empty.
  std::vector<SpecialFileOperation> empty(FST_COUNT, nullptr);
  ScopedSpecialFileMethods hook(SPECIAL_ROW_DevInitctlFileDescriptor, empty.data());
  std::string path = target("/dev/initctl");
  EXPECT_FALSE(dispatchSpecialFileOpen(bench.context, error, &result, path.c_str(), 0, 0));
  // The null buffer is acceptable only because no operation is reached.
  EXPECT_FALSE(dispatchSpecialFileStat(bench.context, error, &result, path.c_str(), nullptr));
  EXPECT_EQ(result, -12345);
  EXPECT_EQ(flag, 0);
}

TEST_F(SpecialFileDispatchTest, ByDescriptor) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // This byte is the witness: it must still be in the pipe after the refused read.
  ASSERT_EQ(write(pipeEnds[1], "x", 1), 1);
  char buffer[4];
  // A number the host has open but the subject never registered: EBADF, nothing read.
  EXPECT_TRUE(dispatchSpecialFileRead(bench.context, error, &result, pipeEnds[0], buffer, 1));
  EXPECT_EQ(flag, 1);
  // Errors are reported as a positive errno in `result` together with the raised flag, so the flag
  // alone tells an error from an ordinary value.
  EXPECT_EQ(result, EBADF);
  // If the dispatch had taken the byte, this read would block rather than fail, because the write
  // end is still open.
  EXPECT_EQ(read(pipeEnds[0], buffer, 1), 1);  // still there
  // Numbers beyond the table and negative numbers are not subject descriptors either.
  flag = 0;
  EXPECT_TRUE(dispatchSpecialFileRead(bench.context, error, &result, -1, buffer, 1));
  EXPECT_TRUE(dispatchSpecialFileRead(bench.context, error, &result, 64, buffer, 1));
  EXPECT_EQ(result, EBADF);

  // A pipe and a native descriptor are not special; code 0 never reaches row 5 (code 0).
  std::vector<SpecialFileOperation> simple = Recorder<5>::table();
  ScopedSpecialFileMethods hook(SPECIAL_ROW_ProcSimpleFileDescriptor, simple.data());
  install(pipeEnds[0], FDT_PIPE);
  install(pipeEnds[1], FDT_NATIVE);
  flag = 0;
  result = -12345;
  EXPECT_FALSE(dispatchSpecialFileRead(bench.context, error, &result, pipeEnds[0], buffer, 1));
  EXPECT_FALSE(dispatchSpecialFileRead(bench.context, error, &result, pipeEnds[1], buffer, 1));
  EXPECT_FALSE(dispatchSpecialFileClose(bench.context, error, &result, pipeEnds[1]));
  EXPECT_EQ(recorded.calls, 0);
  EXPECT_EQ(result, -12345);
  EXPECT_EQ(flag, 0);

  // A special code reaches its row; the operation runs without the table lock and sets
  // the caller's flag.
  std::vector<SpecialFileOperation> event = Recorder<15>::table();
  ScopedSpecialFileMethods eventHook(SPECIAL_ROW_EventFileDescriptor, event.data());
  // The host descriptor is still a pipe; only its table entry changes. The dispatch goes by the
  // entry's type, so the number that was not special a moment ago now reaches row 15.
  install(pipeEnds[0], FDT_EVENT);
  EXPECT_TRUE(dispatchSpecialFileRead(bench.context, error, &result, pipeEnds[0], buffer, 3));
  EXPECT_EQ(recorded.row, 15);
  EXPECT_FALSE(recorded.tableLockHeld);
  EXPECT_EQ(recorded.numbers, std::vector<long>({pipeEnds[0], reinterpret_cast<long>(buffer), 3}));
  EXPECT_EQ(result, RECORDED_VALUE);
  EXPECT_EQ(flag, 1);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST_F(SpecialFileDispatchTest, TwoKeys) {
  // Without merging, /etc/passwd belongs to no row and the hook on row 9 would never be reached.
  SwitchSetting merge(&MERGE_PASSWD_FILES, true);
  std::vector<SpecialFileOperation> passwd = Recorder<9>::table();
  ScopedSpecialFileMethods hook(SPECIAL_ROW_PasswdFileDescriptor, passwd.data());
  std::string ordinary = target("/tmp/new-passwd");
  std::string accounts = target("/etc/passwd");
  // rename and link: the old path first, then the new one; both paths passed, old first.
  EXPECT_TRUE(dispatchSpecialFileRename(bench.context, error, &result, ordinary.c_str(), accounts.c_str()));
  // Here the old path is ordinary, so the row was found through the new one. The link below has
  // the account file as its old path and finds the same row.
  EXPECT_EQ(recorded.row, 9);
  EXPECT_EQ(recorded.texts, std::vector<std::string>({ordinary, accounts}));
  EXPECT_TRUE(dispatchSpecialFileLink(bench.context, error, &result, accounts.c_str(), ordinary.c_str()));
  EXPECT_EQ(recorded.calls, 2);
  // symlink looks only at the new link.
  EXPECT_FALSE(dispatchSpecialFileSymlink(bench.context, error, &result, accounts.c_str(), ordinary.c_str()));
  EXPECT_TRUE(dispatchSpecialFileSymlink(bench.context, error, &result, ordinary.c_str(), accounts.c_str()));
  EXPECT_EQ(recorded.texts, std::vector<std::string>({ordinary, accounts}));
  // The three calls are rename, link and the second symlink. The first symlink, whose special path
  // is only the link's text, added none.
  EXPECT_EQ(recorded.calls, 3);

  // sendfile: out_fd's row first, then in_fd's.
  std::vector<SpecialFileOperation> event = Recorder<15>::table();
  std::vector<SpecialFileOperation> timer = Recorder<16>::table();
  ScopedSpecialFileMethods eventHook(SPECIAL_ROW_EventFileDescriptor, event.data());
  ScopedSpecialFileMethods timerHook(SPECIAL_ROW_TimerFileDescriptor, timer.data());
  // The test opens nothing under 20 to 22: a sendfile dispatch needs only the table entries to
  // choose its row.
  install(20, FDT_EVENT);
  install(21, FDT_TIMER);
  install(22, FDT_NATIVE);
  // Both descriptors are special here, so the recorded row 15 settles which one has precedence.
  EXPECT_TRUE(dispatchSpecialFileSendfile(bench.context, error, &result, 20, 21, nullptr, 5));
  EXPECT_EQ(recorded.row, 15);
  EXPECT_EQ(recorded.numbers, std::vector<long>({20, 21, 5}));
  // A native out_fd doesn't end the search. Row 16 is found through in_fd, yet the arguments keep
  // their order, out before in.
  EXPECT_TRUE(dispatchSpecialFileSendfile(bench.context, error, &result, 22, 21, nullptr, 6));
  EXPECT_EQ(recorded.row, 16);
  EXPECT_EQ(recorded.numbers, std::vector<long>({22, 21, 6}));
  install(21, FDT_NATIVE);
  EXPECT_FALSE(dispatchSpecialFileSendfile(bench.context, error, &result, 22, 21, nullptr, 6));
}

TEST_F(SpecialFileDispatchTest, NewDescriptorBeyondTheTable) {
  std::vector<SpecialFileOperation> event = Recorder<15>::table();
  ScopedSpecialFileMethods hook(SPECIAL_ROW_EventFileDescriptor, event.data());
  // Descriptor 3 is special and its row has a dup2 operation, so the zero calls checked below show
  // that the range check comes before the row is used.
  install(3, FDT_EVENT);
  EXPECT_TRUE(dispatchSpecialFileDup2(bench.context, error, &result, 3, 64));
  // EBADF because the table still has free slots. The same request on a full table gives EMFILE at
  // the end of this test.
  EXPECT_EQ(result, EBADF);
  EXPECT_EQ(flag, 1);
  flag = 0;
  EXPECT_TRUE(dispatchSpecialFileDup3(bench.context, error, &result, 3, 1000, 0));
  EXPECT_EQ(result, EBADF);
  EXPECT_EQ(recorded.calls, 0);
  // A negative newfd goes on to oldfd's row.
  flag = 0;
  // The range check must compare signed numbers: as unsigned, -1 would become 4294967295 and be
  // refused as too large. Judging a negative newfd is left to the operation.
  EXPECT_TRUE(dispatchSpecialFileDup2(bench.context, error, &result, 3, -1));
  EXPECT_EQ(recorded.numbers, std::vector<long>({3, -1}));
  EXPECT_EQ(result, RECORDED_VALUE);
  // A small table whose slots are all in use: EMFILE.
  table()->resize(4);
  // Slots 0 to 3 are now all taken, and newfd 4 is the first number outside.
  for (int fd = 0; fd < 4; ++fd) install(fd, FDT_EVENT);
  EXPECT_TRUE(dispatchSpecialFileDup2(bench.context, error, &result, 3, 4));
  EXPECT_EQ(result, EMFILE);
  EXPECT_EQ(flag, 1);
}

TEST_F(SpecialFileDispatchTest, SpliceChecks) {
  // 10 read-write native, 11/12 a pipe's read/write ends, 13 write-only native, 14 read-only
  // native, 15 a special type with a splice operation, 16 the write end of a second pipe,
  // 17 a number without entry.
  int first[2];
  int second[2];
  ASSERT_EQ(pipe(first), 0);
  ASSERT_EQ(pipe(second), 0);
  std::string file = root + "/data";
  // The descriptors below all open one file and differ in access mode, which the host knows, and
  // in table type, which `install` sets. The cases combine the two.
  int readWrite = open(file.c_str(), O_RDWR | O_CREAT, 0600);
  int writeOnly = open(file.c_str(), O_WRONLY);
  int readOnly = open(file.c_str(), O_RDONLY);
  int special = open(file.c_str(), O_RDWR);
  // Open and read-write on the host but never installed, so the EBADF it gets can come only from
  // the missing entry.
  int none = open(file.c_str(), O_RDWR);
  install(readWrite, FDT_NATIVE);
  install(first[0], FDT_PIPE);
  install(first[1], FDT_PIPE);
  install(second[1], FDT_PIPE);
  install(writeOnly, FDT_NATIVE);
  install(readOnly, FDT_NATIVE);
  install(special, FDT_EVENT);
  std::vector<SpecialFileOperation> event = Recorder<15>::table();
  ScopedSpecialFileMethods hook(SPECIAL_ROW_EventFileDescriptor, event.data());
  loff_t offset = 0;
  struct Case {
    const char* what;
    int in;
    bool offsetIn;
    int out;
    bool offsetOut;
    bool handled;
    int answer;  // errno, or -1 for the special operation's value
  };
  // Each refused case breaks one rule and meets those checked before it. In "no pipe" both ends
  // exist and permit their direction, so only the lack of a pipe gives EINVAL. An offset is
  // refused with ESPIPE on the pipe's side but accepted on the file's, as the last two cases show;
  // those go on to the caller's ordinary splice.
  const Case cases[] = {
      {"missing in", none, false, first[1], false, true, EBADF},
      {"missing out", first[0], false, none, false, true, EBADF},
      {"write-only in", writeOnly, false, first[1], false, true, EBADF},
      {"read-only out", first[0], false, readOnly, false, true, EBADF},
      {"no pipe", readWrite, false, readWrite, false, true, EINVAL},
      {"special in", special, false, first[1], false, true, -1},
      {"offset on the input pipe", first[0], true, readWrite, false, true, ESPIPE},
      {"two pipes", first[0], false, second[1], false, true, EINVAL},
      {"special out", first[0], false, special, false, true, -1},
      {"offset on the output pipe", readWrite, false, first[1], true, true, ESPIPE},
      {"file to pipe", readWrite, true, first[1], false, false, 0},
      {"pipe to file", first[0], false, readWrite, true, false, 0},
  };
  for (const Case& c : cases) {
    flag = 0;
    result = -12345;
    // The special cases expect exactly one call, so the count has to start at zero for each.
    recorded = Recorded();
    // This dispatcher takes `result` before `error`, the reverse of the other dispatchers used
    // here.
    bool handled = dispatchSpecialFileSplice(bench.context, &result, error, c.in, c.offsetIn ? &offset : nullptr,
                                             c.out, c.offsetOut ? &offset : nullptr, 1, 0);
    EXPECT_EQ(handled, c.handled) << c.what;
    if (!c.handled) {
      EXPECT_EQ(result, -12345) << c.what;
      EXPECT_EQ(flag, 0) << c.what;
    } else if (c.answer == -1) {
      EXPECT_EQ(recorded.calls, 1) << c.what;
      EXPECT_EQ(result, RECORDED_VALUE) << c.what;
    } else {
      EXPECT_EQ(result, c.answer) << c.what;
      EXPECT_EQ(flag, 1) << c.what;
    }
  }
  for (int fd : {first[0], first[1], second[0], second[1], readWrite, writeOnly, readOnly, special, none}) close(fd);
}

TEST_F(SpecialFileDispatchTest, AStrictRowsEmptySlotIsNotSpecialAndTheProcessRunsOn) {
  install(5, FDT_UTMP);
  char listing[64];
  // The entry exists and its row is found, but the row has no directory listing. The answer must
  // be false; a dispatch that aborted would take the test process with it.
  EXPECT_FALSE(dispatchSpecialFileGetdents64(bench.context, error, &result, 5, listing, sizeof listing));
  EXPECT_EQ(flag, 0);
  // The temporary strings behind both c_str() pointers live until the end of the full expression,
  // which covers the whole dispatch.
  EXPECT_FALSE(dispatchSpecialFileLink(bench.context, error, &result, target("/var/run/utmp").c_str(),
                                       target("/var/run/other").c_str()));
}

TEST_F(SpecialFileDispatchTest, InvalidDescriptorsRefuseDup3AndSendfile) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Newfd 40 lies inside the table, so the refusal is due to oldfd, which is open on the host but
  // has no entry.
  EXPECT_TRUE(dispatchSpecialFileDup3(bench.context, error, &result, pipeEnds[0], 40, 0));
  EXPECT_EQ(result, EBADF);
  // No host duplicate was made before the refusal. This relies on the test process not having 40
  // open already.
  EXPECT_EQ(fcntl(40, F_GETFD), -1);
  flag = 0;
  EXPECT_TRUE(dispatchSpecialFileSendfile(bench.context, error, &result, pipeEnds[1], pipeEnds[0], nullptr, 4));
  EXPECT_TRUE(dispatchSpecialFileSendfile64(bench.context, error, &result, pipeEnds[1], pipeEnds[0], nullptr, 4));
  EXPECT_EQ(result, EBADF);
  EXPECT_EQ(flag, 1);
  // The mmap forms stay empty: descriptor -1 of an anonymous mapping must reach the mapper.
  EXPECT_FALSE(dispatchSpecialFileMmap2(bench.context, error, &result, 0, 4096, 3, 0x22, -1, 0));
  EXPECT_FALSE(dispatchSpecialFileOldMmap(bench.context, error, &result, 0, 4096, 3, 0x22, -1, 0));
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

// The table's own life.
TEST_F(SpecialFileDispatchTest, TableLife) {
  SubjectFileDescriptorTable* t = table();
  // install, share (dup), release (close): the surviving number keeps its entry.
  t->installEntry(3, FDT_NATIVE, "/a");
  t->shareEntry(3, 7);
  // The same pointer, not an equal copy: duplicated descriptors share one entry, and its count is
  // the number of slots that refer to it.
  EXPECT_EQ(t->slots[7], t->slots[3]);
  EXPECT_EQ(t->slots[3]->referenceCount, 2u);
  t->releaseEntry(3);
  EXPECT_EQ(t->slots[3], nullptr);
  ASSERT_NE(t->slots[7], nullptr);
  EXPECT_EQ(t->slots[7]->referenceCount, 1u);
  EXPECT_STREQ(t->slots[7]->path, "/a");
  // -1 means "no entry", for an empty slot and for a negative number alike.
  EXPECT_EQ(t->lookupType(3), -1);
  EXPECT_EQ(t->lookupType(-2), -1);
  EXPECT_EQ(t->lookupType(7), FDT_NATIVE);
  // Sharing onto itself or beyond the table changes nothing.
  t->shareEntry(7, 7);
  t->shareEntry(7, 64);
  // Had either call counted, the entry would stand at 2 with one slot pointing to it, and
  // releasing that slot would never bring it to zero.
  EXPECT_EQ(t->slots[7]->referenceCount, 1u);
  // installEntry over an entry shared with another slot drops one reference only.
  t->shareEntry(7, 8);
  t->installEntry(8, FDT_PIPE, nullptr);
  // Slot 8's share took the count to 2 and its replacement brought it back to 1, while slot 7
  // still points to the old entry.
  EXPECT_EQ(t->slots[7]->referenceCount, 1u);
  EXPECT_EQ(t->lookupType(8), FDT_PIPE);

  // A thread shares the table; a vfork child's private copy shares the entries.
  ThreadContext* child = new ThreadContext();
  child->initialise();
  child->inheritFrom(bench.context);
  EXPECT_EQ(child->descriptorTable, t);
  EXPECT_EQ(t->referenceCount, 2u);
  // The child gives up its share of the parent's table, taking the table's count from 2 to 1, and
  // gets a table of its own.
  child->initialiseFromParent(bench.context);
  EXPECT_EQ(t->referenceCount, 1u);
  SubjectFileDescriptorTable* copy = child->descriptorTable;
  ASSERT_NE(copy, t);
  EXPECT_EQ(copy->slotCount, 64u);
  // The slot array is new but the entries are not: the copy adds one reference to each, so slots 7
  // and 8 go from 1 to 2.
  EXPECT_EQ(copy->slots[7], t->slots[7]);
  EXPECT_EQ(t->slots[7]->referenceCount, 2u);
  EXPECT_EQ(t->slots[8]->referenceCount, 2u);
  EXPECT_EQ(t->tableLock, 0u);
  // The last context of the copy drops one reference of every entry.
  delete child;
  // The child held the only reference to its copy, so `copy` must not be used from here on.
  EXPECT_EQ(t->slots[7]->referenceCount, 1u);
  EXPECT_EQ(t->slots[8]->referenceCount, 1u);

  // Resize: the smaller range kept, new slots empty, dropped ones released.
  SubjectFileDescriptor* kept = t->slots[7];
  // Slot 40 lies beyond the coming size of 16, so shrinking has to release this second reference
  // and leave slot 7's alone.
  t->shareEntry(7, 40);
  EXPECT_EQ(kept->referenceCount, 2u);
  t->resize(16);
  EXPECT_EQ(t->slotCount, 16u);
  EXPECT_EQ(t->slots[7], kept);
  EXPECT_EQ(kept->referenceCount, 1u);
  t->resize(100);
  EXPECT_EQ(t->slots[7], kept);
  // The range includes 40, which held an entry before the shrink, so a stale pointer left by
  // growing again would be caught.
  for (std::uint32_t fd = 16; fd < 100; ++fd) EXPECT_EQ(t->slots[fd], nullptr) << fd;
}

TEST_F(SpecialFileDispatchTest, RegisterSubjectDescriptor) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  ASSERT_TRUE(registerSubjectDescriptor(bench.context, pipeEnds[0], FDT_PIPE, nullptr));
  ASSERT_NE(table()->slots[pipeEnds[0]], nullptr);
  EXPECT_EQ(table()->slots[pipeEnds[0]]->type, FDT_PIPE);
  // With a null path the name comes from the host. Only the start is compared, because the number
  // after the bracket differs from pipe to pipe.
  EXPECT_EQ(std::strncmp(table()->slots[pipeEnds[0]]->path, "pipe:[", 6), 0) << table()->slots[pipeEnds[0]]->path;
  ASSERT_TRUE(registerSubjectDescriptor(bench.context, pipeEnds[1], FDT_PIPE, "given"));
  EXPECT_STREQ(table()->slots[pipeEnds[1]]->path, "given");
  EXPECT_EQ(table()->tableLock, 0u);
  // Beyond the table: closed, and the caller answers EMFILE.
  int high = fcntl(pipeEnds[1], F_DUPFD, 64);
  // F_DUPFD returns the lowest free number not below 64, so the duplicate is surely outside the
  // table.
  ASSERT_GE(high, 64);
  EXPECT_FALSE(registerSubjectDescriptor(bench.context, high, FDT_PIPE, nullptr));
  // A failed registration takes ownership of the descriptor and closes it. The caller must not
  // close it again, as the number may have been reused by then.
  EXPECT_EQ(fcntl(high, F_GETFD), -1);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

}  // namespace
