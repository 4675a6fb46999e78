// The subject's execve at the handler bench: who runs the program, the command line and
// environment it gets, the exec-data hand-over as the new process's start reads it, the
// daemon link, signal actions and affinity around the exec, and the state after a failed
// exec. The host execve is a recorder that keeps what it was given and answers an errno.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfWriter.h"
#include "PathCallFixture.h"
#include "fuse/common/EnvVarManager.h"
#include "fuse/common/ExecData.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/Execve.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using namespace i386call;
// High enough to stay clear of the descriptors the tests open on the way. The command line gives
// it in hexadecimal, as "-f3ff".
constexpr int SOCKET_FD = 0x3ff;
const char* const SELF_PATH = "/opt/vexa/bin/brannok-vexa";

// Subject memory beyond the path-call fixture's: strings and pointer arrays at BIG, with
// room for megabytes of arguments.
constexpr std::uint32_t BIG = 0x100000;
constexpr std::uint32_t BIG_LENGTH = 0x400000;

// Builds the smallest program the tests need: an ELF header and one loadable segment, 64-bit for
// EM_PPC64 and 32-bit otherwise. The entry 0x08048080 lies inside the segment, which starts at
// 0x08048000 and is 0x200 bytes long.
std::vector<std::uint8_t> elfProgram(std::uint16_t machine) {
  const bool is64 = machine == EM_PPC64;
  ElfWriter elf(is64, !is64);
  const std::uint64_t phoff = elf.headerSize();
  elf.header(ET_EXEC, machine, 0x08048080, phoff, 1);
  elf.programHeader(phoff, 0, PT_LOAD, PF_R | PF_X, 0, 0x08048000, 0x200, 0x200);
  // Writes the last byte the segment claims, so the file really has its 0x200 bytes.
  elf.put8(0x1ff, 0);
  return elf.bytes;
}

// What the host execve was given, and what was true while it ran.
struct RecordedExec {
  // Path, arguments and environment are copies, because the caller releases its arrays once the
  // exec has failed.
  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
  int programFd = -1;  // the -D descriptor, -1 without one
  int channelFd = -1;  // the -F descriptor
  bool programFdInherited = false;
  ino_t programInode = 0;  // what the -D descriptor holds
  bool channelFdInherited = false;
  bool socketInherited = false;
  // The state of the listener during the exec; -1 if the thread had no channel or no listener.
  int listenerState = -1;
  bool sighupIgnored = false;
  // How many affinity resets had been made by the time of the exec, not the total at the end of
  // the test.
  int affinityResets = 0;
  // The hand-over as the new process's start reads it.
  bool handOverRead = false;
  ExecDataHeader header{};
  std::string blockA;
  std::vector<std::string> blockB;
  bool fileChannel = false;
  unsigned fileMode = 0;
  // Checked for a file channel only; for a pipe it stays false.
  bool stampIsInode = false;
};

struct Recorder {
  std::vector<RecordedExec> execs;
  // The errno of the simulated failure. The tests take ETXTBSY as the sign that the host execve
  // was reached, since the refusals they expect before that point have other errnos.
  int answer = ETXTBSY;
  int affinityResets = 0;
  int affinityReEnables = 0;
  // Puts the exec and the listener restart in order of time.
  std::vector<std::string> events;
  ThreadContext* context = nullptr;
};
// The hooks are plain function pointers without room for an object, so they find the recorder of
// the running test here.
Recorder* recorder = nullptr;

// True for an open descriptor without close-on-exec. A closed one makes fcntl return -1 and counts
// as not inherited.
bool inherited(int fd) {
  const int flags = fcntl(fd, F_GETFD);
  return flags >= 0 && (flags & FD_CLOEXEC) == 0;
}

// Finds the first word that begins with the two-character option and reads the rest as a number:
// "-D12" in base 10 is 12, "-F1a" in base 16 is 26. Case matters, so "-f3ff" is not mistaken for
// -F. Without such a word the answer is -1.
int numberAfter(const std::vector<std::string>& words, const char* option, int base) {
  for (const std::string& word : words)
    if (word.compare(0, 2, option) == 0) return static_cast<int>(std::strtol(word.c_str() + 2, nullptr, base));
  return -1;
}

int handedOver = -1;
int handedOverDescriptor() { return handedOver; }

// Plays the part of the new process's start: a second Fuse object reads the channel while the exec
// is still under way. This uses up a pipe's contents, which does no harm because no real program
// follows.
void readHandOver(RecordedExec* exec) {
  struct stat status;
  if (fstat(exec->channelFd, &status) != 0) return;
  exec->fileChannel = S_ISREG(status.st_mode);
  exec->fileMode = status.st_mode & 07777;
  std::uint64_t stamp = 0;
  if (exec->fileChannel) {
    // The offset must be 0 when the new process takes over. pread then fetches the stamp without
    // moving it, so the reader below still starts at the beginning.
    exec->stampIsInode = lseek(exec->channelFd, 0, SEEK_CUR) == 0 &&
                         pread(exec->channelFd, &stamp, sizeof stamp, 0) == static_cast<ssize_t>(sizeof stamp) &&
                         stamp == status.st_ino;
  }
  Fuse reader;
  handedOver = exec->channelFd;
  // The hook is exchanged only around the read, so the rest of the test keeps the original one.
  int (*saved)() = FuseLinks::handedOverExecDataDescriptor;
  FuseLinks::handedOverExecDataDescriptor = &handedOverDescriptor;
  ExecData data;
  exec->handOverRead = reader.receiveExecData(&data);
  FuseLinks::handedOverExecDataDescriptor = saved;
  // The channel descriptor belongs to the execve under test, which closes it after the failure;
  // the reader has to let go of it.
  reader.execDataReadFd = -1;
  if (!exec->handOverRead) return;
  // The header, block A and the arguments are copied out because data ends with this function.
  exec->header = *data.header;
  if (data.blockA != nullptr) exec->blockA = data.blockA;
  // Short argument lists travel on the command line, and then there is no array to walk.
  for (char** argument = data.arguments; argument != nullptr && *argument != nullptr; ++argument)
    exec->blockB.push_back(*argument);
}

