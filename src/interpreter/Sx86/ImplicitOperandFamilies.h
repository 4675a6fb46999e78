// The operand families without a ModRM E operand (families 9 to 20 and 22 of
// X86OperandClass): registers the decoder plants or the opcode names, immediates, memory
// offsets, string operands, segment, system and MMX/SSE registers.
#pragma once

#include <cstdint>

#include "interpreter/Sx86/ModRMOperandFamilies.h"
#include "interpreter/Sx86/X86OperandHandler.h"

namespace x86operands {

// 9. A register from the opcode, planted in regNumber: OH_OpReg8, OH_OpReg16, OH_OpReg32
// (decoded as a register operand); the stack pointer: OH_SP, OH_ESP. Overrides play no
// part.
template <std::uint32_t N, bool STACK>
class RegisterFamily : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  static constexpr std::uint32_t SIZE = N;

  template <bool>
  std::uint64_t readOperand() {
    return readView(number(), N);
  }
  template <bool>
  void writeOperand(std::uint64_t value) {
    writeView(number(), N, value);
  }
  std::uint32_t decode() override { return STACK ? 0 : MODRM_REGISTER; }

  std::uint32_t regNumber = 0;

 private:
  std::uint32_t number() const { return STACK ? STACK_POINTER : regNumber; }
};
template <std::uint32_t N>
using OpReg = OperandFamily<RegisterFamily<N, false>>;
template <std::uint32_t N>
using StackPointer = OperandFamily<RegisterFamily<N, true>>;

// 10. Two planted registers: OH_Reg16_Reg16, OH_Reg32_Reg32.
template <std::uint32_t N>
class RegReg : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint64_t getValue() override { return readView(regNumber, N); }
  void setValue(std::uint64_t value) override { writeView(destNumber, N, value); }
  std::uint32_t getSize() override { return N; }
  virtual void storeValue(std::uint64_t value) { setValue(value); }

  std::uint32_t regNumber = 0;   // source
  std::uint32_t destNumber = 0;  // destination
};

// 11. A planted register and an N-bit immediate: OH_OpReg8_Imm8, OH_OpReg16_Imm16,
// OH_OpReg32_Imm32.
template <std::uint32_t N>
class OpRegImm : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint64_t getValue() override {
    if (decoded == 0) {
      immediate = fetchImmediate(instruction, N);
      decoded = 1;
    }
    return immediate;
  }
  std::uint32_t decode() override { return MODRM_REGISTER; }
  void setValue(std::uint64_t value) override { writeView(regNumber, N, value); }
  std::uint32_t getSize() override { return N; }
  virtual void storeValue(std::uint64_t value) { setValue(value); }

  std::uint8_t decoded = 0;
  std::uint32_t immediate = 0;
  std::uint32_t regNumber = 0;
};

// 12. Port input and output. The delegate stops before every port instruction; the
// operations exist for the forms' sake.
enum PortForm : std::uint32_t { PORT_FROM_DX = 0, PORT_TO_DX = 1, PORT_FROM_PORT8 = 2, PORT_TO_PORT8 = 3 };

// OH_AL_DX, OH_EAX_DX (IN from DX), OH_DX_AL, OH_DX_EAX (OUT to DX), OH_AX_Port8,
// OH_EAX_Port8 (IN from an immediate port).
template <std::uint32_t N, PortForm F>
class Port : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint64_t getValue() override {
    if (F == PORT_FROM_DX) return readView(DATA, 16);
    if (F == PORT_TO_DX) return readView(ACCUMULATOR, N);
    if (decoded == 0) {
      immediate = instruction->fetch8();
      decoded = 1;
    }
    return immediate;
  }
  void setValue(std::uint64_t value) override {
    writeView(F == PORT_TO_DX ? DATA : ACCUMULATOR, F == PORT_TO_DX ? 16 : N, value);
  }
  std::uint32_t getSize() override { return F == PORT_FROM_PORT8 ? 8 : 16; }
  virtual void storeValue(std::uint64_t value) { setValue(value); }

  std::uint8_t decoded = 0;
  std::uint32_t immediate = 0;  // the port
};

// Classes with nothing but their size: OH_Port8_AL, OH_Port8_AX, OH_Port8_EAX (OUT to an
// immediate port, 8); the far pointer immediates OH_FarPtr16 and OH_FarPtr32, whose offset
// and selector the delegate fetches itself (15, N); the control and debug registers
// OH_CRn_Reg32, OH_Reg32_CRn, OH_DRn_Reg32, OH_Reg32_DRn (19, 32).
template <std::uint32_t N, std::uint32_t FAMILY>
class SizeOnly : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  std::uint32_t getSize() override { return N; }
};
using PortImmediateOut = SizeOnly<8, 12>;
template <std::uint32_t N>
using FarPointer = SizeOnly<N, 15>;
using SystemRegister = SizeOnly<32, 19>;

// 13. Immediates: OH_Imm8 (zero-extended), OH_Imm16, OH_Imm32. 14. Relative
// displacements, sign-extended: OH_Rel8, OH_Rel16, OH_Rel32. The value is fetched once
// and kept, so asking twice consumes the bytes once.
template <std::uint32_t N, bool SIGNED>
class ImmediateFamily : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  static constexpr std::uint32_t SIZE = N;

  template <bool>
  std::uint64_t readOperand() {
    if (fetched == 0) {
      std::uint32_t raw = fetchImmediate(instruction, N);
      if (SIGNED && N == 8) raw = modrm::signExtend8(raw);
      if (SIGNED && N == 16)
        raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(raw)));
      storedValue = raw;
      fetched = 1;
    }
    return storedValue;
  }

  std::uint8_t fetched = 0;
  std::uint32_t storedValue = 0;
};
template <std::uint32_t N, bool SIGNED>
using Immediate = OperandFamily<ImmediateFamily<N, SIGNED>>;

