// Composition of report texts and what each report flag does.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ReportTestSupport.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/NullTargetCode.h"
#include "errorManager/jx/common/Report.h"
#include "errorManager/jx/common/ReportFallbackArea.h"
#include "jxDaemon/common/DaemonLinkSwitches.h"

using namespace reporttest;

namespace {

// Result of one call of composeReportText: the finished text, and whether it was left in the area
// the caller supplied or placed elsewhere.
struct Composed {
  bool inStackArea;
  std::string text;
};

// Passes the variadic arguments to composeReportText as a va_list, with the prefix as its own "%s"
// format. The text counts as being in the stack area only when the returned pointer is the start
// of area itself. It is copied out with its explicit length, so the caller holds no pointer into
// either area.
Composed composeWithPrefix(const char* prefix, const char* format, ...) {
  static char area[REPORT_STACK_AREA_SIZE];
  va_list args;
  va_start(args, format);
  const char* text = nullptr;
  std::size_t length = 0;
  composeReportText(&text, &length, area, sizeof area, format, args, "%s", prefix);
  va_end(args);
  return {text == area, std::string(text, length)};
}

// "P: " (3 characters) and a message of n - 3 characters: a record of n characters once
// the newline is added.
std::string messageForRecordLength(std::size_t recordLength) { return std::string(recordLength - 4, 'm'); }

// Site used by the tests below. The function name and line number are repeated in siteRecord, so
// changing them here without changing them there breaks each exact comparison.
const ReportSite testSite{REPORT_LOG_RECORD, "site.cpp", "void site(int)", 42};

// Copies testSite and replaces only the flag, so the expected prefix still holds whichever flag a
// test asks for.
ReportSite siteWithFlag(ReportFlag flag) {
  ReportSite site = testSite;
  site.flag = flag;
  return site;
}

// Expected record for testSite. The caller supplies the final newline as part of message; an empty
// message yields the bare prefix, which the concurrency test uses to measure lines.
std::string siteRecord(const char* severity, pid_t pid, const std::string& message) {
  return recordPrefix(severity, pid, "void site(int)", 42) + message;
}

// The two halves enclose the log file name. When the log is a standard stream they are joined
// directly, which gives an empty pair of quotes.
const std::string message0013Prefix =
    "[Brannok Vexa][Error: 0013] Brannok Vexa has terminated unexpectedly. Please save the log file '";
const std::string message0013Suffix = "' and contact Zelkor support.\n";

}  // namespace

// Checks both sides of each size limit: a record of 255 characters still fits the supplied area
// and 256 moves to the fallback area, while 4095 is the longest record kept whole there.
TEST(ReportComposition, RecordLengthsChooseTheAreaAndCutLongRecords) {
  struct Case {
    std::size_t recordLength;
    // The shortest case, 4, is "P: " plus the newline around an empty message; a length below 4
    // would wrap in messageForRecordLength.
    bool inStackArea;
  } cases[] = {{4, true}, {254, true}, {255, true}, {256, false}, {4095, false}};
  for (const Case& c : cases) {
    std::string message = messageForRecordLength(c.recordLength);
    Composed composed = composeWithPrefix("P: ", "%s", message.c_str());
    EXPECT_EQ(composed.inStackArea, c.inStackArea) << c.recordLength;
    EXPECT_EQ(composed.text, "P: " + message + "\n") << c.recordLength;
  }

  std::string longMessage(5000, 'x');
  Composed cut = composeWithPrefix("P: ", "%s", longMessage.c_str());
  EXPECT_FALSE(cut.inStackArea);
  ASSERT_EQ(cut.text.size(), 4095u);
  // The uncut text would be 3 + 5000 characters and a newline. The first 4089 are kept and the 6
  // characters of "(...)\n" follow, which makes 4095, so a cut record still ends with a newline.
  EXPECT_EQ(cut.text, ("P: " + longMessage).substr(0, 4089) + "(...)\n");

  // A record of 4096 characters is one too many for the fallback area.
  Composed oneOver = composeWithPrefix("P: ", "%s", messageForRecordLength(4096).c_str());
  EXPECT_EQ(oneOver.text.substr(4089), "(...)\n");
  ASSERT_EQ(oneOver.text.size(), 4095u);
}

