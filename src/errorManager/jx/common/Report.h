#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// The one sink through which every check, warning and fatal error passes.

// Bit 1: fatal (the process ends); bit 0: user-visible (printed on standard error).
enum ReportFlag : std::uint32_t {
  REPORT_LOG_RECORD = 0,      // a "Warning" record in the log
  REPORT_USER_WARNING = 1,    // a translated message for the user
  REPORT_INTERNAL_ERROR = 2,  // an "Error" record, the crash report, exit status 1
  REPORT_USER_ERROR = 3,      // a translated message for the user, exit status 1
};

// Where a message comes from; usually built on the stack by REPORT_SITE.
struct ReportSite {
  ReportFlag flag;
  const char* file;      // carried, printed nowhere
  const char* function;  // the full signature of the enclosing function
  unsigned int line;
};

#define REPORT_SITE(reportFlag) (ReportSite{(reportFlag), __FILE__, __PRETTY_FUNCTION__, __LINE__})

// Returns for flags 0 and 1; never returns for flags 2 and 3.
void reportFromSite(const ReportSite& site, const char* format, ...) __attribute__((format(printf, 2, 3)));

void report(ReportFlag flag, const char* file, const char* function, unsigned int line, const char* format,
            va_list args);

// Ends the process: _exit, or exit when exit handlers may run.
[[noreturn]] void terminateProcess(int status);

// The translator's report sink and end (the defaults of ErrorManagerLinks::reportSink and
// endProcess): a "Warning" record, a user message or the internal error written to the
// log; _exit, or exit when exit handlers may run.
void reportToTranslatorLog(ReportFlag flag, const char* file, const char* function, unsigned int line,
                           const char* format, va_list args);
void endTranslatorProcess(int status);

// Shorthands for the common sites.
#define reportInternalError(...) reportFromSite(REPORT_SITE(REPORT_INTERNAL_ERROR), __VA_ARGS__)
#define reportLogRecord(...) reportFromSite(REPORT_SITE(REPORT_LOG_RECORD), __VA_ARGS__)
#define reportUserWarning(...) reportFromSite(REPORT_SITE(REPORT_USER_WARNING), __VA_ARGS__)
#define reportUserError(...) reportFromSite(REPORT_SITE(REPORT_USER_ERROR), __VA_ARGS__)

// Composition of a report's text. A record of up to 255 characters (prefix, message and
// newline) is composed in the caller's stack area; a longer one in the process's single
// fallback area, which the caller must hold (ReportFallbackArea) until it has written it.
constexpr std::size_t REPORT_STACK_AREA_SIZE = 256;
constexpr std::size_t REPORT_FALLBACK_AREA_SIZE = 4096;

// vsnprintf into the buffer. Sets *cut and returns size when the text did not fit;
// otherwise clears *cut and returns the number of characters. A failure of the C
// library prints a fixed text on standard error and ends the process with status 1.
int formatIntoBuffer(bool* cut, char* buffer, std::size_t size, const char* format, va_list args);

// Prefix, message and exactly one final newline. *text points into area or into the
// fallback area; a record too long for the fallback area is cut to 4095 characters
// ending in "(...)" and a newline.
void composeReportText(const char** text, std::size_t* length, char* area, std::size_t areaSize, const char* format,
                       va_list args, const char* prefixFormat, ...) __attribute__((format(printf, 7, 8)));

// As composeReportText, with the fallback area given (null: none, a long record is cut
// to fit the stack area) and the prefix arguments as a list.
void composeReportTextWithin(const char** text, std::size_t* length, char* area, std::size_t areaSize,
                             char* fallbackArea, const char* format, va_list args, const char* prefixFormat,
                             va_list prefixArgs);

// One write; when it fails with EINTR, exactly one more. Returns the last result.
ssize_t writeRetryOnInterrupt(int fd, const void* bytes, std::size_t length);
