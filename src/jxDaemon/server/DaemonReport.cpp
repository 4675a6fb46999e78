/*
 * Formats the daemon's messages and writes them to standard error or to a log file that is written
 * again from its start once it is full. reportDaemon builds prefix and text in a per-thread area
 * and picks the target by the flag's bits; daemonLog can also be called directly and adds no
 * prefix. Threads share the log descriptor, the echo switch and the time of the last stamp as
 * atomics, without a lock, so another thread's record can land between a stamp and its record.
 */
#include "jxDaemon/server/DaemonReport.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jxDaemon/common/DaemonPaths.h"
#include "utilities/Tlinux/WriteAll.h"

const char* const DAEMON_NAME = "brannok-vexa-daemon";

namespace {

std::atomic<int> logDescriptor{-1};
std::atomic<bool> echoToStandardError{false};
std::atomic<std::time_t> lastStamp{0};

std::time_t systemClock() { return std::time(nullptr); }

const char* currentLogPath() {
  return DaemonLogSeams::logPath != nullptr ? DaemonLogSeams::logPath : daemonPaths.logPath;
}

// O_APPEND is left out because it would send every write to the end and defeat the seek back to
// the start.
int openLogFile() { return open(currentLogPath(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); }

// Past the wrap size, the next record goes to the start of the file.
void wrapWhenFull(int fd) {
  off_t position = lseek(fd, 0, SEEK_CUR);
  if (position > DAEMON_LOG_WRAP_SIZE) lseek(fd, 0, SEEK_SET);
}

void logRecord(const char* format, va_list args) {
  int fd = logDescriptor.load();
  if (fd == -1) {
    fd = openLogFile();
    if (fd == -1) {
      // args can be walked only once, so this path must return before vsnprintf below uses it.
      DaemonLogSeams::systemLog(LOG_DEBUG, format, args);
      return;
    }
    int expected = -1;
    // When two threads open the log at once, the loser closes its own descriptor and goes on with
    // the winner's, which the failed exchange has left in expected.
    if (!logDescriptor.compare_exchange_strong(expected, fd)) {
      close(fd);
      fd = expected;
    } else {
      off_t end = lseek(fd, 0, SEEK_END);
      if (end > DAEMON_LOG_WRAP_SIZE) lseek(fd, 0, SEEK_SET);
    }
  }
  std::time_t now = DaemonLogSeams::clock();
  std::time_t last = lastStamp.load();
  // The exchange lets just one of several threads write the stamp. First records at seconds 100,
  // 105 and 106 give stamps at 100 and 106, since 105 - 100 is not above 5.
  if (now - last > 5 && lastStamp.compare_exchange_strong(last, now)) {
    std::tm local;
    char stamp[64];
    localtime_r(&now, &local);
    if (asctime_r(&local, stamp) != nullptr) writeAll(fd, stamp, std::strlen(stamp));
  }
  char record[1024];
  int length = std::vsnprintf(record, sizeof record, format, args);
  if (length < 0) return;
  // vsnprintf returns the length the whole text would need: for 3000 characters it returns 3000,
  // and 1023 are written.
  if (length > static_cast<int>(sizeof record) - 1) length = sizeof record - 1;
  writeAll(fd, record, static_cast<std::size_t>(length));
  wrapWhenFull(fd);
}

// The composition area: one per thread, since every thread reports.
constexpr std::size_t COMPOSITION_AREA_SIZE = 8192;
thread_local char compositionArea[COMPOSITION_AREA_SIZE];

// Prefix, message and one final newline; a text too long for the area is cut and ends
// with "(...)" and a newline.
void compose(const char** text, std::size_t* length, const char* format, va_list args, const char* prefixFormat, ...) {
  va_list prefixArgs;
  va_start(prefixArgs, prefixFormat);
  composeReportTextWithin(text, length, compositionArea, COMPOSITION_AREA_SIZE, nullptr, format, args, prefixFormat,
                          prefixArgs);
  va_end(prefixArgs);
}

}  // namespace

namespace DaemonLogSeams {
std::time_t (*clock)() = systemClock;
void (*systemLog)(int priority, const char* format, va_list args) = vsyslog;
const char* logPath = nullptr;

void closeDaemonLog() {
  int fd = logDescriptor.exchange(-1);
  if (fd != -1) close(fd);
  lastStamp = 0;
}
}  // namespace DaemonLogSeams

void reportDaemon(ReportFlag flag, const char* file, const char* function, unsigned int line, const char* format,
                  va_list args) {
  const char* text = nullptr;
  std::size_t length = 0;
  compose(&text, &length, format, args, "%s %s:[PID:%05d]: '%s' Line:%u: ", DAEMON_NAME,
          (flag & 2) != 0 ? "Error" : "Log", static_cast<int>(getpid()), function, line);
  if ((flag & 1) != 0) {
    writeRetryOnInterrupt(2, text, length);
  } else {
    if (echoToStandardError.load()) writeRetryOnInterrupt(2, text, length);
    // The text is already formatted; handing it over as an argument keeps percent signs in it from
    // being read as conversions.
    daemonLog("%s", text);
  }
  if ((flag & 2) != 0) std::exit(1);
}

void reportDaemonFromSite(const ReportSite& site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportDaemon(site.flag, site.file, site.function, site.line, format, args);
  va_end(args);
}

void echoDaemonReportsToStandardError(bool on) { echoToStandardError = on; }

bool openDaemonLog() {
  int fd = openLogFile();
  if (fd == -1) return false;
  int old = logDescriptor.exchange(fd);
  if (old != -1) close(old);
  return true;
}

void daemonLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  logRecord(format, args);
  va_end(args);
}

int daemonLogDescriptor() { return logDescriptor.load(); }
