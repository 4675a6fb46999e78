#pragma once

#include <cstdint>

#include "softFloat/SoftFloatTypes.h"

// The x87's built-in constants (FLD1, FLDZ, FLDL2T, FLDL2E, FLDPI, FLDLG2, FLDLN2). The
// processor holds each with more bits than a register takes and rounds it to 64 in the
// direction the rounding control names: `nearest` is the value rounded to nearest and
// `exactSide` where the exact value lies from it (+1 above, -1 below, 0 exact). Every one is
// positive, so rounding toward zero rounds down, and no step carries out of the significand.
struct X87Constant80 {
  floatx80 nearest;
  std::int32_t exactSide;
};

namespace x87constants {
constexpr X87Constant80 ONE{{0x8000000000000000ull, 0x3FFF}, 0};
constexpr X87Constant80 ZERO{{0, 0}, 0};
constexpr X87Constant80 LOG2_TEN{{0xD49A784BCD1B8AFEull, 0x4000}, +1};
constexpr X87Constant80 LOG2_E{{0xB8AA3B295C17F0BCull, 0x3FFF}, -1};
constexpr X87Constant80 PI{{0xC90FDAA22168C235ull, 0x4000}, -1};
constexpr X87Constant80 LOG10_TWO{{0x9A209A84FBCFF799ull, 0x3FFD}, -1};
constexpr X87Constant80 LN_TWO{{0xB17217F7D1CF79ACull, 0x3FFE}, -1};
}  // namespace x87constants

// Whether rounding control `control` (0 nearest, 1 down, 2 up, 3 toward zero) takes the
// constant one unit of its last place from `nearest`, toward the exact value's side.
constexpr bool x87ConstantSteps(const X87Constant80& constant, std::uint32_t control) {
  return constant.exactSide > 0 ? control == 2 : constant.exactSide < 0 && (control & 1) != 0;
}

// The constant as a load under rounding control `control` gives it.
constexpr floatx80 x87ConstantRounded(const X87Constant80& constant, std::uint32_t control) {
  return x87ConstantSteps(constant, control)
             ? floatx80{constant.nearest.low + static_cast<std::uint64_t>(static_cast<std::int64_t>(constant.exactSide)),
                        constant.nearest.high}
             : constant.nearest;
}
