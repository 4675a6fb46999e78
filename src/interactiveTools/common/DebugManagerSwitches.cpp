/*
 * Holds the debugging switches and registers the table that ties each configuration name to its
 * variable and its parser. This happens while static objects are constructed, before main runs.
 */
#include "interactiveTools/common/DebugManagerSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool ENABLE_GDB_STUB = false;
bool GDB_STUB_FOLLOW_FORK = false;
bool ALLOW_NATIVE_COREDUMPS = false;

namespace {

// Registered and held; nothing of this translator acts on them.
const char defaultSerialPort[] = "/dev/ttyS1";
// The cast only fits the pointer type the table needs; the default text is constant and must not
// be written through it.
char* gdbStubSerialPort = const_cast<char*>(defaultSerialPort);
std::uint32_t gdbStubTcpPort = 0;
std::uint32_t gdbStubDebug = 0;
bool gdbStubAttach = false;
std::uint32_t crashCatch = 1;

ConfigHandler::StringConfigSwitchFunctor serialPortFunctor(defaultSerialPort);

// Only ALLOW_NATIVE_COREDUMPS names sources, the file and the environment. The table is passed
// without a length, so the end entry must stay last.
ConfigSwitchRecord debugManagerSwitches[] = {
    {"ENABLE_GDB_STUB", &ENABLE_GDB_STUB, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"GDB_STUB_FOLLOW_FORK", &GDB_STUB_FOLLOW_FORK, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"GDB_STUB_SERIAL_PORT", &gdbStubSerialPort, &serialPortFunctor, CONFIG_FROM_NOWHERE},
    {"GDB_STUB_TCP_PORT", &gdbStubTcpPort, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"GDB_STUB_DEBUG", &gdbStubDebug, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"GDB_STUB_ATTACH", &gdbStubAttach, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"ALLOW_NATIVE_COREDUMPS", &ALLOW_NATIVE_COREDUMPS, &ConfigHandler::boolFunctor,
     CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"CRASH_CATCH", &crashCatch, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END};
// Static objects of one file are constructed in order of definition, so the parser and table must
// stand above the handler, and the handler above its registration.
ConfigHandler debugManagerConfigHandler(debugManagerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_DEBUG_MANAGER, &debugManagerConfigHandler);

}  // namespace
