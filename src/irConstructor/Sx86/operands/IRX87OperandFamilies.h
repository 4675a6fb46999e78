// The IR operand families of the x87 stack registers and of floating-point memory
// (families 15 and 16 of X86IROperandClass), and the classes that carry only their sizes
// (17, and 18 for MMX and SSE, whose ModRM operand the decoder decodes before the builder).
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/operands/X86IROperandHandler.h"

namespace x86iroperands {

// ST(i) read as a physical register-file slot, resolved now from TOP (tag bits 41-43) of
// the data manager's current tag: 252 + 4p when the block keeps 80-bit values, else 232 + 2p.
std::uint32_t x87StackRegister(const X86OperandContext* context, std::uint32_t i);

// Reports that 80-bit memory loads are not expanded here; no expression.
Expression* unsupportedExtendedLoad();

// 15. ST(i) from the low three bits of the ModRM byte; ST(0) written (DESTINATION clear,
// getKind 1) or ST(i) written (DESTINATION, getKind 4).
template <bool DESTINATION>
class X87RegisterFamily : public X86IRSizedOperands<80, 80> {
 public:
  using X86IRSizedOperands<80, 80>::X86IRSizedOperands;

  void decode() override {}
  std::uint32_t getKind() override { return DESTINATION ? X87_READ_WRITE_REGISTER : X87_READ_REGISTER; }
  Expression* getFloatValue() override {
    decodeRegister();
    bool underflow = false;
    return data()->loadX87Register(x87StackRegister(operandContext, operands[0].reg), &underflow);
  }
  Expression* getValue() override { return getFloatValue(); }
  void setValue(Expression* value) override {
    decodeRegister();
    const std::uint32_t i = DESTINATION ? operands[0].reg : 0;
    data()->storeX87Register(x87StackRegister(operandContext, i), value, false, false);
  }

 private:
  void decodeRegister() {
    if (form != UNDECODED) return;
    setRegister(0, instruction->modRMByte() & 7, 80);
    form = 1;
  }
};

// 16. A float of N bits in memory (32 single, 64 double, 80 extended): loads and stores in
// the x87 value form of the block. The 80-bit load is built here only in the 80-bit form:
// in the double form the x87 builders send it to a substitute, which takes the address.
template <std::uint32_t N>
class FloatMemoryFamily : public X86IRSizedOperands<N, N> {
 public:
  using X86IRSizedOperands<N, N>::X86IRSizedOperands;
  // The significand widths the data manager takes.
  static constexpr std::uint32_t FORMAT = N == 32 ? 23 : N == 64 ? 52 : 63;

  void decode() override {
    if (this->decodeModRMOnce(0, -1)) this->writeSizes();
  }
  std::uint32_t getKind() override { return X86IROperandHandler::X87_FLOAT_MEMORY; }
  Expression* getAddress() override {
    decode();
    return this->segmentBased(this->operands[0].expression);
  }
  Expression* getFloatValue() override {
    if (N == 80 && this->data()->x87Extended == 0) return unsupportedExtendedLoad();
    return this->data()->loadFP(getAddress(), 0, FORMAT);
  }
  void setValue(Expression* value) override { this->data()->storeFP(getAddress(), 0, value, FORMAT); }
};

// 17, 18. Sizes only: branch targets, immediates, far pointer immediates, operand-less
// forms, system registers, MXCSR memory and ports (the builders read the bytes through the
// decode record), and the MMX and SSE classes. NUMBER tells classes of equal sizes apart.
template <std::uint32_t FAMILY, std::uint32_t DESTINATION, std::uint32_t SOURCE, std::uint32_t NUMBER>
class SizesOnly : public X86IRSizedOperands<DESTINATION, SOURCE> {
 public:
  using X86IRSizedOperands<DESTINATION, SOURCE>::X86IRSizedOperands;
  void decode() override {}
};

}  // namespace x86iroperands
