#pragma once

#include <cstdint>

#include "utilities/common/FoundationWords.h"
#include "utilities/config/ConfigHandler.h"

// The switches of the daemon link, shared by the translator and the daemon, in two
// tables: the daemon link itself and the daemon's translation-cache store. Their records
// allow no configuration source, so the compiled-in defaults hold.
namespace JxdSwitches {

// listenerIsPthread (LISTENER_IS_PTHREAD) is declared with the foundation words.
extern bool daemonFork;   // JXD_FORK, Y: the daemon detaches into the background
extern char* mode;        // JX_MODE: stored, never read
extern char* serverPath;  // JXD_SERVER_PATH: client-socket directory; its last component
                          // names the daemon's abstract socket

extern char* storagePath;              // PTC_STORAGE_PATH
extern std::uint64_t storageMaxSize;   // PTC_STORAGE_MAX_SIZE
extern std::uint32_t storageMaxRatio;  // PTC_STORAGE_MAX_RATIO

extern const char* const DEFAULT_STORAGE_PATH;  // InstallationPaths::daemonCacheDirectory

// The handlers of the two tables (registered by this module's static initialiser: the
// daemon link in the daemon-paths place, the store in the translation-cache place).
extern ConfigHandler daemonLinkHandler;
extern ConfigHandler storageHandler;

// Gives back the values the switches of both tables hold (at exit).
void releaseAll();

}  // namespace JxdSwitches
