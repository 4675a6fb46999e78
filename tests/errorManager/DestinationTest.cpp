// Where the log goes: the destination chosen at the first write and the file names.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ReportTestSupport.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/Report.h"

using namespace reporttest;

namespace {

// Function name and line number must match those in record, which builds the text expected from
// this site.
const ReportSite site{REPORT_LOG_RECORD, "site.cpp", "void site()", 7};

std::string record(pid_t pid, const std::string& message) {
  return recordPrefix("Warning", pid, "void site()", 7) + message + "\n";
}

// The size comparison comes first because the subtraction would wrap for a text shorter than the
// tail.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Configuration and process emulation in place, warnings shown, the log in directory.
void configure(std::uint32_t stream, const std::string& directory) {
  installConfiguration();
  // The last path component, "ls", becomes the program part of the per-process file name that the
  // tests look for.
  installProcessEmulation("/bin/ls");
  SHOW_WARNINGS = true;
  LOGFILE_STREAM = stream;
  // The switch is a plain pointer, so it gets a copy of its own that is never freed and does not
  // depend on the caller's string.
  LOGFILE_PATH = strdup(directory.c_str());
}

}  // namespace

// Streams 1, 2 and 3 mean standard output, standard error and the shared file. Any other value
// tried, 4 and the largest 32-bit number included, behaves like 0 and gives each process its own
// file.
TEST(LogDestination, FirstWriteChoosesTheDestinationFromTheStream) {
  enum Where { STDOUT, STDERR, SHARED, PER_PROCESS };
  struct Case {
    std::uint32_t stream;
    Where where;
  } cases[] = {{1, STDOUT}, {2, STDERR}, {3, SHARED}, {0, PER_PROCESS}, {4, PER_PROCESS}, {0xffffffffu, PER_PROCESS}};
  for (const Case& c : cases) {
    TemporaryDirectory logs;
    ChildOutcome outcome = runInChild([&] {
      configure(c.stream, logs.path());
      reportFromSite(site, "first");
    });
    std::string expected = record(outcome.pid, "first");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, c.where == STDOUT ? expected : "") << c.stream;
    EXPECT_EQ(outcome.err, c.where == STDERR ? expected : "") << c.stream;
    std::vector<std::string> files = listDirectory(logs.path());
    if (c.where == SHARED) {
      EXPECT_EQ(files, std::vector<std::string>{"brannok-vexa.log"});
      EXPECT_EQ(readFile(logs.file("brannok-vexa.log")), expected);
    } else if (c.where == PER_PROCESS) {
      // For process 123 this is brannok-vexa.log.ls.123.0: program name, process id, then a
      // counter that starts at 0.
      std::string name = "brannok-vexa.log.ls." + std::to_string(outcome.pid) + ".0";
      EXPECT_EQ(files, std::vector<std::string>{name}) << c.stream;
      // Only the tail is compared, because a per-process file opens with a header; the shared file
      // above must equal the record exactly.
      EXPECT_TRUE(endsWith(readFile(logs.file(name)), "END_HEADER\n\n" + expected)) << c.stream;
    } else {
      EXPECT_TRUE(files.empty()) << c.stream;
    }
  }
}

// The destination is fixed by the first write, so a configuration installed afterwards no longer
// moves the log, although stream 0 and a valid directory are set by then.
TEST(LogDestination, BeforeTheConfigurationTheLogIsStandardErrorForGood) {
  TemporaryDirectory logs;
  ChildOutcome outcome = runInChild([&] {
    reportFromSite(site, "early");
    configure(0, logs.path());
    reportFromSite(site, "later");
  });
  EXPECT_EQ(outcome.err, record(outcome.pid, "early") + record(outcome.pid, "later"));
  EXPECT_TRUE(listDirectory(logs.path()).empty());
}

