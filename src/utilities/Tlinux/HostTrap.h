#pragma once

#include <cstdint>

// The instruction word that always traps (tw 31,0,0): SIGTRAP wherever it runs.
constexpr std::uint32_t HOST_TRAP_INSTRUCTION = 0x7fe00008;
