/*
 * Holds the x87 constants as bit patterns in three encodings: doubles, the same doubles
 * byte-swapped, and 80-bit extended values. One index selects the same entry in each table, so a
 * change of order has to be made in all of them.
 */
#include "x86Facts/X87ConstantTable.h"

const std::uint64_t x87ConstantTable[X87_CONSTANT_COUNT] = {
    0x3FF0000000000000ull,  // 1.0
    0x0000000000000000ull,  // +0.0
    0x400A934F0979A371ull,  // log2 10
    0x3FF71547652B82FEull,  // log2 e
    0x400921FB54442D18ull,  // pi
    0x3FE62E42FEFA39EFull,  // ln 2
    0x3FD34413509F79FFull,  // log10 2
    0xFFF8000000000000ull,  // a negative quiet NaN
    0x7FF0000000000000ull,  // +infinity
    0xFFF0000000000000ull,  // -infinity
    0x43E0000000000000ull,  // 2^63
    0x0010000000000000ull,  // 2^-1022
};

// Computed from the table above, which must stay defined first; 1.0, 0x3FF0000000000000, becomes
// 0x000000000000F03F.
const std::uint64_t x87ConstantTableReversed[X87_CONSTANT_COUNT] = {
    __builtin_bswap64(x87ConstantTable[0]),  __builtin_bswap64(x87ConstantTable[1]),
    __builtin_bswap64(x87ConstantTable[2]),  __builtin_bswap64(x87ConstantTable[3]),
    __builtin_bswap64(x87ConstantTable[4]),  __builtin_bswap64(x87ConstantTable[5]),
    __builtin_bswap64(x87ConstantTable[6]),  __builtin_bswap64(x87ConstantTable[7]),
    __builtin_bswap64(x87ConstantTable[8]),  __builtin_bswap64(x87ConstantTable[9]),
    __builtin_bswap64(x87ConstantTable[10]), __builtin_bswap64(x87ConstantTable[11]),
};

// Whole records, of which the extended table below takes only the nearest member; their order
// matches the first seven entries of the other tables.
const X87Constant80 x87LoadConstants[X87_LOAD_CONSTANT_COUNT] = {
    x87constants::ONE, x87constants::ZERO,   x87constants::LOG2_TEN,  x87constants::LOG2_E,
    x87constants::PI,  x87constants::LN_TWO, x87constants::LOG10_TWO,
};

// Each literal pairs a significand, its integer bit explicit, with sign and biased exponent:
// 0x403E - 0x3FFF = 63 gives 2^63. The last entry is this format's own smallest normal, 2^-16382,
// not the double table's 2^-1022.
const floatx80 x87ExtendedConstantTable[X87_CONSTANT_COUNT] = {
    x87constants::ONE.nearest,  // 1.0
    x87constants::ZERO.nearest,  // +0.0
    x87constants::LOG2_TEN.nearest,  // log2 10
    x87constants::LOG2_E.nearest,  // log2 e
    x87constants::PI.nearest,  // pi
    x87constants::LN_TWO.nearest,  // ln 2
    x87constants::LOG10_TWO.nearest,  // log10 2
    {0xC000000000000000ull, 0xFFFF},  // the real indefinite
    {0x8000000000000000ull, 0x7FFF},  // +infinity
    {0x8000000000000000ull, 0xFFFF},  // -infinity
    {0x8000000000000000ull, 0x403E},  // 2^63
    {0x8000000000000000ull, 0x0001},  // the smallest normal
};
