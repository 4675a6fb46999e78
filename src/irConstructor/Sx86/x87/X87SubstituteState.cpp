// The substitutes that move values and state the same way in both models: the constant
// loads, FLD m32fp, FILD of a value, FNSTSW m2byte, and the environment, save and restore.
#include <initializer_list>

#include "irConstructor/Sx86/x87/X87SubstituteModels.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "subjectMachineStateManager/Sx86/X87EnvironmentImage.h"
#include "utilities/common/HostMath.h"

using namespace x87substitute;

namespace {

constexpr std::uint32_t REGISTER_IMAGE_BYTES = 10;
constexpr std::uint32_t INITIAL_CONTROL_WORD = 0x37F;

enum ConstantIndex : std::uint32_t { ONE = 0, ZERO = 1, LOG2_TEN = 2, LOG2_E = 3, PI = 4, LN_TWO = 5, LOG10_TWO = 6 };

std::uint32_t top(ThreadContext* context) { return argument(context, REG_TEMP1); }
std::uint64_t address(ThreadContext* context) { return argument(context, REG_TEMP2); }
std::uint32_t imageAddress(std::uint64_t area, std::uint32_t i) {
  return std::uint32_t(area + X87_ENVIRONMENT_BYTES + REGISTER_IMAGE_BYTES * i);
}

// The stored constant: the 80-bit one as the rounding control rounds it, the double
// rounded to nearest.
template <class Model, ConstantIndex INDEX>
void loadConstant(ThreadContext* context) {
  beginAtSafePoint(context);
  if constexpr (Model::EXTENDED) {
    Model::write(context, top(context), x87ConstantRounded(x87LoadConstants[INDEX], roundingControl(context)));
  } else {
    Model::write(context, top(context), Model::constant(INDEX));
  }
  endAtSafePoint(context);
}

template <class Model>
void loadReal32(ThreadContext* context) {
  SoftFloatStatus record = status(context, false);
  Model::write(context, top(context), memoryOperand<Model>(context, REAL32, &record));
}

// The integer the translated code loaded and sign-extended into "temp2".
template <class Model>
void loadIntegerValue(ThreadContext* context) {
  beginAtSafePoint(context);
  Model::write(context, top(context), Model::ofInteger(std::int32_t(argument(context, REG_TEMP2))));
  endAtSafePoint(context);
}

template <class Model>
void storeEnvironmentOf(ThreadContext* context) {
  storeEnvironment(context, top(context), address(context), Model::EXTENDED);
}

// The environment and ST(0) to ST(7) as 80-bit images; then the control word, the
// condition codes and the exception flags as after FNINIT, and in double mode no accumulated soft-float flags and the host rounding to
// nearest. The translation-time stack is reset by the builder.
template <class Model>
void saveState(ThreadContext* context) {
  std::uint64_t area = address(context);
  storeEnvironment(context, top(context), area, Model::EXTENDED);
  SoftFloatStatus record = {0, 0, roundingControl(context), softFloatPrecision64};
  for (std::uint32_t i = 0; i < 8; ++i) {
    floatx80 image = Model::image(Model::read(context, top(context) + i), &record);
    substituteWriteFloatx80(context, &image, imageAddress(area, i));
  }
  setWord(context, REG_FPCW, INITIAL_CONTROL_WORD);
  // As after FNINIT: no condition code and no exception flag.
  for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE}) setWord(context, id, 0);
  if (!Model::EXTENDED) {
    setWord(context, REG_X87_SFEXC, 0);
    setFpuRM(0);
  }
}

// The eight registers from the area in "temp1", TOP from "fp_stack_top"; the environment
// is loaded by the builder.
template <class Model>
void restoreState(ThreadContext* context) {
  std::uint64_t area = argument(context, REG_TEMP1);
  std::uint32_t stackTop = word(context, REG_FP_STACK_TOP);
  for (std::uint32_t i = 0; i < 8; ++i) {
    floatx80 image;
    substituteReadFloatx80(context, &image, imageAddress(area, i));
    Model::write(context, stackTop + i, Model::ofImage(image));
  }
}

void storeStatusWord(ThreadContext* context) {
  substituteWriteMemory16(buildX87StatusWord(context, top(context)), address(context));
}

}  // namespace

VEXA_X87_MODEL_ROUTINE(fld_m32, loadReal32)
VEXA_X87_MODEL_ROUTINE(fild, loadIntegerValue)
VEXA_X87_MODEL_ROUTINE(fnstenv, storeEnvironmentOf)
VEXA_X87_MODEL_ROUTINE(fnsave, saveState)
VEXA_X87_MODEL_ROUTINE(frstor, restoreState)

#define VEXA_X87_CONSTANT(name, index)                                                        \
  void subst_##name(ThreadContext* context) { loadConstant<Double, index>(context); } \
  void subst80_##name(ThreadContext* context) { loadConstant<Extended, index>(context); }
VEXA_X87_CONSTANT(fld1, ONE)
VEXA_X87_CONSTANT(fldz, ZERO)
VEXA_X87_CONSTANT(fldl2t, LOG2_TEN)
VEXA_X87_CONSTANT(fldl2e, LOG2_E)
VEXA_X87_CONSTANT(fldpi, PI)
VEXA_X87_CONSTANT(fldln2, LN_TWO)
VEXA_X87_CONSTANT(fldlg2, LOG10_TWO)
#undef VEXA_X87_CONSTANT

void subst_fnstsw_m16(ThreadContext* context) { storeStatusWord(context); }
void subst80_fnstsw_m16(ThreadContext* context) { storeStatusWord(context); }
