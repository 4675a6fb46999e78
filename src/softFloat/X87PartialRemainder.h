// The partial remainder of the x87 FPREM and FPREM1 with its condition codes, on floatx80
// operands. It raises no flags: its working status is made on the spot and thrown away.
#pragma once

#include <cstdint>

#include "softFloat/SoftFloatTypes.h"

// 0 for FPREM (quotient truncated toward zero), 1 for FPREM1 (quotient to nearest).
enum PartialRemainderType : std::uint32_t { fpremTruncatedQuotient = 0, fprem1NearestQuotient = 1 };

// The x87 condition codes C0..C3, each 0 or 1.
struct X87ConditionCodes {
  std::uint32_t c0;
  std::uint32_t c1;
  std::uint32_t c2;
  std::uint32_t c3;
};

// ST(0) partially reduced by ST(1). When the exponents differ by less than 64 the reduction
// is complete: C2 = 0 and C0, C3, C1 are bits 2, 1 and 0 of the quotient. Otherwise the
// exponent drops by 32 to 63, C2 = 1 and the other codes are left alone. An infinite ST(1)
// leaves a finite ST(0) as it is with all four codes 0; a NaN or infinite ST(0), or a zero
// or NaN ST(1), gives the default NaN with C2 = 0. `roundingControl` is the x87 control
// word's RC, `accumulatedFlags` the thread's accumulated soft-float flags.
floatx80 partialRemainderFloatx80(floatx80 st0, floatx80 st1, PartialRemainderType type,
                                  std::uint32_t roundingControl, std::uint32_t accumulatedFlags,
                                  X87ConditionCodes* codes);
