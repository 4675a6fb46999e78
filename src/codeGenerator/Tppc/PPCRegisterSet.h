#pragma once

#include <cstdint>

// A host register number: 0-31 the general registers r0-r31, 32-63 the floating-point
// registers f0-f31, 64-95 the vector registers v0-v31, 96-103 the condition-register fields
// cr0-cr7, 104 no register. A 5-bit register field of an instruction takes its low five
// bits; searches that find nothing give -1.
typedef std::int16_t TRegID;
constexpr TRegID FIRST_FPR = 32;
constexpr TRegID FIRST_VR = 64;
constexpr TRegID FIRST_CR = 96;
constexpr TRegID NO_HOST_REGISTER = 104;

// Register roles of translated code: the generators' scratch, the stack, the TOC, the
// block at entry, the thread context, the far-branch and call scratch, the thread pointer.
constexpr TRegID R0 = 0, R1 = 1, R2 = 2, R3 = 3, R4 = 4, R11 = 11, R13 = 13;

// The BO fields of the conditional branches the back end plants: branch if the condition bit
// is set (beq) or clear (bne); the condition bit of cr0's EQ.
constexpr std::uint32_t BRANCH_IF_TRUE = 12, BRANCH_IF_FALSE = 4, CR0_EQ = 2;

// The low five bits of a register number: what an instruction's register field holds.
constexpr std::uint32_t field5(TRegID r) { return static_cast<std::uint32_t>(r) & 31; }

// A set of host registers: bit n of words[0] is register n (below 64), bit n - 64 of
// words[1] the rest.
struct PPCRegisterSet {
  std::uint64_t words[2];

  constexpr bool has(TRegID r) const { return r >= 0 && r < 128 && ((words[r / 64] >> (r % 64)) & 1) != 0; }
  constexpr PPCRegisterSet with(TRegID r) const {
    PPCRegisterSet set = *this;
    set.words[r / 64] |= std::uint64_t{1} << (r % 64);
    return set;
  }
  constexpr bool operator==(const PPCRegisterSet& other) const {
    return words[0] == other.words[0] && words[1] == other.words[1];
  }

  // The predefined sets, by index.
  enum Predefined {
    NO_REGISTERS = 0,
    GENERAL_REGISTERS = 1,            // r0-r31
    FLOATING_POINT_REGISTERS = 2,     // f0-f31
    VECTOR_REGISTERS = 3,             // v0-v31
    CONDITION_REGISTERS = 4,          // cr0-cr7
    ALL_REGISTERS = 5,                // every register 0-103
    VOLATILE_REGISTERS = 6,           // r3-r13 and f1-f13
    CALL_OUT_PRESERVED_REGISTERS = 7  // r0, r1, r2, r4, r11, r13, cr0 and cr1
  };
  static const PPCRegisterSet& predefined(Predefined index);
};

// Registers lo..hi inclusive.
constexpr PPCRegisterSet registerRange(TRegID lo, TRegID hi) {
  PPCRegisterSet set{{0, 0}};
  for (TRegID r = lo; r <= hi; ++r) set = set.with(r);
  return set;
}

inline const PPCRegisterSet& noRegisters() { return PPCRegisterSet::predefined(PPCRegisterSet::NO_REGISTERS); }
inline const PPCRegisterSet& volatileRegisters() {
  return PPCRegisterSet::predefined(PPCRegisterSet::VOLATILE_REGISTERS);
}
// Registers a call out of translated code keeps: built on first use.
inline const PPCRegisterSet& callOutPreservedRegisters() {
  return PPCRegisterSet::predefined(PPCRegisterSet::CALL_OUT_PRESERVED_REGISTERS);
}
