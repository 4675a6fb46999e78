#pragma once

#include <cstdint>

// The x87 constant table, entry by the immediate of an x87 constant node: 1.0, +0.0,
// log2 10, log2 e, pi, ln 2, log10 2, a negative quiet NaN, +infinity, -infinity, 2^63 and
// the smallest normal double, as double bit patterns. Translated code loads an entry from
// the copy in its run byte order: the big-endian copy, or the byte-reversed one.
constexpr std::uint32_t X87_CONSTANT_COUNT = 12;
extern const std::uint64_t x87ConstantTable[X87_CONSTANT_COUNT];
extern const std::uint64_t x87ConstantTableReversed[X87_CONSTANT_COUNT];
