#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool DYNAMIC_LE_MODE = true;
bool ALLOW_SHARED_CACHE_BUILDS = false;

namespace {

// The records come with the code manager itself.
ConfigSwitchRecord codeManagerSwitches[] = {CONFIG_TABLE_END};
ConfigHandler codeManagerConfigHandler(codeManagerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_CODE_MANAGER, &codeManagerConfigHandler);

}  // namespace
