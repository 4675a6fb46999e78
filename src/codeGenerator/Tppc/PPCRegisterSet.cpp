/*
 * Serves the predefined register sets by reference, from a constant table or a set built on first
 * use.
 */
#include "codeGenerator/Tppc/PPCRegisterSet.h"

namespace {

// Row order must follow the Predefined values, which index it directly.
constexpr PPCRegisterSet CONSTANT_SETS[] = {
    {{0, 0}},
    registerRange(0, 31),
    registerRange(FIRST_FPR, FIRST_FPR + 31),
    registerRange(FIRST_VR, FIRST_VR + 31),
    registerRange(FIRST_CR, FIRST_CR + 7),
    registerRange(0, FIRST_CR + 7),
    PPCRegisterSet{registerRange(3, 13).words[0] | registerRange(FIRST_FPR + 1, FIRST_FPR + 13).words[0], 0},
};

// r0-r2, r4, r11, r13, cr0 and cr1, taken by walking every register number once.
PPCRegisterSet buildCallOutPreserved() {
  PPCRegisterSet set{{0, 0}};
  for (TRegID r = 0; r < NO_HOST_REGISTER; ++r) {
    // cr0 is register 96, so it lands in bit 32 of words[1].
    if (r <= R2 || r == R4 || r == R11 || r == R13 || r == FIRST_CR || r == FIRST_CR + 1) set = set.with(r);
  }
  return set;
}

}  // namespace

const PPCRegisterSet& PPCRegisterSet::predefined(Predefined index) {
  // Must come before the table lookup: index 7 lies past the last row, 6.
  if (index == CALL_OUT_PRESERVED_REGISTERS) {
    static const PPCRegisterSet callOutPreserved = buildCallOutPreserved();
    return callOutPreserved;
  }
  return CONSTANT_SETS[index];
}
