// IR values of x86 operations that the flag readers and the builders share: shifts,
// rotates and double shifts, the decimal adjust of AL and the ARPL result. Each builds one
// 32-bit value through the folding builders; narrower results are cut by the caller's
// store. Lazy kinds name the operations (see X86LazyState.h).
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irManager/common/IR.h"

// SHL, SHR and SAR by (count and 31); null for another kind.
Expression* shiftValue(IR* ir, Expression* count, Expression* value, std::uint32_t kind);
// ROL and ROR of the value (zero-extended to size) by (count and (size - 1)); null for
// another kind.
Expression* rotateValue(IR* ir, Expression* count, Expression* value, std::uint32_t size, std::uint32_t kind);
// RCL and RCR through the 0/1 carry by (count and 31) modulo (size + 1).
Expression* rotateThroughCarry(IR* ir, Expression* count, Expression* value, Expression* carry, std::uint32_t size,
                               std::uint32_t kind);
// SHLD and SHRD by (count and 31): the destination with the source's bits shifted in. A
// count of 0 gives the destination; a 16-bit shift by 16 gives the source.
Expression* shiftDoubleLeft(IR* ir, Expression* destination, Expression* source, Expression* count,
                            std::uint32_t size);
Expression* shiftDoubleRight(IR* ir, Expression* destination, Expression* source, Expression* count,
                             std::uint32_t size);
// DAA (kind 40) and DAS (41) of AL with the 0/1 flags AF and CF.
Expression* decimalAdjust(IR* ir, Expression* al, Expression* af, Expression* cf, std::uint32_t kind);
// The destination selector with its RPL raised to the source's.
Expression* arplResult(IR* ir, Expression* source, Expression* destination);

// LOCK-prefixed arithmetic of lazy kind 0-8 (SUB ADD AND OR XOR ADC SBB INC DEC) on the
// size-bit memory operand at address: the atomic node, whose value is the operand's old
// value; ADC and SBB add CF through the flag query. Null for another kind.
Expression* buildLockedArith(X86DataManagement* data, Expression* value, Expression* address, std::uint32_t kind,
                             std::uint32_t size);
// LOCK NEG (selector 23) and LOCK NOT (48) in place; null for another selector.
Expression* buildNegOrNot(IR* ir, Expression* address, std::uint32_t selector, std::uint32_t size);
// The target of a relative branch from next (the following instruction's address): with a
// 16-bit operand size the target wraps within 64 KiB, inside the code segment when its
// base may be non-zero (tag bit 45).
Expression* relativeBranchTarget(X86DataManagement* data, const X86DataManagement::Record* record, std::uint32_t next,
                                 std::int32_t displacement);
// The string index steps: ESI/EDI (address-size code 1) or SI/DI (2) move by the element
// size in bytes, down when the block's direction flag (tag bit 4) is set.
void advanceSourceIndex(X86DataManagement* data, std::uint32_t addressSizeCode, std::uint32_t elementSize);
void advanceDestinationIndex(X86DataManagement* data, std::uint32_t addressSizeCode, std::uint32_t elementSize);
// EDI (DI) first, then ESI (SI).
void advanceStringIndices(X86DataManagement* data, std::uint32_t addressSizeCode, std::uint32_t elementSize);
