// The directory-relative calls through the i386 call table: arguments from the subject's
// registers and memory, the transformation, the special files and the host calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "SwitchSetting.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using namespace i386call;

// The subject's registers are 32 bits wide, so -100 travels as 0xffffff9c. The calls have to see
// it as the negative "working directory" value again, not as a large descriptor number.
constexpr std::uint32_t FDCWD = static_cast<std::uint32_t>(-100);
// This and the next two are flags of the *at calls. The open flags are a separate set: the openat
// cases write their own no-follow flag as 0x20000.
constexpr std::uint32_t NOFOLLOW = 0x100;
constexpr std::uint32_t REMOVEDIR = 0x200;
constexpr std::uint32_t EMPTY_PATH = 0x1000;

// Adds nothing to its base and only gives the suite its name. The tests write arguments into
// subject memory, run one numbered call through bench.call and compare the outcome with the host's
// files below root. The working directory they start in is root + "/work", so "big" with FDCWD
// names root + "/work/big".
class DirectoryRelativeCalls : public SubjectPathCalls {};

// Notes the path and the owner it was asked to set and changes no file. The group is dropped, so
// tests can check only the owner. Results go to the shared `recorded`, which a test resets before
// its call so that counts start at zero.
SyscallReturn recordLchown(ThreadContext*, SyscallError, const char* path, uid_t owner, gid_t) {
  ++recorded.calls;
  recorded.path = path;
  recorded.number = owner;
  return 0;
}
// Writes seven bytes without a NUL and returns 7, as readlink does. It does not compare with size,
// so the caller must offer a buffer of at least seven bytes.
SyscallReturn recordReadlink(ThreadContext*, SyscallError, const char* path, char* buffer, std::size_t size) {
  ++recorded.calls;
  recorded.path = path;
  recorded.number = static_cast<long>(size);
  std::memcpy(buffer, "special", 7);
  return 7;
}

// Erases an operation's type so that it fits the common slot type of a method table. The
// static_cast at each use checks the signature first; the reinterpret_cast here would accept any
// function. A slot must be called through its real type again, so the index and the operation type
// have to match.
template <typename Operation>
SpecialFileOperation method(Operation operation) {
  return reinterpret_cast<SpecialFileOperation>(operation);
}

// --- openat -----------------------------------------------------------------------------

TEST_F(DirectoryRelativeCalls, OpenatConvertsFlagsAndRecordsTheNewDescriptor) {
  makeDirectory("home/user");
  makeFile("etc-passwd");
  makeDirectory("etc");
  makeFile("etc/passwd");
  // The merged account file's row takes the open with the host flags.
  recorded = Recorded();
  // One slot for each operation, all null but the one under test. The vector is declared before
  // the hook that takes its data pointer, and so outlives it.
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  methods[FST_OPEN] = method(static_cast<FstOpenOperation>(&recordOpen));
  {
    // The block ends the switch and the hook before the host open further down, which must not
    // meet either of them.
    SwitchSetting merge(&MERGE_PASSWD_FILES, true);
    ScopedSpecialFileMethods hook(SPECIAL_ROW_PasswdFileDescriptor, methods.data());
    const syscallbench::Outcome special = bench.call(OPENAT, {FDCWD, pathA("/etc/passwd"), 0x8000 | 0x10000, 0});
    EXPECT_EQ(special.value, 99);
    EXPECT_EQ(recorded.calls, 1);
    EXPECT_EQ(recorded.path, root + "/etc/passwd");
    // The subject's 0x8000 | 0x10000 is expected as 0x10000 | 0x4000. The two words differ, so
    // flags forwarded without conversion would fail here.
    EXPECT_EQ(recorded.number, 0x10000 | 0x4000);
  }

  // A host open: the entry holds the kind, the path without its trailing slashes, the
  // file system's type and a fresh identity.
  const int expected = dup(0);
  // dup returned the lowest free number, and closing it frees that number again, so the next open
  // should receive it. Nothing that opens a descriptor may be added between here and the openat
  // call, or the comparison with `expected` fails.
  close(expected);
  // Plants a stale identity under the number about to be reused. Without it the isEmpty check
  // below would pass even if openat left old identities alone.
  FdIdentityTable::set(expected, FdIdentity{1, 2, 3, 4, 5});
  const syscallbench::Outcome opened = bench.call(OPENAT, {FDCWD, pathA("/home/user//"), 0x8000 | 0x10000, 0});
  ASSERT_FALSE(opened.error) << opened.value;
  const int fd = static_cast<int>(opened.value);
  keep(fd);
  struct statfs fileSystem;
  // Asks the opened descriptor itself, so the expected type holds on whatever file system the root
  // lies.
  ASSERT_EQ(fstatfs(fd, &fileSystem), 0);
  // The entry belongs to a shared table, so the lookup and the reads through the returned pointer
  // all happen while its lock is held.
  acquireStaticLock(&table()->tableLock, bench.context);
  SubjectFileDescriptor* entry = table()->entryOf(fd);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, FDT_NATIVE);
  EXPECT_EQ(std::string(entry->path), root + "/home/user");
  EXPECT_EQ(entry->fileSystemType, static_cast<std::int64_t>(fileSystem.f_type));
  EXPECT_EQ(entry->referenceCount, 1u);
  releaseStaticLock(&table()->tableLock, bench.context);
  EXPECT_EQ(fd, expected);
  EXPECT_TRUE(FdIdentityTable::isEmpty(fd));
  EXPECT_FALSE(FdIdentityTable::hasFlags(fd));

  // The working directory's root, as seen from the world, keeps one character.
  const syscallbench::Outcome top = bench.call(OPENAT, {FDCWD, pathA("///"), 0x10000, 0});
  ASSERT_FALSE(top.error);
  keep(static_cast<int>(top.value));
  acquireStaticLock(&table()->tableLock, bench.context);
  EXPECT_EQ(std::string(table()->entryOf(static_cast<int>(top.value))->path), root);
  releaseStaticLock(&table()->tableLock, bench.context);
}

