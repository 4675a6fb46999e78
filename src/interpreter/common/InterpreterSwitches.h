#pragma once

#include <cstdint>

// The interpreter's switches (debugging and profiling; none changes what it does).
extern bool INTERPRETER_DEBUG;
extern bool INTERPRETER_PRIV_DEBUG;
extern std::int32_t INTERPRETER_DEBUG_TRIGGER;
extern bool GATHER_PROFILING_DATA;
extern bool X86_INTERPRETER_TURBO;
