#pragma once

#include <cstdint>
#include <type_traits>

#include "interpreter/Sx86/X86OperandHandler.h"
#include "interpreter/Sx86/X87Slots.h"
#include "softFloat/SoftFloatConversions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"

// The general-purpose operand handlers, one template per family. N is the operand width
// in bits that names the class (OH_RM16_Reg16: N = 16). X86OperandClass maps the
// generator's (family, bits, argument) triple of every class name to its template; the
// argument of each family is given there.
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
  // The register's view of `bits`, or memory of `bits` at `linearAddress`.
  std::uint64_t readE(std::uint32_t linearAddress, std::uint32_t bits) const {
    return form == MODRM_REGISTER ? readView(address & 0xFF, bits) : readMemory(linearAddress, bits);
  }
  // The register takes `registerBits`, memory at `linearAddress` `memoryBits`.
  void writeE(std::uint32_t linearAddress, std::uint32_t registerBits, std::uint32_t memoryBits, std::uint64_t value) {
    if (form == MODRM_REGISTER) {
      writeView(address & 0xFF, registerBits, value);
    } else {
      writeMemory(linearAddress, memoryBits, value);
    }
  }
};

// 1. E destination, G source: OH_RM8_Reg8, OH_RM16_Reg16, OH_RM32_Reg32.
template <std::uint32_t N>
class RMReg : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint64_t getValue() override {
    resolve();
    return readView(reg, N);
  }
  std::uint64_t getValueUnusual() override { return getValue(); }
  std::uint32_t getAddressWithReg() override {
    resolve();
    return defaultLinear(address);
  }
  std::uint32_t getAddressWithRegUnusual() override {
    resolve();
    return overrideLinear(address);
  }
  void setValue(std::uint64_t value) override {
    resolve();
    writeE(defaultLinear(address), N, N, value);
  }
  void setValueUnusual(std::uint64_t value) override {
    resolve();
    writeE(overrideLinear(address), N, N, value);
  }
  std::uint32_t getSize() override { return N; }

  std::uint8_t reg = 0;

 private:
  void resolve() { decodeOnce(&reg); }
};

// 2. G destination, E source of S bits (S < N for MOVSX and MOVZX, which extend the
// zero-extended value themselves): OH_Reg8_RM8 ... OH_Reg32_RM16.
template <std::uint32_t N, std::uint32_t S>
class RegRM : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint64_t getValue() override {
    resolve();
    return readE(defaultLinear(address), S);
  }
  std::uint64_t getValueUnusual() override {
    resolve();
    return readE(overrideLinear(address), S);
  }
  void setValue(std::uint64_t value) override {
    resolve();
    writeView(reg, N, value);
  }
  void setValueUnusual(std::uint64_t value) override { setValue(value); }
  std::uint32_t getSize() override { return N; }
  // Both operands at once: the E register number or its linear address at the override
  // segment (the default one without override), and ModRM.reg. Gives the form.
  virtual std::uint32_t resolveOperands(std::uint32_t* operand, std::uint32_t* regField) {
    resolve();
    *operand = form == MODRM_REGISTER ? address : overrideLinear(address);
    *regField = reg;
    return form;
  }

  std::uint8_t reg = 0;

 private:
  void resolve() { decodeOnce(&reg); }
};

// 3. MOV Sw,Ew: OH_Sreg_RM16. The segment comes from ModRM.reg; the source is decoded once.
class SregRM16 : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint64_t getValue() override {
    resolve();
    return readE(defaultLinear(address), 16);
  }
  std::uint64_t getValueUnusual() override {
    resolve();
    return readE(overrideLinear(address), 16);
  }
  // The selector is stored first, then the descriptor is loaded.
  void setValue(std::uint64_t value) override {
    resolve();
    std::uint32_t selector = static_cast<std::uint32_t>(value) & 0xFFFF;
    writeRegisterFileWord(registers->registers, SELECTOR_WORD + segment, selector);
    loadSegmentDescriptor(registers->registers, segment, selector, tagWord);
  }
  void setValueUnusual(std::uint64_t value) override { setValue(value); }
  std::uint32_t getSize() override { return 16; }

  std::uint8_t segment = 0;

 private:
  void resolve() { decodeOnce(&segment); }
};

