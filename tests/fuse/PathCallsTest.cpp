// The calls naming a file by a path alone, through the i386 call table: their effect in
// the world, the checks made before the path is converted, the open flags, the 16-bit
// ids and the escape symlinks.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "SubjectCallTest.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "tests/fuse/I386CallNumbers.h"

namespace pathCallsTest {

namespace {

using namespace i386call;

// i386 open flags.
constexpr std::uint32_t RDWR = 2;
// These are the numbers the subject passes, in i386 encoding. Host calls made directly by the
// tests use the O_ names of fcntl.h instead, because the two encodings need not agree for every
// flag.
constexpr std::uint32_t CREAT_FLAG = 0x40;
constexpr std::uint32_t EXCL = 0x80;
constexpr std::uint32_t LARGEFILE = 0x8000;
constexpr std::uint32_t DIRECTORY = 0x10000;
constexpr std::uint32_t NOFOLLOW = 0x20000;

// Helpers for looking at the results from the host side. Each one that reads the descriptor table
// takes its lock only for the lookup and returns a copy, so no test holds the lock while it makes
// a bench call.
class PathCalls : public SubjectPathCalls {
 protected:
  // Follows symlinks, unlike lstatOf, so it describes the object a path finally leads to. The
  // structure is cleared first, so a failed stat reports an error and returns zeros rather than
  // stack contents.
  struct stat statOf(const std::string& path) {
    struct stat status;
    std::memset(&status, 0, sizeof status);
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status;
  }
  std::string work(const std::string& name) { return root + "/work/" + name; }
  // The lowest free descriptor number of the process.
  int nextDescriptor() {
    // dup takes the lowest free number and close gives it back at once. The answer predicts the
    // next open only as long as nothing else opens or closes a descriptor in between, and
    // descriptor 0 has to be open.
    const int fd = dup(0);
    close(fd);
    return fd;
  }
  // Gives a zeroed entry when the number has none. The copy is shallow: its path pointer still
  // refers to the table's text, so use recordedPath to read the path.
  SubjectFileDescriptor entryCopy(int fd) {
    SubjectFileDescriptor copy{};
    acquireStaticLock(&table()->tableLock, bench.context);
    const SubjectFileDescriptor* entry = table()->entryOf(fd);
    if (entry != nullptr) copy = *entry;
    releaseStaticLock(&table()->tableLock, bench.context);
    return copy;
  }
  bool hasEntry(int fd) {
    acquireStaticLock(&table()->tableLock, bench.context);
    const bool has = table()->entryOf(fd) != nullptr;
    releaseStaticLock(&table()->tableLock, bench.context);
    return has;
  }
  // The text is copied into a string before the lock is released, so the result stays valid if the
  // entry changes later. A missing entry and an entry without a path both give an empty string.
  std::string recordedPath(int fd) {
    acquireStaticLock(&table()->tableLock, bench.context);
    const SubjectFileDescriptor* entry = table()->entryOf(fd);
    std::string path = entry != nullptr && entry->path != nullptr ? entry->path : "";
    releaseStaticLock(&table()->tableLock, bench.context);
    return path;
  }
};

// --- every row ------------------------------------------------------------------------

TEST_F(PathCalls, EveryCallActsInTheWorldAndRefusesBadPaths) {
  makeFile("work/f");
  makeDirectory("work/e");
  makeDirectory("tmp");
  makeLink("f", "work/l");
  // The arguments are a function rather than a list because building them also writes the path
  // texts into subject memory. All rows share PATH_A and PATH_B, so each row must write its texts
  // just before its own calls.
  struct Case {
    const char* what;
    std::uint32_t number;
    std::function<std::vector<std::uint32_t>()> arguments;  // first: the path checked for EFAULT
    std::function<void(const syscallbench::Outcome&)> check;
    bool twoPaths = false;
  };
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  // The order of the rows matters, since later ones use what earlier ones left: link makes g and
  // unlink removes it, creat makes c and rename moves it. A row moved or dropped can make another
  // one fail.
  const Case cases[] = {
      {"open", OPEN, [&] { return std::vector<std::uint32_t>{pathA("f"), 0, 0}; },
       [&](const syscallbench::Outcome& o) {
         ASSERT_FALSE(o.error) << o.value;
         keep(static_cast<int>(o.value));
         EXPECT_EQ(recordedPath(static_cast<int>(o.value)), work("f"));
       }},
      {"creat", CREAT, [&] { return std::vector<std::uint32_t>{pathA("c"), 0640}; },
       [&](const syscallbench::Outcome& o) {
         ASSERT_FALSE(o.error) << o.value;
         keep(static_cast<int>(o.value));
         EXPECT_TRUE(S_ISREG(lstatOf(work("c")).st_mode));
         EXPECT_EQ(fcntl(static_cast<int>(o.value), F_GETFL) & O_ACCMODE, O_WRONLY);
       }},
      {"link", LINK, [&] { return std::vector<std::uint32_t>{pathA("f"), pathB("/work/g")}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         // Equal inode numbers show a second name for the same file. The absolute subject path
         // /work/g starts at the world's root, so it lands beside f in R/work.
         EXPECT_EQ(lstatOf(work("g")).st_ino, lstatOf(work("f")).st_ino);
       },
       true},
      {"unlink", UNLINK, [&] { return std::vector<std::uint32_t>{pathA("g")}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         EXPECT_FALSE(exists(work("g")));
       }},
      {"chdir", CHDIR, [&] { return std::vector<std::uint32_t>{pathA("/tmp")}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         // The call moves the real working directory of the process, so the host's getcwd shows it
         // with the world's root in front.
         char here[4096];
         ASSERT_NE(getcwd(here, sizeof here), nullptr);
         EXPECT_EQ(std::string(here), root + "/tmp");
         // Goes back to R/work with a host call, because the relative paths of the following rows,
         // such as "fifo", are resolved from there.
         ASSERT_EQ(::chdir(work("").c_str()), 0);
       }},
      {"mknod", MKNOD, [&] { return std::vector<std::uint32_t>{pathA("fifo"), S_IFIFO | 0600, 0}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         EXPECT_TRUE(S_ISFIFO(lstatOf(work("fifo")).st_mode));
       }},
      {"chmod", CHMOD, [&] { return std::vector<std::uint32_t>{pathA("l"), 0604}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         // The call named the link l, so the new mode must show up on its target f.
         EXPECT_EQ(lstatOf(work("f")).st_mode & 07777, 0604u);
       }},
      {"lchown16", LCHOWN16, [&] { return std::vector<std::uint32_t>{pathA("l"), uid & 0xFFFF, 0xFFFF}; },
       [&](const syscallbench::Outcome& o) { EXPECT_EQ(o.value, 0); }},
      {"access", ACCESS, [&] { return std::vector<std::uint32_t>{pathA("f"), R_OK}; },
       [&](const syscallbench::Outcome& o) { EXPECT_EQ(o.value, 0); }},
      {"rename", RENAME, [&] { return std::vector<std::uint32_t>{pathA("c"), pathB("renamed")}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         EXPECT_FALSE(exists(work("c")));
         EXPECT_TRUE(exists(work("renamed")));
       },
       true},
      {"mkdir", MKDIR, [&] { return std::vector<std::uint32_t>{pathA("d"), 0750}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         EXPECT_TRUE(S_ISDIR(lstatOf(work("d")).st_mode));
       }},
      {"rmdir", RMDIR, [&] { return std::vector<std::uint32_t>{pathA("e")}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         EXPECT_FALSE(exists(work("e")));
       }},
      {"truncate", TRUNCATE, [&] { return std::vector<std::uint32_t>{pathA("l"), 10}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         EXPECT_EQ(lstatOf(work("f")).st_size, 10);
       }},
      {"chown16", CHOWN16, [&] { return std::vector<std::uint32_t>{pathA("f"), 0xFFFF, gid & 0xFFFF}; },
       [&](const syscallbench::Outcome& o) { EXPECT_EQ(o.value, 0); }},
      // The length's low half in ECX, its high half in EDX.
      {"truncate64", TRUNCATE64, [&] { return std::vector<std::uint32_t>{pathA("f"), 0, 1}; },
       [&](const syscallbench::Outcome& o) {
         EXPECT_EQ(o.value, 0);
         // A low half of 0 and a high half of 1 make 1 * 2^32 + 0 bytes. Swapped halves would give
         // a length of 1.
         EXPECT_EQ(lstatOf(work("f")).st_size, 1LL << 32);
       }},
      {"lchown", LCHOWN, [&] { return std::vector<std::uint32_t>{pathA("l"), 0xFFFFFFFF, 0xFFFFFFFF}; },
       [&](const syscallbench::Outcome& o) { EXPECT_EQ(o.value, 0); }},
      {"chown", CHOWN, [&] { return std::vector<std::uint32_t>{pathA("f"), uid, gid}; },
       [&](const syscallbench::Outcome& o) { EXPECT_EQ(o.value, 0); }},
  };
  // The failing calls of each row come before the good one. If a refused call had acted after all,
  // for instance by making d, the good call or its check would then fail.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint32_t> arguments = c.arguments();
    // Turns the list of a row into a call with exactly that many arguments. Rows have one to
    // three; the default branch reads three, so a longer list would lose its tail.
    auto callWith = [&](const std::vector<std::uint32_t>& a) {
      switch (a.size()) {
        case 1: return bench.call(c.number, {a[0]});
        case 2: return bench.call(c.number, {a[0], a[1]});
        default: return bench.call(c.number, {a[0], a[1], a[2]});
      }
    };
    // A path running into the page without rights, and an empty path, change nothing.
    std::vector<std::uint32_t> bad = arguments;
    // Fills the last four bytes before HOLE with letters and no NUL. A reader starting at 0x13FFC
    // finds no end of the text before 0x14000, where the page without rights begins.
    bench.fill(HOLE - 4, 4, 'a');
    bad[0] = HOLE - 4;
    EXPECT_TRUE(callWith(bad).failedWith(EFAULT));
    // The empty text goes to OUT so that the good path at PATH_A stays in place for the calls that
    // follow.
    bad[0] = put(OUT, "");
    EXPECT_TRUE(callWith(bad).failedWith(ENOENT));
    // Here the first path is good and only the second one faults, so the call must copy both
    // before it acts on either.
    if (c.twoPaths) {
      bad = arguments;
      bad[1] = HOLE - 4;
      EXPECT_TRUE(callWith(bad).failedWith(EFAULT));
      arguments = c.arguments();
    }
    c.check(callWith(arguments));
  }
}

// --- open and creat ---------------------------------------------------------------------

TEST_F(PathCalls, OpenConvertsItsFlagsAndOpensSoundDevicesForWritingOnly) {
  makeDirectory("dev");
  // The special row of the init control channel records what reaches it.
  recorded = Recorded();
  // Only the open slot is filled; the other operations of the row stay null.
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  // The inner static_cast lets the compiler check recordOpen against the open operation's
  // signature before the outer cast erases the type.
  methods[FST_OPEN] = reinterpret_cast<SpecialFileOperation>(static_cast<FstOpenOperation>(&recordOpen));
  {
    // The block limits the replacement to these checks. The recorder's 99 is not a real
    // descriptor, so it is not handed to keep.
    ScopedSpecialFileMethods hook(SPECIAL_ROW_DevInitctlFileDescriptor, methods.data());
    EXPECT_EQ(bench.call(OPEN, {pathA("/dev/initctl"), DIRECTORY | LARGEFILE, 0}).value, 99);
    EXPECT_EQ(recorded.path, root + "/dev/initctl");
    // The operation receives converted flags, not the subject's own: 0x10000 | 0x8000 = 0x18000
    // goes in, and 0x14000 is expected to arrive.
    EXPECT_EQ(recorded.number, 0x4000 | 0x10000);
  }

  struct Case {
    const char* name;
    int accessMode;
  };
  // All three are opened with RDWR. The two sound device names come out write-only, while "ds" is
  // the counterexample: a name that only resembles them keeps its access mode.
  const Case cases[] = {{"dsp", O_WRONLY}, {"dsp1", O_WRONLY}, {"ds", O_RDWR}};
  for (const Case& c : cases) {
    makeFile(std::string("dev/") + c.name);
    const syscallbench::Outcome outcome = bench.call(OPEN, {pathA(std::string("/dev/") + c.name), RDWR, 0});
    ASSERT_FALSE(outcome.error) << c.name << ": " << outcome.value;
    keep(static_cast<int>(outcome.value));
    EXPECT_EQ(fcntl(static_cast<int>(outcome.value), F_GETFL) & O_ACCMODE, c.accessMode) << c.name;
  }
  // The directory-relative open keeps the access mode it was given.
  const syscallbench::Outcome relative =
      bench.call(OPENAT, {static_cast<std::uint32_t>(AT_FDCWD), pathA("/dev/dsp"), RDWR, 0});
  ASSERT_FALSE(relative.error);
  keep(static_cast<int>(relative.value));
  EXPECT_EQ(fcntl(static_cast<int>(relative.value), F_GETFL) & O_ACCMODE, O_RDWR);
}

TEST_F(PathCalls, OpenRecordsWhatItOpenedAndAFailedOpenNothing) {
  makeDirectory("work/d");
  makeLink("absent", "work/dangling");
  const std::string hostDirectory = escape("dir", HOST_DIRECTORY);

  const int expected = nextDescriptor();
  // Plants a stale identity at the number the next open will get. The open must clear it, or the
  // new descriptor would inherit what was noted for an earlier one; the isEmpty check below looks
  // for that.
  FdIdentityTable::set(expected, FdIdentity{1, 2, 3, 4, 5});
  syscallbench::Outcome outcome = bench.call(OPEN, {pathA("d/"), DIRECTORY, 0});
  ASSERT_FALSE(outcome.error) << outcome.value;
  keep(static_cast<int>(outcome.value));
  EXPECT_EQ(outcome.value, expected);
  const SubjectFileDescriptor entry = entryCopy(expected);
  EXPECT_EQ(entry.type, FDT_NATIVE);
  EXPECT_NE(entry.fileSystemType, 0);
  EXPECT_EQ(entry.referenceCount, 1u);
  // The subject asked for "d/", yet the recorded path has no trailing slash.
  EXPECT_EQ(recordedPath(expected), work("d"));
  EXPECT_TRUE(FdIdentityTable::isEmpty(expected));

  // O_NOFOLLOW on an escape symlink opens the host directory it stands for.
  outcome = bench.call(OPEN, {pathA(hostDirectory), NOFOLLOW | DIRECTORY, 0});
  ASSERT_FALSE(outcome.error) << outcome.value;
  keep(static_cast<int>(outcome.value));
  struct stat opened;
  ASSERT_EQ(fstat(static_cast<int>(outcome.value), &opened), 0);
  // Comparing with the inode behind the host path shows that the descriptor is the host directory
  // itself, although the world holds only a link at that name.
  EXPECT_EQ(opened.st_ino, statOf(hostDirectory).st_ino);

  // An exclusive creation does not follow a dangling link.
  EXPECT_TRUE(bench.call(OPEN, {pathA("dangling"), CREAT_FLAG | EXCL | 1, 0600}).failedWith(EEXIST));
  // Following the link would have created its target, so the target must still be missing.
  EXPECT_FALSE(exists(work("absent")));
  // Taken before the failing open: had that open installed an entry, it would be at this number.
  const int free = nextDescriptor();
  EXPECT_TRUE(bench.call(OPEN, {pathA("absent"), 0, 0}).failedWith(ENOENT));
  EXPECT_FALSE(hasEntry(free));
}

// A subject holding every descriptor its limit allows still has its path calls served:
// the walk takes descriptors of the translator's reserve above the limit, and only an open
// runs out of numbers.
TEST_F(PathCalls, PathCallsAreServedAtTheDescriptorLimit) {
  makeFile("work/a");
  // The checks run in a child, so the lowered limit and the descriptors used up end with it and do
  // not disturb later tests.
  EXPECT_EQ(statusOfChildChecks([&] {
              // Two 32-bit words form the i386 limit record, the soft limit followed by the hard
              // one. OUT is reused later as the record of stat64.
              Bench::store32(OUT, 64);
              Bench::store32(OUT + 4, 64);
              ASSERT_FALSE(bench.call(SETRLIMIT, {RLIMIT_NOFILE, OUT}).error);
              // A limit of 64 allows the numbers 0 to 63, and some are already in use, so EMFILE
              // has to come before 64 opens succeed. The assertion keeps the loop from running
              // forever if the limit is not applied.
              for (int opened = 0;; ++opened) {
                ASSERT_LT(opened, 64);
                const syscallbench::Outcome outcome = bench.call(OPEN, {pathA("a"), 0, 0});
                if (outcome.error) {
                  ASSERT_TRUE(outcome.failedWith(EMFILE)) << outcome.value;
                  break;
                }
              }
              EXPECT_EQ(bench.call(STAT64, {pathA("a"), OUT}).value, 0);
              EXPECT_EQ(bench.call(RENAME, {pathA("a"), pathB("b")}).value, 0);
              EXPECT_EQ(bench.call(MKDIR, {pathA("d"), 0755}).value, 0);
              // b exists since the rename above, so this failure can only come from the lack of
              // numbers and not from a missing file.
              EXPECT_TRUE(bench.call(OPEN, {pathA("b"), 0, 0}).failedWith(EMFILE));
              EXPECT_TRUE(exists(work("b")) && exists(work("d")));
            }),
            0);
}

TEST_F(PathCalls, CreatRecordsTheKindOfWhatItOpened) {
  ASSERT_EQ(mkfifo(work("fifo").c_str(), 0600), 0);
  // The reader must be there first, because opening a FIFO for writing only, as creat does, blocks
  // until one exists. O_NONBLOCK keeps this open from waiting for a writer in turn.
  const int reader = open(work("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  keep(reader);
  const syscallbench::Outcome outcome = bench.call(CREAT, {pathA("fifo"), 0600});
  ASSERT_FALSE(outcome.error) << outcome.value;
  keep(static_cast<int>(outcome.value));
  EXPECT_EQ(entryCopy(static_cast<int>(outcome.value)).type, FDT_PIPE);
  EXPECT_EQ(recordedPath(static_cast<int>(outcome.value)), work("fifo"));
}

// --- checks before the path is converted ------------------------------------------------

TEST_F(PathCalls, ArgumentsAreCheckedBeforeThePath) {
  makeFile("work/f");
  bench.fill(HOLE - 4, 4, 'a');
  // The mode is checked once the path is copied; the lengths before.
  EXPECT_TRUE(bench.call(ACCESS, {pathA("f"), 8}).failedWith(EINVAL));
  // Both arguments are bad, and the answer tells which is looked at first. Mode 8 lies outside the
  // access bits, whose sum is 7, but the path fault wins.
  EXPECT_TRUE(bench.call(ACCESS, {HOLE - 4, 8}).failedWith(EFAULT));
  // As a signed 32-bit length this is -1. The path would fault too, so EINVAL shows that the
  // length is refused before the path is read.
  EXPECT_TRUE(bench.call(TRUNCATE, {HOLE - 4, 0xFFFFFFFF}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(TRUNCATE, {pathA("f"), 0x80000000}).failedWith(EINVAL));
  // The high half carries the sign bit of the 64-bit length, so the whole value is negative
  // although the low half is 0.
  EXPECT_TRUE(bench.call(TRUNCATE64, {HOLE - 4, 0, 0x80000000}).failedWith(EINVAL));

  // 4096 characters and the NUL make 4097 bytes, one more than a path may have. The NUL falls on
  // the first byte of PATH_B, which is harmless since this call has one path.
  EXPECT_TRUE(bench.call(MKDIR, {pathA(std::string(4096, 'm')), 0755}).failedWith(ENAMETOOLONG));
  EXPECT_EQ(bench.call(MKDIR, {pathA("a//"), 0755}).value, 0);
  EXPECT_TRUE(S_ISDIR(lstatOf(work("a")).st_mode));
}

TEST_F(PathCalls, RmdirAndRenameAnswerDotNamesAsTheKernelDoes) {
  makeDirectory("work/t/x");
  makeDirectory("work/a/b");
  makeDirectory("work/v");
  makeFile("work/.x");
  struct RmdirCase {
    const char* path;
    int error;
  };
  // The last component decides: "." gives EINVAL, ".." gives ENOTEMPTY and the root gives EBUSY,
  // with or without extra slashes. ".x" guards against matching on the first dot alone: it is an
  // ordinary file and gets ENOTDIR.
  const RmdirCase rmdirs[] = {{".", EINVAL},       {"./", EINVAL},       {"t/.", EINVAL}, {"t/./", EINVAL},
                              {"..", ENOTEMPTY},   {"../", ENOTEMPTY},   {"t/x/..", ENOTEMPTY},
                              {"/", EBUSY},        {"//", EBUSY},        {".x", ENOTDIR}};
  for (const RmdirCase& c : rmdirs) EXPECT_TRUE(bench.call(RMDIR, {pathA(c.path), 0}).failedWith(c.error)) << c.path;
  EXPECT_TRUE(exists(work("t/x")));

  struct RenameCase {
    const char* from;
    const char* to;
  };
  // A last component of "." or ".." is refused on either side. The first three rows have it in the
  // source, the last two in the target.
  const RenameCase renames[] = {{"t/.", "u"}, {"t/..", "u"}, {"a/b/..", "x"}, {"v", "t/.."}, {"v", "t/."}};
  for (const RenameCase& c : renames)
    EXPECT_TRUE(bench.call(RENAME, {pathA(c.from), pathB(c.to)}).failedWith(EBUSY)) << c.from << " " << c.to;
  EXPECT_TRUE(exists(work("a/b")));
  EXPECT_TRUE(exists(work("v")));

  // A directory, or a link, renamed onto "name/" where name does not exist is renamed to
  // name; a file is not.
  makeLink("v", "work/link");
  makeFile("work/file");
  EXPECT_EQ(bench.call(RENAME, {pathA("t/x"), pathB("t/y/")}).value, 0);
  EXPECT_TRUE(S_ISDIR(lstatOf(work("t/y")).st_mode));
  EXPECT_EQ(bench.call(RENAME, {pathA("link"), pathB("moved/")}).value, 0);
  // The link itself has moved; its target v is not renamed in its place.
  EXPECT_TRUE(S_ISLNK(lstatOf(work("moved")).st_mode));
  EXPECT_TRUE(bench.call(RENAME, {pathA("file"), pathB("other/")}).failedWith(ENOENT));
}

// --- ids and nodes ----------------------------------------------------------------------

TEST_F(PathCalls, SixteenBitIdsAndNodesReachTheHost) {
  // Only root may give files to arbitrary owners or make device nodes, so other users skip the
  // whole test.
  if (geteuid() != 0) GTEST_SKIP() << "changing owners and making devices needs root";
  makeFile("work/f");
  makeLink("f", "work/l");
  ASSERT_EQ(::chown(work("f").c_str(), 7, 8), 0);
  struct Case {
    const char* what;
    std::uint32_t number;
    const char* path;
    std::uint32_t owner;
    std::uint32_t group;
    const char* changed;  // the object whose ids are then checked
    uid_t ownerAfter;
    gid_t groupAfter;
  };
  // The rows build on each other, starting from f at 7:8. f becomes 7:5, then 0x2345:5 through the
  // link, as 0x12345 & 0xFFFF = 0x2345. The link becomes 9:10, then 11:10, and finally f becomes
  // 12:13 through it.
  const Case cases[] = {
      {"0xFFFF keeps the owner", CHOWN16, "f", 0xFFFF, 5, "f", 7, 5},
      {"only the low 16 bits count", CHOWN16, "l", 0x12345, 0xFFFF, "f", 0x2345, 5},
      {"lchown16 changes the link itself", LCHOWN16, "l", 9, 10, "l", 9, 10},
      {"lchown changes the link itself", LCHOWN, "l", 11, 0xFFFFFFFF, "l", 11, 10},
      {"chown follows", CHOWN, "l", 12, 13, "f", 12, 13},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bench.call(c.number, {pathA(c.path), c.owner, c.group}).value, 0) << c.what;
    const struct stat status = lstatOf(work(c.changed));
    EXPECT_EQ(status.st_uid, c.ownerAfter) << c.what;
    EXPECT_EQ(status.st_gid, c.groupAfter) << c.what;
  }
  EXPECT_EQ(lstatOf(work("f")).st_uid, 12u);

  // Major 1 and minor 3 encode as 1 * 256 + 3 = 259, so the cast to a 32-bit argument loses
  // nothing.
  const dev_t device = makedev(1, 3);
  EXPECT_EQ(bench.call(MKNOD, {pathA("null"), S_IFCHR | 0600, static_cast<std::uint32_t>(device)}).value, 0);
  const struct stat node = lstatOf(work("null"));
  EXPECT_TRUE(S_ISCHR(node.st_mode));
  EXPECT_EQ(node.st_rdev, device);
}

// --- escape symlinks --------------------------------------------------------------------

TEST_F(PathCalls, EscapeSymlinksStandForTheHostObjects) {
  // escape returns the host path P. Below, a bare name such as file means the host object, and
  // root + file means the world's link to it.
  const std::string directory = escape("dir", HOST_DIRECTORY);
  const std::string file = escape("file", HOST_FILE);
  const std::string onto = escape("onto", HOST_FILE);
  makeFile("work/f");

  // unlink and rmdir remove the link only; rmdir of a link to a file is refused.
  EXPECT_TRUE(bench.call(RMDIR, {pathA(file)}).failedWith(ENOTDIR));
  // The refused rmdir must leave the link in place, since the link and rename calls below still
  // use it.
  EXPECT_TRUE(exists(root + file));
  EXPECT_EQ(bench.call(RMDIR, {pathA(directory)}).value, 0);
  EXPECT_FALSE(exists(root + directory));
  EXPECT_TRUE(S_ISDIR(lstatOf(directory).st_mode));

  // link makes a hard link of the host file.
  EXPECT_EQ(bench.call(LINK, {pathA(file), pathB("hard")}).value, 0);
  // A hard link cannot cross file systems, so the world has to lie on the same one as the host
  // objects under /tmp.
  EXPECT_EQ(lstatOf(work("hard")).st_ino, lstatOf(file).st_ino);
  EXPECT_EQ(::unlink(work("hard").c_str()), 0);

  // rename refuses to move one, and renames onto the host object behind one.
  EXPECT_TRUE(bench.call(RENAME, {pathA(file), pathB("moved")}).failedWith(EBUSY));
  // Noted before the rename, because the name f is gone afterwards and the inode is what
  // identifies the moved file.
  const ino_t moving = lstatOf(work("f")).st_ino;
  EXPECT_EQ(bench.call(RENAME, {pathA("f"), pathB(onto)}).value, 0);
  // The host path now leads to f's inode, so the rename replaced the host object and not just the
  // link in the world.
  EXPECT_EQ(lstatOf(onto).st_ino, moving);

  EXPECT_EQ(bench.call(UNLINK, {pathA(file)}).value, 0);
  EXPECT_FALSE(exists(root + file));
  // Looks at the host path without the world's root: the link was removed above, while the host
  // file it stood for remains.
  EXPECT_TRUE(exists(file));
}

}  // namespace

}  // namespace pathCallsTest