// Stands in for the host execve and, like a failing one, returns to its caller. The state has to
// be gathered here: after the return the handler undoes its preparations and closes the
// descriptors.
int recordExec(const char* path, char* const* arguments, char* const* environment) {
  RecordedExec exec;
  exec.path = path;
  for (char* const* word = arguments; *word != nullptr; ++word) exec.arguments.push_back(*word);
  for (char* const* entry = environment; *entry != nullptr; ++entry) exec.environment.push_back(*entry);
  // The program descriptor is written in decimal, the channel descriptor in hexadecimal.
  exec.programFd = numberAfter(exec.arguments, "-D", 10);
  exec.channelFd = numberAfter(exec.arguments, "-F", 16);
  exec.programFdInherited = exec.programFd >= 0 && inherited(exec.programFd);
  struct stat program;
  if (exec.programFd >= 0 && fstat(exec.programFd, &program) == 0) exec.programInode = program.st_ino;
  exec.channelFdInherited = inherited(exec.channelFd);
  exec.socketInherited = inherited(SOCKET_FD);
  QuenlarkServerChannel* channel = recorder->context->serverChannel;
  if (channel != nullptr && channel->listener != nullptr) exec.listenerState = channel->listener->state;
  struct sigaction action;
  // With a null new action sigaction only reports the present one.
  exec.sighupIgnored = sigaction(SIGHUP, nullptr, &action) == 0 && action.sa_handler == SIG_IGN;
  exec.affinityResets = recorder->affinityResets;
  readHandOver(&exec);
  recorder->execs.push_back(exec);
  recorder->events.push_back("exec");
  return recorder->answer;
}

// A fixed path, so that the expected command line does not depend on where the test binary lies.
const char* selfPath() { return SELF_PATH; }
void recordAffinityReset(ThreadContext*) { ++recorder->affinityResets; }
void recordAffinityReEnable(ThreadContext*) { ++recorder->affinityReEnables; }
void recordRestart(ThreadContext*) { recorder->events.push_back("restart"); }

// The process-emulation object whose path transformation answers one path as a special
// one (type 4), rewritten to a host path.
class ExecveFuse : public Fuse {
 public:
  int transformPath(ThreadContext* context, const char* in, char* out, std::size_t size, int extra) override {
    // An empty specialPath switches the special answer off. The search accepts the name anywhere
    // in the path, so a root in front of it makes no difference.
    if (!specialPath.empty() && std::strstr(in, "/proc/self/fd/") != nullptr) {
      std::snprintf(out, size, "%s", specialPath.c_str());
      return 4;
    }
    return Fuse::transformPath(context, in, out, size, extra);
  }
  std::string specialPath;
};

// Sets up files, a daemon link and recording hooks around the path-call fixture. Each replaced
// global is saved here and put back in TearDown, as later tests in the same process use the same
// ones.
class Execve : public SubjectPathCalls {
 protected:
  void SetUp() override {
    SubjectPathCalls::SetUp();
    // Other users must be able to pass through the root, since one test runs the call as user
    // 65534.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    bench.mapSubject(BIG, BIG_LENGTH, true, true);
    bench.registerWithThreadManager();
    savedFuse = theFuse;
    theFuse = &fuse;
    recorder = &record;
    record.context = bench.context;
    savedExecve = SyscallLinks::hostExecve;
    SyscallLinks::hostExecve = &recordExec;
    savedRestart = SyscallLinks::restartDaemonListener;
    SyscallLinks::restartDaemonListener = &recordRestart;
    savedSelf = FuseLinks::translatorPath;
    FuseLinks::translatorPath = &selfPath;
    savedReset = FuseLinks::resetAffinityMaskForThread;
    savedReEnable = FuseLinks::reEnableAffinityMaskForThread;
    FuseLinks::resetAffinityMaskForThread = &recordAffinityReset;
    FuseLinks::reEnableAffinityMaskForThread = &recordAffinityReEnable;
    // The calls under test change the host's own SIGHUP action, so it is saved to be restored at
    // the end.
    sigaction(SIGHUP, nullptr, &savedHup);

    // The daemon link: a socket at 0x3ff, close-on-exec, and a listener without a thread.
    const int null = open("/dev/null", O_RDWR);
    // dup3 puts the descriptor at the wanted number with close-on-exec already set. The first
    // descriptor can then be closed, as the copy does not depend on it.
    ASSERT_EQ(dup3(null, SOCKET_FD, O_CLOEXEC), SOCKET_FD);
    close(null);
    channel = new QuenlarkServerChannel();
    channel->ctrlFD = SOCKET_FD;
    // The two stamp words must turn up again in the header of the hand-over.
    channel->stamp = {0x1234, 0x5678};
    channel->listener = new Listener(0, -1);
    channel->listener->state = Listener::RUNNING;
    bench.context->serverChannel = channel;

    // The programs cover the kinds that execve tells apart: i386 and ppc64 programs, a script with
    // an interpreter argument, a script whose interpreter is itself a script, and plain text.
    makeDirectory("bin");
    write("bin/p", elfProgram(EM_386), 0755);
    write("bin/sh", elfProgram(EM_386), 0755);
    write("bin/ppc", elfProgram(EM_PPC64), 0755);
    writeText("work/script", "#!/bin/sh -e\necho\n", 0755);
    writeText("bin/nested", "#!/work/script\n", 0755);
    writeText("bin/data", "just some text\n", 0755);
  }

