#pragma once

#include <cstdint>

// Switches of the process emulation (which registers them) that the fault
// code reads. Translated code does not wrap 32-bit addresses itself: an access that runs off the end
// of the 4 GiB subject space lands in a no-access trap region of
// ADDRESS_CROPPING_TRAP_PAGE_SIZE bytes just above 4 GiB, or, going below 0, at the top
// of the 64-bit space.
extern bool OPTIMISE_ADDRESS_CROPPING;
extern std::int32_t ADDRESS_CROPPING_TRAP_PAGE_SIZE;

constexpr std::uint64_t ADDRESS_CROPPING_TRAP_START = 0x100000000ull;
