#pragma once

#include <cstdarg>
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

// Shorthands for the common sites.
#define reportInternalError(...) reportFromSite(REPORT_SITE(REPORT_INTERNAL_ERROR), __VA_ARGS__)
#define reportLogRecord(...) reportFromSite(REPORT_SITE(REPORT_LOG_RECORD), __VA_ARGS__)
#define reportUserWarning(...) reportFromSite(REPORT_SITE(REPORT_USER_WARNING), __VA_ARGS__)
#define reportUserError(...) reportFromSite(REPORT_SITE(REPORT_USER_ERROR), __VA_ARGS__)
