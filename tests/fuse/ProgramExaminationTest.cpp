// Examination of a program to run, the argument list that names it, and the small helpers
// of the same group.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfWriter.h"
#include "WorldFixture.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "fuse/common/FileExaminer.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "subjectMachineStateManager/common/ArgvManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// The bytes of a small ELF program: i386 (optionally naming an interpreter) or ppc64.
std::vector<std::uint8_t> elfProgram(std::uint16_t machine, const std::string& interpreter = "") {
  const bool is64 = machine == EM_PPC64;
  ElfWriter elf(is64, !is64);
  const std::uint64_t phoff = elf.headerSize();
  const unsigned count = interpreter.empty() ? 1 : 2;
  elf.header(ET_EXEC, machine, 0x08048080, phoff, static_cast<std::uint16_t>(count));
  // The first byte after the program headers. For i386 with an interpreter that is 52 + 2 * 32 =
  // 116, well inside the 0x200 bytes of the load segment.
  const std::uint64_t textAt = phoff + count * elf.phentsize();
  elf.programHeader(phoff, 0, PT_LOAD, PF_R | PF_X, 0, 0x08048000, 0x200, 0x200);
  if (!interpreter.empty()) {
    elf.programHeader(phoff, 1, PT_INTERP, PF_R, textAt, 0x08048000 + textAt, interpreter.size() + 1,
                      interpreter.size() + 1, 1);
    elf.putString(textAt, interpreter);
  }
  // Writing the last byte brings the file to 0x200 = 512 bytes, the file size the load header
  // states.
  elf.put8(0x1ff, 0);
  return elf.bytes;
}

// An x86 world R with programs and scripts, and the process-emulation object.
class ExaminerFixture : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    savedFuse = theFuse;
    theFuse = &fuse;
    context = new ThreadContext();
    context->initialise();
    makeDirectory("bin");
    makeDirectory("lib");
    makeDirectory("dir");
    write("bin/static", elfProgram(EM_386), 0755);
    write("lib/ld-linux.so.2", elfProgram(EM_386), 0755);
    write("bin/dynamic", elfProgram(EM_386, "/lib/ld-linux.so.2"), 0755);
    // The world has no such interpreter, so the program itself is sound but cannot be started.
    write("bin/orphan", elfProgram(EM_386, "/lib/missing.so.2"), 0755);
    write("bin/ppc", elfProgram(EM_PPC64), 0755);
    write("bin/sh", elfProgram(EM_386), 0755);
    writeText("bin/data", "just some text\n", 0755);
    writeText("bin/plain", "#!/bin/sh\n", 0644);
    writeText("bin/script", "#!/bin/sh -e -x\necho\n", 0755);
    // 2 + 125 = 127 bytes without a line end, so the interpreter's name is never seen to finish.
    writeText("bin/long", "#!" + std::string(125, 'a'), 0755);
    writeText("bin/nested", "#!/bin/script\n", 0755);
  }
  void TearDown() override {
    delete context;
    // theFuse points at a member of this fixture until here, so it is put back before the fixture
    // is destroyed.
    theFuse = savedFuse;
    WorldFixture::TearDown();
  }

  void write(const std::string& relative, const std::vector<std::uint8_t>& bytes, mode_t mode) {
    const std::string path = root + "/" + relative;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // open() lets the umask cut the mode and ignores it for an existing file; chmod gives exactly
    // the bits asked for.
    chmod(path.c_str(), mode);
  }
  void writeText(const std::string& relative, const std::string& text, mode_t mode) {
    write(relative, std::vector<std::uint8_t>(text.begin(), text.end()), mode);
  }

  BaseFuse* savedFuse = nullptr;
  Fuse fuse;
  ThreadContext* context = nullptr;
};

// One file, what the examiner must hold after examining it, and the message a failed start prints.
// For the three string fields that may be null, null means the loop makes no comparison.
struct ExamineCase {
  const char* name;
  const char* file;  // below R
  bool result;
  std::uint32_t error;
  std::uint32_t kind;
  bool subject;
  const char* interpreterTarget;  // "R..." or null when none is expected
  const char* interpreterArgument;
  bool notRegular;
  bool interpreterFailed;
  const char* startupError;  // the user error handleStartupError ends with
};

