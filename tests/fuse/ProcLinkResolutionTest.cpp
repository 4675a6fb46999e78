// The process links as the /proc descriptors ask for them: one table over a process whose
// kind and state the test sets, and the host-path routines that show link targets.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/ProcPeerExchange.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Checks how /proc link paths are resolved to host paths, and how link targets are shown with the
// world root removed. SetUp builds a small world, moves the working directory into it and records
// one open directory in the descriptor table; the tests then resolve paths against a
// ProcessInformation whose kind and state they choose. Requests to another process's translator go
// through a replaceable function pointer, so a recording channel can script the replies. Tests
// that must drop root do so in a forked child and report through its exit status.
constexpr std::uint64_t NO_ERROR = 0;

class ProcLinkResolution : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    bench.registerWithThreadManager();
    makeDirectory("work/d/sub");
    makeDirectory("bin");
    makeFile("bin/prog");
    // The cwd rows depend on this: /proc/self/cwd/d is expected to become R/work/d.
    ASSERT_EQ(chdir((root + "/work").c_str()), 0);
    program = new Fuse((root + "/bin/prog").c_str());
    // theFuse is a global shared with the code under test, so the old value is kept for TearDown
    // to put back.
    savedFuse = theFuse;
    theFuse = program;
    directory = open((root + "/work/d").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
    // Room for 128 entries puts descriptor 99, which a row below expects to fail with ENOENT,
    // inside the table's range.
    table->resize(128);
    table->installEntry(directory, FDT_NATIVE, (root + "/work/d").c_str());
    table->entryOf(directory)->pathIsFixed = 1;
  }
  void TearDown() override {
    close(directory);
    // Restored before the delete, so the global never points at a destroyed object.
    theFuse = savedFuse;
    delete program;
    WorldFixture::TearDown();
  }

  // Holds the result by value, because the buffer that resolve passes in ends with that call.
  struct Answer {
    bool handled;
    bool failed;
    std::uint64_t error;
    std::string out;
  };
  // Runs one lookup on a process built from the arguments; a negative pid means the calling
  // process, which in a forked child is the child itself.
  Answer resolve(const std::string& path, int kind, int state = ProcessInformation::STATE_UNKNOWN,
                 int pid = -1) {
    ProcessInformation process(pid < 0 ? getpid() : pid, 0);
    process.kind = kind;
    process.state = state;
    // Another translated process is its translator's thread group.
    if (kind == ProcessInformation::OTHER_PROCESS) process.threadGroup = process.pid;
    std::uint64_t error = 0;
    // Starts at 7 so that a lookup which leaves the flag alone counts as failed: success has to
    // store 0 explicitly.
    std::uint8_t flag = 7;
    char out[4096] = "untouched";
    const bool handled =
        ProcEmulation::getProcLinkHostPath(bench.context, &process, &error, &flag, path.c_str(), out, sizeof out);
    return {handled, flag != 0, error, out};
  }

  syscallbench::Bench bench;
  Fuse* program = nullptr;
  BaseFuse* savedFuse = nullptr;
  int directory = -1;
};

