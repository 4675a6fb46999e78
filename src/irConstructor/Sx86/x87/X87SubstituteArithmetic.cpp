// The substitutes whose steps are the same in both models: the arithmetic in its register,
// real-memory and integer-memory forms, the compares into the condition codes or EFLAGS,
// FXAM, FXTRACT, the sign operations and the register moves.
#include "irConstructor/Sx86/x87/X87SubstituteModels.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"

namespace x87substitute {

// Operands arrive in temporary registers of the context, and their meaning depends on the routine:
// REG_TEMP2 is a stack index for FCOM ST(i) but the integer itself for FICOM.
std::uint32_t argument(ThreadContext* context, RegisterID id) { return word(context, id); }

}  // namespace x87substitute

using namespace x87substitute;

namespace {

// FCOM ST(0) with the second operand, given as a function of the context.
template <class Model>
void compareTop(ThreadContext* context, typename Model::Value b) {
  // ST(0) is the left operand; swapping the two would turn less into greater in the condition
  // codes.
  Model::compare(context, Model::read(context, argument(context, REG_TEMP1)), b);
}

template <class Model>
void compareRegister(ThreadContext* context) {
  beginAtSafePoint(context);
  std::uint32_t top = argument(context, REG_TEMP1);
  // TOP + i is passed on unreduced: TOP 6 and i 3 give 9, and wrapping that to register 1 is left
  // to Model::read.
  compareTop<Model>(context, Model::read(context, top + argument(context, REG_TEMP2)));
  endAtSafePoint(context);
}

// The memory operand is converted to the model's type as an argument, so that is finished before
// ST(0) is read or the comparison made.
template <class Model, MemoryFormat FORMAT>
void compareMemory(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  compareTop<Model>(context, memoryOperand<Model>(context, FORMAT, &record));
}

// For a second operand that is already a value of the model, such as FTST's zero; the caller
// computes b before the safe point begins.
template <class Model>
void compareValue(ThreadContext* context, typename Model::Value b) {
  beginAtSafePoint(context);
  compareTop<Model>(context, b);
  endAtSafePoint(context);
}

template <class Model>
void compareToEflags(ThreadContext* context) {
  beginAtSafePoint(context);
  std::uint32_t top = argument(context, REG_TEMP1);
  SoftFloatStatus record = status(context, false);
  // The relation goes to EFLAGS through setCompareEflags, where the other compares leave their
  // result to Model::compare.
  setCompareEflags(context, Model::eflagsRelation(Model::read(context, top),
                                                  Model::read(context, top + argument(context, REG_TEMP2)), &record));
  endAtSafePoint(context);
}

template <class Model>
void examine(ThreadContext* context) {
  beginAtSafePoint(context);
  typename Model::Value value = Model::read(context, argument(context, REG_TEMP1));
  std::uint32_t codes = Model::examine(value);
  // FXAM reports the class in C3, C2 and C0 and the sign in C1, so the three-bit code is split
  // around the sign: 3 (binary 011) passes 0, 1, sign, 1, which is infinity. The top bit is
  // shifted without a mask, so codes must not exceed 7.
  setConditionCodes(context, codes >> 2, (codes >> 1) & 1, Model::sign(value), codes & 1);
  endAtSafePoint(context);
}

// NEGATE is fixed at compile time and picks FCHS when true, FABS when false. ST(0) is rewritten in
// place.
template <class Model, bool NEGATE>
void changeSign(ThreadContext* context) {
  beginAtSafePoint(context);
  std::uint32_t top = argument(context, REG_TEMP1);
  typename Model::Value value = Model::read(context, top);
  Model::write(context, top, NEGATE ? Model::negated(value) : Model::absolute(value));
  endAtSafePoint(context);
}

// FXCH, FST ST(i), FLD ST(i) and FCMOVcc move whole slots, whatever the valid mask says.
template <class Model>
void exchange(ThreadContext* context) {
  beginAtSafePoint(context);
  std::uint32_t top = argument(context, REG_TEMP1), other = top + argument(context, REG_TEMP2);
  // Both values are read before either is written, otherwise the first write would destroy the one
  // still needed. With i = 0 both indices name one register, which gets its own value back.
  typename Model::Value a = Model::read(context, top), b = Model::read(context, other);
  Model::write(context, top, b);
  Model::write(context, other, a);
  endAtSafePoint(context);
}

template <class Model>
void storeRegister(ThreadContext* context) {
  beginAtSafePoint(context);
  std::uint32_t top = argument(context, REG_TEMP1);
  // Copies ST(0) without moving TOP, so a popping form needs its pop done outside this routine.
  Model::write(context, top + argument(context, REG_TEMP2), Model::read(context, top));
  endAtSafePoint(context);
}

// "temp1" the new TOP, ST(i) counted from the TOP before the push in "temp3".
template <class Model>
void loadRegister(ThreadContext* context) {
  beginAtSafePoint(context);
  // The index has to be added to the old TOP, because temp1 is already one lower: old TOP 5 and i
  // 2 read register 7 and write register 4. Counting from temp1 would read register 6, which was
  // ST(1).
  std::uint32_t source = argument(context, REG_TEMP2) + argument(context, REG_TEMP3);
  Model::write(context, argument(context, REG_TEMP1), Model::read(context, source));
  endAtSafePoint(context);
}

// Moves ST(i) to ST(0) when "temp3" is exactly 1.
template <class Model>
void conditionalMove(ThreadContext* context) {
  beginAtSafePoint(context);
  std::uint32_t top = argument(context, REG_TEMP1);
  // Any value but 1, even another nonzero one, leaves ST(0) as it was, so the condition must be
  // reduced to 0 or 1 before the call.
  if (argument(context, REG_TEMP3) == 1)
    Model::write(context, top, Model::read(context, top + argument(context, REG_TEMP2)));
  endAtSafePoint(context);
}

// FXTRACT, planted as a push: the operand is in register TOP + 1, which receives the
// exponent; the new ST(0) the significand.
template <class Model>
void extractParts(ThreadContext* context) {
  beginAtSafePoint(context);
  std::uint32_t top = argument(context, REG_TEMP1);
  // The operand is split into parts before its register is overwritten with the exponent. For 8.0
  // the exponent is 3 and the significand 1.0.
  auto parts = Model::extract(Model::read(context, top + 1));
  Model::write(context, top + 1, parts.exponent);
  Model::write(context, top, parts.significand);
  // The flag is raised here but not cleared otherwise, so a zero-divide recorded earlier survives
  // an FXTRACT of a nonzero value.
  if (parts.zeroDivide) setWord(context, REG_FPZE, 1);
  endAtSafePoint(context);
}

}  // namespace

