// In the daemon, the shared code's reports (configuration parser, protocol library) go
// to the daemon's own report routine.
#include <cstdlib>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/server/DaemonReport.h"

void reportFromSite(const ReportSite& site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  reportDaemon(site.flag, site.file, site.function, site.line, format, args);
  va_end(args);
}

void report(ReportFlag flag, const char* file, const char* function, unsigned int line, const char* format,
            va_list args) {
  reportDaemon(flag, file, function, line, format, args);
}

void terminateProcess(int status) { std::exit(status); }
