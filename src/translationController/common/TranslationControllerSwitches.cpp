/*
 * Defines the translation controller's switches with their compiled-in values and the table that
 * ties each configuration name to its storage and parser. Static objects at the end wrap the table
 * in a handler and register it, so settings can reach it by name without a call from here. Some
 * rows point at switches that other modules define, which makes this table their way in from the
 * configuration.
 */
#include "translationController/common/TranslationControllerSwitches.h"

#include <unistd.h>

#include <cstring>

#include "translationController/common/TranslatorConfig.h"
#include "utilities/config/ConfigHandlerList.h"

bool TEMPLATE_TRANSLATE = false;
std::uint32_t TRANSLATE_RANGE_START = 0;
std::uint32_t TRANSLATE_RANGE_END = 0;
bool JXD_HINTS = false;
std::int32_t MEMORY_CONSISTENCY_MODE = 0;
bool DYNAMIC_MEMORY_CONSISTENCY = false;
std::uint32_t THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
bool ALLOW_EXCLUSIVE_MODE = false;
std::uint32_t NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS = 100000000;

void InterpretOnlyCustomFunctor::handlePair(const char* name, const char* value) {
  // The configuration object is created during static initialisation and set to null on release,
  // so both it and the path may be absent. The pair is then ignored.
  const char* programPath = translatorConfig != nullptr ? translatorConfig->programPath : nullptr;
  // A substring test on the whole path, directories included. For /opt/tools/run, both tool=Y and
  // run=N match, and given in that order they leave INTERPRET_ONLY off.
  if (programPath != nullptr && std::strstr(programPath, name) != nullptr) {
    // Uses the parser of the plain INTERPRET_ONLY row, so both switches accept the same spellings.
    ConfigHandler::boolFunctor.set(value, &INTERPRET_ONLY);
  }
}

namespace {

InterpretOnlyCustomFunctor interpretOnlyCustomFunctor;

}  // namespace

// The functor decides how a row's storage is written, so it must suit the variable's type:
// boolFunctor for bool, intFunctor for 32-bit words, int64Functor for the wider memory-monitor
// values. INTERPRET_ONLY_CUSTOM has no storage because its functor writes INTERPRET_ONLY itself.
// The handler receives no row count, so new rows go before CONFIG_TABLE_END.
ConfigSwitchRecord translationControllerSwitches[] = {
    {"FAST_EXIT", &FAST_EXIT, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"TEMPLATE_TRANSLATE", &TEMPLATE_TRANSLATE, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"INTERPRET_ONLY", &INTERPRET_ONLY, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"INTERPRET_ONLY_CUSTOM", nullptr, &interpretOnlyCustomFunctor, CONFIG_FROM_NOWHERE},
    {"INTERPRET_RANGE_START", &INTERPRET_RANGE_START, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"INTERPRET_RANGE_END", &INTERPRET_RANGE_END, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"TRANSLATE_RANGE_START", &TRANSLATE_RANGE_START, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"TRANSLATE_RANGE_END", &TRANSLATE_RANGE_END, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"JXD_HINTS", &JXD_HINTS, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"MEMORY_CONSISTENCY_MODE", &MEMORY_CONSISTENCY_MODE, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"DYNAMIC_MEMORY_CONSISTENCY", &DYNAMIC_MEMORY_CONSISTENCY, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"THREADS_ALLOWED_IN_AFFINITY_MODE", &THREADS_ALLOWED_IN_AFFINITY_MODE, &ConfigHandler::intFunctor,
     CONFIG_FROM_NOWHERE},
    {"ALLOW_EXCLUSIVE_MODE", &ALLOW_EXCLUSIVE_MODE, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS", &NUMBER_OF_TARGET_CODE_FAULTS_BETWEEN_CHECKS,
     &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"SYNC_ON_STACK_ACCESSES", &SYNC_ON_STACK_ACCESSES, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE", &NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE, &ConfigHandler::intFunctor,
     CONFIG_FROM_NOWHERE},
    {"MEMORY_MONITOR_TRIGGER_RATIO", &MEMORY_MONITOR_TRIGGER_RATIO, &ConfigHandler::intFunctor, CONFIG_FROM_FILE},
    {"MEMORY_MONITOR_MEMORY_PER_TARGET_THREAD", &MEMORY_MONITOR_MEMORY_PER_TARGET_THREAD, &ConfigHandler::int64Functor,
     CONFIG_FROM_NOWHERE},
    {"MEMORY_MONITOR_FIXED_OVERHEAD", &MEMORY_MONITOR_FIXED_OVERHEAD, &ConfigHandler::int64Functor,
     CONFIG_FROM_NOWHERE},
    {"MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES", &MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES,
     &ConfigHandler::int64Functor, CONFIG_FROM_NOWHERE},
    {"NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING", &NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING,
     &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END,
};

namespace {

// Objects in one file are constructed in the order of their definitions, so the handler is
// complete before the registration below hands out its address. Keep that order.
ConfigHandler translationControllerConfigHandler(translationControllerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_TRANSLATION_CONTROLLER, &translationControllerConfigHandler);

}  // namespace
