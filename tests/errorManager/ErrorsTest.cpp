// Failures to open or write the log, and what they print.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ReportTestSupport.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/Report.h"

using namespace reporttest;

namespace {

const std::string message0016 = userMessage(
    "[Error: 0016] Cannot open logfile. Unexpected error occurred whilst initialising brannok-vexa. Please contact "
    "Zelkor support.");
const std::string message0018 = userMessage("[Error: 0018] Cannot open logfile - filesystem is full.");
const std::string message0019 = userMessage(
    "[Error: 0019] Cannot open logfile - filesystem is not writable. Please check the permissions on the file.");

std::string message0015(const std::string& directory) {
  return userMessage("[Error: 0015] Cannot write to specified log directory '" + directory +
                     "'. Please check the permissions on the directory.");
}

// Full text of message 0013. An empty name stands for a log on a standard stream, which leaves the
// quotes with nothing between them.
std::string message0013(const std::string& logFile) {
  return "[Brannok Vexa][Error: 0013] Brannok Vexa has terminated unexpectedly. Please save the log file '" + logFile +
         "' and contact Zelkor support.\n";
}
const std::string message0013NoFile = message0013("");

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs the scenario process inside a private mount namespace after the shell commands
// of setup, which may use $D, a temporary directory of the caller.
ChildOutcome runScenarioInPrivateNamespace(const std::string& directory, const std::string& setup,
                                           const std::vector<std::string>& actions) {
  // The private namespace keeps the mounts away from the rest of the system, and "set -e" stops
  // before the scenario if a setup command fails. Because of exec, the scenario replaces the shell
  // and keeps its process id, so the pid in the outcome is the one used in log file names.
  std::vector<std::string> argv = {
      "/usr/bin/unshare",
      "-m",
      "--propagation",
      "private",
      "/bin/sh",
      "-c",
      "set -e\nD='" + directory + "'\n" + setup + "\nexec " VEXA_EMULATOR_COMMAND " " VEXA_LOG_SCENARIO " \"$@\"",
      "scenario"};
  // The "scenario" argument before these becomes $0 of the shell, so "$@" holds exactly the
  // actions.
  argv.insert(argv.end(), actions.begin(), actions.end());
  return runCommand(argv);
}

}  // namespace

// The first write needs the process emulation to open a per-process file. Without it, message 0016
// appears and standard error stays the log, even after the emulation is installed.
TEST(LogErrors, WriteBeforeTheProcessEmulationExistsFixesStandardError) {
  TemporaryDirectory logs;
  ChildOutcome outcome = runInChild([&] {
    installConfiguration();
    LOGFILE_PATH = strdup(logs.path().c_str());
    installCrashReportMarker();
    logFileHandler.writeFormatted("early\n");
    installProcessEmulation();
    reportInternalError("broken");
  });
  EXPECT_EQ(outcome.status, 1);
  // The 6 added characters are "early\n", so the message and the text must open the output with
  // nothing in between.
  EXPECT_EQ(outcome.err.substr(0, message0016.size() + 6), message0016 + "early\n");
  EXPECT_TRUE(contains(outcome.err, ": broken\n" + std::string(crashReportMarker))) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, message0013NoFile)) << outcome.err;
  EXPECT_TRUE(listDirectory(logs.path()).empty());

  // An internal error as the first write: the message, the record, and no crash report.
  outcome = runInChild([&] {
    installConfiguration();
    installCrashReportMarker();
    reportInternalError("broken");
  });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.substr(0, message0016.size()), message0016);
  EXPECT_TRUE(contains(outcome.err, ": broken\n"));
  EXPECT_FALSE(contains(outcome.err, crashReportMarker));
  EXPECT_FALSE(contains(outcome.err, "0013"));
}

// Standard output is the log, and descriptor 1 is swapped underneath it to make writes fail. A
// failure does not disable the log: once the descriptor is restored, the next write succeeds.
TEST(LogErrors, FailedWritesReportWhenCheckedAndTryAgain) {
  ChildOutcome outcome = runInChild([] {
    installConfiguration();
    LOGFILE_STREAM = 1;
    int readOnly = open("/dev/null", O_RDONLY);
    int saved = dup(1);
    // Descriptor 1 now refers to a file opened for reading only, so each write to it fails with
    // error 9.
    dup2(readOnly, 1);
    bool quiet = logFileHandler.writeFormattedQuietly("lost quietly\n");
    bool checked = logFileHandler.writeFormatted("lost\n");
    dup2(saved, 1);
    bool again = logFileHandler.writeFormatted("kept\n");
    // Expected "1 0 1": the quiet write reports success although its text is lost, the checked one
    // reports the failure, and the last one works again.
    std::fprintf(stderr, "%d %d %d\n", quiet, checked, again);
  });
  EXPECT_EQ(outcome.out, "kept\n");
  EXPECT_EQ(outcome.err,
            userMessage("[Error: 0012] Brannok Vexa cannot write to the specified log file '' (error ('Bad file "
                        "descriptor', 9)).") +
                "1 0 1\n");

  // A full file system: 0018, and an internal error ends without crash report.
  outcome = runInChild([] {
    installConfiguration();
    LOGFILE_STREAM = 1;
    int full = open("/dev/full", O_WRONLY);
    // Every write to /dev/full fails with "no space left", which selects message 0018 instead of
    // 0012.
    dup2(full, 1);
    installCrashReportMarker();
    reportInternalError("broken");
  });
  EXPECT_EQ(outcome.status, 1);
  // Compares the whole output, which also shows that neither the crash report nor message 0013
  // follows.
  EXPECT_EQ(outcome.err, message0018);
}

