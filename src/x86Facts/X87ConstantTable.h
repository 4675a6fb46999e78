#pragma once

#include <cstdint>

#include "softFloat/SoftFloatTypes.h"
#include "softFloat/X87Constants.h"

// The x87 constant table, entry by the immediate of an x87 constant node: 1.0, +0.0,
// log2 10, log2 e, pi, ln 2, log10 2, a negative quiet NaN, +infinity, -infinity, 2^63 and
// the smallest normal double, as double bit patterns. Translated code loads an entry from
// the copy in its run byte order: the big-endian copy, or the byte-reversed one.
constexpr std::uint32_t X87_CONSTANT_COUNT = 12;
extern const std::uint64_t x87ConstantTable[X87_CONSTANT_COUNT];
extern const std::uint64_t x87ConstantTableReversed[X87_CONSTANT_COUNT];

// The same constants in 80-bit form ({significand, sign and exponent}), but entry 11, the
// smallest normal 80-bit value: the 80-bit model's constants, which its routines use and the
// 80-bit constant node's code takes at generation time.
extern const floatx80 x87ExtendedConstantTable[X87_CONSTANT_COUNT];

// Entries 0 to 6, the constants the x87 loads, with where their exact values lie: a load
// under a directed rounding control can give the next value (x87ConstantRounded).
constexpr std::uint32_t X87_LOAD_CONSTANT_COUNT = 7;
extern const X87Constant80 x87LoadConstants[X87_LOAD_CONSTANT_COUNT];
