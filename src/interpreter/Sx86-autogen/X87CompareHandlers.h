// The x87 compares: into C0-C3 (FCOM, FUCOM, FICOM and their popping forms, FCOMPP,
// FUCOMPP, FTST) and into EFLAGS (FCOMI, FUCOMI and their popping forms), each in a double
// body and an 80-bit body chosen by the running tag's 80-bit bit.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X87HandlerAccess.h"

namespace x87compare {

using namespace x87handlers;

// Against the operand object (FCOM, FUCOM and their popping forms), against ST(1) without
// one (FCOMPP, and FUCOMPP, which has no register-empty rule), and against +0 (FTST).
enum CompareForm { AGAINST_OPERAND, AGAINST_ST1, AGAINST_ST1_UNORDERED, AGAINST_ZERO };

// A NaN for the register-empty rule: exponent 0x7FFF with any of significand bits 0-62 set.
inline bool isNaN(floatx80 value) {
  return (value.high & 0x7FFF) == 0x7FFF && (value.low & 0x7FFFFFFFFFFFFFFFULL) != 0;
}

// The register-empty rule of the 80-bit compares of registers: with a NaN among the two
// values, the unordered codes and "fpIE", and the stack-fault bit when either register was
// empty (an empty register reads as the indefinite value, a NaN, so it always comes here).
inline void registerEmptyRule(X86InterpreterCommon* x87, floatx80 a, floatx80 b, bool anyEmpty) {
  if (!isNaN(a) && !isNaN(b)) return;
  x87->setX87ConditionCodes(1, 1, 0, 1);
  x87->writeRegister(REG_FPIE, 1);
  if (anyEmpty) x87->runningTag |= X86CompatibilityTag::X87_STACK_FAULT;
}

// FCOM, FUCOM, FICOM and their popping forms, FCOMPP, FUCOMPP and FTST: C3-C0 from the
// relation of ST(0) and the other value; POPS pops follow. The double body changes only
// the condition codes (and "fpDE"); the 80-bit body records NaN operands in "fpIE" and,
// through the register-empty rule, empty registers in the stack-fault bit.
template <CompareForm FORM, std::uint32_t POPS, typename Operands>
void compare(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  X86InterpreterCommon* x87 = delegate->interpreter;
  SoftFloatStatus status = statusRecord(x87, false);
  bool emptyTop = topEmpty(x87);
  std::uint8_t emptyOther = 0;
  if (extendedMode(x87)) {
    floatx80 a = x87->getX87ST0Extended();
    floatx80 b = {0, 0};
    if (FORM == AGAINST_OPERAND) {
      operands->getExtended(&b, &status, &emptyOther);
      x87->flagUnorderedExtendedCompare(a, b);
      if (operands->getKind() == KIND_REGISTER) registerEmptyRule(x87, a, b, emptyTop || emptyOther != 0);
    } else if (FORM == AGAINST_ST1 || FORM == AGAINST_ST1_UNORDERED) {
      emptyOther = (x87->runningTag & x87::validBit(x87::physical(x87->runningTag, 1))) == 0;
      b = x87->getX87STExtended(1);
      if (FORM == AGAINST_ST1) registerEmptyRule(x87, a, b, emptyTop || emptyOther != 0);
    } else {
      registerEmptyRule(x87, a, b, emptyTop);
    }
    x87->compareExtendedToConditionCodes(a, b, &status);
  } else {
    double a = x87->getX87ST0Double();
    double b = 0;
    if (FORM == AGAINST_OPERAND) {
      operands->getDouble(&b, &status, &emptyOther);
    } else if (FORM != AGAINST_ZERO) {
      b = x87->getX87STDouble(1);
    }
    x87->compareDoubleToConditionCodes(a, b);
  }
  pop(x87, POPS);
  advance(delegate, operands);
}

// FCOMI, FUCOMI and their popping forms: ZF, PF and CF from the relation of ST(0) and
// ST(i), OF, SF and AF cleared; unordered also sets "fpIE".
template <bool POP, typename Operands>
void compareToFlags(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  X86InterpreterCommon* x87 = delegate->interpreter;
  std::uint32_t i = stackIndex(operands);
  if (extendedMode(x87)) {
    SoftFloatStatus status = statusRecord(x87, false);
    x87->compareExtendedToEflags(x87->getX87ST0Extended(), x87->getX87STExtended(i), &status);
  } else {
    x87->compareDoubleToEflags(x87->getX87ST0Double(), x87->getX87STDouble(i));
  }
  if (POP) pop(x87, 1);
  advance(delegate, operands);
}

}  // namespace x87compare
