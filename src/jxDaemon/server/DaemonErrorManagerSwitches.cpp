/*
 * Binds the daemon's named settings to the variables that hold them: each table row pairs a name
 * with a variable, a functor for its value and the source it may be set from. daemonMain calls
 * registerSwitches before it parses the configuration file, so that the table is in place by then.
 */
#include "jxDaemon/server/DaemonErrorManagerSwitches.h"

#include "utilities/common/InstallationPaths.h"
#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"

namespace DaemonErrorManagerSwitches {

const char* const DEFAULT_LOCALISATION_FILES_DIR = InstallationPaths::localeDirectory;
// Starts out as the default's own text, so it must not be written through or freed while it equals
// the default.
char* localisationFilesDir = const_cast<char*>(DEFAULT_LOCALISATION_FILES_DIR);
std::int32_t debugLevel = 0;
std::uint64_t debugFor[1] = {0};

namespace {

ConfigHandler::StringConfigSwitchFunctor localisationFunctor(DEFAULT_LOCALISATION_FILES_DIR);
ConfigHandler::Bitfield64ConfigSwitchFunctor debugForFunctor(14);

ConfigSwitchRecord records[] = {
    {"LOCALISATION_FILES_DIR", &localisationFilesDir, &localisationFunctor, CONFIG_FROM_FILE},
    {"JXD_DEBUG_LEVEL", &debugLevel, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"JXD_DEBUG_FOR", debugFor, &debugForFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END,
};

ConfigHandler handler(records);

}  // namespace

void registerSwitches() { ConfigHandlerList::registerHandler(CONFIG_HANDLER_ERROR_MANAGER, &handler); }

}  // namespace DaemonErrorManagerSwitches