// 3. MOV Ev,Sw: OH_RM16_Sreg. A register destination takes the selector whole when the
// decoder planted wholeRegister = 1, else as its 16-bit view; memory takes 16 bits.
class RM16Sreg : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint64_t getValue() override {
    resolve();
    return readWord(SELECTOR_WORD + segment) & 0xFFFF;
  }
  std::uint64_t getValueUnusual() override { return getValue(); }
  void setValue(std::uint64_t value) override {
    resolve();
    write(defaultLinear(address), value);
  }
  void setValueUnusual(std::uint64_t value) override { setValueAtOverride(value); }
  std::uint32_t getSize() override { return 16; }
  // The store at the override segment.
  virtual void setValueAtOverride(std::uint64_t value) {
    resolve();
    write(overrideLinear(address), value);
  }

  std::uint8_t segment = 0;
  std::uint32_t wholeRegister = 0;

 private:
  void resolve() { decodeOnce(&segment); }
  void write(std::uint32_t linearAddress, std::uint64_t value) {
    writeE(linearAddress, wholeRegister == 1 ? 32 : 16, 16, value);
  }
};

// 4. Memory-only operands. BOUND and MOVNTI (OH_Reg16_Mem, OH_Reg32_Mem): G register and
// the address; LDS and relatives (OH_Reg16_FarMem, OH_Reg32_FarMem) and CALLF/JMPF Mp
// (OH_FarMem16, OH_FarMem32): only the decode, the delegate reads the pointer at `address`.
template <std::uint32_t N>
class RegMem : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint32_t decode() override {
    decodeOnce(&reg);
    return form;
  }
  std::uint32_t getAddressWithReg() override {
    decodeOnce(&reg);
    return defaultLinear(address);
  }
  std::uint32_t getAddressWithRegUnusual() override {
    decodeOnce(&reg);
    return overrideLinear(address);
  }
  std::uint32_t getSize() override { return N; }

  std::uint8_t reg = 0;
};

template <std::uint32_t N>
class RegFarMem : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint32_t decode() override {
    decodeOnce(&reg);
    return form;
  }
  std::uint32_t getSize() override { return N; }

  std::uint8_t reg = 0;
};

template <std::uint32_t N>
class FarMem : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint32_t decode() override {
    decodeOnce(nullptr);
    return form;
  }
  std::uint32_t getSize() override { return N; }
};

// 5. E operand and an immediate of N bits after ModRM, SIB and displacement:
// OH_RM8_Imm8, OH_RM16_Imm16, OH_RM32_Imm32. The immediate is fetched with the decode.
template <std::uint32_t N>
class RMImm : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint64_t getValue() override {
    resolve();
    return immediate;
  }
  std::uint64_t getValueUnusual() override { return getValue(); }
  std::uint32_t getAddressWithReg() override {
    resolve();
    return defaultLinear(address);
  }
  std::uint32_t getAddressWithRegUnusual() override {
    resolve();
    return overrideLinear(address);
  }
  void setValue(std::uint64_t value) override {
    resolve();
    writeE(defaultLinear(address), N, N, value);
  }
  void setValueUnusual(std::uint64_t value) override {
    resolve();
    writeE(overrideLinear(address), N, N, value);
  }
  std::uint32_t getSize() override { return N; }

  std::uint32_t immediate = 0;

 private:
  void resolve() {
    if (!decodeOnce(nullptr)) return;
    immediate = N == 8 ? instruction->fetch8() : N == 16 ? instruction->fetch16() : instruction->fetch32();
  }
};

