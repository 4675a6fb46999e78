#include "jxDaemon/common/DaemonLinkSwitches.h"

namespace JxdSwitches {

const char* const DEFAULT_STORAGE_PATH = "/var/opt/brannok-vexa/daemon/cache";

bool listenerIsPthread = true;
bool fork = true;
char* mode = nullptr;
char* serverPath = nullptr;

char* storagePath = const_cast<char*>(DEFAULT_STORAGE_PATH);
std::int64_t storageMaxSize = 512;
std::int32_t storageMaxRatio = 50;

}  // namespace JxdSwitches
