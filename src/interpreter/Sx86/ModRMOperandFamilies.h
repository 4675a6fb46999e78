// The operand families with a ModRM E operand (families 1 to 8 of X86OperandClass). N is
// the operand width in bits that names the class (OH_RM16_Reg16: N = 16). Each family
// writes its operations once, over UNUSUAL; OperandFamily makes the classes.
#pragma once

#include <cstdint>

#include "interpreter/Sx86/X86OperandHandler.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"

namespace x86operands {

constexpr std::uint32_t SELECTOR_WORD = REG_ES;  // CS ... GS follow in segment-number order
constexpr std::uint32_t ACCUMULATOR = 0, COUNTER = 1, DATA = 2, STACK_POINTER = 4;

// The E operand of ModRM, decoded once by whichever operation comes first: `form` and, in
// `address`, the register number of a register operand or the offset (without segment
// base) of a memory operand. The families with an E operand derive from it; it adds no
// operations, so their slots stay those of the base.
class EOperand : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  // The register's view of `bits`, or memory of `bits` at the operand's linear address.
  template <bool UNUSUAL>
  std::uint64_t readE(std::uint32_t bits) const {
    return form == MODRM_REGISTER ? readView(address & 0xFF, bits) : readMemory(linearOf<UNUSUAL>(address), bits);
  }
  // The register takes `registerBits`, memory `memoryBits`.
  template <bool UNUSUAL>
  void writeE(std::uint32_t registerBits, std::uint32_t memoryBits, std::uint64_t value) {
    if (form == MODRM_REGISTER) {
      writeView(address & 0xFF, registerBits, value);
    } else {
      writeMemory(linearOf<UNUSUAL>(address), memoryBits, value);
    }
  }

  std::uint32_t form = 0;
  std::uint32_t address = 0;

 protected:
  // Decodes unless done before; *reg (unless null) receives ModRM.reg. True when this
  // call decoded, so the caller fetches what follows the operand.
  bool decodeOnce(std::uint8_t* reg) {
    if (form != 0) return false;
    form = decodeModRM(&address, reg);
    return true;
  }
};

// An immediate of N bits (8, 16 or 32) fetched now.
inline std::uint32_t fetchImmediate(X86OperandHandler::Record* instruction, std::uint32_t bits) {
  return bits == 8 ? instruction->fetch8() : bits == 16 ? instruction->fetch16() : instruction->fetch32();
}

// An E operand with ModRM.reg kept in `reg`.
class EOperandWithReg : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint8_t reg = 0;

 protected:
  void resolve() { decodeOnce(&reg); }
};

// 1. E destination, G source: OH_RM8_Reg8, OH_RM16_Reg16, OH_RM32_Reg32. 5. E destination
// and an immediate of N bits after ModRM, SIB and displacement (IMMEDIATE): OH_RM8_Imm8,
// OH_RM16_Imm16, OH_RM32_Imm32, the immediate fetched with the decode.
template <std::uint32_t N, bool IMMEDIATE>
class EDestinationFamily : public EOperandWithReg {
 public:
  using EOperandWithReg::EOperandWithReg;
  static constexpr std::uint32_t SIZE = N;

  template <bool>
  std::uint64_t readOperand() {
    decodeWithImmediate();
    return IMMEDIATE ? immediate : readView(reg, N);
  }
  template <bool UNUSUAL>
  std::uint32_t operandAddressWithReg() {
    decodeWithImmediate();
    return linearOf<UNUSUAL>(address);
  }
  template <bool UNUSUAL>
  void writeOperand(std::uint64_t value) {
    decodeWithImmediate();
    writeE<UNUSUAL>(N, N, value);
  }

  std::uint32_t immediate = 0;

 private:
  void decodeWithImmediate() {
    if (decodeOnce(&reg) && IMMEDIATE) immediate = fetchImmediate(instruction, N);
  }
};
template <std::uint32_t N>
using RMReg = OperandFamily<EDestinationFamily<N, false>>;
template <std::uint32_t N>
using RMImm = OperandFamily<EDestinationFamily<N, true>>;