// 5. E operand of N bits and an 8-bit immediate sign-extended to N (83 /n, C1 /n, 0F BA
// /n): OH_RM16_Imm8, OH_RM32_Imm8. The handlers write an Unusual destination through the
// members, so setValueUnusual keeps the base behaviour.
template <std::uint32_t N>
class RMImm8 : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint64_t getValue() override { return getImmediate(); }
  std::uint64_t getValueUnusual() override { return getImmediate(); }
  void setValue(std::uint64_t value) override {
    resolve();
    writeE(defaultLinear(address), N, N, value);
  }
  std::uint32_t getSize() override { return 8; }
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

// 6. E operand alone: OH_RM8, OH_RM16, OH_RM32.
template <std::uint32_t N>
class RM : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint64_t getValue() override {
    decodeOnce(nullptr);
    return readE(defaultLinear(address), N);
  }
  std::uint64_t getValueUnusual() override {
    decodeOnce(nullptr);
    return readE(overrideLinear(address), N);
  }
  std::uint32_t getAddress() override {
    decodeOnce(nullptr);
    return defaultLinear(address);
  }
  std::uint32_t getAddressUnusual() override {
    decodeOnce(nullptr);
    return overrideLinear(address);
  }
  std::uint32_t decode() override {
    decodeOnce(nullptr);
    return form;
  }
  void setValue(std::uint64_t value) override {
    decodeOnce(nullptr);
    writeE(defaultLinear(address), N, N, value);
  }
  void setValueUnusual(std::uint64_t value) override {
    decodeOnce(nullptr);
    writeE(overrideLinear(address), N, N, value);
  }
  std::uint32_t getSize() override { return N; }
};

// 7. E operand and a shift count of 1 or CL: OH_RM8_One ... OH_RM32_CL.
template <std::uint32_t N, bool FROM_CL>
class RMCount : public EOperand {
 public:
  using EOperand::EOperand;

  std::uint64_t getValue() override {
    decodeOnce(nullptr);
    return FROM_CL ? readView(COUNTER, 8) : 1;
  }
  std::uint64_t getValueUnusual() override { return getValue(); }
  void setValue(std::uint64_t value) override {
    decodeOnce(nullptr);
    writeE(defaultLinear(address), N, N, value);
  }
  void setValueUnusual(std::uint64_t value) override {
    decodeOnce(nullptr);
    writeE(overrideLinear(address), N, N, value);
  }
  std::uint32_t getSize() override { return 8; }
};

// 8. SLDT, STR, SMSW destinations: OH_RM16_Store16, OH_RM32_Store16. A register takes
// the value as its N-bit view (N = 32: whole), memory always 16 bits.
template <std::uint32_t N>
class RMStore16 : public EOperand {
 public:
  using EOperand::EOperand;

  void setValue(std::uint64_t value) override {
    decodeOnce(nullptr);
    writeE(defaultLinear(address), N, 16, value);
  }
  void setValueUnusual(std::uint64_t value) override {
    decodeOnce(nullptr);
    writeE(overrideLinear(address), N, 16, value);
  }
  std::uint32_t getSize() override { return N; }
};

// 9. A register from the opcode, planted in regNumber: OH_OpReg8, OH_OpReg16, OH_OpReg32.
template <std::uint32_t N>
class OpReg : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint64_t getValue() override { return readView(regNumber, N); }
  std::uint64_t getValueUnusual() override { return getValue(); }
  std::uint32_t decode() override { return MODRM_REGISTER; }
  void setValue(std::uint64_t value) override { writeView(regNumber, N, value); }
  void setValueUnusual(std::uint64_t value) override { setValue(value); }
  std::uint32_t getSize() override { return N; }

  std::uint32_t regNumber = 0;
};

