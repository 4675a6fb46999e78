// The two x87 register models as the substitute routines compute in them, so that the
// routines whose steps are the same in both (arithmetic, compares, loads, stores and moves)
// are written once over the model: its value type, its slots, its four operations and its
// conversions of memory operands.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/SubstituteMemory.h"
#include "irConstructor/Sx86/x87/X87SubstituteSupport.h"
#include "softFloat/SoftFloatArithmetic.h"
#include "softFloat/SoftFloatComparisons.h"
#include "softFloat/SoftFloatConversions.h"
#include "softFloat/X87OperandClass.h"
#include "softFloat/X87SpecialOperands.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "x86Facts/X87ConstantTable.h"

namespace x87substitute {

enum Operation { ADD, SUBTRACT, MULTIPLY, DIVIDE };
// A memory operand's format: 64-bit and 32-bit real, 32-bit and 16-bit integer.
enum MemoryFormat { REAL64, REAL32, INTEGER32, INTEGER16 };

std::uint32_t argument(ThreadContext* context, RegisterID id);

// The 80-bit model: floatx80 slots, soft-float arithmetic under the call's record.
struct Extended {
  typedef floatx80 Value;
  static constexpr bool EXTENDED = true;
  // Entry i of the constants (1.0, +0.0, log2(10), log2(e), pi, ln(2), log10(2), ...).
  static Value constant(std::uint32_t i) { return x87ExtendedConstantTable[i]; }
  // A register as a save area's 80-bit image, and back.
  static floatx80 image(Value value, SoftFloatStatus*) { return value; }
  static Value ofImage(floatx80 image) { return image; }
  static Value read(ThreadContext* context, std::uint32_t p) { return readExtended(context, p); }
  static void write(ThreadContext* context, std::uint32_t p, Value value) { writeExtended(context, p, value); }
  static Value apply(Operation operation, Value a, Value b, SoftFloatStatus* record) {
    switch (operation) {
      case ADD:
        return floatx80_add(a, b, record);
      case SUBTRACT:
        return floatx80_sub(a, b, record);
      case MULTIPLY:
        return floatx80_mul(a, b, record);
      default:
        return floatx80_div(a, b, record);
    }
  }
  // The NaN of a result: the soft float's own rule.
  static Value withNaN(Value result, Value, Value) { return result; }
  static Value ofInteger(std::int32_t value) { return int32_to_floatx80(value); }
  static Value ofReal64(std::uint64_t bits, SoftFloatStatus* record) { return float64_to_floatx80(bits, record); }
  static Value ofReal32(std::uint32_t bits, SoftFloatStatus* record) { return float32_to_floatx80(bits, record); }
  static Value absolute(Value value) { return floatx80{value.low, std::uint16_t(value.high & 0x7FFF)}; }
  static Value negated(Value value) { return floatx80{value.low, std::uint16_t(value.high ^ 0x8000)}; }
  static Relation relation(Value a, Value b, SoftFloatStatus* record) {
    if (classifyX87Operand(a) == x87ClassNaN || classifyX87Operand(b) == x87ClassNaN) return UNORDERED;
    if (!floatx80_le(a, b, record)) return GREATER;
    return floatx80_lt(a, b, record) ? LESS : EQUAL;
  }
  static Relation eflagsRelation(Value a, Value b, SoftFloatStatus* record) {
    if (floatx80_lt(b, a, record)) return GREATER;
    if (floatx80_lt(a, b, record)) return LESS;
    return floatx80_eq(a, b, record) ? EQUAL : UNORDERED;
  }
  static void compare(ThreadContext* context, Value a, Value b) {
    SoftFloatStatus record = status(context, false);
    setCompareConditionCodes(context, relation(a, b, &record), true);
    if (classifyX87Operand(a) == x87ClassDenormal || classifyX87Operand(b) == x87ClassDenormal)
      setWord(context, REG_FPDE, 1);
  }
  static std::uint32_t examine(Value value) { return x87ExamineCodes(value); }
  static std::uint32_t sign(Value value) { return value.high >> 15; }
  static X87ExtractResult extract(Value value) { return x87Extract(value); }
};

// The host-double model: double slots, host arithmetic in the host's rounding mode (which
// follows the rounding control), NaN results as the x87 gives them.
struct Double {
  typedef double Value;
  static constexpr bool EXTENDED = false;
  static Value constant(std::uint32_t i) { return doubleOfBits(x87ConstantTable[i]); }
  static floatx80 image(Value value, SoftFloatStatus* record) { return float64_to_floatx80(bitsOfDouble(value), record); }
  // Rounded to nearest whatever the rounding control.
  static Value ofImage(floatx80 image) {
    SoftFloatStatus nearest = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
    return doubleOfBits(floatx80_to_float64(image, &nearest));
  }
  static Value read(ThreadContext* context, std::uint32_t p) { return readDouble(context, p); }
  static void write(ThreadContext* context, std::uint32_t p, Value value) { writeDouble(context, p, value); }
  static Value apply(Operation operation, Value a, Value b, SoftFloatStatus*) {
    switch (operation) {
      case ADD:
        return a + b;
      case SUBTRACT:
        return a - b;
      case MULTIPLY:
        return a * b;
      default:
        return a / b;
    }
  }
  static Value withNaN(Value result, Value a, Value b) { return withX87NaN(result, a, b); }
  static Value ofInteger(std::int32_t value) { return double(value); }
  static Value ofReal64(std::uint64_t bits, SoftFloatStatus*) { return doubleOfBits(bits); }
  static Value ofReal32(std::uint32_t bits, SoftFloatStatus* record) {
    return doubleOfBits(float32_to_float64(bits, record));
  }
  static Value absolute(Value value) { return doubleOfBits(bitsOfDouble(value) & ~(1ull << 63)); }
  static Value negated(Value value) { return doubleOfBits(bitsOfDouble(value) ^ (1ull << 63)); }
  static Relation eflagsRelation(Value a, Value b, SoftFloatStatus*) {
    if (a != a || b != b) return UNORDERED;
    return a > b ? GREATER : a < b ? LESS : EQUAL;
  }
  static void compare(ThreadContext* context, Value a, Value b) { compareDoubleToX87ConditionCodes(a, b, context); }
  static std::uint32_t examine(Value value) { return x87ExamineCodesDouble(value); }
  static X87DoubleExtractResult extract(Value value) { return x87ExtractDouble(value); }
  static std::uint32_t sign(Value value) { return std::uint32_t(bitsOfDouble(value) >> 63); }
};

// The memory operand at the address in "temp2", converted into the model.
template <class Model>
typename Model::Value memoryOperand(ThreadContext* context, MemoryFormat format, SoftFloatStatus* record) {
  std::uint64_t address = argument(context, REG_TEMP2);
  switch (format) {
    case REAL64:
      return Model::ofReal64(substituteReadMemory64(context, address), record);
    case REAL32:
      return Model::ofReal32(std::uint32_t(substituteReadMemory32(context, address)), record);
    case INTEGER32:
      return Model::ofInteger(std::int32_t(substituteReadMemory32(context, address)));
    default:
      return Model::ofInteger(std::int16_t(substituteReadMemory16(context, address)));
  }
}

// ST(d) := ST(d) op ST(s), or ST(s) op ST(d) when reversed; d in "temp2", s in "temp3".
template <class Model, Operation OPERATION, bool REVERSED>
void registerArithmetic(ThreadContext* context) {
  beginAtSafePoint(context);
  std::uint32_t top = argument(context, REG_TEMP1);
  std::uint32_t d = top + argument(context, REG_TEMP2), s = top + argument(context, REG_TEMP3);
  typename Model::Value destination = Model::read(context, d), source = Model::read(context, s);
  SoftFloatStatus record = status(context, true);
  // Of two NaNs the one nearer the stack top is passed on when they tie.
  bool destinationFirst = ((d - top) & 7) == 0;
  typename Model::Value near = destinationFirst ? destination : source, far = destinationFirst ? source : destination;
  typename Model::Value result;
  if (OPERATION == ADD || OPERATION == MULTIPLY) {
    result = Model::apply(OPERATION, near, far, &record);
  } else {
    result = REVERSED ? Model::apply(OPERATION, source, destination, &record)
                      : Model::apply(OPERATION, destination, source, &record);
  }
  Model::write(context, d, Model::withNaN(result, near, far));
  endAtSafePoint(context);
}

// ST(0) := ST(0) op M, or M op ST(0) when reversed.
template <class Model, Operation OPERATION, bool REVERSED, MemoryFormat FORMAT>
void memoryArithmetic(ThreadContext* context) {
  std::uint32_t top = argument(context, REG_TEMP1);
  SoftFloatStatus record = status(context, true);
  typename Model::Value operand = memoryOperand<Model>(context, FORMAT, &record);
  typename Model::Value value = Model::read(context, top);
  typename Model::Value result =
      REVERSED ? Model::apply(OPERATION, operand, value, &record) : Model::apply(OPERATION, value, operand, &record);
  Model::write(context, top, Model::withNaN(result, value, operand));
}

}  // namespace x87substitute

// Defines the routine of both models whose body is one template over the model.
#define VEXA_X87_MODEL_ROUTINE(name, ...)                                                 \
  void subst_##name(ThreadContext* context) { __VA_ARGS__<x87substitute::Double>(context); } \
  void subst80_##name(ThreadContext* context) { __VA_ARGS__<x87substitute::Extended>(context); }
