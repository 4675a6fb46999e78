#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86InstructionReader.h"
#include "irConstructor/Sx86/operands/X86IROperandFamilies.h"
#include "irConstructor/Sx86/operands/X86IROperandHandler.h"

class BasicBlockCommon;
class Expression;
class GenerationContext;
class IR;
class QuarnFlagManagement;
class X86DataManagement;
class X86IRConstructorContext;
struct X86BlockJob;
struct X86OperandContext;

// The x86 floating-point units that may own the host's rounding mode.
enum X86FPFunctionalUnit : std::uint32_t { X86_FP_UNIT_X87 = 0, X86_FP_UNIT_SSE = 1 };

// The IR builders of the x86 front end: the IR decoder calls one builder per instruction
// with the instruction's operand handler (or its decode record), and the builder expresses
// the instruction through the data management and the flag management. The delegate is
// made once per generation controller, inside the constructor context, and reset per block.
class X86VoskIRDelegate {
 public:
  typedef X86InstructionReader::Record Record;
  typedef X86IROperandHandler OH_BaseClass32;
  // The operand-handler classes of the instruction forms, by the names the IR decoder uses.
#define X86_IR_OPERAND_CLASS(name, family, destination, source, argument) \
  typedef X86IROperandClass<family, destination, source, argument>::Type name;
#include "irConstructor/Sx86-autogen/X86IROperandClasses.h"
#undef X86_IR_OPERAND_CLASS

  explicit X86VoskIRDelegate(X86IRConstructorContext* context);
  ~X86VoskIRDelegate();
  X86VoskIRDelegate(const X86VoskIRDelegate&) = delete;
  X86VoskIRDelegate& operator=(const X86VoskIRDelegate&) = delete;

  // The block job of the next block: its generation context goes to every part.
  void beginBlock(X86BlockJob* job);
  // The start of a block at address: no instruction done, the x87 model from the block's tag.
  void resetForBlock(std::uint32_t address, BasicBlockCommon* block);
  // Whether *address lies in the code range of the translating thread's partition.
  bool isAddressInCodeRange(const std::uint32_t* address);
  // After each instruction of the block.
  void justDecoded(std::uint32_t address);
  // After the block's last instruction: ends the block unless an exit is already planted.
  void justConstructed();
  // An instruction of `unit` found while the other unit owns the rounding mode.
  void fpPrologue(std::uint32_t unit, std::uint32_t address);
  void plantRoundingModeChange(std::uint32_t unit);

  // The builders the decoder calls, one per operand class each: bound to a hand-written
  // family (tools/x86desc/irfamilies) or, until written, a generated stand-in body.
#define X86_IR_BUILDER(builder, operandClass) void builder(operandClass* handler);
#include "irConstructor/Sx86-autogen/X86IRBuilders.h"
#undef X86_IR_BUILDER

  // The body of a builder not written yet: nothing of the instruction is built, the block
  // ends in front of it (exit mode 1 at its start) and, as the block's first instruction, the
  // block is left to the interpreter.
  void standIn(OH_BaseClass32* handler);
  // The same for an MMX, SSE or SSE2 builder; while its extension is switched off it refuses
  // the instruction, as the builder will.
  void extensionStandIn(OH_BaseClass32* handler, bool enabled);
  // The MMX and SSE forms: the ModRM operand into descriptor rm and ModRM.reg into descriptor
  // reg (none when negative), decoded before the builder runs, with the class's sizes.
  void decodeBeforeBuilder(OH_BaseClass32* handler, int rm, int reg);

  // The builders written by hand (X86HandWrittenBuilders.cpp), for every operand class.
  void irIllegal(Record* record);
  void irUd2(OH_BaseClass32* handler);
  void irCpuid(OH_BaseClass32* handler);
  void irNop(OH_BaseClass32* handler);
  void irMov(OH_BaseClass32* handler);
  void irStc(OH_BaseClass32* handler);
  void irClc(OH_BaseClass32* handler);
  void irCmc(OH_BaseClass32* handler);
  void irStd(OH_BaseClass32* handler);
  void irCld(OH_BaseClass32* handler);
  // AAA and AAS: AX adjusted by the ASCII adjust of `kind` (lazy kind aaa or aas), the
  // kind recorded with AX before as its operand.
  void irAaa(OH_BaseClass32* handler);
  void irAas(OH_BaseClass32* handler);
  void asciiAdjust(OH_BaseClass32* handler, std::uint32_t kind);

  // The shared value routines over the block being built (X86ValueRoutines.h has their
  // rules): locked read-modify-write nodes, ARPL, relative branch targets, the decimal
  // adjust, shifts, rotates and double shifts, and the string index steps.
  Expression* buildNegOrNot(Expression* address, std::uint32_t selector, std::uint32_t size);
  Expression* buildLockedArith(Expression* value, Expression* address, std::uint32_t kind, std::uint32_t size);
  Expression* arplResult(Expression* source, Expression* destination);
  Expression* relativeBranchTarget(OH_BaseClass32* handler, std::uint32_t next, std::int32_t displacement);
  Expression* decimalAdjust(Expression* al, Expression* af, Expression* cf, std::uint32_t kind);
  Expression* shiftValue(Expression* count, Expression* value, std::uint32_t kind);
  Expression* rotateValue(Expression* count, Expression* value, std::uint32_t size, std::uint32_t kind);
  Expression* rotateThroughCarry(Expression* count, Expression* value, Expression* carry, std::uint32_t size,
                                 std::uint32_t kind);
  Expression* shiftDoubleLeft(Expression* destination, Expression* source, Expression* count, std::uint32_t size);
  Expression* shiftDoubleRight(Expression* destination, Expression* source, Expression* count, std::uint32_t size);
  void advanceSourceIndex(std::uint32_t addressSizeCode, std::uint32_t elementSize);
  void advanceDestinationIndex(std::uint32_t addressSizeCode, std::uint32_t elementSize);
  void advanceStringIndices(std::uint32_t addressSizeCode, std::uint32_t elementSize);

