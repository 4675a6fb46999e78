// The stat calls, the statfs family, ustat and sysfs through the i386 call table, in a
// world R: the roads a path takes, what the world corrects, the special types' answers
// and the errors, each record checked before anything is asked of the host.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostCallRecorder.h"
#include "PathCallFixture.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using syscallbench::HostCall;
using syscallbench::HostCallRecorder;

using namespace i386call;
using Call = std::uint32_t;

// Each test starts with 0x200 bytes of 0xAA at OUT, so a record written by a refused call, or
// bytes written past a record's end, can be seen.
class StatCalls : public SubjectPathCalls {
 protected:
  void SetUp() override {
    SubjectPathCalls::SetUp();
    bench.fill(OUT, 0x200, 0xAA);
  }
  // Holds only as long as no call has succeeded since the last fill; tests that mix both outcomes
  // check the refusals first or fill again.
  bool outUntouched() { return bench.loadBytes(OUT, 0x200) == std::vector<std::uint8_t>(0x200, 0xAA); }
  std::uint32_t fd(int number) { return static_cast<std::uint32_t>(number); }
};

// Erases the signature so that different operations fit one table. Callers first static_cast to
// the slot's own type, which makes the compiler check the signature before it is lost here; the
// function must be called through that type again.
template <typename Operation>
SpecialFileOperation method(Operation operation) {
  return reinterpret_cast<SpecialFileOperation>(operation);
}

// Special answers: a directory with seven links, as a special type gives it.
SyscallReturn answerDirectory(struct stat* status) {
  ++recorded.calls;
  std::memset(status, 0, sizeof *status);
  status->st_mode = S_IFDIR | 0555;
  status->st_nlink = 7;
  status->st_size = 77;
  return 0;
}
// Serves the stat and the lstat slot alike, as both have the same signature.
SyscallReturn recordStat(ThreadContext*, SyscallError, const char* path, struct stat* status) {
  recorded.path = path;
  return answerDirectory(status);
}
SyscallReturn recordFstat(ThreadContext*, SyscallError, int fd, struct stat* status) {
  recorded.number = fd;
  return answerDirectory(status);
}
SyscallReturn answerStatfs(struct statfs* status) {
  ++recorded.calls;
  std::memset(status, 0, sizeof *status);
  status->f_type = 0x9fa0;
  status->f_bsize = 1024;
  status->f_namelen = 99;
  return 0;
}
// Keeps the size it was given, so that a test can tell the host record's size from the size the
// subject passed.
SyscallReturn recordStatfs(ThreadContext*, SyscallError, const char* path, std::size_t size, struct statfs* status) {
  recorded.path = path;
  recorded.number = static_cast<long>(size);
  return answerStatfs(status);
}
SyscallReturn recordFstatfs(ThreadContext*, SyscallError, int, std::size_t size, struct statfs* status) {
  recorded.number = static_cast<long>(size);
  return answerStatfs(status);
}

// --- the roads of a path ----------------------------------------------------------------

