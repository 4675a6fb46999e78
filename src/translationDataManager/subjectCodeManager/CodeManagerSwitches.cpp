#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool DYNAMIC_LE_MODE = true;
bool ALLOW_SHARED_CACHE_BUILDS = false;
bool MAP_MSC_REGIONS_ON_DEMAND = false;

namespace {

// The records come with the code manager itself; those of the memory sources so far.
ConfigSwitchRecord codeManagerSwitches[] = {
    {"MAP_MSC_REGIONS_ON_DEMAND", &MAP_MSC_REGIONS_ON_DEMAND, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END};
ConfigHandler codeManagerConfigHandler(codeManagerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_CODE_MANAGER, &codeManagerConfigHandler);

}  // namespace
