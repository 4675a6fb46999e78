/*
 * Checks where the daemon's reports and log records end up and in what form. The fixture puts a
 * fake clock and a fake system log behind the seams of the log, so that tests choose the time and
 * can read what would go to syslog. Reports that may end the process run in a child, whose exit
 * status and stderr come back in a ChildResult. The tests then compare that, or the log file read
 * back as text, with the prefix the fixture builds.
 */
#include <sys/wait.h>
#include <syslog.h>

#include <functional>
#include <regex>

#include "../../support/ChildProcess.h"
#include "DaemonTestSupport.h"
#include "jxDaemon/server/DaemonReport.h"

using namespace daemontest;

namespace {

// Shared by the whole test process and not set back between tests, so a test may rely on
// differences in time but not on the absolute value.
std::time_t fakeNow = 1000000;
std::time_t fakeClock() { return fakeNow; }

std::string systemLogged;
// Appends one entry in the form priority:text, for example "7:hello" for priority 7. Text beyond
// 2047 characters is cut by vsnprintf.
void fakeSystemLog(int priority, const char* format, va_list args) {
  char text[2048];
  std::vsnprintf(text, sizeof text, format, args);
  systemLogged += std::to_string(priority) + ":" + text;
}

// Runs body in a child process; returns its exit status and what it wrote to stderr.
struct ChildResult {
  pid_t pid = -1;
  int status = -1;
  std::string err;
};
// Some flags end the process with status 1, which would take the test runner with it. What body
// changes in memory stays in the child; files it writes can be read by the parent.
ChildResult inChild(const std::function<void()>& body) {
  testsupport::ChildEnd end = testsupport::runChild(body, true);
  ChildResult result;
  result.pid = end.pid;
  result.status = end.status;
  result.err = end.errorText;
  return result;
}

void reportWith(ReportFlag flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportDaemon(flag, "file.cpp", "void site()", 42, format, args);
  va_end(args);
}

// Matches stamps of the form "Mon Jan 12 13:46:40 1970" followed by a newline; a one-digit day may
// be padded with a space. The difference between the two iterators is the number of matches.
std::size_t countStamps(const std::string& text) {
  static const std::regex stamp("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} [ 0-9][0-9] ..:..:.. [0-9]{4}\n");
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), stamp), std::sregex_iterator()));
}

class DaemonReportTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    DaemonLogSeams::clock = fakeClock;
    DaemonLogSeams::systemLog = fakeSystemLog;
    systemLogged.clear();
  }
  void TearDown() override {
    DaemonLogSeams::clock = [] { return std::time(nullptr); };
    DaemonFixture::TearDown();
  }
  // A report made in a child carries the child's process id, so such tests pass result.pid. The id
  // is padded with zeros to five digits: 42 becomes 00042.
  std::string prefix(const char* word, pid_t pid = getpid()) {
    char text[128];
    std::snprintf(text, sizeof text, "brannok-vexa-daemon %s:[PID:%05d]: 'void site()' Line:42: ", word,
                  static_cast<int>(pid));
    return text;
  }
};

TEST_F(DaemonReportTest, RecordsCarryThePrefixAndExactlyOneNewline) {
  reportWith(REPORT_LOG_RECORD, "plain %d", 7);
  reportWith(REPORT_LOG_RECORD, "ends with newline\n");
  // The argument itself contains a percent sign. It must come out as "%d kept", which shows that
  // finished text is not formatted a second time.
  reportWith(REPORT_LOG_RECORD, "100%% %s", "%d kept");
  std::string text = log();
  EXPECT_NE(
      text.find(prefix("Log") + "plain 7\n" + prefix("Log") + "ends with newline\n" + prefix("Log") + "100% %d kept\n"),
      std::string::npos)
      << text;
}

TEST_F(DaemonReportTest, UserAndFatalFlagsChooseStderrLogAndExit) {
  struct Row {
    ReportFlag flag;
    const char* word;
    bool toStderr;
    int status;
  } rows[] = {
      {REPORT_USER_WARNING, "Log", true, 0},
      {REPORT_USER_ERROR, "Error", true, 1},
      {REPORT_INTERNAL_ERROR, "Error", false, 1},
  };
  for (const Row& row : rows) {
    // Each row needs an empty log. The log is closed before its file is removed, as an open
    // descriptor would go on writing to the removed file.
    DaemonLogSeams::closeDaemonLog();
    unlink(logPath.c_str());
    ChildResult result = inChild([&] { reportWith(row.flag, "message %s", "text"); });
    std::string expected = prefix(row.word, result.pid) + "message text\n";
    EXPECT_EQ(result.status, row.status) << row.flag;
    EXPECT_EQ(result.err, row.toStderr ? expected : "") << row.flag;
    std::string text = log();
    // A report goes to one of the two places: a row that expects stderr also expects the log to
    // lack the message.
    EXPECT_EQ(text.find(expected) != std::string::npos, !row.toStderr) << row.flag << text;
  }
}

