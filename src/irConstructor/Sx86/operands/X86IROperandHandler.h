#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86InstructionReader.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/operands/ModRMIRDecoders.h"
#include "irConstructor/Sx86/operands/OperandDescriptor.h"
#include "irConstructor/Sx86/operands/X86OperandContext.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

// The operand handler of one instruction as the IR builders see it: the IR decoder builds
// one on its stack and passes it to one builder method. It stands for all explicit operands
// of the instruction form and reads the operand bytes (ModRM, SIB, displacement, immediate)
// once, when first needed; the builders get the operands as IR through the operations or
// read the descriptors after a decode. This class is the delegate's OH_BaseClass32: decode
// is abstract, every other operation gives no expression, writes nothing or answers 0. The
// virtual operations keep this order.
class X86IROperandHandler {
 public:
  typedef X86NInstruction<X86InstructionReader> Record;

  // The decoded form of a ModRM operand (0 not yet decoded); classes without one use it as
  // a decoded flag.
  static constexpr std::uint32_t UNDECODED = 0, REGISTER_FORM = 1, MEMORY_FORM = 2;
  // getKind: how an x87 operand is reached.
  static constexpr std::uint32_t X87_OTHER = 0, X87_READ_REGISTER = 1, X87_FLOAT_MEMORY = 2, X87_INTEGER_MEMORY = 3,
                                 X87_READ_WRITE_REGISTER = 4;

  X86IROperandHandler(Record* instruction, X86OperandContext* operandContext, std::uint64_t* tagWord)
      : instruction(instruction), operandContext(operandContext), tagWord(tagWord) {}
  X86IROperandHandler(const X86IROperandHandler&) = delete;
  X86IROperandHandler& operator=(const X86IROperandHandler&) = delete;

  virtual void decode() = 0;
  virtual std::uint32_t getKind() { return X87_OTHER; }
  virtual Expression* getValue() { return nullptr; }
  virtual Expression* getFloatValue() { return nullptr; }
  virtual Expression* getAddress() { return nullptr; }
  virtual void setValue(Expression*) {}
  virtual std::uint32_t getSourceSize() { return 0; }
  virtual std::uint32_t getDestinationSize() { return 0; }
  virtual ~X86IROperandHandler() {}

  Record* instruction;
  X86OperandContext* operandContext;
  std::uint64_t* tagWord;  // the current tag inside the data manager, for the builders
  OperandDescriptor operands[3];
  std::uint32_t form = UNDECODED;

  // The RegisterID of general register n (ModRM numbering) as a view of `bits`: 8-bit
  // registers 4-7 are AH..BH.
  static std::uint32_t generalRegister(std::uint32_t n, std::uint32_t bits) {
    return bits == 8 ? REG_AL + n : bits == 16 ? REG_AX + n : REG_EAX + n;
  }

 protected:
  X86DataManagement* data() const { return operandContext->dataManagement; }
  Expression* constant(std::uint32_t value) const {
    return GenericExpressionInterfaceIRMkI::constant32(operandContext->ir(), static_cast<std::int32_t>(value));
  }
  bool addressing16() const { return instruction->addressSize == X86_ADDRESS_SIZE_16; }

  void setRegister(std::uint32_t index, std::uint32_t number, std::uint32_t bits) {
    operands[index].kind = OperandDescriptor::REGISTER;
    operands[index].reg = static_cast<std::uint8_t>(number);
    operands[index].size = static_cast<std::uint8_t>(bits);
  }
  void setImmediate(std::uint32_t index, std::uint32_t value, std::uint32_t bits) {
    operands[index].kind = OperandDescriptor::IMMEDIATE;
    operands[index].expression = constant(value);
    operands[index].size = static_cast<std::uint8_t>(bits);
  }
  void setMemory(std::uint32_t index, Expression* address, std::uint32_t bits) {
    operands[index].kind = OperandDescriptor::MEMORY;
    operands[index].expression = address;
    operands[index].size = static_cast<std::uint8_t>(bits);
  }

  Expression* readGeneral(std::uint32_t n, std::uint32_t bits) const {
    return data()->loadRegister(generalRegister(n, bits), X86DataManagement::NO_EXTENSION);
  }
  void writeGeneral(std::uint32_t n, std::uint32_t bits, Expression* value) const {
    data()->storeRegister(generalRegister(n, bits), value);
  }
  // The address of a memory operand with the segment base of the record's override or
  // default segment.
  Expression* segmentBased(Expression* address) const { return data()->operandSegmentBase(instruction, address); }
  Expression* loadAt(Expression* address, std::uint32_t bits) const {
    return data()->load(segmentBased(address), 0, bits, 0);
  }
  void storeAt(Expression* address, std::uint32_t bits, Expression* value) const {
    data()->store(segmentBased(address), 0, value, bits);
  }

  // Decodes the ModRM operand into descriptor rm (and ModRM.reg into descriptor reg, unless
  // negative) unless done before. True when this call decoded, so that the caller reads
  // what follows the operand.
  bool decodeModRMOnce(int rm, int reg) {
    if (form != UNDECODED) return false;
    form = decodeModRMOperand(instruction, &operands[rm], operandContext, reg < 0 ? nullptr : &operands[reg]);
    return true;
  }
  // The ModRM operand of descriptor rm: the register's view of `bits`, or `bits` of memory.
  Expression* readModRM(std::uint32_t rm, std::uint32_t bits) const {
    return form == REGISTER_FORM ? readGeneral(operands[rm].reg, bits) : loadAt(operands[rm].expression, bits);
  }
  // A register operand takes `registerBits`, memory `memoryBits`.
  void writeModRM(std::uint32_t rm, std::uint32_t registerBits, std::uint32_t memoryBits, Expression* value) const {
    if (form == REGISTER_FORM)
      writeGeneral(operands[rm].reg, registerBits, value);
    else
      storeAt(operands[rm].expression, memoryBits, value);
  }
};

// The layer of a pair of operand sizes: getDestinationSize and getSourceSize, and the sizes
// a decode writes into descriptors 0 and 1.
template <std::uint32_t DESTINATION, std::uint32_t SOURCE>
class X86IRSizedOperands : public X86IROperandHandler {
 public:
  using X86IROperandHandler::X86IROperandHandler;
  static constexpr std::uint32_t DESTINATION_BITS = DESTINATION, SOURCE_BITS = SOURCE;

  std::uint32_t getSourceSize() override { return SOURCE; }
  std::uint32_t getDestinationSize() override { return DESTINATION; }

 protected:
  void writeSizes() {
    operands[0].size = static_cast<std::uint8_t>(DESTINATION);
    operands[1].size = static_cast<std::uint8_t>(SOURCE);
  }
};
