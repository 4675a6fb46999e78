#pragma once

#include <cstdint>

// The instruction word that always traps (tw 31,0,0): SIGTRAP wherever it runs.
constexpr std::uint32_t HOST_TRAP_INSTRUCTION = 0x7fe00008;

// The alignment trap of translated code (twi 24,r0,0: traps when r0 is not 0), planted
// after r0 is given the low four bits of an aligned access's address.
constexpr std::uint32_t HOST_ALIGNMENT_TRAP_INSTRUCTION = 0x0f000000;
