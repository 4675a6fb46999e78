// The process emulation's switch handler; its records come with the process-emulation
// object itself.
#include "utilities/config/ConfigHandlerList.h"

namespace {

ConfigSwitchRecord processEmulationSwitches[] = {CONFIG_TABLE_END};
ConfigHandler processEmulationConfigHandler(processEmulationSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_PROCESS_EMULATION, &processEmulationConfigHandler);

}  // namespace