// A bare link may stay a host /proc path, while anything after it has to be joined to the real
// directory. So /proc/self/fd/N comes back unchanged, but /proc/self/fd/N/sub becomes
// R/work/d/sub, built from the path recorded in SetUp.
TEST_F(ProcLinkResolution, EachKindOfProcessAndLink) {
  const std::string fd = "/proc/self/fd/" + std::to_string(directory);
  const int own = ProcessInformation::THIS_PROCESS;
  const int other = ProcessInformation::OTHER_PROCESS;
  const int init = ProcessInformation::INIT_PROCESS;
  struct Case {
    std::string path;
    int kind;
    int state;
    // False together with NO_ERROR means the path was declined without an error, as for
    // /proc/self/status; false with an errno means the lookup itself failed, as for the unused
    // descriptor 99.
    bool handled;
    std::uint64_t error;
    std::string out;  // "R" stands for the world root
  } cases[] = {
      // The own process: the host's link where it is right, the world's paths otherwise.
      {fd, own, -1, true, NO_ERROR, fd},
      {fd + "/", own, -1, true, NO_ERROR, fd + "/"},
      {fd + "/sub", own, -1, true, NO_ERROR, "R/work/d/sub"},
      {"/proc/self/fd/99", own, -1, false, ENOENT, ""},
      {"/proc/self/fd/3x", own, -1, false, ENOENT, ""},
      {"/proc/self/fd", own, -1, false, NO_ERROR, ""},
      {"/proc/self/cwd", own, -1, true, NO_ERROR, "/proc/self/cwd"},
      {"/proc/self/cwd/d", own, -1, true, NO_ERROR, "R/work/d"},
      {"/proc/self/root", own, -1, true, NO_ERROR, "R"},
      {"/proc/self/root/bin", own, -1, true, NO_ERROR, "R/bin"},
      {"/proc/self/exe", own, -1, true, NO_ERROR, "R/bin/prog"},
      {"/proc/self/status", own, -1, false, NO_ERROR, ""},
      // Another translated process: its cwd and mapped base are the host's (its root and
      // exe are asked of its translator, below).
      {"/proc/4711/cwd", other, ProcessInformation::SLEEPING, true, NO_ERROR, "/proc/4711/cwd"},
      {"/proc/4711/mapped_base", other, ProcessInformation::SLEEPING, true, NO_ERROR, "/proc/4711/mapped_base"},
      {"/proc/4711/fd/3", other, ProcessInformation::RUNNING, false, NO_ERROR, ""},
      // Process 1 (the test runs as root).
      {"/proc/1/root", init, -1, true, NO_ERROR, "R"},
      {"/proc/1/cwd/bin", init, -1, true, NO_ERROR, "R/bin"},
      {"/proc/1/exe", init, -1, false, NO_ERROR, ""},
      // No pid component.
      {"/proc/cpuinfo", own, -1, false, NO_ERROR, ""},
  };
  // The rows for process 1 succeed only for root; ProcessOnesRootNeedsRoot checks the refusal for
  // other users.
  ASSERT_EQ(geteuid(), 0u) << "the table assumes root";
  for (const Case& c : cases) {
    // The pid has to agree with the one written in the path: 1 for init, 4711 for the other
    // process, and -1 to let resolve use its own.
    const Answer answer = resolve(c.path, c.kind, c.state, c.kind == init ? 1 : c.kind == other ? 4711 : -1);
    EXPECT_EQ(answer.handled, c.handled) << c.path;
    EXPECT_EQ(answer.failed, c.error != NO_ERROR) << c.path;
    if (c.error != NO_ERROR) {
      EXPECT_EQ(answer.error, c.error) << c.path;
    }
    // The output is compared only for handled paths; the empty strings in the other rows are not
    // checked.
    if (c.handled) {
      EXPECT_EQ(answer.out, expand(c.out)) << c.path;
    }
  }
}

// The exchanges with another translator as a recording channel: what was asked, and the
// scripted answer (none: no reply, the wait having seen state letter).
struct RecordingChannel {
  // Static state, because exchange is installed as a plain function pointer and has no object to
  // keep it in. It outlives each case, so the loop sets it anew every time.
  static inline std::vector<std::string> asked;
  static inline bool replies = true;
  static inline char seenState = 0;
  static inline ProcPeerAnswer scripted;
  // Notes each request as destination, kind and pid separated by spaces, plus the path if there is
  // a message. Asking 4711 for /etc/passwd under its root gives "4711", the kind number, "4711"
  // and "/etc/passwd".
  static bool exchange(ThreadContext*, std::int32_t destination, const ProcPassthroughBlock& block,
                       ProcRequestMessage* message, ProcPeerAnswer* answer) {
    asked.push_back(std::to_string(destination) + " " + std::to_string(block.kind) + " " +
                    std::to_string(block.pid) + (message != nullptr ? std::string(" ") + message->path : ""));
    if (!replies) {
      // Without a reply only the observed state is filled in; the rest of the answer stays as the
      // caller passed it.
      answer->observedState = seenState;
      return false;
    }
    *answer = scripted;
    // Set after the copy, since the assignment replaces the whole answer and would overwrite it.
    answer->answered = true;
    return true;
  }
};