// 9. The stack pointer: OH_SP, OH_ESP.
template <std::uint32_t N>
class StackPointer : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint64_t getValue() override { return readView(STACK_POINTER, N); }
  std::uint64_t getValueUnusual() override { return getValue(); }
  void setValue(std::uint64_t value) override { writeView(STACK_POINTER, N, value); }
  void setValueUnusual(std::uint64_t value) override { setValue(value); }
  std::uint32_t getSize() override { return N; }
};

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
      immediate = N == 8 ? instruction->fetch8() : N == 16 ? instruction->fetch16() : instruction->fetch32();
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
    if (F == PORT_TO_DX) {
      writeView(DATA, 16, value);
    } else {
      writeView(ACCUMULATOR, N, value);
    }
  }
  std::uint32_t getSize() override { return F == PORT_FROM_PORT8 ? 8 : 16; }
  virtual void storeValue(std::uint64_t value) { setValue(value); }

  std::uint8_t decoded = 0;
  std::uint32_t immediate = 0;  // the port
};

// OH_Port8_AL, OH_Port8_AX, OH_Port8_EAX (OUT to an immediate port): the size only.
class PortImmediateOut : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  std::uint32_t getSize() override { return 8; }
};

// 13. Immediates: OH_Imm8 (zero-extended), OH_Imm16, OH_Imm32. 14. Relative
// displacements, sign-extended: OH_Rel8, OH_Rel16, OH_Rel32. The value is fetched once
// and kept, so asking twice consumes the bytes once.
template <std::uint32_t N, bool SIGNED>
class Immediate : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint64_t getValue() override {
    if (fetched == 0) {
      std::uint32_t raw = N == 8 ? instruction->fetch8() : N == 16 ? instruction->fetch16() : instruction->fetch32();
      if (SIGNED && N == 8) raw = modrm::signExtend8(raw);
      if (SIGNED && N == 16)
        raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(raw)));
      value = raw;
      fetched = 1;
    }
    return value;
  }
  std::uint64_t getValueUnusual() override { return getValue(); }
  std::uint32_t getSize() override { return N; }

  std::uint8_t fetched = 0;
  std::uint32_t value = 0;
};

template <std::uint32_t N>
class Relative : public Immediate<N, true> {
 public:
  using Immediate<N, true>::Immediate;
  virtual std::uint64_t getDisplacement() { return this->getValue(); }
};

// 15. Far pointer immediates: OH_FarPtr16, OH_FarPtr32. The delegate fetches offset and
// selector itself.
template <std::uint32_t N>
class FarPointer : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  std::uint32_t getSize() override { return N; }
};

// 16. Memory offsets, as wide as the address size, fetched once. Loads: OH_AL_Moffs,
// OH_AX_Moffs, OH_EAX_Moffs.
template <std::uint32_t N>
class MoffsLoad : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint32_t getAddress() override {
    if (fetched == 0) {
      offset = instruction->addressSize == X86_ADDRESS_SIZE_16 ? instruction->fetch16() : instruction->fetch32();
      fetched = 1;
    }
    return offset;
  }
  std::uint64_t getValue() override { return readMemory(defaultLinear(getAddress()), N); }
  std::uint64_t getValueUnusual() override { return readMemory(overrideLinear(getAddress()), N); }
  void setValue(std::uint64_t value) override { writeView(ACCUMULATOR, N, value); }
  void setValueUnusual(std::uint64_t value) override { setValue(value); }
  std::uint32_t getSize() override { return N; }

  std::uint8_t fetched = 0;
  std::uint32_t offset = 0;
};

// Stores: OH_Moffs_AL, OH_Moffs_AX, OH_Moffs_EAX.
template <std::uint32_t N>
class MoffsStore : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint64_t getValue() override {
    fetchOffset();
    return readView(ACCUMULATOR, N);
  }
  std::uint64_t getValueUnusual() override { return getValue(); }
  void setValue(std::uint64_t value) override {
    fetchOffset();
    writeMemory(defaultLinear(offset), N, value);
  }
  void setValueUnusual(std::uint64_t value) override {
    fetchOffset();
    writeMemory(overrideLinear(offset), N, value);
  }
  std::uint32_t getSize() override { return N; }

  std::uint32_t offset = 0;
  std::uint8_t fetched = 0;

 private:
  void fetchOffset() {
    if (fetched != 0) return;
    offset = instruction->addressSize == X86_ADDRESS_SIZE_16 ? instruction->fetch16() : instruction->fetch32();
    fetched = 1;
  }
};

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