TEST_F(DirectoryRelativeCalls, OpenatResolvesAgainstItsDirectoryAndKeepsNewerFlags) {
  makeFile("work/file");
  ASSERT_EQ(mkfifo((root + "/work/fifo").c_str(), 0600), 0);
  const std::string hostFile = escape("file", HOST_FILE);
  // Has an entry in the subject's table, unlike number 60 in the cases below. That separates "not
  // a directory" from "not a descriptor of the subject".
  const int regular = openInstalled(root + "/work/file", O_RDONLY);
  struct Case {
    const char* what;
    std::uint32_t dirfd;
    std::string path;
    std::uint32_t flags;
    int error;  // 0: a descriptor
  };
  // The name "x" exists nowhere, yet the first two cases expect ENOTDIR and EBADF, not ENOENT: the
  // directory descriptor is judged before the name. In the FIFO case, 0x800 | 1 asks for a
  // non-blocking write-only open, the combination that needs a reader when O_PATH is lost.
  const Case cases[] = {
      {"a relative path against a regular file", static_cast<std::uint32_t>(regular), "x", 0, ENOTDIR},
      {"a relative path against a closed number", 60, "x", 0, EBADF},
      {"an empty path", FDCWD, "", 0, ENOENT},
      // Without O_PATH this open would find no reader (ENXIO).
      {"O_PATH of a FIFO", FDCWD, "fifo", 0x200000 | 0x800 | 1, 0},
      // The world's link is no link to the subject: O_NOFOLLOW opens the host file.
      {"O_NOFOLLOW of an escape symlink", FDCWD, hostFile, 0x20000, 0},
      {"O_NOFOLLOW of a link", FDCWD, "/work/link", 0x20000, ELOOP},
  };
  // Takes the link's text first and its place second. The cases above hold only the path string,
  // so it is enough that the link exists before the loop runs.
  makeLink("file", "work/link");
  for (const Case& c : cases) {
    const syscallbench::Outcome outcome = bench.call(OPENAT, {c.dirfd, pathA(c.path), c.flags, 0});
    if (c.error != 0) {
      EXPECT_TRUE(outcome.failedWith(c.error)) << c.what << ": " << outcome.value;
      continue;
    }
    ASSERT_FALSE(outcome.error) << c.what << ": " << outcome.value;
    const int fd = static_cast<int>(outcome.value);
    keep(fd);
    // A successful open alone would not show that the flag arrived, so the host is asked for the
    // descriptor's status flags.
    if ((c.flags & 0x200000) != 0) {
      EXPECT_NE(fcntl(fd, F_GETFL) & O_PATH, 0) << c.what;
    }
  }
}

// --- fstatat64 --------------------------------------------------------------------------

