// IEEE 754 remainder, rounding to an integral value in the current rounding mode, and
// the fused multiply-subtract of the x87 partial remainder.
#pragma once

#include "softFloat/SoftFloatTypes.h"

// a - n * b with n the integer nearest a / b (ties to even); always exact.
float32 float32_rem(float32 a, float32 b, SoftFloatStatus* status);
float64 float64_rem(float64 a, float64 b, SoftFloatStatus* status);
floatx80 floatx80_rem(floatx80 a, floatx80 b, SoftFloatStatus* status);
float128 float128_rem(float128 a, float128 b, SoftFloatStatus* status);

float32 float32_round_to_int(float32 a, SoftFloatStatus* status);
float64 float64_round_to_int(float64 a, SoftFloatStatus* status);
floatx80 floatx80_round_to_int(floatx80 a, SoftFloatStatus* status);
float128 float128_round_to_int(float128 a, SoftFloatStatus* status);

// sign(a) * (|a| - |b| * |c|), rounded once.
float128 float128_mulSub(float128 a, float128 b, float128 c, SoftFloatStatus* status);
