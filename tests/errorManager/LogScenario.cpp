// A process that sets up the error manager's links and switches and reports, as its
// arguments say. Tests run it where the process itself cannot arrange its surroundings:
// inside a private mount namespace with directories bound over fixed paths.
//
//   config                     the configuration front exists
//   emulation PATH             the process emulation exists, for subject program PATH
//   crashreport                the crash report writes its marker into the log
//   path DIR | stream N | maxsize N | warnings
//                              set LOGFILE_PATH, LOGFILE_STREAM, LOGFILE_MAX_SIZE, SHOW_WARNINGS
//   fill DIR                   create files in DIR until its file system is full
//   log TEXT                   a "Warning" record
//   checked TEXT | quiet TEXT  a checked or unchecked log write; a checked one that fails
//                              prints "write failed" on standard output
//   internal TEXT              an internal error
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ReportTestSupport.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/Report.h"

namespace {

void fill(const std::string& directory) {
  std::string chunk(4096, 'f');
  for (int i = 0;; ++i) {
    std::string name = directory + "/filler." + std::to_string(i);
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd == -1) return;
    ssize_t written = 0;
    ssize_t n;
    while ((n = write(fd, chunk.data(), chunk.size())) == static_cast<ssize_t>(chunk.size())) written += n;
    close(fd);
    if (written == 0 && n <= 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string action = argv[i];
    const char* operand = i + 1 < argc ? argv[i + 1] : "";
    if (action == "config") {
      reporttest::installConfiguration({"scenario"});
    } else if (action == "crashreport") {
      reporttest::installCrashReportMarker();
    } else if (action == "warnings") {
      SHOW_WARNINGS = true;
    } else {
      ++i;
      if (action == "emulation") {
        reporttest::installProcessEmulation(operand);
      } else if (action == "path") {
        LOGFILE_PATH = const_cast<char*>(operand);
      } else if (action == "stream") {
        LOGFILE_STREAM = static_cast<std::uint32_t>(std::strtoul(operand, nullptr, 0));
      } else if (action == "maxsize") {
        LOGFILE_MAX_SIZE = std::strtoull(operand, nullptr, 0);
      } else if (action == "fill") {
        fill(operand);
      } else if (action == "log") {
        reportLogRecord("%s", operand);
      } else if (action == "checked") {
        if (!logFileHandler.writeFormatted("%s\n", operand)) std::printf("write failed\n");
      } else if (action == "quiet") {
        logFileHandler.writeFormattedQuietly("%s\n", operand);
      } else if (action == "internal") {
        reportInternalError("%s", operand);
      } else {
        std::fprintf(stderr, "unknown action %s\n", action.c_str());
        return 2;
      }
    }
    std::fflush(stdout);
  }
  return 0;
}
