// Init's /proc provider over a fixture of the host's /proc/1 (SyscallLinks::procDirectory)
// under a temporary world root: one table of operation, name and user against the error or
// the answer, the writes, the stat family, the contents at open and per read, a listing,
// and the names it has no answer for (logged, never an internal error).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux/TargetLinuxProc.h"

namespace procInitProviderTest {

namespace {

// Runs the operations of TargetLinuxProc on names of process 1 against a small /proc/1 built in a
// temporary world. The fixture creates the files, points SyscallLinks::procDirectory at them and
// puts one open descriptor into the subject's table, all before an operation is called. An
// operation reports failure through the flag behind SyscallError and then returns the error
// number; otherwise its return value or buffer is the answer. The large table reaches the
// operations by name through a helper that folds both outcomes into one value, while the other
// tests call them directly and check the flag themselves.
constexpr uid_t ROOT = 0;
// Stands for a user other than root, to whom many of the names below are refused.
constexpr uid_t NOBODY = 65534;

// The world R holds sbin/init-prog (init's program) and etc/tty; the host's /proc is
// R/hostproc (P), whose 1/ has exe -> /sbin/init-prog, cwd -> /host/work, root -> /,
// fd/0 -> /etc/tty (inside the world), fd/1 -> /gone/file (not), its text files and a task
// directory.
class InitProcProvider : public WorldFixture {
 protected:
  // An ASSERT that fails here ends SetUp alone; the test body is then skipped, but TearDown still
  // runs, so it has to cope with a half-built fixture.
  void SetUp() override {
    WorldFixture::SetUp();
    bench.registerWithThreadManager();
    makeDirectory("sbin");
    makeDirectory("etc");
    makeDirectory("hostproc/1/fd");
    makeDirectory("hostproc/1/task/1");
    makeDirectory("hostproc/1/attr");
    writeFile("sbin/init-prog", "INIT PROGRAM");
    writeFile("etc/tty", "");
    // The targets are absolute paths without the world root. An answer such as R/sbin/init-prog
    // therefore shows that the provider placed the target inside the world instead of letting the
    // host follow the link.
    makeLink("/sbin/init-prog", "hostproc/1/exe");
    // This target appears in no answer: the cases expect cwd to be the world root, whatever the
    // host's link says.
    makeLink("/host/work", "hostproc/1/cwd");
    makeLink("/", "hostproc/1/root");
    makeLink("/etc/tty", "hostproc/1/fd/0");
    makeLink("/gone/file", "hostproc/1/fd/1");
    // The length is given because a string made from the literal alone would end at its first zero
    // byte. For environ below it is 10 + 1 + 9 + 1 = 21.
    writeFile("hostproc/1/cmdline", std::string("/bin/bash\0-c\0run\0", 18));
    writeFile("hostproc/1/environ", std::string("HOME=/root\0PATH=/bin\0", 21));
    writeFile("hostproc/1/status", "Name:\tbash\nState:\tS (sleeping)\nTgid:\t1\nPid:\t1\nPPid:\t0\n");
    writeFile("hostproc/1/sched", "bash (1, #threads: 1)\n");
    writeFile("hostproc/1/attr/current", "unconfined\n");
    // A member, not a local, because procDirectory keeps a pointer to its characters; the string
    // must not change while that pointer is in use.
    proc = root + "/hostproc";
    savedDirectory = SyscallLinks::procDirectory;
    SyscallLinks::procDirectory = proc.c_str();
    // An open descriptor of this process, which the descriptor lookup of the resolvers finds.
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
    // Sized before installEntry adds the row for file. The cases use 999, above this size, as a
    // descriptor that is not open.
    table->resize(128);
    // A real descriptor, whose number is known only now; the cases write it as F.
    file = open((root + "/etc/tty").c_str(), O_RDONLY);
    ASSERT_GE(file, 0);
    table->installEntry(file, FDT_NATIVE, (root + "/etc/tty").c_str());
    table->entryOf(file)->pathIsFixed = 1;
  }
  void TearDown() override {
    close(file);
    // Put back before the fixture is destroyed, since the pointer installed by SetUp would dangle
    // once proc is gone.
    SyscallLinks::procDirectory = savedDirectory;
    WorldFixture::TearDown();
  }
  // A failed ASSERT returns from this function alone: the test is marked as failed, but the caller
  // goes on.
  void writeFile(const std::string& relative, const std::string& text) {
    const int fd = open((root + "/" + relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << relative;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  // Returns at most 256 bytes. If the file cannot be opened, read fails on descriptor -1 and the
  // result is an empty string.
  std::string readFile(const std::string& relative) {
    char text[256] = {};
    const int fd = open((root + "/" + relative).c_str(), O_RDONLY);
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    return std::string(text, got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  // "F" behind "fd/" stands for this process's open descriptor; "R" and "P" in front of an
  // answer for the world root and the host's /proc.
  std::string path(std::string text) const {
    // With descriptor 7, "/proc/1/fd/F/x" becomes "/proc/1/fd/7/x": position at + 3 is the F, and
    // one character is replaced. Names without "fd/F" pass unchanged.
    const std::size_t at = text.find("fd/F");
    if (at != std::string::npos) text.replace(at + 3, 1, std::to_string(file));
    return text;
  }
  // "P/1/task" becomes the host's /proc followed by "/1/task". An expected text that really starts
  // with a capital P cannot be written in the table, as it would be expanded too.
  std::string answer(const std::string& text) const {
    if (text.compare(0, 1, "P") == 0) return proc + text.substr(1);
    return expand(text);
  }

  struct Answer {
    int error;  // 0: done, out holds the answer
    std::string out;
  };
  // The operation has to match one of the names below exactly. A name that matches none calls
  // nothing and comes back as error 0 with empty text.
  Answer run(const std::string& operation, const std::string& named, uid_t user) {
    const std::string p = path(named);
    int flag = 0;
    SyscallError error{&flag, nullptr};
    // Zero-filled, so an operation that succeeds without writing an answer, such as access, yields
    // an empty string.
    char out[4096] = {};
    SyscallReturn result = 0;
    using Resolver = SyscallReturn (*)(pid_t, SyscallError, uid_t, const char*, char*, std::size_t);
    // These operations share one signature and leave a zero-terminated path in out, so one loop
    // can serve them.
    const struct {
      const char* name;
      Resolver resolver;
    } resolvers[] = {{"chdir", &TargetLinuxProc::doChdir},
                     {"unlink", &TargetLinuxProc::doUnlink},
                     {"mkdir", &TargetLinuxProc::doMkdir},
                     {"rmdir", &TargetLinuxProc::doRmdir},
                     {"mknod", &TargetLinuxProc::doMknod},
                     {"symlink", &TargetLinuxProc::doNewpathSymlink},
                     {"rename old", &TargetLinuxProc::doOldpathRename},
                     {"rename new", &TargetLinuxProc::doNewpathRename},
                     {"link old", &TargetLinuxProc::doOldpathLink},
                     {"link new", &TargetLinuxProc::doNewpathLink},
                     {"canonicalise", &TargetLinuxProc::canonicaliseSubjectProcPath},
                     {"exec", &TargetLinuxProc::makeExecPath}};
    bool text = false;
    for (const auto& r : resolvers)
      if (operation == r.name) result = r.resolver(1, error, user, p.c_str(), out, sizeof out);
    // readlink and pread return a length instead of ending the text with a zero, hence the text
    // flag.
    if (operation == "readlink") {
      result = TargetLinuxProc::doReadlink(1, error, user, p.c_str(), out, sizeof out);
      text = true;
    } else if (operation == "pread") {
      result = TargetLinuxProc::doPread(1, error, user, p.c_str(), out, sizeof out, 0);
      text = true;
    } else if (operation == "access") {
      result = TargetLinuxProc::doAccess(1, error, user, p.c_str(), F_OK, 0);
    }
    // Tested before result is used as a length: on failure the same variable holds the positive
    // error number.
    if (flag != 0) return {static_cast<int>(result), ""};
    // Building from the length keeps zero bytes inside the answer; cmdline would otherwise end
    // after "/bin/bash".
    return {0, text ? std::string(out, static_cast<std::size_t>(result)) : std::string(out)};
  }

  syscallbench::Bench bench;
  // Path of the made-up /proc, and the storage that procDirectory points into during a test.
  std::string proc;
  const char* savedDirectory = nullptr;
  // Stays -1 until SetUp has opened it; close(-1) merely fails.
  int file = -1;
};

// Two views of one place: readlink of cwd gives "/", the world as the subject sees it, and
// canonicalise gives R, the host's path. The user counts per operation, not per name: NOBODY may
// exec and read exe but not read its link. fd/1 is ENOENT since its target is not in the world.
// Where two errors could apply, the user comes first: unlink of fd/F is EPERM for root and EACCES
// for NOBODY.
TEST_F(InitProcProvider, EachOperationOnEachKindOfName) {
  const struct Case {
    const char* operation;
    const char* path;
    uid_t user;
    int error;
    std::string out;  // "R": the world root, "P": the host's /proc
  } cases[] = {
      // Its links: root's only; cwd and root are the world root.
      {"readlink", "/proc/1/cwd", ROOT, 0, "/"},
      {"readlink", "/proc/1/cwd", NOBODY, EACCES, ""},
      {"readlink", "/proc/1/root", ROOT, 0, "/"},
      {"readlink", "/proc/1/root", NOBODY, EACCES, ""},
      {"readlink", "/proc/1/exe", ROOT, 0, "/sbin/init-prog"},
      {"readlink", "/proc/1/exe", NOBODY, EACCES, ""},
      {"readlink", "/proc/1/fd/0", ROOT, 0, "/etc/tty"},
      {"readlink", "/proc/1/fd/0", NOBODY, EACCES, ""},
      {"readlink", "/proc/1/fd/1", ROOT, ENOENT, ""},
      {"readlink", "/proc/1/fd/0/x", ROOT, EACCES, ""},
      {"readlink", "/proc/1/status", ROOT, EINVAL, ""},
      // Changing into its names.
      {"chdir", "/proc/1/cwd", ROOT, EACCES, ""},
      {"chdir", "/proc/1/task", NOBODY, 0, "P/1/task"},
      {"chdir", "/proc/1/status", ROOT, ENOTDIR, ""},
      {"chdir", "/proc/1/fd", NOBODY, EACCES, ""},
      // The name operations: below cwd is below the world root.
      {"mkdir", "/proc/1/cwd/x", ROOT, 0, "R/x"},
      {"mkdir", "/proc/1/cwd/x", NOBODY, EACCES, ""},
      {"rename new", "/proc/1/cwd/y", ROOT, 0, "R/y"},
      {"mkdir", "/proc/1/status", ROOT, EEXIST, ""},
      {"mkdir", "/proc/1/attr/x", ROOT, ENOENT, ""},
      {"unlink", "/proc/1/status", ROOT, EACCES, ""},
      {"unlink", "/proc/1/cwd/", ROOT, ENOTDIR, ""},
      {"unlink", "/proc/1/fd/", ROOT, EISDIR, ""},
      {"unlink", "/proc/1/fd/F", ROOT, EPERM, ""},
      {"unlink", "/proc/1/fd/F", NOBODY, EACCES, ""},
      {"unlink", "/proc/1/fd/F/", ROOT, ENOTDIR, ""},
      {"unlink", "/proc/1/fd/F/x", ROOT, EACCES, ""},
      {"mkdir", "/proc/1/fd/999", ROOT, ENOENT, ""},
      {"link new", "/proc/1/fd/999", ROOT, EXDEV, ""},
      {"rmdir", "/proc/1/task", ROOT, EACCES, ""},
      {"rmdir", "/proc/1/fd/F", ROOT, ENOTDIR, ""},
      {"rename old", "/proc/1/cwd", ROOT, EXDEV, ""},
      {"rename old", "/proc/1/exe", ROOT, EACCES, ""},
      {"link old", "/proc/1/cwd/", ROOT, EPERM, ""},
      {"symlink", "/proc/1/exe/x", ROOT, ENOTDIR, ""},
      // The objects the names stand for, and what an exec of them runs.
      {"canonicalise", "/proc/1/root/etc", ROOT, 0, "R/etc"},
      {"canonicalise", "/proc/1/cwd", ROOT, 0, "R"},
      {"canonicalise", "/proc/1/root", NOBODY, EACCES, ""},
      {"canonicalise", "/proc/1/fd/0", NOBODY, 0, "P/1/fd/0"},
      {"canonicalise", "/proc/1/fd/1", ROOT, ENOENT, ""},
      {"exec", "/proc/1/exe", NOBODY, 0, "R/sbin/init-prog"},
      {"exec", "/proc/1/status", ROOT, EACCES, ""},
      {"exec", "/proc/1/fd/0", ROOT, EACCES, ""},
      {"exec", "/proc/1/cwd", ROOT, EACCES, ""},
      // Reads: its own texts unchanged, its program, directories.
      {"pread", "/proc/1/cmdline", NOBODY, 0, std::string("/bin/bash\0-c\0run\0", 18)},
      {"pread", "/proc/1/environ", NOBODY, 0, std::string("HOME=/root\0PATH=/bin\0", 21)},
      {"pread", "/proc/1/attr/current", NOBODY, 0, "unconfined\n"},
      {"pread", "/proc/1/exe", NOBODY, 0, "INIT PROGRAM"},
      {"pread", "/proc/1/root/etc/tty", NOBODY, 0, ""},
      {"pread", "/proc/1/cwd", ROOT, EISDIR, ""},
      {"pread", "/proc/1/task", ROOT, EISDIR, ""},
      {"pread", "/proc/1/fd/1", ROOT, ENOENT, ""},
      {"access", "/proc/1/exe", NOBODY, 0, ""},
      {"access", "/proc/1/root/etc", NOBODY, 0, ""},
      {"access", "/proc/1/root/missing", NOBODY, ENOENT, ""},
      {"access", "/proc/1/fd/1", ROOT, ENOENT, ""},
      // Hidden names do not exist.
      {"readlink", "/proc/kcore", ROOT, ENOENT, ""},
  };
  // The cases change nothing in the fixture: the name operations return the path to act on and do
  // not act themselves, so the order of rows does not matter.
  for (const Case& c : cases) {
    const Answer got = run(c.operation, c.path, c.user);
    EXPECT_EQ(got.error, c.error) << c.operation << " " << c.path << " as " << c.user << ": " << got.out;
    // Compared on success alone; run returns no text with an error.
    if (c.error == 0) EXPECT_EQ(got.out, answer(c.out)) << c.operation << " " << c.path << " as " << c.user;
  }
}

// Its program's link unreadable, or naming a file outside the world: EACCES, even for root.
TEST_F(InitProcProvider, AProgramOutsideTheWorldIsNotShown) {
  char out[256];
  for (const char* target : {"", "/outside/prog"}) {
    // The old link has to go first, as a symbolic link cannot be made over an existing name.
    ASSERT_EQ(::unlink((root + "/hostproc/1/exe").c_str()), 0);
    // Without a target text no link is made, and exe is then missing altogether.
    if (target[0] != '\0') makeLink(target, "hostproc/1/exe");
    int flag = 0;
    EXPECT_EQ(TargetLinuxProc::doReadlink(1, SyscallError{&flag, nullptr}, ROOT, "/proc/1/exe", out, sizeof out), EACCES)
        << target;
    EXPECT_EQ(flag, 1) << target;
    // Makes a link again after the round without one, so that the unlink at the start of the next
    // round has something to remove.
    if (target[0] == '\0') makeLink("/sbin/init-prog", "hostproc/1/exe");
  }
}

// Nothing of init may be written but sched; its times never change.
TEST_F(InitProcProvider, OnlySchedIsWritten) {
  // The refusal depends on the name, not on the file: mountinfo, net/tcp and oom_adj are not in
  // the fixture, yet give EINVAL or EACCES and not ENOENT. Even root is refused.
  const struct {
    const char* path;
    int error;
  } refused[] = {{"/proc/1/status", EINVAL},      {"/proc/1/cmdline", EINVAL}, {"/proc/1/net/tcp", EINVAL},
                 {"/proc/1/mountinfo", EINVAL},   {"/proc/1/attr/current", EACCES}, {"/proc/1/cwd", EACCES},
                 {"/proc/1/fd/0", EACCES},        {"/proc/1/task", EACCES},    {"/proc/1/oom_adj", EACCES}};
  for (const auto& r : refused) {
    int flag = 0;
    EXPECT_EQ(TargetLinuxProc::doPwrite(nullptr, 1, SyscallError{&flag, nullptr}, ROOT, r.path, "1\n", 2, 0), r.error)
        << r.path;
    EXPECT_EQ(flag, 1) << r.path;
  }
  // The error alone would not show that nothing was written, so the file is read back.
  EXPECT_EQ(readFile("hostproc/1/attr/current"), "unconfined\n");
  int flag = 0;
  // One byte at offset 0; the return value is the number of bytes written.
  EXPECT_EQ(TargetLinuxProc::doPwrite(nullptr, 1, SyscallError{&flag, nullptr}, ROOT, "/proc/1/sched", "0", 1, 0), 1);
  EXPECT_EQ(flag, 0);
  // The first byte changes and the rest stays, so "bash" becomes "0ash": the write does not
  // truncate the file.
  EXPECT_EQ(readFile("hostproc/1/sched"), "0ash (1, #threads: 1)\n");

  const std::uint64_t times[2] = {1, 2};
  for (const char* name : {"/proc/1/status", "/proc/1/cwd", "/proc/1/root/etc", "/proc/1/exe"}) {
    for (int call = 0; call < 3; ++call) {
      // The flag is set on failure and not cleared by this code elsewhere, so each call needs a
      // fresh 0 for the check below to mean something.
      flag = 0;
      SyscallError error{&flag, nullptr};
      // Covers given times and null, which to the Linux calls means the present time; neither form
      // is let through.
      const SyscallReturn result = call == 0   ? TargetLinuxProc::doUtime(1, error, ROOT, name, times)
                                   : call == 1 ? TargetLinuxProc::doUtimes(1, error, ROOT, name, nullptr)
                                               : TargetLinuxProc::doUtimens(1, error, ROOT, name, nullptr, 0);
      EXPECT_EQ(result, EACCES) << name << " " << call;
      EXPECT_EQ(flag, 1);
    }
  }
}

TEST_F(InitProcProvider, TheStatFamily) {
  struct stat expected;
  struct stat status;
  int flag = 0;
  SyscallError error{&flag, nullptr};
  // cwd and root alone are their links with size 1, for anyone.
  for (uid_t user : {ROOT, NOBODY}) {
    ASSERT_EQ(TargetLinuxProc::doLstat64(1, error, user, "/proc/1/cwd", &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    // One is the length of "/", the target that readlink gives for both names.
    EXPECT_EQ(status.st_size, 1);
  }
  // The host's own stat of the same file supplies the inode. An equal number shows that the name
  // led to that very file and not to the link.
  ASSERT_EQ(stat((root + "/etc").c_str(), &expected), 0);
  ASSERT_EQ(TargetLinuxProc::doStat64(1, error, ROOT, "/proc/1/root/etc", &status), 0);
  EXPECT_EQ(status.st_ino, expected.st_ino);
  // With something behind it, cwd is followed even by lstat, and for NOBODY as well.
  ASSERT_EQ(TargetLinuxProc::doLstat64(1, error, NOBODY, "/proc/1/cwd/etc", &status), 0);
  EXPECT_EQ(status.st_ino, expected.st_ino);
  ASSERT_EQ(stat((root + "/sbin/init-prog").c_str(), &expected), 0);
  ASSERT_EQ(TargetLinuxProc::doStat64(1, error, ROOT, "/proc/1/exe", &status), 0);
  EXPECT_EQ(status.st_ino, expected.st_ino);
  // lstat describes the link and is open to NOBODY, while stat has to follow it and is refused to
  // the same user below.
  ASSERT_EQ(TargetLinuxProc::doLstat64(1, error, NOBODY, "/proc/1/exe", &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  // One flag serves all calls above, so a failure in any of them would still show here.
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(TargetLinuxProc::doStat64(1, error, NOBODY, "/proc/1/cwd", &status), EACCES);
  EXPECT_EQ(TargetLinuxProc::doStat64(1, error, NOBODY, "/proc/1/exe", &status), EACCES);
  EXPECT_EQ(TargetLinuxProc::doStat64(1, error, ROOT, "/proc/1/fd/1", &status), ENOENT);
  EXPECT_EQ(flag, 1);
  // Cleared after the failures above, so that the next check speaks for doStatfs64 alone.
  flag = 0;
  char record[120];
  EXPECT_EQ(TargetLinuxProc::doStatfs64(1, error, NOBODY, "/proc/1/root/etc", record), 0);
  EXPECT_EQ(flag, 0);
}

// The state files are made at open, as for a process that is not this one (the host's
// name stays); the texts passed through have no contents at open.
TEST_F(InitProcProvider, ContentsAtOpenAndAListing) {
  int flag = 0;
  SyscallError error{&flag, nullptr};
  // With a null data pointer the call merely asks: 0 means the file's contents are made at open,
  // -1 that it has none then. The -1 is no error, as the flag, still 0 further down, shows.
  EXPECT_EQ(TargetLinuxProc::doOpen(1, error, ROOT, "/proc/1/status", nullptr), 0);
  EXPECT_EQ(TargetLinuxProc::doOpen(1, error, ROOT, "/proc/1/cmdline", nullptr), -1);
  EXPECT_EQ(TargetLinuxProc::doOpen(1, error, ROOT, "/proc/1/exe", nullptr), -1);
  char* data = nullptr;
  const SyscallReturn length = TargetLinuxProc::doOpen(1, error, NOBODY, "/proc/1/status", &data);
  ASSERT_EQ(flag, 0);
  ASSERT_GT(length, 0);
  // The buffer belongs to the caller and is freed with delete[]. Holding it here also lets data be
  // passed to another call without losing it.
  const std::unique_ptr<char[]> contents(data);
  // rfind from position 0 can match at the start alone, so this checks the first line without
  // searching the rest.
  EXPECT_EQ(std::string(contents.get(), static_cast<std::size_t>(length)).rfind("Name:\tbash\n", 0), 0u);
  // An unreadable host file fails the open with its errno.
  EXPECT_EQ(TargetLinuxProc::doOpen(1, error, ROOT, "/proc/1/stat", &data), ENOENT);
  EXPECT_EQ(flag, 1);

  flag = 0;
  // The listing takes an open descriptor of the host's directory as well as the name, so the test
  // has to open it itself.
  const int task = open((proc + "/1/task").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(task, 0);
  char records[4096];
  const SyscallReturn bytes = TargetLinuxProc::doGenericGetdents(1, error, ROOT, "/proc/1/task", task, records,
                                                                 sizeof records, true);
  // Closed before the assertions, which may leave the test early.
  close(task);
  ASSERT_EQ(flag, 0);
  bool found = false;
  // Records have different lengths. In the Linux 64-bit layout the length is two bytes at offset
  // 16 and the name starts at 19, after one byte for the type; adding the length leads to the next
  // record.
  for (SyscallReturn at = 0; at < bytes;) {
    std::uint16_t size;
    // Copied because a position in a char array need not be aligned for a 16-bit read.
    std::memcpy(&size, records + at + 16, sizeof size);
    found = found || std::strcmp(records + at + 19, "1") == 0;
    at += size;
  }
  EXPECT_TRUE(found);
}

// A program's path reaches the names without an answer and a negative offset: each is
// logged and fails (ENOENT, EINVAL); the program goes on.
TEST_F(InitProcProvider, TheUnservedCasesAreLoggedAndFail) {
  ::testing::internal::CaptureStderr();
  // The calls pass 8 or 64 as the size, so none can write past the end.
  char buffer[64];
  struct stat status;
  const struct {
    const char* what;
    // The lambdas capture nothing and so convert to a plain function pointer. Each uses the
    // arguments it needs and ignores the rest.
    SyscallReturn (*call)(SyscallError error, char* buffer, struct stat* status);
    int errorNumber;
  } cases[] = {
      {"pread of a file made at open",
       [](SyscallError e, char* b, struct stat*) { return TargetLinuxProc::doPread(1, e, ROOT, "/proc/1/status", b, 8, 0); },
       ENOENT},
      {"a negative offset",
       [](SyscallError e, char* b, struct stat*) { return TargetLinuxProc::doPread(1, e, ROOT, "/proc/1/cmdline", b, 8, -1); },
       EINVAL},
      {"stat of a name without emulation",
       [](SyscallError e, char*, struct stat* s) { return TargetLinuxProc::doStat64(1, e, ROOT, "/proc/1/personality", s); },
       ENOENT},
      {"readlink of the product file",
       [](SyscallError e, char* b, struct stat*) {
         return TargetLinuxProc::doReadlink(1, e, ROOT, "/proc/1/brannok-vexa", b, 8);
       },
       ENOENT},
      {"canonicalise of a file",
       [](SyscallError e, char* b, struct stat*) {
         return TargetLinuxProc::canonicaliseSubjectProcPath(1, e, ROOT, "/proc/1/status", b, 64);
       },
       ENOENT},
      {"mkdir below fdinfo",
       [](SyscallError e, char* b, struct stat*) { return TargetLinuxProc::doMkdir(1, e, ROOT, "/proc/1/fdinfo/x", b, 64); },
       ENOENT},
      {"a listing of a file",
       [](SyscallError e, char* b, struct stat*) {
         // The descriptor is -1, yet the error is ENOENT and not EBADF: the name is turned down
         // before the descriptor matters.
         return TargetLinuxProc::doGenericGetdents(1, e, ROOT, "/proc/1/status", -1, b, 64, true);
       },
       ENOENT},
  };
  // That the loop reaches its end is part of the test: an operation that stopped the process would
  // take the remaining cases with it.
  for (const auto& c : cases) {
    int flag = 0;
    EXPECT_EQ(c.call(SyscallError{&flag, nullptr}, buffer, &status), c.errorNumber) << c.what;
    EXPECT_EQ(flag, 1) << c.what;
  }
  // Ends the capture and returns all the text at once, so it has to follow the last call and can
  // be taken one time only.
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The message names both the operation and the path, which lets a reader of the log find the
  // call.
  EXPECT_NE(log.find("TargetLinuxProc::doPread: File '/proc/1/status' not yet emulated"), std::string::npos);
  EXPECT_NE(log.find("Reached a section of a function which has not yet been implemented."), std::string::npos);
  EXPECT_NE(log.find("TargetLinuxProc::doStat64: File '/proc/1/personality' not yet emulated"), std::string::npos);
}

}  // namespace

}  // namespace procInitProviderTest
