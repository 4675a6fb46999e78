#pragma once

#include <cstdint>

#include "interpreter/Tppc/PPCTargetInterpreter.h"

// The condition-register fields of the image, shared by every instruction that sets one.
// Field f (0 to 7) is bits 4f to 4f+3 of the low word of the CR slot; within a field 8, 4, 2
// and 1 are LT, GT, EQ and SO. The slot's upper word is never touched.

constexpr std::uint32_t CR_LT = 8, CR_GT = 4, CR_EQ = 2, CR_SO = 1;

inline std::uint32_t crField(PPCTargetInterpreter* interpreter, unsigned field) {
  return static_cast<std::uint32_t>(interpreter->crSlot() >> (28 - 4 * (field & 7))) & 15;
}

inline void setCrField(PPCTargetInterpreter* interpreter, unsigned field, std::uint32_t value) {
  const unsigned shift = 28 - 4 * (field & 7);
  interpreter->crSlot() =
      (interpreter->crSlot() & ~(std::uint64_t{15} << shift)) | std::uint64_t{value & 15} << shift;
}

// A compare's field: LT, GT or EQ, with XER's SO copied.
inline std::uint32_t compareField(PPCTargetInterpreter* interpreter, bool lower, bool higher) {
  const std::uint32_t order = lower ? CR_LT : higher ? CR_GT : CR_EQ;
  return order | ((interpreter->xerSlot() & PPCTargetInterpreter::XER_SO) != 0 ? CR_SO : 0);
}

// CR field 0 from a 64-bit result compared with 0 as the processor does in 64-bit mode,
// with XER's SO.
inline void setCr0FromResult(PPCTargetInterpreter* interpreter, std::uint64_t result) {
  const std::int64_t value = static_cast<std::int64_t>(result);
  setCrField(interpreter, 0, compareField(interpreter, value < 0, value > 0));
}

// CR field 0 as the processor set it (the field 0 bits of `cr`).
inline void setCr0FromProcessor(PPCTargetInterpreter* interpreter, std::uint32_t cr) {
  setCrField(interpreter, 0, cr >> 28);
}
