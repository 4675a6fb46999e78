// Normalisation of subnormal significands and the round-and-pack step of every format.
#pragma once

#include "softFloat/SoftFloatPrimitives.h"
#include "softFloat/SoftFloatTypes.h"

// Shift a non-zero subnormal significand up to the integer-bit position; the exponent
// becomes 1 minus the shift.
void normalizeFloat32Subnormal(std::uint32_t sig, int& exp, std::uint32_t& normalized);
void normalizeFloat64Subnormal(std::uint64_t sig, int& exp, std::uint64_t& normalized);
// A zero significand gives significand 0 and exponent -63.
void normalizeFloatx80Subnormal(std::uint64_t sig, int& exp, std::uint64_t& normalized);
void normalizeFloat128Subnormal(std::uint64_t sig0, std::uint64_t sig1, int& exp, std::uint64_t& normalized0,
                                std::uint64_t& normalized1);

// float32: integer bit at bit 30 and 7 round bits; exp one below the biased exponent.
float32 roundAndPackFloat32(unsigned sign, int exp, std::uint32_t sig, SoftFloatStatus* status);
float32 normalizeRoundAndPackFloat32(unsigned sign, int exp, std::uint32_t sig, SoftFloatStatus* status);
// float64: integer bit at bit 62 and 10 round bits; exp one below the biased exponent.
float64 roundAndPackFloat64(unsigned sign, int exp, std::uint64_t sig, SoftFloatStatus* status);
float64 normalizeRoundAndPackFloat64(unsigned sign, int exp, std::uint64_t sig, SoftFloatStatus* status);
// floatx80: sig0 with its integer bit at 63 and an extra word sig1; exp is the biased
// exponent. precision is the x87 precision control (0: 24 bits, 2: 53 bits, else 64).
floatx80 roundAndPackFloatx80(std::uint32_t precision, unsigned sign, int exp, std::uint64_t sig0, std::uint64_t sig1,
                              SoftFloatStatus* status);
floatx80 normalizeRoundAndPackFloatx80(std::uint32_t precision, unsigned sign, int exp, std::uint64_t sig0,
                                       std::uint64_t sig1, SoftFloatStatus* status);
// float128: sig0:sig1 with its integer bit at bit 48 of sig0, extra word sig2; exp one
// below the biased exponent.
float128 roundAndPackFloat128(unsigned sign, int exp, std::uint64_t sig0, std::uint64_t sig1, std::uint64_t sig2,
                              SoftFloatStatus* status);
float128 normalizeRoundAndPackFloat128(unsigned sign, int exp, std::uint64_t sig0, std::uint64_t sig1,
                                       SoftFloatStatus* status);
