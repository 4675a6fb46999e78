/*
 * Defines the back end's switches with their compiled-in values and makes them settable by name.
 * Two tables tie a name to a variable, to the functor that parses the text and to the sources
 * allowed to set it. One handler holds both tables and is registered under CONFIG_HANDLER_BACK_END
 * while the program's static objects are constructed. Other code then reads the plain globals
 * directly.
 */
#include "codeGenerator/Tppc/BackEndSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

bool GB_IN_ORDER_GENERATE = false;
bool FULL_BLOWN_BB_GENERATION = false;
bool AGGRESSIVE_REG_REUSE = true;
bool IR_MODIFIER_GB = false;
bool IR_MODIFIER_BB = false;
bool PE_CODE_REDUCTION = false;
bool BE_TARSEL5_PROCESSOR = false;
std::int32_t MAX_HARDCODED_COMPUTED_SUCCESSORS = 20;
bool PRECISE_MODE = false;
bool DYNAMIC_PRECISE_EXCEPTIONS = false;
bool SSE_ALIGNMENT_TRAP = true;
std::int32_t SPILL_POLICY = 0;
// Neither table below has a row for this one, so the configuration handler here cannot change it.
std::int32_t MAX_GB_CJ_EPILOGUES = 4096;
bool GENERATE_FULL_IMMEDIATES = false;
std::int32_t BE_FLOATING_POINT_GENERATOR = 1;

// Only the first character counts, so "yes" acts like "Y", and an empty text is rejected. "N" does
// not undo anything: if PRECISE_MODE was already turned on by its own row, it stays on. The text
// must not be null.
ConfigHandleResult PreciseFromStartFunctor::set(const char* text, void*) {
  switch (text[0]) {
    case 'Y':
    case 'y':
      ConfigHandler::boolFunctor.set("y", &PRECISE_MODE);
      ConfigHandler::boolFunctor.set("n", &DYNAMIC_PRECISE_EXCEPTIONS);
      return CONFIG_HANDLED;
    case 'N':
    case 'n':
      return CONFIG_HANDLED;
    default:
      return CONFIG_REJECTED;
  }
}

// The rows using this functor have no variable to print, so the value is the constant "n". Each
// call allocates a new setting and hands it over as a raw pointer.
ConfigHandler::ConfigSwitchSetting* PreciseFromStartFunctor::toString(const char* name, void*) {
  return new ConfigHandler::ConfigSwitchSetting(name, "B", "n");
}

namespace {

// Registered for the configuration's sake; nothing reads them.
bool allowAsmPartitionCache = true;
bool registerAllocDebug = false;

PreciseFromStartFunctor preciseFromStart;

// The variable's type must fit the functor, as the pointer reaches it untyped: bool for
// boolFunctor, std::int32_t for intFunctor. The two rows with nullptr share a functor that knows
// its own variables. CONFIG_TABLE_END must stay last.
ConfigSwitchRecord generatorSwitches[] = {
    {"ALLOW_ASM_PARTITION_CACHE", &allowAsmPartitionCache, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"PRECISE_MODE", &PRECISE_MODE, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"PRECISE_FROM_START", nullptr, &preciseFromStart, CONFIG_FROM_NOWHERE},
    {"EXTRA_DEBUG_SUPPORT_FROM_START", nullptr, &preciseFromStart, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"DYNAMIC_PRECISE_EXCEPTIONS", &DYNAMIC_PRECISE_EXCEPTIONS, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SSE_ALIGNMENT_TRAP", &SSE_ALIGNMENT_TRAP, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"GB_IN_ORDER_GENERATE", &GB_IN_ORDER_GENERATE, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"FULL_BLOWN_BB_GENERATION", &FULL_BLOWN_BB_GENERATION, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"AGGRESSIVE_REG_REUSE", &AGGRESSIVE_REG_REUSE, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SPILL_POLICY", &SPILL_POLICY, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"GENERATE_FULL_IMMEDIATES", &GENERATE_FULL_IMMEDIATES, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"IR_MODIFIER_GB", &IR_MODIFIER_GB, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"IR_MODIFIER_BB", &IR_MODIFIER_BB, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"PE_CODE_REDUCTION", &PE_CODE_REDUCTION, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"MAX_HARDCODED_COMPUTED_SUCCESSORS", &MAX_HARDCODED_COMPUTED_SUCCESSORS, &ConfigHandler::intFunctor,
     CONFIG_FROM_NOWHERE},
    {"REGISTER_ALLOC_DEBUG", &registerAllocDebug, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END,
};
ConfigSwitchRecord backEndSwitches[] = {
    {"BE_FLOATING_POINT_GENERATOR", &BE_FLOATING_POINT_GENERATOR, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"BE_TARSEL5_PROCESSOR", &BE_TARSEL5_PROCESSOR, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"BE_TARSEL_VMX", &BE_TARSEL_VMX, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE},
    CONFIG_TABLE_END,
};
// Kept ahead of the registration, because objects in one source file are constructed in order and
// the registration is given this handler's address.
ConfigHandler backEndConfigHandler(generatorSwitches, backEndSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_BACK_END, &backEndConfigHandler);

}  // namespace
