#include "interactiveTools/crashCatch/CrashCatch.h"

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/LogFileHandler.h"

bool subjectStarted = false;

namespace {

void writeSetting(const char* setting, void*) { writeFormattedToLog("%s\n", setting); }

}  // namespace

void CrashCatch::writeCrashReport() {
  writeFormattedToLog("\n--- CRASH REPORT ---\n");
  writeFormattedToLog("--- Start of custom settings ---\n");
  if (ErrorManagerLinks::configurationFront != nullptr)
    ErrorManagerLinks::configurationFront->forEachRecordedSetting(&writeSetting, nullptr);
  writeFormattedToLog("--- End of custom settings ---\n\n");
}
