// The x87 compares: into C0-C3 (FCOM, FUCOM, FICOM and their popping forms, FCOMPP,
// FUCOMPP, FTST) and into EFLAGS (FCOMI, FUCOMI and their popping forms), each in a double
// body and an 80-bit body chosen by the running tag's 80-bit bit.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X87HandlerAccess.h"
#include "softFloat/X87OperandClass.h"

namespace x87compare {

using namespace x87handlers;

// Against the operand object (FCOM, FUCOM and their popping forms), against ST(1) without
// one (FCOMPP, and FUCOMPP, which has no register-empty rule), and against +0 (FTST).
enum CompareForm { AGAINST_OPERAND, AGAINST_ST1, AGAINST_ST1_UNORDERED, AGAINST_ZERO };

constexpr std::uint32_t KIND_REGISTER = 1;  // getKind of an ST(i) operand

// The register-empty rule of the 80-bit compares of registers: with a NaN among the two
// values, the unordered codes and "fpIE", and the stack-fault bit when either register was
// empty (an empty register reads as the indefinite value, a NaN, so it always comes here).
inline void registerEmptyRule(Delegate* delegate, floatx80 a, floatx80 b, bool anyEmpty) {
  if (classifyX87Operand(a) != x87ClassNaN && classifyX87Operand(b) != x87ClassNaN) return;
  delegate->interpreter->setX87ConditionCodes(1, 1, 0, 1);
  writeWord(delegate, REG_FPIE, 1);
  if (anyEmpty) *delegate->tag |= X86CompatibilityTag::X87_STACK_FAULT;
}

// FCOM, FUCOM, FICOM and their popping forms, FCOMPP, FUCOMPP and FTST: C3-C0 from the
// relation of ST(0) and the other value; POPS pops follow. The double body changes only
// the condition codes (and "fpDE"); the 80-bit body records NaN operands in "fpIE" and,
// through the register-empty rule, empty registers in the stack-fault bit.
template <CompareForm FORM, std::uint32_t POPS, typename Operands>
void compare(Delegate* delegate, Operands* operands) {
  X86InterpreterCommon* interpreter = delegate->interpreter;
  SoftFloatStatus status = statusRecord(delegate, false);
  bool emptyTop = !topValid(delegate);
  std::uint8_t emptyOther = 0;
  if (extendedMode(delegate)) {
    floatx80 a = topExtended(delegate), b = {0, 0};
    if (FORM == AGAINST_OPERAND) {
      operands->getExtended(&b, &status, &emptyOther);
      interpreter->flagUnorderedExtendedCompare(a, b);
      if (operands->getKind() == KIND_REGISTER) registerEmptyRule(delegate, a, b, emptyTop || emptyOther != 0);
    } else if (FORM == AGAINST_ST1 || FORM == AGAINST_ST1_UNORDERED) {
      emptyOther = !registerValid(delegate, 1);
      b = interpreter->getX87STExtended(1);
      if (FORM == AGAINST_ST1) registerEmptyRule(delegate, a, b, emptyTop || emptyOther != 0);
    } else {
      registerEmptyRule(delegate, a, b, emptyTop);
    }
    interpreter->compareExtendedToConditionCodes(a, b, &status);
  } else {
    double a = topDouble(delegate), b = 0;
    if (FORM == AGAINST_OPERAND) {
      operands->getDouble(&b, &status, &emptyOther);
    } else if (FORM != AGAINST_ZERO) {
      b = interpreter->getX87STDouble(1);
    }
    interpreter->compareDoubleToConditionCodes(a, b);
  }
  pop(delegate, POPS);
  advance(operands);
}

// FCOMI, FUCOMI and their popping forms: ZF, PF and CF from the relation of ST(0) and
// ST(i), OF, SF and AF cleared; unordered also sets "fpIE".
template <bool POP, typename Operands>
void compareToFlags(Delegate* delegate, Operands* operands) {
  X86InterpreterCommon* interpreter = delegate->interpreter;
  std::uint32_t i = stackIndex(operands);
  if (extendedMode(delegate)) {
    SoftFloatStatus status = statusRecord(delegate, false);
    interpreter->compareExtendedToEflags(topExtended(delegate), interpreter->getX87STExtended(i), &status);
  } else {
    interpreter->compareDoubleToEflags(topDouble(delegate), interpreter->getX87STDouble(i));
  }
  if (POP) pop(delegate, 1);
  advance(operands);
}

}  // namespace x87compare
