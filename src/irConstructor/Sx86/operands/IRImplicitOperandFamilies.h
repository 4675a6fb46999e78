// The IR operand families without a ModRM operand (families 7 to 12 of X86IROperandClass):
// registers the opcode names or the decoder plants, memory offsets, fixed segment registers
// and string operands. `form` is their decoded flag.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/operands/IRModRMOperandFamilies.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace x86iroperands {

constexpr std::uint32_t ACCUMULATOR = 0, DATA = 2, STACK_POINTER = 4, SOURCE_INDEX = 6, DESTINATION_INDEX = 7;

// 7. The register the opcode names (OH_OpReg32 ...; regNumber planted) or the stack
// pointer (STACK: OH_ESP, OH_SP): descriptor 0 set by the accessor that reaches it first.
template <std::uint32_t N, bool STACK>
class OpRegFamily : public X86IRSizedOperands<N, N> {
 public:
  using X86IRSizedOperands<N, N>::X86IRSizedOperands;

  void decode() override {}
  Expression* getValue() override {
    this->setRegister(0, number(), N);
    return this->readGeneral(number(), N);
  }
  void setValue(Expression* value) override {
    this->setRegister(0, number(), N);
    this->writeGeneral(number(), N, value);
  }

  std::uint32_t regNumber = 0;

 private:
  std::uint32_t number() const { return STACK ? STACK_POINTER : regNumber; }
};

// 8. A planted register (accumulator or from the opcode) and a zero-extended immediate of N
// bits (OH_OpReg32_Imm32 ...).
template <std::uint32_t N>
class OpRegImmFamily : public X86IRSizedOperands<N, N> {
 public:
  using X86IRSizedOperands<N, N>::X86IRSizedOperands;

  void decode() override {
    if (this->form != X86IROperandHandler::UNDECODED) return;
    this->form = 1;
    this->setRegister(0, regNumber, N);
    this->setImmediate(1, fetchImmediate(this->instruction, N), N);
  }
  Expression* getValue() override {
    decode();
    return this->operands[1].expression;
  }
  void setValue(Expression* value) override {
    decode();
    this->writeGeneral(regNumber, N, value);
  }

  std::uint32_t regNumber = 0;
};

// 9. Two planted registers: destNumber written (descriptor 0), regNumber read (descriptor
// 1): XCHG r,eAX; LEAVE with 16-bit operands (SP; BP); IN AX,DX; OUT DX,AX.
template <std::uint32_t N>
class OpRegOpRegFamily : public X86IRSizedOperands<N, N> {
 public:
  using X86IRSizedOperands<N, N>::X86IRSizedOperands;

  void decode() override {
    this->form = 1;
    this->setRegister(0, destNumber, N);
    this->setRegister(1, regNumber, N);
  }
  Expression* getValue() override {
    decode();
    return this->readGeneral(regNumber, N);
  }
  void setValue(Expression* value) override {
    decode();
    this->writeGeneral(destNumber, N, value);
  }

  std::uint32_t regNumber = 0;
  std::uint32_t destNumber = 0;
};

// 10. MOV between the accumulator and memory at an address-sized offset: TO_MEMORY puts
// the memory in descriptor 0 (OH_Moffs32_EAX ...), else in descriptor 1 (OH_EAX_Moffs32 ...).
template <std::uint32_t N, bool TO_MEMORY>
class MoffsFamily : public X86IRSizedOperands<N, N> {
 public:
  using X86IRSizedOperands<N, N>::X86IRSizedOperands;
  static constexpr std::uint32_t MEMORY = TO_MEMORY ? 0 : 1, REGISTER = TO_MEMORY ? 1 : 0;

  void decode() override {
    if (this->form != X86IROperandHandler::UNDECODED) return;
    this->form = 1;
    const std::uint32_t offset = fetchImmediate(this->instruction, this->addressing16() ? 16 : 32);
    this->setMemory(MEMORY, this->constant(offset), N);
    this->setRegister(REGISTER, ACCUMULATOR, N);
  }
  Expression* getValue() override {
    decode();
    return TO_MEMORY ? this->readGeneral(ACCUMULATOR, N) : this->loadAt(this->operands[MEMORY].expression, N);
  }
  void setValue(Expression* value) override {
    decode();
    if (TO_MEMORY)
      this->storeAt(this->operands[MEMORY].expression, N, value);
    else
      this->writeGeneral(ACCUMULATOR, N, value);
  }
};

// 11. A segment register named by the opcode (OH_ES ... OH_GS).
template <std::uint32_t SEGMENT>
class FixedSegmentFamily : public X86IRSizedOperands<16, 16> {
 public:
  using X86IRSizedOperands<16, 16>::X86IRSizedOperands;

