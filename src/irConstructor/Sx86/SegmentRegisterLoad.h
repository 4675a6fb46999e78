#pragma once

#include <cstdint>

#include "irConstructor/Sx86/operands/X86OperandContext.h"
#include "irManager/common/Expression.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

// A write of segment register `segment` (0 ES ... 5 GS) with `selector`: the selector's
// RegisterID written, then the descriptor load planted. After checkSegmentRegisterLoad, a
// refused load leaves the selector, base and limit as they were.
void storeSegmentRegister(X86OperandContext* context, std::uint32_t segment, Expression* selector);

// Before the writes of an instruction that loads a data segment register or SS, which the
// platform may refuse: the descriptor lookup of the selector, whether the load is refused
// (its check word's trap for the segment) and the check planted at the block's end, which
// raises the fault at the instruction (temp3 the trap, temp4 the instruction's address). A
// null selector, which any data segment register takes, needs no check.
void checkSegmentRegisterLoad(X86OperandContext* context, std::uint32_t segment, Expression* selector);

// The value an instruction's write leaves: `value`, or `before` where its checked segment
// load is refused.
Expression* keptIfRefused(X86OperandContext* context, Expression* before, Expression* value);

// The descriptor load of a segment register write: the descriptor-table check of the
// selector, its base and limit written to the segment's base and limit words, temp1 := the
// segment register's RegisterID (0 for a refused load) and temp2 := the 32-bit flag of the
// check's word for CS and SS, else 1; for
// ES, CS, SS and DS the block ends after the instruction and the run loop completes the
// tag's segment bases from the thread (tag bits 16-17 = 3).
void plantSegmentRegisterLoad(X86OperandContext* context, std::uint32_t segment, Expression* selector);
