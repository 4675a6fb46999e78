// The steps the integer builders share: the first operand's value, the lazy entry of an
// instruction, the LOCK path of a read-modify-write; and the two patterns of the integer
// builders: the two-operand arithmetic and logic instructions (ADD ... CMP, AND ... TEST)
// and the one-operand INC, DEC, NEG and NOT.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "irConstructor/Sx86/operands/X86IROperandHandler.h"

namespace integerbuilders {

// Whether the instruction carries LOCK.
bool locked(const X86IROperandHandler* handler);
// The value of the first operand (descriptor 0) at `bits`: its register view, or a load
// from its segment-based address.
Expression* readFirstOperand(X86IROperandHandler* handler, std::uint32_t bits);
// The source (the handler's value) and the first operand's value at `bits`.
void readOperands(X86IROperandHandler* handler, std::uint32_t bits, Expression** source, Expression** destination);
// readOperands of an Eb,Ib form.
void loadEbIbOperands(X86IROperandHandler* handler, Expression** source, Expression** destination);

// The instruction's lazy entry: the destination's value before the operation as A, the
// source as B, no C; the entry's size is descriptor 0's.
void recordLazyFlags(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, Expression* source,
                     Expression* destination, std::uint32_t kind);
// The same with the one operand A.
void recordLazyFlagsUnary(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, Expression* value,
                          std::uint32_t kind);

// The same with three operands: A the destination before, B the source, C the third value
// (the double shifts' bits shifted in, AAD's AH).
void recordLazyFlagsTernary(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, Expression* source,
                            Expression* destination, Expression* third, std::uint32_t kind);
// Descriptor 0 as the byte register `number` (0 AL, 4 AH), the other two empty: the entry
// of an instruction on a fixed byte register.
void describeByteRegister(X86IROperandHandler* handler, std::uint32_t number);

// The LOCK path of an instruction whose first operand is the ModRM operand: decoded (the
// immediate read too), a register operand plants the illegal instruction and gives null;
// memory takes the fault point and gives the operand's segment-based address.
Expression* lockedAddress(X86VoskIRDelegate* delegate, X86IROperandHandler* handler);
// The locked read-modify-write of lazy kind 0-8 with source (read after the decode): the
// memory's old value, or null when the instruction became illegal.
Expression* lockedReadModifyWrite(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, Expression* source,
                                  std::uint32_t kind, std::uint32_t bits);

// The two-operand instructions of lazy kind 0-6 (SUB ADD AND OR XOR ADC SBB); COMPARE
// (CMP, TEST) only reads and records.
Expression* binaryValue(X86VoskIRDelegate* delegate, std::uint32_t kind, Expression* destination, Expression* source);
void binaryOperation(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, std::uint32_t kind, bool compare,
                     std::uint32_t bits);

enum UnaryOperation : std::uint32_t { UNARY_INC, UNARY_DEC, UNARY_NEG, UNARY_NOT };

// INC, DEC, NEG and NOT: the new value written back, and a lazy entry for all but NOT (INC
// and DEC leave CF to the entry beneath). The handler's first operand is the ModRM operand,
// or with `opcodeRegister` the register the opcode names (under LOCK illegal).
void unaryOperation(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, UnaryOperation operation,
                    std::uint32_t bits, bool opcodeRegister);

}  // namespace integerbuilders
