/*
 * Defines the pointers that connect the error manager to the rest of the translator; until they
 * are replaced, reports go to the translator's log.
 */
#include "errorManager/jx/common/ErrorManagerLinks.h"

namespace ErrorManagerLinks {

ConfigurationFront* configurationFront = nullptr;
ProcessEmulation* processEmulation = nullptr;
void* subjectDebugManager = nullptr;
void (*writeCrashReport)() = nullptr;
void (*reportSink)(ReportFlag, const char*, const char*, unsigned int, const char*, va_list) = &reportToTranslatorLog;
void (*endProcess)(int) = &endTranslatorProcess;
bool FAST_EXIT = true;

}  // namespace ErrorManagerLinks
