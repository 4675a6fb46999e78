// The x87 transcendental functions on floatx80 values: F2XM1, FYL2X, FYL2XP1, FSIN, FCOS,
// FSINCOS, FPTAN and FPATAN. Every step is a soft-float operation with the caller's status,
// so its rounding and precision control apply to each step and the flags of each step
// accumulate there. Only finite arguments inside each routine's domain are computed; the
// callers sort out zeros, infinities, NaNs and out-of-range arguments first.
#pragma once

#include "softFloat/SoftFloatTypes.h"

// 2^x - 1 for x in [-1, 1].
floatx80 f2xm1Floatx80(floatx80 x, SoftFloatStatus* status);
// log2(x) for a positive, finite, normal x.
floatx80 log2Floatx80(floatx80 x, SoftFloatStatus* status);
// log2(1 + x) for x in [sqrt(2)/2 - 1, 1 - sqrt(2)/2).
floatx80 log2p1Floatx80(floatx80 x, SoftFloatStatus* status);
// sin x, cos x, both from one argument reduction, and sin x / cos x; x finite.
floatx80 sinFloatx80(floatx80 x, SoftFloatStatus* status);
floatx80 cosFloatx80(floatx80 x, SoftFloatStatus* status);
void sinCosFloatx80(floatx80 x, floatx80* sine, floatx80* cosine, SoftFloatStatus* status);
floatx80 fptanFloatx80(floatx80 x, SoftFloatStatus* status);
// The angle of the point (x, y), atan(y / x) placed in its quadrant, in [-pi, pi]. The x87
// FPATAN passes x = ST(0), y = ST(1).
floatx80 fpatanFloatx80(floatx80 x, floatx80 y, SoftFloatStatus* status);
