// The x87 compares into the condition codes (FCOM, FUCOM and their pop forms, FTST) and into
// EFLAGS (FCOMI, FUCOMI and their pop forms), and the conditional moves. In the
// double model, with the compare node generated, a compare leaves its operands in the lazy
// compare slots; otherwise it calls the form's substitute routine, in either model. The
// generated builder definitions (irfamilies/x87compare.py) call these.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"

namespace irx87 {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;

// What ST(0) is compared with.
enum CompareWith : std::uint32_t { OPERAND, SECOND, ZERO };

// ST(0) against the operand, ST(1) or +0.0, then `pops` pops.
void compare(Delegate* delegate, Operands* handler, CompareWith with, std::uint32_t pops);

// ST(0) against ST(i) into ZF, PF and CF (OF, SF and AF cleared), then a pop with `pop`. In
// the double model the compare's code stands as the lazy flags' operand; unordered also sets
// "fpIE".
void compareToFlags(Delegate* delegate, Operands* handler, bool pop);

// The flag condition of an FCMOVcc form.
enum MoveCondition : std::uint32_t { BELOW, EQUAL, BELOW_OR_EQUAL, UNORDERED };
// ST(i) into ST(0) when the condition (or, with `negated`, its complement) holds.
void conditionalMove(Delegate* delegate, Operands* handler, MoveCondition condition, bool negated);

}  // namespace irx87
