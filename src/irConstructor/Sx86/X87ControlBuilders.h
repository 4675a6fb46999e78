// The x87 builders that manage the unit: FNINIT, FNCLEX, FLDCW, FNSTCW, FNSTSW, FLDENV,
// FRSTOR, FNSAVE, FNSTENV, FINCSTP, FDECSTP, FFREE, FFREEP, FNOP and FWAIT. TOP and the
// valid bits live in the tag; the control word in "fpcw", whose rounding control the host
// follows only where a rounding-mode change is planted (those builders are left to the
// interpreter until the change is generated); the environment's TOP and tag word become
// the tag's again through the successor's refresh from the registers. The generated builder
// definitions (irfamilies/x87control.py) call these.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"

namespace irx87 {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;

void initialise(Delegate* delegate, Operands* handler);
void clearExceptions(Delegate* delegate, Operands* handler);
void loadControlWord(Delegate* delegate, Operands* handler);
void storeControlWord(Delegate* delegate, Operands* handler);
void storeStatusWord(Delegate* delegate, Operands* handler);
// FLDENV (restore false) and FRSTOR.
void loadEnvironment(Delegate* delegate, Operands* handler, bool restore);
// FNSAVE (save true) and FNSTENV.
void storeEnvironment(Delegate* delegate, Operands* handler, bool save);
// FINCSTP (step 1) and FDECSTP (step 7).
void stepTop(Delegate* delegate, Operands* handler, std::uint32_t step);
// FFREE, and FFREEP with pop: ST(0) freed as well and TOP advanced, with no stack fault.
void freeRegister(Delegate* delegate, Operands* handler, bool pop);
// FNOP and FWAIT: the common start only.
void nothing(Delegate* delegate, Operands* handler);

// The block ends after the instruction being built, and its successor is found with TOP, the
// valid bits and the stack fault of its tag rebuilt from "fp_stack_top", "fptag" and "fpSF"
// as the block leaves them. The exact-integer marks of the physical registers in `dropped`
// (a mask by register) go.
void endThroughRefreshedStack(Delegate* delegate, std::uint32_t dropped);

}  // namespace irx87