  void TearDown() override {
    // The context must forget the channel before it is deleted, since the base TearDown further
    // down still works with the context.
    bench.context->serverChannel = nullptr;
    delete channel;
    sigaction(SIGHUP, &savedHup, nullptr);
    SyscallLinks::hostExecve = savedExecve;
    SyscallLinks::restartDaemonListener = savedRestart;
    FuseLinks::translatorPath = savedSelf;
    FuseLinks::resetAffinityMaskForThread = savedReset;
    FuseLinks::reEnableAffinityMaskForThread = savedReEnable;
    recorder = nullptr;
    theFuse = savedFuse;
    // Comes last, after the hooks and globals set by this class are back; SetUp runs in the
    // opposite order.
    SubjectPathCalls::TearDown();
  }

  void write(const std::string& relative, const std::vector<std::uint8_t>& bytes, mode_t mode) {
    const std::string path = root + "/" + relative;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    // The method hides the system call of the same name, hence the leading colons here.
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // The mode is set in a separate step because the umask would cut bits from the one given to
    // open, and writing to a file can clear its set-uid bit.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  void writeText(const std::string& relative, const std::string& text, mode_t mode) {
    write(relative, std::vector<std::uint8_t>(text.begin(), text.end()), mode);
  }

  // Subject strings and their pointer array from BIG on; the array's address. The same
  // text given n times is stored once.
  std::uint32_t strings(const std::vector<std::string>& texts) {
    std::vector<std::uint32_t> pointers;
    for (const std::string& text : texts) {
      // 0 means not stored yet, which works because the strings start at BIG and none can have
      // address 0.
      std::uint32_t at = 0;
      // pointers has one element for each text handled so far, so its index is also the index of
      // that text. Storing a repeated text once keeps ten arguments of 110000 bytes down to a
      // single copy in subject memory.
      for (std::size_t i = 0; i < pointers.size(); ++i)
        if (texts[i] == text) at = pointers[i];
      if (at == 0) {
        at = next;
        put(at, text);
        next += static_cast<std::uint32_t>(text.size() + 1);
      }
      pointers.push_back(at);
    }
    // Rounds up to a multiple of 4 for the pointer array: an address ending in 5 moves to 8, one
    // ending in 8 stays.
    next = (next + 3) & ~3u;
    const std::uint32_t array = next;
    for (std::uint32_t pointer : pointers) {
      bench.store32(next, pointer);
      next += 4;
    }
    // An empty list still gets its terminator, so its address is valid and differs from a null
    // argv or envp.
    bench.store32(next, 0);
    next += 4;
    return array;
  }

  syscallbench::Outcome execve(const std::string& path, const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment = {}) {
    // Each call starts again at BIG and overwrites the strings of the call before. Both arrays
    // have to be made before the call itself, the second one behind the first.
    next = BIG;
    const std::uint32_t argv = strings(arguments);
    const std::uint32_t envp = strings(environment);
    return bench.call(EXECVE, {pathA(path), argv, envp});
  }

  // The words the new process's command line starts with, R standing for the root.
  std::vector<std::string> expanded(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& word : words) out.push_back(expand(word));
    return out;
  }
  // The word is rebuilt from the recorded number, since the descriptor differs from run to run.
  std::string channelWord(const RecordedExec& exec) {
    char word[16];
    std::snprintf(word, sizeof word, "-F%x", exec.channelFd);
    return word;
  }

  ExecveFuse fuse;
  BaseFuse* savedFuse = nullptr;
  Recorder record;
  QuenlarkServerChannel* channel = nullptr;
  // The next free address in the area at BIG; execve() resets it, strings() moves it on.
  std::uint32_t next = BIG;
  int (*savedExecve)(const char*, char* const*, char* const*) = nullptr;
  void (*savedRestart)(ThreadContext*) = nullptr;
  const char* (*savedSelf)() = nullptr;
  void (*savedReset)(ThreadContext*) = nullptr;
  void (*savedReEnable)(ThreadContext*) = nullptr;
  struct sigaction savedHup;
};