TEST_F(ExaminerFixture, ProgramsScriptsAndFailures) {
  const ExamineCase cases[] = {
      {"missing path", "bin/none", false, ENOENT, FILE_KIND_UNKNOWN, false, nullptr, nullptr, false, false,
       "\\[Error: 0008\\] Cannot access x86 binary 'prog'\\. Please check that the file exists"},
      {"no execute bit", "bin/plain", false, EACCES, FILE_KIND_UNKNOWN, false, nullptr, nullptr, false, false,
       "\\[Error: 0002\\] Access denied for x86 binary 'prog'"},
      {"a directory", "dir", false, EACCES, FILE_KIND_UNKNOWN, false, nullptr, nullptr, true, false,
       "\\[Error: 0007\\] x86 binary 'prog' is not a valid file\\. It may be a directory"},
      {"a data file", "bin/data", false, ENOEXEC, FILE_KIND_UNKNOWN, false, nullptr, nullptr, false, false,
       "\\[Error: 0006\\] x86 binary 'prog' is not a valid binary\\. It may be a data file"},
      {"a ppc64 program", "bin/ppc", true, 0, FILE_KIND_ELF, false, nullptr, nullptr, false, false,
       "\\[Error: 0003\\] File 'prog' is not a valid x86 binary\\. The file may be a Tarsel binary"},
      {"static i686", "bin/static", true, 0, FILE_KIND_ELF, true, nullptr, nullptr, false, false,
       "\\[Error: 0010\\] Unknown problem with file 'prog'"},
      {"dynamic i686", "bin/dynamic", true, 0, FILE_KIND_ELF, true, "R/lib/ld-linux.so.2", nullptr, false, false,
       nullptr},
      {"its interpreter missing", "bin/orphan", false, ENOENT, FILE_KIND_ELF, false, "R/lib/missing.so.2", nullptr,
       false, true, "\\[Error: 0006\\] x86 binary 'prog' is not a valid binary"},
      {"a script with two words", "bin/script", true, 0, FILE_KIND_SCRIPT, true, "R/bin/sh", "-e -x", false, false,
       nullptr},
      {"#! and 125 characters", "bin/long", false, ENOEXEC, FILE_KIND_SCRIPT, false, nullptr, nullptr, false, false,
       "\\[Error: 0003\\]"},
      {"a script's script", "bin/nested", false, EINVAL, FILE_KIND_SCRIPT, false, "R/bin/script", nullptr, false,
       false, "\\[Error: 0006\\]"},
  };
  for (const ExamineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = root + "/" + c.file;
    // A fresh examiner for each case, as the results stay in its fields. With -1 no open
    // descriptor is handed in, so the path is what gets examined.
    FileExaminer examiner(path.c_str(), -1, fileSignatures);
    EXPECT_EQ(examiner.examine(context, true), c.result);
    EXPECT_EQ(examiner.error, c.error);
    EXPECT_EQ(examiner.kind, c.kind);
    EXPECT_EQ(examiner.isSubjectProgram, c.subject);
    EXPECT_EQ(examiner.notRegularFile, c.notRegular);
    EXPECT_EQ(examiner.interpreterFailed, c.interpreterFailed);
    if (c.interpreterTarget != nullptr) {
      ASSERT_NE(examiner.interpreterTargetPath, nullptr);
      // The target is a host path with the world's root in front, while interpreterName below
      // keeps the path as the script wrote it.
      EXPECT_EQ(std::string(examiner.interpreterTargetPath), expand(c.interpreterTarget));
    }
    if (c.interpreterArgument != nullptr) {
      ASSERT_NE(examiner.interpreterArgument, nullptr);
      // What follows the interpreter's name is one argument, blanks included: "-e -x" is not split
      // in two.
      EXPECT_STREQ(examiner.interpreterArgument, c.interpreterArgument);
      EXPECT_STREQ(examiner.interpreterName, "/bin/sh");
    }
    if (c.startupError != nullptr) {
      // handleStartupError ends the process, so it runs in the child that EXPECT_EXIT makes and
      // the loop goes on here. The text is a regular expression matched against standard error,
      // which is why brackets and dots are escaped.
      EXPECT_EXIT(examiner.handleStartupError("prog"), ::testing::ExitedWithCode(1), c.startupError);
    }
  }
}

TEST_F(ExaminerFixture, TheLogLineNamesTheExaminedPath) {
  const std::string path = root + "/bin/none";
  FileExaminer examiner(path.c_str(), -1, fileSignatures);
  examiner.examine(context, true);
  // The log has the full path examined, although the caller passes only "prog" for the user's
  // message.
  EXPECT_EXIT(examiner.handleStartupError("prog"), ::testing::ExitedWithCode(1),
              "Cannot not find path to x86 binary '" + path + "'");
}

