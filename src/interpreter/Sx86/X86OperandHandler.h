#pragma once

#include <cstdint>

#include "interpreter/Sx86/DelegateState.h"
#include "interpreter/Sx86/InstructionFetchBuffer.h"
#include "interpreter/Sx86/ModRMValueDecoders.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "softFloat/SoftFloatTypes.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "x86Decoder/X86NInstruction.h"

// The operand handler of one interpreted instruction: the decoder handler builds one on
// its stack and passes it to one delegate method, which reads and writes the operands
// through it. The operations fetch what is left of the instruction (ModRM, SIB,
// displacement, immediate) when first needed: whichever operation comes first decodes.
// Ordinary operations use the record's default segment; the Unusual ones the override
// segment when the instruction has one. This class is the delegate's OH_BaseClass32: every
// operation does nothing and gives 0. The virtual operations keep this order.
class X86OperandHandler {
 public:
  typedef X86NInstruction<InstructionFetchBuffer> Record;

  X86OperandHandler(Record* instruction, DelegateState* registers, std::uint64_t* tagWord)
      : instruction(instruction), registers(registers), tagWord(tagWord) {}
  X86OperandHandler(const X86OperandHandler&) = delete;
  X86OperandHandler& operator=(const X86OperandHandler&) = delete;

  virtual std::uint64_t getValue() { return 0; }
  virtual std::uint64_t getValueUnusual() { return 0; }
  virtual std::uint32_t getAddress() { return 0; }
  virtual std::uint32_t getAddressUnusual() { return 0; }
  virtual std::uint32_t getAddressWithReg() { return 0; }
  virtual std::uint32_t getAddressWithRegUnusual() { return 0; }
  virtual std::uint32_t decode() { return 0; }
  virtual void setValue(std::uint64_t value) {}
  virtual void setValueUnusual(std::uint64_t value) {}
  virtual void getExtended(floatx80* out, SoftFloatStatus* status, std::uint8_t* empty) {}
  virtual double getDouble(double* out, SoftFloatStatus* status, std::uint8_t* empty) { return 0; }
  virtual void setExtended(floatx80 value, SoftFloatStatus* status, bool markValid) {}
  virtual void setDouble(double value, SoftFloatStatus* status, bool markValid) {}
  // The override-aware x87 stores; only memory classes give them behaviour.
  virtual void setExtendedUnusual(floatx80 value, SoftFloatStatus* status, bool markValid) {}
  virtual void setDoubleUnusual(double value, SoftFloatStatus* status, bool markValid) {}
  virtual std::uint32_t getSize() { return 0; }
  virtual ~X86OperandHandler() {}
  virtual std::uint32_t getKind() { return 0; }

  Record* instruction;
  DelegateState* registers;  // the register-file holder
  std::uint64_t* tagWord;    // the interpreter's running tag

  // The rules every handler follows for its instruction. The operand size is 32 bits when
  // the running tag's 16-bit-code bit and the 0x66 prefix agree.
  bool wideOperands() const {
    bool code16 = (*tagWord & X86CompatibilityTag::CODE16) != 0;
    return code16 == instruction->hasPrefix(x86prefix::OPERAND_SIZE);
  }
  // The linear address of an offset of the memory operand: in the instruction's default
  // segment, or in an _unusual handler (UNUSUAL) its override segment when it has one.
  template <bool UNUSUAL>
  std::uint32_t linearOf(std::uint32_t offset) const {
    return linear(offset, UNUSUAL ? instruction->unusualSegment() : instruction->defaultSegment);
  }

 protected:
  // A register by ModRM number as a view of `bits` (8: 4-7 are AH-BH); writes keep the
  // rest of the word.
  std::uint32_t readView(std::uint32_t number, std::uint32_t bits) const {
    return readRegisterBySize(registers, number, sizeCode(bits));
  }
  void writeView(std::uint32_t number, std::uint32_t bits, std::uint64_t value) {
    writeRegisterBySize(registers, number, sizeCode(bits), static_cast<std::uint32_t>(value));
  }
  std::uint32_t readWord(std::uint32_t id) const { return readRegisterFileWord(registers->registers, id); }