// 18. Segment registers: OH_ES ... OH_GS.
template <std::uint32_t SEGMENT>
class SegmentRegister : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint64_t getValue() override { return readWord(SELECTOR_WORD + SEGMENT); }
  std::uint64_t getValueUnusual() override { return getValue(); }
  // The selector is stored first, then the descriptor is loaded.
  void setValue(std::uint64_t value) override {
    std::uint32_t selector = static_cast<std::uint32_t>(value) & 0xFFFF;
    writeRegisterFileWord(registers->registers, SELECTOR_WORD + SEGMENT, selector);
    loadSegmentDescriptor(registers->registers, SEGMENT, selector, tagWord);
  }
  void setValueUnusual(std::uint64_t value) override { setValue(value); }
  std::uint32_t getSize() override { return 16; }
};

// 19. Control and debug registers: OH_CRn_Reg32, OH_Reg32_CRn, OH_DRn_Reg32, OH_Reg32_DRn.
class SystemRegister : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  std::uint32_t getSize() override { return 32; }
};

// 20. No operands: OH_NoOH, OH_Leave. The two slots after the base's give 0.
class NoOperands : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;
  virtual std::uint64_t extraOperation1() { return 0; }
  virtual std::uint64_t extraOperation2() { return 0; }
};

// 21. An integer of N bits in memory (CMPXCHG8B, the x87 integer and control-word forms,
// the descriptor-table stores): OH_M16Int, OH_M32Int; the byte that CLFLUSH, INVLPG and
// PREFETCH address: OH_Mem8. The operand is decoded once; the operations read and write N
// bits at its address. Kind 3: integer or untyped memory.
// A memory-only operand decoded once, at the default or the override segment.
class MemoryOperand : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  std::uint32_t getAddress() override {
    decodeOnce();
    return defaultLinear(address);
  }
  std::uint32_t getAddressUnusual() override {
    decodeOnce();
    return overrideLinear(address);
  }

  std::uint8_t decoded = 0;
  std::uint32_t address = 0;
  std::uint32_t form = 0;

 private:
  void decodeOnce() {
    if (decoded != 0) return;
    form = decodeModRM(&address, nullptr);
    decoded = 1;
  }
};

template <std::uint32_t N>
class IntegerMemory : public MemoryOperand {
 public:
  using MemoryOperand::MemoryOperand;

  std::uint64_t getValue() override { return readMemory(getAddress(), N); }
  std::uint64_t getValueUnusual() override { return readMemory(getAddressUnusual(), N); }
  void setValue(std::uint64_t value) override { writeMemory(getAddress(), N, value); }
  void setValueUnusual(std::uint64_t value) override { writeMemory(getAddressUnusual(), N, value); }
  std::uint32_t getSize() override { return N; }
  std::uint32_t getKind() override { return 3; }
  // The integer at the default segment, sign-extended and converted exactly; the byte of
  // the untyped forms only reports a value present.
  void getExtended(floatx80* out, SoftFloatStatus*, std::uint8_t* empty) override {
    *empty = 0;
    if (N != 8) *out = integerValue();
  }
  // As getExtended, then rounded to a double to nearest under a record of its own: the
  // caller's flags stay as they were.
  double getDouble(double* out, SoftFloatStatus*, std::uint8_t* empty) override {
    *empty = 0;
    if (N == 8) return 0;
    SoftFloatStatus own = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
    *out = x87::doubleOfBits(floatx80_to_float64(integerValue(), &own));
    return *out;
  }

