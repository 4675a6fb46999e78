/*
 * Formats a message into a fixed buffer and passes it on as one log record; text beyond 511
 * characters is cut.
 */
#include "translationDataManager/sbc/PtcLog.h"

#include <cstdarg>
#include <cstdio>

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

void ptcLog(const char* format, ...) {
  if (!SBC_LOG_COMBINED) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  reportLogRecord("PTC: %s", text);
}
