#pragma once

#include <cstdint>

// A host address of the translator's own memory (64 bits wide), as opposed to a 32-bit
// subject address.
typedef std::uint64_t TargetAddress;
