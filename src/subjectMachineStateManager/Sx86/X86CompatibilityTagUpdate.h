#pragma once

#include <cstdint>

#include "translationDataManager/common/X86CompatibilityTag.h"

class ThreadContext;

// Settling a compatibility tag: a settled copy of `tag`, whose bits named by its pending
// update kind are recomputed from the register file (a thread context's register words)
// and whose kind is cleared.
// temp3's word when a segment-state settle (kind 3) is to take the direction flag from the
// register file too, as after IRET; the settle clears it.
constexpr std::uint32_t SETTLE_DIRECTION_TOO = 0x44460001;

void applyPendingTagUpdate(X86CompatibilityTag* out, const X86CompatibilityTag& tag, ThreadContext* context);
void applyPendingTagUpdateToRegisters(X86CompatibilityTag* out, const X86CompatibilityTag& tag,
                                      std::uint32_t* registers);