// Each use defines a pair from one template, subst_ on doubles and subst80_ on extended values, so
// a change to the template reaches both models.
#define VEXA_X87_REGISTER_ARITHMETIC(name, operation, reversed)                                      \
  void subst_##name(ThreadContext* context) { registerArithmetic<Double, operation, reversed>(context); } \
  void subst80_##name(ThreadContext* context) { registerArithmetic<Extended, operation, reversed>(context); }
VEXA_X87_REGISTER_ARITHMETIC(fadd, ADD, false)
VEXA_X87_REGISTER_ARITHMETIC(fsub, SUBTRACT, false)
VEXA_X87_REGISTER_ARITHMETIC(fmul, MULTIPLY, false)
VEXA_X87_REGISTER_ARITHMETIC(fdiv, DIVIDE, false)
VEXA_X87_REGISTER_ARITHMETIC(fdivr, DIVIDE, true)
VEXA_X87_REGISTER_ARITHMETIC(fsubr, SUBTRACT, true)
#undef VEXA_X87_REGISTER_ARITHMETIC

#define VEXA_X87_MEMORY_ARITHMETIC(name, operation, reversed, format)                                          \
  void subst_##name(ThreadContext* context) { memoryArithmetic<Double, operation, reversed, format>(context); } \
  void subst80_##name(ThreadContext* context) { memoryArithmetic<Extended, operation, reversed, format>(context); }
