#include "codeGenerator/Tppc/BackEndSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool GB_IN_ORDER_GENERATE = false;
bool FULL_BLOWN_BB_GENERATION = false;
bool AGGRESSIVE_REG_REUSE = true;
bool IR_MODIFIER_GB = false;
bool IR_MODIFIER_BB = false;
bool PE_CODE_REDUCTION = false;
bool BE_TARSEL5_PROCESSOR = false;
std::int32_t MAX_HARDCODED_COMPUTED_SUCCESSORS = 20;
bool PRECISE_MODE = false;
bool DYNAMIC_PRECISE_EXCEPTIONS = false;

namespace {

// The back end's two tables; their records come with the back end itself.
ConfigSwitchRecord generatorSwitches[] = {CONFIG_TABLE_END};
ConfigSwitchRecord backEndSwitches[] = {CONFIG_TABLE_END};
ConfigHandler backEndConfigHandler(generatorSwitches, backEndSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_BACK_END, &backEndConfigHandler);

}  // namespace