// Builds a reply whose payload is the path with its ending zero, so "/w" takes three bytes. An
// error reply gets no zero and carries its errno in result.
ProcPeerAnswer answerWith(const std::string& path, std::int32_t result = 0, bool error = false) {
  ProcPeerAnswer answer;
  answer.result = result;
  answer.error = error;
  answer.payload.assign(path.begin(), path.end());
  if (!error) answer.payload.push_back(0);
  return answer;
}

// Drops the ending zero again, so "/x" is just two bytes; the lookup must report EIO instead of
// reading past the payload.
ProcPeerAnswer unterminated(const std::string& path) {
  ProcPeerAnswer answer = answerWith(path);
  answer.payload.pop_back();
  return answer;
}

// Root requests carry the rest of the path, or "/" if there is none, while exe requests carry no
// path. Stopped, zombie, disk-sleeping and dead processes get EACCES with nothing sent, even
// though a reply is scripted for them.
TEST_F(ProcLinkResolution, RootAndExeOfAnotherProcessAreAskedOfItsTranslator) {
  const int other = ProcessInformation::OTHER_PROCESS;
  const int running = ProcessInformation::RUNNING;
  const std::string root25 = std::to_string(PROC_REQ_CANONICALISE);
  const std::string exe26 = std::to_string(PROC_REQ_EXE_PATH);
  struct Case {
    std::string path;
    int state;
    bool replies;
    char seenState;
    ProcPeerAnswer answer;
    std::string asked;  // "" when nothing is sent
    std::uint64_t error;
    std::string out;
  } cases[] = {
      {"/proc/4711/exe", running, true, 0, answerWith("/w/bin/prog"), "4711 " + exe26 + " 4711", NO_ERROR,
       "/w/bin/prog"},
      {"/proc/4711/root", ProcessInformation::SLEEPING, true, 0, answerWith("/w"),
       "4711 " + root25 + " 4711 /", NO_ERROR, "/w"},
      {"/proc/4711/root/etc/passwd", running, true, 0, answerWith("/w/etc/passwd"),
       "4711 " + root25 + " 4711 /etc/passwd", NO_ERROR, "/w/etc/passwd"},
      // A process that cannot answer is refused without being asked.
      {"/proc/4711/exe", ProcessInformation::STOPPED, true, 0, answerWith("/x"), "", EACCES, ""},
      {"/proc/4711/root", ProcessInformation::ZOMBIE, true, 0, answerWith("/x"), "", EACCES, ""},
      {"/proc/4711/root", ProcessInformation::DISK_SLEEP, true, 0, answerWith("/x"), "", EACCES, ""},
      {"/proc/4711/exe", ProcessInformation::DEAD, true, 0, answerWith("/x"), "", EACCES, ""},
      // No reply; a reply's error; a reply without its path's end.
      {"/proc/4711/exe", running, false, 'T', {}, "4711 " + exe26 + " 4711", EACCES, ""},
      {"/proc/4711/root/none", running, true, 0, answerWith("", ENOENT, true),
       "4711 " + root25 + " 4711 /none", ENOENT, ""},
      {"/proc/4711/exe", running, true, 0, unterminated("/x"), "4711 " + exe26 + " 4711", EIO, ""},
  };
  auto saved = ProcPeerExchange::exchange;
  // Replaces the channel for the whole process. The loop uses only EXPECT checks, which do not
  // leave the function, so the line that restores it is reached even when a case fails.
  ProcPeerExchange::exchange = &RecordingChannel::exchange;
  for (const Case& c : cases) {
    // exchange only appends, so requests from the previous case would otherwise be compared again.
    RecordingChannel::asked.clear();
    RecordingChannel::replies = c.replies;
    RecordingChannel::seenState = c.seenState;
    RecordingChannel::scripted = c.answer;
    const Answer answer = resolve(c.path, other, c.state, 4711);
    EXPECT_EQ(answer.handled, c.error == NO_ERROR) << c.path;
    EXPECT_EQ(answer.failed, c.error != NO_ERROR) << c.path;
    if (c.error != NO_ERROR) {
      EXPECT_EQ(answer.error, c.error) << c.path;
    } else {
      EXPECT_EQ(answer.out, c.out) << c.path;
    }
    // Compares the full list, so a repeated request fails as surely as a missing one.
    EXPECT_EQ(RecordingChannel::asked, c.asked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.asked})
        << c.path << " " << c.state;
  }
  ProcPeerExchange::exchange = saved;
}

