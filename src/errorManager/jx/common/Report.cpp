// A first form of the sink: records to standard error, exit status 1 on fatal flags.
#include "errorManager/jx/common/Report.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void reportFromSite(const ReportSite& site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(site.flag, site.file, site.function, site.line, format, args);
  va_end(args);
}

void report(ReportFlag flag, const char* file, const char* function, unsigned int line, const char* format,
            va_list args) {
  char text[4096];
  int length = std::vsnprintf(text, sizeof text, format, args);
  if (length < 0) length = 0;
  if (length > static_cast<int>(sizeof text) - 1) length = sizeof text - 1;
  if (flag & 1) {
    dprintf(2, "[Brannok Vexa]%.*s\n", length, text);
  } else {
    dprintf(2, "Brannok Vexa %s:[PID:%05d]: '%s' Line:%u: %.*s\n", (flag & 2) ? "Error" : "Warning",
            static_cast<int>(getpid()), function, line, length, text);
  }
  if (flag & 2) terminateProcess(1);
}

void terminateProcess(int status) { _exit(status); }