TEST_F(DirectoryRelativeCalls, Fstatat64WritesTheI386RecordOnlyOnSuccess) {
  makeFile("work/big");
  // A sparse file of 5 GiB, too large for 32 bits: a size cut to one word would read as 1 GiB (5 -
  // 4).
  ASSERT_EQ(truncate((root + "/work/big").c_str(), 5LL << 30), 0);
  makeDirectory("work/dir");
  escape("one", HOST_DIRECTORY, "", "/tmp");
  const struct stat big = lstatOf(root + "/work/big");

  // The pattern makes untouched bytes visible. Bytes the call writes lose the 0xee, and bytes it
  // must leave alone keep it.
  bench.fill(OUT, 0x100, 0xee);
  syscallbench::Outcome outcome = bench.call(FSTATAT64, {FDCWD, pathA("big"), OUT, 0});
  ASSERT_FALSE(outcome.error) << outcome.value;
  EXPECT_EQ(statSize(), 5ULL << 30);
  EXPECT_EQ(statInode(), big.st_ino);
  // The record holds the inode number twice: whole, and here as its low 32 bits only.
  EXPECT_EQ(statField(12, 4), big.st_ino & 0xffffffff);
  EXPECT_EQ(statMode(), big.st_mode);
  EXPECT_EQ(statField(24, 4), big.st_uid);
  EXPECT_EQ(statField(72, 4), static_cast<std::uint64_t>(big.st_mtim.tv_sec) & 0xffffffff);
  // Padding has to be written as zero; a skipped field would still show 0xee.
  EXPECT_EQ(statField(8, 4), 0u);
  // The record is 96 bytes long, so offset 96 is the first word behind it and must keep the fill
  // pattern.
  EXPECT_EQ(statField(96, 4), 0xeeeeeeeeu);

  // A directory's links count its escaped subdirectories.
  const struct stat tmp = lstatOf(root + "/tmp");
  outcome = bench.call(FSTATAT64, {FDCWD, pathA("/tmp"), OUT, 0});
  ASSERT_FALSE(outcome.error);
  // The host counts only real subdirectories in st_nlink, and the escaped one is a symlink there.
  // The subject sees it as a directory, which adds one link.
  EXPECT_EQ(statLinks(), tmp.st_nlink + 1);

  // Failures write nothing.
  bench.fill(OUT, 0x100, 0xee);
  EXPECT_TRUE(bench.call(FSTATAT64, {FDCWD, pathA("absent"), OUT, 0}).failedWith(ENOENT));
  EXPECT_TRUE(bench.call(FSTATAT64, {FDCWD, pathA(""), OUT, 0}).failedWith(ENOENT));
  EXPECT_EQ(statField(0, 8), 0xeeeeeeeeeeeeeeeeu);
  // A record running into the page without rights, and a path doing so.
  EXPECT_TRUE(bench.call(FSTATAT64, {FDCWD, pathA("big"), HOLE - 64, 0}).failedWith(EFAULT));
  // Four letters without a NUL end exactly at HOLE, so the search for the terminator has to enter
  // the page without rights.
  bench.fill(HOLE - 4, 4, 'a');
  EXPECT_TRUE(bench.call(FSTATAT64, {FDCWD, HOLE - 4, OUT, 0}).failedWith(EFAULT));
}

