#pragma once

#include <cstdint>

#include "irManager/common/Expression.h"
#include "irConstructor/Sx86/X86OperandContext.h"

// A write of segment register `segment` (0 ES ... 5 GS) with `selector`: the selector's
// RegisterID written, then the descriptor load planted.
void storeSegmentRegister(X86OperandContext* context, std::uint32_t segment, Expression* selector);

// The descriptor load of a segment register write: temp1 := the segment register's
// RegisterID and temp2 := 1 for the run-time lookup; for ES, CS, SS and DS the block ends
// after the instruction and the run loop completes the tag's segment bases from the thread
// (tag bits 16-17 = 3). The run-time descriptor lookup that sets the segment's base and
// limit words is not planted yet.
void plantSegmentRegisterLoad(X86OperandContext* context, std::uint32_t segment, Expression* selector);
