// The listener's switch handler: the listener has no switches of its own, and its table
// stays empty.
#include "utilities/config/ConfigHandlerList.h"

namespace {

ConfigSwitchRecord listenerSwitches[] = {CONFIG_TABLE_END};
ConfigHandler listenerConfigHandler(listenerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_DAEMON_LISTENER, &listenerConfigHandler);

}  // namespace