TEST_F(DirectoryRelativeCalls, AnEmptyPathWithAtEmptyPathDescribesTheDescriptorItself) {
  makeFile("work/big");
  ASSERT_EQ(truncate((root + "/work/big").c_str(), 5LL << 30), 0);
  const int file = openInstalled(root + "/work/big", O_RDONLY);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  keep(pipeEnds[0]);
  keep(pipeEnds[1]);
  acquireStaticLock(&table()->tableLock, bench.context);
  // Only the read end gets an entry. Its recorded path "pipe:" names no file, so the stat below
  // can succeed only through the descriptor, not through the path.
  table()->installEntry(pipeEnds[0], FDT_PIPE, "pipe:");
  releaseStaticLock(&table()->tableLock, bench.context);
  const struct stat work = lstatOf(root + "/work");

  syscallbench::Outcome outcome = bench.call(FSTATAT64, {static_cast<std::uint32_t>(file), pathA(""), OUT, EMPTY_PATH});
  ASSERT_FALSE(outcome.error) << outcome.value;
  EXPECT_EQ(statSize(), 5ULL << 30);
  outcome = bench.call(FSTATAT64, {static_cast<std::uint32_t>(pipeEnds[0]), pathA(""), OUT, EMPTY_PATH});
  ASSERT_FALSE(outcome.error) << outcome.value;
  EXPECT_TRUE(S_ISFIFO(statMode()));
  outcome = bench.call(FSTATAT64, {FDCWD, pathA(""), OUT, EMPTY_PATH});
  ASSERT_FALSE(outcome.error) << outcome.value;
  EXPECT_EQ(statInode(), work.st_ino);
  // The host's end of the pipe has no entry: the subject does not own it.
  EXPECT_TRUE(bench.call(FSTATAT64, {static_cast<std::uint32_t>(pipeEnds[1]), pathA(""), OUT, EMPTY_PATH})
                  .failedWith(EBADF));
  // Same descriptor and same empty path as the first call, but without the flag: the flag alone
  // decides between success and ENOENT.
  EXPECT_TRUE(bench.call(FSTATAT64, {static_cast<std::uint32_t>(file), pathA(""), OUT, 0}).failedWith(ENOENT));
}

TEST_F(DirectoryRelativeCalls, NoFollowDescribesALinkAsTheSubjectReadsIt) {
  // A link made through symlinkat holds the world's root before its text.
  ASSERT_FALSE(bench.call(SYMLINKAT, {pathA("/usr/bin/x"), FDCWD, pathB("link")}).error);
  syscallbench::Outcome outcome = bench.call(FSTATAT64, {FDCWD, pathA("link"), OUT, NOFOLLOW});
  ASSERT_FALSE(outcome.error) << outcome.value;
  EXPECT_TRUE(S_ISLNK(statMode()));
  // Ten is the length of "/usr/bin/x". The host link is longer by root.size(), so copying the
  // host's st_size would give the wrong answer; the size must agree with what readlinkat returns
  // next.
  EXPECT_EQ(statSize(), 10u);
  outcome = bench.call(READLINKAT, {FDCWD, pathA("link"), OUT, 100});
  EXPECT_EQ(outcome.value, 10);
  EXPECT_EQ(readSubject(OUT, 10), "/usr/bin/x");

  // An escape symlink to a host link: no-follow describes the host link, P.
  const std::string hostLink = escape("hostlink", HOST_LINK_TO_FILE);
  // Two links lie in a row: the escape symlink below root, then the host's own link. The first is
  // never shown to the subject, so no-follow passes it and stops at the second.
  outcome = bench.call(FSTATAT64, {FDCWD, pathA(hostLink), OUT, NOFOLLOW});
  ASSERT_FALSE(outcome.error) << outcome.value;
  EXPECT_TRUE(S_ISLNK(statMode()));
  EXPECT_EQ(statInode(), lstatOf(hostLink).st_ino);
  // Following reaches the link's target.
  outcome = bench.call(FSTATAT64, {FDCWD, pathA(hostLink), OUT, 0});
  ASSERT_FALSE(outcome.error) << outcome.value;
  EXPECT_TRUE(S_ISREG(statMode()));
}

// --- unlinkat, mkdirat, mknodat, faccessat ----------------------------------------------

TEST_F(DirectoryRelativeCalls, UnlinkatAnswersDotNamesItselfAndRemovesEscapeSymlinksOnly) {
  makeDirectory("work/sub/deeper");
  // Moves the working directory down so that ".." is work/sub, which still contains "deeper".
  ASSERT_EQ(chdir((root + "/work/sub/deeper").c_str()), 0);
  struct Case {
    const char* path;
    int error;
  };
  // Each name keeps its own answer with trailing slashes added: "." is EINVAL, ".." is ENOTEMPTY
  // because of "deeper", and the world's root is EBUSY. None of them may remove anything, as the
  // two checks after the loop confirm.
  const Case cases[] = {{".", EINVAL}, {".//", EINVAL}, {"..//", ENOTEMPTY}, {"..", ENOTEMPTY}, {"///", EBUSY}};
  for (const Case& c : cases)
    EXPECT_TRUE(bench.call(UNLINKAT, {FDCWD, pathA(c.path), REMOVEDIR}).failedWith(c.error)) << c.path;
  EXPECT_TRUE(exists(root + "/work/sub/deeper"));
  EXPECT_TRUE(exists(root));

  // escape returns the host object's path, and the subject uses the same text. So `directory` is
  // the object on the host, while root + directory is the symlink standing for it.
  const std::string directory = escape("dir", HOST_DIRECTORY);
  const std::string file = escape("file", HOST_FILE);
  // The kind of the host object decides, not the symlink: a file refuses REMOVEDIR and the
  // directory below accepts it. A host rmdir on the symlink would fail with ENOTDIR, so the
  // symlink must be unlinked instead.
  EXPECT_TRUE(bench.call(UNLINKAT, {FDCWD, pathA(file), REMOVEDIR}).failedWith(ENOTDIR));
  EXPECT_TRUE(exists(root + file));
  EXPECT_EQ(bench.call(UNLINKAT, {FDCWD, pathA(directory), REMOVEDIR}).value, 0);
  EXPECT_FALSE(exists(root + directory));
  EXPECT_TRUE(exists(directory));
  EXPECT_EQ(bench.call(UNLINKAT, {FDCWD, pathA(file), 0}).value, 0);
  EXPECT_FALSE(exists(root + file));
  EXPECT_TRUE(exists(file));
}

