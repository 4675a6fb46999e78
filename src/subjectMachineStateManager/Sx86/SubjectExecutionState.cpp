#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "utilities/config/ConfigHandler.h"
#include "utilities/config/ConfigHandlerList.h"

std::uint32_t X87_PRECISION_TYPE = 0;
std::uint32_t X87_FILD_MODE = 0;
std::uint32_t X87_80BIT_CONST_TO_DOUBLE_MODE = 0;
bool MMX_ENABLED = true;
bool SSE_ENABLED = true;
bool SSE2_ENABLED = true;

namespace {

const ConfigHandler::EnumEntry X87_PRECISION_NAMES[] = {{"64BIT", 0}, {"80BIT", 1}, {"64BIT_PLUS", 2}, {nullptr, 0}};
const ConfigHandler::EnumEntry X87_CONSTANT_MODE_NAMES[] = {{"OFF", 0}, {"EXACT", 1}, {"EXPONENT", 2}, {nullptr, 0}};

ConfigHandler::EnumConfigSwitchFunctor x87PrecisionFunctor(X87_PRECISION_NAMES);
ConfigHandler::EnumConfigSwitchFunctor x87ConstantModeFunctor(X87_CONSTANT_MODE_NAMES);

ConfigSwitchRecord processorSwitches[] = {
    {"X87_PRECISION_TYPE", &X87_PRECISION_TYPE, &x87PrecisionFunctor, CONFIG_FROM_FILE | CONFIG_FROM_ENVIRONMENT},
    {"X87_FILD_MODE", &X87_FILD_MODE, &ConfigHandler::intFunctor, CONFIG_FROM_NOWHERE},
    {"X87_80BIT_CONST_TO_DOUBLE_MODE", &X87_80BIT_CONST_TO_DOUBLE_MODE, &x87ConstantModeFunctor, CONFIG_FROM_NOWHERE},
    {"MMX_ENABLED", &MMX_ENABLED, &ConfigHandler::boolFunctor, CONFIG_FROM_NOWHERE},
    {"SSE_ENABLED", &SSE_ENABLED, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE},
    {"SSE2_ENABLED", &SSE2_ENABLED, &ConfigHandler::boolFunctor, CONFIG_FROM_FILE},
    CONFIG_TABLE_END,
};

ConfigHandler processorSwitchHandler(processorSwitches);
ConfigHandlerRegistration processorSwitchRegistration(CONFIG_HANDLER_REGISTER_IDENTITIES, &processorSwitchHandler);

}  // namespace