 private:
  floatx80 integerValue() {
    std::uint64_t value = getValue();
    if (N == 16) return int32_to_floatx80(std::int16_t(value));
    if (N == 32) return int32_to_floatx80(std::int32_t(value));
    return int64_to_floatx80(std::int64_t(value));
  }
};

// The packed BCD of FBLD and FBSTP (OH_M80Bcd): only addressed; the handlers move its ten
// bytes themselves.
class BcdMemory : public IntegerMemory<32> {
 public:
  using IntegerMemory<32>::IntegerMemory;
  std::uint64_t getValue() override {
    getAddress();
    return 0;
  }
  std::uint64_t getValueUnusual() override {
    getAddressUnusual();
    return 0;
  }
  void setValue(std::uint64_t) override { getAddress(); }
  void setValueUnusual(std::uint64_t) override { getAddressUnusual(); }
  void getExtended(floatx80*, SoftFloatStatus*, std::uint8_t* empty) override { *empty = 0; }
  double getDouble(double*, SoftFloatStatus*, std::uint8_t* empty) override {
    *empty = 0;
    return 0;
  }
  std::uint32_t getSize() override { return 80; }
};

// 23. The x87 stack register of ModRM bits 0-2: OH_X87Register reads ST(i) and writes ST(0)
// (kind 1), OH_X87DestRegister reads and writes ST(i) (kind 4). An empty register reads as
// the indefinite value with the empty flag set; a write marks the register valid only when
// asked, and a double write drops the register's exact-integer shadow. TOP is the
// delegate's to move.
template <bool DESTINATION>
class X87Register : public X86OperandHandler {
 public:
  using X86OperandHandler::X86OperandHandler;

  void getExtended(floatx80* out, SoftFloatStatus*, std::uint8_t* empty) override {
    std::uint32_t p = x87::physical(*tagWord, index());
    *empty = (*tagWord & x87::validBit(p)) == 0;
    *out = *empty ? x87::EXTENDED_INDEFINITE : x87::readExtended(registers->registers, x87::extendedSlot(p));
  }
  double getDouble(double* out, SoftFloatStatus*, std::uint8_t* empty) override {
    std::uint32_t p = x87::physical(*tagWord, index());
    *empty = (*tagWord & x87::validBit(p)) == 0;
    *out = *empty ? x87::doubleOfBits(x87::DOUBLE_INDEFINITE)
                  : x87::readDouble(registers->registers, x87::doubleSlot(p));
    return *out;
  }
  void setExtended(floatx80 value, SoftFloatStatus*, bool markValid) override {
    std::uint32_t p = written();
    if (markValid) *tagWord |= x87::validBit(p);
    x87::writeExtended(registers->registers, x87::extendedSlot(p), value);
  }
  void setDouble(double value, SoftFloatStatus*, bool markValid) override {
    std::uint32_t p = written();
    *tagWord &= ~x87::shadowBit(p);
    if (markValid) *tagWord |= x87::validBit(p);
    x87::writeDouble(registers->registers, x87::doubleSlot(p), value);
  }
  std::uint32_t getSize() override { return 80; }
  std::uint32_t getKind() override { return DESTINATION ? 4 : 1; }

  std::uint8_t decoded = 0;
  std::uint8_t stackIndex = 0;

 private:
  std::uint32_t index() {
    if (decoded == 0) {
      stackIndex = static_cast<std::uint8_t>(instruction->modRMByte() & 7);
      decoded = 1;
    }
    return stackIndex;
  }
  std::uint32_t written() { return DESTINATION ? x87::physical(*tagWord, index()) : x87::top(*tagWord); }
};

// 24. A float of N bits (32, 64, 80) in memory: OH_M32Fp, OH_M64Fp, OH_M80Fp (kind 2). Reads
// and writes convert under the caller's record; the override-segment stores serve the
// instructions with a segment prefix.
template <std::uint32_t N>
class FloatMemory : public MemoryOperand {
 public:
  using MemoryOperand::MemoryOperand;

