// The host C math library as the x87 support calls it: each wrapper takes the calling
// thread's context, which it does not use, and passes its operands to the library function
// of the same name. Apart from hostRoundNearest and setFpuRM none touches the host rounding
// mode or a flag. Each wrapper goes through the utilities' links table, so that a test can
// replace one.
#pragma once

#include <cstdint>

class ThreadContext;

// The one-operand wrappers: X(wrapper, library function).
#define VEXA_HOST_MATH_UNARY(X)                                                                           \
  X(hostNearbyint, nearbyint)                                                                             \
  X(hostTrunc, trunc)                                                                                     \
  X(hostFloor, floor)                                                                                     \
  X(hostCeil, ceil)                                                                                       \
  X(hostRint, rint)                                                                                       \
  X(hostSqrt, sqrt)                                                                                       \
  X(hostLog10, log10)                                                                                     \
  X(hostLog2, log2)                                                                                       \
  X(hostLog1p, log1p)                                                                                     \
  X(hostLog, log)                                                                                         \
  X(hostExp2, exp2)                                                                                       \
  X(hostTan, tan)                                                                                         \
  X(hostCos, cos)                                                                                         \
  X(hostSin, sin)

namespace UtilitiesLinks {
#define VEXA_HOST_MATH_LINK(wrapper, function) extern double (*wrapper)(ThreadContext* context, double x);
VEXA_HOST_MATH_UNARY(VEXA_HOST_MATH_LINK)
#undef VEXA_HOST_MATH_LINK
extern double (*hostRoundNearest)(ThreadContext* context, double x);
extern double (*hostAtan2)(ThreadContext* context, double y, double x);
extern double (*hostScalbn)(ThreadContext* context, double x, int n);
extern double (*hostFrexp)(ThreadContext* context, double x, int* exponent);
}  // namespace UtilitiesLinks

#define VEXA_HOST_MATH_WRAPPER(wrapper, function) \
  inline double wrapper(ThreadContext* context, double x) { return UtilitiesLinks::wrapper(context, x); }
VEXA_HOST_MATH_UNARY(VEXA_HOST_MATH_WRAPPER)
#undef VEXA_HOST_MATH_WRAPPER

// rint to nearest, ties to even, whatever the host rounding mode, which it leaves as it was.
inline double hostRoundNearest(ThreadContext* context, double x) { return UtilitiesLinks::hostRoundNearest(context, x); }
inline double hostAtan2(ThreadContext* context, double y, double x) { return UtilitiesLinks::hostAtan2(context, y, x); }
inline double hostScalbn(ThreadContext* context, double x, int n) { return UtilitiesLinks::hostScalbn(context, x, n); }
inline double hostFrexp(ThreadContext* context, double x, int* exponent) {
  return UtilitiesLinks::hostFrexp(context, x, exponent);
}

// Sets the host's rounding mode from an x87 rounding control: 0 to nearest, 1 toward minus
// infinity, 2 toward plus infinity, 3 toward zero. The mode is the calling host thread's.
// Any other value is an internal error.
void setFpuRM(std::uint32_t roundingControl);
