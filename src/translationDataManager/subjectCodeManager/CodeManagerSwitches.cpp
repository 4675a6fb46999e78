#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool DYNAMIC_LE_MODE = true;
bool ALLOW_SHARED_CACHE_BUILDS = false;
bool MAP_MSC_REGIONS_ON_DEMAND = false;
bool FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = false;
bool FORCE_PARTITIONS_NEVER_VOLATILE_SW = false;
bool SBC_RESET_COUNTDOWN = true;
bool LOCKED_BORDER_CROSSING = false;
std::uint32_t BLOCK_CACHE_SIZE = 4999;

namespace {

// The records come with the code manager itself; those of the memory sources, of
// partition volatility and of the block stores so far.
ConfigSwitchRecord codeManagerSwitches[] = {
    {"FORCE_PARTITIONS_ALWAYS_VOLATILE_SW", &FORCE_PARTITIONS_ALWAYS_VOLATILE_SW, &ConfigHandler::boolFunctor,
     CONFIG_FROM_NOWHERE},
    {"FORCE_PARTITIONS_NEVER_VOLATILE_SW", &FORCE_PARTITIONS_NEVER_VOLATILE_SW, &ConfigHandler::boolFunctor,
     CONFIG_FROM_NOWHERE},
    {"SBC_RESET_COUNTDOWN", &SBC_RESET_COUNTDOWN, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"LOCKED_BORDER_CROSSING", &LOCKED_BORDER_CROSSING, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"BLOCK_CACHE_SIZE", &BLOCK_CACHE_SIZE, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"MAP_MSC_REGIONS_ON_DEMAND", &MAP_MSC_REGIONS_ON_DEMAND, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END};
ConfigHandler codeManagerConfigHandler(codeManagerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_CODE_MANAGER, &codeManagerConfigHandler);

}  // namespace