  void getExtended(floatx80* out, SoftFloatStatus* status, std::uint8_t* empty) override {
    *empty = 0;
    std::uint32_t at = getAddress();
    if (N == 32) {
      *out = float32_to_floatx80(float32(readMemory(at, 32)), status);
    } else if (N == 64) {
      *out = float64_to_floatx80(readMemory(at, 64), status);
    } else {
      *out = readExtendedAt(at);
    }
  }
  double getDouble(double* out, SoftFloatStatus* status, std::uint8_t* empty) override {
    *empty = 0;
    std::uint32_t at = getAddress();
    if (N == 32) {
      *out = x87::doubleOfBits(float32_to_float64(float32(readMemory(at, 32)), status));
    } else if (N == 64) {
      *out = x87::doubleOfBits(readMemory(at, 64));
    } else {
      *out = x87::doubleOfBits(floatx80_to_float64(readExtendedAt(at), status));
    }
    return *out;
  }
  void setExtended(floatx80 value, SoftFloatStatus* status, bool) override { storeExtended(getAddress(), value, status); }
  void setDouble(double value, SoftFloatStatus* status, bool) override { storeDouble(getAddress(), value, status); }
  void setExtendedUnusual(floatx80 value, SoftFloatStatus* status, bool) override {
    storeExtended(getAddressUnusual(), value, status);
  }
  void setDoubleUnusual(double value, SoftFloatStatus* status, bool) override {
    storeDouble(getAddressUnusual(), value, status);
  }
  std::uint32_t getSize() override { return N; }
  std::uint32_t getKind() override { return 2; }

 private:
  floatx80 readExtendedAt(std::uint32_t at) const {
    floatx80 value;
    value.low = readMemory(at, 64);
    value.high = std::uint16_t(readMemory(at + 8, 16));
    return value;
  }
  void storeExtended(std::uint32_t at, floatx80 value, SoftFloatStatus* status) {
    if (N == 32) {
      writeMemory(at, 32, floatx80_to_float32(value, status));
    } else if (N == 64) {
      writeMemory(at, 64, floatx80_to_float64(value, status));
    } else {
      writeMemory(at, 64, value.low);
      writeMemory(at + 8, 16, value.high);
    }
  }
  void storeDouble(std::uint32_t at, double value, SoftFloatStatus* status) {
    if (N == 32) {
      writeMemory(at, 32, float64_to_float32(x87::bitsOfDouble(value), status));
    } else if (N == 64) {
      writeMemory(at, 64, x87::bitsOfDouble(value));
    } else {
      storeExtended(at, float64_to_floatx80(x87::bitsOfDouble(value), status), status);
    }
  }
};