TEST(LogErrors, UnwritableLogDirectory) {
  TemporaryDirectory logs;
  // A read-only mount also stops root, which mere permission bits would not.
  const std::string readOnlyBind = "mount --bind -o ro \"$D\" \"$D\"";
  // The first write checks: 0015, the record on standard error, no crash report, no 0013.
  ChildOutcome outcome = runScenarioInPrivateNamespace(
      logs.path(), readOnlyBind,
      {"config", "emulation", "/bin/ls", "crashreport", "path", logs.path(), "internal", "broken"});
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_EQ(outcome.err.substr(0, message0015(logs.path()).size()), message0015(logs.path())) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, "Brannok Vexa Error:[PID:"));
  EXPECT_TRUE(contains(outcome.err, ": broken\n"));
  EXPECT_FALSE(contains(outcome.err, crashReportMarker));
  EXPECT_FALSE(contains(outcome.err, "0013"));

  // An unchecked first write prints nothing and fixes standard error; a later internal
  // error then completes with crash report and 0013 naming no file.
  outcome = runScenarioInPrivateNamespace(logs.path(), readOnlyBind,
                                          {"config", "emulation", "/bin/ls", "crashreport", "path", logs.path(),
                                           "warnings", "log", "first", "internal", "broken"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_FALSE(contains(outcome.err, "0015"));
  EXPECT_TRUE(contains(outcome.err, ": first\n"));
  EXPECT_TRUE(contains(outcome.err, ": broken\n" + std::string(crashReportMarker) + message0013NoFile)) << outcome.err;
  EXPECT_TRUE(listDirectory(logs.path()).empty());
}

// Whichever way the open fails, the message appears once, before the first text, and standard
// error then serves as the log.
TEST(LogErrors, OpenFailuresOfTheFileSystem) {
  struct Case {
    const char* what;
    // In the setups without inodes, the loop creates files until touch fails. That failure does
    // not trip "set -e", because it happens in the condition of a while.
    std::string setup;
    const char* stream;
    std::string message;
  } cases[] = {
      {"read-only shared file",
       "touch \"$D/brannok-vexa.log\"\nmount --bind -o ro \"$D/brannok-vexa.log\" \"$D/brannok-vexa.log\"", "3",
       message0019},
      {"no inodes, per-process file",
       "mount -t tmpfs -o size=64k,nr_inodes=4 tmpfs \"$D\"\ni=0\nwhile touch \"$D/f$i\" 2>/dev/null; do "
       "i=$((i+1)); done",
       "0", message0018},
      {"no inodes, shared file",
       "mount -t tmpfs -o size=64k,nr_inodes=4 tmpfs \"$D\"\ni=0\nwhile touch \"$D/f$i\" 2>/dev/null; do "
       "i=$((i+1)); done",
       "3", message0018},
  };
  for (const Case& c : cases) {
    TemporaryDirectory logs;
    ChildOutcome outcome = runScenarioInPrivateNamespace(logs.path(), c.setup,
                                                         {"config", "emulation", "/bin/ls", "stream", c.stream, "path",
                                                          logs.path(), "checked", "one", "checked", "two"});
    EXPECT_EQ(outcome.status, 0) << c.what << outcome.err;
    EXPECT_EQ(outcome.err, c.message + "one\ntwo\n") << c.what;
    // Only the first checked write reports failure, since it met the open error; the second goes
    // to the destination already settled and succeeds.
    EXPECT_EQ(outcome.out, "write failed\n") << c.what;
  }
}

// No "path" action is given, so the built-in directory applies. A tmpfs over its parent makes room
// for it, and binding $D there lets the test read the log after the private mounts are gone.
TEST(LogErrors, CompiledInDirectoryIsUsedWhenTheSwitchIsNotSet) {
  TemporaryDirectory logs;
  ChildOutcome outcome = runScenarioInPrivateNamespace(
      logs.path(),
      "if [ -d /var/opt ]; then top=/var/opt; else top=/var; fi\nmount -t tmpfs tmpfs \"$top\"\n"
      "mkdir -p /var/opt/brannok-vexa/log\nmount --bind \"$D\" /var/opt/brannok-vexa/log",
      {"config", "emulation", "/usr/bin/prog", "crashreport", "internal", "broken"});
  // This is the path as seen inside the namespace, which message 0013 must name; the same file is
  // read below through the temporary directory.
  std::string logName = "/var/opt/brannok-vexa/log/brannok-vexa.log.prog." + std::to_string(outcome.pid) + ".0";
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, message0013(logName));
  std::string log = readFile(logs.file("brannok-vexa.log.prog." + std::to_string(outcome.pid) + ".0"));
  EXPECT_TRUE(contains(log, "END_HEADER\n\n"));
  EXPECT_TRUE(contains(log, ": broken\n" + std::string(crashReportMarker))) << log;
}

// The "fill" action uses up the space of the small tmpfs, so creating the file succeeds and
// writing to it does not.
TEST(LogErrors, InternalErrorWhileWritingTheHeaderOfAnInternalError) {
  // The file can be created but not written: the header's write fails inside the log
  // writer of the first internal error.
  TemporaryDirectory logs;
  ChildOutcome outcome = runScenarioInPrivateNamespace(logs.path(), "mount -t tmpfs -o size=64k tmpfs \"$D\"",
                                                       {"config", "emulation", "/bin/ls", "crashreport", "path",
                                                        logs.path(), "fill", logs.path(), "internal", "broken"});
  EXPECT_EQ(outcome.status, 1);
  // Message 0018 must be the entire output: the nested failure ends the process before the record,
  // the crash report or message 0013.
  EXPECT_EQ(outcome.err, message0018);
}