  void decode() override {}
  Expression* getValue() override {
    setRegister(0, SEGMENT, 16);
    return data()->loadRegister(REG_ES + SEGMENT, X86DataManagement::NO_EXTENSION);
  }
  void setValue(Expression* value) override {
    setRegister(0, SEGMENT, 16);
    storeSegmentRegister(operandContext, SEGMENT, value);
  }
};

// The string forms by the operands they take.
enum class StringForm : std::uint32_t { Scas, Lods, Stos, Movs, Outs, Ins };

// 12. String operands of N-bit elements: the destination at ES plus EDI or DI, the source at
// the planted segment (DS, or the instruction's override) plus ESI or SI. SCAS, MOVS and
// CMPS form their addresses in decode; LODS and OUTS the source in getValue; STOS and INS
// the destination in setValue. getAddress is the source index (the destination index for
// SCAS) without segment base.
template <std::uint32_t N, StringForm FORM>
class StringFamily
    : public X86IRSizedOperands<FORM == StringForm::Outs ? 16 : N, FORM == StringForm::Ins ? 16 : N> {
  typedef X86IRSizedOperands<FORM == StringForm::Outs ? 16 : N, FORM == StringForm::Ins ? 16 : N> Sized;

 public:
  using Sized::Sized;
  // Descriptor 0 is the destination string operand except for SCAS (accumulator first) and
  // OUTS (DX first); descriptor 1 the source string operand, SCAS's destination or the
  // register read.
  static constexpr std::uint32_t DESTINATION_OPERAND = FORM == StringForm::Scas ? 1 : 0, SOURCE_OPERAND = 1;

  void decode() override {
    if (FORM != StringForm::Scas && FORM != StringForm::Movs) return;
    if (this->form != X86IROperandHandler::UNDECODED) return;
    this->form = 1;
    formDestination();
    if (FORM == StringForm::Movs)
      formSource();
    else
      this->setRegister(0, ACCUMULATOR, N);
  }
  Expression* getValue() override {
    switch (FORM) {
      case StringForm::Scas:
      case StringForm::Movs:
        decode();
        return this->data()->load(this->operands[1].expression, 0, N, 0);
      case StringForm::Lods:
      case StringForm::Outs:
        formSource();
        this->setRegister(0, FORM == StringForm::Outs ? DATA : ACCUMULATOR, FORM == StringForm::Outs ? 16 : N);
        return this->data()->load(this->operands[SOURCE_OPERAND].expression, 0, N, 0);
      case StringForm::Stos:
        this->setRegister(1, ACCUMULATOR, N);
        return this->readGeneral(ACCUMULATOR, N);
      case StringForm::Ins:
        this->setRegister(1, DATA, 16);
        return this->readGeneral(DATA, 16);
    }
    return nullptr;
  }
  Expression* getAddress() override {
    if (FORM == StringForm::Stos || FORM == StringForm::Ins) return nullptr;
    return index(FORM == StringForm::Scas ? DESTINATION_INDEX : SOURCE_INDEX);
  }
  void setValue(Expression* value) override {
    switch (FORM) {
      case StringForm::Scas:
      case StringForm::Lods:
        this->writeGeneral(ACCUMULATOR, N, value);
        return;
      case StringForm::Outs:
        this->writeGeneral(DATA, 16, value);
        return;
      case StringForm::Movs:
        decode();
        break;
      case StringForm::Stos:
      case StringForm::Ins:
        formDestination();
        break;
    }
    this->data()->store(this->operands[0].expression, 0, value, N);
  }

  std::uint32_t segment = X86_DS;  // the source's segment number

 private:
  // ESI or SI (zero-extended) by the address size; EDI or DI.
  Expression* index(std::uint32_t n) const {
    return this->addressing16()
               ? this->data()->loadRegister(REG_AX + n, X86DataManagement::ZERO_EXTEND)
               : this->data()->loadRegister(REG_EAX + n, X86DataManagement::NO_EXTENSION);
  }
  Expression* based(std::uint32_t n, std::uint32_t segmentNumber) {
    this->instruction->segmentUse = 1;
    return this->data()->addSegmentBase(index(n), REG_ES + segmentNumber);
  }
  void formDestination() { this->setMemory(DESTINATION_OPERAND, based(DESTINATION_INDEX, X86_ES), N); }
  void formSource() {
    const std::uint32_t from = this->instruction->hasSegmentOverride() ? this->instruction->overrideSegment() : segment;
    this->setMemory(SOURCE_OPERAND, based(SOURCE_INDEX, from), N);
  }
};

}  // namespace x86iroperands
