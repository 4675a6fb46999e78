// Addition, subtraction, multiplication, division and square root on the four formats.
// floatx80 results are rounded to the status record's precision control; the others to
// their own format.
#pragma once

#include "softFloat/SoftFloatTypes.h"

// Declares the arithmetic entry points for each format, together with helpers that work on
// magnitudes under a sign chosen by the caller. Operands and results pass by value as encodings,
// so the status record is the one argument through which a call can report exceptions. Rounding
// mode and precision are not parameters either: they are settings of that record, and must be in
// place before the call.
float32 float32_add(float32 a, float32 b, SoftFloatStatus* status);
float32 float32_sub(float32 a, float32 b, SoftFloatStatus* status);
float32 float32_mul(float32 a, float32 b, SoftFloatStatus* status);
float32 float32_div(float32 a, float32 b, SoftFloatStatus* status);
float32 float32_sqrt(float32 a, SoftFloatStatus* status);

float64 float64_add(float64 a, float64 b, SoftFloatStatus* status);
float64 float64_sub(float64 a, float64 b, SoftFloatStatus* status);
float64 float64_mul(float64 a, float64 b, SoftFloatStatus* status);
float64 float64_div(float64 a, float64 b, SoftFloatStatus* status);
float64 float64_sqrt(float64 a, SoftFloatStatus* status);

// With the same operands, results here can differ with the precision control in status, unlike
// those of the other formats.
floatx80 floatx80_add(floatx80 a, floatx80 b, SoftFloatStatus* status);
floatx80 floatx80_sub(floatx80 a, floatx80 b, SoftFloatStatus* status);
floatx80 floatx80_mul(floatx80 a, floatx80 b, SoftFloatStatus* status);
floatx80 floatx80_div(floatx80 a, floatx80 b, SoftFloatStatus* status);
floatx80 floatx80_sqrt(floatx80 a, SoftFloatStatus* status);

float128 float128_add(float128 a, float128 b, SoftFloatStatus* status);
float128 float128_sub(float128 a, float128 b, SoftFloatStatus* status);
float128 float128_mul(float128 a, float128 b, SoftFloatStatus* status);
float128 float128_div(float128 a, float128 b, SoftFloatStatus* status);
float128 float128_sqrt(float128 a, SoftFloatStatus* status);

// Magnitude addition and subtraction with the sign of the result given.
float32 addFloat32Sigs(float32 a, float32 b, unsigned sign, SoftFloatStatus* status);
// The caller picks between adding and subtracting from the operand signs: (+5) + (-3) subtracts
// magnitudes, while (+5) - (-3) adds them.
float32 subFloat32Sigs(float32 a, float32 b, unsigned sign, SoftFloatStatus* status);
float64 addFloat64Sigs(float64 a, float64 b, unsigned sign, SoftFloatStatus* status);
float64 subFloat64Sigs(float64 a, float64 b, unsigned sign, SoftFloatStatus* status);
floatx80 addFloatx80Sigs(floatx80 a, floatx80 b, unsigned sign, SoftFloatStatus* status);
floatx80 subFloatx80Sigs(floatx80 a, floatx80 b, unsigned sign, SoftFloatStatus* status);
float128 addFloat128Sigs(float128 a, float128 b, unsigned sign, SoftFloatStatus* status);
float128 subFloat128Sigs(float128 a, float128 b, unsigned sign, SoftFloatStatus* status);