TEST_F(ExaminerFixture, WithoutAWorldRootTheInterpreterIsTakenUnderItsOwnRoot) {
  char* savedRoot = FU_INTERPRETER_FSROOT;
  std::string interpreterRoot = root;
  // The variable takes a pointer, not a copy, so the string has to live until the old value is put
  // back at the end.
  FU_INTERPRETER_FSROOT = &interpreterRoot[0];
  // With both roots empty the program's path is a host path, and it takes FU_INTERPRETER_FSROOT to
  // lead "/lib/ld-linux.so.2" to the file in the test's directory.
  setRoots("", "");
  const std::string path = root + "/bin/dynamic";
  FileExaminer examiner(path.c_str(), -1, fileSignatures);
  EXPECT_TRUE(examiner.examine(context, true));
  EXPECT_TRUE(examiner.isSubjectProgram);
  ASSERT_NE(examiner.interpreterTargetPath, nullptr);
  EXPECT_EQ(std::string(examiner.interpreterTargetPath), root + "/lib/ld-linux.so.2");
  FU_INTERPRETER_FSROOT = savedRoot;
}

TEST_F(ExaminerFixture, AnOpenDescriptorIsUsedAndLeftOpen) {
  const std::string path = root + "/bin/static";
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  {
    // No file "elsewhere" is made, so success shows that the descriptor was read and not the path.
    FileExaminer examiner("elsewhere", fd, fileSignatures);
    EXPECT_TRUE(examiner.examine(context, true));
    EXPECT_TRUE(examiner.isSubjectProgram);
  }
  // The examiner is destroyed by now. F_GETFD gives -1 for a closed descriptor and 0 for an open
  // one without close-on-exec.
  EXPECT_EQ(fcntl(fd, F_GETFD), 0) << "the caller's descriptor stays open";
  close(fd);
}

// The process emulation's path transformation answers with a path type of its choosing.
class TransformingFuse : public Fuse {
 public:
  // Keeps the path it was asked about, writes the replacement, or the path unchanged if there is
  // none, and returns the answer the test set: a path type, or minus an errno.
  int transformPath(ThreadContext*, const char* in, char* out, std::size_t size, int) override {
    seen = in;
    std::snprintf(out, size, "%s", replacement.empty() ? in : replacement.c_str());
    return answer;
  }
  int answer = 3;
  std::string replacement;
  std::string seen;
};

TEST_F(ExaminerFixture, SpecialPathsAreTheTransformationsToDecide) {
  TransformingFuse transforming;
  theFuse = &transforming;
  // Not created in the world, so an examination can succeed only through the replacement.
  const std::string missing = root + "/proc/self/exe";

  transforming.answer = 4;  // a path the emulation answers itself
  transforming.replacement = root + "/bin/static";
  {
    FileExaminer examiner(missing.c_str(), -1, fileSignatures);
    EXPECT_TRUE(examiner.examine(context, true));
    // The type wins over the content: bin/static is an ELF file, yet the kind is special.
    EXPECT_EQ(examiner.kind, FILE_KIND_SPECIAL);
    EXPECT_TRUE(examiner.isSubjectProgram);
    EXPECT_EQ(transforming.seen, missing);
    EXPECT_EQ(std::string(examiner.path), root + "/bin/static");
  }
  transforming.answer = 3;  // rewritten, then examined as an ordinary file
  {
    FileExaminer examiner(missing.c_str(), -1, fileSignatures);
    EXPECT_TRUE(examiner.examine(context, true));
    EXPECT_EQ(examiner.kind, FILE_KIND_ELF);
    EXPECT_EQ(std::string(examiner.path), root + "/bin/static");
  }
  transforming.answer = -EACCES;  // the transformation fails: its error is the result
  {
    FileExaminer examiner(missing.c_str(), -1, fileSignatures);
    EXPECT_FALSE(examiner.examine(context, true));
    // The replacement is still set and names a good program, but a negative answer stops the
    // examination before a kind is found. The error is kept positive.
    EXPECT_EQ(examiner.error, static_cast<std::uint32_t>(EACCES));
    EXPECT_EQ(examiner.kind, FILE_KIND_UNKNOWN);
  }
  transforming.answer = 7;
  {
    FileExaminer examiner(missing.c_str(), -1, fileSignatures);
    EXPECT_EXIT(examiner.examine(context, true), ::testing::ExitedWithCode(1),
                "Reached a section of a function which has not yet been implemented\\.");
  }
  theFuse = &fuse;
}

