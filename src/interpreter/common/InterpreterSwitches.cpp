// The interpreter's own switches. Nothing the interpreter does depends on them, and neither
// the configuration file nor the environment may set them.
#include "interpreter/common/InterpreterSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool INTERPRETER_DEBUG = false;
bool INTERPRETER_PRIV_DEBUG = false;
std::int32_t INTERPRETER_DEBUG_TRIGGER = 0;
bool GATHER_PROFILING_DATA = true;
bool X86_INTERPRETER_TURBO = false;

namespace {

ConfigSwitchRecord interpreterSwitches[] = {
    {"INTERPRETER_DEBUG", &INTERPRETER_DEBUG, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"INTERPRETER_PRIV_DEBUG", &INTERPRETER_PRIV_DEBUG, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"INTERPRETER_DEBUG_TRIGGER", &INTERPRETER_DEBUG_TRIGGER, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"GATHER_PROFILING_DATA", &GATHER_PROFILING_DATA, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"X86_INTERPRETER_TURBO", &X86_INTERPRETER_TURBO, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END};
ConfigHandler interpreterConfigHandler(interpreterSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_INTERPRETER, &interpreterConfigHandler);

}  // namespace
