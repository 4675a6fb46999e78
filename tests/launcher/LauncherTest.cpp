/*
 * Starts the launcher as a child process under the emulator and compares its two output streams
 * and its exit status with tables of expected outcomes. A Launch describes the words, environment,
 * name and directory of one start; run turns it into a process, collect gathers the output, and
 * the result is an Outcome. The commands launched are small host programs whose output or exit
 * status reveals what the launcher passed on: its working directory, open descriptors, arguments
 * or environment.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The launcher is a ppc64 program and the host runs no foreign binaries by itself, so
// it is started through the emulator; the commands it runs are the host's own.
const char* const emulator = "/usr/bin/qemu-ppc64";
const char* const sysroot = "/usr/powerpc64-linux-gnu";
// The messages end with the system's own error text, so it is taken from strerror instead of being
// spelled out.
const std::string enoent = std::string(strerror(ENOENT)) + "\n";
const std::string usageText =
    "Usage: zindo [options] -- COMMAND [ARGUMENTS...]\n"
    "       zindo --help\n"
    "options:\n"
    "  -w <path>: set working directory to <path> (path is interpreted in relation to the Tarsel "
    "filesystem)\n";
const std::string noCommand = "Error: cannot find start of arguments\n" + usageText;

struct Outcome {
  std::string out, err;
  int status = -1;  // exit status, or -1 when the launcher did not exit normally
};

// One start of the launcher. It always starts with descriptors 10 and 31 open (on /dev/null).
struct Launch {
  Launch(std::vector<std::string> args, std::vector<std::string> environment = {}, std::string argv0 = "",
         std::string directory = "/")
      : args(std::move(args)),
        environment(std::move(environment)),
        argv0(std::move(argv0)),
        directory(std::move(directory)) {}
  std::vector<std::string> args;         // the launcher's words after its own name
  std::vector<std::string> environment;  // the launcher's whole environment, in its order
  std::string argv0;                     // the launcher's own name; empty: its path
  std::string directory;                 // working directory it starts in
};

// Drains both pipes until each reaches end of file.
void collect(int outFd, int errFd, Outcome& outcome) {
  // Both pipes are watched together. Reading one to its end first could hang, with the child
  // blocked on writing to the other once that is full.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "poll: " << strerror(errno);
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN, since a pipe whose writer has gone may report only a
      // hang-up; the read then returns 0. A finished pipe has descriptor -1, which poll ignores.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // End of file or a real error finishes this pipe, and collect closes the descriptor for
        // its caller. An interrupted read falls through and is tried again after the next poll.
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

Outcome run(const Launch& launch) {
  std::vector<std::string> words = {emulator, "-L", sysroot};
  if (!launch.argv0.empty()) {
    // The emulator's options must come before the program's path. This one sets the name the
    // launcher sees as its own; words after the path belong to the launcher.
    words.push_back("-0");
    words.push_back(launch.argv0);
  }
  words.push_back(VEXA_ZINDO_PATH);
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv, envp;
  // These pointers refer to the strings in words and in launch, so neither may change between here
  // and execve.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  // The emulator hands its environment to the program in reverse order.
  for (auto entry = launch.environment.rbegin(); entry != launch.environment.rend(); ++entry)
    envp.push_back(const_cast<char*>(entry->c_str()));
  envp.push_back(nullptr);

  Outcome outcome;
  int outPipe[2], errPipe[2];
  // The close-on-exec flag keeps the original pipe ends out of the launcher. The copies made by
  // dup2 do not inherit the flag, so 1 and 2 stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return outcome;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    // The pipe ends are copied to 1 and 2 before 10 and 31 are overwritten, as a pipe end may
    // itself have one of those numbers. Failures leave through _exit, which does not flush output
    // buffers copied from the parent; 126 and 127 are distinct from the statuses the tables
    // expect.
    if (null < 0 || dup2(null, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0) _exit(126);
    if (dup2(null, 31) != 31 || dup2(null, 10) != 10) _exit(126);
    if (chdir(launch.directory.c_str()) != 0) _exit(126);
    execve(emulator, argv.data(), envp.data());
    _exit(127);
  }
  // While the parent holds a write end open, the read end never reports end of file and collect
  // would wait forever.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    close(outPipe[0]);
    close(errPipe[0]);
    return outcome;
  }
  // Output is drained before waiting, because a child stuck on a full pipe would never exit.
  collect(outPipe[0], errPipe[0], outcome);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// A directory of its own, empty, removed at the end.
class EmptyDirectory {
 public:
  EmptyDirectory() {
    char pattern[] = "/tmp/zindoTest.XXXXXX";
    // A failed mkdtemp leaves the path empty, which the user of this class has to check.
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~EmptyDirectory() { rmdir(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// As the last command of a shell, this makes the exit status the answer: 0 when descriptor 31 is
// open, 1 when it is closed.
const std::string fd31IsOpen = "test -e /proc/self/fd/31";

TEST(Launcher, CommandLine) {
  // Serves as the working directory for commands such as "ls" that are given without a slash. No
  // file of that name exists there, so a start could succeed only through a search of PATH.
  EmptyDirectory empty;
  ASSERT_FALSE(empty.path().empty());
  // The shell prints its own argument list with the zero bytes turned into bars, which shows where
  // each word ends. The check of descriptor 31 then sets the status, so the -F31 behind the -- is
  // seen to have had no effect.
  const std::string shArgv = "/usr/bin/tr '\\0' '|' </proc/$$/cmdline; " + fd31IsOpen;
  struct Row {
    const char* what;
    Launch launch;
    Outcome expected;
  };
  // The -f and -F numbers are hexadecimal, so 1f is 31 and a is 10, while -D is decimal.
  // 4294967327 is 2^32 + 31 and would turn into 31 if it were cut to 32 bits. Usage and a missing
  // command exit with 0, a bad working directory with 1 and a failed start with 2.
  const std::vector<Row> rows = {
      {"directory as the next word", {{"-w", "/tmp", "--", "/bin/pwd"}}, {"/tmp\n", "", 0}},
      {"directory joined to -w", {{"-w/tmp", "--", "/bin/pwd"}}, {"/tmp\n", "", 0}},
      {"a later -w replaces an earlier one",
       {{"-w", "/nonexistent", "-w", "/tmp", "--", "/bin/pwd"}},
       {"/tmp\n", "", 0}},
      {"-w consumes the --", {{"-w", "--", "/bin/pwd"}}, {"", noCommand, 0}},
      {"no --", {{"/bin/pwd"}}, {"", noCommand, 0}},
      {"-- is the last word", {{"-w", "/tmp", "--"}}, {"", noCommand, 0}},
      {"a final -w", {{"-w"}}, {"", noCommand, 0}},
      {"no words at all", {{}}, {"", noCommand, 0}},
      {"usage shows its own name whatever the launcher is called",
       {{"--help", "--", "/bin/true"}, {}, "/opt/elsewhere/launch"},
       {"", usageText, 0}},
      {"--help before -- stops at once", {{"--help", "--", "/bin/true"}}, {"", usageText, 0}},
      {"--help after -- is the command",
       {{"--", "--help"}, {}, "", empty.path()},
       {"", "Error: failed to execute command --help: " + enoent, 2}},
      {"the harness leaves 31 open", {{"--", "/bin/sh", "-c", fd31IsOpen}}, {"", "", 0}},
      {"-f1f closes 31", {{"-f1f", "--", "/bin/sh", "-c", fd31IsOpen}}, {"", "", 1}},
      {"-D31 closes 31", {{"-D31", "--", "/bin/sh", "-c", fd31IsOpen}}, {"", "", 1}},
      {"-F1f closes 31", {{"-F1f", "--", "/bin/sh", "-c", fd31IsOpen}}, {"", "", 1}},
      {"-Fa closes 10 and leaves 0 open",
       {{"-Fa", "--", "/bin/sh", "-c", "test ! -e /proc/self/fd/10 && test -e /proc/self/fd/0"}},
       {"", "", 0}},
      {"a descriptor number beyond int closes nothing",
       {{"-D4294967327", "--", "/bin/sh", "-c", fd31IsOpen}},
       {"", "", 0}},
      {"a closed descriptor is closed silently", {{"-D999", "--", "/bin/sh", "-c", fd31IsOpen}}, {"", "", 0}},
      {"-f without digits closes 0", {{"-f", "--", "/bin/sh", "-c", "test -e /proc/self/fd/0"}}, {"", "", 1}},
      {"the launcher's own name is scanned", {{"--", "/bin/sh", "-c", fd31IsOpen}, {}, "-F1f"}, {"", "", 1}},
      {"words after -- reach the command unchanged and are not scanned",
       {{"--", "/bin/sh", "-c", shArgv, "-F31", "-w", "/nonexistent", "--", "--help"}},
       {"/bin/sh|-c|" + shArgv + "|-F31|-w|/nonexistent|--|--help|", "", 0}},
      {"a directory that cannot be set",
       {{"-w", "/nonexistent", "--", "/bin/pwd"}},
       {"", "Error: failed to set working directory to /nonexistent: " + enoent, 1}},
      {"no search of PATH",
       {{"--", "ls"}, {"PATH=/bin:/usr/bin", "VEXA_SUBJECT_PATH=/bin:/usr/bin"}, "", empty.path()},
       {"", "Error: failed to execute command ls: " + enoent, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome outcome = run(row.launch);
    EXPECT_EQ(outcome.out, row.expected.out);
    EXPECT_EQ(outcome.err, row.expected.err);
    EXPECT_EQ(outcome.status, row.expected.status);
  }
}

// VEXA_SUBJECT_ is stripped from a name, names starting with VEXA_LAUNCHED are dropped, other
// VEXA_ variables pass, and everything else is removed. The command is env, which prints what it
// was given one entry to a line.
TEST(Launcher, Environment) {
  struct Row {
    const char* what;
    std::vector<std::string> given, seen;
  };
  const std::vector<Row> rows = {
      {"subject PATH replaces the launcher's own", {"PATH=/bin", "VEXA_SUBJECT_PATH=/usr/bin"}, {"PATH=/usr/bin"}},
      {"subject HOME", {"VEXA_SUBJECT_HOME=/home/u"}, {"HOME=/home/u"}},
      {"other VEXA_ variables pass unchanged", {"VEXA_CFG_X=1"}, {"VEXA_CFG_X=1"}},
      {"VEXA_LAUNCHED and longer names are dropped", {"VEXA_LAUNCHED=YES", "VEXA_LAUNCHEDX=1"}, {}},
      {"variables outside VEXA_ are dropped", {"FOO=bar", "VEXAFOO=1", "vexa_cfg=1"}, {}},
      {"no VEXA_ variables leave an empty environment", {}, {}},
      {"order is kept",
       {"VEXA_CFG_B=2", "HOME=/root", "VEXA_SUBJECT_TERM=vt100", "VEXA_LAUNCHED=YES", "VEXA_SUBJECT_A=1",
        "VEXA_CFG_A=1"},
       {"VEXA_CFG_B=2", "TERM=vt100", "A=1", "VEXA_CFG_A=1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Launch launch({"--", "/usr/bin/env"}, row.given);
    std::string expected;
    // The entries are joined in the order listed and compared as one text, so a change of order
    // fails as well as a missing or extra variable.
    for (const std::string& entry : row.seen) expected += entry + "\n";
    const Outcome outcome = run(launch);
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
  }
}

}  // namespace