// A newline is added only if the message does not already end with one. Newlines the caller wrote
// are all kept: "text\n\n" stays as it is, and an empty message still produces a complete line.
TEST(ReportComposition, ExactlyOneFinalNewline) {
  struct Case {
    const char* message;
    const char* record;
  } cases[] = {
      {"text", "P: text\n"}, {"text\n", "P: text\n"},           {"text\n\n", "P: text\n\n"},
      {"", "P: \n"},         {"two\nlines", "P: two\nlines\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(composeWithPrefix("P: ", "%s", c.message).text, c.record) << c.message;
}

// The size counts the terminating null: with size 8, seven characters fit and eight are cut. In
// the cut case the result is 8, more than the 7 characters the buffer can hold, so a caller must
// look at the cut flag before using the result as a length.
TEST(ReportComposition, FormatIntoBufferCutsOnlyWhatDoesNotFit) {
  struct Case {
    const char* text;
    std::size_t size;
    bool cut;
    int result;
  } cases[] = {{"abc", 8, false, 3}, {"abcdefg", 8, false, 7}, {"abcdefgh", 8, true, 8}, {"", 1, false, 0}};
  for (const Case& c : cases) {
    char buffer[16];
    // Starts as the opposite of the expected value, so the check fails if formatIntoBuffer leaves
    // the flag unset in either outcome.
    bool cut = !c.cut;
    // formatIntoBuffer takes a va_list, which only a variadic function can create, so this lambda
    // builds a new one for each call.
    auto format = [&](const char* f, ...) {
      va_list args;
      va_start(args, f);
      int result = formatIntoBuffer(&cut, buffer, c.size, f, args);
      va_end(args);
      return result;
    };
    EXPECT_EQ(format("%s", c.text), c.result) << c.text;
    EXPECT_EQ(cut, c.cut) << c.text;
  }
}

// A formatting failure overrides the flag: even a log record or a user warning, which otherwise
// let the process go on, ends it with status 1.
TEST(ReportComposition, FormattingFailureEndsWithTheFixedText) {
  // A wide character that the C locale cannot convert makes vsnprintf fail.
  for (ReportFlag flag : {REPORT_LOG_RECORD, REPORT_INTERNAL_ERROR, REPORT_USER_WARNING}) {
    ChildOutcome outcome = runInChild([flag] { reportFromSite(siteWithFlag(flag), "%ls", L"\u00e9"); });
    EXPECT_EQ(outcome.status, 1) << flag;
    // The length is given because the expected output includes the null after the newline: 62
    // characters of text plus 1. Without it the string would stop before the null.
    EXPECT_EQ(outcome.err, std::string("Error: An Internal EM error has occurred. Please report this.\n\0", 63))
        << flag;
    EXPECT_EQ(outcome.out, "");
  }
}

namespace {

// Shared between the test's child process and its signal handler, hence volatile sig_atomic_t. The
// descriptor must be stored before the timer can fire.
volatile sig_atomic_t drainFd = -1;
volatile sig_atomic_t interruptions = 0;

// Empties the pipe so that the retried write finds room. The read end has to be non-blocking: the
// loop ends when read fails on the empty pipe, whereas a blocking read would hang inside the
// handler.
void drainPipe(int) {
  ++interruptions;
  char buffer[4096];
  while (read(drainFd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

// Makes a write block on a full pipe, interrupts it with a timer signal whose handler drains the
// pipe, and expects the second attempt to write all 10 bytes.
TEST(ReportComposition, WriteRetriesOnceAfterAnInterruption) {
  ChildOutcome outcome = runInChild([] {
    int ends[2];
    if (pipe(ends) != 0) _exit(10);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    char filler[4096] = {};
    // Fills the pipe until a write would block. This needs the write end to be non-blocking for
    // the moment.
    while (write(ends[1], filler, sizeof filler) > 0) {
    }
    // Clears O_NONBLOCK again, so the write under test waits on the full pipe instead of failing
    // at once.
    fcntl(ends[1], F_SETFL, 0);
    drainFd = ends[0];
    struct sigaction action = {};
    action.sa_handler = drainPipe;  // no SA_RESTART: the blocked write fails with EINTR
    sigaction(SIGALRM, &action, nullptr);
    struct itimerval timer = {};
    // The interval stays zero, so the alarm fires once, 50 milliseconds from now, which leaves the
    // write time to block first.
    timer.it_value.tv_usec = 50000;
    setitimer(ITIMER_REAL, &timer, nullptr);
    ssize_t result = writeRetryOnInterrupt(ends[1], "0123456789", 10);
    _exit(result == 10 && interruptions == 1 ? 0 : 20);
  });
  EXPECT_EQ(outcome.status, 0);
}

TEST(ReportFlags, LogRecordBeforeTheConfigurationGoesToStandardError) {
  ChildOutcome outcome = runInChild([] { reportFromSite(testSite, "value %d", 7); });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, siteRecord("Warning", outcome.pid, "value 7\n"));
}

// With the configuration in place the switch decides: a log record is written or silently dropped,
// and the process goes on either way.
TEST(ReportFlags, LogRecordsOnceTheConfigurationExistsFollowShowWarnings) {
  for (bool show : {false, true}) {
    ChildOutcome outcome = runInChild([show] {
      installConfiguration();
      LOGFILE_STREAM = 2;
      SHOW_WARNINGS = show;
      reportFromSite(testSite, "shown");
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, show ? siteRecord("Warning", outcome.pid, "shown\n") : "") << show;
  }
}

// The composed record must be written as plain data. Used as a format a second time, it would make
// %d, %s and %n look for arguments that do not exist, and %% would shrink to one character.
TEST(ReportFlags, PercentInAFinishedRecordIsWrittenUnchanged) {
  ChildOutcome outcome = runInChild([] { reportFromSite(testSite, "%s", "100%d %s %n%%"); });
  EXPECT_EQ(outcome.err, siteRecord("Warning", outcome.pid, "100%d %s %n%%\n"));
}

TEST(ReportFlags, UserMessagesGoToStandardErrorAndNeverToTheLog) {
  struct Case {
    ReportFlag flag;
    int status;
  } flags[] = {{REPORT_USER_WARNING, 0}, {REPORT_USER_ERROR, 1}};
  for (const Case& c : flags) {
    // Stream 2 is left out: the log would then be standard error itself, and the message could not
    // be told apart from a log record.
    for (int stream : {0, 1, 3}) {
      TemporaryDirectory logs;
      ChildOutcome outcome = runInChild([&] {
        installConfiguration();
        installProcessEmulation();
        SHOW_WARNINGS = 1;
        LOGFILE_STREAM = stream;
        LOGFILE_PATH = const_cast<char*>(logs.path().c_str());
        reportFromSite(siteWithFlag(c.flag), "[Error: 9999] %s said %d", "someone", 5);
      });
      EXPECT_EQ(outcome.status, c.status);
      EXPECT_EQ(outcome.err, userMessage("[Error: 9999] someone said 5"));
      EXPECT_EQ(outcome.out, "") << stream;
      EXPECT_TRUE(listDirectory(logs.path()).empty()) << stream;
    }
  }
}

// The record, and the crash report if a debug manager is installed, go to the log file in that
// order; standard error receives only message 0013 with the file's name.
TEST(ReportFlags, InternalErrorWritesRecordCrashReportAndMessage0013) {
  for (bool debugManager : {false, true}) {
    TemporaryDirectory logs;
    ChildOutcome outcome = runInChild([&] {
      installConfiguration();
      installProcessEmulation("/usr/bin/prog");
      LOGFILE_PATH = const_cast<char*>(logs.path().c_str());
      if (debugManager) installCrashReportMarker();
      reportFromSite(siteWithFlag(REPORT_INTERNAL_ERROR), "broken %s", "state");
    });
    std::string logName = perProcessLogName(logs.path(), "prog", outcome.pid, 0);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, message0013Prefix + logName + message0013Suffix);
    std::string log = readFile(logName);
    std::string record = siteRecord("Error", outcome.pid, "broken state\n");
    std::string tail = record + (debugManager ? crashReportMarker : "");
    // Guards the subtraction below, which would wrap for a log shorter than the tail. Only the
    // tail is compared because a header precedes it in the file.
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << debugManager;
  }
}

TEST(ReportFlags, InternalErrorWithTheLogOnAStandardStreamNamesNoFile) {
  ChildOutcome outcome = runInChild([] {
    installConfiguration();
    LOGFILE_STREAM = 2;
    installCrashReportMarker();
    reportFromSite(siteWithFlag(REPORT_INTERNAL_ERROR), "broken");
  });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            siteRecord("Error", outcome.pid, "broken\n") + crashReportMarker + message0013Prefix + message0013Suffix);
}

// The crash report writer itself raises an internal error. The inner record is still written, but
// the process then ends without starting a second crash report, without message 0013 and without
// exit handlers.
TEST(ReportFlags, InternalErrorInsideTheCrashReportEndsAtOnce) {
  ChildOutcome outcome = runInChild([] {
    installConfiguration();
    LOGFILE_STREAM = 2;
    static int debugManager;
    ErrorManagerLinks::subjectDebugManager = &debugManager;
    ErrorManagerLinks::writeCrashReport = [] {
      logFileHandler.writeFormatted("crash report begins\n");
      reportFromSite(siteWithFlag(REPORT_INTERNAL_ERROR), "inner");
    };
    // Cleared so that this switch is not the reason why the exit handler stays silent.
    ErrorManagerLinks::FAST_EXIT = false;
    // Uses write directly, so the output does not depend on stdio buffers being flushed. The
    // negation uses the result, because a cast to void alone does not silence the compiler's
    // unused-result warning.
    atexit([] { (void)!write(1, "exit handler\n", 13); });
    reportFromSite(siteWithFlag(REPORT_INTERNAL_ERROR), "outer");
  });
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, siteRecord("Error", outcome.pid, "outer\n") + "crash report begins\n" +
                             siteRecord("Error", outcome.pid, "inner\n"));
  EXPECT_EQ(outcome.out, "");
}

// Exit handlers run in one of the four combinations only: FAST_EXIT off and listenerIsPthread on.
// The exit status is 1 in all of them.
TEST(ReportFlags, TerminateProcessRunsExitHandlersOnlyWhenAllowed) {
  struct Case {
    bool fastExit;
    bool listenerIsPthread;
    bool handlersRun;
  } cases[] = {{1, 1, false}, {0, 1, true}, {0, 0, false}, {1, 0, false}};
  for (const Case& c : cases) {
    ChildOutcome outcome = runInChild([&c] {
      ErrorManagerLinks::FAST_EXIT = c.fastExit;
      JxdSwitches::listenerIsPthread = c.listenerIsPthread;
      atexit([] { (void)!write(1, "exit handler\n", 13); });
      reportFromSite(siteWithFlag(REPORT_INTERNAL_ERROR), "end");
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, c.handlersRun ? "exit handler\n" : "") << int(c.fastExit) << int(c.listenerIsPthread);
  }
}

// Both cores are called without a configuration, so their record lands on standard error. Only
// fixed fragments are compared, since function name and line number depend on the core.
TEST(ReportFlags, NullTargetCodeCoresEndTheProcess) {
  using Core = BasicBlock* (*)(BasicBlock*, ThreadContext*);
  for (Core core : {execNullTargetCodeErrorcore, execNullTargetCodeBorderGuardEntryBlockErrorcore}) {
    ChildOutcome outcome = runInChild([core] { core(nullptr, nullptr); });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("Brannok Vexa Error:[PID:"), std::string::npos);
    EXPECT_NE(outcome.err.find("Line:"), std::string::npos);
    EXPECT_NE(outcome.err.find(": This function should not be called.\n"), std::string::npos) << outcome.err;
  }
}

namespace {

// Each record is far longer than 255 characters, so both threads compete for the fallback area on
// every one of their 100 calls.
void* writeLongRecords(void* letter) {
  std::string message(3000, *static_cast<char*>(letter));
  for (int i = 0; i < 100; ++i) reportFromSite(testSite, "%s", message.c_str());
  return nullptr;
}

}  // namespace

// Two threads write 100 records each, one of only "A" and one of only "B". Any mixing shows up as
// a wrong line length, a damaged prefix or a second letter within a line.
TEST(ReportFlags, ConcurrentLongRecordsStayWhole) {
  ChildOutcome outcome = runInChild([] {
    static char letters[] = "AB";
    pthread_t threads[2];
    for (int i = 0; i < 2; ++i) pthread_create(&threads[i], nullptr, writeLongRecords, &letters[i]);
    for (pthread_t thread : threads) pthread_join(thread, nullptr);
  });
  EXPECT_EQ(outcome.status, 0);
  std::string prefix = siteRecord("Warning", outcome.pid, "");
  std::size_t records = 0;
  // Takes one line per pass: the body moves at past the newline, and the loop header counts the
  // record. Output without a final newline fails the first assertion.
  for (std::size_t at = 0; at < outcome.err.size(); ++records) {
    std::size_t end = outcome.err.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = outcome.err.substr(at, end - at);
    ASSERT_EQ(line.size(), prefix.size() + 3000);
    EXPECT_EQ(line.substr(0, prefix.size()), prefix);
    char letter = line[prefix.size()];
    EXPECT_EQ(line.substr(prefix.size()), std::string(3000, letter));
    at = end + 1;
  }
  EXPECT_EQ(records, 200u);
}

namespace {

// Two pipes for the handshake with the holder thread: holderHolding carries the signal that the
// area is taken, holderRelease the permission to let it go.
int holderRelease[2];
int holderHolding[2];

// Keeps the fallback area until the byte on holderRelease arrives, then gives it up when held goes
// out of scope.
void* holdFallbackArea(void*) {
  ReportFallbackArea held;
  char byte = 1;
  (void)!write(holderHolding[1], &byte, 1);
  (void)!read(holderRelease[0], &byte, 1);
  return nullptr;
}

}  // namespace

// fork copies only the calling thread, so in the child the thread holding the area does not exist
// and can never release it. The child's report must complete all the same.
TEST(ReportFlags, ForkedChildGetsTheFallbackAreaAnotherThreadHeld) {
  ChildOutcome outcome = runInChild([] {
    if (pipe(holderRelease) != 0 || pipe(holderHolding) != 0) _exit(10);
    pthread_t thread;
    pthread_create(&thread, nullptr, holdFallbackArea, nullptr);
    char byte;
    // Waits until the thread really holds the area; forking earlier could miss the situation under
    // test.
    if (read(holderHolding[0], &byte, 1) != 1) _exit(11);
    pid_t child = fork();
    if (child == 0) {
      // 1000 characters do not fit the stack area, so this report cannot avoid the fallback area.
      reportFromSite(testSite, "%s", std::string(1000, 'c').c_str());
      _exit(0);
    }
    // A child waiting for the parent's thread would never end (and blocks every signal
    // but SIGKILL while it waits).
    int status = 0;
    int waits = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
      // 600 polls of 100 milliseconds allow about one minute. After that the child is killed and
      // reaped, so the test fails instead of hanging.
      if (++waits == 600) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      usleep(100000);
    }
    (void)!write(holderRelease[1], &byte, 1);
    pthread_join(thread, nullptr);
    // Passes the child's fate on as the exit status: its own status, or 100 plus the signal
    // number, so 109 after the SIGKILL above.
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status));
  });
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(outcome.err.find(std::string(1000, 'c') + "\n"), std::string::npos);
}
