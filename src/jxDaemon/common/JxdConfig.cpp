/*
 * Offers a setting to three handlers in a fixed order and stops at the first that knows the name.
 */
#include "jxDaemon/common/JxdConfig.h"

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "utilities/config/ConfigHandlerList.h"

bool JxdConfig::set(const char* name, const char* value, int source) {
  const ConfigHandler* errorHandler =
      errorManager != nullptr ? errorManager : ConfigHandlerList::handlerOf(CONFIG_HANDLER_ERROR_MANAGER);
  const ConfigHandler* handlers[] = {&JxdSwitches::storageHandler, errorHandler, &JxdSwitches::daemonLinkHandler};
  for (const ConfigHandler* handler : handlers) {
    // A result other than CONFIG_UNKNOWN, whatever it is, ends the search and counts as known.
    if (handler != nullptr && handler->set(name, value, source) != CONFIG_UNKNOWN) return true;
  }
  return false;
}
