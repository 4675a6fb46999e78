// What the x87 substitute routines of both models share: their arguments in the register
// file, the x87 registers in their slots, the status record of a call, the safe-point
// bracket of the routines that touch only the register file, the push that FPTAN and
// FSINCOS make themselves, the status word, the compares into the condition codes and the
// partial remainder on a thread.
#pragma once

#include <cstdint>

#include "softFloat/SoftFloatTypes.h"
#include "softFloat/X87PartialRemainder.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "x86Facts/X87ConstantTable.h"

class ThreadContext;

// The safe-point service the register-only routines end with; a test may replace it.
namespace X87SubstituteLinks {
extern void (*serviceInterruptAtSafePoint)(SubjectExecutionState state, ThreadContext* context);
}

namespace x87substitute {

std::uint32_t word(ThreadContext* context, RegisterID id);
void setWord(ThreadContext* context, RegisterID id, std::uint32_t value);
// The x87 rounding control of "fpcw".
std::uint32_t roundingControl(ThreadContext* context);
// {0, "x87_sfexc", RC, the precision control of "fpcw" or 64 bits}; discarded after the call.
SoftFloatStatus status(ThreadContext* context, bool controlPrecision);

// Physical register p in 80-bit layout or as a double.
floatx80 readExtended(ThreadContext* context, std::uint32_t p);
void writeExtended(ThreadContext* context, std::uint32_t p, floatx80 value);
double readDouble(ThreadContext* context, std::uint32_t p);
void writeDouble(ThreadContext* context, std::uint32_t p, double value);

std::uint64_t bitsOfDouble(double value);
double doubleOfBits(std::uint64_t bits);

// Register-only routines: the in-safe-point flag on entry, the service at the end (it may
// not return).
void beginAtSafePoint(ThreadContext* context);
void endAtSafePoint(ThreadContext* context);

// FPTAN's and FSINCOS's push onto physical register p (TOP - 1): the tag's TOP becomes p
// and p valid, its exact-integer mark goes. A register that was valid is overflowed: the
// stack-fault bit is set and the value stored is the indefinite. Returns whether the
// register was free.
bool pushOnThreadTag(ThreadContext* context, std::uint32_t p);
// The x87 part of the thread's tag as FPTAN and FSINCOS leave it, pushed or not, in the
// words the successor's tag is rebuilt from: TOP in "fp_stack_top", each register's tag
// (0 valid, 3 empty) in "fptag" and the stack fault in "fpSF".
void publishThreadStack(ThreadContext* context);

// C3, C2, C1 and C0 into "fpc3" ... "fpc0".
void setConditionCodes(ThreadContext* context, std::uint32_t c3, std::uint32_t c2, std::uint32_t c1,
                       std::uint32_t c0);
// FCOMI's flags: OF, SF and AF cleared; ZF, PF and CF by the relation; unordered sets "fpIE".
enum Relation : std::uint32_t { GREATER = 0, LESS = 1, EQUAL = 2, UNORDERED = 3 };
void setCompareEflags(ThreadContext* context, Relation relation);
// The condition codes of FCOM for a relation (C1 cleared, as the x87 clears it), with
// "fpIE" for unordered when asked.
void setCompareConditionCodes(ThreadContext* context, Relation relation, bool unorderedIsInvalid);

// The environment's status word: "fpIE" in bit 0, the stack fault, the condition codes and
// TOP; `stackFault` as the caller knows it.
std::uint32_t environmentStatusWord(ThreadContext* context, std::uint32_t top, bool stackFault);
// The tag word of the valid mask in "fptag", each valid register by its contents in the
// model given.
std::uint32_t tagWord(ThreadContext* context, bool extended);
// The 28-byte environment at `address` for TOP (writeX87Environment).
void storeEnvironment(ThreadContext* context, std::uint32_t top, std::uint64_t address, bool extended);

// Packed BCD: the loaded value (the sign on the converted magnitude, so -0 stays -0) and
// the ten bytes of a rounded integer (the indefinite when it needs more than 18 digits).
floatx80 packedDecimalValue(const std::uint8_t bytes[10]);
void packedDecimalBytes(std::int64_t integer, bool negative, std::uint8_t bytes[10]);

// A conversion to a 64-bit integer whose invalid result becomes the integer indefinite.
std::int64_t extendedToInt64(floatx80 value, SoftFloatStatus* status);
std::int64_t doubleToInt64(double value, SoftFloatStatus* status);

}  // namespace x87substitute

// The x87 status word for TOP: "fpIE" in bit 0, "fpSF" in bit 6, C0 to C2 in bits 8 to 10,
// TOP in bits 11 to 13 and C3 in bit 14; reading it changes nothing.
std::uint32_t buildX87StatusWord(ThreadContext* context, std::uint32_t top);
// FCOM on doubles: C3, C2 and C0 by the relation of a to b, C1 cleared; a subnormal
// operand sets "fpDE". As the interpreter's double mode, a NaN sets no "fpIE".
void compareDoubleToX87ConditionCodes(double a, double b, ThreadContext* context);
// The partial remainder of st0 by st1 with the thread's rounding control; the condition
// codes go to the register file.
floatx80 doPartialRemainder(ThreadContext* context, floatx80 st0, floatx80 st1, PartialRemainderType type);

