// The process emulation's switch handler; its records come with the process-emulation
// object itself.
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"

#include "utilities/config/ConfigHandlerList.h"

bool OPTIMISE_ADDRESS_CROPPING = true;
std::int32_t ADDRESS_CROPPING_TRAP_PAGE_SIZE = 0x10000;

namespace {

ConfigSwitchRecord processEmulationSwitches[] = {CONFIG_TABLE_END};
ConfigHandler processEmulationConfigHandler(processEmulationSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_PROCESS_EMULATION, &processEmulationConfigHandler);

}  // namespace
