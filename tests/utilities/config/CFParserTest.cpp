#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "utilities/config/CFParser.h"
#include "utilities/config/ConfigHandler.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// Knows a fixed set of switch names and keeps what it is given.
class RecordingConfig : public AbstractConfig {
 public:
  bool set(const char* name, const char* value, int source) override {
    sources.push_back(source);
    asked.emplace_back(name, value);
    return known.count(name) != 0;
  }
  void recordSetting(const char* name, const char* value) override { recorded.emplace_back(name, value); }

  std::set<std::string> known{"SHOW_WARNINGS", "LOGFILE_PATH", "X", "A", "B", "C", "MIXEDCASE"};
  Settings asked;
  Settings recorded;
  std::vector<int> sources;
};

class ConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cfparser.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override { std::system(("rm -rf " + directory).c_str()); }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = directory + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  Settings parse(const std::string& path) {
    CFParser parser(path.c_str(), &config);
    parser.parseConfigFile();
    return config.recorded;
  }

  std::string directory;
  RecordingConfig config;
};

TEST_F(ConfigFiles, LinesBecomeSettings) {
  struct Case {
    const char* content;
    Settings recorded;
  } cases[] = {
      {"SHOW_WARNINGS = Y\n", {{"SHOW_WARNINGS", "Y"}}},
      {"logfile_path=\"/tmp/logs\"    # where the logs go\n", {{"LOGFILE_PATH", "/tmp/logs"}}},
      {"X==v\n", {{"X", "v"}}},
      {"X=\n", {{"X", ""}}},
      {"X\t=v\n", {}},  // the tab stays in the name
      {"  \t A =  \t  spaced value \t \n", {{"A", "spaced value"}}},
      {"A=\"quoted\" ignored after\n", {{"A", "quoted"}}},
      {"A=b=c\n", {{"A", "b=c"}}},
      {"MixedCase=KeepsCase\n", {{"MIXEDCASE", "KeepsCase"}}},
      {"include=nowhere.conf\n", {}},  // not a directive: a switch INCLUDE, which is unknown
      {"UNKNOWN=1\n", {}},
      {"", {}},
      {"# nothing\n\n   \t\n  # indented comment\n", {}},
      {"A=1\nB=2\nA=3", {{"A", "1"}, {"B", "2"}, {"A", "3"}}},  // last line without a newline
  };
  for (const Case& c : cases) {
    config = RecordingConfig();
    EXPECT_EQ(parse(write("config", c.content)), c.recorded) << c.content;
    for (int source : config.sources) EXPECT_EQ(source, CONFIG_SOURCE_FILE);
  }
}

TEST_F(ConfigFiles, IncludedFileIsReadAtItsDirective) {
  write("site.conf", "A=2\nB=site\n");
  const std::string top = write("config", "A=1\nINCLUDE=site.conf\nA=3\nINCLUDE = \"" + directory + "/abs.conf\"\n");
  write("abs.conf", "C=abs\n");
  EXPECT_EQ(parse(top), (Settings{{"A", "1"}, {"A", "2"}, {"B", "site"}, {"A", "3"}, {"C", "abs"}}));
}

TEST_F(ConfigFiles, RelativeIncludeOfARelativelyNamedFileFollowsTheWorkingDirectory) {
  ASSERT_EQ(system(("mkdir " + directory + "/sub").c_str()), 0);
  write("sub/config", "INCLUDE=inc.conf\n");
  write("sub/inc.conf", "A=beside the including file\n");
  write("inc.conf", "A=in the working directory\n");
  char* previous = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(directory.c_str()), 0);
  Settings settings = parse("sub/config");
  ASSERT_EQ(chdir(previous), 0);
  std::free(previous);
  EXPECT_EQ(settings, (Settings{{"A", "in the working directory"}}));
}

TEST_F(ConfigFiles, LongLinesAreReadInPiecesCountedAsLines) {
  // A piece holds at most 16382 characters: "A=" and 16380 'v', then "B=z" is a line of its own.
  const std::string longValue(16380, 'v');
  const std::string path = write("config", "A=" + longValue + "B=z\nC\n");
  EXPECT_EXIT(parse(path), ::testing::ExitedWithCode(1), "On line 3 of " + path + ",(.|\n)*syntax error, 'C'");
  write("config", "A=" + longValue + "B=z\n");
  EXPECT_EQ(parse(path), (Settings{{"A", longValue}, {"B", "z"}}));
}

TEST_F(ConfigFiles, SyntaxErrorsEndTheProcess) {
  struct Case {
    const char* content;
    std::string expected;  // a pattern of standard error
  } cases[] = {
      {"X=\"a # b\"\n", "On line 1 of .*config,(.|\n)*mismatched \"s"},
      {"X=\"open\n", "mismatched \"s"},
      {"A=1\nnovalue\n", "On line 2 of .*config,(.|\n)*syntax error, 'novalue'"},
      {"=v\n", "syntax error, '=v'"},
      {"   = v\n", "syntax error, '= v'"},
  };
  for (const Case& c : cases) {
    const std::string path = write("config", c.content);
    EXPECT_EXIT(parse(path), ::testing::ExitedWithCode(1), c.expected) << c.content;
  }
}

