// The report sink for host-native runs of the peeker: records on standard error, and the
// fatal flags end the process as the translator would.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "errorManager/jx/common/Report.h"

void report(ReportFlag flag, const char*, const char* function, unsigned int line, const char* format, va_list args) {
  std::fprintf(stderr, "%s:%u: ", function, line);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  if ((flag & 2u) != 0) terminateProcess(1);
}

void reportFromSite(const ReportSite& site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(site.flag, site.file, site.function, site.line, format, args);
  va_end(args);
}

void terminateProcess(int status) { _exit(status); }
