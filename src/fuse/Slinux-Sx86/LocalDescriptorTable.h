#pragma once

#include <cstdint>

// The process-wide local descriptor table: 8192 records in the set_thread_area layout
// {entry number, base, limit, flags}, each word little-endian; all zero at start.
constexpr std::uint32_t LOCAL_DESCRIPTOR_COUNT = 8192;
extern std::uint32_t localDescriptorTable[LOCAL_DESCRIPTOR_COUNT][4];
