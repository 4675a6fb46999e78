// The interpreter's switch handler; its records come with the interpreter itself.
#include "utilities/config/ConfigHandlerList.h"

namespace {

ConfigSwitchRecord interpreterSwitches[] = {CONFIG_TABLE_END};
ConfigHandler interpreterConfigHandler(interpreterSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_INTERPRETER, &interpreterConfigHandler);

}  // namespace
