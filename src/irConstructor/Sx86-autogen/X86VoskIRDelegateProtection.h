// The far-pointer loads and the protection-model instructions user code may run: LDS, LES,
// LSS, LFS and LGS, BOUND, LAR, VERR, VERW and ARPL. The generated builder definitions
// (irfamilies/protection.py) call these with the delegate and the operand handler.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"

namespace irprotection {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;

// LDS ... LGS Gv,Mp of BITS-bit offsets: the offset and the selector after it loaded, the
// segment register `segment` loaded with the selector, the G register with the offset. A
// register operand is illegal.
void loadFarPointer(Delegate* delegate, Operands* handler, std::uint32_t segment, std::uint32_t bits);
// BOUND Gv,Ma: temp1 the index, temp2 and temp3 the bounds (sign-extended from 16 bits for
// the word form), temp4 the instruction's address, subst_Bound planted. A register operand
// is illegal.
void checkBounds(Delegate* delegate, Operands* handler, std::uint32_t bits);
// LAR Gv,Ew: temp1 3, temp2 the selector, temp3 the G register, temp4 the size code (2 word,
// 1 doubleword), subst_loadSegmentAccessRights planted, the flags rectified.
void loadAccessRights(Delegate* delegate, Operands* handler, std::uint32_t sizeCode);
// VERR (write 0) and VERW (write 1) of the Ew selector.
void verifySegment(Delegate* delegate, Operands* handler, std::uint32_t write);
// The shared body of VERR and VERW: temp1 3, temp2 the selector, temp3 the mode,
// subst_verifySegmentAccess planted, the flags rectified.
void plantVerifySegmentAccess(Delegate* delegate, Operands::Record* record, Expression* selector, std::uint32_t write);
// ARPL Ew,Gw: the destination's RPL raised to the source's, written back in any case; ZF
// by the lazy kind of ARPL.
void adjustRequestedPrivilege(Delegate* delegate, Operands* handler);

}  // namespace irprotection