  // Linear addresses of an offset.
  std::uint32_t linear(std::uint32_t offset, std::uint32_t segment) const {
    return addSegmentBase(registers, *tagWord, offset, segment);
  }
  std::uint32_t defaultLinear(std::uint32_t offset) const { return linearOf<false>(offset); }
  std::uint32_t overrideLinear(std::uint32_t offset) const { return linearOf<true>(offset); }

  LastAccessRecord* accessRecord() const { return instruction->reader->lastAccess; }
  std::uint64_t readMemory(std::uint32_t address, std::uint32_t bits) const {
    return readSubjectMemoryBySize(accessRecord(), address, sizeCode(bits));
  }
  void writeMemory(std::uint32_t address, std::uint32_t bits, std::uint64_t value) const {
    writeSubjectMemoryBySize(accessRecord(), address, sizeCode(bits), value);
  }

  // The ModRM operand: form, register number or offset, and the reg field.
  std::uint32_t decodeModRM(std::uint32_t* address, std::uint8_t* reg) {
    return decodeEffectiveAddress(instruction, address, registers, reg);
  }

 public:
  // What an operand family leaves out keeps the behaviour of this class: 0, or nothing.
  // OperandFamily takes these when a family defines no template of its own.
  template <bool UNUSUAL>
  std::uint64_t readOperand() {
    return 0;
  }
  template <bool UNUSUAL>
  std::uint32_t operandAddress() {
    return 0;
  }
  template <bool UNUSUAL>
  std::uint32_t operandAddressWithReg() {
    return 0;
  }
  template <bool UNUSUAL>
  void writeOperand(std::uint64_t) {}
  template <bool UNUSUAL>
  void writeExtendedOperand(floatx80, SoftFloatStatus*, bool) {}
  template <bool UNUSUAL>
  void writeDoubleOperand(double, SoftFloatStatus*, bool) {}
};

// An operand class from its family's operations: each operation is written once, as a
// template over UNUSUAL, and becomes both the ordinary operation and its Unusual twin
// (readOperand: getValue and getValueUnusual; operandAddress: getAddress...;
// operandAddressWithReg: getAddressWithReg...; writeOperand: setValue...;
// writeExtendedOperand and writeDoubleOperand: the x87 stores). Family::SIZE is the size
// getSize gives. A family that ignores overrides ignores UNUSUAL.
template <class Family>
class OperandFamily : public Family {
 public:
  using Family::Family;

  std::uint64_t getValue() override { return this->template readOperand<false>(); }
  std::uint64_t getValueUnusual() override { return this->template readOperand<true>(); }
  std::uint32_t getAddress() override { return this->template operandAddress<false>(); }
  std::uint32_t getAddressUnusual() override { return this->template operandAddress<true>(); }
  std::uint32_t getAddressWithReg() override { return this->template operandAddressWithReg<false>(); }
  std::uint32_t getAddressWithRegUnusual() override { return this->template operandAddressWithReg<true>(); }
  void setValue(std::uint64_t value) override { this->template writeOperand<false>(value); }
  void setValueUnusual(std::uint64_t value) override { this->template writeOperand<true>(value); }
  void setExtended(floatx80 value, SoftFloatStatus* status, bool markValid) override {
    this->template writeExtendedOperand<false>(value, status, markValid);
  }
  void setExtendedUnusual(floatx80 value, SoftFloatStatus* status, bool markValid) override {
    this->template writeExtendedOperand<true>(value, status, markValid);
  }
  void setDouble(double value, SoftFloatStatus* status, bool markValid) override {
    this->template writeDoubleOperand<false>(value, status, markValid);
  }
  void setDoubleUnusual(double value, SoftFloatStatus* status, bool markValid) override {
    this->template writeDoubleOperand<true>(value, status, markValid);
  }
  std::uint32_t getSize() override { return Family::SIZE; }
};
