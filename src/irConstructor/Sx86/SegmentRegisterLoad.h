#pragma once

#include <cstdint>

#include "irManager/common/Expression.h"
#include "irConstructor/Sx86/X86OperandContext.h"

// A write of segment register `segment` (0 ES ... 5 GS) with `selector`: the selector's
// RegisterID written, then the descriptor load planted.
void storeSegmentRegister(X86OperandContext* context, std::uint32_t segment, Expression* selector);

// The descriptor load of a segment register write: the descriptor-table check of the
// selector, its base and limit written to the segment's base and limit words, temp1 := the
// segment register's RegisterID and temp2 := the check's word for CS and SS, else 1; for
// ES, CS, SS and DS the block ends after the instruction and the run loop completes the
// tag's segment bases from the thread (tag bits 16-17 = 3).
void plantSegmentRegisterLoad(X86OperandContext* context, std::uint32_t segment, Expression* selector);
