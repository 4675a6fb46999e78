#pragma once

#include <cstdint>

// Branches to `careful` when a run of string elements of `size` bytes may pass a 32-bit
// boundary of the subject's addresses: the run's first element at p (zero-extended), its
// length in bytes (at least one element) in `bytes`, going down when down is set.
void plantBranchIfRunMayWrap(bool down, std::uint32_t size, std::uint32_t p, std::uint32_t bytes,
                             std::uint16_t careful);
