// The header that opens every per-process log file.
#include <sys/time.h>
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
#include "utilities/common/BuildInfo.h"

// Pointed at smallEnvironment inside the forked child only, so the header's environment listing is
// two known lines and the parent keeps its own environment.
extern char** environ;

using namespace reporttest;

namespace {

const char rule[] = "----------------------------\n";

char environmentA[] = "A=1";
char environmentB[] = "B=two words";
char* smallEnvironment[] = {environmentA, environmentB, nullptr};

struct HeaderCase {
  long startMicroseconds;
};

// Consumes text from position at when it begins with expected.
bool consume(const std::string& text, std::size_t* at, const std::string& expected) {
  // A text that ends before expected does compares as different, so a truncated log fails here.
  // *at stays put on failure, which lets the caller print from the mismatch.
  if (text.compare(*at, expected.size(), expected) != 0) return false;
  *at += expected.size();
  return true;
}

// Reads a decimal number at position at.
long consumeNumber(const std::string& text, std::size_t* at) {
  std::size_t end = *at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  // -1 marks a missing number and falls below the lower bounds the test sets for both offset
  // fields.
  if (end == *at) return -1;
  long value = std::atol(text.substr(*at, end - *at).c_str());
  *at = end;
  return value;
}

}  // namespace

TEST(LogHeader, PerProcessFileStartsWithTheHeader) {
  // 5 shows that the base stamp's microseconds are printed without zero padding, as ".5"; 999999
  // is the largest value a timeval holds and nearly always forces a borrow from the seconds of the
  // offset.
  for (long startMicroseconds : {5L, 999999L}) {
    TemporaryDirectory logs;
    struct timeval start;
    gettimeofday(&start, nullptr);
    start.tv_sec -= 10;
    start.tv_usec = startMicroseconds;
    ChildOutcome outcome = runInChild([&] {
      environ = smallEnvironment;
      installConfiguration({"prog", "-x", "two words"});
      installProcessEmulation("/opt/bin/prog", start);
      LOGFILE_PATH = strdup(logs.path().c_str());
      logFileHandler.writeFormatted("first record\n");
      // The child's memory is lost to the parent, so the handler's descriptor and byte count
      // travel back as text on the captured standard output.
      std::printf("%d %llu", logFileHandler.fd, static_cast<unsigned long long>(logFileHandler.bytesWritten));
    });
    int fd = -1;
    unsigned long long bytesWritten = 0;
    ASSERT_EQ(std::sscanf(outcome.out.c_str(), "%d %llu", &fd, &bytesWritten), 2) << outcome.out;
    std::string log = readFile(perProcessLogName(logs.path(), "prog", outcome.pid, 0));

    std::size_t at = 0;
    ASSERT_TRUE(consume(log, &at,
                        "[Start of log (to fd " + std::to_string(fd) + "):  prog -x two words]\n" +
                            BuildInfo::versionBanner() + "\n" + BuildInfo::buildInformation() + "\n" + rule +
                            "Log Created at: "))
        << log;
    // ctime's own line, then the format's newline.
    std::size_t lineEnd = log.find('\n', at);
    ASSERT_NE(lineEnd, std::string::npos);
    // ctime's text has 24 characters before its newline, as in "Thu Jan  1 00:00:00 1970".
    EXPECT_EQ(lineEnd - at, 24u) << log.substr(at, lineEnd - at);
    at = lineEnd + 1;
    ASSERT_TRUE(consume(log, &at,
                        "\nBase time stamp: " + std::to_string(start.tv_sec) + "." + std::to_string(startMicroseconds) +
                            "\nCurrent time offset: "))
        << log;
    long offsetSeconds = consumeNumber(log, &at);
    ASSERT_TRUE(consume(log, &at, "."));
    long offsetMicroseconds = consumeNumber(log, &at);
    // From a start of (T-10).999999, a clock reading of T.200000 is 9.200001 seconds later, so 9
    // and not 10 is the smallest whole offset.
    EXPECT_GE(offsetSeconds, 9);
    EXPECT_LT(offsetSeconds, 100);
    EXPECT_GE(offsetMicroseconds, 0);
    EXPECT_LT(offsetMicroseconds, 1000000);
    EXPECT_TRUE(consume(log, &at, std::string("\n") + rule + "A=1\nB=two words\nEND_HEADER\n\nfirst record\n"))
        << log.substr(at);
    EXPECT_EQ(at, log.size());
    // The handler's count covers the header as well as the record.
    EXPECT_EQ(bytesWritten, log.size());
  }
}

TEST(LogHeader, WrittenOnlyToTheHandlersOpenFile) {
  ChildOutcome outcome = runInChild([] {
    installConfiguration();
    installProcessEmulation();
    LogFileHandler handler;
    handler.fd = 1;
    // The descriptor matches here and opened does not hold; in the second call it is the other way
    // round. Each condition is thus tested alone, and a header written to 1 or 2 would show in the
    // captured output.
    handler.writeHeader(1);  // not opened
    handler.opened = true;
    handler.writeHeader(2);  // not its descriptor
  });
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
}