// The state image of FXSAVE and FXRSTOR (OH_MemEnv): addressed like a 32-bit integer.
class StateImage : public IntegerMemory<32> {
 public:
  using IntegerMemory<32>::IntegerMemory;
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

// The class of a generated class name. Arguments per family: 2 the source size; 3 0 for
// Sreg,RM16 and 1 for RM16,Sreg; 4 0 register and memory, 1 register and far pointer,
// 2 far pointer alone; 5 the immediate size; 7 0 count 1, 1 count CL; 9 0 register from
// the opcode, 1 the stack pointer; 12 the PortForm, 3 for OUT to an immediate port;
// 16 0 load, 1 store; 17 the StringForm; 18 the segment number; every other family 0.
// Family 21 holds the memory-operand classes of the x87 and memory-only forms (1 the state
// image, 2 packed BCD), family 22 the MMX and SSE classes by their number in the list,
// family 23 the x87 stack registers (1 the destination form), family 24 the floats in memory.
template <std::uint32_t FAMILY, std::uint32_t N, std::uint32_t ARG>
struct X86OperandClass;

#define X86_OPERAND_FAMILY(family, arg, ...) \
  template <std::uint32_t N>                 \
  struct X86OperandClass<family, N, arg> {   \
    typedef __VA_ARGS__ Type;                \
  };
X86_OPERAND_FAMILY(1, 0, x86operands::RMReg<N>)
X86_OPERAND_FAMILY(3, 0, x86operands::SregRM16)
X86_OPERAND_FAMILY(3, 1, x86operands::RM16Sreg)
X86_OPERAND_FAMILY(4, 0, x86operands::RegMem<N>)
X86_OPERAND_FAMILY(4, 1, x86operands::RegFarMem<N>)
X86_OPERAND_FAMILY(4, 2, x86operands::FarMem<N>)
X86_OPERAND_FAMILY(6, 0, x86operands::RM<N>)
X86_OPERAND_FAMILY(7, 0, x86operands::RMCount<N, false>)
X86_OPERAND_FAMILY(7, 1, x86operands::RMCount<N, true>)
X86_OPERAND_FAMILY(8, 0, x86operands::RMStore16<N>)
X86_OPERAND_FAMILY(9, 0, x86operands::OpReg<N>)
X86_OPERAND_FAMILY(9, 1, x86operands::StackPointer<N>)
X86_OPERAND_FAMILY(10, 0, x86operands::RegReg<N>)
X86_OPERAND_FAMILY(11, 0, x86operands::OpRegImm<N>)
X86_OPERAND_FAMILY(12, 0, x86operands::Port<N, x86operands::PORT_FROM_DX>)
X86_OPERAND_FAMILY(12, 1, x86operands::Port<N, x86operands::PORT_TO_DX>)
X86_OPERAND_FAMILY(12, 2, x86operands::Port<N, x86operands::PORT_FROM_PORT8>)
X86_OPERAND_FAMILY(12, 3, x86operands::PortImmediateOut)
X86_OPERAND_FAMILY(13, 0, x86operands::Immediate<N, false>)
X86_OPERAND_FAMILY(14, 0, x86operands::Relative<N>)
X86_OPERAND_FAMILY(15, 0, x86operands::FarPointer<N>)
X86_OPERAND_FAMILY(16, 0, x86operands::MoffsLoad<N>)
X86_OPERAND_FAMILY(16, 1, x86operands::MoffsStore<N>)
X86_OPERAND_FAMILY(19, 0, x86operands::SystemRegister)
X86_OPERAND_FAMILY(20, 0, x86operands::NoOperands)
X86_OPERAND_FAMILY(21, 0, x86operands::IntegerMemory<N>)
X86_OPERAND_FAMILY(21, 1, x86operands::StateImage)
X86_OPERAND_FAMILY(21, 2, x86operands::BcdMemory)
X86_OPERAND_FAMILY(23, 0, x86operands::X87Register<false>)
X86_OPERAND_FAMILY(23, 1, x86operands::X87Register<true>)
X86_OPERAND_FAMILY(24, 0, x86operands::FloatMemory<N>)
#undef X86_OPERAND_FAMILY

template <std::uint32_t N, std::uint32_t S>
struct X86OperandClass<2, N, S> {
  typedef x86operands::RegRM<N, S> Type;
};
template <std::uint32_t N, std::uint32_t I>
struct X86OperandClass<5, N, I> {
  typedef typename std::conditional<I == 8 && N != 8, x86operands::RMImm8<N>, x86operands::RMImm<N>>::type Type;
};
template <std::uint32_t N, std::uint32_t F>
struct X86OperandClass<17, N, F> {
  typedef x86operands::String<N, static_cast<x86operands::StringForm>(F)> Type;
};
template <std::uint32_t N, std::uint32_t NUMBER>
struct X86OperandClass<22, N, NUMBER> {
  typedef x86operands::SimdOperands<NUMBER> Type;
};
template <std::uint32_t N, std::uint32_t SEGMENT>
struct X86OperandClass<18, N, SEGMENT> {
  typedef x86operands::SegmentRegister<SEGMENT> Type;
};
