#pragma once

#include <cstdint>

#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/config/ConfigHandler.h"

// Switches of the PowerPC back end that other parts read. Each holds its compiled-in
// value until the configuration (or the platform probe) sets it.

// BE_TARSEL_VMX (the host has AltiVec) is the host layer's; the platform probe sets it.
// Copied into the options of every translation.
extern bool GB_IN_ORDER_GENERATE;
extern bool FULL_BLOWN_BB_GENERATION;
extern bool AGGRESSIVE_REG_REUSE;
extern bool IR_MODIFIER_GB;
extern bool IR_MODIFIER_BB;
extern bool PE_CODE_REDUCTION;
// The host counts the set bits of each byte in one instruction (off, not settable).
extern bool BE_TARSEL5_PROCESSOR;
extern std::int32_t MAX_HARDCODED_COMPUTED_SUCCESSORS;
// The fully precise exception mechanism from the start, or once a subject needs it; read
// by start-up (the choice of mechanism) and the generation controller.
extern bool PRECISE_MODE;
extern bool DYNAMIC_PRECISE_EXCEPTIONS;
// Aligned SSE accesses check their address with a trap where the fully precise mechanism
// maps it (on, settable from the file and the environment).
extern bool SSE_ALIGNMENT_TRAP;
// The block drivers' spill policy.
extern std::int32_t SPILL_POLICY;
// The most known successors of a group member's computed exit that are tested inline and
// leave through an Epilogue of their own.
extern std::int32_t MAX_GB_CJ_EPILOGUES;
// loadImmediate64 always plants its five-word form.
extern bool GENERATE_FULL_IMMEDIATES;
// Copied by the back end's construction, never consulted.
extern std::int32_t BE_FLOATING_POINT_GENERATOR;

// The functor of PRECISE_FROM_START and EXTRA_DEBUG_SUPPORT_FROM_START (one object, no
// variable): a text starting "Y" or "y" turns PRECISE_MODE on and DYNAMIC_PRECISE_EXCEPTIONS
// off; "N" or "n" changes nothing; anything else is rejected.
class PreciseFromStartFunctor : public ConfigHandler::ConfigSwitchFunctor {
 public:
  ConfigHandleResult set(const char* text, void* variable) override;
  ConfigHandler::ConfigSwitchSetting* toString(const char* name, void* variable) override;
};