template <std::uint32_t N>
class Relative : public Immediate<N, true> {
 public:
  using Immediate<N, true>::Immediate;
  virtual std::uint64_t getDisplacement() { return this->getValue(); }
};

// 16. Memory offsets, as wide as the address size, fetched once, and the accumulator.
// Loads (LOAD): OH_AL_Moffs, OH_AX_Moffs, OH_EAX_Moffs; stores: OH_Moffs_AL, OH_Moffs_AX,
// OH_Moffs_EAX. A load's address is the offset itself.
template <std::uint32_t N, bool LOAD>
class MoffsFamily : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  static constexpr std::uint32_t SIZE = N;

  template <bool UNUSUAL>
  std::uint32_t operandAddress() {
    if (!LOAD || UNUSUAL) return 0;
    fetchOffset();
    return offset;
  }
  template <bool UNUSUAL>
  std::uint64_t readOperand() {
    fetchOffset();
    return LOAD ? readMemory(linearOf<UNUSUAL>(offset), N) : readView(ACCUMULATOR, N);
  }
  template <bool UNUSUAL>
  void writeOperand(std::uint64_t value) {
    if (LOAD) {
      writeView(ACCUMULATOR, N, value);
      return;
    }
    fetchOffset();
    writeMemory(linearOf<UNUSUAL>(offset), N, value);
  }

  std::uint8_t fetched = 0;
  std::uint32_t offset = 0;

 private:
  void fetchOffset() {
    if (fetched != 0) return;
    offset = instruction->addressSize == X86_ADDRESS_SIZE_16 ? instruction->fetch16() : instruction->fetch32();
    fetched = 1;
  }
};
template <std::uint32_t N>
using MoffsLoad = OperandFamily<MoffsFamily<N, true>>;
template <std::uint32_t N>
using MoffsStore = OperandFamily<MoffsFamily<N, false>>;

// 17. String instructions. Index registers follow the address size (ESI/EDI whole, or
// SI/DI); offsets come without segment base, except where a value is read.
enum StringForm : std::uint32_t { STRING_LODS, STRING_MOVS, STRING_OUTS, STRING_SCAS, STRING_STOS, STRING_INS };

template <std::uint32_t N, StringForm F>
class String : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  static constexpr std::uint32_t SI = 6, DI = 7;

  std::uint32_t getAddress() override {
    if (F == STRING_LODS || F == STRING_MOVS || F == STRING_OUTS) return index(SI);
    if (F == STRING_SCAS) return index(DI);
    return 0;
  }
  std::uint32_t getAddressWithReg() override {
    return F == STRING_MOVS || F == STRING_STOS || F == STRING_INS ? index(DI) : 0;
  }
  std::uint64_t getValue() override {
    if (F == STRING_LODS || F == STRING_MOVS || F == STRING_OUTS) return readMemory(linear(index(SI), segment), N);
    if (F == STRING_SCAS) return readMemory(linear(index(DI), X86_ES), N);
    if (F == STRING_STOS) return readView(regNumber, N);
    return readView(regNumber, 16);
  }
  std::uint32_t getSize() override { return F == STRING_INS ? 16 : N; }

  std::uint32_t segment = X86_DS;  // source segment, planted (LODS, MOVS, OUTS)
  std::uint8_t regNumber = 0;      // planted: the STOS value register, the INS port register

 private:
  std::uint32_t index(std::uint32_t number) const {
    return instruction->addressSize == X86_ADDRESS_SIZE_16 ? readView(number, 16) : readView(number, 32);
  }
};

// 18. Segment registers: OH_ES ... OH_GS. The selector is stored first, then the
// descriptor is loaded.
template <std::uint32_t SEGMENT>
class SegmentRegisterFamily : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  static constexpr std::uint32_t SIZE = 16;

  template <bool>
  std::uint64_t readOperand() {
    return readWord(SELECTOR_WORD + SEGMENT);
  }
  template <bool>
  void writeOperand(std::uint64_t value) {
    std::uint32_t selector = static_cast<std::uint32_t>(value) & 0xFFFF;
    writeRegisterFileWord(registers->registers, SELECTOR_WORD + SEGMENT, selector);
    loadSegmentDescriptor(registers->registers, SEGMENT, selector, tagWord);
  }
};
template <std::uint32_t SEGMENT>
using SegmentRegister = OperandFamily<SegmentRegisterFamily<SEGMENT>>;

// 20. No operands: OH_NoOH, OH_Leave. The two slots after the base's give 0.
class NoOperands : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  virtual std::uint64_t extraOperation1() { return 0; }
  virtual std::uint64_t extraOperation2() { return 0; }
};

// 22. The MMX and SSE forms, one class per form (OH_XMMRM128, OH_MMXRM64, ...). Their
// instructions stop before running, so they keep the base operations and the two slots of
// the operandless classes.
template <std::uint32_t NUMBER>
class SimdOperands : public NoOperands {
 public:
  using NoOperands::NoOperands;
};

}  // namespace x86operands
