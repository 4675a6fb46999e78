/*
 * Defines the daemon link's settings with their defaults and makes them known to the configuration
 * system. Each table record ties a switch name to its variable and to the functor for its type; a
 * handler wraps each table, and a static registration object announces each handler. Definitions
 * run in that order because each step uses the one before.
 */
#include "jxDaemon/common/DaemonLinkSwitches.h"

#include "utilities/common/InstallationPaths.h"
#include "utilities/config/ConfigHandlerList.h"

namespace JxdSwitches {

const char* const DEFAULT_STORAGE_PATH = InstallationPaths::daemonCacheDirectory;

bool daemonFork = true;
char* mode = nullptr;
char* serverPath = nullptr;

// Points at the constant default itself, so the text must not be written or freed through this
// pointer.
char* storagePath = const_cast<char*>(DEFAULT_STORAGE_PATH);
std::uint64_t storageMaxSize = 512;
std::uint32_t storageMaxRatio = 50;

namespace {

ConfigHandler::StringConfigSwitchFunctor storagePathFunctor(DEFAULT_STORAGE_PATH);

// CONFIG_TABLE_END closes the table, so new records go before it.
ConfigSwitchRecord daemonLinkSwitches[] = {
    {"LISTENER_IS_PTHREAD", &listenerIsPthread, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"JXD_FORK", &daemonFork, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"JX_MODE", &mode, &ConfigHandler::stringFunctor, CONFIG_FROM_NOWHERE},
    {"JXD_SERVER_PATH", &serverPath, &ConfigHandler::stringFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END,
};

ConfigSwitchRecord storageSwitches[] = {
    {"PTC_STORAGE_PATH", &storagePath, &storagePathFunctor, CONFIG_FROM_NOWHERE},
    {"PTC_STORAGE_MAX_SIZE", &storageMaxSize, &ConfigHandler::int64Functor, CONFIG_FROM_NOWHERE},
    {"PTC_STORAGE_MAX_RATIO", &storageMaxRatio, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END,
};

}  // namespace

ConfigHandler daemonLinkHandler(daemonLinkSwitches);
ConfigHandler storageHandler(storageSwitches);

namespace {

ConfigHandlerRegistration daemonLinkRegistration(CONFIG_HANDLER_DAEMON_PATHS, &daemonLinkHandler);
ConfigHandlerRegistration storageRegistration(CONFIG_HANDLER_PERSISTENT_TRANSLATION_CACHE, &storageHandler);

}  // namespace

void releaseAll() {
  daemonLinkHandler.walkTables();
  storageHandler.walkTables();
}

}  // namespace JxdSwitches
