#pragma once

#include <cstdint>

// The switches of the daemon link, shared by the translator and the daemon. Their records
// allow no configuration source, so the compiled-in defaults hold.
namespace JxdSwitches {

extern bool listenerIsPthread;  // LISTENER_IS_PTHREAD, Y: the translator's listener is a thread
extern bool fork;               // JXD_FORK, Y: the daemon detaches into the background
extern char* mode;              // JX_MODE: stored, never read
extern char* serverPath;        // JXD_SERVER_PATH: client-socket directory; its last component
                                // names the daemon's abstract socket

// The daemon's translation-cache store.
extern char* storagePath;              // PTC_STORAGE_PATH
extern std::int64_t storageMaxSize;    // PTC_STORAGE_MAX_SIZE
extern std::int32_t storageMaxRatio;   // PTC_STORAGE_MAX_RATIO

extern const char* const DEFAULT_STORAGE_PATH;  // "/var/opt/brannok-vexa/daemon/cache"

}  // namespace JxdSwitches
