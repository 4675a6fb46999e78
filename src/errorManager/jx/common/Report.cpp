// The report sink: log records, messages for the user, internal errors and the exit.
#include "errorManager/jx/common/Report.h"

#include <libintl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/ReportFallbackArea.h"
#include "errorManager/jx/common/UserMessages.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/BuildInfo.h"
#include "utilities/common/FoundationWords.h"

namespace {

constexpr char recordPrefix[] = "%s %s:[PID:%05d]: '%s' Line:%u: ";
constexpr char userMessagePrefix[] = "[%s]";

// Host thread id of the thread that is ending the process with an internal error; 0
// until one does. Compared by thread id, as threads of a raw clone share thread-local
// storage.
std::atomic<pid_t> internalErrorThread{0};

pid_t callingThreadId() { return static_cast<pid_t>(hostThreadId()); }

void composeWithPrefix(const char** text, std::size_t* length, char* area, char* fallbackArea, const char* format,
                       va_list args, const char* prefixFormat, ...) {
  va_list prefixArgs;
  va_start(prefixArgs, prefixFormat);
  composeReportTextWithin(text, length, area, REPORT_STACK_AREA_SIZE, fallbackArea, format, args, prefixFormat,
                          prefixArgs);
  va_end(prefixArgs);
}

// A "Warning" or "Error" record, handed to the log as finished text.
bool writeRecord(const char* severity, const char* function, unsigned int line, const char* format, va_list args,
                 bool check) {
  ReportFallbackArea fallback;
  char area[REPORT_STACK_AREA_SIZE];
  const char* text;
  std::size_t length;
  composeWithPrefix(&text, &length, area, fallback.area(), format, args, recordPrefix, BuildInfo::productName, severity,
                    static_cast<int>(getpid()), function, line);
  return logFileHandler.writeWithOptionalErrorChecking(text, static_cast<int>(length), check);
}

// "[Brannok Vexa]" and the translated message, on standard error; never logged.
void printUserMessage(const char* format, va_list args) {
  const char* translated = dgettext(UserMessages::messageDomain, format);
  ReportFallbackArea fallback;
  char area[REPORT_STACK_AREA_SIZE];
  const char* text;
  std::size_t length;
  composeWithPrefix(&text, &length, area, fallback.area(), translated, args, userMessagePrefix, BuildInfo::productName);
  writeRetryOnInterrupt(2, text, length);
}

[[noreturn]] void endWithInternalError(const char* function, unsigned int line, const char* format, va_list args) {
  pid_t self = callingThreadId();
  pid_t handling = 0;
  bool first = internalErrorThread.compare_exchange_strong(handling, self);
  if (!first && handling == self) {
    // Raised while this thread already ends the process (in the log writer or the crash
    // report): keep the record if the log takes it (else say why it does not), and stop
    // here, without a second crash report.
    writeRecord("Error", function, line, format, args, true);
    _exit(1);
  }
  if (writeRecord("Error", function, line, format, args, true)) {
    // One crash report per process: a second thread failing meanwhile only adds its record.
    if (first && ErrorManagerLinks::subjectDebugManager != nullptr && ErrorManagerLinks::writeCrashReport != nullptr)
      ErrorManagerLinks::writeCrashReport();
    reportUserWarning(UserMessages::e0013TerminatedUnexpectedly, BuildInfo::productName, logFileHandler.fileName);
  }
  terminateProcess(1);
}

}  // namespace

void reportFromSite(const ReportSite& site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(site.flag, site.file, site.function, site.line, format, args);
  va_end(args);
}

void report(ReportFlag flag, const char* file, const char* function, unsigned int line, const char* format,
            va_list args) {
  ErrorManagerLinks::reportSink(flag, file, function, line, format, args);
}

void terminateProcess(int status) {
  ErrorManagerLinks::endProcess(status);
  _exit(status);
}

void reportToTranslatorLog(ReportFlag flag, const char* file, const char* function, unsigned int line,
                           const char* format, va_list args) {
  switch (flag & 3u) {
    case REPORT_LOG_RECORD:
      if (ErrorManagerLinks::configurationFront != nullptr && !SHOW_WARNINGS) return;
      writeRecord("Warning", function, line, format, args, false);
      return;
    case REPORT_USER_WARNING:
      printUserMessage(format, args);
      return;
    case REPORT_USER_ERROR:
      printUserMessage(format, args);
      terminateProcess(1);
    default:
      endWithInternalError(function, line, format, args);
  }
}

void endTranslatorProcess(int status) {
  if (!JxdSwitches::listenerIsPthread || ErrorManagerLinks::FAST_EXIT) _exit(status);
  std::exit(status);
}
