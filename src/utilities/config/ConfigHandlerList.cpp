/*
 * Keeps a borrowed handler pointer per owner in a plain array indexed by the owner, which must
 * stay below CONFIG_HANDLER_OWNER_COUNT; registering again replaces the earlier handler.
 */
#include "utilities/config/ConfigHandlerList.h"

namespace {

// Zero before any static initialiser runs.
ConfigHandler* registeredHandlers[CONFIG_HANDLER_OWNER_COUNT];

}  // namespace

namespace ConfigHandlerList {

ConfigHandler* registerHandler(ConfigHandlerOwner owner, ConfigHandler* handler) {
  ConfigHandler* previous = registeredHandlers[owner];
  registeredHandlers[owner] = handler;
  return previous;
}

ConfigHandler* handlerOf(ConfigHandlerOwner owner) { return registeredHandlers[owner]; }

}  // namespace ConfigHandlerList
