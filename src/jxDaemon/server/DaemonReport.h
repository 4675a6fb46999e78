#pragma once

#include <cstdarg>
#include <ctime>

#include "errorManager/jx/common/Report.h"

// Every message of the daemon goes through reportDaemon: user messages (bit 0 of the
// flag) to standard error, the others to the daemon's own log; fatal ones (bit 1) end
// the process with status 1, running the exit handlers.

// The program name every daemon message carries.
extern const char* const DAEMON_NAME;  // "brannok-vexa-daemon"

// Returns only for flags 0 and 1.
void reportDaemon(ReportFlag flag, const char* file, const char* function, unsigned int line, const char* format,
                  va_list args);

// Shorthand: reportDaemon from the calling site.
void reportDaemonFromSite(const ReportSite& site, const char* format, ...) __attribute__((format(printf, 2, 3)));
#define daemonReport(flag, ...) reportDaemonFromSite(REPORT_SITE(flag), __VA_ARGS__)

// While on, every record (log records and fatal ones included) is written to standard
// error as well: the daemon reads its configuration before its log exists and before it
// detaches, so that a configuration error is seen where the daemon was started.
void echoDaemonReportsToStandardError(bool on);

// Opens the log (before the daemon detaches). True when it could be opened.
bool openDaemonLog();

// Appends one record (at most 1023 characters) to the log, preceded by a time stamp when
// more than five seconds have passed since the last one. The file grows to a little over
// 1 MiB and then is written again from its start; it is never truncated. A log that
// cannot be opened hands the record to the system log.
void daemonLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The log's descriptor, -1 while it is closed (kept open across the detaching).
int daemonLogDescriptor();

// The size beyond which the log is written again from its start.
constexpr long DAEMON_LOG_WRAP_SIZE = 0x100000;

// Seams for tests: the clock of the time stamps, the system log, and the log's path
// (null: the daemon paths' log path). closeDaemonLog forgets the descriptor and the
// time of the last stamp.
namespace DaemonLogSeams {
extern std::time_t (*clock)();
extern void (*systemLog)(int priority, const char* format, va_list args);
extern const char* logPath;
void closeDaemonLog();
}  // namespace DaemonLogSeams
