// Conversions between the four formats and 32- and 64-bit two's-complement integers.
#pragma once

#include "softFloat/SoftFloatTypes.h"

// Integer to floating point; a zero integer gives +0.
float32 int32_to_float32(std::int32_t a, SoftFloatStatus* status);
float32 int64_to_float32(std::int64_t a, SoftFloatStatus* status);
float64 int32_to_float64(std::int32_t a);
float64 int64_to_float64(std::int64_t a, SoftFloatStatus* status);
floatx80 int32_to_floatx80(std::int32_t a);
floatx80 int64_to_floatx80(std::int64_t a);
float128 int32_to_float128(std::int32_t a);
float128 int64_to_float128(std::int64_t a);

// Floating point to integer in the current rounding mode. Out of range or NaN: invalid
// and the integer indefinite, except that the 64-bit conversions of operands far beyond
// the range give 0x7FFFFFFFFFFFFFFF for a positive operand or a NaN.
std::int32_t float32_to_int32(float32 a, SoftFloatStatus* status);
std::int32_t float64_to_int32(float64 a, SoftFloatStatus* status);
std::int32_t floatx80_to_int32(floatx80 a, SoftFloatStatus* status);
std::int32_t float128_to_int32(float128 a, SoftFloatStatus* status);
std::int64_t float32_to_int64(float32 a, SoftFloatStatus* status);
std::int64_t float64_to_int64(float64 a, SoftFloatStatus* status);
std::int64_t floatx80_to_int64(floatx80 a, SoftFloatStatus* status);
std::int64_t float128_to_int64(float128 a, SoftFloatStatus* status);

// Floating point to integer, truncating. Out of range: invalid, and the largest integer
// for a positive operand or a NaN, the smallest for a negative one.
std::int32_t float32_to_int32_round_to_zero(float32 a, SoftFloatStatus* status);
std::int32_t float64_to_int32_round_to_zero(float64 a, SoftFloatStatus* status);
std::int32_t floatx80_to_int32_round_to_zero(floatx80 a, SoftFloatStatus* status);
std::int32_t float128_to_int32_round_to_zero(float128 a, SoftFloatStatus* status);
std::int64_t float32_to_int64_round_to_zero(float32 a, SoftFloatStatus* status);
std::int64_t float64_to_int64_round_to_zero(float64 a, SoftFloatStatus* status);
std::int64_t floatx80_to_int64_round_to_zero(floatx80 a, SoftFloatStatus* status);
std::int64_t float128_to_int64_round_to_zero(float128 a, SoftFloatStatus* status);

// Widening, exact (invalid only for a signalling NaN).
float64 float32_to_float64(float32 a, SoftFloatStatus* status);
floatx80 float32_to_floatx80(float32 a, SoftFloatStatus* status);
float128 float32_to_float128(float32 a, SoftFloatStatus* status);
floatx80 float64_to_floatx80(float64 a, SoftFloatStatus* status);
float128 float64_to_float128(float64 a, SoftFloatStatus* status);
// Drops the integer bit of the significand: an unnormal changes value (a pseudo-denormal
// keeps it, its exponent read as 1).
float128 floatx80_to_float128(floatx80 a, SoftFloatStatus* status);

// Narrowing, rounded in the target format (float128_to_floatx80 always to 64 bits).
float32 float64_to_float32(float64 a, SoftFloatStatus* status);
float32 floatx80_to_float32(floatx80 a, SoftFloatStatus* status);
float32 float128_to_float32(float128 a, SoftFloatStatus* status);
float64 floatx80_to_float64(floatx80 a, SoftFloatStatus* status);
float64 float128_to_float64(float128 a, SoftFloatStatus* status);
floatx80 float128_to_floatx80(float128 a, SoftFloatStatus* status);
