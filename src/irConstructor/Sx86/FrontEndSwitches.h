#pragma once

#include <cstdint>

// Switches of the x86 IR front end that other parts read. Each holds its compiled-in
// value until the configuration sets it.

// Load/store aliasing analysis: on when any of the five refinements below is on.
extern bool LOAD_STORE_ALIASING;
extern bool LOAD_STORE_COMPLEX_ALIASING;
extern bool LOAD_STORE_ALIASING_LAL;
extern bool LOAD_STORE_ALIASING_LAS;
extern bool LOAD_STORE_ALIASING_SAL;
extern bool LOAD_STORE_ALIASING_SAS;
// Blocks may continue across unconditional branches.
extern bool FE_EXTENDED_BLOCK;
// Lazy flags kept across instructions; the register cache with partial-register merging.
extern bool FE_OPT_FLAGS;
extern bool FE_OPT_REGS;
// A block whose state cannot be left exactly falls back to a plain exit.
extern bool FE_ENABLE_LEAVE_STATE_FALLBACK;
// x87 values are kept in 80-bit IR nodes; stored, read by nothing yet.
extern bool FE_80BIT_IR;
// FSTSW is translated without a full status-word build; stored, read by nothing yet.
extern bool FE_X87_FAST_STSW;
// Segment limits are checked on every access; nothing acts on it yet.
extern bool FE_ENABLE_SEGMENT_LIMIT_CHECKING;
// FSTSW AX builds the status word only when AX is read.
extern bool X87_LAZY_FSTSW_AX;
// FSTSW builds the status word without a substitute.
extern bool X87_FAST_FSTSW;
// Conversions of x87 values that lose precision are reported; read by nothing yet.
extern bool FE_X87_CONVERSION_WARN;
// Integer divisions are translated as substitute calls, or in blocks of their own.
extern bool FE_INT_DIVS_IN_SUBSTITUTES;
extern bool FE_INT_DIVS_IN_OWN_BLOCK;
// How many subject instructions one basic block may hold.
extern std::uint32_t MAX_SUBJECT_INSTRS_PER_BLOCK;
// How many shifts the load/store aliasing analysis may look through.
extern std::int32_t LOAD_STORE_ALIASING_MAX_SHIFTS;
