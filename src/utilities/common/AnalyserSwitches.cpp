/*
 * Defines three switches and ties each to its name in a table, from which a configuration handler
 * is built and registered during static initialisation.
 */
#include "utilities/common/AnalyserSwitches.h"

#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"

bool TARGET_CODE_EVENT_COUNTERS = false;
bool DYNAMIC_EXEC_COUNT = false;
bool DEMANGLE_BACKTRACE_SW = false;

namespace {

ConfigSwitchRecord analyserSwitches[] = {
    {"TARGET_CODE_EVENT_COUNTERS", &TARGET_CODE_EVENT_COUNTERS, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"DYNAMIC_EXEC_COUNT", &DYNAMIC_EXEC_COUNT, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"DEMANGLE_BACKTRACE_SW", &DEMANGLE_BACKTRACE_SW, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END,
};

ConfigHandler analyserSwitchHandler(analyserSwitches);
// Must stay below the handler: objects in one source file are constructed in the order they are
// written.
ConfigHandlerRegistration analyserSwitchRegistration(CONFIG_HANDLER_UTILITIES, &analyserSwitchHandler);

}  // namespace
