// Comparisons: 1 when the relation holds, 0 otherwise (an unordered pair included).
// eq, le_quiet and lt_quiet raise invalid only for a signalling NaN; le, lt and
// eq_signaling for any NaN.
#pragma once

#include "softFloat/SoftFloatTypes.h"

int float32_eq(float32 a, float32 b, SoftFloatStatus* status);
int float32_le(float32 a, float32 b, SoftFloatStatus* status);
int float32_lt(float32 a, float32 b, SoftFloatStatus* status);
int float32_eq_signaling(float32 a, float32 b, SoftFloatStatus* status);
int float32_le_quiet(float32 a, float32 b, SoftFloatStatus* status);
int float32_lt_quiet(float32 a, float32 b, SoftFloatStatus* status);

int float64_eq(float64 a, float64 b, SoftFloatStatus* status);
int float64_le(float64 a, float64 b, SoftFloatStatus* status);
int float64_lt(float64 a, float64 b, SoftFloatStatus* status);
int float64_eq_signaling(float64 a, float64 b, SoftFloatStatus* status);
int float64_le_quiet(float64 a, float64 b, SoftFloatStatus* status);
int float64_lt_quiet(float64 a, float64 b, SoftFloatStatus* status);

// floatx80 comparisons work on encodings: an unnormal and the normal of the same value
// compare unequal. A pseudo-denormal is read as the x87 reads it, its exponent 1: it equals
// the normal of the same significand.
int floatx80_eq(floatx80 a, floatx80 b, SoftFloatStatus* status);
int floatx80_le(floatx80 a, floatx80 b, SoftFloatStatus* status);
int floatx80_lt(floatx80 a, floatx80 b, SoftFloatStatus* status);
int floatx80_eq_signaling(floatx80 a, floatx80 b, SoftFloatStatus* status);
int floatx80_le_quiet(floatx80 a, floatx80 b, SoftFloatStatus* status);
int floatx80_lt_quiet(floatx80 a, floatx80 b, SoftFloatStatus* status);

int float128_eq(float128 a, float128 b, SoftFloatStatus* status);
int float128_le(float128 a, float128 b, SoftFloatStatus* status);
int float128_lt(float128 a, float128 b, SoftFloatStatus* status);
int float128_eq_signaling(float128 a, float128 b, SoftFloatStatus* status);
int float128_le_quiet(float128 a, float128 b, SoftFloatStatus* status);
int float128_lt_quiet(float128 a, float128 b, SoftFloatStatus* status);
