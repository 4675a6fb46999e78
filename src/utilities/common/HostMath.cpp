/*
 * Supplies the default targets of the maths links: thin functions that drop the context and call
 * the C library. The one-operand ones are generated from a single list, so each function and its
 * link stay paired. The rounding mode is set separately, through the C floating-point environment.
 */
#include "utilities/common/HostMath.h"

#include <cfenv>
#include <cmath>

#include "errorManager/jx/common/Report.h"

namespace {

// For hostSqrt and sqrt this expands to hostSqrtCall, which returns std::sqrt(x).
#define VEXA_HOST_MATH_CALL(wrapper, function) \
  double wrapper##Call(ThreadContext*, double x) { return std::function(x); }
VEXA_HOST_MATH_UNARY(VEXA_HOST_MATH_CALL)
#undef VEXA_HOST_MATH_CALL

double roundNearestCall(ThreadContext*, double x) {
  // rint follows the current mode, hence the switch around it: 2.5 gives 2 and 3.5 gives 4.
  int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  double rounded = std::rint(x);
  std::fesetround(saved);
  return rounded;
}

double atan2Call(ThreadContext*, double y, double x) { return std::atan2(y, x); }
double scalbnCall(ThreadContext*, double x, int n) { return std::scalbn(x, n); }
double frexpCall(ThreadContext*, double x, int* exponent) { return std::frexp(x, exponent); }

}  // namespace

namespace UtilitiesLinks {
#define VEXA_HOST_MATH_DEFAULT(wrapper, function) double (*wrapper)(ThreadContext*, double) = &wrapper##Call;
VEXA_HOST_MATH_UNARY(VEXA_HOST_MATH_DEFAULT)
#undef VEXA_HOST_MATH_DEFAULT
double (*hostRoundNearest)(ThreadContext*, double) = &roundNearestCall;
double (*hostAtan2)(ThreadContext*, double, double) = &atan2Call;
double (*hostScalbn)(ThreadContext*, double, int) = &scalbnCall;
double (*hostFrexp)(ThreadContext*, double, int*) = &frexpCall;
}  // namespace UtilitiesLinks

void setFpuRM(std::uint32_t roundingControl) {
  // Indexed by the rounding control, so the order matters.
  static const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  if (roundingControl > 3) {
    reportInternalError("Unknown rm %d", int(roundingControl));
    return;
  }
  std::fesetround(modes[roundingControl]);
}
