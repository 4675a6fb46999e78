// ExtendedPrecisionFloat: IEEE 754 arithmetic on float32, float64, floatx80 and float128
// with integer operations only, shaped to the x87 (flags in status-word positions, x87
// rounding control, floatx80 results rounded to the precision control, tininess before
// rounding, the real indefinite as default NaN). Free functions, operands by value, the
// status record last; no state, reentrant.
#pragma once

#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/SoftFloatNaN.h"
#include "softFloat/SoftFloatRemainder.h"
#include "softFloat/SoftFloatRounding.h"
#include "softFloat/SoftFloatTypes.h"
