#pragma once

#include "x86Facts/MmxLaneRules.h"

class ThreadContext;

// The MMX substitute library: one run-time routine per packed-integer MMX operation, of the
// form of the other substitutes. Each reads its first operand (the destination's old
// value) from mmxtemp0 and its second (the source, or the whole 64-bit count of a shift)
// from mmxtemp1, and writes the result to the MMX register numbered by temp1 (its low three
// bits). The MMX builders compute these operations inline; the library is the reference
// form of each lane rule, computed by the same rules as the run-time helpers.
#define MMX_SUBSTITUTE_DECLARE(stem, rule) void subst_##stem(ThreadContext* context);
MMX_LANE_INSTRUCTIONS(MMX_SUBSTITUTE_DECLARE)
#undef MMX_SUBSTITUTE_DECLARE