// Who runs the program and with which command line: the translator again ("exec"), the
// kernel, or nobody (an errno and no exec).
TEST_F(Execve, TheRoadAndTheCommandLine) {
  const int programFd = openInstalled(root + "/bin/p", O_RDONLY);
  ASSERT_GE(programFd, 0);
  const std::string ownFd = "/proc/self/fd/" + std::to_string(programFd);
  // Gives the subject's root a /proc that leads to the host's, so that the descriptor path
  // resolves there.
  makeLink("/proc", "proc");
  int (*savedLinks)(const char*, bool, char*, std::size_t) = FuseLinks::procLinkTargetPath;
  FuseLinks::procLinkTargetPath = &ProcEmulation::procLinkTargetPath;
  write("bin/foreign-setuid", elfProgram(EM_386), 04755);
  ASSERT_EQ(chown((root + "/bin/foreign-setuid").c_str(), 1, 1), 0);
  // Changing the owner of an executable file clears its set-uid bit, so the mode is set a second
  // time.
  ASSERT_EQ(chmod((root + "/bin/foreign-setuid").c_str(), 04755), 0);
  write("bin/own-setuid", elfProgram(EM_386), 04755);
  write("bin/ppc-x", elfProgram(EM_PPC64), 0111);

  struct Case {
    const char* name;
    std::string path;
    std::vector<std::string> arguments;
    // Passes address 0 for argv instead of the address of an empty array.
    bool nullArgv;
    // Looked at only when execPath is empty; otherwise the call ends with the recorder's ETXTBSY.
    int error;          // the call's errno when nothing is executed
    std::string execPath;  // "" when nothing is executed; SELF for the translator
    std::vector<std::string> line;  // after the descriptor options
    bool programDescriptor;
    std::string special;  // the special-path double's answer, "" for none
  };
  const std::string SELF = SELF_PATH;
  // R stands for the root. For the script with the first line "#!/bin/sh -e", the interpreter
  // becomes both argv0 and program, "-e" follows, the script's path replaces the old argv[0], and
  // a and b close the line. Programs left to the kernel get no -D word. A readable ppc64 program
  // is refused, while one that is only executable goes to the kernel.
  const std::vector<Case> cases = {
      {"static i686", "/bin/p", {"p", "a", "b"}, false, 0, SELF, {"-argv0", "p", "R/bin/p", "a", "b"}, true, ""},
      {"null argv", "/bin/p", {}, true, 0, SELF, {"-argv0", "", "R/bin/p"}, true, ""},
      // The new translator loads the script's interpreter from the descriptor examined here.
      {"script", "script", {"script", "a", "b"}, false, 0, SELF,
       {"-argv0", "/bin/sh", "R/bin/sh", "-e", "script", "a", "b"}, true, ""},
      {"a script run by a script", "/bin/nested", {"nested"}, false, EINVAL, "", {}, false, ""},
      {"a data file", "/bin/data", {"data"}, false, ENOEXEC, "", {}, false, ""},
      {"a missing file", "/bin/none", {"none"}, false, ENOENT, "", {}, false, ""},
      {"readable ppc64", "/bin/ppc", {"ppc"}, false, ENOEXEC, "", {}, false, ""},
      {"execute-only ppc64 as root", "/bin/ppc-x", {"ppc", "x"}, false, 0, "R/bin/ppc-x",
       {"-argv0", "ppc", "R/bin/ppc-x", "x"}, false, ""},
      {"the own descriptor as a special path", ownFd, {"p"}, false, 0, ownFd, {"-argv0", "p", ownFd}, false, ownFd},
      {"set-uid for another owner", "/bin/foreign-setuid", {"f"}, false, 0, "R/bin/foreign-setuid",
       {"-argv0", "f", "R/bin/foreign-setuid"}, false, ""},
      {"set-uid for the caller", "/bin/own-setuid", {"o"}, false, 0, SELF, {"-argv0", "o", "R/bin/own-setuid"}, true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record.execs.clear();
    fuse.specialPath = c.special;
    syscallbench::Outcome outcome;
    if (c.nullArgv) {
      outcome = bench.call(EXECVE, {pathA(c.path), 0, 0});
    } else {
      outcome = execve(c.path, c.arguments);
    }
    if (c.execPath.empty()) {
      EXPECT_TRUE(outcome.failedWith(c.error)) << outcome.value;
      EXPECT_TRUE(record.execs.empty());
      // A refused call must not leave a hand-over channel behind.
      EXPECT_EQ(fuse.execDataReadFd, -1);
      continue;
    }
    EXPECT_TRUE(outcome.failedWith(ETXTBSY)) << outcome.value;
    ASSERT_EQ(record.execs.size(), 1u);
    const RecordedExec& exec = record.execs[0];
    std::vector<std::string> expected;
    // The translator's path is the first word only when the translator is what gets executed.
    if (c.execPath == SELF) expected.push_back(SELF);
    EXPECT_EQ(exec.path, expand(c.execPath));
    if (c.programDescriptor) expected.push_back("-D" + std::to_string(exec.programFd));
    expected.push_back(channelWord(exec));
    expected.push_back("-f3ff");
    for (const std::string& word : expanded(c.line)) expected.push_back(word);
    EXPECT_EQ(exec.arguments, expected);
    EXPECT_EQ(exec.programFd >= 0, c.programDescriptor);
    // The descriptor holds the program the line names.
    struct stat program;
    // Word 2 follows "-argv0" and its value and is the program path. For the script this is the
    // interpreter, so the descriptor must hold /bin/sh and not the script.
    if (c.programDescriptor && stat(expand(c.line[2]).c_str(), &program) == 0)
      EXPECT_EQ(exec.programInode, program.st_ino);
  }
  // Put back by hand, as TearDown does not know about this hook.
  FuseLinks::procLinkTargetPath = savedLinks;
}

TEST_F(Execve, AChannelWithoutASocketGivesNoSocketOption) {
  close(SOCKET_FD);
  // Closing the descriptor is not enough for the case: the channel must also say that it has none.
  // Only the -f word is then missing from the line.
  channel->ctrlFD = -1;
  EXPECT_TRUE(execve("/bin/p", {"p"}).failedWith(ETXTBSY));
  ASSERT_EQ(record.execs.size(), 1u);
  const RecordedExec& exec = record.execs[0];
  EXPECT_EQ(exec.arguments, (std::vector<std::string>{SELF_PATH, "-D" + std::to_string(exec.programFd),
                                                      channelWord(exec), "-argv0", "p", root + "/bin/p"}));
}

// What holds while the host execve runs, and the hand-over the new process reads.
TEST_F(Execve, TheStateAtTheExecAndTheHandOver) {
  // An ignored signal stays ignored across a host execve while a handler does not, so the
  // subject's choice has to be in the host's action when the exec happens.
  bench.context->setSubjectHandler(SIGHUP, SUBJECT_SIG_IGN);
  reportParentAsInit = 0;
  // The list belongs to a global manager, so the variable is removed again below, once the
  // expected list has been taken.
  AbstractEnvVarManager::setVariable(envVarManager.targetList, "VEXA_TEST_OWN", "own", true);
  EXPECT_TRUE(execve("/bin/p", {"p"}, {"A=1", "B=2"}).failedWith(ETXTBSY));
  // Also a global; it is put back before the first check that could leave the test.
  reportParentAsInit = 1;
  ASSERT_EQ(record.execs.size(), 1u);
  const RecordedExec& exec = record.execs[0];
  EXPECT_TRUE(exec.programFdInherited);
  EXPECT_TRUE(exec.channelFdInherited);
  EXPECT_TRUE(exec.socketInherited);
  // The listener is only suspended, so it can go on after a failed exec; a vfork child ends it
  // instead.
  EXPECT_EQ(exec.listenerState, Listener::SUSPENDED);
  EXPECT_TRUE(exec.sighupIgnored);
  EXPECT_EQ(exec.affinityResets, 1);

  ASSERT_TRUE(exec.handOverRead);
  // Without block A or block B the data is small enough for a pipe.
  EXPECT_FALSE(exec.fileChannel);
  const ExecDataHeader& header = exec.header;
  EXPECT_EQ(header.headMarker, 0x43430101BEEFFACEull);
  EXPECT_EQ(header.tailMarker, 0x43430202BEEFFACEull);
  EXPECT_STREQ(header.processName, "p");
  EXPECT_EQ(header.startStamp[0], 0x1234u);
  EXPECT_EQ(header.startStamp[1], 0x5678u);
  EXPECT_EQ(header.checkWorkingDirectory, 0);
  // The value for a thread that has no tracer.
  EXPECT_EQ(header.tracerId, 0xffffffffu);
  EXPECT_EQ(header.blockALength, 0);
  // Short arguments stay on the command line, so block B is empty.
  EXPECT_EQ(header.argumentCount, 0);
  EXPECT_EQ(header.blockBLength, 0);
  EXPECT_EQ(header.unused[0] | header.unused[1] | header.unused[2], 0);
  EXPECT_EQ(header.unusedToo, 0);

  std::uint32_t count = 0;
  std::size_t bytes = 0;
  // Built again from the target list with the variable still in it. This is the first part of the
  // expected environment; the subject's entries follow, with the VEXA_SUBJECT_ prefix in front of
  // each.
  char** own = envVarManager.createEnvironmentArray(true, 0, &count, &bytes);
  std::vector<std::string> expected;
  for (std::uint32_t i = 0; i < count; ++i) {
    expected.push_back(own[i]);
    delete[] own[i];
  }
  delete[] own;
  AbstractEnvVarManager::removeVariable(envVarManager.targetList, "VEXA_TEST_OWN");
  // Comparing the two lists alone would not show that the variable had been lost from both.
  EXPECT_NE(std::find(expected.begin(), expected.end(), "VEXA_TEST_OWN=own"), expected.end());
  std::vector<std::string> withSubject = expected;
  withSubject.push_back("VEXA_SUBJECT_A=1");
  withSubject.push_back("VEXA_SUBJECT_B=2");
  EXPECT_EQ(exec.environment, withSubject);

  // A null environment: the translator's own list only.
  record.execs.clear();
  EXPECT_TRUE(bench.call(EXECVE, {pathA("/bin/p"), 0, 0}).failedWith(ETXTBSY));
  ASSERT_EQ(record.execs.size(), 1u);
  // One fewer than before, because VEXA_TEST_OWN has been removed from the target list in the
  // meantime.
  EXPECT_EQ(record.execs[0].environment.size(), expected.size() - 1);
}

TEST_F(Execve, BlockACarriesTheRootOnlyAfterAChroot) {
  makeDirectory("jail/bin");
  write("jail/bin/p", elfProgram(EM_386), 0755);
  // The second root is the one the subject sees after its chroot. It is reset right after the
  // call, ahead of the checks that can end the test.
  setRoots(root.c_str(), (root + "/jail").c_str());
  EXPECT_TRUE(execve("/bin/p", {"p"}).failedWith(ETXTBSY));
  setRoots(root.c_str(), root.c_str());
  ASSERT_EQ(record.execs.size(), 1u);
  ASSERT_TRUE(record.execs[0].handOverRead);
  EXPECT_EQ(record.execs[0].blockA, root + "/jail");
  // The expected length is that of the text alone, the root plus the five characters of "/jail",
  // with no NUL counted.
  EXPECT_EQ(record.execs[0].header.blockALength, static_cast<std::int32_t>(root.size() + 5));
  // The command line names the program by its full host path, jail included.
  EXPECT_EQ(record.execs[0].arguments.back(), root + "/jail/bin/p");
}

// A root too long for one atomic pipe write goes through the file channel.
TEST_F(Execve, ALongRootTakesTheFileChannel) {
  // Seven characters are added at a time until root and relative path together have at least 4030.
  // With the slash between them, a NUL and the 80 bytes of the header that is at least 4112, more
  // than the 4096 bytes Linux writes to a pipe in one piece. The path of the program below it
  // still stays under the limit for paths.
  std::string relative = "jail";
  while (root.size() + relative.size() < 4030) relative += "/deeper";
  makeDirectory(relative);
  write(relative + "/p", elfProgram(EM_386), 0755);
  const std::string longRoot = root + "/" + relative;
  BaseFuse::setWorldRoot(BaseFuse::CHROOT_WORLD_ROOT, longRoot.c_str());
  const syscallbench::Outcome outcome = execve("/p", {"p"});
  setRoots(root.c_str(), root.c_str());
  EXPECT_TRUE(outcome.failedWith(ETXTBSY)) << outcome.value;
  ASSERT_EQ(record.execs.size(), 1u);
  ASSERT_TRUE(record.execs[0].handOverRead);
  EXPECT_TRUE(record.execs[0].fileChannel);
  EXPECT_EQ(record.execs[0].blockA, longRoot);
  // The file is chosen because of block A alone; the one short argument stays on the command line.
  EXPECT_EQ(record.execs[0].header.blockBLength, 0);
}

TEST_F(Execve, ATracedThreadHandsItsTracerOn) {
  PtraceStatus* saved = bench.context->ptraceStatus;
  PtraceStatus traced;
  traced.tracerId = 4321;
  traced.options = 0x1f;
  traced.restartKind = PtraceStatus::SYSCALL_RESTART;
  bench.context->ptraceStatus = &traced;
  EXPECT_TRUE(execve("/bin/p", {"p"}).failedWith(ETXTBSY));
  // The status lives on this stack frame, so the context gets its own one back before a check can
  // leave the test.
  bench.context->ptraceStatus = saved;
  ASSERT_EQ(record.execs.size(), 1u);
  ASSERT_TRUE(record.execs[0].handOverRead);
  EXPECT_EQ(record.execs[0].header.tracerId, 4321u);
  // The options travel in the word after the tracer id, and the half word is 1 for
  // SYSCALL_RESTART.
  EXPECT_EQ(record.execs[0].header.ptraceWord, 0x1fu);
  EXPECT_EQ(record.execs[0].header.ptraceHalfWord, 1);
}

// Large argument lists: block B for a translator, the command line for the kernel, E2BIG
// beyond the host's limit.
TEST_F(Execve, LargeArgumentsGoWhereTheirReaderLooks) {
  // The sizes below are worked out from ARG_MAX, so it has to agree with the limit of the running
  // system.
  ASSERT_EQ(ARG_MAX, sysconf(_SC_ARG_MAX));
  // Below the limit for a single string; only the ten together, more than a million bytes, call
  // for block B.
  const std::string big(110000, 'x');
  std::vector<std::string> arguments = {"p"};
  for (int i = 0; i < 10; ++i) arguments.push_back(big);

  EXPECT_TRUE(execve("/bin/p", arguments).failedWith(ETXTBSY));
  ASSERT_EQ(record.execs.size(), 1u);
  {
    const RecordedExec& exec = record.execs[0];
    ASSERT_TRUE(exec.handOverRead);
    EXPECT_TRUE(exec.fileChannel);
    EXPECT_EQ(exec.fileMode, 02600u);
    EXPECT_TRUE(exec.stampIsInode);
    EXPECT_EQ(exec.header.argumentCount, 11);
    // "p" takes 2 bytes with its NUL and each long argument 110001, together 1100012. The count of
    // 11 includes argv[0].
    EXPECT_EQ(exec.header.blockBLength, 2 + 10 * 110001);
    EXPECT_EQ(exec.blockB, arguments);
    // The line ends with the program, preceded by the argv0 value: none of the long arguments is
    // on it.
    EXPECT_EQ(exec.arguments.back(), root + "/bin/p");
    EXPECT_EQ(exec.arguments[exec.arguments.size() - 2], "p");
  }

  // A native program reads only its command line: everything stays there.
  write("bin/ppc-x", elfProgram(EM_PPC64), 0111);
  record.execs.clear();
  std::vector<std::string> native = arguments;
  native[0] = "ppc";
  EXPECT_TRUE(execve("/bin/ppc-x", native).failedWith(ETXTBSY));
  ASSERT_EQ(record.execs.size(), 1u);
  {
    const RecordedExec& exec = record.execs[0];
    ASSERT_TRUE(exec.handOverRead);
    EXPECT_FALSE(exec.fileChannel);
    EXPECT_EQ(exec.header.argumentCount, 0);
    // The last ten words have to be the long arguments, complete and in order.
    const std::vector<std::string> tail(exec.arguments.end() - 10, exec.arguments.end());
    EXPECT_EQ(tail, std::vector<std::string>(10, big));
  }

  // Arguments and environment together at the limit: nothing is made.
  record.execs.clear();
  std::vector<std::string> tooMany = {"p"};
  for (int i = 0; i < 10; ++i) tooMany.push_back(big);
  // Each entry takes 110001 bytes with its NUL. With the ten arguments there is one string more
  // than fits into ARG_MAX: for 2097152 bytes 19 fit, so 10 entries are made, and 20 strings need
  // 2200020 bytes.
  std::vector<std::string> environment(static_cast<std::size_t>(ARG_MAX / 110001 - 9), "E=" + big.substr(2));
  EXPECT_TRUE(execve("/bin/p", tooMany, environment).failedWith(E2BIG));
  EXPECT_TRUE(record.execs.empty());
  // The size is checked before a channel is opened, or at least none is left open.
  EXPECT_EQ(fuse.execDataReadFd, -1);
}

// One string is limited as the i386 kernel limits it (SUBJECT_ARGUMENT_STRING_BYTES with its
// NUL), whatever the host's own limit, and also where block B would carry it.
TEST_F(Execve, OneStringIsLimitedAsOnI386) {
  // The limit includes the NUL, so the longest text allowed is one character shorter than the
  // constant.
  const std::string longest(SUBJECT_ARGUMENT_STRING_BYTES - 1, 'x');
  const std::string tooLong(SUBJECT_ARGUMENT_STRING_BYTES, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> arguments, environment;
    int error;
  };
  // "E=" replaces the first two characters, so the environment strings are exactly as long as the
  // arguments. The rows with nine strings are large enough for block B, where the limit for one
  // string must hold just the same.
  const Case cases[] = {
      {"the longest argument", {"p", longest}, {}, ETXTBSY},
      {"the longest environment string", {"p"}, {"E=" + longest.substr(2)}, ETXTBSY},
      {"longest arguments in block B", std::vector<std::string>(9, longest), {}, ETXTBSY},
      {"an argument one byte longer", {"p", tooLong}, {}, E2BIG},
      {"an environment string one byte longer", {"p"}, {"E=" + tooLong.substr(2)}, E2BIG},
      {"longer arguments bound for block B", std::vector<std::string>(9, tooLong), {}, E2BIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record.execs.clear();
    EXPECT_TRUE(execve("/bin/p", c.arguments, c.environment).failedWith(c.error));
    // Rows that end with ETXTBSY reached the host execve once; the refused ones must not have
    // reached it.
    EXPECT_EQ(record.execs.size(), c.error == ETXTBSY ? 1u : 0u);
    EXPECT_EQ(fuse.execDataReadFd, -1);
  }
}

TEST_F(Execve, UnreadableMemoryAndOverlongPaths) {
  // A pointer array whose second slot straddles the end of readable memory.
  const std::uint32_t straddling = HOLE - 6;
  put(PATH_B, "p");
  bench.store32(straddling, PATH_B);
  const std::string atPageEnd = std::string(9, 'y');
  const std::uint32_t end = BIG + BIG_LENGTH;
  // Nine characters and the NUL fill the last ten bytes of the area at BIG exactly.
  put(end - 10, atPageEnd);  // its NUL is the last readable byte
  const std::uint32_t fine = OUT;
  bench.store32(fine, PATH_B);
  bench.store32(fine + 4, end - 10);
  bench.store32(fine + 8, 0);
  const std::uint32_t intoTheHole = OUT + 0x100;
  bench.store32(intoTheHole, HOLE - 2);
  bench.store32(intoTheHole + 4, 0);
  // Writes "z" at HOLE - 2 and its NUL at HOLE - 1; the next line then covers the NUL, so a reader
  // of the string has to go on into the hole.
  put(HOLE - 2, "z");
  bench.fill(HOLE - 1, 1, 'z');  // no NUL before the hole

  struct Case {
    const char* name;
    std::uint32_t path, argv, envp;
    int error;
  };
  const std::uint32_t p = put(AREA + 0x800, "/bin/p");
  // Address 0 for argv or envp means an absent list and is no error; the other bad addresses must
  // give EFAULT before anything is executed.
  const Case cases[] = {
      {"unreadable path", HOLE, 0, 0, EFAULT},
      {"unreadable argv", p, HOLE, 0, EFAULT},
      {"unreadable envp", p, 0, HOLE, EFAULT},
      {"a pointer straddling the end of readable memory", p, straddling, 0, EFAULT},
      {"an argument running into the hole", p, intoTheHole, 0, EFAULT},
      {"an environment string running into the hole", p, 0, intoTheHole, EFAULT},
      {"an argument ending at the end of readable memory", p, fine, 0, ETXTBSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record.execs.clear();
    EXPECT_TRUE(bench.call(EXECVE, {c.path, c.argv, c.envp}).failedWith(c.error));
    EXPECT_EQ(record.execs.size(), c.error == ETXTBSY ? 1u : 0u);
  }
  // The list is cleared for each row and only the last row executes something, so entry 0 belongs
  // to that row. It has to stay the last one.
  ASSERT_FALSE(record.execs.empty());
  EXPECT_EQ(record.execs[0].arguments.back(), atPageEnd);

  // 4096 bytes without a NUL.
  bench.fill(BIG, 4096, 'a');
  bench.fill(BIG + 4096, 1, 0);
  EXPECT_TRUE(bench.call(EXECVE, {BIG, 0, 0}).failedWith(ENAMETOOLONG));
}

// After a failed exec everything is as before, and the call can be made again.
TEST_F(Execve, AFailedExecRestoresTheProcess) {
  bench.context->setSubjectHandler(SIGHUP, SUBJECT_SIG_IGN);
  struct sigaction before;
  // Taken before the call, as the action during the exec is a different matter; it must be the
  // same again afterwards.
  sigaction(SIGHUP, nullptr, &before);
  EXPECT_TRUE(execve("/bin/p", {"p", "a"}).failedWith(ETXTBSY));
  ASSERT_EQ(record.execs.size(), 1u);
  // This reference leads into record.execs, which the second call below can reallocate. It must
  // not be used after that call.
  const RecordedExec& exec = record.execs[0];
  EXPECT_EQ(channel->listener->state, Listener::RUNNING);
  // A closed descriptor would pass this check as well, so the next line makes sure that the socket
  // is still open and just has close-on-exec again.
  EXPECT_FALSE(inherited(SOCKET_FD));
  EXPECT_GE(fcntl(SOCKET_FD, F_GETFD), 0);
  // -1 from F_GETFD means that the descriptor is closed; both that were made for the new process
  // have to go.
  EXPECT_EQ(fcntl(exec.programFd, F_GETFD), -1);
  EXPECT_EQ(fcntl(exec.channelFd, F_GETFD), -1);
  EXPECT_EQ(fuse.execDataReadFd, -1);
  struct sigaction after;
  sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(record.affinityReEnables, 1);
  // The strings and arrays collected for the call are released, otherwise the next execve would
  // add its arguments to the old ones.
  EXPECT_EQ(bench.context->argvManager.count(), 0u);
  EXPECT_EQ(bench.context->argvManager.totalBytes, 0u);
  EXPECT_EQ(bench.context->argvManager.argumentArray, nullptr);
  EXPECT_EQ(bench.context->argvManager.stringArray, nullptr);

  EXPECT_TRUE(execve("/bin/p", {"p", "b"}).failedWith(ETXTBSY));
  ASSERT_EQ(record.execs.size(), 2u);
  // The last word comes from the second call, so nothing of the first list was carried over.
  EXPECT_EQ(record.execs[1].arguments.back(), "b");
}

TEST_F(Execve, AVforkChildEndsItsListenerAndStartsANewOneAfterAFailure) {
  // The value 1 marks the context as a vfork child for this call; it is reset before the checks.
  bench.context->processRelation = 1;
  EXPECT_TRUE(execve("/bin/p", {"p"}).failedWith(ETXTBSY));
  bench.context->processRelation = 0;
  ASSERT_EQ(record.execs.size(), 1u);
  EXPECT_EQ(record.execs[0].listenerState, Listener::TERMINATING);
  // The new listener may start only after the exec has failed, and the recorded order shows this.
  EXPECT_EQ(record.events, (std::vector<std::string>{"exec", "restart"}));
}

// A root's execute-only native program, run by a user who cannot read it: the kernel runs
// it in both cases.
TEST_F(Execve, AnExecuteOnlyNativeProgramGoesToTheKernelForAnyUser) {
  write("bin/ppc-x", elfProgram(EM_PPC64), 0111);
  // The change of user happens in a child, so the test process keeps its own identity. A failed
  // expectation in the child would not reach the parent, so its findings travel in the exit code.
  const pid_t child = fork();
  if (child == 0) {
    // One bit for each finding: 1 for the wrong errno, 4 for the wrong path, 8 for the wrong last
    // argument. A wrong number of execs adds 2 and ends the child at once, since there may be no
    // entry to look at; 100 means that the user could not be changed.
    int failures = 0;
    if (seteuid(65534) != 0) _exit(100);
    const syscallbench::Outcome outcome = execve("/bin/ppc-x", {"ppc"});
    if (!outcome.failedWith(ETXTBSY)) failures |= 1;
    if (record.execs.size() != 1) _exit(failures | 2);
    if (record.execs[0].path != root + "/bin/ppc-x") failures |= 4;
    if (record.execs[0].arguments.back() != root + "/bin/ppc-x") failures |= 8;
    // _exit leaves without running TearDown or the test framework's own ending in the child.
    _exit(failures);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Execve, TheOwnDescriptorThroughProc) {
  // The process may name itself by number as well as by "self"; another process's number is not
  // accepted.
  const std::string own = std::to_string(getpid());
  struct Case {
    std::string path;
    int descriptor;
  };
  // Only a whole path below the root of the form proc, self or own number, fd, descriptor counts.
  // The largest int, 2147483647, is still a descriptor and one more gives -1, as do a missing
  // number, a further component, names that are merely similar, and a path without the root in
  // front.
  const std::vector<Case> cases = {
      {"R/proc/self/fd/5", 5},
      {"R/proc/" + own + "/fd/7", 7},
      {"R/proc/self/fd/2147483647", 2147483647},
      {"R/proc/self/fd/5/x", -1},
      {"R/proc/self/fd/", -1},
      {"R/proc/self/fd/2147483648", -1},
      {"R/proc/self/fdx/5", -1},
      {"R/proc/1/fd/5", -1},
      {"R/procx/self/fd/5", -1},
      {"/proc/self/fd/5", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(getOwnProcFdDescriptor(bench.context, expand(c.path).c_str()), c.descriptor);
  }
}

}  // namespace
