#pragma once

#include <cstdint>

#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

// The switches of the emulated x86 processor. Their records are registered with the
// configuration front by the execution-state source file.

// X87_PRECISION_TYPE, the precision of x87 arithmetic, is defined with the compatibility
// tag, whose initial form reads it.
// With 64BIT_PLUS precision, 1 selects a separate handling of integer loads (FILD).
extern std::uint32_t X87_FILD_MODE;
// 0 "OFF", 1 "EXACT", 2 "EXPONENT"; nothing reads it.
extern std::uint32_t X87_80BIT_CONST_TO_DOUBLE_MODE;
// Which instruction set extensions the emulated processor has (SSE_ENABLED is defined with
// the run-mode words, since translated code keeps the XMM registers pinned by it).
extern bool MMX_ENABLED;
extern bool SSE2_ENABLED;

inline bool isX87Precision80Bit() { return (X87_PRECISION_TYPE & 1) != 0; }
inline bool isX87Precision64BitPlus() { return (X87_PRECISION_TYPE & 2) != 0; }
