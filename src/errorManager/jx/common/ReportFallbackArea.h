#pragma once

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/HostKernelCalls.h"

// Holds the process's one 4096-byte fallback area for long reports, from composing a
// text to writing it. While held, every host signal of the holding thread is blocked,
// so a signal handler that reports cannot wait for its own thread; other threads spin
// until the area is free. A thread that already holds the area further up its stack
// (a report raised while writing one) does not get it again: area() is then null and
// the nested report is composed in its stack area alone.
class ReportFallbackArea {
 public:
  ReportFallbackArea();
  ~ReportFallbackArea();
  ReportFallbackArea(const ReportFallbackArea&) = delete;
  ReportFallbackArea& operator=(const ReportFallbackArea&) = delete;

  char* area() const { return held ? storage : nullptr; }

  // The area itself, for composeReportText's callers that hold it.
  static char storage[REPORT_FALLBACK_AREA_SIZE];

 private:
  bool held;
  sigset_t savedMask;
};