TEST_F(DirectoryRelativeCalls, ArgumentChecksComeBeforeThePath) {
  // mknodat of a directory, even with a path pointer into the hole.
  EXPECT_TRUE(bench.call(MKNODAT, {FDCWD, HOLE, S_IFDIR | 0755, 0}).failedWith(EPERM));
  // Mode 8 lies outside the three permission bits and fails although the path is absent too. The
  // next line uses the same path with a valid mode and gets the path's ENOENT.
  EXPECT_TRUE(bench.call(FACCESSAT, {FDCWD, pathA("absent"), 8}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(FACCESSAT, {FDCWD, pathA("absent"), 4}).failedWith(ENOENT));
  EXPECT_EQ(bench.call(FACCESSAT, {FDCWD, pathA("/work"), 7}).value, 0);
  // A size of zero, and -1 on the next line, must be refused as not positive before the absent
  // path can yield ENOENT.
  EXPECT_TRUE(bench.call(READLINKAT, {FDCWD, pathA("absent"), OUT, 0}).failedWith(EINVAL));
  EXPECT_TRUE(bench.call(READLINKAT, {FDCWD, pathA("absent"), OUT, static_cast<std::uint32_t>(-1)}).failedWith(EINVAL));

  EXPECT_EQ(bench.call(MKDIRAT, {FDCWD, pathA("newdir///"), 0755}).value, 0);
  EXPECT_TRUE(S_ISDIR(lstatOf(root + "/work/newdir").st_mode));
  EXPECT_EQ(bench.call(MKNODAT, {FDCWD, pathA("fifo"), S_IFIFO | 0600, 0}).value, 0);
  EXPECT_TRUE(S_ISFIFO(lstatOf(root + "/work/fifo").st_mode));
}

// --- renameat, linkat, symlinkat --------------------------------------------------------

TEST_F(DirectoryRelativeCalls, RenameatAndLinkat) {
  makeDirectory("work/moving");
  makeFile("work/file");
  // A directory renamed onto "target/", which does not exist.
  EXPECT_EQ(bench.call(RENAMEAT, {FDCWD, pathA("moving"), FDCWD, pathB("target/")}).value, 0);
  EXPECT_TRUE(S_ISDIR(lstatOf(root + "/work/target").st_mode));
  // A file is not.
  EXPECT_TRUE(bench.call(RENAMEAT, {FDCWD, pathA("file"), FDCWD, pathB("other/")}).failedWith(ENOENT));

  // Onto an escape symlink: onto its host object; from one: refused.
  const std::string hostFile = escape("file", HOST_FILE);
  EXPECT_EQ(bench.call(RENAMEAT, {FDCWD, pathA("file"), FDCWD, pathB(hostFile)}).value, 0);
  EXPECT_FALSE(exists(root + "/work/file"));
  // Had the rename replaced the escape symlink itself, a regular file would stand here.
  EXPECT_TRUE(S_ISLNK(lstatOf(root + hostFile).st_mode));
  // The refusal is also reported on stderr. The check inside the capture is an EXPECT, which does
  // not leave the test on failure, so the capture is always ended by GetCapturedStderr.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(bench.call(RENAMEAT, {FDCWD, pathA(hostFile), FDCWD, pathB("taken")}).failedWith(EBUSY));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Attempting to rename escape symlink '" + root + hostFile + "' to new path '" + root +
                     "/work/taken'"),
            std::string::npos)
      << log;
  EXPECT_TRUE(exists(hostFile));

  // A regular file, so "plain/x" fails with ENOTDIR while the empty old path fails with ENOENT.
  // The two differ on purpose: the errno tells which path's failure was reported.
  makeFile("work/plain");
  // Both paths failing: the new path's errno; the old one alone: its own.
  EXPECT_TRUE(bench.call(LINKAT, {FDCWD, pathA(""), FDCWD, pathB("plain/x"), 0}).failedWith(ENOTDIR));
  EXPECT_TRUE(bench.call(LINKAT, {FDCWD, pathA(""), FDCWD, pathB("fresh"), 0}).failedWith(ENOENT));
  EXPECT_EQ(bench.call(LINKAT, {FDCWD, pathA("plain"), FDCWD, pathB("fresh"), 0}).value, 0);
  // Equal inode numbers prove a hard link; a copy would have its own.
  EXPECT_EQ(lstatOf(root + "/work/fresh").st_ino, lstatOf(root + "/work/plain").st_ino);
}