  // Operand and stack sizes: 32-bit operands when the code size (tag bit 1) and the 66
  // prefix agree; the stack pointer is SP under a 16-bit stack (tag bit 0), else ESP.
  bool operandSize32(const Record* record) const;
  bool stack16() const;
  std::uint32_t stackPointerId() const;
  std::uint32_t framePointerId() const;
  // The stack helpers of every builder that pushes or pops. A push stores the value below
  // the stack pointer through SS and then writes the stack pointer; a pop loads at it and
  // gives the advanced pointer in *newStackPointer for the caller to write last.
  void push32(OH_BaseClass32* handler, GenerationContext** cell, Expression* value);
  void push16(OH_BaseClass32* handler, GenerationContext** cell, Expression* value);
  Expression* pop32(OH_BaseClass32* handler, GenerationContext** cell, Expression** newStackPointer);
  Expression* pop16(OH_BaseClass32* handler, GenerationContext** cell, Expression** newStackPointer);
  // The stack pointer's value (SP zero-extended); a push of `bits` below pointer and a pop
  // at it that leave the stack pointer register alone: they give the pointer after them.
  Expression* stackPointer() const;
  Expression* pushAt(OH_BaseClass32* handler, std::uint32_t bits, Expression* pointer, Expression* value);
  Expression* popFrom(OH_BaseClass32* handler, std::uint32_t bits, Expression* pointer,
                      Expression** newStackPointer);
  // By operand size: push32 or push16 (the low half), pop32 or pop16.
  void pushSized(OH_BaseClass32* handler, Expression* value);
  Expression* popSized(OH_BaseClass32* handler, Expression** newStackPointer);
  void writeStackPointer(Expression* value);
  // After EBP is written from memory in memory-consistency mode 4 without stack syncing:
  // the block ends with the next block entered under tag bit 49 when EBP lies within the
  // frame size above ESP.
  void checkFramePointer(Record* record);
  // The x87 register file handed to MMX and back. leaveMMXState is true when the block has
  // ended so that the instruction is translated again in 80-bit mode.
  void enterMMXState(OH_BaseClass32* handler);
  bool leaveMMXState(Record* record);
  void plantSwitchTo80BitMode(Record* record);
  // x87 state of the tag at translation time: TOP, the physical slot of ST(i), whether a slot
  // holds a value; the translation-time push (no value, no overflow test) and pop.
  std::uint32_t x87Top() const;
  std::uint32_t x87Slot(std::uint32_t i) const;
  bool x87SlotValid(std::uint32_t slot) const;
  void x87PushOnTag();
  void x87PopOnTag();
  // The common start of every x87 builder: the rounding mode taken back from the SSE unit
  // and the MMX state left. True when the block has ended in front of the instruction.
  bool x87Prologue(OH_BaseClass32* handler);
  // x87 substitute routines: the operands of a row and its stack effect at translation time
  // (parameter bits 0-6 the row, bit 7 one pop after it), and the row planted from the table
  // the operand selects, in the column of the block's x87 model.
  void setupForX87Substitute(X86DataManagement* data, Record* record, std::uint8_t parameter,
                             OH_BaseClass32* handler);
  void x87Substitute(int parameter, OH_BaseClass32* handler);
  // Plants row `row` of table `table` in the column of the block's model.
  void plantX87Row(std::uint32_t table, std::uint32_t row, int parameter, Record* record);
  // Control transfers: address minus the CS base when it may be non-zero (a return offset), and plus it.
  Expression* codeSegmentOffset(Expression* address);
  Expression* codeSegmentAddress(Expression* offset);
  void farTransfer(Expression* selector, Expression* offset);
  // Far JMP and CALL: a null selector (0-3) is refused with nothing changed, and the check at
  // the block's end raises the general-protection fault at the instruction; false when it
  // is refused whatever the operands (nothing more is built).
  bool checkFarTarget(Expression* selector);
  void farJump(Expression* selector, Expression* offset);
  void farCall32(OH_BaseClass32* handler, Expression* selector, Expression* offset);
  void farCall16(OH_BaseClass32* handler, Expression* selector, Expression* offset);
  void farReturn(OH_BaseClass32* handler, std::uint32_t release);
  std::uint32_t noteSegmentLoad(std::uint32_t segment, Expression* selector);
  // Ends the block in front of the current instruction, which starts the next block.
  void endBlockBeforeInstruction(Record* record);

  // The IR of the block being built.
  IR* ir() const;

  X86OperandContext* operandContext;
  std::uint64_t* currentTag;  // the data management's current tag word
  GenerationContext** generationContextCell;
  X86DataManagement* dataManagement;
  QuarnFlagManagement* flagManagement;
  X86BlockJob* blockJob = nullptr;
  GenerationContext* generationContext = nullptr;
  X86IRConstructorContext* constructorContext;
  Record* instruction = nullptr;  // the decode record of the instruction being built
  std::uint32_t instructionCount = 0;
  std::uint8_t x87Is80Bit = 0;
};
