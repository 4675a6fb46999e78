// libFuzzer target: one input is the body of a configuration file, parsed as the
// translator and the daemon parse theirs (INCLUDE lines are followed as written). What
// the parser refuses is an expected outcome: its fatal reports unwind back here instead
// of ending the process, so that only crashes, hangs, leaks and undefined behaviour are
// findings.
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuzzing/FuzzInputFile.h"
#include "utilities/config/CFParser.h"

namespace {

struct Refused {};

// Knows every name with an even first byte and keeps the lengths of what it is given.
class AcceptingConfig : public AbstractConfig {
 public:
  bool set(const char* name, const char* value, int) override {
    taken += std::strlen(value);
    return (static_cast<unsigned char>(name[0]) & 1) == 0;
  }
  void recordSetting(const char* name, const char* value) override { taken += std::strlen(name) + std::strlen(value); }
  std::size_t taken = 0;
};

}  // namespace

void report(ReportFlag flag, const char*, const char*, unsigned int, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  if ((flag & 2u) != 0) throw Refused();
}

void reportFromSite(const ReportSite& site, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report(site.flag, site.file, site.function, site.line, format, args);
  va_end(args);
}

void terminateProcess(int) { throw Refused(); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = fuzzInputFile(data, size);
  if (fd < 0) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  AcceptingConfig config;
  try {
    CFParser parser(path, &config);
    parser.parseConfigFile();
  } catch (const Refused&) {
  }
  close(fd);
  return 0;
}