// True is expected where a set-id bit would change the process's credentials: 04755 with another
// owner, 02755 with another group. Without the bits foreign ids do not matter, as the last case
// shows.
TEST_F(ExaminerFixture, ForeignSetIdProgramsNeedOtherCredentials) {
  const std::string path = root + "/bin/static";
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool foreign;
  } const cases[] = {
      {04755, geteuid(), getegid(), false},
      {04755, geteuid() + 1, getegid(), true},
      {02755, geteuid(), getegid() + 1, true},
      {00755, geteuid() + 1, getegid() + 1, false},
  };
  for (const Case& c : cases) {
    // The owner goes before the mode, since chown may clear the set-id bits.
    if (chown(path.c_str(), c.owner, c.group) != 0) GTEST_SKIP() << "changing owners needs root";
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    FileExaminer examiner(path.c_str(), -1, fileSignatures);
    EXPECT_TRUE(examiner.examine(context, true)) << std::oct << c.mode;
    EXPECT_EQ(examiner.checkPermissions(), c.foreign) << std::oct << c.mode;
  }
}

// The argument list.

std::vector<std::string> textsOf(const ArgvManager& manager) {
  std::vector<std::string> texts;
  for (const LiteListNode<ArgvManager::Argument*>* node = manager.arguments.head; node != nullptr; node = node->next)
    texts.push_back(node->item->text);
  return texts;
}

TEST_F(ExaminerFixture, ProgramPathReplacesTheFirstArgumentAndTakesTheInterpreterInFront) {
  char a[] = "a";
  char b[] = "b";
  const std::string program = root + "/bin/script";
  ArgvManager manager;
  manager.append(a, false);
  manager.append(b, false);
  // Each text counts with its terminating zero: (1 + 1) + (1 + 1) = 4.
  EXPECT_EQ(manager.totalBytes, 4u);
  manager.setProgramPath(program.c_str(), "/bin/sh", "-e -x");
  // The script's path takes the place of "a" with the world's root cut off; the interpreter and
  // its argument go in front and "b" stays last.
  EXPECT_EQ(textsOf(manager), (std::vector<std::string>{"/bin/sh", "-e -x", "/bin/script", "b"}));
  EXPECT_EQ(manager.totalBytes, 8u + 6u + 12u + 2u);
  EXPECT_EQ(manager.count(), 4u);
  // Outside the chroot root the path is kept whole; without an interpreter nothing goes in front.
  manager.setProgramPath("/elsewhere/prog", nullptr, nullptr);
  // Only the first entry, "/bin/sh", is replaced; a second call does not take back what the first
  // one put in front.
  EXPECT_EQ(textsOf(manager), (std::vector<std::string>{"/elsewhere/prog", "-e -x", "/bin/script", "b"}));
  manager.clear();
  EXPECT_TRUE(manager.arguments.isEmpty());
  EXPECT_EQ(manager.totalBytes, 0u);
  // An empty list just takes the path.
  manager.setProgramPath(root.c_str(), nullptr, nullptr);
  // Cutting the root off a path that is the root itself leaves nothing, so the entry is an empty
  // text.
  EXPECT_EQ(textsOf(manager), (std::vector<std::string>{""}));
}