TEST_F(StatCalls, PathsFollowOrDescribeTheirLastLinkAsTheWorldShowsIt) {
  makeFile("work/file");
  // A size that cannot be mistaken for the length of a link's text, which is what lstat64 reports
  // for the links below.
  ASSERT_EQ(truncate((root + "/work/file").c_str(), 12345), 0);
  makeLink("file", "work/relative");
  // The host stores the root's own path in front of /usr/lib. Inside the world the link reads
  // /usr/lib, so its size must be 8 and not the longer length the host reports; the link to the
  // root itself reads as / with size 1.
  makeLink(root + "/usr/lib", "work/below");
  makeLink(root, "work/top");
  // An escape link does not show as a link: even lstat64 must give a regular file with the inode
  // found under this name on the host.
  const std::string hostFile = escape("file", HOST_FILE);
  struct Case {
    const char* what;
    Call call;
    std::string path;
    mode_t type;
    std::uint64_t size;
    ino_t inode;  // 0: not compared
  };
  const Case cases[] = {
      {"stat64 through a relative link", STAT64, "relative", S_IFREG, 12345, lstatOf(root + "/work/file").st_ino},
      {"lstat64 of the relative link", LSTAT64, "relative", S_IFLNK, 4, lstatOf(root + "/work/relative").st_ino},
      {"lstat64 of a link below the root", LSTAT64, "below", S_IFLNK, 8, 0},
      {"lstat64 of a link to the root", LSTAT64, "top", S_IFLNK, 1, 0},
      {"stat64 through an escape link", STAT64, hostFile, S_IFREG, 0, lstatOf(hostFile).st_ino},
      {"lstat64 of an escape link", LSTAT64, hostFile, S_IFREG, 0, lstatOf(hostFile).st_ino},
  };
  // statMode, statSize and statInode are used with the 64-bit forms only; fields of the older
  // records are read by offset through statField.
  for (const Case& c : cases) {
    const syscallbench::Outcome outcome = bench.call(c.call, {pathA(c.path), OUT});
    ASSERT_FALSE(outcome.error) << c.what << ": " << outcome.value;
    EXPECT_EQ(statMode() & S_IFMT, c.type) << c.what;
    EXPECT_EQ(statSize(), c.size) << c.what;
    if (c.inode != 0) {
      EXPECT_EQ(statInode(), c.inode) << c.what;
    }
  }
  // The older records read the same file, the oldest only while its inode fits 16 bits.
  ASSERT_FALSE(bench.call(NEWLSTAT, {pathA("below"), OUT}).error);
  // Offset 20 holds st_size in this record; 8 is the length of /usr/lib, so the older form
  // corrects the link's size too.
  EXPECT_EQ(statField(20, 4), 8u);
  const syscallbench::Outcome old = bench.call(OLDSTAT, {pathA("relative"), OUT});
  // The host's file system picks the inode, so the test accepts either outcome: 65535 still fits
  // the oldest record's two bytes, 65536 does not.
  if (lstatOf(root + "/work/file").st_ino > 65535) {
    EXPECT_TRUE(old.failedWith(EOVERFLOW));
  } else {
    ASSERT_FALSE(old.error);
    // In the oldest record st_size lies at offset 16.
    EXPECT_EQ(statField(16, 4), 12345u);
  }
}

