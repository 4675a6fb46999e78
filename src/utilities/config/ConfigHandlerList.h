#pragma once

#include "utilities/config/ConfigHandler.h"

// The switch handlers of the program, one place per owner. Owners register their handler
// from a static initialiser (see ConfigHandlerRegistration); the configuration front reads
// the places when it first sets a switch, so the order in which files initialise does
// not matter. The consulted places come first, in the order the front asks them.
enum ConfigHandlerOwner : int {
  CONFIG_HANDLER_GENERATION_CONTROLLER,
  CONFIG_HANDLER_IR_FRONT_END,
  CONFIG_HANDLER_BACK_END,
  CONFIG_HANDLER_UTILITIES,
  CONFIG_HANDLER_ERROR_MANAGER,
  CONFIG_HANDLER_DEBUG_MANAGER,
  CONFIG_HANDLER_INTERPRETER,
  CONFIG_HANDLER_TRANSLATION_CONTROLLER,
  CONFIG_HANDLER_CODE_MANAGER,
  CONFIG_HANDLER_DAEMON_LISTENER,
  CONFIG_HANDLER_DAEMON_PATHS,
  CONFIG_HANDLER_PROCESS_EMULATION,
  CONFIG_HANDLER_REGISTER_IDENTITIES,
  // Registered, but never asked by the translator's front.
  CONFIG_HANDLER_PERSISTENT_TRANSLATION_CACHE,
  CONFIG_HANDLER_OWNER_COUNT
};

constexpr int CONFIG_CONSULTED_HANDLER_COUNT = CONFIG_HANDLER_PERSISTENT_TRANSLATION_CACHE;

namespace ConfigHandlerList {

// Puts handler in the owner's place and returns what was there before (null at first).
ConfigHandler* registerHandler(ConfigHandlerOwner owner, ConfigHandler* handler);

// The handler in the owner's place, or null when the owner registered none.
ConfigHandler* handlerOf(ConfigHandlerOwner owner);

}  // namespace ConfigHandlerList

// A static object of an owner's file: registers the owner's handler during static
// initialisation.
struct ConfigHandlerRegistration {
  ConfigHandlerRegistration(ConfigHandlerOwner owner, ConfigHandler* handler) {
    ConfigHandlerList::registerHandler(owner, handler);
  }
};
