#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/PPCRegisterSet.h"

// Which subject registers live in fixed host registers while translated code runs, as the
// pinned-register table has them: EAX..EDI in r24-r31 and fp0..fp7 in f24-f31 always;
// xmm0..xmm7 in v24-v31 and their low doubles (xmm0_fp_l..xmm7_fp_l) in f16-f23 only while
// SSE_ENABLED is set. Host registers are numbered 0-31 general, 32-63 floating-point, 64-95
// vector, 96-103 the condition-register fields and 104 no register.

// The number that stands for no host register.
constexpr std::int32_t NO_TARGET_REGISTER_ID = 104;
// The answer of the maps for a register that has no counterpart.
constexpr std::int32_t UNMAPPED_REGISTER = -1;

// The fixed host register of a subject register (a RegisterID), or -1.
std::int32_t getTargetRegisterForSubjectRegister(std::uint32_t subjectRegister);
// The subject register a host register holds in translated code, or -1.
std::int32_t getSubjectRegisterForTargetRegister(std::int32_t hostRegister);
// Every host register that holds a subject register, as getSubjectRegisterForTargetRegister
// answers: the allocator keeps them from other values at every block's start.
PPCRegisterSet getPinnedTargetRegisters();
std::int32_t getNoTargetRegister();
// True exactly for 104 (so not for -1, the maps' answer).
bool isNoTargetRegister(std::int32_t hostRegister);

// The operand slots of the SIMD run-time helpers: slot 0 is mmxop0, slot 1 mmxop1.
constexpr unsigned SIMD_OPERAND_SLOTS = 2;
extern const std::uint32_t simdOperandSlot[SIMD_OPERAND_SLOTS];
// The doubleword that starts at the register-file word of operand slot `slot` (0 or 1),
// reversed as a whole when the register file is byte-swapped.
void readSimdOperand(std::uint64_t* destination, const std::uint32_t* registerFile, unsigned slot);
