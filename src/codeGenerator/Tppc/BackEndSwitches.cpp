#include "codeGenerator/Tppc/BackEndSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool BE_TARSEL_VMX = false;

namespace {

// The back end's two tables; their records come with the back end itself.
ConfigSwitchRecord generatorSwitches[] = {CONFIG_TABLE_END};
ConfigSwitchRecord backEndSwitches[] = {CONFIG_TABLE_END};
ConfigHandler backEndConfigHandler(generatorSwitches, backEndSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_BACK_END, &backEndConfigHandler);

}  // namespace