TEST_F(DirectoryRelativeCalls, SymlinkatStoresAbsoluteTextsBelowTheSubjectsRoot) {
  struct Case {
    std::string text;
    std::string stored;  // "R" stands for the root
    int error;
  };
  // Together with the root this makes 4095 characters, the most that fit into 4096 bytes with a
  // NUL. With a root of 20 characters it is 4075 long: replacing its first letter by "/" keeps the
  // stored text at 4095, while putting "/" in front gives 4096 and ENAMETOOLONG.
  const std::string longest(4095 - root.size(), 'l');
  const Case cases[] = {
      {"/usr/bin/x", "R/usr/bin/x", 0},
      {"../x", "../x", 0},
      {"/" + longest.substr(1), "R/" + longest.substr(1), 0},
      {"/" + longest, "", ENAMETOOLONG},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "link" + std::to_string(n++);
    const syscallbench::Outcome outcome = bench.call(SYMLINKAT, {pathA(c.text), FDCWD, pathB(name)});
    if (c.error != 0) {
      EXPECT_TRUE(outcome.failedWith(c.error)) << c.text.size();
      continue;
    }
    ASSERT_FALSE(outcome.error) << outcome.value;
    char text[4096];
    const ssize_t got = readlink((root + "/work/" + name).c_str(), text, sizeof text);
    ASSERT_GE(got, 0);
    // readlink adds no NUL, so the string is built from the returned length. The buffer is one
    // byte larger than the longest stored text, so nothing is cut.
    EXPECT_EQ(std::string(text, static_cast<std::size_t>(got)), expand(c.stored));
  }
}

// --- readlinkat -------------------------------------------------------------------------

