// The accumulator conversions (CBW, CWDE, CWD, CDQ), the flag byte (LAHF, SAHF, SALC), the
// decimal adjusts (DAA, DAS, AAM, AAD) and RDTSC. Where x86 sets flags one lazy entry is
// recorded, with descriptor 0 naming the byte register it describes.
#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86IntegerBuilderSupport.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace irconversion {

typedef X86VoskIRDelegate Delegate;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t ARITHMETIC = 0, UNSIGNED = 1;
constexpr std::uint32_t AL_NUMBER = 0;
constexpr std::uint32_t NO_EXTENSION = X86DataManagement::NO_EXTENSION;

inline Expression* signExtended(IR* ir, Expression* value, std::int32_t unused) {
  return MkI::shiftRight32(ir, ARITHMETIC, MkI::shiftLeft32(ir, value, unused), unused);
}

// CBW (FROM 8: AX from AL) and CWDE (FROM 16: EAX from AX).
template <std::uint32_t FROM>
void widenAccumulator(Delegate* delegate) {
  X86DataManagement* const data = delegate->dataManagement;
  Expression* value = data->loadRegister(FROM == 8 ? REG_AL : REG_AX, NO_EXTENSION);
  data->storeRegister(FROM == 8 ? REG_AX : REG_EAX, signExtended(delegate->ir(), value, 32 - FROM));
}

// CWD (BITS 16: DX from AX's sign) and CDQ (BITS 32: EDX from EAX's).
template <std::uint32_t BITS>
void signIntoData(Delegate* delegate) {
  X86DataManagement* const data = delegate->dataManagement;
  IR* const ir = delegate->ir();
  Expression* value = data->loadRegister(BITS == 16 ? REG_AX : REG_EAX, NO_EXTENSION);
  if (BITS == 16) value = signExtended(ir, value, 16);
  data->storeRegister(BITS == 16 ? REG_DX : REG_EDX, MkI::shiftRight32(ir, ARITHMETIC, value, 31));
}

// LAHF: AH := SF ZF 0 AF 0 PF 1 CF.
inline void loadFlagsIntoAH(Delegate* delegate) {
  QuarnFlagManagement* const flags = delegate->flagManagement;
  IR* const ir = delegate->ir();
  Expression* value = MkI::orImm32(ir, flags->readFlag(FLAG_CF), 2);
  const std::uint32_t bits[][2] = {{FLAG_PF, 2}, {FLAG_AF, 4}, {FLAG_ZF, 6}, {FLAG_SF, 7}};
  for (const auto& bit : bits)
    value = MkI::or32(ir, value, MkI::shiftLeft32(ir, flags->readFlag(bit[0]), static_cast<std::int32_t>(bit[1])));
  delegate->dataManagement->storeRegister(REG_AH, value);
}

// SAHF: the flags from AH when next read (the handler's register is AH).
template <typename Operands>
void storeAHIntoFlags(Delegate* delegate, Operands* handler) {
  integerbuilders::recordLazyFlagsUnary(delegate, handler, handler->getValue(), lazykind::SAHF);
}

// SALC: AL := 0xFF with CF, else 0.
inline void setALFromCarry(Delegate* delegate) {
  delegate->dataManagement->storeRegister(REG_AL, MkI::mulImm32(delegate->ir(), delegate->flagManagement->readFlag(FLAG_CF), 255));
}

inline Expression* lowByte(Delegate* delegate, std::uint32_t id) {
  return MkI::andImm32(delegate->ir(), delegate->dataManagement->loadRegister(id, NO_EXTENSION), 0xFF);
}

// AAD ib: AL := AL + AH * ib, AH := 0.
template <typename Operands>
void asciiAdjustBeforeDivision(Delegate* delegate, Operands* handler) {
  IR* const ir = delegate->ir();
  X86DataManagement* const data = delegate->dataManagement;
  const std::int32_t base = static_cast<std::int32_t>(X86InstructionReader::fetch8(handler->instruction));
  Expression* al = lowByte(delegate, REG_AL);
  Expression* ah = lowByte(delegate, REG_AH);
  Expression* result = MkI::add32(ir, al, MkI::mulImm32(ir, ah, base));
  data->storeRegister(REG_AH, MkI::constant32(ir, 0));
  data->storeRegister(REG_AL, result);
  integerbuilders::describeByteRegister(handler, AL_NUMBER);
  integerbuilders::recordLazyFlagsTernary(delegate, handler, MkI::constant32(ir, base), al, ah, lazykind::AAD);
}

// AAM ib: AH := AL / ib, AL := AL mod ib. With ib 0 the instruction is a divide error: the
// byte division's substitute is planted with the divisor 0, and raises it at the start.
template <typename Operands>
void asciiAdjustAfterMultiplication(Delegate* delegate, Operands* handler) {
  IR* const ir = delegate->ir();
  X86DataManagement* const data = delegate->dataManagement;
  const std::int32_t base = static_cast<std::int32_t>(X86InstructionReader::fetch8(handler->instruction));
  if (base == 0) {
    data->storeRegister(REG_TEMP1, MkI::constant32(ir, 0));
    handler->instruction->segmentUse = 1;
    data->plantSubstituteCall(&subst_Div8, handler->instruction);
    return;
  }
  Expression* al = lowByte(delegate, REG_AL);
  Expression* divisor = MkI::constant32(ir, base);
  data->storeRegister(REG_AH, MkI::div32(ir, UNSIGNED, al, divisor, false));
  data->storeRegister(REG_AL, MkI::mod32(ir, UNSIGNED, al, divisor));
  integerbuilders::describeByteRegister(handler, AL_NUMBER);
  integerbuilders::recordLazyFlags(delegate, handler, divisor, al, lazykind::AAM);
}

// DAA (KIND daa) and DAS (das) of AL by AF and CF.
template <std::uint32_t KIND, typename Operands>
void decimalAdjust(Delegate* delegate, Operands* handler) {
  QuarnFlagManagement* const flags = delegate->flagManagement;
  Expression* al = lowByte(delegate, REG_AL);
  delegate->dataManagement->storeRegister(
      REG_AL, delegate->decimalAdjust(al, flags->readFlag(FLAG_AF), flags->readFlag(FLAG_CF), KIND));
  integerbuilders::describeByteRegister(handler, AL_NUMBER);
  integerbuilders::recordLazyFlagsUnary(delegate, handler, al, KIND);
}

// RDTSC: EDX:EAX from one read of the host's time base.
inline void readTimeStamp(Delegate* delegate) {
  Expression* read = GenericExpressionInterface::createTimeBaseReadExpr(delegate->ir());
  delegate->dataManagement->storeRegister(REG_EDX, read->getResult(0));
  delegate->dataManagement->storeRegister(REG_EAX, read->getResult(1));
}

}  // namespace irconversion
