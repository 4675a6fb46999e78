/*
 * Defines the x87 constants in three forms that share one index: double bit patterns, the same
 * patterns byte-reversed, and 80-bit values. An entry added or moved in one table must keep its
 * place in the others.
 */
#include "irManager/common/X87ConstantTable.h"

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

// Computed from the table above so that the two cannot drift apart: 1.0 becomes
// 0x000000000000F03F.
const std::uint64_t x87ConstantTableReversed[X87_CONSTANT_COUNT] = {
    __builtin_bswap64(x87ConstantTable[0]),  __builtin_bswap64(x87ConstantTable[1]),
    __builtin_bswap64(x87ConstantTable[2]),  __builtin_bswap64(x87ConstantTable[3]),
    __builtin_bswap64(x87ConstantTable[4]),  __builtin_bswap64(x87ConstantTable[5]),
    __builtin_bswap64(x87ConstantTable[6]),  __builtin_bswap64(x87ConstantTable[7]),
    __builtin_bswap64(x87ConstantTable[8]),  __builtin_bswap64(x87ConstantTable[9]),
    __builtin_bswap64(x87ConstantTable[10]), __builtin_bswap64(x87ConstantTable[11]),
};

// Each entry is the significand, with its integer bit explicit, then sign and exponent biased by
// 0x3FFF. For pi, 0x4000 means 2^1 and the significand is about 1.5708. The last entry is
// 2^-16382, not the double table's 2^-1022.
const floatx80 x87ExtendedConstantTable[X87_CONSTANT_COUNT] = {
    {0x8000000000000000ull, 0x3FFF},  // 1.0
    {0, 0},                           // +0.0
    {0xD49A784BCD1B8AFEull, 0x4000},  // log2 10
    {0xB8AA3B295C17F0BCull, 0x3FFF},  // log2 e
    {0xC90FDAA22168C235ull, 0x4000},  // pi
    {0xB17217F7D1CF79ACull, 0x3FFE},  // ln 2
    {0x9A209A84FBCFF799ull, 0x3FFD},  // log10 2
    {0xC000000000000000ull, 0xFFFF},  // the real indefinite
    {0x8000000000000000ull, 0x7FFF},  // +infinity
    {0x8000000000000000ull, 0xFFFF},  // -infinity
    {0x8000000000000000ull, 0x403E},  // 2^63
    {0x8000000000000000ull, 0x0001},  // the smallest normal
};
