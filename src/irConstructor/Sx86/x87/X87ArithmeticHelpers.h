// The helpers that translated code in 80-bit mode calls for each operation that needs the
// soft float. Operands and results travel through six slots of the register file: input A
// (292 to 295), input B (296 to 299) and the output (300 to 303), each a significand
// doubleword and a sign-and-exponent doubleword; an integer or host floating-point result
// fills the output significand doubleword.
#pragma once

#include <cstdint>

class ThreadContext;

void subst80_add(ThreadContext* context);  // A + B
void subst80_sub(ThreadContext* context);  // A - B
void subst80_mul(ThreadContext* context);  // A * B
void subst80_div(ThreadContext* context);  // A / B
void subst80_toFloat32(ThreadContext* context);
void subst80_toFloat64(ThreadContext* context);
void subst80_toInt32(ThreadContext* context);
void subst80_toInt64(ThreadContext* context);
void subst80_fromInt64(ThreadContext* context, std::int64_t value);
void subst80_fromInt32(ThreadContext* context, std::int32_t value);
void subst80_fromFloat64(ThreadContext* context, std::uint64_t bits);
void subst80_fromFloat32(ThreadContext* context, std::uint32_t bits);
// FSCALE of the doubles in the A and B input slots for the cases its inline code leaves:
// a NaN operand gives the x87 real indefinite, a zero A itself, any other A times 2 to the
// power of B truncated toward zero (the count clamped to 32 bits). The double result goes to
// the first output slot.
void fscaleSlowPath(ThreadContext* context);