// Checks an open standard stream and then an open file: in both cases new values of the switches
// are ignored, and the second record follows the first.
TEST(LogDestination, LaterSwitchChangesDoNotMoveAnOpenLog) {
  TemporaryDirectory logs, other;
  ChildOutcome outcome = runInChild([&] {
    configure(1, logs.path());
    reportFromSite(site, "one");
    LOGFILE_STREAM = 3;
    LOGFILE_PATH = strdup(other.path().c_str());
    reportFromSite(site, "two");
  });
  EXPECT_EQ(outcome.out, record(outcome.pid, "one") + record(outcome.pid, "two"));
  EXPECT_TRUE(listDirectory(other.path()).empty());

  TemporaryDirectory first, second;
  outcome = runInChild([&] {
    configure(0, first.path());
    reportFromSite(site, "one");
    LOGFILE_STREAM = 2;
    LOGFILE_PATH = strdup(second.path().c_str());
    reportFromSite(site, "two");
  });
  EXPECT_EQ(outcome.err, "");
  EXPECT_TRUE(listDirectory(second.path()).empty());
  EXPECT_TRUE(endsWith(readFile(perProcessLogName(first.path(), "ls", outcome.pid, 0)),
                       record(outcome.pid, "one") + record(outcome.pid, "two")));
}

