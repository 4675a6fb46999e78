#include "interactiveTools/crashCatch/CrashCatch.h"

#include "subjectMachineStateManager/common/MachineStateLinks.h"

namespace {

// The signal code and the process emulation hand fatal host signals to the crash catcher.
const bool crashCatcherLinked = (MachineStateLinks::catchCrashSignal = &CrashCatch::catchSignals, true);

}  // namespace