// A directory holding escape links to host directories counts their links by every road,
// fstat too: the descriptor's recorded path lies inside the world.
TEST_F(StatCalls, EscapedSubdirectoriesCountAsLinksByPathAndByDescriptor) {
  escape("one", HOST_DIRECTORY);
  escape("two", HOST_DIRECTORY);
  escape("plain", HOST_FILE);
  // Symbolic links add nothing to the host's count, so the calls themselves must add one for each
  // of the two escaped directories. The escaped file must not count, which makes the expected sum
  // host + 2 and not host + 3.
  const nlink_t host = lstatOf(root + "/tmp").st_nlink;
  const int directory = openInstalled(root + "/tmp", O_RDONLY | O_DIRECTORY);
  struct Case {
    const char* what;
    Call call;
    std::uint32_t first;
  };
  const Case cases[] = {{"stat64", STAT64, pathA("/tmp")},
                        {"lstat64", LSTAT64, pathA("/tmp")},
                        {"fstat64", FSTAT64, fd(directory)},
                        {"newfstat", NEWFSTAT, fd(directory)}};
  for (const Case& c : cases) {
    ASSERT_FALSE(bench.call(c.call, {c.first, OUT}).error) << c.what;
    // newfstat writes the older record, where the link count takes two bytes at offset 10; the
    // other three calls write the 64-bit record that statLinks reads.
    const std::uint64_t links = c.call == NEWFSTAT ? statField(10, 2) : statLinks();
    EXPECT_EQ(links, host + 2) << c.what;
  }
  // An entry without a recorded path takes the host's name of the descriptor.
  const int bare = open((root + "/tmp").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(bare, 0);
  keep(bare);
  // The entry is installed with the table's lock held, and the lock is released before the call
  // under test starts.
  acquireStaticLock(&table()->tableLock, bench.context);
  // The null argument leaves the entry without a path, so the escape links can be found only by
  // way of the host's name for the descriptor.
  table()->installEntry(bare, FDT_NATIVE, nullptr);
  releaseStaticLock(&table()->tableLock, bench.context);
  ASSERT_FALSE(bench.call(FSTAT64, {fd(bare), OUT}).error);
  EXPECT_EQ(statLinks(), host + 2);
}

TEST_F(StatCalls, SpecialAnswersAreWrittenAsGiven) {
  makeDirectory("proc/bus");
  // The special descriptor records a directory whose escape links would add links to a
  // host answer.
  escape("one", HOST_DIRECTORY);
  escape("two", HOST_DIRECTORY);
  // One slot for each operation, since the table is indexed by the FST_ constants; slots left null
  // have no method here.
  std::vector<SpecialFileOperation> paths(FST_COUNT, nullptr);
  paths[FST_STAT] = method(static_cast<FstStatOperation>(&recordStat));
  paths[FST_LSTAT] = method(static_cast<FstLstatOperation>(&recordStat));
  std::vector<SpecialFileOperation> descriptors(FST_COUNT, nullptr);
  descriptors[FST_FSTAT] = method(static_cast<FstFstatOperation>(&recordFstat));
  // The tables are declared before the hooks and so outlive them, as locals are destroyed in
  // reverse order.
  ScopedSpecialFileMethods pathHook(SPECIAL_ROW_ProcSimpleFileDescriptor, paths.data());
  ScopedSpecialFileMethods descriptorHook(SPECIAL_ROW_EventFileDescriptor, descriptors.data());
  // On the host this is a plain directory; the type FDT_EVENT alone sends its calls to the hooked
  // descriptor row.
  const int special = openInstalled(root + "/tmp", O_RDONLY, FDT_EVENT);
  // Clears the record after the set-up, so that the count of 3 at the end covers only the calls
  // under test.
  recorded = Recorded();
  for (Call call : {STAT64, LSTAT64}) {
    // Filled again for each call, so that lstat64 cannot pass on the record stat64 left behind.
    bench.fill(OUT, 0x200, 0xAA);
    ASSERT_FALSE(bench.call(call, {pathA("/proc/bus"), OUT}).error) << call;
    EXPECT_EQ(recorded.path, root + "/proc/bus") << call;
    EXPECT_EQ(statLinks(), 7u) << call;
    EXPECT_EQ(statSize(), 77u) << call;
  }
  ASSERT_FALSE(bench.call(FSTAT64, {fd(special), OUT}).error);
  EXPECT_EQ(recorded.number, special);
  // Still 7 and not 7 + 2 = 9: the escape links in /tmp are not added to a special type's answer.
  EXPECT_EQ(statLinks(), 7u);
  // One call each for stat64, lstat64 and fstat64, so none of them asked a method twice.
  EXPECT_EQ(recorded.calls, 3);
}

TEST_F(StatCalls, WideIdsShowAsOverflowIdsInTheNewRecordOnly) {
  makeFile("work/owned");
  // Giving a file to another owner needs the privilege to do so; without it the test stops here.
  ASSERT_EQ(chown((root + "/work/owned").c_str(), 70000, 70000), 0);
  ASSERT_FALSE(bench.call(NEWSTAT, {pathA("owned"), OUT}).error);
  // 70000 does not fit 16 bits. Cutting it would give 70000 - 65536 = 4464, the id of some other
  // user, so the overflow id 65534 stands in its place.
  EXPECT_EQ(statField(12, 2), 65534u);
  EXPECT_EQ(statField(14, 2), 65534u);
  ASSERT_FALSE(bench.call(STAT64, {pathA("owned"), OUT}).error);
  // The 64-bit record has four bytes for each id, at offsets 24 and 28, and shows them unchanged.
  EXPECT_EQ(statField(24, 4), 70000u);
  EXPECT_EQ(statField(28, 4), 70000u);
}

// --- errors -----------------------------------------------------------------------------

TEST_F(StatCalls, PathFormsCheckPathAndWholeRecordFirst) {
  makeFile("work/file");
  // The last three readable bytes before the hole. The text stored there has no NUL, so reading it
  // as a path must run into the hole.
  const std::uint32_t unterminated = HOLE - 3;
  bench.storeBytes(unterminated, {'f', 'i', 'l'});
  struct Case {
    const char* what;
    std::uint32_t path;
    std::uint32_t buffer;
    int error;
  };
  for (Call call : {OLDSTAT, OLDLSTAT, NEWSTAT, NEWLSTAT, STAT64, LSTAT64}) {
    // Sizes of the three record layouts. They place the straddling buffer below so that just its
    // last four bytes fall into the hole: a 96-byte record starts 92 bytes before it.
    const std::uint32_t bytes = call == STAT64 || call == LSTAT64 ? 96 : (call == NEWSTAT || call == NEWLSTAT ? 64 : 32);
    const Case cases[] = {
        {"unreadable path", HOLE, OUT, EFAULT},
        {"unreadable path, unwritable buffer", HOLE, HOLE, EFAULT},
        {"path running into the hole", unterminated, OUT, EFAULT},
        {"missing path", pathB("absent"), OUT, ENOENT},
        {"buffer straddling the hole", pathA("file"), HOLE - bytes + 4, EFAULT},
        {"buffer in the hole", pathA("file"), HOLE, EFAULT},
    };
    for (const Case& c : cases) {
      bench.fill(OUT, 0x200, 0xAA);
      // 0xFD is 0x100 less the three path bytes just before the hole, which must survive the fill.
      bench.fill(HOLE - 0x100, 0xFD, 0xAA);
      EXPECT_TRUE(bench.call(call, {c.path, c.buffer}).failedWith(c.error)) << call << ": " << c.what;
      EXPECT_TRUE(outUntouched()) << call << ": " << c.what;
      // The straddling buffer lies in this stretch, so a record written up to the hole before the
      // failure was noticed would show here.
      EXPECT_EQ(bench.loadBytes(HOLE - 0x100, 0xFD), std::vector<std::uint8_t>(0xFD, 0xAA)) << call << ": " << c.what;
    }
  }
}

// The descriptor forms let the host tell a bad descriptor from a bad buffer.
TEST_F(StatCalls, DescriptorFormsWithAnUnusableBufferAnswerAsTheHostDoes) {
  makeFile("work/file");
  const int open = openInstalled(root + "/work/file", O_RDONLY);
  // Duplicating and closing yields a number known to be unused, as long as nothing opens another
  // descriptor before the calls below.
  const int closed = dup(open);
  ASSERT_GE(closed, 0);
  ASSERT_EQ(close(closed), 0);
  for (Call call : {OLDFSTAT, NEWFSTAT, FSTAT64}) {
    // The first buffer lies wholly in the hole; the second has eight writable bytes, fewer than
    // the smallest record needs.
    for (std::uint32_t buffer : {HOLE, HOLE - 8}) {
      // With both arguments bad, the descriptor's error wins over the buffer's.
      EXPECT_TRUE(bench.call(call, {fd(closed), buffer}).failedWith(EBADF)) << call << " at " << buffer;
      EXPECT_TRUE(bench.call(call, {fd(open), buffer}).failedWith(EFAULT)) << call << " at " << buffer;
    }
  }
  EXPECT_TRUE(bench.call(FSTAT64, {fd(closed), OUT}).failedWith(EBADF));
  EXPECT_TRUE(outUntouched());
}

// From 2 GiB on a size does not fit the older records (a 32-bit off_t would read it as
// negative); stat64 shows it whole.
TEST_F(StatCalls, SizesBeyondAThirtyTwoBitOffsetOverflowTheOlderRecords) {
  makeFile("work/sparse");
  // 0x80000000 is one more than the largest positive 32-bit offset, 0x7FFFFFFF. Truncating upward
  // sets the size without writing any data.
  ASSERT_EQ(truncate((root + "/work/sparse").c_str(), 0x80000000LL), 0);
  const int open = openInstalled(root + "/work/sparse", O_RDONLY);
  for (Call call : {OLDSTAT, NEWSTAT}) {
    EXPECT_TRUE(bench.call(call, {pathA("sparse"), OUT}).failedWith(EOVERFLOW)) << call;
    // No fill is needed between the refused calls, since each must leave the area as it was; the
    // calls that succeed come after the last of these checks.
    EXPECT_TRUE(outUntouched()) << call;
  }
  EXPECT_TRUE(bench.call(NEWFSTAT, {fd(open), OUT}).failedWith(EOVERFLOW));
  EXPECT_TRUE(outUntouched());
  ASSERT_FALSE(bench.call(STAT64, {pathA("sparse"), OUT}).error);
  EXPECT_EQ(statSize(), 0x80000000ULL);
  ASSERT_FALSE(bench.call(FSTAT64, {fd(open), OUT}).error);
  EXPECT_EQ(statSize(), 0x80000000ULL);
}

// --- the statfs family ------------------------------------------------------------------

TEST_F(StatCalls, StatfsFormsShowTheHostFileSystem) {
  struct statfs host;
  // The reference for all four forms. Only type, block size and name length are compared; free
  // counts may change between this call and the ones under test.
  ASSERT_EQ(::statfs(root.c_str(), &host), 0);
  // The descriptor forms are compared with the root's values too, so /work must lie on the root's
  // file system.
  const int directory = openInstalled(root + "/work", O_RDONLY | O_DIRECTORY);
  struct Case {
    const char* what;
    Call call;
    std::vector<std::uint32_t> arguments;
    // The 64-bit form widens five counts from four to eight bytes, which moves the name length
    // from 36 to 36 + 5 * 4 = 56.
    std::size_t namelenOffset;
  };
  const Case cases[] = {
      {"statfs", STATFS, {pathA("/"), OUT}, 36},
      {"fstatfs", FSTATFS, {fd(directory), OUT}, 36},
      {"statfs64", STATFS64, {pathA("/"), 84, OUT}, 56},
      {"fstatfs64", FSTATFS64, {fd(directory), 84, OUT}, 56},
  };
  for (const Case& c : cases) {
    bench.fill(OUT, 0x200, 0xAA);
    const std::vector<std::uint32_t>& a = c.arguments;
    const syscallbench::Outcome outcome =
        a.size() == 2 ? bench.call(c.call, {a[0], a[1]}) : bench.call(c.call, {a[0], a[1], a[2]});
    ASSERT_FALSE(outcome.error) << c.what << ": " << outcome.value;
    EXPECT_EQ(statField(0, 4), static_cast<std::uint32_t>(host.f_type)) << c.what;
    EXPECT_EQ(statField(4, 4), static_cast<std::uint32_t>(host.f_bsize)) << c.what;
    EXPECT_EQ(statField(c.namelenOffset, 4), static_cast<std::uint32_t>(host.f_namelen)) << c.what;
  }
}

TEST_F(StatCalls, StatfsFormsRefuseOtherSizesAndUnusableArgumentsFirst) {
  const int directory = openInstalled(root + "/work", O_RDONLY | O_DIRECTORY);
  // The size must be exactly 84; 88, which is 84 rounded up to a multiple of eight, is refused
  // although the buffer has room for it.
  EXPECT_TRUE(bench.call(STATFS64, {pathA("/"), 88, OUT}).failedWith(EINVAL));
  // Size and path are both wrong here, and EINVAL shows that the size is judged before the path is
  // read.
  EXPECT_TRUE(bench.call(STATFS64, {HOLE, 88, OUT}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(FSTATFS64, {fd(directory), 88, OUT}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(STATFS64, {HOLE, 84, OUT}).failedWith(EFAULT));
  // 80 of the 84 bytes are writable, so only the last field falls into the hole.
  EXPECT_TRUE(bench.call(STATFS64, {pathA("/"), 84, HOLE - 80}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(FSTATFS64, {fd(directory), 84, HOLE - 80}).failedWith(EFAULT));
  // The short record takes 64 bytes, so a start 60 bytes before the hole is again four bytes
  // short.
  EXPECT_TRUE(bench.call(STATFS, {pathA("/"), HOLE - 60}).failedWith(EFAULT));
  EXPECT_TRUE(bench.call(STATFS64, {pathA("/absent"), 84, OUT}).failedWith(ENOENT));
  // One check at the end is enough, because none of the calls above may write.
  EXPECT_TRUE(outUntouched());
}

TEST_F(StatCalls, SpecialTypesAnswerStatfsInsteadOfTheHost) {
  makeDirectory("proc/bus");
  std::vector<SpecialFileOperation> paths(FST_COUNT, nullptr);
  paths[FST_STATFS] = method(static_cast<FstStatfsOperation>(&recordStatfs));
  std::vector<SpecialFileOperation> descriptors(FST_COUNT, nullptr);
  descriptors[FST_FSTATFS] = method(static_cast<FstFstatfsOperation>(&recordFstatfs));
  ScopedSpecialFileMethods pathHook(SPECIAL_ROW_ProcSimpleFileDescriptor, paths.data());
  ScopedSpecialFileMethods descriptorHook(SPECIAL_ROW_EventFileDescriptor, descriptors.data());
  const int special = openInstalled(root + "/proc/bus", O_RDONLY, FDT_EVENT);
  recorded = Recorded();
  ASSERT_FALSE(bench.call(STATFS64, {pathA("/proc/bus"), 84, OUT}).error);
  EXPECT_EQ(recorded.path, root + "/proc/bus");
  // The method is asked for a host record, so it gets the host structure's size and not the 84 the
  // subject passed.
  EXPECT_EQ(recorded.number, static_cast<long>(sizeof(struct statfs)));
  EXPECT_EQ(statField(0, 4), 0x9fa0u);
  EXPECT_EQ(statField(56, 4), 99u);
  // The same answer now goes through the short record, where the name length is found at 36
  // instead of 56.
  ASSERT_FALSE(bench.call(FSTATFS, {fd(special), OUT}).error);
  EXPECT_EQ(statField(4, 4), 1024u);
  EXPECT_EQ(statField(36, 4), 99u);
  EXPECT_EQ(recorded.calls, 2);
}

// --- ustat and sysfs --------------------------------------------------------------------

// A host ustat answer: the record through the buffer argument.
HostCallRecorder::Answer ustatAnswer(const char* name) {
  return [name](const HostCall& call, int*) -> long {
    // Other host calls get a plain 0, and an address of all ones is never written through.
    if (call.number != SYS_ustat || call.arguments[1] == -1) return 0;
    HostUstat* host = reinterpret_cast<HostUstat*>(call.arguments[1]);
    // Both numbers test the narrowing: -5 must keep its sign in four bytes, and 0x100000002 must
    // lose its upper half and become 2.
    host->f_tfree = -5;
    host->f_tinode = 0x100000002;
    std::memset(host->f_fname, 0, sizeof host->f_fname);
    std::memcpy(host->f_fname, name, std::min(std::strlen(name) + 1, sizeof host->f_fname));
    std::memcpy(host->f_fpack, "pack", 5);
    return 0;
  };
}

TEST_F(StatCalls, UstatWritesEachNameUpToItsNul) {
  {
    // The fake answers host calls only while the recorder lives, hence the block around it.
    HostCallRecorder recorder(ustatAnswer("abc"));
    ASSERT_FALSE(bench.call(USTAT, {0x801, OUT}).error);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.calls()[0].arguments[0], 0x801);
  }
  // -5 appears as FB FF FF FF and the inode count as 2. Each name takes six bytes but is copied
  // only through its NUL, so the bytes behind it keep the fill: two after abc, one after pack.
  const std::vector<std::uint8_t> expected = {0xFB, 0xFF, 0xFF, 0xFF, 2,   0,   0,   0,   'a', 'b',
                                              'c',  0,    0xAA, 0xAA, 'p', 'a', 'c', 'k', 0,   0xAA};
  EXPECT_EQ(bench.loadBytes(OUT, I386_USTAT_BYTES), expected);

  bench.fill(OUT, 0x200, 0xAA);
  {
    HostCallRecorder recorder(ustatAnswer("fives"));
    ASSERT_FALSE(bench.call(USTAT, {0x801, OUT}).error);
  }
  // Five letters and the NUL fill the six bytes exactly, and the second name still starts at 8 + 6
  // = 14.
  EXPECT_EQ(readSubject(OUT + 8, 6), std::string("fives\0", 6));
  EXPECT_EQ(readSubject(OUT + 14, 5), std::string("pack\0", 5));

  // An unusable record: the host is asked with an address of all ones.
  for (std::uint32_t buffer : {HOLE, HOLE - 12}) {
    // A failing host call is imitated by setting the flag and returning the positive error number.
    HostCallRecorder recorder([](const HostCall&, int* flag) -> long {
      *flag = 1;
      return EFAULT;
    });
    EXPECT_TRUE(bench.call(USTAT, {0x801, buffer}).failedWith(EFAULT));
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.calls()[0].arguments[1], -1L);
  }
}

TEST_F(StatCalls, SysfsPassesEachOptionItsWay) {
  struct Case {
    const char* what;
    std::int32_t option;
    std::uint32_t first;
    std::uint32_t second;
    int error;             // 0: the host's answer, 3
    std::size_t calls;     // host calls made
    long hostFirst;        // -2: a copy of the name; -3: not compared
    long hostSecond;       // -2: a host buffer; -3: not compared
  };
  const std::uint32_t name = pathA("ext4");
  // Option 1 hands the host a copy of the name, or 0 for a null name. Option 2 refuses a negative
  // index before asking the host. With a buffer in the hole it passes address 0 and returns the
  // host's answer, but with only three writable bytes the host is asked first and copying the five
  // bytes of ext4 and its NUL then fails. Option 3 drops both other arguments, so 7 and 9 reach
  // the host as 0.
  const Case cases[] = {
      {"name to index", 1, name, 0, 0, 1, -2, 0},
      {"null name", 1, 0, 0, 0, 1, 0, 0},
      {"unreadable name", 1, HOLE, 0, EFAULT, 0, -3, -3},
      {"name running into the hole", 1, HOLE - 2, 0, EFAULT, 0, -3, -3},
      {"negative index", 2, 0xFFFFFFFF, OUT, EINVAL, 0, -3, -3},
      {"index to name", 2, 0, OUT, 0, 1, 0, -2},
      {"index to an unwritable buffer", 2, 0, HOLE, 0, 1, 0, 0},
      {"index to a buffer too short for the name", 2, 0, HOLE - 3, EFAULT, 1, 0, -3},
      {"count", 3, 7, 9, 0, 1, 0, 0},
      {"option 0", 0, 0, 0, EINVAL, 0, -3, -3},
      {"option 4", 4, 0, 0, EINVAL, 0, -3, -3},
  };
  for (const Case& c : cases) {
    bench.fill(OUT, 0x200, 0xAA);
    // Two letters without a NUL right before the hole, for the name that runs into it. They are
    // stored again for each case because the short buffer at HOLE - 3 covers the same bytes.
    bench.storeBytes(HOLE - 2, {'e', 'x'});
    std::string copied;
    // The name is read during the call, while the address the host was given is known to be valid.
    // The lambda refers to copied, which therefore has to be declared before the recorder.
    HostCallRecorder recorder([&copied](const HostCall& call, int*) -> long {
      if (call.arguments[0] == 1 && call.arguments[1] != 0) copied = reinterpret_cast<const char*>(call.arguments[1]);
      if (call.arguments[0] == 2 && call.arguments[2] != 0) std::memcpy(reinterpret_cast<char*>(call.arguments[2]), "ext4", 5);
      return 3;
    });
    const syscallbench::Outcome outcome = bench.call(SYSFS, {static_cast<std::uint32_t>(c.option), c.first, c.second});
    if (c.error != 0) {
      EXPECT_TRUE(outcome.failedWith(c.error)) << c.what;
    } else {
      EXPECT_FALSE(outcome.error) << c.what;
      EXPECT_EQ(outcome.value, 3) << c.what;
    }
    const std::vector<HostCall> calls = recorder.calls();
    ASSERT_EQ(calls.size(), c.calls) << c.what;
    // A request refused early has no host call to compare.
    if (calls.empty()) continue;
    EXPECT_EQ(calls[0].number, SYS_sysfs) << c.what;
    EXPECT_EQ(calls[0].arguments[0], c.option) << c.what;
    if (c.hostFirst == -2) {
      EXPECT_EQ(copied, "ext4") << c.what;
      // The host must get the address of its own copy and not the subject's address.
      EXPECT_NE(calls[0].arguments[1], static_cast<long>(name)) << c.what;
    } else if (c.hostFirst != -3) {
      EXPECT_EQ(calls[0].arguments[1], c.hostFirst) << c.what;
    }
    if (c.hostSecond == -2) {
      EXPECT_NE(calls[0].arguments[2], 0) << c.what;
      EXPECT_EQ(readSubject(OUT, 5), std::string("ext4\0", 5)) << c.what;
      // The byte behind the NUL keeps the fill: only the name is copied, not the whole host
      // buffer.
      EXPECT_EQ(bench.loadBytes(OUT + 5, 1)[0], 0xAA) << c.what;
    } else if (c.hostSecond != -3) {
      EXPECT_EQ(calls[0].arguments[2], c.hostSecond) << c.what;
    }
  }
}

// Without a fake the host answers (here the emulator's ENOSYS, on a kernel the count).
TEST_F(StatCalls, UstatAndSysfsGiveTheHostsAnswer) {
  // The direct call comes first and serves as the reference; errno is saved at once because later
  // calls may overwrite it.
  const long count = syscall(SYS_sysfs, 3, 0, 0);
  const int countError = errno;
  const syscallbench::Outcome sysfs = bench.call(SYSFS, {3, 0, 0});
  if (count < 0) {
    EXPECT_TRUE(sysfs.failedWith(countError));
  } else {
    EXPECT_EQ(sysfs.value, count);
  }
  struct stat work = lstatOf(root + "/work");
  char record[32];
  const long answer = syscall(SYS_ustat, static_cast<unsigned>(work.st_dev), record);
  const int answerError = errno;
  // The device number is narrowed to 32 bits as in the direct call, so both ask about the same
  // device.
  const syscallbench::Outcome ustat = bench.call(USTAT, {static_cast<std::uint32_t>(work.st_dev), OUT});
  if (answer < 0) {
    EXPECT_TRUE(ustat.failedWith(answerError));
  } else {
    EXPECT_FALSE(ustat.error);
  }
}

}  // namespace
