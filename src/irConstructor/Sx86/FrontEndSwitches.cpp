#include "irConstructor/Sx86/FrontEndSwitches.h"

#include "utilities/config/ConfigHandlerList.h"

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
std::uint32_t MAX_SUBJECT_INSTRS_PER_BLOCK = 200;
std::int32_t LOAD_STORE_ALIASING_MAX_SHIFTS = 0;

namespace {

// The front end's two tables (front-end options, then block options); their records
// come with the front end itself.
ConfigSwitchRecord frontEndSwitches[] = {CONFIG_TABLE_END};
ConfigSwitchRecord blockSwitches[] = {CONFIG_TABLE_END};
ConfigHandler frontEndConfigHandler(frontEndSwitches, blockSwitches);
ConfigHandlerRegistration registration(CONFIG_HANDLER_IR_FRONT_END, &frontEndConfigHandler);

}  // namespace
