/*
 * Defines the controller's tuning switches with their compiled-in values and ties each
 * configuration name to its variable and to the functor that parses it. The table is wrapped in a
 * handler, which a registration object announces during static initialisation. Some rows point at
 * words defined elsewhere, so one table serves several parts of the translator.
 */
#include "generationController/common/GenerationControllerSwitches.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "interpreter/common/TranslationThreshold.h"
#include "utilities/config/ConfigHandlerList.h"

bool GROUP_BLOCK = true;
// translateGroupBlock lowers this after each group block unless it is -1, so the default never
// runs down.
std::int32_t GROUP_BLOCKS_MAX_NO = -1;
// As an unsigned maximum this sets no practical bound on the first attempt; failed attempts lower
// their own copy of the limit.
std::uint32_t GROUP_BLOCKS_MAX_MEMBERS = 0xFFFFFFFFu;
std::int32_t GROUP_BLOCK_TRIGGER_POLICY = 2;
// The builder's test is strict: with 1000 a block needs at least 1001 counted runs to become a
// candidate.
std::int32_t EXECUTION_THRESHOLD = 1000;
// In the group-block code, level 0 treats every register as live, any other level runs the
// liveness pass, and level 2 also decodes candidate blocks just outside the group for a sharper
// live set.
std::int32_t DEAD_CODE_ELIMINATION_LEVEL = 2;
// In the builder, 0 gives no lists of dead registers for a two-way exit, 1 gives one for the
// preferred successor, and other values give one for both.
std::int32_t PARTIAL_DEAD_CODE_NCB = 1;
std::int32_t PARTIAL_DEAD_CODE_CJ = 1;
// While this is off, translateBlock clears the TRACE flag of each block it translates.
bool TRACE_BLOCKS = false;
bool BYTESWAP_CODE_MOTION = false;
std::int32_t LOWER_TRANSLATION_THRESHOLD = 0;
bool VOLATILE_SELF_CHECKING_CODE_SW = true;
// Under self-checking, at most this many of a member's computed targets are kept, the hottest
// first.
std::int32_t SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS = 20;
std::int32_t GROUP_BLOCK_AGGREGATION_POLICY = 2;
// When on, self-checking builds decode and explore members of earlier group blocks again instead
// of binding to their existing code.
bool SELF_CHECKING_GB_CHECKS_BACKUP = true;

namespace {

// Registered for the configuration's sake; nothing reads them.
std::int32_t minExecCountBlockTrace = 10;
bool runLoopSwitch = false;
bool coldSyncInEpilogues = false;
bool regCopyCodeMotion = false;
std::int32_t maxByteSwapCodeMotion = 0;

// Every record takes no source: only the edition defaults and the build's own rows set them.
// TRANSLATION_THRESHOLD is the interpreter's word, MAX_GB_CJ_EPILOGUES the back end's.
ConfigSwitchRecord generationControllerSwitches[] = {
    {"GROUP_BLOCKS_MAX_MEMBERS", &GROUP_BLOCKS_MAX_MEMBERS, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"GROUP_BLOCKS_MAX_NO", &GROUP_BLOCKS_MAX_NO, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"DEAD_CODE_ELIMINATION_LEVEL", &DEAD_CODE_ELIMINATION_LEVEL, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"PARTIAL_DEAD_CODE_NCB", &PARTIAL_DEAD_CODE_NCB, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"PARTIAL_DEAD_CODE_CJ", &PARTIAL_DEAD_CODE_CJ, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"TRACE_BLOCKS", &TRACE_BLOCKS, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"MIN_EXECCOUNT_BLOCKTRACE", &minExecCountBlockTrace, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"RUNLOOPSW", &runLoopSwitch, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"GROUP_BLOCK", &GROUP_BLOCK, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"MAX_GB_CJ_EPILOGUES", &MAX_GB_CJ_EPILOGUES, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"COLD_SYNC_IN_EPILOGUES", &coldSyncInEpilogues, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"TRIGGER_THRESHOLD", &TRIGGER_THRESHOLD, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"EXECUTION_THRESHOLD", &EXECUTION_THRESHOLD, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"TRANSLATION_THRESHOLD", &TRANSLATION_THRESHOLD, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"REGCOPY_CODE_MOTION", &regCopyCodeMotion, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"BYTESWAP_CODE_MOTION", &BYTESWAP_CODE_MOTION, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"MAX_BYTESWAP_CODE_MOTION", &maxByteSwapCodeMotion, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"GROUP_BLOCK_AGGREGATION_POLICY", &GROUP_BLOCK_AGGREGATION_POLICY, &ConfigHandler::intFunctor,
     CONFIG_FROM_NOWHERE},
    {"GROUP_BLOCK_TRIGGER_POLICY", &GROUP_BLOCK_TRIGGER_POLICY, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"LOWER_TRANSLATION_THRESHOLD", &LOWER_TRANSLATION_THRESHOLD, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"VOLATILE_SELF_CHECKING_CODE_SW", &VOLATILE_SELF_CHECKING_CODE_SW, &ConfigHandler::boolFunctor,
     CONFIG_FROM_NOWHERE},
    {"SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS", &SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS,
     &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"SELF_CHECKING_CODE_ALLOWS_GB", &SELF_CHECKING_CODE_ALLOWS_GB, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SELF_CHECKING_CODE_ALLOWS_EB", &SELF_CHECKING_CODE_ALLOWS_EB, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SELF_CHECKING_GB_CHECKS_BACKUP", &SELF_CHECKING_GB_CHECKS_BACKUP, &ConfigHandler::boolFunctor,
     CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END};
// Must follow the table and precede the registration: objects in one source file are initialised
// in the order of their definition, so the handler is complete when its address is registered.
ConfigHandler generationControllerConfigHandler(generationControllerSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_GENERATION_CONTROLLER, &generationControllerConfigHandler);

}  // namespace
