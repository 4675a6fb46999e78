// The own-process /proc provider's decisions: one table of path and operation against the
// error or the host path it gives, for root and for a user who is neither root nor the
// translator's, under a temporary world root; the contents, write, stat and statfs roads
// on fixture files; the names it has no answer for.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/SubjectLinuxProc.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Calls the /proc provider for the test process itself and compares its answers with a small world
// built on disk. The fixture sets up that world, an open descriptor and a global program object.
// run() turns an operation's name into a provider call and folds the outcome into an error number
// or an answer text. Failure is told by a flag the caller owns, with the errno as the return
// value, so tests that call the provider directly clear the flag before they check it again.
constexpr uid_t ROOT = 0;
// In the tables this id is only an argument to the provider while the process stays root. The fork
// test is the one place where a process really takes it.
constexpr uid_t NOBODY = 65534;
// The f_type Linux reports for a proc file system.
constexpr long PROC_SUPER_MAGIC = 0x9fa0;

// Holds the state the answers are drawn from: files under the root, the working directory, the
// descriptor table and theFuse. A change in SetUp to a name or a text must be carried into the
// expected answers, since the tests spell these out literally.
class OwnProcProvider : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    bench.registerWithThreadManager();
    makeDirectory("work/d");
    makeDirectory("bin");
    makeDirectory("etc");
    makeDirectory("proc");
    // The link's text is "target", which SetUp does not create. The readlink rows want the text
    // itself, so nothing has to stand behind it.
    makeLink("target", "etc/lnk");
    writeFile("bin/prog", "PROGRAM TEXT");
    writeFile("work/file", "data");
    // The rows through /proc/self/cwd depend on this directory: /proc/self/cwd/d is expected as
    // R/work/d.
    ASSERT_EQ(chdir((root + "/work").c_str()), 0);
    program = new Fuse((root + "/bin/prog").c_str());
    savedFuse = theFuse;
    theFuse = program;
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
    // 128 slots put descriptor 77 inside the table with nothing installed there by this fixture,
    // so the rows that name it ask about a closed descriptor and not one beyond the table's end.
    table->resize(128);
    file = open((root + "/work/file").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    table->installEntry(file, FDT_NATIVE, (root + "/work/file").c_str());
    table->entryOf(file)->pathIsFixed = 1;
  }
  void TearDown() override {
    close(file);
    // The global goes back before the delete, so that it does not point at a destroyed object.
    theFuse = savedFuse;
    delete program;
    WorldFixture::TearDown();
  }
  // A failed ASSERT here returns from this helper only; the caller goes on. O_TRUNC makes the file
  // hold exactly the given text.
  void writeFile(const std::string& relative, const std::string& text) {
    const int fd = open((root + "/" + relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  // "F" in a path stands for the open file's descriptor number, "R" in front of an answer
  // for the world root.
  std::string path(std::string text) const {
    // Only the first "/F" is replaced, and it would also match a longer component that starts with
    // F, so such names must stay out of the tables. With descriptor 7, "/proc/self/fd/F/x" becomes
    // "/proc/self/fd/7/x"; a path without "/F" comes back unchanged.
    const std::size_t at = text.find("/F");
    if (at != std::string::npos) text.replace(at + 1, 1, std::to_string(file));
    return text;
  }

  // One provider call's outcome. On an error the text is left empty; mode is written only by the
  // exec operation and is 0 for the others.
  struct Answer {
    int error;  // 0: done, out holds the answer
    std::string out;
    std::uint32_t mode;
  };
  // The operation must be one of the names compared below: any other text calls nothing and
  // returns error 0 with an empty answer. The size reaches readlink and pread unchanged, though
  // the buffer has 4096 bytes, so a larger size suits only answers known to be short.
  Answer run(const std::string& operation, const std::string& named, uid_t user, std::size_t size = 4096) {
    const std::string p = path(named);
    int flag = 0;
    SyscallError error{&flag, nullptr};
    // Zero filled, so that an operation that writes nothing, such as access, yields an empty
    // string.
    char out[4096] = {};
    std::uint32_t mode = 0;
    const pid_t pid = getpid();
    SyscallReturn result = 0;
    using Resolver = SyscallReturn (*)(pid_t, SyscallError, uid_t, const char*, char*, std::size_t);
    // These operations share one signature and differ only in the function called, so a new one of
    // that shape needs just a row here. The others take further arguments and have their own
    // branches below.
    const struct {
      const char* name;
      Resolver resolver;
    } resolvers[] = {{"chdir", &SubjectLinuxProc::doChdir},
                     {"unlink", &SubjectLinuxProc::doUnlink},
                     {"mkdir", &SubjectLinuxProc::doMkdir},
                     {"rmdir", &SubjectLinuxProc::doRmdir},
                     {"mknod", &SubjectLinuxProc::doMknod},
                     {"symlink", &SubjectLinuxProc::doNewpathSymlink},
                     {"rename old", &SubjectLinuxProc::doOldpathRename},
                     {"rename new", &SubjectLinuxProc::doNewpathRename},
                     {"link old", &SubjectLinuxProc::doOldpathLink},
                     {"link new", &SubjectLinuxProc::doNewpathLink},
                     {"canonicalise", &SubjectLinuxProc::canonicaliseSubjectProcPath}};
    // Set for operations whose result counts the bytes in out. Their text is cut by that count and
    // not at a zero byte, while the path operations are read as zero-terminated strings.
    bool text = false;
    for (const auto& r : resolvers)
      if (operation == r.name) result = r.resolver(pid, error, user, p.c_str(), out, sizeof out);
    if (operation == "readlink") {
      result = SubjectLinuxProc::doReadlink(pid, error, user, p.c_str(), out, size);
      text = true;
    } else if (operation == "pread") {
      result = SubjectLinuxProc::doPread(pid, error, user, p.c_str(), out, size, 0);
      text = true;
    } else if (operation == "access") {
      result = SubjectLinuxProc::doAccess(pid, error, user, p.c_str(), F_OK, 0);
    } else if (operation == "exec") {
      result = SubjectLinuxProc::makeExecPath(pid, error, user, p.c_str(), out, sizeof out, &mode);
    }
    // On failure the result is the positive errno, so it goes straight into error and whatever
    // stands in out is dropped.
    if (flag != 0) return {static_cast<int>(result), "", mode};
    return {0, text ? std::string(out, static_cast<std::size_t>(result)) : std::string(out), mode};
  }

  syscallbench::Bench bench;
  Fuse* program = nullptr;
  BaseFuse* savedFuse = nullptr;
  int file = -1;
};

// The process must be root while NOBODY is merely passed in, so an EACCES row shows a decision
// made from the user argument. Trailing slashes matter: unlink of /proc/self/cwd gives EACCES, but
// with a slash behind it ENOTDIR.
TEST_F(OwnProcProvider, EachOperationOnEachKindOfName) {
  ASSERT_EQ(geteuid(), 0u) << "the table assumes root";
  // Longer than Linux's path limit of 4096 bytes even before the prefix: with the 15 characters of
  // "/proc/self/cwd/" the path has 4115.
  const std::string longName(4100, 'a');
  const struct Case {
    const char* operation;
    std::string path;
    uid_t user;
    int error;
    std::string out;  // "R" stands for the world root
  } cases[] = {
      // readlink
      {"readlink", "/proc/self/root", ROOT, 0, "/"},
      {"readlink", "/proc/self/root", NOBODY, EACCES, ""},
      {"readlink", "/proc/self/root/etc/lnk", ROOT, 0, "target"},
      {"readlink", "/proc/self/root/etc", ROOT, EINVAL, ""},
      {"readlink", "/proc/self/root/etc/lnk", NOBODY, EACCES, ""},
      {"readlink", "/proc", ROOT, EINVAL, ""},
      {"readlink", "/proc/self/attr", ROOT, EINVAL, ""},
      {"readlink", "/proc/brannok-vexa", ROOT, EINVAL, ""},
      {"readlink", "/proc/self/brannok-vexa", ROOT, EINVAL, ""},
      {"readlink", "/proc/self/exe", ROOT, 0, "/bin/prog"},
      {"readlink", "/proc/self/exe", NOBODY, EACCES, ""},
      {"readlink", "/proc/self/fd/F", ROOT, 0, "/work/file"},
      {"readlink", "/proc/self/fd/77", ROOT, ENOENT, ""},
      {"readlink", "/proc/self/cwd", NOBODY, EACCES, ""},
      {"readlink", "/proc/kcore", ROOT, ENOENT, ""},
      // pread
      {"pread", "/proc/self/cwd", ROOT, EISDIR, ""},
      {"pread", "/proc/self/exe", ROOT, 0, "PROGRAM TEXT"},
      // rmdir, mkdir, unlink
      {"rmdir", "/proc", ROOT, EBUSY, ""},
      {"rmdir", "/proc", NOBODY, EACCES, ""},
      {"rmdir", "/proc/self/fd/F", ROOT, ENOTDIR, ""},
      {"rmdir", "/proc/self/status", ROOT, EACCES, ""},
      {"mkdir", "/proc/self/fd/F", ROOT, EEXIST, ""},
      {"mkdir", "/proc/self/cwd/newdir", ROOT, 0, "R/work/newdir"},
      {"mkdir", "/proc/self/cwd/newdir", NOBODY, EACCES, ""},
      {"mkdir", "/proc", ROOT, 0, "R/proc"},
      {"mkdir", "/proc/self/status/x", ROOT, ENOTDIR, ""},
      {"mkdir", "/proc/self/net/x", ROOT, ENOENT, ""},
      {"mknod", "/proc/self/fd/F/x", ROOT, 0, "R/work/file/x"},
      {"unlink", "/proc/self/fd/", ROOT, EISDIR, ""},
      {"unlink", "/proc/self/fd", ROOT, EACCES, ""},
      {"unlink", "/proc/self/fd/F", ROOT, EPERM, ""},
      {"unlink", "/proc/self/fd/F", NOBODY, EACCES, ""},
      {"unlink", "/proc/self/fd/F/", ROOT, ENOTDIR, ""},
      {"unlink", "/proc/self/cwd", ROOT, EACCES, ""},
      {"unlink", "/proc/self/cwd/", ROOT, ENOTDIR, ""},
      {"unlink", "/proc/self/status", ROOT, EACCES, ""},
      // Unlinking /proc is unlinking a directory, for anyone.
      {"unlink", "/proc", ROOT, EISDIR, ""},
      {"unlink", "/proc", NOBODY, EISDIR, ""},
      // rename and link
      {"rename old", "/proc/self/status", ROOT, EACCES, ""},
      {"rename new", "/proc/self/status", ROOT, EXDEV, ""},
      {"rename old", "/proc/self/cwd", ROOT, EXDEV, ""},
      {"link old", "/proc/self/status", ROOT, EPERM, ""},
      {"link old", "/proc/self/cwd", ROOT, EXDEV, ""},
      {"link old", "/proc/self/cwd/", ROOT, EPERM, ""},
      {"link new", "/proc/self/status", ROOT, EEXIST, ""},
      {"link new", "/proc/self/cwd/d/new", ROOT, 0, "R/work/d/new"},
      {"symlink", "/proc/self/status", ROOT, EEXIST, ""},
      // access of a closed descriptor
      {"access", "/proc/self/fd/77", ROOT, ENOENT, ""},
      {"access", "/proc/self/fd/F", ROOT, 0, ""},
      {"access", "/proc/self/fd/F", NOBODY, EACCES, ""},
      {"access", "/proc/self/status", NOBODY, 0, ""},
      // exec and canonicalisation
      {"exec", "/proc/self/status", ROOT, EPERM, ""},
      {"exec", "/proc/self/exe", ROOT, 0, "R/bin/prog"},
      {"exec", "/proc/self/fd", ROOT, EISDIR, ""},
      {"exec", "/proc/self/fd/F/", ROOT, EISDIR, ""},
      {"exec", "/proc/self/fd/77", ROOT, ENOENT, ""},
      {"canonicalise", "/proc/self/exe/x", ROOT, ENOTDIR, ""},
      {"canonicalise", "/proc/self/exe", ROOT, 0, "R/bin/prog"},
      {"canonicalise", "/proc/self/root/etc", ROOT, 0, "R/etc"},
      {"canonicalise", "/proc/self/cwd/d", ROOT, 0, "R/work/d"},
      {"canonicalise", "/proc/self/cwd/d", NOBODY, EACCES, ""},
      {"canonicalise", "/proc/self/fd/F", ROOT, 0, "/proc/self/fd/F"},
      // chdir
      {"chdir", "/proc/self", ROOT, 0, "/proc/self"},
      {"chdir", "/proc/self/fd", NOBODY, EACCES, ""},
      {"chdir", "/proc/self/status", ROOT, ENOTDIR, ""},
      // Bad input: a name too long for a path.
      {"mkdir", "/proc/self/cwd/" + longName, ROOT, ENAMETOOLONG, ""},
      {"chdir", "/proc/self/fd/" + longName, ROOT, ENAMETOOLONG, ""},
  };
  for (const Case& c : cases) {
    const Answer answer = run(c.operation, c.path, c.user);
    // The path is cut to 40 characters to keep the 4100-letter name out of failure messages.
    const std::string label = std::string(c.operation) + " " + c.path.substr(0, 40) + " user " + std::to_string(c.user);
    EXPECT_EQ(answer.error, c.error) << label;
    // A row with error 0 and an empty out checks the error alone, as the successful access rows
    // do. A row that expects text must therefore spell it out.
    if (c.error == 0 && !c.out.empty()) {
      EXPECT_EQ(answer.out, path(expand(c.out))) << label;
    }
  }
}

// Exec of /proc/self/exe resolves to the file R/bin/prog, but here the answer keeps the
// descriptor's own name instead of R/work/file, and it comes with mode 4.
TEST_F(OwnProcProvider, ExecOfADescriptorExecutesTheDescriptorItself) {
  const Answer answer = run("exec", "/proc/self/fd/F", ROOT);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.mode, 4u);
  EXPECT_EQ(answer.out, path("/proc/self/fd/F"));
}

TEST_F(OwnProcProvider, ReadlinkCutsTheTextToTheSizeWithoutAZero) {
  // The link's text is "/work/file"; its first five bytes are "/work", and the count returned is 5
  // with no terminator in it.
  EXPECT_EQ(run("readlink", "/proc/self/fd/F", ROOT, 5).out, "/work");
  EXPECT_EQ(run("readlink", "/proc/self/exe", ROOT, 0).error, EINVAL);
  // A size of 2^31 copies the link's length.
  EXPECT_EQ(run("readlink", "/proc/self/exe", ROOT, std::size_t{1} << 31).out, "/bin/prog");
}

// The process's own calls about itself are permitted after it changed its user.
TEST_F(OwnProcProvider, TheProcessKeepsItsLinksAfterDroppingRoot) {
  // Giving up all three user ids cannot be undone, so a child does it and the parent stays root
  // for later tests. The child leaves through _exit, which skips the fixture's TearDown and the
  // test runner's own exit work.
  const pid_t child = fork();
  if (child == 0) {
    if (setresuid(NOBODY, NOBODY, NOBODY) != 0) _exit(100);
    // The child's one thread is the subject's.
    bench.context->threadId = static_cast<std::uint32_t>(gettid());
    // fork gave the child a new thread id, which the context copied from the parent does not hold,
    // so the id is set before the context is added.
    bench.threadManager->addContext(bench.context);
    // The table refuses this same name to NOBODY with EACCES while the process is root. Here the
    // asking user is the process's own, and the answer is expected.
    const Answer cwd = run("readlink", "/proc/self/cwd", geteuid());
    const Answer fd = run("readlink", "/proc/self/fd/F", geteuid());
    // The exit status tells which step failed: 100 for the change of user, 10 plus the errno for
    // cwd, 60 plus the errno for the descriptor, 1 for a wrong text. An EACCES, 13, shows as 23 or
    // 73.
    _exit(cwd.error != 0 ? 10 + cwd.error : fd.error != 0 ? 60 + fd.error : fd.out == "/work/file" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The message prints the raw wait status, where the exit code sits one byte up: exit code 23
  // reads as 5888.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(OwnProcProvider, StatOfProcIsTheWorldsProcWithTheHostsLinkCount) {
  int flag = 0;
  SyscallError error{&flag, nullptr};
  struct stat record = {};
  struct stat world = {};
  ASSERT_EQ(stat((root + "/proc").c_str(), &world), 0);
  EXPECT_EQ(SubjectLinuxProc::doStat64(getpid(), error, ROOT, "/proc", &record), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(record.st_ino, world.st_ino);
  // The host's count moves with its processes.
  EXPECT_GT(record.st_nlink, world.st_nlink);
  // The product file stands on cpuinfo; exe is the program file for stat, the link for lstat.
  ASSERT_EQ(SubjectLinuxProc::doStat64(getpid(), error, ROOT, "/proc/self/exe", &record), 0);
  struct stat programFile = {};
  ASSERT_EQ(stat((root + "/bin/prog").c_str(), &programFile), 0);
  EXPECT_EQ(record.st_ino, programFile.st_ino);
  // stat follows the link and is refused to this user; lstat below describes only the link, so the
  // same user gets an answer.
  EXPECT_EQ(SubjectLinuxProc::doStat64(getpid(), error, NOBODY, "/proc/self/exe", &record), EACCES);
  EXPECT_EQ(flag, 1);
  // The refused call left the flag at 1, so it is cleared by hand before the next call.
  flag = 0;
  ASSERT_EQ(SubjectLinuxProc::doLstat64(getpid(), error, NOBODY, "/proc/self/exe", &record), 0);
  EXPECT_TRUE(S_ISLNK(record.st_mode));
}

TEST_F(OwnProcProvider, WritesGoToTheHostFileOrAreRefused) {
  int flag = 0;
  SyscallError error{&flag, nullptr};
  EXPECT_EQ(SubjectLinuxProc::doPwrite(bench.context, getpid(), error, ROOT, "/proc/self/status", "x", 1, 0), EINVAL);
  EXPECT_EQ(flag, 1);
  flag = 0;
  // The host's sched file takes any write (it resets the statistics).
  EXPECT_EQ(SubjectLinuxProc::doPwrite(bench.context, getpid(), error, ROOT, "/proc/self/sched", "0\n", 2, 0), 2);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(SubjectLinuxProc::doPwrite(bench.context, getpid(), error, ROOT, "/proc/self", "x", 1, 0), EISDIR);
  flag = 0;
  // A write of 2^31 bytes to a file written to the host: the host's answer.
  const std::size_t huge = std::size_t{1} << 31;
  const int sched = open("/proc/self/sched", O_WRONLY);
  ASSERT_GE(sched, 0);
  const ssize_t host = pwrite(sched, "0\n", huge, 0);
  // Saved before close, which may change errno.
  const int hostErrno = errno;
  close(sched);
  const SyscallReturn result =
      SubjectLinuxProc::doPwrite(bench.context, getpid(), error, ROOT, "/proc/self/sched", "0\n", huge, 0);
  // The expected value is taken from the host at run time, so the test holds whether the kernel
  // refuses the size or accepts some of it. A refusal must arrive as flag 1 with the same errno, a
  // success as the same byte count.
  if (host < 0) {
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(result, hostErrno);
  } else {
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(result, host);
  }
}

// A name written to comm is the process's name with a newline among its first 15 bytes
// kept, as the kernel keeps it.
TEST_F(OwnProcProvider, ACommWriteNamesTheProcessWithItsNewline) {
  // PR_GET_NAME fills up to 16 bytes, the terminating zero included.
  char before[16] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, before), 0);
  int flag = 0;
  SyscallError error{&flag, nullptr};
  const struct {
    std::string written;
    std::string name;
  } rows[] = {{"worker\n", "worker\n"}, {"a\nb", "a\nb"}, {"sixteen-letters!\n", "sixteen-letters"}};
  // The return value is the whole length written, even when the name is cut: "sixteen-letters!\n"
  // has 17 bytes and returns 17, but the name keeps the first 15, which drops the "!" and the
  // newline. The name is read back through the program object, not through prctl.
  for (const auto& row : rows) {
    EXPECT_EQ(SubjectLinuxProc::doPwrite(bench.context, getpid(), error, ROOT, "/proc/self/comm", row.written.data(),
                                         row.written.size(), 0),
              static_cast<SyscallReturn>(row.written.size()));
    EXPECT_EQ(flag, 0);
    char name[16] = {};
    program->getProcessName(bench.context, name);
    EXPECT_EQ(std::string(name), row.name);
  }
  // The process's name outlives the fixture, so the old one is put back for the tests that follow.
  prctl(PR_SET_NAME, before);
}

// A negative offset, a name without emulation and the links the operation has no answer
// for are orderly failures.
TEST_F(OwnProcProvider, NamesWithoutAnAnswerFailInOrder) {
  int flag = 0;
  SyscallError error{&flag, nullptr};
  char buffer[16];
  // The calls run while this array is initialised, in row order, and share one flag that is not
  // cleared between them, so only the results are compared. The "chmod of status" row really runs
  // canonicalise. The stat row passes a null record, which works only as long as the name is
  // refused before a record is filled.
  struct {
    const char* label;
    SyscallReturn result;
    int expected;
  } rows[] = {
      {"negative pwrite offset",
       SubjectLinuxProc::doPwrite(bench.context, getpid(), error, ROOT, "/proc/self/sched", "x", 1, -1), EINVAL},
      {"negative pread offset", SubjectLinuxProc::doPread(getpid(), error, ROOT, "/proc/self/cmdline", buffer, 4, -4),
       EINVAL},
      {"rmdir of root", run("rmdir", "/proc/self/root", ROOT).error, ENOENT},
      {"chmod of status", run("canonicalise", "/proc/self/status", ROOT).error, EPERM},
      {"stat of a name without emulation",
       SubjectLinuxProc::doStat64(getpid(), error, ROOT, "/proc/self/oom_score_adj", nullptr), ENOENT},
  };
  for (const auto& row : rows) EXPECT_EQ(row.result, row.expected) << row.label;
  // statfs of /proc/sys/fs is proc's.
  flag = 0;
  struct statfs record = {};
  EXPECT_EQ(SubjectLinuxProc::doStatfs64(getpid(), error, ROOT, "/proc/sys/fs", &record), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(record.f_type, PROC_SUPER_MAGIC);
}

// The world's /proc is a plain directory under the temporary root and holds no status file, yet
// the record must carry proc's type and not that of the file system below the root.
TEST_F(OwnProcProvider, StatfsOfAFileIsProcs) {
  int flag = 0;
  SyscallError error{&flag, nullptr};
  struct statfs record = {};
  EXPECT_EQ(SubjectLinuxProc::doStatfs64(getpid(), error, ROOT, "/proc/self/status", &record), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(record.f_type, PROC_SUPER_MAGIC);
}

}  // namespace
