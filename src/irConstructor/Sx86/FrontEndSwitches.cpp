/*
 * Gives the front end's switches their compiled-in values and registers a configuration handler
 * for those that have a table entry. An entry ties a name to the variable's address and to the
 * functor for its type, so a value is written straight into the global that the front end reads.
 * Two entries refer to address cropping variables that are defined elsewhere.
 */
#include "irConstructor/Sx86/FrontEndSwitches.h"

#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "utilities/config/ConfigHandlerList.h"

// The six aliasing switches have no entry in the tables below, so this handler cannot change them.
bool LOAD_STORE_ALIASING = false;
bool LOAD_STORE_COMPLEX_ALIASING = false;
bool LOAD_STORE_ALIASING_LAL = false;
bool LOAD_STORE_ALIASING_LAS = false;
bool LOAD_STORE_ALIASING_SAL = false;
bool LOAD_STORE_ALIASING_SAS = false;
bool FE_EXTENDED_BLOCK = false;
bool FE_OPT_FLAGS = false;
bool FE_OPT_REGS = false;
bool FE_ENABLE_LEAVE_STATE_FALLBACK = false;
bool FE_80BIT_IR = false;
bool FE_X87_FAST_STSW = false;
bool FE_ENABLE_SEGMENT_LIMIT_CHECKING = false;
bool X87_LAZY_FSTSW_AX = false;
bool X87_FAST_FSTSW = true;
bool FE_X87_CONVERSION_WARN = false;
bool FE_INT_DIVS_IN_SUBSTITUTES = false;
bool FE_INT_DIVS_IN_OWN_BLOCK = false;
// The decode loop reads this when it first creates the context of a controller; a later change
// does not reach a context that already exists.
std::uint32_t MAX_SUBJECT_INSTRS_PER_BLOCK = 200;
std::int32_t LOAD_STORE_ALIASING_MAX_SHIFTS = 0;

namespace {

// A short name for the shared functor: taking its address in the table gives the address of the
// functor itself.
ConfigHandler::BoolConfigSwitchFunctor& boolean = ConfigHandler::boolFunctor;

// The front end's two tables (front-end options, then block options). No source may set a
// front-end switch: only the compiled-in values and the shipped defaults apply.
ConfigSwitchRecord frontEndSwitches[] = {
    {"FE_OPT_FLAGS", &FE_OPT_FLAGS, &boolean, CONFIG_FROM_NOWHERE},
    {"FE_OPT_REGS", &FE_OPT_REGS, &boolean, CONFIG_FROM_NOWHERE},
    {"FE_EXTENDED_BLOCK", &FE_EXTENDED_BLOCK, &boolean, CONFIG_FROM_NOWHERE},
    {"FE_X87_FAST_STSW", &FE_X87_FAST_STSW, &boolean, CONFIG_FROM_NOWHERE},
    {"FE_X87_CONVERSION_WARN", &FE_X87_CONVERSION_WARN, &boolean, CONFIG_FROM_NOWHERE},
    {"FE_ENABLE_SEGMENT_LIMIT_CHECKING", &FE_ENABLE_SEGMENT_LIMIT_CHECKING, &boolean, CONFIG_FROM_NOWHERE},
    {"X87_FAST_FSTSW", &X87_FAST_FSTSW, &boolean, CONFIG_FROM_NOWHERE},
    {"X87_LAZY_FSTSW_AX", &X87_LAZY_FSTSW_AX, &boolean, CONFIG_FROM_NOWHERE},
    {"FE_ENABLE_LEAVE_STATE_FALLBACK", &FE_ENABLE_LEAVE_STATE_FALLBACK, &boolean, CONFIG_FROM_NOWHERE},
    {"FE_INT_DIVS_IN_SUBSTITUTES", &FE_INT_DIVS_IN_SUBSTITUTES, &boolean, CONFIG_FROM_NOWHERE},
    {"FE_INT_DIVS_IN_OWN_BLOCK", &FE_INT_DIVS_IN_OWN_BLOCK, &boolean, CONFIG_FROM_NOWHERE},
    {"OPTIMISE_ADDRESS_CROPPING", &OPTIMISE_ADDRESS_CROPPING, &boolean, CONFIG_FROM_NOWHERE},
    {"ADDRESS_CROPPING_TRAP_PAGE_SIZE", &ADDRESS_CROPPING_TRAP_PAGE_SIZE, &ConfigHandler::intFunctor,
     CONFIG_FROM_NOWHERE},
    {"FE_80BIT_IR", &FE_80BIT_IR, &boolean, CONFIG_FROM_NOWHERE},
    CONFIG_TABLE_END};
// There are no block options, but the handler takes two tables, so this one holds just the end
// mark.
ConfigSwitchRecord blockSwitches[] = {CONFIG_TABLE_END};
ConfigHandler frontEndConfigHandler(frontEndSwitches, blockSwitches);
// Objects in one file are initialised in order of definition, so the handler is complete before
// this registers it.
ConfigHandlerRegistration registration(CONFIG_HANDLER_IR_FRONT_END, &frontEndConfigHandler);

}  // namespace