TEST_F(ExaminerFixture, HandingOverReplacesTheConfiguredArguments) {
  // Static so that the lambda, which captures nothing, can reach them; they outlast the test, so
  // the list is cleared first.
  static std::vector<std::string> handed;
  static int handedCount = -1;
  handed.clear();
  auto savedSet = FuseLinks::setSubjectArguments;
  FuseLinks::setSubjectArguments = [](int count, char** arguments) {
    handedCount = count;
    for (int i = 0; arguments[i] != nullptr; ++i) handed.push_back(arguments[i]);
    // The receiver frees the array, which ends with a null pointer; the texts have been copied out
    // of it before.
    delete[] arguments;
  };
  char program[] = "/bin/static";
  char one[] = "1";
  ArgvManager manager;
  manager.append(program, false);
  manager.append(one, false);
  const std::string path = root + "/bin/static";
  FileExaminer examiner(path.c_str(), -1, fileSignatures);
  ASSERT_TRUE(examiner.examine(context, true));
  fuse.handleStartup(context, &examiner, &manager, false);
  EXPECT_EQ(handedCount, 2);
  EXPECT_EQ(handed, (std::vector<std::string>{"/bin/static", "1"}));

  handed.clear();
  fuse.setProgramPathAndArguments(&manager, (root + "/bin/script").c_str(), "/bin/sh", nullptr);
  // The manager's "/bin/static" has become "/bin/script" and the null interpreter argument adds no
  // entry, so three are handed over.
  EXPECT_EQ(handed, (std::vector<std::string>{"/bin/sh", "/bin/script", "1"}));

  if (chown(path.c_str(), geteuid() + 1, getegid()) == 0 && chmod(path.c_str(), 04755) == 0) {
    FileExaminer foreign(path.c_str(), -1, fileSignatures);
    foreign.examine(context, true);
    EXPECT_EXIT(fuse.handleStartup(context, &foreign, &manager, false), ::testing::ExitedWithCode(1),
                "Setuid binary execution requires invocation via binfmt_misc\\.");
    handed.clear();
    fuse.handleStartup(context, &foreign, &manager, true);  // binfmt_misc gives the credentials
    // The manager still holds the three entries of the step before; the set-id file decides only
    // whether the start goes ahead.
    EXPECT_EQ(handed.size(), 3u);
  }
  FuseLinks::setSubjectArguments = savedSet;
}

TEST_F(ExaminerFixture, JailingAProgramPathLogsWhyItFailed) {
  char inside[4096];
  std::snprintf(inside, sizeof inside, "%s/bin/none", root.c_str());
  char buffer[4096];
  // A path already below the root comes back as the same pointer; a path outside it is resolved
  // into the buffer, which is then returned.
  EXPECT_EQ(BaseFuse::jailPathIfSubject(inside, buffer, sizeof buffer), inside) << "below the root, even missing";
  char outside[] = "/bin/static";
  EXPECT_EQ(BaseFuse::jailPathIfSubject(outside, buffer, sizeof buffer), buffer);
  EXPECT_EQ(std::string(buffer), root + "/bin/static");

  makeLink("loop", "loop");
  // bin/static is a file, so going on to x gives ENOTDIR, the 20 in the expected message. The link
  // above points to itself and gives ELOOP.
  makeLink("/bin/static/x", "notdir");
  struct Case {
    const char* path;
    const char* line;
  } const cases[] = {
      {"/none/prog", "Cannot not find path to x86 binary '/none/prog'\\. Please check that the file exists"},
      {"/loop", "Too many symbolic link loops encountered for x86 binary '/loop'"},
      {"/notdir", "Unknown problem with file '/notdir' and type '20'"},
  };
  for (const Case& c : cases) {
    char path[64];
    std::snprintf(path, sizeof path, "%s", c.path);
    // The call runs in a child. _exit does not flush stdio, hence the fflush, and the code 3 shows
    // that the function returned instead of ending the process itself.
    EXPECT_EXIT(
        {
          BaseFuse::jailPathIfSubject(path, buffer, sizeof buffer);
          std::fflush(nullptr);
          _exit(3);
        },
        ::testing::ExitedWithCode(3), c.line);
  }
}

TEST(StartHelpers, TheLogDescriptorMovesOutOfTheSubjectsWay) {
  const int savedFd = logFileHandler.fd;
  const bool savedOpened = logFileHandler.opened;
  const int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  logFileHandler.fd = fd;
  logFileHandler.opened = false;  // a standard stream, not the translator's own file
  vacateTranslatorDescriptor(fd);
  EXPECT_EQ(logFileHandler.fd, fd);
  logFileHandler.opened = true;
  // Asking for another number leaves the log where it is; it moves only if it is the translator's
  // own file and has the number wanted.
  vacateTranslatorDescriptor(fd + 1);
  EXPECT_EQ(logFileHandler.fd, fd);
  vacateTranslatorDescriptor(fd);
  EXPECT_GT(logFileHandler.fd, fd);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the old number is free";
  close(logFileHandler.fd);
  logFileHandler.fd = savedFd;
  logFileHandler.opened = savedOpened;
}

TEST(StartHelpers, ACallIsCompleteUnlessItWasInterrupted) {
  ThreadContext* context = new ThreadContext();
  // initialise() is not called on this context, so the test gives the field its value itself
  // before each check.
  context->syscallInterrupted = 0;
  EXPECT_TRUE(hasSyscallCompleted(context));
  context->syscallInterrupted = 1;
  EXPECT_FALSE(hasSyscallCompleted(context));
  delete context;
}

}  // namespace
