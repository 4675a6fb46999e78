// The host math wrappers: the rounding mode they set or keep, and the links a test replaces.
#include <cfenv>

#include <gtest/gtest.h>

#include "utilities/common/HostMath.h"
#include "utilities/common/ScopedLink.h"

namespace {

TEST(HostMath, SetFpuRMMapsTheX87RoundingControl) {
  const int expected[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  for (std::uint32_t rc = 0; rc < 4; ++rc) {
    setFpuRM(rc);
    EXPECT_EQ(std::fegetround(), expected[rc]) << "rc " << rc;
  }
  std::fesetround(FE_TONEAREST);
}

TEST(HostMathDeath, UnknownRoundingControlIsAnInternalError) {
  EXPECT_DEATH(setFpuRM(4), "Unknown rm 4");
}

// Ties go to even whatever the host mode, and the mode is the same afterwards.
TEST(HostMath, RoundNearestIgnoresAndKeepsTheHostMode) {
  for (int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    EXPECT_EQ(hostRoundNearest(nullptr, 2.5), 2.0);
    EXPECT_EQ(hostRoundNearest(nullptr, 3.5), 4.0);
    EXPECT_EQ(hostRoundNearest(nullptr, -2.5), -2.0);
    EXPECT_EQ(std::fegetround(), mode);
    // The plain rint follows the host mode.
    EXPECT_EQ(hostRint(nullptr, 2.5), mode == FE_UPWARD ? 3.0 : 2.0);
  }
  std::fesetround(FE_TONEAREST);
}

TEST(HostMath, WrappersCallTheLibraryAndCanBeReplaced) {
  EXPECT_EQ(hostSqrt(nullptr, 2.25), 1.5);
  EXPECT_EQ(hostScalbn(nullptr, 3.0, 4), 48.0);
  int exponent = 0;
  EXPECT_EQ(hostFrexp(nullptr, 48.0, &exponent), 0.75);
  EXPECT_EQ(exponent, 6);
  EXPECT_EQ(hostAtan2(nullptr, 0.0, -1.0), 3.141592653589793);
  {
    ScopedLink replaced(UtilitiesLinks::hostSin, [](ThreadContext*, double x) { return x + 100.0; });
    EXPECT_EQ(hostSin(nullptr, 1.0), 101.0);
  }
  EXPECT_EQ(hostSin(nullptr, 0.0), 0.0);
}

}  // namespace