// An empty path is not treated as an error: nothing is announced, and the checked write still
// returns true. Status 5 would mean that it returned false.
TEST(LogDestination, EmptyLogPathMeansStandardErrorWithoutAMessage) {
  for (std::uint32_t stream : {0u, 3u}) {
    ChildOutcome outcome = runInChild([stream] {
      configure(stream, "");
      reportFromSite(site, "quiet");
      if (!logFileHandler.writeFormatted("checked\n")) _exit(5);
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, record(outcome.pid, "quiet") + "checked\n") << stream;
  }
}

TEST(LogDestination, PerProcessFileIsPrivateMovedHighAndCloseOnExec) {
  TemporaryDirectory logs;
  ChildOutcome outcome = runInChild([&] {
    // With no mask in effect, the mode checked below comes from the open call alone and not from
    // the environment.
    umask(0);
    configure(0, logs.path());
    reportFromSite(site, "x");
    // Must come after the report, since the first write is what opens the file and sets fd.
    int flags = fcntl(logFileHandler.fd, F_GETFD);
    // The descriptor is expected at the top of the descriptor table, the limit minus one, out of
    // the way of the program's own low numbers.
    std::printf("%d %d %d", logFileHandler.fd == getdtablesize() - 1, (flags & FD_CLOEXEC) != 0, logFileHandler.opened);
  });
  EXPECT_EQ(outcome.out, "1 1 1");
  struct stat status;
  ASSERT_EQ(stat(perProcessLogName(logs.path(), "ls", outcome.pid, 0).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// An existing file is neither reused nor truncated: with counters 0 and 1 taken, the log is
// created with counter 2 and the old contents stay.
TEST(LogDestination, StaleFilesMakeTheCounterAdvance) {
  TemporaryDirectory logs;
  ChildOutcome outcome = runInChild([&] {
    configure(0, logs.path());
    // Created inside the child, because the names contain its process id, which is not known
    // before it runs.
    for (int counter : {0, 1}) {
      FILE* stale = std::fopen(perProcessLogName(logs.path(), "ls", getpid(), counter).c_str(), "w");
      std::fputs("stale\n", stale);
      std::fclose(stale);
    }
    reportFromSite(site, "fresh");
    std::printf("%s", logFileHandler.fileName);
  });
  std::string fresh = perProcessLogName(logs.path(), "ls", outcome.pid, 2);
  EXPECT_EQ(outcome.out, fresh);
  EXPECT_EQ(readFile(perProcessLogName(logs.path(), "ls", outcome.pid, 0)), "stale\n");
  EXPECT_EQ(readFile(perProcessLogName(logs.path(), "ls", outcome.pid, 1)), "stale\n");
  EXPECT_TRUE(endsWith(readFile(fresh), record(outcome.pid, "fresh")));
}

// The move to a high descriptor is made to fail. Logging must go on with the original number, and
// the notice about it is itself a record in the log, ahead of the one reported.
TEST(LogDestination, FailedMoveKeepsTheOriginalDescriptorAndSaysSo) {
  TemporaryDirectory logs;
  ChildOutcome outcome = runInChild([&] {
    configure(0, logs.path());
    // The log file gets the highest number allowed, so nothing lies above it.
    int next = dup(0);
    // dup returned the lowest free number; closing it makes that the number the log file will
    // receive.
    close(next);
    // The limit is one more than the highest usable descriptor, so next + 1 still allows next
    // itself and nothing higher.
    struct rlimit limit = {static_cast<rlim_t>(next + 1), static_cast<rlim_t>(next + 1)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    reportFromSite(site, "x");
    std::printf("%d", logFileHandler.fd == next ? next : -1);
  });
  int original = std::atoi(outcome.out.c_str());
  // Rejects both the -1 printed for an unexpected descriptor and the 0 that atoi yields for empty
  // output.
  ASSERT_GE(original, 3) << outcome.out;
  std::string log = readFile(perProcessLogName(logs.path(), "ls", outcome.pid, 0));
  EXPECT_NE(log.find("'void LogFileHandler::useDescriptor(int)' Line:"), std::string::npos) << log;
  EXPECT_NE(log.find(": Could not dup() log fd, continuing with original (" + std::to_string(original) + ").\n"),
            std::string::npos);
  EXPECT_TRUE(endsWith(log, record(outcome.pid, "x")));
}

// Text from an earlier process and the records of two later ones must all survive in order, so the
// file is neither truncated nor given a header.
TEST(LogDestination, SharedFileIsAppendedToWithoutHeader) {
  TemporaryDirectory logs;
  {
    FILE* existing = std::fopen(logs.file("brannok-vexa.log").c_str(), "w");
    std::fputs("earlier process\n", existing);
    std::fclose(existing);
  }
  ChildOutcome first = runInChild([&] {
    configure(3, logs.path());
    reportFromSite(site, "one");
  });
  ChildOutcome second = runInChild([&] {
    configure(3, logs.path());
    reportFromSite(site, "two");
  });
  EXPECT_EQ(readFile(logs.file("brannok-vexa.log")),
            "earlier process\n" + record(first.pid, "one") + record(second.pid, "two"));
}

// A symbolic link or a FIFO under the shared name is refused with the system's error text and
// number. The log falls back to standard error, and the link's target keeps its contents.
TEST(LogDestination, SharedFileFollowsNoPlantedLinkOrFifo) {
  struct Case {
    const char* what;
    const char* error;
  } cases[] = {{"link", "'Too many levels of symbolic links',40."}, {"fifo", "'Invalid argument',22."}};
  for (const Case& c : cases) {
    TemporaryDirectory logs;
    std::string fixture = logs.file("fixture");
    {
      FILE* file = std::fopen(fixture.c_str(), "w");
      std::fputs("precious\n", file);
      std::fclose(file);
    }
    std::string shared = logs.file("brannok-vexa.log");
    if (std::string(c.what) == "link")
      ASSERT_EQ(symlink(fixture.c_str(), shared.c_str()), 0);
    else
      ASSERT_EQ(mkfifo(shared.c_str(), 0666), 0);
    ChildOutcome outcome = runInChild([&] {
      configure(3, logs.path());
      // A FIFO without a reader would make a non-blocking open for writing fail for that reason
      // alone. With a reader present, the refusal has to come from the check of the file type.
      int readerKeepsFifoOpen = open(shared.c_str(), O_RDONLY | O_NONBLOCK);
      (void)readerKeepsFifoOpen;
      // The failed open makes this write return false even though its text reaches standard error.
      // The report after it uses the fallback without a second message.
      if (logFileHandler.writeFormatted("checked\n")) _exit(5);
      reportFromSite(site, "after");
    });
    EXPECT_EQ(outcome.status, 0) << c.what;
    EXPECT_EQ(outcome.err, userMessage("cannot open logfile " + shared + " - error " + c.error) + "checked\n" +
                               record(outcome.pid, "after"))
        << c.what;
    EXPECT_EQ(readFile(fixture), "precious\n");
  }
}

// File name components are limited to 255 bytes on common Linux file systems, so a 300-character
// program name makes the open fail for each counter until none is left. Message 0017 follows, and
// the text still goes to standard error.
TEST(LogDestination, NoUniqueNameAfterAllCountersFail) {
  TemporaryDirectory logs;
  ChildOutcome outcome = runInChild([&] {
    configure(0, logs.path());
    // A program name longer than a file name may be: every name fails.
    installProcessEmulation("/bin/" + std::string(300, 'p'));
    if (logFileHandler.writeFormatted("checked\n")) _exit(5);
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, userMessage("[Error: 0017] Failed to create unique logfile name.") + "checked\n");
  EXPECT_TRUE(listDirectory(logs.path()).empty());
}
