#include "interactiveTools/crashCatch/CrashCatch.h"

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"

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

namespace {

// The signal code and the process emulation hand fatal host signals to the crash catcher;
// the error reports write its crash report once the debug manager exists.
const bool crashCatcherLinked = (MachineStateLinks::catchCrashSignal = &CrashCatch::catchSignals,
                                 ErrorManagerLinks::writeCrashReport = &CrashCatch::writeCrashReport, true);

}  // namespace
