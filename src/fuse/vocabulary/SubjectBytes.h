#pragma once

#include <cstdint>

// Copies of byte strings between host buffers and subject memory, in memory order. Until
// subject pages live in other address ranges the subject address is the host address and
// the copy is plain; afterwards each subject page is reached where it now lives, byte by
// byte up to 8-byte alignment, then 8 bytes at a time, with ordered accesses. The caller
// has checked the subject range.
void copyFromSubject(void* to, std::uint32_t from, std::uint32_t count);
void copyToSubject(std::uint32_t to, const void* from, std::uint32_t count);
