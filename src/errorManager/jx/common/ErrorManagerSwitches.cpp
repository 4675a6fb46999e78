/*
 * Defines the error manager's switches as plain variables and describes them to the configuration
 * in one table. Each table row ties a name to a variable, the functor for its type and the sources
 * it may be set from. Static initialisation registers the table, and code that reads a variable
 * earlier sees its compiled-in default.
 */
#include "errorManager/jx/common/ErrorManagerSwitches.h"

#include "utilities/common/InstallationPaths.h"
#include "utilities/config/ConfigHandlerList.h"

namespace ErrorManagerSwitchDefaults {
const char* const localisationFilesDir = InstallationPaths::localeDirectory;
const char* const logfilePath = InstallationPaths::logDirectory;
const char supportEmailAddress[] = "Zelkor support";
}  // namespace ErrorManagerSwitchDefaults

// The cast only fits the constant text to the switch's type; the text itself must not be written
// to or freed through this pointer.
char* LOCALISATION_FILES_DIR = const_cast<char*>(ErrorManagerSwitchDefaults::localisationFilesDir);
std::uint32_t LOGFILE_STREAM = 0;
char* LOGFILE_PATH = const_cast<char*>(ErrorManagerSwitchDefaults::logfilePath);
bool SHOW_WARNINGS = false;
char* SUPPORT_EMAIL_ADDRESS = const_cast<char*>(ErrorManagerSwitchDefaults::supportEmailAddress);
std::uint32_t DEBUG_LEVEL = 0;
// 20 bits give 20 / 64 + 1 = 1 word.
std::uint64_t DEBUG_FOR[DEBUG_FOR_BIT_COUNT / 64 + 1] = {};
std::uint64_t LOGFILE_MAX_SIZE = 0;
bool ATOMIC_WRITES_TO_LOG = false;

// The table, registered with the configuration by the static initialiser.
namespace {

// Each string switch has a functor of its own because the functor carries that switch's default,
// the same text its variable starts with.
ConfigHandler::StringConfigSwitchFunctor localisationFilesDirFunctor(ErrorManagerSwitchDefaults::localisationFilesDir);
ConfigHandler::StringConfigSwitchFunctor logfilePathFunctor(ErrorManagerSwitchDefaults::logfilePath);
ConfigHandler::StringConfigSwitchFunctor supportEmailAddressFunctor(ErrorManagerSwitchDefaults::supportEmailAddress);
ConfigHandler::Bitfield64ConfigSwitchFunctor debugForFunctor(DEBUG_FOR_BIT_COUNT);

constexpr std::uint64_t FILE_OR_ENVIRONMENT = CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT;

ConfigSwitchRecord errorManagerSwitches[] = {
    {"LOCALISATION_FILES_DIR", &LOCALISATION_FILES_DIR, &localisationFilesDirFunctor, CONFIG_FROM_FILE},
    {"LOGFILE_STREAM", &LOGFILE_STREAM, &ConfigHandler::intFunctor, FILE_OR_ENVIRONMENT},
    {"LOGFILE_PATH", &LOGFILE_PATH, &logfilePathFunctor, CONFIG_FROM_FILE},
    {"SHOW_WARNINGS", &SHOW_WARNINGS, &ConfigHandler::boolFunctor, FILE_OR_ENVIRONMENT},
    {"SUPPORT_EMAIL_ADDRESS", &SUPPORT_EMAIL_ADDRESS, &supportEmailAddressFunctor, CONFIG_FROM_NOWHERE},
    {"DEBUG_LEVEL", &DEBUG_LEVEL, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"DEBUG_FOR", DEBUG_FOR, &debugForFunctor, CONFIG_FROM_NOWHERE},
    {"LOGFILE_MAX_SIZE", &LOGFILE_MAX_SIZE, &ConfigHandler::int64Functor, CONFIG_FROM_NOWHERE},
    {"ATOMIC_WRITES_TO_LOG", &ATOMIC_WRITES_TO_LOG, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END,
};

// Objects in one source file are initialised from top to bottom, so the functors, the table and
// this handler have to stay above the registration that hands the handler over.
ConfigHandler errorManagerConfigHandler(errorManagerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_ERROR_MANAGER, &errorManagerConfigHandler);

}  // namespace