TEST_F(ProcLinkResolution, ProcessOnesRootNeedsRoot) {
  // Setting the real, effective and saved ids together cannot be undone by an unprivileged
  // process, so a child does it and the test process stays root for later tests.
  const pid_t child = fork();
  if (child == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(100);
    const Answer answer = resolve("/proc/1/root", ProcessInformation::INIT_PROCESS, -1, 1);
    // A failed expectation in the child would not reach the parent, so the verdict travels as the
    // exit code. _exit also skips the exit handlers inherited from the test process.
    _exit(!answer.handled && answer.failed && answer.error == EACCES ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The raw status tells the failures apart: 256 means a wrong answer (exit 1), 25600 that the ids
  // could not be changed (exit 100).
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The cursor starts at the slash before the descriptor number and must end just after it. With
// descriptor 5, "/5/more" leaves "/more", and the path recorded as R/work/d comes back as
// "/work/d".
TEST_F(ProcLinkResolution, TheDescriptorsRecordedPathWithoutTheRoot) {
  const std::string tail = "/" + std::to_string(directory) + "/more";
  const char* cursor = tail.c_str();
  std::uint8_t flag = 7;
  std::uint64_t error = 0;
  const char* recorded = ProcEmulation::getFdLinkPath(getpid(), &cursor, &flag, &error);
  ASSERT_NE(recorded, nullptr);
  EXPECT_STREQ(recorded, "/work/d");
  EXPECT_EQ(flag, 0);
  EXPECT_STREQ(cursor, "/more");
}

// --- the host-path routines ---------------------------------------------------------------

TEST_F(ProcLinkResolution, LinkTargetsAreShownAsSubjectPaths) {
  makeLink(root, "work/toRoot");
  makeLink(root + "/usr/bin", "work/toBin");
  // This target begins with the same characters as the root but lies beside it. It must stay
  // whole, so the root may be removed only where a path component ends.
  makeLink(root + "x", "work/beside");
  makeLink("/etc", "work/outside");
  const struct {
    const char* link;
    std::string shown;
  } cases[] = {{"work/toRoot", "/"}, {"work/toBin", "/usr/bin"}, {"work/beside", root + "x"}, {"work/outside", "/etc"}};
  for (const auto& c : cases) {
    char buffer[4096];
    int flag = 0;
    const int length = ProcEmulation::readlinkTargetPath(SyscallError{&flag, nullptr}, (root + "/" + c.link).c_str(),
                                                         buffer, sizeof buffer);
    EXPECT_EQ(flag, 0) << c.link;
    // Built from the returned length, because the copied target has no ending zero.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), c.shown) << c.link;
  }
  // A small size copies that many bytes, without a terminating zero.
  char small[8];
  // The filler shows exactly which bytes a call wrote.
  std::memset(small, '#', sizeof small);
  int flag = 0;
  // Of "/usr/bin" only "/usr" fits in 4 bytes; the other four keep their filler.
  EXPECT_EQ(ProcEmulation::readlinkTargetPath(SyscallError{&flag, nullptr}, (root + "/work/toBin").c_str(), small, 4), 4);
  EXPECT_EQ(std::string(small, 8), "/usr####");
  // A failure returns the positive errno where a length would be, so only the flag tells the two
  // apart.
  EXPECT_EQ(ProcEmulation::readlinkTargetPath(SyscallError{&flag, nullptr}, (root + "/work/none").c_str(), small, 4),
            ENOENT);
  EXPECT_EQ(flag, 1);
  // The copy of a known target: with terminate the size is the buffer's room.
  std::memset(small, '#', sizeof small);
  // A room of 5 holds four characters and the zero, and the result 4 leaves the zero out.
  EXPECT_EQ(ProcEmulation::copyLinkTarget(small, (root + "/usr/bin").c_str(), 5, true), 4);
  // The length is given because the string holds a zero, at which the plain constructor would
  // stop.
  EXPECT_EQ(std::string(small, 8), std::string("/usr\0###", 8));
  EXPECT_EQ(ProcEmulation::copyLinkTarget(small, root.c_str(), 8, false), 1);
  EXPECT_EQ(small[0], '/');
}

TEST_F(ProcLinkResolution, HostFilesAreReadAndWrittenAtAnOffset) {
  const std::string file = root + "/work/data";
  int flag = 0;
  SyscallError error{&flag, nullptr};
  // Writing to a missing file must fail with ENOENT and not create it.
  EXPECT_EQ(ProcEmulation::pwriteTargetFile(error, file.c_str(), "xyz", 3, 0), ENOENT);
  EXPECT_EQ(flag, 1);
  makeFile("work/data");
  // Cleared after the expected failure, so that the later check for 0 covers the calls in between.
  flag = 0;
  // Written at offset 2, "a" is byte 2 and "f" is byte 7, so the three bytes read from offset 3
  // are "bcd".
  EXPECT_EQ(ProcEmulation::pwriteTargetFile(error, file.c_str(), "abcdef", 6, 2), 6);
  // Zero filled, so the three bytes read form a terminated string.
  char buffer[16] = {};
  EXPECT_EQ(ProcEmulation::preadTargetFile(error, file.c_str(), reinterpret_cast<std::uint64_t>(buffer), 3, 3), 3);
  EXPECT_STREQ(buffer, "bcd");
  // An offset past the end is no error: it reads 0 bytes and leaves the flag clear.
  EXPECT_EQ(ProcEmulation::preadTargetFile(error, file.c_str(), reinterpret_cast<std::uint64_t>(buffer), 4, 100), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(ProcEmulation::preadTargetFile(error, (file + "x").c_str(), reinterpret_cast<std::uint64_t>(buffer), 4, 0),
            ENOENT);
  EXPECT_EQ(flag, 1);
}

// A program's path reaches the case: it is logged and the caller fails the call.
TEST_F(ProcLinkResolution, AnUnservedCaseIsLogged) {
  ::testing::internal::CaptureStderr();
  // The call has to return, not end the process, since the captured text is read after it.
  ProcEmulation::unimplementedProcCase("doReadlink", "/proc/self/foo");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("doReadlink: File '/proc/self/foo' not yet emulated"),
            std::string::npos);
}

// The process's own links after it dropped root.
TEST_F(ProcLinkResolution, TheOwnProcessKeepsItsLinksAsAnotherUser) {
  // Unlike the root of process 1, the own root must still resolve for an unprivileged user. The
  // child inherits the world set up by the fixture, and resolve uses the child's pid.
  const pid_t child = fork();
  if (child == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(100);
    const Answer answer = resolve("/proc/self/root", ProcessInformation::THIS_PROCESS);
    _exit(answer.handled && !answer.failed && answer.out == root ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
