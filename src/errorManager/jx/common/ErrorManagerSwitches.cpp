#include "errorManager/jx/common/ErrorManagerSwitches.h"

namespace ErrorManagerSwitchDefaults {
const char localisationFilesDir[] = "/opt/brannok-vexa/locale";
const char logfilePath[] = "/var/opt/brannok-vexa/log";
const char supportEmailAddress[] = "Zelkor support";
}  // namespace ErrorManagerSwitchDefaults

char* LOCALISATION_FILES_DIR = const_cast<char*>(ErrorManagerSwitchDefaults::localisationFilesDir);
std::uint32_t LOGFILE_STREAM = 0;
char* LOGFILE_PATH = const_cast<char*>(ErrorManagerSwitchDefaults::logfilePath);
bool SHOW_WARNINGS = false;
char* SUPPORT_EMAIL_ADDRESS = const_cast<char*>(ErrorManagerSwitchDefaults::supportEmailAddress);
std::uint32_t DEBUG_LEVEL = 0;
std::uint64_t DEBUG_FOR[DEBUG_FOR_BIT_COUNT / 64 + 1] = {};
std::uint64_t LOGFILE_MAX_SIZE = 0;
bool ATOMIC_WRITES_TO_LOG = false;
