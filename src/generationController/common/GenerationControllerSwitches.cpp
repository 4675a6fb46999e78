#include "generationController/common/GenerationControllerSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

std::int32_t TRIGGER_THRESHOLD = 45000;
bool SELF_CHECKING_CODE_ALLOWS_GB = false;
bool SELF_CHECKING_CODE_ALLOWS_EB = false;

namespace {

// The records come with the generation controller itself.
ConfigSwitchRecord generationControllerSwitches[] = {
    {"TRIGGER_THRESHOLD", &TRIGGER_THRESHOLD, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END};
ConfigHandler generationControllerConfigHandler(generationControllerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_GENERATION_CONTROLLER, &generationControllerConfigHandler);

}  // namespace
