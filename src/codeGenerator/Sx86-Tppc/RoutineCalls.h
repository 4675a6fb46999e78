#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/PPCRegisterSet.h"
#include "irManager/common/AbstractOperation.h"
#include "utilities/common/TargetAddress.h"

// The calls of a node's code into a run-time routine (through its function descriptor) whose
// one argument is the thread context: the operands are stored to slots of the context's
// register file, the call is bracketed by the register save and restore, and the results are
// loaded from other slots. The operands are stored before the save and the results loaded
// after the restore, so a result may be in an operand's register. One emitter per way of
// passing: the slots are written and read in the run's byte order; the routines reverse
// them in a big-endian run.

// Two MMX operands in mmxop0 and mmxop1; the result from mmxres.
void plantCallWithTwoMmxOperands(TargetAddress routine, TRegID result, TRegID a, TRegID b);
// An MMX operand in mmxop0 and the immediate (through r0) in mmxop1.
void plantCallWithMmxOperandAndImmediate(TargetAddress routine, TRegID result, TRegID a, std::uint64_t immediate);
// One MMX operand in mmxop0.
void plantCallWithOneMmxOperand(TargetAddress routine, TRegID result, TRegID a);
// PINSRW: the destination's old value in mmxres, the word's source in mmxop0, the word
// index in mmxop1.
void plantCallInsertingMmxWord(TargetAddress routine, TRegID result, TRegID destination, TRegID source,
                               std::uint64_t index);
// Two 80-bit operands (significand, sign-and-exponent word) in the A and B input slots; the
// 80-bit result's two halves from the output slots.
void plantCallWithTwoExtendedOperands(TargetAddress routine, TRegID significand, TRegID signAndExponent,
                                      TRegID a0, TRegID a1, TRegID b0, TRegID b1);
// One 80-bit operand in the A slots; a 64-bit result from the first output slot.
void plantCallWithExtendedOperand(TargetAddress routine, TRegID result, TRegID a0, TRegID a1);
// A 64-bit integer passed in r4 beside the context; the 80-bit result's halves.
void plantCallWithIntegerForExtended(TargetAddress routine, TRegID significand, TRegID signAndExponent, TRegID a);

// Two doubles in the A and B input slots; the double result from the first output slot.
void plantCallWithTwoDoubleOperands(TargetAddress routine, TRegID result, TRegID a, TRegID b);

// The general register of result k of a two-result node; r0 when nothing reads it.
TRegID halfRegister(AbstractOperation* node, unsigned k);

// The routine, or the internal error of a routine not bound (0).
TargetAddress boundRoutine(TargetAddress routine);

// The routines the 80-bit call nodes call (function descriptors), bound where the routines
// are; 0 until then.
struct ExtendedCallRoutines {
  TargetAddress fromInt64;
  TargetAddress toInt32;
  TargetAddress toInt64;
  TargetAddress add;
  TargetAddress subtract;
  TargetAddress multiply;
  TargetAddress divide;
  TargetAddress toSingle;
  TargetAddress toDouble;
  // FSCALE's cases its inline code leaves: the doubles in the A and B input slots, the
  // result in the output slot.
  TargetAddress scaleSlowPath;
};
extern ExtendedCallRoutines extendedCallRoutines;
