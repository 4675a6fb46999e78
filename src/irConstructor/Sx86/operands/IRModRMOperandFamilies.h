// The IR operand families with a ModRM operand (families 1 to 6, 13 and 14 of
// X86IROperandClass): each family writes its operations once, over the sizes and the
// argument that tell its classes apart. Descriptor placement follows the written operand
// order: E-first forms put the r/m operand in descriptor 0, register-first forms the reg
// field.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/SegmentRegisterLoad.h"
#include "irConstructor/Sx86/operands/X86IROperandHandler.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace x86iroperands {

constexpr std::uint32_t COUNTER = 1;  // CL

// The low `bits` of an immediate as the 32-bit constant of an operand of `operandBits`: a
// byte beside a wider operand is sign-extended to that operand's width (0x80 gives
// 0xFFFFFF80 at 32 bits and 0xFF80 at 16); anything else is zero-extended.
constexpr std::uint32_t widenedImmediate(std::uint32_t value, std::uint32_t bits, std::uint32_t operandBits) {
  return bits != 8 || operandBits == 8 ? value
         : operandBits == 16           ? static_cast<std::uint32_t>(static_cast<std::int8_t>(value)) & 0xFFFF
                                       : static_cast<std::uint32_t>(static_cast<std::int8_t>(value));
}

// The next immediate of `bits` from the record.
inline std::uint32_t fetchImmediate(X86IROperandHandler::Record* record, std::uint32_t bits) {
  return bits == 8 ? X86InstructionReader::fetch8(record)
         : bits == 16 ? X86InstructionReader::fetch16(record)
                      : X86InstructionReader::fetch32(record);
}

// 1. E alone (OH_RM32, OH_RM16, OH_RM8); with WHOLE the SLDT-type stores (OH_RM32Dest,
// OH_RM16Dest): a register takes N bits, memory always 16, and nothing is read.
template <std::uint32_t N, bool WHOLE>
class RMFamily : public X86IRSizedOperands<N, N> {
 public:
  using X86IRSizedOperands<N, N>::X86IRSizedOperands;

  void decode() override {
    if (this->decodeModRMOnce(0, -1)) this->writeSizes();
  }
  Expression* getValue() override {
    if (WHOLE) return nullptr;
    decode();
    return this->readModRM(0, N);
  }
  void setValue(Expression* value) override {
    decode();
    this->writeModRM(0, N, WHOLE ? 16 : N, value);
  }
};

// 2. E destination, G source (OH_RM32_Reg32 ...).
template <std::uint32_t N>
class RMRegFamily : public X86IRSizedOperands<N, N> {
 public:
  using X86IRSizedOperands<N, N>::X86IRSizedOperands;

  void decode() override {
    if (this->decodeModRMOnce(0, 1)) this->writeSizes();
  }
  Expression* getValue() override {
    decode();
    return this->readGeneral(this->operands[1].reg, N);
  }
  void setValue(Expression* value) override {
    decode();
    this->writeModRM(0, N, N, value);
  }
};

// 3. G destination of N bits, E source of S bits (OH_Reg32_RM32 ... OH_Reg16_RM8): the
// narrow source of MOVZX and MOVSX is read at its own width; getAddress is the effective
// address without segment base (LEA).
template <std::uint32_t N, std::uint32_t S>
class RegRMFamily : public X86IRSizedOperands<N, S> {
 public:
  using X86IRSizedOperands<N, S>::X86IRSizedOperands;

  void decode() override {
    if (this->decodeModRMOnce(1, 0)) this->writeSizes();
  }
  Expression* getValue() override {
    decode();
    return this->readModRM(1, S);
  }
  Expression* getAddress() override {
    decode();
    return this->operands[1].expression;
  }
  void setValue(Expression* value) override {
    decode();
    this->writeGeneral(this->operands[0].reg, N, value);
  }
};

// 4. E destination of N bits and an immediate of I bits after ModRM, SIB and displacement
// (OH_RM32_Imm8 ... OH_RM8_Imm8), read in the same decode.
template <std::uint32_t N, std::uint32_t I>
class RMImmFamily : public X86IRSizedOperands<N, I> {
 public:
  using X86IRSizedOperands<N, I>::X86IRSizedOperands;

  void decode() override {
    if (!this->decodeModRMOnce(0, -1)) return;
    this->setImmediate(1, widenedImmediate(fetchImmediate(this->instruction, I), I, N), I);
    this->writeSizes();
  }
  Expression* getValue() override {
    decode();
    return this->operands[1].expression;
  }
  void setValue(Expression* value) override {
    decode();
    this->writeModRM(0, N, N, value);
  }
  std::uint32_t decodeForm() {
    decode();
    return this->form;
  }
};