// 2. G destination, E source of S bits (S < N for MOVSX and MOVZX, which extend the
// zero-extended value themselves): OH_Reg8_RM8 ... OH_Reg32_RM16.
template <std::uint32_t N, std::uint32_t S>
class RegRMFamily : public EOperandWithReg {
 public:
  using EOperandWithReg::EOperandWithReg;
  static constexpr std::uint32_t SIZE = N;

  template <bool UNUSUAL>
  std::uint64_t readOperand() {
    resolve();
    return readE<UNUSUAL>(S);
  }
  template <bool>
  void writeOperand(std::uint64_t value) {
    resolve();
    writeView(reg, N, value);
  }
  // Both operands at once: the E register number or its linear address at the override
  // segment (the default one without override), and ModRM.reg. Gives the form.
  virtual std::uint32_t resolveOperands(std::uint32_t* operand, std::uint32_t* regField) {
    resolve();
    *operand = form == MODRM_REGISTER ? address : linearOf<true>(address);
    *regField = reg;
    return form;
  }
};
template <std::uint32_t N, std::uint32_t S>
using RegRM = OperandFamily<RegRMFamily<N, S>>;

// 3. MOV Sw,Ew: OH_Sreg_RM16. The segment comes from ModRM.reg; the source is decoded once.
// The selector is stored first, then the descriptor is loaded.
class SregRM16Family : public EOperand {
 public:
  using EOperand::EOperand;
  static constexpr std::uint32_t SIZE = 16;

  template <bool UNUSUAL>
  std::uint64_t readOperand() {
    decodeOnce(&segment);
    return readE<UNUSUAL>(16);
  }
  template <bool>
  void writeOperand(std::uint64_t value) {
    decodeOnce(&segment);
    std::uint32_t selector = static_cast<std::uint32_t>(value) & 0xFFFF;
    writeRegisterFileWord(registers->registers, SELECTOR_WORD + segment, selector);
    loadSegmentDescriptor(registers->registers, segment, selector, tagWord);
  }

  std::uint8_t segment = 0;
};
using SregRM16 = OperandFamily<SregRM16Family>;

// 3. MOV Ev,Sw: OH_RM16_Sreg. A register destination takes the selector whole when the
// decoder planted wholeRegister = 1, else as its 16-bit view; memory takes 16 bits.
class RM16SregFamily : public EOperand {
 public:
  using EOperand::EOperand;
  static constexpr std::uint32_t SIZE = 16;

  template <bool>
  std::uint64_t readOperand() {
    decodeOnce(&segment);
    return readWord(SELECTOR_WORD + segment) & 0xFFFF;
  }
  template <bool UNUSUAL>
  void writeOperand(std::uint64_t value) {
    decodeOnce(&segment);
    writeE<UNUSUAL>(wholeRegister == 1 ? 32 : 16, 16, value);
  }
  // The store at the override segment.
  virtual void setValueAtOverride(std::uint64_t value) { writeOperand<true>(value); }

  std::uint8_t segment = 0;
  std::uint32_t wholeRegister = 0;
};
using RM16Sreg = OperandFamily<RM16SregFamily>;

// 4. Memory-only operands. BOUND and MOVNTI (OH_Reg16_Mem, OH_Reg32_Mem): G register and
// the address; LDS and relatives (OH_Reg16_FarMem, OH_Reg32_FarMem) and CALLF/JMPF Mp
// (OH_FarMem16, OH_FarMem32): only the decode, the delegate reads the pointer at `address`.
template <std::uint32_t N, bool ADDRESSED>
class RegMemFamily : public EOperandWithReg {
 public:
  using EOperandWithReg::EOperandWithReg;
  static constexpr std::uint32_t SIZE = N;

  std::uint32_t decode() override {
    resolve();
    return form;
  }
  template <bool UNUSUAL>
  std::uint32_t operandAddressWithReg() {
    if (!ADDRESSED) return 0;
    resolve();
    return linearOf<UNUSUAL>(address);
  }
};
template <std::uint32_t N>
using RegMem = OperandFamily<RegMemFamily<N, true>>;
template <std::uint32_t N>
using RegFarMem = OperandFamily<RegMemFamily<N, false>>;

