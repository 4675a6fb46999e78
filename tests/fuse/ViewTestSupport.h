#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/AbstractMergeFileDescriptor.h"

// What the tests of the special views share: reports recorded in place of the log, a
// call's outcome as (failed, value), and the text a forked child hands back.
namespace viewtest {

// Each report as "FLAG:TEXT"; install recordReport as ErrorManagerLinks::reportSink.
inline std::vector<std::string> reports;
inline void recordReport(ReportFlag flag, const char*, const char*, unsigned int, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  reports.push_back(std::to_string(flag) + ":" + text);
}
// The log line of a case a view's content does not cover.
inline const std::string UNCOVERED = std::string("0:") + UNCOVERED_VIEW_CASE;

// The value, or the errno, a call answers; its flag cleared before and after.
template <typename Call>
std::pair<bool, SyscallReturn> outcome(int& flag, Call call) {
  flag = 0;
  const SyscallReturn value = call();
  const bool failed = flag != 0;
  flag = 0;
  return {failed, value};
}

// Runs body in a forked child; the text it returns ("" when the fork fails).
template <typename Body>
std::string textOfChild(Body body) {
  int ends[2];
  if (pipe(ends) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const std::string text = body();
    if (write(ends[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(ends[1]);
  std::string seen;
  char buffer[512];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return seen;
}

}  // namespace viewtest