TEST_F(DirectoryRelativeCalls, ReadlinkatShowsTextsInsideTheWorldAsSubjectPaths) {
  struct Case {
    std::string text;  // "R" stands for the root
    std::uint32_t size;
    std::string shown;
  };
  // The root is removed before the text is cut to size: "R/usr/lib" with size 4 gives "/usr", not
  // the root's first four characters. "Rx" only begins with the same letters as the root and is
  // not inside it, so it stays whole. The root alone becomes "/", never an empty text.
  const Case cases[] = {
      {"R", 100, "/"},
      {"R/usr/lib", 100, "/usr/lib"},
      {"R/usr/lib", 4, "/usr"},
      {"Rx", 200, "Rx"},
      {"/elsewhere/long", 4, "/els"},
      {"relative", 100, "relative"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "link" + std::to_string(n++);
    makeLink(expand(c.text), "work/" + name);
    // Fills more than any case's size, so the byte just behind each result is known to be 0xee
    // beforehand.
    bench.fill(OUT, 0x200, 0xee);
    const syscallbench::Outcome outcome = bench.call(READLINKAT, {FDCWD, pathA(name), OUT, c.size});
    const std::string shown = expand(c.shown);
    EXPECT_EQ(outcome.value, static_cast<std::int64_t>(shown.size())) << c.text;
    EXPECT_EQ(readSubject(OUT, static_cast<std::uint32_t>(shown.size())), shown) << c.text;
    // No NUL is added.
    EXPECT_EQ(bench.loadBytes(OUT + static_cast<std::uint32_t>(shown.size()), 1)[0], 0xee) << c.text;
  }
  // link0 holds the root and reads as "/", a single byte that would fit into the 8 bytes before
  // HOLE. EFAULT is still expected for the 100-byte buffer, so the length of the answer alone does
  // not decide.
  EXPECT_TRUE(bench.call(READLINKAT, {FDCWD, pathA("link0"), HOLE - 8, 100}).failedWith(EFAULT));
  makeFile("work/plain");
  EXPECT_TRUE(bench.call(READLINKAT, {FDCWD, pathA("plain"), OUT, 100}).failedWith(EINVAL));

  // A special type writes into a host buffer that is copied out.
  makeDirectory("proc/bus");
  // The real link says "/x". Reading "special" below therefore shows that the hooked operation
  // answered, not the host's link.
  makeLink("/x", "proc/bus/exe");
  recorded = Recorded();
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  methods[FST_READLINK] = method(static_cast<FstReadlinkOperation>(&recordReadlink));
  ScopedSpecialFileMethods hook(SPECIAL_ROW_ProcSimpleFileDescriptor, methods.data());
  const syscallbench::Outcome special = bench.call(READLINKAT, {FDCWD, pathA("/proc/bus/exe"), OUT, 50});
  EXPECT_EQ(special.value, 7);
  EXPECT_EQ(recorded.path, root + "/proc/bus/exe");
  EXPECT_EQ(recorded.number, 50);
  EXPECT_EQ(readSubject(OUT, 7), "special");
}

// --- fchownat, fchmodat -----------------------------------------------------------------

TEST_F(DirectoryRelativeCalls, NoFollowChangesTheLinkAndTheOthersFollow) {
  makeFile("work/target");
  makeLink("target", "work/link");
  const struct stat before = lstatOf(root + "/work/target");
  // Changing owners needs the privilege to do so on the host. The two calls use different numbers,
  // 1234 and 4321, so each check can tell which call reached the target.
  EXPECT_EQ(bench.call(FCHOWNAT, {FDCWD, pathA("link"), 1234, 1234, NOFOLLOW}).value, 0);
  EXPECT_EQ(lstatOf(root + "/work/link").st_uid, 1234u);
  EXPECT_EQ(lstatOf(root + "/work/target").st_uid, before.st_uid);
  EXPECT_EQ(bench.call(FCHOWNAT, {FDCWD, pathA("link"), 4321, 4321, 0}).value, 0);
  EXPECT_EQ(lstatOf(root + "/work/target").st_uid, 4321u);
  // This call takes no flags, so it has no no-follow form and must reach the target.
  EXPECT_EQ(bench.call(FCHMODAT, {FDCWD, pathA("link"), 0604}).value, 0);
  EXPECT_EQ(lstatOf(root + "/work/target").st_mode & 0777, 0604u);

  // The no-follow form asks the lchown operation of a special type.
  makeDirectory("proc/bus");
  recorded = Recorded();
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  // Only this slot is filled, so a call that asked for a different operation would leave the count
  // at zero.
  methods[FST_LCHOWN] = method(static_cast<FstLchownOperation>(&recordLchown));
  ScopedSpecialFileMethods hook(SPECIAL_ROW_ProcSimpleFileDescriptor, methods.data());
  EXPECT_EQ(bench.call(FCHOWNAT, {FDCWD, pathA("/proc/bus"), 77, 77, NOFOLLOW}).value, 0);
  EXPECT_EQ(recorded.calls, 1);
  EXPECT_EQ(recorded.path, root + "/proc/bus");
  EXPECT_EQ(recorded.number, 77);
}

// --- futimesat, utimensat, ioprio -------------------------------------------------------

TEST_F(DirectoryRelativeCalls, TimesAreReadSignExtendedWithTheirSpecialValues) {
  makeFile("work/file");
  makeFile("work/target");
  makeLink("target", "work/link");
  const std::string file = root + "/work/file";
  // Writes two pairs of words at OUT, used here as input: seconds and fraction of the access time,
  // then of the modification time. The fraction is microseconds for futimesat and nanoseconds for
  // utimensat.
  auto putTimes = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    bench.store32(OUT, a);
    bench.store32(OUT + 4, b);
    bench.store32(OUT + 8, c);
    bench.store32(OUT + 12, d);
  };
  // Seconds before 1970 are negative words.
  putTimes(0xfffffff6, 500000, 1000, 0);
  EXPECT_EQ(bench.call(FUTIMESAT, {FDCWD, pathA("file"), OUT}).value, 0);
  // 0xfffffff6 is -10 as a signed word; widened without its sign it would be 4294967286, far in
  // the future.
  EXPECT_EQ(lstatOf(file).st_atim.tv_sec, -10);
  // 500000 microseconds times 1000.
  EXPECT_EQ(lstatOf(file).st_atim.tv_nsec, 500000000);
  EXPECT_EQ(lstatOf(file).st_mtim.tv_sec, 1000);

  // UTIME_OMIT keeps the access time; UTIME_NOW sets the modification time now.
  putTimes(5, UTIME_OMIT, 0, UTIME_NOW);
  // The seconds beside a special value are ignored: neither the 5 nor the 0 may show up in the
  // file's times.
  EXPECT_EQ(bench.call(UTIMENSAT, {FDCWD, pathA("file"), OUT, 0}).value, 0);
  EXPECT_EQ(lstatOf(file).st_atim.tv_sec, -10);
  EXPECT_GT(lstatOf(file).st_mtim.tv_sec, 1000);

  // A null path: the descriptor itself.
  const int fd = openInstalled(file, O_RDWR);
  putTimes(7, 0, 8, 0);
  // The path argument is a null pointer, not an empty string, and needs no flag. With NOFOLLOW the
  // same form is refused, as the next check shows.
  EXPECT_EQ(bench.call(UTIMENSAT, {static_cast<std::uint32_t>(fd), 0, OUT, 0}).value, 0);
  EXPECT_EQ(lstatOf(file).st_mtim.tv_sec, 8);
  EXPECT_TRUE(bench.call(UTIMENSAT, {static_cast<std::uint32_t>(fd), 0, OUT, NOFOLLOW}).failedWith(EINVAL));
  // A descriptor whose file is gone from its recorded path still gets its times.
  ASSERT_EQ(unlink(file.c_str()), 0);
  // The open descriptor keeps the unlinked file alive. No path leads to it any more, so the result
  // has to be read with fstat.
  putTimes(9, 0, 10, 0);
  EXPECT_EQ(bench.call(UTIMENSAT, {static_cast<std::uint32_t>(fd), 0, OUT, 0}).value, 0);
  struct stat status;
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(status.st_mtim.tv_sec, 10);

  // No-follow sets the link's own times.
  putTimes(11, 0, 12, 0);
  EXPECT_EQ(bench.call(UTIMENSAT, {FDCWD, pathA("link"), OUT, NOFOLLOW}).value, 0);
  EXPECT_EQ(lstatOf(root + "/work/link").st_mtim.tv_sec, 12);
  EXPECT_NE(lstatOf(root + "/work/target").st_mtim.tv_sec, 12);

  // Time arrays running into the hole; a null array means now.
  EXPECT_TRUE(bench.call(UTIMENSAT, {FDCWD, pathA("target"), HOLE - 8, 0}).failedWith(EFAULT));
  // The array takes 16 bytes: the access time lies before HOLE, the modification time behind it.
  // Reading only the first half must not count as success.
  EXPECT_TRUE(bench.call(FUTIMESAT, {FDCWD, pathA("target"), HOLE - 8}).failedWith(EFAULT));
  EXPECT_EQ(bench.call(FUTIMESAT, {FDCWD, pathA("target"), 0}).value, 0);
  EXPECT_GT(lstatOf(root + "/work/target").st_mtim.tv_sec, 1000);
}

TEST_F(DirectoryRelativeCalls, IoPrioritiesAreTheHosts) {
  // Asked directly with the same two arguments, since the priority depends on the process running
  // the test and cannot be a fixed number.
  const long host = syscall(SYS_ioprio_get, 1, 0);
  EXPECT_EQ(bench.call(IOPRIO_GET, {1, 0}).value, host);
  if (host >= 0) {
    // Sets the value just read, so the process keeps its priority. A negative result is a failure
    // and no priority, hence the condition.
    EXPECT_EQ(bench.call(IOPRIO_SET, {1, 0, static_cast<std::uint32_t>(host)}).value, 0);
  }
  EXPECT_TRUE(bench.call(IOPRIO_GET, {99, 0}).failedWith(EINVAL));
}

}  // namespace