template <std::uint32_t N>
class FarMemFamily : public EOperand {
 public:
  using EOperand::EOperand;
  static constexpr std::uint32_t SIZE = N;

  std::uint32_t decode() override {
    decodeOnce(nullptr);
    return form;
  }
};
template <std::uint32_t N>
using FarMem = OperandFamily<FarMemFamily<N>>;

// 5. E operand of N bits and an 8-bit immediate sign-extended to N (83 /n, C1 /n, 0F BA
// /n): OH_RM16_Imm8, OH_RM32_Imm8. The handlers write an Unusual destination through the
// members, so setValueUnusual keeps the base behaviour.
template <std::uint32_t N>
class RMImm8Family : public EOperand {
 public:
  using EOperand::EOperand;
  static constexpr std::uint32_t SIZE = 8;

  template <bool>
  std::uint64_t readOperand() {
    return getImmediate();
  }
  template <bool UNUSUAL>
  void writeOperand(std::uint64_t value) {
    if (UNUSUAL) return;
    resolve();
    writeE<false>(N, N, value);
  }
  virtual std::uint64_t getImmediate() {
    resolve();
    return immediate;
  }
  virtual std::uint64_t getImmediateUnusual() { return getImmediate(); }

  std::uint32_t immediate = 0;

 private:
  void resolve() {
    if (!decodeOnce(nullptr)) return;
    std::uint32_t extended = modrm::signExtend8(instruction->fetch8());
    immediate = N == 16 ? extended & 0xFFFF : extended;
  }
};
template <std::uint32_t N>
using RMImm8 = OperandFamily<RMImm8Family<N>>;

// 6. E operand alone: OH_RM8, OH_RM16, OH_RM32. 7. E operand and a shift count of 1 or CL:
// OH_RM8_One ... OH_RM32_CL (COUNT 1: count 1, 2: CL; the size is that of the count).
// 8. SLDT, STR, SMSW destinations (STORE16): OH_RM16_Store16, OH_RM32_Store16. A register
// takes the value as its N-bit view (N = 32: whole), memory always 16 bits.
enum EAloneForm : std::uint32_t { E_OPERAND, E_COUNT_ONE, E_COUNT_CL, E_STORE16 };

template <std::uint32_t N, EAloneForm F>
class RMFamily : public EOperand {
 public:
  using EOperand::EOperand;
  static constexpr std::uint32_t SIZE = F == E_COUNT_ONE || F == E_COUNT_CL ? 8 : N;

  template <bool UNUSUAL>
  std::uint64_t readOperand() {
    if (F == E_STORE16) return 0;
    decodeOnce(nullptr);
    if (F == E_COUNT_ONE) return 1;
    return F == E_COUNT_CL ? readView(COUNTER, 8) : readE<UNUSUAL>(N);
  }
  template <bool UNUSUAL>
  std::uint32_t operandAddress() {
    if (F != E_OPERAND) return 0;
    decodeOnce(nullptr);
    return linearOf<UNUSUAL>(address);
  }
  std::uint32_t decode() override {
    if (F != E_OPERAND) return 0;
    decodeOnce(nullptr);
    return form;
  }
  template <bool UNUSUAL>
  void writeOperand(std::uint64_t value) {
    decodeOnce(nullptr);
    writeE<UNUSUAL>(N, F == E_STORE16 ? 16 : N, value);
  }
};
template <std::uint32_t N>
using RM = OperandFamily<RMFamily<N, E_OPERAND>>;
template <std::uint32_t N, bool FROM_CL>
using RMCount = OperandFamily<RMFamily<N, FROM_CL ? E_COUNT_CL : E_COUNT_ONE>>;
template <std::uint32_t N>
using RMStore16 = OperandFamily<RMFamily<N, E_STORE16>>;

}  // namespace x86operands
