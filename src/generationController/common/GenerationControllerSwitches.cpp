#include "generationController/common/GenerationControllerSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool GROUP_BLOCK = true;
std::int32_t GROUP_BLOCKS_MAX_NO = -1;
std::uint32_t GROUP_BLOCKS_MAX_MEMBERS = 0xFFFFFFFFu;
std::int32_t GROUP_BLOCK_TRIGGER_POLICY = 2;
std::int32_t EXECUTION_THRESHOLD = 1000;
std::int32_t DEAD_CODE_ELIMINATION_LEVEL = 2;
std::int32_t PARTIAL_DEAD_CODE_NCB = 1;
std::int32_t PARTIAL_DEAD_CODE_CJ = 1;
bool TRACE_BLOCKS = false;
bool BYTESWAP_CODE_MOTION = false;
std::int32_t LOWER_TRANSLATION_THRESHOLD = 0;
bool VOLATILE_SELF_CHECKING_CODE_SW = true;
std::int32_t SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS = 20;

namespace {

// The records come with the generation controller itself.
ConfigSwitchRecord generationControllerSwitches[] = {
    {"TRIGGER_THRESHOLD", &TRIGGER_THRESHOLD, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE}, CONFIG_TABLE_END};
ConfigHandler generationControllerConfigHandler(generationControllerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_GENERATION_CONTROLLER, &generationControllerConfigHandler);

}  // namespace
