#include "irConstructor/Sx86/FrontEndSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool LOAD_STORE_ALIASING = false;
bool LOAD_STORE_COMPLEX_ALIASING = false;
bool LOAD_STORE_ALIASING_LAL = false;
bool LOAD_STORE_ALIASING_LAS = false;
bool LOAD_STORE_ALIASING_SAL = false;
bool LOAD_STORE_ALIASING_SAS = false;
bool FE_EXTENDED_BLOCK = false;

namespace {

// The front end's two tables (front-end options, then block options); their records
// come with the front end itself.
ConfigSwitchRecord frontEndSwitches[] = {CONFIG_TABLE_END};
ConfigSwitchRecord blockSwitches[] = {CONFIG_TABLE_END};
ConfigHandler frontEndConfigHandler(frontEndSwitches, blockSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_IR_FRONT_END, &frontEndConfigHandler);

}  // namespace
