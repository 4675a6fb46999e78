#pragma once

#include <cstdint>

#include "translationDataManager/common/X86CompatibilityTag.h"

class ThreadContext;

// Settling a compatibility tag: a settled copy of `tag`, whose bits named by its pending
// update kind are recomputed from the register file (a thread context's register words)
// and whose kind is cleared.
void applyPendingTagUpdate(X86CompatibilityTag* out, const X86CompatibilityTag& tag, ThreadContext* context);
void applyPendingTagUpdateToRegisters(X86CompatibilityTag* out, const X86CompatibilityTag& tag,
                                      std::uint32_t* registers);
