// The values of the 80-bit nodes for the reference evaluator: the call classes as the
// run-time routines compute them (the routines are called, on a context of the evaluator's
// own whose control word holds the current rounding mode and 64-bit precision), the lowered
// classes through the soft float. An 80-bit value is {significand, sign and exponent in the
// top 16 bits}.
#pragma once

#include <cstdint>

#include "IRSemantics.h"

namespace irsemantics {

// The precision control (of "fpcw") the routine calls apply; 3 (64 bits) unless set.
void setRoutinePrecisionControl(std::uint32_t control);

// op: 0 add, 1 subtract, 2 multiply, 3 divide.
IRValue extendedArithmetic(int op, std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1);
IRValue extendedFromInt64(std::uint64_t a);
IRValue extendedFromInt32(std::uint64_t a);
// The 32-bit and 64-bit patterns of a single and a double; a signalling NaN becomes quiet.
IRValue extendedFromSingle(std::uint64_t a);
IRValue extendedFromDouble(std::uint64_t a);
// The integer of `bits` (sign-extended), the single's or the double's bits.
std::uint64_t extendedToInteger(std::uint64_t a0, std::uint64_t a1, int bits);
std::uint64_t extendedToSingleBits(std::uint64_t a0, std::uint64_t a1);
std::uint64_t extendedToDoubleBits(std::uint64_t a0, std::uint64_t a1);
// The x87 condition code of a against b: 0 greater, 1 less, 4 equal, 7 unordered.
std::uint64_t extendedCompare(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1);
// Entry k of the x87 constant table as an 80-bit value.
IRValue x87ExtendedConstant(std::uint32_t k);

}  // namespace irsemantics