TEST_F(ConfigFiles, ErrorsInIncludedFilesNameTheIncludingChain) {
  const std::string top = write("config", "INCLUDE=middle.conf\n");
  const std::string middle = write("middle.conf", "A=1\nINCLUDE=bottom.conf\n");
  write("bottom.conf", "A=2\nbroken\n");
  EXPECT_EXIT(parse(top), ::testing::ExitedWithCode(1),
              "On line 2 of .*bottom.conf,(.|\n)*\tincluded from " + middle + "(.|\n)*\tincluded from " + top +
                  "(.|\n)*syntax error, 'broken'");

  write("bottom.conf", "");
  write("middle.conf", "INCLUDE=missing.conf\n");
  EXPECT_EXIT(parse(top), ::testing::ExitedWithCode(1),
              "\tincluded from " + middle + "(.|\n)*\tincluded from " + top + "(.|\n)*Can't open config file '" +
                  directory + "/missing.conf'");
  EXPECT_EXIT(parse(directory + "/absent"), ::testing::ExitedWithCode(1),
              "Can't open config file '" + directory + "/absent'");
}

TEST_F(ConfigFiles, SelfInclusionAndDeepNestingAreRefused) {
  const std::string self = write("config", "A=1\nINCLUDE=config\n");
  EXPECT_EXIT(parse(self), ::testing::ExitedWithCode(1), "Config file '" + self + "' includes itself");

  // A cycle through a second file, reached by another spelling of the same path.
  write("config", "INCLUDE=other.conf\n");
  write("other.conf", "INCLUDE=./config\n");
  EXPECT_EXIT(parse(self), ::testing::ExitedWithCode(1), "Config file '.*/\\./config' includes itself");

  // Sixteen levels are read; a seventeenth is refused.
  for (int level = 1; level <= 17; ++level) {
    write("level" + std::to_string(level),
          level < 17 ? "INCLUDE=level" + std::to_string(level + 1) + "\n" : "A=deep\n");
  }
  write("level16", "A=deepest allowed\n");
  EXPECT_EQ(parse(directory + "/level1"), (Settings{{"A", "deepest allowed"}}));
  write("level16", "INCLUDE=level17\n");
  EXPECT_EXIT(parse(directory + "/level1"), ::testing::ExitedWithCode(1),
              "Config file '.*/level17' is nested more than 16 levels deep");
}

TEST_F(ConfigFiles, IncludePathsAreNeverCut) {
  // The joined path would need more than 255 characters.
  const std::string top = write("config", "INCLUDE=" + std::string(250, 'n') + "\n");
  EXPECT_EXIT(parse(top), ::testing::ExitedWithCode(1),
              "INCLUDE path in config file '" + top + "' is longer than 255 characters");
  // An absolute value of exactly 255 characters still fits.
  const std::string name = std::string(255 - directory.size() - 1, 'f');
  write(name, "A=fits\n");
  EXPECT_EQ(parse(write("config", "INCLUDE=" + directory + "/" + name + "\n")), (Settings{{"A", "fits"}}));
}

// Whatever a configuration file or an INCLUDE names, the parser neither waits on it nor
// reads without end: only a regular file of a bounded size is read, and anything else
// ends the start with a message naming the file.
TEST_F(ConfigFiles, OnlyRegularFilesOfBoundedSizeAreRead) {
  const std::string fifo = directory + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zeroLink = directory + "/zero-link";
  ASSERT_EQ(symlink("/dev/zero", zeroLink.c_str()), 0);
  ASSERT_EQ(mkdir((directory + "/subdirectory").c_str(), 0700), 0);
  const std::string large = directory + "/large";
  {
    int fd = open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, CFParser::MAX_FILE_SIZE + 1), 0);
    close(fd);
  }
  const std::string limit = std::to_string(CFParser::MAX_FILE_SIZE);
  struct Case {
    std::string top;       // the file handed to the parser
    std::string content;   // written to "config" when top is that file
    std::string expected;  // a pattern of standard error
  } cases[] = {
      {fifo, "", "Config file '" + fifo + "' is not a regular file"},
      {zeroLink, "", "Config file '" + zeroLink + "' is not a regular file"},
      {"/dev/zero", "", "Config file '/dev/zero' is not a regular file"},
      {directory, "", "Config file '" + directory + "' is not a regular file"},
      {large, "", "Config file '" + large + "' is larger than " + limit + " bytes"},
      {"config", "A=1\nINCLUDE=fifo\n",
       "included from .*/config(.|\n)*Config file '" + fifo + "' is not a regular file"},
      {"config", "INCLUDE=/dev/zero\n", "Config file '/dev/zero' is not a regular file"},
      {"config", "INCLUDE=/dev/full\n", "Config file '/dev/full' is not a regular file"},
      {"config", "INCLUDE=zero-link\n", "Config file '" + zeroLink + "' is not a regular file"},
      {"config", "INCLUDE=subdirectory\n", "Config file '" + directory + "/subdirectory' is not a regular file"},
      // An empty value names the including file's own directory.
      {"config", "INCLUDE=\n", "Config file '" + directory + "/' is not a regular file"},
      {"config", "INCLUDE=large\n", "Config file '" + large + "' is larger than " + limit + " bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.top + " " + c.content);
    std::string top = c.top;
    if (top == "config") top = write("config", c.content);
    EXPECT_EXIT(parse(top), ::testing::ExitedWithCode(1), c.expected);
  }
}

// A file that opens but cannot be read is an error, not an empty file.
TEST_F(ConfigFiles, ReadErrorsAreErrors) {
  // Reading this process's memory from offset 0 fails (EIO): no page is mapped there.
  const std::string top = write("config", "A=1\nINCLUDE=/proc/self/mem\nB=2\n");
  EXPECT_EXIT(parse(top), ::testing::ExitedWithCode(1),
              "included from " + top + "(.|\n)*Can't open config file '/proc/self/mem'");
}

}  // namespace