VEXA_X87_MEMORY_ARITHMETIC(fadd_m64, ADD, false, REAL64)
VEXA_X87_MEMORY_ARITHMETIC(fadd_m32, ADD, false, REAL32)
VEXA_X87_MEMORY_ARITHMETIC(fmul_m64, MULTIPLY, false, REAL64)
VEXA_X87_MEMORY_ARITHMETIC(fmul_m32, MULTIPLY, false, REAL32)
VEXA_X87_MEMORY_ARITHMETIC(fsub_m64, SUBTRACT, false, REAL64)
VEXA_X87_MEMORY_ARITHMETIC(fsub_m32, SUBTRACT, false, REAL32)
VEXA_X87_MEMORY_ARITHMETIC(fsubr_m64, SUBTRACT, true, REAL64)
VEXA_X87_MEMORY_ARITHMETIC(fsubr_m32, SUBTRACT, true, REAL32)
VEXA_X87_MEMORY_ARITHMETIC(fdiv_m64, DIVIDE, false, REAL64)
VEXA_X87_MEMORY_ARITHMETIC(fdiv_m32, DIVIDE, false, REAL32)
VEXA_X87_MEMORY_ARITHMETIC(fdivr_m64, DIVIDE, true, REAL64)
VEXA_X87_MEMORY_ARITHMETIC(fdivr_m32, DIVIDE, true, REAL32)
VEXA_X87_MEMORY_ARITHMETIC(fimul_m32, MULTIPLY, false, INTEGER32)
VEXA_X87_MEMORY_ARITHMETIC(fimul_m16, MULTIPLY, false, INTEGER16)
VEXA_X87_MEMORY_ARITHMETIC(fiadd_m32, ADD, false, INTEGER32)
VEXA_X87_MEMORY_ARITHMETIC(fiadd_m16, ADD, false, INTEGER16)
VEXA_X87_MEMORY_ARITHMETIC(fidivr_m32, DIVIDE, true, INTEGER32)
VEXA_X87_MEMORY_ARITHMETIC(fidivr_m16, DIVIDE, true, INTEGER16)
VEXA_X87_MEMORY_ARITHMETIC(fisubr_m32, SUBTRACT, true, INTEGER32)
VEXA_X87_MEMORY_ARITHMETIC(fisubr_m16, SUBTRACT, true, INTEGER16)
VEXA_X87_MEMORY_ARITHMETIC(fidiv_m32, DIVIDE, false, INTEGER32)
VEXA_X87_MEMORY_ARITHMETIC(fidiv_m16, DIVIDE, false, INTEGER16)
VEXA_X87_MEMORY_ARITHMETIC(fisub_m32, SUBTRACT, false, INTEGER32)
VEXA_X87_MEMORY_ARITHMETIC(fisub_m16, SUBTRACT, false, INTEGER16)
#undef VEXA_X87_MEMORY_ARITHMETIC

// Routines whose body is one template over the model.
VEXA_X87_MODEL_ROUTINE(fcom_sti, compareRegister)
VEXA_X87_MODEL_ROUTINE(fcomi, compareToEflags)
VEXA_X87_MODEL_ROUTINE(fxam, examine)
VEXA_X87_MODEL_ROUTINE(fxch, exchange)
VEXA_X87_MODEL_ROUTINE(fst_sti, storeRegister)
VEXA_X87_MODEL_ROUTINE(fld_sti, loadRegister)
VEXA_X87_MODEL_ROUTINE(fcmov, conditionalMove)
VEXA_X87_MODEL_ROUTINE(fxtract, extractParts)

// Row 24 compares with ST(i), i = 1 from the builder: the same routine as row 4.
void subst_fcom_st1(ThreadContext* context) { compareRegister<Double>(context); }
void subst80_fcom_st1(ThreadContext* context) { compareRegister<Extended>(context); }

void subst_fabs(ThreadContext* context) { changeSign<Double, false>(context); }
void subst80_fabs(ThreadContext* context) { changeSign<Extended, false>(context); }
void subst_fchs(ThreadContext* context) { changeSign<Double, true>(context); }
void subst80_fchs(ThreadContext* context) { changeSign<Extended, true>(context); }

void subst_fcom_m64(ThreadContext* context) { compareMemory<Double, REAL64>(context); }
void subst80_fcom_m64(ThreadContext* context) { compareMemory<Extended, REAL64>(context); }
void subst_fcom_m32(ThreadContext* context) { compareMemory<Double, REAL32>(context); }
void subst80_fcom_m32(ThreadContext* context) { compareMemory<Extended, REAL32>(context); }
void subst_ficom_m32(ThreadContext* context) { compareMemory<Double, INTEGER32>(context); }
void subst80_ficom_m32(ThreadContext* context) { compareMemory<Extended, INTEGER32>(context); }

// The cast makes 0xFFFFFFFF compare as -1 instead of 4294967295. A 16-bit operand has to arrive
// sign-extended, since 0x0000FFFF would count as 65535.
void subst_ficom(ThreadContext* context) {
  compareValue<Double>(context, Double::ofInteger(std::int32_t(argument(context, REG_TEMP2))));
}
void subst80_ficom(ThreadContext* context) {
  compareValue<Extended>(context, Extended::ofInteger(std::int32_t(argument(context, REG_TEMP2))));
}
void subst_ftst(ThreadContext* context) { compareValue<Double>(context, 0.0); }
// FTST compares with zero, so this routine depends on entry 1 of the constant table being that
// operand.
void subst80_ftst(ThreadContext* context) { compareValue<Extended>(context, x87ExtendedConstantTable[1]); }
