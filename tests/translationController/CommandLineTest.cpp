/*
 * Checks how parseArgs turns a command line and the start stack behind it into translatorConfig,
 * programDescriptor and secureStart, and how locateTranslator finds the translator's own path.
 * Case tables cover the plain form, the form begun by -d, and starts whose auxiliary vector
 * carries AT_EXECFD. Results land in globals, so the loops that read them back install a new
 * config and reset the descriptor before each parse. Calls expected to end the process run under
 * EXPECT_EXIT, in a child process, and leave the test's own globals alone.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "FrontFixture.h"
#include "fuse/vocabulary/SecureStart.h"
#include "utilities/common/BuildInfo.h"

namespace {

using Stack = SyntheticStartStack;
using Words = std::vector<std::string>;

// The anchors make this line the whole of standard error; without them EXPECT_EXIT would accept
// the message anywhere in the output.
const char WRONG_INVOCATION[] =
    "^\\[Brannok Vexa\\]\\[Error: 0014\\] Please invoke Brannok Vexa using the kelvap script\\.\n$";

// A start without a handed-over descriptor: the vector has AT_ENTRY and no AT_EXECFD.
Stack ordinaryStart() { return Stack({"HOME=/root"}, {{Stack::AT_ENTRY_TYPE, 0x10000}}); }

// One command line and what the parse must leave behind; -1 in a number field means that the
// option was not given.
struct OptionCase {
  Words words;
  const char* programPath;
  Words subjectArgv;
  int descriptor;
  int handedOverF;
  int handedOverf;
};

using CommandLineOptions = FrontFixture;

// The value of -argv0 may be joined to it or be the next word, -F and -f take hexadecimal digits
// (1a is 0x1a), and the last of a repeated option wins. In the final case the word after a bare
// -argv0 is itself -argv0Z, and argument 0 comes out as Z.
TEST_F(CommandLineOptions, ProgramPathArgumentsAndOptions) {
  const OptionCase cases[] = {
      {{"vexa", "prog", "a", "b"}, "prog", {"prog", "a", "b"}, -1, -1, -1},
      {{"vexa", "prog"}, "prog", {"prog"}, -1, -1, -1},
      {{"vexa", "-argv0X", "prog", "a", "b"}, "prog", {"X", "a", "b"}, -1, -1, -1},
      {{"vexa", "-argv0", "X", "prog", "a", "b"}, "prog", {"X", "a", "b"}, -1, -1, -1},
      {{"vexa", "-D5", "prog"}, "prog", {"prog"}, 5, -1, -1},
      {{"vexa", "-F1a", "-f2b", "prog"}, "prog", {"prog"}, -1, 0x1a, 0x2b},
      {{"vexa", "-F9", "-f9", "-F1a", "-f2b", "prog"}, "prog", {"prog"}, -1, 0x1a, 0x2b},
      // Nothing after the program path is examined.
      {{"vexa", "prog", "-x", "-b", "-argv0Y"}, "prog", {"prog", "-x", "-b", "-argv0Y"}, -1, -1, -1},
      {{"vexa", "-D3", "-argv0", "-argv0Z", "/bin/ls", "-l"}, "/bin/ls", {"Z", "-l"}, 3, -1, -1},
  };
  for (const OptionCase& c : cases) {
    // Keeps one case's values, such as 0x1a from -F1a, out of the next case, which may expect -1.
    delete translatorConfig;
    translatorConfig = new TranslatorConfig;
    programDescriptor = -1;
    CommandLine line(c.words);
    Stack stack = ordinaryStart();
    parseArgs(line.argc(), line.argv(), stack.envp());
    const std::string label = c.words[1];
    EXPECT_STREQ(translatorConfig->programPath, c.programPath) << label;
    EXPECT_EQ(subjectArguments(), c.subjectArgv) << label;
    EXPECT_EQ(translatorConfig->subjectArgc, static_cast<int>(c.subjectArgv.size())) << label;
    EXPECT_EQ(programDescriptor, c.descriptor) << label;
    EXPECT_EQ(translatorConfig->handedOverF, c.handedOverF) << label;
    EXPECT_EQ(translatorConfig->handedOverf, c.handedOverf) << label;
  }
}

TEST_F(CommandLineOptions, EnvironmentAndSelfPathAreKept) {
  CommandLine line({"vexa", "prog"});
  Stack stack({"A=1", "B=2", "C=3"}, {{Stack::AT_ENTRY_TYPE, 1}});
  parseArgs(line.argc(), line.argv(), stack.envp());
  // Compares addresses, so the environment has to be the start stack's own array and not a copy.
  EXPECT_EQ(translatorConfig->environment, stack.envp());
  EXPECT_EQ(translatorConfig->environmentCount, 3);
  ASSERT_NE(translatorConfig->selfPath, nullptr);
  // The path depends on where the test binary lies, so only its being absolute is checked.
  EXPECT_EQ(translatorConfig->selfPath[0], '/');
}

// Covers a missing program, unknown or shortened options, and options with no program after them.
// The pair -b -x fails although -b alone succeeds, so the options after -b must still be examined
// before the banner is printed.
TEST_F(CommandLineOptions, WrongInvocationsEndWithError0014) {
  const Words cases[] = {
      {"vexa"},
      {"vexa", "-x", "prog"},
      {"vexa", "-a", "prog"},
      {"vexa", "-argv", "prog"},
      {"vexa", "-arg0", "prog"},
      {"vexa", "-argv0"},
      {"vexa", "-D5"},
      {"vexa", "-", "prog"},
      {"vexa", "-x", "-b"},
      {"vexa", "-b", "-x"},
  };
  for (const Words& words : cases) {
    CommandLine line(words);
    Stack stack = ordinaryStart();
    EXPECT_EXIT(parseArgs(line.argc(), line.argv(), stack.envp()), ::testing::ExitedWithCode(1), WRONG_INVOCATION)
        << words.back();
  }
  // "-d" is only an option of a start that the auxiliary vector marks as ordinary.
  CommandLine descriptor({"vexa", "-d7", "prog"});
  // This vector has neither AT_ENTRY nor AT_EXECFD. The same -d7 prog beginning is accepted in the
  // DescriptorForm cases, which run with ordinaryStart.
  Stack noEntry({}, {{Stack::AT_HWCAP_TYPE, 0}});
  EXPECT_EXIT(parseArgs(descriptor.argc(), descriptor.argv(), noEntry.envp()), ::testing::ExitedWithCode(1),
              WRONG_INVOCATION);
}

TEST_F(CommandLineOptions, BannerOptionPrintsTheVersionAndExitsZero) {
  const Words cases[] = {{"vexa", "-b"}, {"vexa", "-b", "prog", "a"}, {"vexa", "-banner"}, {"vexa", "-D4", "-b"}};
  char pattern[] = "/tmp/banner.XXXXXX";
  // EXPECT_EXIT matches standard error only, so the banner, which goes to standard output, is
  // caught in a temporary file.
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  for (const Words& words : cases) {
    // The child shares this descriptor's file offset, so its output moves the offset here too.
    // Truncating without seeking back would make the next banner start past the end, behind a gap
    // of zero bytes.
    ASSERT_EQ(ftruncate(fd, 0), 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    CommandLine line(words);
    Stack stack = ordinaryStart();
    // The redirection happens in the child, so the test's own standard output stays as it was. The
    // pattern requires standard error to be empty.
    EXPECT_EXIT(
        {
          dup2(fd, 1);
          parseArgs(line.argc(), line.argv(), stack.envp());
        },
        ::testing::ExitedWithCode(0), "^$")
        << words[1];
    std::stringstream printed;
    // Opening the file by its path gives a separate offset, so reading begins at the first byte
    // wherever fd stands.
    printed << std::ifstream(pattern).rdbuf();
    EXPECT_EQ(printed.str(), std::string(BuildInfo::versionBanner()) + "\n") << words[1];
  }
  close(fd);
  unlink(pattern);
  // The 22 characters are the fixed prefix with its trailing space; the version text after it is
  // left open.
  EXPECT_STREQ(std::string(BuildInfo::versionBanner()).substr(0, 22).c_str(), "Brannok Vexa version: ");
}

using DescriptorForm = FrontFixture;

// The descriptor has no field because each case passes -d7 and the loop checks for 7.
struct DescriptorCase {
  Words words;
  Words beyond;  // words after argc, never to be read
  const char* programPath;
  Words subjectArgv;
  int handedOverF;
  int handedOverf;
};

// After -d come an optional -secure, the program path, then -F and -f, then either -argv0 or the
// subject's arguments. -argv0 takes the next word as argument 0 and drops the one after it, so
// "-argv0 A skipped x" gives A and x. The first plain word ends the options, which is why -f2
// after a0 is passed on. With no argument 0 left, the program path serves.
TEST_F(DescriptorForm, ProgramFollowsTheStartOptions) {
  // These words look like a valid continuation, so a read past argc would show up as a wrong
  // argument list.
  const Words poison = {"-argv0", "POISON", "skipped", "POISON2"};
  const DescriptorCase cases[] = {
      {{"vexa", "-d7", "prog", "a0", "x", "y"}, poison, "prog", {"a0", "x", "y"}, -1, -1},
      {{"vexa", "-d7", "-secure", "prog", "a0", "x"}, poison, "prog", {"a0", "x"}, -1, -1},
      {{"vexa", "-d7", "prog", "-F1a", "-f2b", "-argv0", "A", "skipped", "x"}, poison, "prog", {"A", "x"}, 0x1a, 0x2b},
      {{"vexa", "-d7", "prog", "-f2b", "a0"}, poison, "prog", {"a0"}, -1, 0x2b},
      {{"vexa", "-d7", "prog", "-F1", "a0", "-f2"}, poison, "prog", {"a0", "-f2"}, 1, -1},
      // Truncated vectors: nothing past argc is read.
      {{"vexa", "-d7", "prog"}, poison, "prog", {"prog"}, -1, -1},
      {{"vexa", "-d7", "prog", "-F1"}, poison, "prog", {"prog"}, 1, -1},
      {{"vexa", "-d7", "prog", "-F1", "-f2"}, poison, "prog", {"prog"}, 1, 2},
      {{"vexa", "-d7", "prog", "-argv0"}, poison, "prog", {"prog"}, -1, -1},
      {{"vexa", "-d7", "prog", "-argv0", "A"}, poison, "prog", {"A"}, -1, -1},
      {{"vexa", "-d7", "prog", "-argv0", "A", "skipped"}, poison, "prog", {"A"}, -1, -1},
      {{"vexa", "-d7", "-secure", "prog"}, poison, "prog", {"prog"}, -1, -1},
  };
  for (const DescriptorCase& c : cases) {
    delete translatorConfig;
    translatorConfig = new TranslatorConfig;
    programDescriptor = -1;
    CommandLine line(c.words, c.beyond);
    Stack stack = ordinaryStart();
    parseArgs(line.argc(), line.argv(), stack.envp());
    const std::string label = std::to_string(c.words.size()) + " words, " + c.words.back();
    EXPECT_EQ(programDescriptor, 7) << label;
    EXPECT_STREQ(translatorConfig->programPath, c.programPath) << label;
    EXPECT_EQ(subjectArguments(), c.subjectArgv) << label;
    EXPECT_EQ(translatorConfig->handedOverF, c.handedOverF) << label;
    EXPECT_EQ(translatorConfig->handedOverf, c.handedOverf) << label;
    // secureStart is not reset in this loop, so a case without -secure that follows one with it
    // also checks that the parse clears the flag. Each case has at least three words, which keeps
    // the index valid.
    EXPECT_EQ(secureStart != 0, c.words[2] == "-secure") << label;
  }
}

// The starts the kernel's binfmt_misc gives the translator for "./prog x" (argument 0
// "prog") through each handler the init script registers: flags P, O and C (the program
// opened as AT_EXECFD, its path, argument 0, the arguments; AT_SECURE 1 for a set-user-id
// program), and no flags (where the emulator running the translator takes AT_EXECFD as its
// own program: the path and the arguments, argument 0 dropped).
struct BinfmtStartCase {
  const char* registration;
  Words words;
  int execFd;  // AT_EXECFD's value, or -1 when the vector has none
  std::uint64_t atSecure;
  Words subjectArgv;
};

using BinfmtMiscStart = FrontFixture;

// With AT_EXECFD the word after the path is argument 0, so "./prog prog x" gives prog and x.
// Without it the path itself is argument 0, and "./prog x" gives ./prog and x.
TEST_F(BinfmtMiscStart, EachHandlerOfTheInitScript) {
  const BinfmtStartCase cases[] = {
      {"POC, set-user-id program", {"vexa", "./prog", "prog", "x"}, 9, 1, {"prog", "x"}},
      {"POC, ordinary program", {"vexa", "./prog", "prog", "x"}, 3, 0, {"prog", "x"}},
      {"no flags", {"vexa", "./prog", "x"}, -1, 0, {"./prog", "x"}},
  };
  for (const BinfmtStartCase& c : cases) {
    delete translatorConfig;
    translatorConfig = new TranslatorConfig;
    programDescriptor = -1;
    secureStart = 0;
    CommandLine line(c.words);
    // When there is no descriptor the AT_EXECFD entry is left out altogether, not given as -1,
    // because its presence selects the form being tested.
    Stack stack = c.execFd >= 0 ? Stack({"A=1"}, {{Stack::AT_EXECFD_TYPE, static_cast<std::uint64_t>(c.execFd)},
                                                  {Stack::AT_SECURE_TYPE, c.atSecure},
                                                  {Stack::AT_ENTRY_TYPE, 1}})
                                : Stack({"A=1"}, {{Stack::AT_SECURE_TYPE, c.atSecure}, {Stack::AT_ENTRY_TYPE, 1}});
    parseArgs(line.argc(), line.argv(), stack.envp());
    EXPECT_EQ(programDescriptor, c.execFd) << c.registration;
    EXPECT_EQ(secureStart, c.atSecure) << c.registration;
    EXPECT_STREQ(translatorConfig->programPath, "./prog") << c.registration;
    EXPECT_EQ(subjectArguments(), c.subjectArgv) << c.registration;
  }
}

// POISON lies just past argc, so a parse that ran over the end would take it for the program path
// and not exit with the error.
TEST_F(DescriptorForm, MissingProgramPathIsAWrongInvocation) {
  const Words cases[] = {{"vexa", "-d7"}, {"vexa", "-d7", "-secure"}};
  for (const Words& words : cases) {
    CommandLine line(words, {"POISON"});
    Stack stack = ordinaryStart();
    EXPECT_EXIT(parseArgs(line.argc(), line.argv(), stack.envp()), ::testing::ExitedWithCode(1), WRONG_INVOCATION);
  }
  // The same holds when AT_EXECFD, not -d, selects the form and the translator's name is the only
  // word.
  CommandLine line({"vexa"}, {"POISON"});
  Stack execFd({}, {{Stack::AT_EXECFD_TYPE, 9}});
  EXPECT_EXIT(parseArgs(line.argc(), line.argv(), execFd.envp()), ::testing::ExitedWithCode(1), WRONG_INVOCATION);
}

// The link is tried first and the argument is resolved only when that fails; if both fail the
// process exits with code 1. The caller owns the returned string and releases it with free.
TEST(LocateTranslator, LinkThenRealPathThenInternalError) {
  char* fromLink = locateTranslator("/proc/self/exe", "ignored");
  ASSERT_NE(fromLink, nullptr);
  EXPECT_EQ(fromLink[0], '/');
  free(fromLink);

  // The missing link forces the second way, and the result shows that ".." is resolved:
  // /usr/../usr/bin becomes /usr/bin.
  char* fromArgument = locateTranslator("/nonexistent/link", "/usr/../usr/bin");
  ASSERT_NE(fromArgument, nullptr);
  EXPECT_STREQ(fromArgument, "/usr/bin");
  free(fromArgument);

  EXPECT_EXIT(locateTranslator("/nonexistent/link", "/nonexistent/vexa"), ::testing::ExitedWithCode(1),
              ":::Error: realpath\\(\\) failed");
}

}  // namespace
