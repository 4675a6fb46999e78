#include "interactiveTools/common/DebugManagerSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool ENABLE_GDB_STUB = false;
bool GDB_STUB_FOLLOW_FORK = false;

namespace {

// The records come with the debug manager itself.
ConfigSwitchRecord debugManagerSwitches[] = {CONFIG_TABLE_END};
ConfigHandler debugManagerConfigHandler(debugManagerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_DEBUG_MANAGER, &debugManagerConfigHandler);

}  // namespace
