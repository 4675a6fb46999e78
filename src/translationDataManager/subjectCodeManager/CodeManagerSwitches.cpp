/*
 * Holds the storage and compiled-in values of the code manager's switches and ties them to their
 * configuration names. A static table pairs a name with a variable's address and the functor that
 * converts the text; a handler wraps the table, and a static registration object announces the
 * handler under the code manager's id. Other code reads the variables directly, so before
 * configuration runs it sees the values written here.
 */
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool DYNAMIC_LE_MODE = true;
bool ALLOW_SHARED_CACHE_BUILDS = false;
bool ALLOW_SHARED_CACHE_USAGE = false;
bool SBCFATAL_INCOMPATIBILITY = false;
std::uint32_t SBC_CACHE_METHOD = 0;
bool SBC_LOG_COMBINED = false;
bool SINGLE_PARTITION = true;
// Tested before the NEVER switch, so with both on, partitions count as volatile. It also makes
// mayUseSharedCache answer false whatever the partition's own flag is.
bool FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = false;
// With this on and the ALWAYS switch off, effectiveVolatility answers false even for memory the
// subject may write, so a write fault demotes the partition instead of opening a window.
bool FORCE_PARTITIONS_NEVER_VOLATILE_SW = false;
bool SBC_RESET_COUNTDOWN = true;
bool LOCKED_BORDER_CROSSING = false;
std::uint32_t BLOCK_CACHE_SIZE = 4999;
// Compared strictly: with a limit of 1048576, a store that reserves exactly 1048576 bytes still
// gets write windows, and one that reserves 1048577 does not.
std::uint64_t MAX_VOLATILE_BLOCKSTORE_SIZE = 0;
bool VOLATILE_INTERPRETER_ONLY_SW = false;
// While off, preloadPartition returns at once and promotePartition marks no cached blocks.
bool LOAD_BLOCKSTORES_IN_ADVANCE = false;
bool SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS = false;

namespace {

const char* const DEFAULT_STORAGE_PATH = "/tmp/brannok-vexa-daemon_sbc";

}  // namespace

// The cast only fits the switch's char* type: the default is a string literal, so nothing may
// write through this pointer or free it.
char* codeManagerStoragePath = const_cast<char*>(DEFAULT_STORAGE_PATH);
std::uint32_t codeManagerStorageMaxSize = 0;
std::uint32_t armageddonMode = 0;

namespace {

// Registered for the configuration's sake; nothing reads them.
bool boundedTargetCodeStore = true;
std::uint32_t basicBlockCodeStoreAddress = 0;
std::uint32_t groupBlockCodeStoreAddress = 0;
std::uint32_t basicBlockCodeStoreSize = 128;
std::uint32_t groupBlockCodeStoreSize = 64;
std::uint32_t basicBlockCodeStoreSlotSize = 64;
std::uint32_t basicBlockCodeBufferSize = 20;
std::uint32_t groupBlockCodeBufferSize = 1024;
bool showSbcInfo = false;
std::uint32_t armageddonTrigger = 2147483647;
bool pltBypassOptimisation = true;
bool pltIrOptimisation = true;

// Built from the same constant as codeManagerStoragePath, so the two start from one default.
ConfigHandler::StringConfigSwitchFunctor storagePathFunctor(DEFAULT_STORAGE_PATH);

// One column takes addresses of bool, 32-bit, 64-bit and string variables alike, so the compiler
// can't check a row: the functor must match the variable's width, as int64Functor does for
// MAX_VOLATILE_BLOCKSTORE_SIZE. CONFIG_TABLE_END has to stay last. DYNAMIC_LE_MODE is the one row
// that names the file and the environment as sources.
ConfigSwitchRecord codeManagerSwitches[] = {
    {"BOUNDED_TARGET_CODE_STORE", &boundedTargetCodeStore, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"BB_TARGET_CODE_STORE_ADDRESS", &basicBlockCodeStoreAddress, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"GB_TARGET_CODE_STORE_ADDRESS", &groupBlockCodeStoreAddress, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"BB_TARGET_CODE_STORE_SIZE", &basicBlockCodeStoreSize, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"GB_TARGET_CODE_STORE_SIZE", &groupBlockCodeStoreSize, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"BB_TARGET_CODE_STORE_SLOT_SIZE", &basicBlockCodeStoreSlotSize, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"BB_TARGET_CODE_BUFFER_SIZE", &basicBlockCodeBufferSize, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"GB_TARGET_CODE_BUFFER_SIZE", &groupBlockCodeBufferSize, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"ALLOW_SHARED_CACHE_BUILDS", &ALLOW_SHARED_CACHE_BUILDS, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"ALLOW_SHARED_CACHE_USAGE", &ALLOW_SHARED_CACHE_USAGE, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SBCFATAL_INCOMPATIBILITY", &SBCFATAL_INCOMPATIBILITY, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SBC_CACHE_METHOD", &SBC_CACHE_METHOD, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"SBC_RESET_COUNTDOWN", &SBC_RESET_COUNTDOWN, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SHOW_SBC_INFO", &showSbcInfo, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SBC_LOG_COMBINED", &SBC_LOG_COMBINED, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SINGLE_PARTITION", &SINGLE_PARTITION, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"LOCKED_BORDER_CROSSING", &LOCKED_BORDER_CROSSING, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"BLOCK_CACHE_SIZE", &BLOCK_CACHE_SIZE, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"ARMAGEDDON_MODE", &armageddonMode, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"ARMAGEDDON_TRIGGER", &armageddonTrigger, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"FORCE_PARTITIONS_ALWAYS_VOLATILE_SW", &FORCE_PARTITIONS_ALWAYS_VOLATILE_SW, &ConfigHandler::boolFunctor,
     CONFIG_FROM_NOWHERE},
    {"FORCE_PARTITIONS_NEVER_VOLATILE_SW", &FORCE_PARTITIONS_NEVER_VOLATILE_SW, &ConfigHandler::boolFunctor,
     CONFIG_FROM_NOWHERE},
    {"MAX_VOLATILE_BLOCKSTORE_SIZE", &MAX_VOLATILE_BLOCKSTORE_SIZE, &ConfigHandler::int64Functor, CONFIG_FROM_NOWHERE},
    {"VOLATILE_INTERPRETER_ONLY_SW", &VOLATILE_INTERPRETER_ONLY_SW, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"PLT_BYPASS_OPTIMISATION", &pltBypassOptimisation, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"PLT_IR_OPTIMISATION", &pltIrOptimisation, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"MAP_MSC_REGIONS_ON_DEMAND", &MAP_MSC_REGIONS_ON_DEMAND, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"LOAD_BLOCKSTORES_IN_ADVANCE", &LOAD_BLOCKSTORES_IN_ADVANCE, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"PTC_STORAGE_PATH", &codeManagerStoragePath, &storagePathFunctor, CONFIG_FROM_NOWHERE},
    {"PTC_STORAGE_MAX_SIZE", &codeManagerStorageMaxSize, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS", &SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS,
     &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"DYNAMIC_LE_MODE", &DYNAMIC_LE_MODE, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    CONFIG_TABLE_END};
ConfigHandler codeManagerConfigHandler(codeManagerSwitches);
// Defined after the table and the handler because objects of one source file are initialised in
// the order of their definitions.
ConfigHandlerRegistration registration(CONFIG_HANDLER_CODE_MANAGER, &codeManagerConfigHandler);

}  // namespace
