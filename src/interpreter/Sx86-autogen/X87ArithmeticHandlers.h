// The x87 arithmetic, FCMOVcc and FXCH. Every handler runs one of two bodies, chosen by
// the running tag's 80-bit bit: host doubles in the double slots, or the software floatx80
// routines in the 80-bit slots. An empty register reads as the indefinite value of the
// mode; a result computed from one is stored, but the destination keeps its valid or empty
// state.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X87HandlerAccess.h"
#include "softFloat/SoftFloatArithmetic.h"

namespace x87arithmetic {

using namespace x87handlers;

// The operation of an arithmetic handler, applied as f(a, b).
enum Operation { ADD, MULTIPLY, SUBTRACT, DIVIDE };
// Direct: a = ST(0), b = the operand. Reversed: a = the operand, b = ST(0).
enum Order { DIRECT, REVERSED };

constexpr std::uint32_t KIND_DESTINATION_REGISTER = 4;  // getKind of the ST(i),ST(0) forms

template <Operation OP>
double apply(double a, double b) {
  switch (OP) {
    case ADD:
      return a + b;
    case MULTIPLY:
      return a * b;
    case SUBTRACT:
      return a - b;
    default:
      return a / b;
  }
}

template <Operation OP>
floatx80 apply(floatx80 a, floatx80 b, SoftFloatStatus* status) {
  switch (OP) {
    case ADD:
      return floatx80_add(a, b, status);
    case MULTIPLY:
      return floatx80_mul(a, b, status);
    case SUBTRACT:
      return floatx80_sub(a, b, status);
    default:
      return floatx80_div(a, b, status);
  }
}

// FADD ... FDIVR and their popping forms: r = f(ST(0), src) or f(src, ST(0)), written to
// ST(i) when the operand is the destination register (kind 4), else to ST(0); then the
// popping forms pop. "x87_sfexc" receives the record's flags: in the double body only the
// operand conversion's, since host arithmetic records nothing.
template <Operation OP, Order ORDER, bool POP, typename Operands>
void arithmetic(Delegate* delegate, Operands* operands) {
  SoftFloatStatus status = statusRecord(delegate, true);
  bool validTop = topValid(delegate);
  std::uint8_t emptySource = 0;
  bool toOperand = operands->getKind() == KIND_DESTINATION_REGISTER;
  if (extendedMode(delegate)) {
    floatx80 a = topExtended(delegate), b;
    operands->getExtended(&b, &status, &emptySource);
    floatx80 r = ORDER == DIRECT ? apply<OP>(a, b, &status) : apply<OP>(b, a, &status);
    keepAccumulatedFlags(delegate, status);
    bool markValid = validTop && emptySource == 0;
    if (toOperand) {
      operands->setExtended(r, &status, markValid);
    } else {
      writeTopExtended(delegate, r, markValid);
    }
  } else {
    double a = topDouble(delegate), b = 0;
    operands->getDouble(&b, &status, &emptySource);
    double r = x87::withX87NaN(ORDER == DIRECT ? apply<OP>(a, b) : apply<OP>(b, a), a, b);
    keepAccumulatedFlags(delegate, status);
    bool markValid = validTop && emptySource == 0;
    if (toOperand) {
      operands->setDouble(r, &status, markValid);
    } else {
      writeTopDouble(delegate, r, markValid);
    }
  }
  if (POP) pop(delegate, 1);
  advance(operands);
}

// FCMOVcc: ST(0) := ST(i) when condition n of the condition table holds (B 2, NB 3, E 4,
// NE 5, BE 6, NBE 7, P 10, NP 11). An empty ST(i) moves the indefinite value and leaves
// ST(0) as valid or empty as it was.
template <std::uint32_t CONDITION, typename Operands>
void conditionalMove(Delegate* delegate, Operands* operands) {
  if (Delegate::conditionHolds(delegate->state, CONDITION)) {
    std::uint32_t i = stackIndex(operands);
    bool validSource = registerValid(delegate, i);
    X86InterpreterCommon* interpreter = delegate->interpreter;
    if (extendedMode(delegate)) {
      writeTopExtended(delegate, interpreter->getX87STExtended(i), validSource);
    } else {
      writeTopDouble(delegate, interpreter->getX87STDouble(i), validSource);
    }
  }
  advance(operands);
}

// FXCH ST(i): the two registers exchange their values; a register becomes valid when its
// partner was, and none becomes empty, so an empty partner gives the indefinite value. In
// double mode the exact-integer shadows travel with their values.
template <typename Operands>
void exchange(Delegate* delegate, Operands* operands) {
  std::uint32_t i = stackIndex(operands);
  if (i != 0) {
    ThreadContext* context = delegate->state->registers;
    std::uint64_t& tag = *delegate->tag;
    std::uint32_t p = x87::top(tag), q = x87::physical(tag, i);
    bool validTop = (tag & x87::validBit(p)) != 0, validOther = (tag & x87::validBit(q)) != 0;
    const IntegerShadow shadowTop = shadowOf(delegate, p), shadowOther = shadowOf(delegate, q);
    tag &= ~(x87::shadowBit(p) | x87::shadowBit(q));
    if (validOther) tag |= x87::validBit(p);
    if (validTop) tag |= x87::validBit(q);
    if (extendedMode(delegate)) {
      floatx80 a = validTop ? x87::readExtended(context, x87::extendedSlot(p)) : x87::EXTENDED_INDEFINITE;
      floatx80 b = validOther ? x87::readExtended(context, x87::extendedSlot(q)) : x87::EXTENDED_INDEFINITE;
      x87::writeExtended(context, x87::extendedSlot(p), b);
      x87::writeExtended(context, x87::extendedSlot(q), a);
    } else {
      double indefinite = x87::doubleOfBits(x87::DOUBLE_INDEFINITE);
      double a = validTop ? x87::readDouble(context, x87::doubleSlot(p)) : indefinite;
      double b = validOther ? x87::readDouble(context, x87::doubleSlot(q)) : indefinite;
      x87::writeDouble(context, x87::doubleSlot(p), b);
      x87::writeDouble(context, x87::doubleSlot(q), a);
      giveShadow(delegate, p, shadowOther);
      giveShadow(delegate, q, shadowTop);
    }
  }
  advance(operands);
}

}  // namespace x87arithmetic