TEST_F(DaemonReportTest, MessageTooLongForTheLargeAreaIsCutAndMarked) {
  std::string longText(9000, 'y');
  ChildResult result = inChild([&] { reportWith(REPORT_USER_WARNING, "%s", longText.c_str()); });
  // The 8191 characters include the prefix. The mark and its newline are the last six of them, so
  // the kept text ends after 8185.
  ASSERT_EQ(result.err.size(), 8191u);
  EXPECT_EQ(result.err.substr(8191 - 6), "(...)\n");
  // One that fits the large area is whole.
  std::string fitting(3000, 'z');
  result = inChild([&] { reportWith(REPORT_USER_WARNING, "%s", fitting.c_str()); });
  EXPECT_EQ(result.err, prefix("Log", result.pid) + fitting + "\n");
}

TEST_F(DaemonReportTest, LongRecordIsCutTo1023Characters) {
  std::string record(2000, 'x');
  daemonLog("%s", record.c_str());
  std::string text = log();
  // The first record follows a time stamp. No day or month name contains an x, so the first x is
  // the start of the record. The comparison up to the end of the file also shows that a cut record
  // gets no newline.
  std::size_t start = text.find('x');
  ASSERT_NE(start, std::string::npos);
  EXPECT_EQ(text.substr(start), std::string(1023, 'x'));
}

// The records come at seconds 0, 3, 5, 11, 16 and 17, and stamps appear at 0, 11 and 17. Exactly
// five seconds is not enough, as seconds 5 and 16 show. The time counts from the last stamp and
// not from the last record: second 17 is one second after a record but six after the stamp.
TEST_F(DaemonReportTest, TimeStampsFollowTheFiveSecondRule) {
  struct Step {
    int advance;
    std::size_t stamps;
  } steps[] = {{0, 1}, {3, 1}, {2, 1}, {6, 2}, {5, 2}, {1, 3}};
  for (const Step& step : steps) {
    fakeNow += step.advance;
    daemonLog("record\n");
    EXPECT_EQ(countStamps(log()), step.stamps) << "after " << step.advance;
  }
}

TEST_F(DaemonReportTest, FullLogIsWrittenAgainFromItsStartNeverTruncated) {
  std::string record(1000, 'r');
  record += "\n";
  // The record that passes the limit is still written whole, so the file may exceed it by one
  // record; the 64 bytes leave room for a time stamp.
  const long bound = DAEMON_LOG_WRAP_SIZE + static_cast<long>(record.size()) + 64;
  long written = 0;
  bool checkedRestart = false;
  while (written < 2 * 1024 * 1024) {
    daemonLog("%s", record.c_str());
    written += static_cast<long>(record.size());
    struct stat status;
    ASSERT_EQ(stat(logPath.c_str(), &status), 0);
    ASSERT_LE(status.st_size, bound);
    if (status.st_size > DAEMON_LOG_WRAP_SIZE && !checkedRestart) {
      // The first record after passing the limit goes to the start of the file.
      daemonLog("%s", "latest record\n");
      // The fake clock stands still here, so no stamp comes before the record at the start of the
      // file.
      EXPECT_EQ(log().substr(0, 14), "latest record\n");
      checkedRestart = true;
    }
  }
  EXPECT_TRUE(checkedRestart);
  struct stat status;
  ASSERT_EQ(stat(logPath.c_str(), &status), 0);
  // Still above the limit after the restart: older records remain behind the newly written ones.
  EXPECT_GT(status.st_size, DAEMON_LOG_WRAP_SIZE);
}

TEST_F(DaemonReportTest, UnwritableLogGoesToTheSystemLog) {
  DaemonLogSeams::closeDaemonLog();
  std::string missing = directory + "/no-such-directory/daemon.log";
  DaemonLogSeams::logPath = missing.c_str();
  EXPECT_FALSE(openDaemonLog());
  daemonLog("to the system log %d\n", 5);
  EXPECT_EQ(systemLogged, std::to_string(LOG_DEBUG) + ":to the system log 5\n");
  // The seam holds a bare pointer into the local string, so it must point elsewhere before that
  // string is destroyed.
  DaemonLogSeams::logPath = logPath.c_str();
}

}  // namespace