// 5. E destination and a shift count of 8 bits read from no byte: CL (CL) or the constant 1.
template <std::uint32_t N, bool CL>
class RMCountFamily : public X86IRSizedOperands<N, 8> {
 public:
  using X86IRSizedOperands<N, 8>::X86IRSizedOperands;

  void decode() override {
    if (!this->decodeModRMOnce(0, -1)) return;
    if (CL)
      this->setRegister(1, COUNTER, 8);
    else
      this->setImmediate(1, 1, 8);
    this->writeSizes();
  }
  Expression* getValue() override {
    decode();
    return CL ? this->readGeneral(COUNTER, 8) : this->operands[1].expression;
  }
  void setValue(Expression* value) override {
    decode();
    this->writeModRM(0, N, N, value);
  }
};

// 6. MOV Sreg,r/m16 (TO_SEGMENT: the reg field in descriptor 0, the selector stored and its
// load planted) and MOV r/m,Sreg (memory 16 bits; a register destination written whole
// while wholeRegister is 1, which the decoder presets, else its 16-bit view).
template <bool TO_SEGMENT>
class SegmentModRMFamily : public X86IRSizedOperands<16, 16> {
 public:
  using X86IRSizedOperands<16, 16>::X86IRSizedOperands;
  static constexpr int SEGMENT = TO_SEGMENT ? 0 : 1, RM = TO_SEGMENT ? 1 : 0;

  void decode() override {
    if (decodeModRMOnce(RM, SEGMENT)) writeSizes();
  }
  Expression* getValue() override {
    decode();
    if (TO_SEGMENT) return readModRM(RM, 16);
    return data()->loadRegister(REG_ES + operands[SEGMENT].reg, X86DataManagement::NO_EXTENSION);
  }
  void setValue(Expression* value) override {
    decode();
    if (TO_SEGMENT)
      storeSegmentRegister(operandContext, operands[SEGMENT].reg, value);
    else
      writeModRM(RM, wholeRegister != 0 ? 32 : 16, 16, value);
  }

  std::uint32_t wholeRegister = 1;
};

// 13. Memory only: integers (and untyped memory) of N bits, the x87 environment image
// (ENVIRONMENT, the same operations as the 32-bit class), and the 80-bit packed BCD
// (BCD: only its address).
template <std::uint32_t N, std::uint32_t ARG>
class MemoryFamily : public X86IRSizedOperands<N, N> {
 public:
  using X86IRSizedOperands<N, N>::X86IRSizedOperands;
  static constexpr std::uint32_t INTEGER = 0, ENVIRONMENT = 1, BCD = 2;

  void decode() override {
    if (this->decodeModRMOnce(0, -1)) this->writeSizes();
  }
  std::uint32_t getKind() override {
    decode();
    return X86IROperandHandler::X87_INTEGER_MEMORY;
  }
  Expression* getValue() override {
    if (ARG == BCD) return nullptr;
    decode();
    return this->loadAt(this->operands[0].expression, N);
  }
  Expression* getFloatValue() override { return getValue(); }
  Expression* getAddress() override {
    decode();
    return this->segmentBased(this->operands[0].expression);
  }
  void setValue(Expression* value) override {
    if (ARG == BCD) return;
    decode();
    this->storeAt(this->operands[0].expression, N, value);
  }
};

// 14. Far pointers and register-memory pairs: REG_FAR reg and far pointer in memory (LDS ...,
// the builder loads offset and selector), FAR the far pointer alone (CALL and JMP far),
// MEM_REG memory and reg (MOVNTI, BOUND).
template <std::uint32_t N, std::uint32_t ARG>
class FarMemoryFamily : public X86IRSizedOperands<N, N> {
 public:
  using X86IRSizedOperands<N, N>::X86IRSizedOperands;
  static constexpr std::uint32_t REG_FAR = 0, FAR = 1, MEM_REG = 2;

  void decode() override {
    bool decoded = ARG == REG_FAR ? this->decodeModRMOnce(1, 0)
                   : ARG == FAR   ? this->decodeModRMOnce(0, -1)
                                  : this->decodeModRMOnce(0, 1);
    if (decoded) this->writeSizes();
  }
  Expression* getValue() override {
    if (ARG != MEM_REG) return nullptr;
    decode();
    return this->readGeneral(this->operands[1].reg, N);
  }
  void setValue(Expression* value) override {
    if (ARG == FAR) return;
    decode();
    if (ARG == REG_FAR)
      this->writeGeneral(this->operands[0].reg, N, value);
    else
      this->storeAt(this->operands[0].expression, N, value);
  }
  std::uint32_t decodeForm() {
    decode();
    return this->form;
  }
};

}  // namespace x86iroperands
