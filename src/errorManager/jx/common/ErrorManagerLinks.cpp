#include "errorManager/jx/common/ErrorManagerLinks.h"

namespace ErrorManagerLinks {

ConfigurationFront* configurationFront = nullptr;
ProcessEmulation* processEmulation = nullptr;
void* subjectDebugManager = nullptr;
void (*writeCrashReport)() = nullptr;
bool FAST_EXIT = true;

}  // namespace ErrorManagerLinks
