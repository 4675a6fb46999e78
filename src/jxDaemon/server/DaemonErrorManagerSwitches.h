#pragma once

#include <cstdint>

// The daemon's error-manager switches.
namespace DaemonErrorManagerSwitches {

// LOCALISATION_FILES_DIR: directory of the message catalogues (configuration file only).
extern char* localisationFilesDir;
extern const char* const DEFAULT_LOCALISATION_FILES_DIR;  // InstallationPaths::localeDirectory
// JXD_DEBUG_LEVEL and JXD_DEBUG_FOR: registered, settable from nowhere, read by nothing.
extern std::int32_t debugLevel;
extern std::uint64_t debugFor[1];

// Puts the table's handler in the error manager's place of the handler list.
void registerSwitches();

}  // namespace DaemonErrorManagerSwitches
