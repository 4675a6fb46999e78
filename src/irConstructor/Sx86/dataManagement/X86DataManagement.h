#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86InstructionReader.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/IR.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "translationDataManager/common/PartitionGenerationModes.h"

class QuarnFlagManagement;
class ThreadContext;
class X86IRConstructorContext;
struct X86BlockJob;

// Widths of subject accesses: integers and vectors by their bits; floating-point values by
// their significand bits (23 single, 52 double, 63 extended).
typedef std::uint32_t X86SizeType;
// 1 sign-extends a loaded 8- or 16-bit value; any other value zero-extends.
typedef std::uint32_t X86SignExtension;

// The one place through which the IR builders read and write the x86 machine state of the
// block being built: subject registers by RegisterID with the partial-register cache, the
// tracked lazy-flag words, the x87, MMX and XMM registers, subject memory with its segment
// bases, byte orders and fault points, the floating-point memory formats, the stack, and
// the planting of substitute routines. One object per IR delegate, reset per block by
// startBlock; no virtual operations.
class X86DataManagement {
 public:
  typedef X86NInstruction<X86InstructionReader> Record;

  // Register reads: no extension (bits above the register's width undefined), sign or zero
  // extension to 32 bits.
  static constexpr std::uint32_t NO_EXTENSION = 0;
  static constexpr std::uint32_t SIGN_EXTEND = 1;
  static constexpr std::uint32_t ZERO_EXTEND = 2;

  // The partial-register bits: bits 0-3 AL..BL and 4-7 AH..BH held in their own register,
  // bits 8-15 AX..DI held in their own register.
  static constexpr std::uint32_t LOW_BYTE_BITS = 0;
  static constexpr std::uint32_t HIGH_BYTE_BITS = 4;
  static constexpr std::uint32_t WORD_BITS = 8;

  // context may be null (a data manager without block exits); cell holds the current
  // GenerationContext of the node builders.
  X86DataManagement(X86IRConstructorContext* context, GenerationContext** cell);
  X86DataManagement(const X86DataManagement&) = delete;
  X86DataManagement& operator=(const X86DataManagement&) = delete;

  // The IR the block is built in.
  IR* ir() const { return (*contextCell)->ir; }

  // Block state: from the block's tag; the mask back to the bytes the block depends on.
  void startBlock(BasicBlockCommon* block);
  // What the block's partition allows: its code range, volatility and generation modes.
  void setPartition(const TranslationPartitionFacts& facts) { partition = facts; }

  // Subject registers by RegisterID.
  Expression* loadRegister(std::uint32_t id, std::uint32_t extension);
  void storeRegister(std::uint32_t id, Expression* value);
  // Writes out the register's pending definition, if one is open.
  void flushCachedRegister(std::uint32_t id);
  // The lazy-flag words lazy0 and lazy1, whose values the tag may hold as facts.
  Expression* loadTrackedRegister(std::uint32_t id);
  void storeTrackedRegister(std::uint32_t id, Expression* value);
  // lazy0 becomes the high byte of the x87 status word.
  void setLazy0ToStatusHigh();
  // A 64-bit value as the two 32-bit words id and id + 1.
  void storeRegisterPair(std::uint32_t id, Expression* value);

  Expression* loadMMXRegister(std::uint32_t id);
  void storeMMXRegister(std::uint32_t id, Expression* value);
  Expression* loadXMMRegister(std::uint32_t id);
  void storeXMMRegister(std::uint32_t id, Expression* value);

  // The x87 registers by register-file slot id. An empty slot reads as the indefinite value
  // with *underflow set; a store may fault the stack the same way.
  Expression* loadX87Register(std::uint32_t id, bool* underflow);
  void storeX87Register(std::uint32_t id, Expression* value, bool forceFault, bool checkOverflow);
  // False when the slot below TOP is occupied (stack overflow).
  bool pushX87(Expression* value, Expression* integerImage);
  // The 64-bit significand of physical register `slot` as x86 holds it, valid or empty: the
  // significand of the 80-bit slot, or in the double model that of the exact integer kept
  // beside the double, else of the double widened to 80 bits. Touches no tag bit.
  Expression* loadX87Significand(std::uint32_t slot);
  // The slot id of ST(i), and the slot number of an id.
  std::uint32_t getX87StackRegister(std::uint32_t i) const;
  std::uint32_t getX87StackIndex(std::uint32_t id) const;

  // Subject memory. segment is the segment register's RegisterID (33 ES ... 38 GS) or 0
  // for an address that needs none.
  Expression* addSegmentBase(Expression* address, std::uint32_t segment);
  Expression* load(Expression* address, std::uint32_t segment, X86SizeType size, X86SignExtension extension);
  // store answers the store node it made (none for a size it does not store).
  ResultDestination* store(Expression* address, std::uint32_t segment, Expression* value, X86SizeType size);
  // 128-bit vectors; the caller adds the segment base.
  Expression* load128(Expression* address);
  void store128(Expression* address, Expression* value);
  // Floating-point memory formats to and from the form the block keeps x87 values in.
  Expression* loadFP(Expression* address, std::uint32_t segment, X86SizeType size);
  void storeFP(Expression* address, std::uint32_t segment, Expression* value, X86SizeType size);
  // A single (23) or double (52) at a linear address, as the value itself whatever the x87
  // model: the byte-reversing forms in a big-endian run. The caller takes the fault point.
  Expression* loadFloat(Expression* address, X86SizeType size);
  void storeFloat(Expression* address, Expression* value, X86SizeType size);
  // Push and pop through SS: the store goes below the stack pointer and gives the new one;
  // the load reads at it and gives stack pointer + size / 8 in *newStackPointer (a 16-bit
  // stack's pointer wraps at 16 bits).
  Expression* storeStackValue(Expression* value, std::uint32_t sizeInBits, Expression* stackPointer);
  Expression* loadStackValue(std::uint32_t sizeInBits, Expression* stackPointer, Expression** newStackPointer);
  // A stack pointer moved by an offset, kept to 16 bits under a 16-bit stack.
  Expression* wrapStackPointer(Expression* stackPointer);

  // The operand's segment base added to address: the record's override (an ES override
  // included), else its default segment; marks the record as having used a segment.
  Expression* operandSegmentBase(Record* record, Expression* address);
  // General registers by number 0-7 and size code: 1 the 32-bit register, 2 the word
  // register, 3 the byte register (4-7 AH..BH); other codes do nothing (load gives null).
  Expression* loadSizedGPR(std::uint32_t number, std::uint32_t sizeCode, std::uint32_t extension);
  void storeSizedGPR(std::uint32_t number, std::uint32_t sizeCode, Expression* value);
  // The fault point of the instruction's first memory access: load and store take it
  // themselves; a builder that reaches memory otherwise (a locked node) takes it first.
  void recordFaultPoint();

  // Substitute routines: the register cache is written back, split XMM registers joined,
  // and the routine becomes the block's pending substitute; the block ends after the
  // instruction.
  typedef void (*SubstituteRoutine)(ThreadContext*);
  void plantSubstituteCall(SubstituteRoutine routine, Record* instruction);

  // Block ends. flushState writes the block's state back (lazy flags, tag mask, the EIP and
  // tag a pending substitute sees, the register cache, the exit tag words).
  void flushState(Record* instruction);
  void finishBlock(Record* instruction);
  void endBlockWithJump(Record* instruction, Expression* target);
  void endBlockWithConditionalJump(Record* instruction, Expression* taken, Expression* fallThrough,
                                   Expression* condition, std::uint32_t kind);
  void endBlockWithLoop(Record* instruction, Expression* taken, Expression* fallThrough, std::uint32_t loopKind,
                        std::uint32_t countSize, bool decrement, std::uint32_t kind);

  // Loads and stores EAX..EDI (merging the partial registers) and writes out the open
  // definitions of the byte and word registers.
  void flushRegisterCache();
  // Writes every XMM register kept split back as one vector.
  void joinSplitXMMRegisters();

  // EFLAGS through the block's flag manager: the IR value of the flags at 16 or 32 bits
  // (PUSHF, PUSHFD), and the flags set from an IR value of that width (POPF, POPFD, IRET).
  Expression* buildEflags16();
  Expression* buildEflags32();
  void setEflags16(Expression* value);
  void setEflags32(Expression* value);

  // Fields, in the order the Parts list them.
  GenerationContext** contextCell;
  X86IRConstructorContext* constructorContext;
  BasicBlockCommon* block = nullptr;
  QuarnFlagManagement* flagManager = nullptr;
  std::uint64_t boundaryTag;  // the tag at the last instruction boundary
  std::uint64_t currentTag;   // the assumptions that hold at this point of the block
  std::uint64_t tagMask = 0;  // set bits: tag bits the block does not depend on
  std::uint8_t exitTagFromThread = 0;
  std::uint8_t noExtension = 0;
  GenerationContext* generationContext = nullptr;
  X86BlockJob* blockJob = nullptr;
  std::uint8_t memoryAccessSeen = 0;  // cleared by the decode loop before each instruction
  // The truth value of an aligned 128-bit access of the current instruction being
  // misaligned, until the instruction's exit consumes it; cleared with memoryAccessSeen.
  Expression* misalignedAccess = nullptr;
  std::uint8_t exitPlanted = 0;
  std::uint64_t leaveTag;             // tag and address of the current instruction's start
  std::uint32_t leaveAddress = 0;
  std::uint8_t x87Extended = 0;       // x87 values of this block are 80-bit values
  std::uint16_t partialRegisters = 0;
  TranslationPartitionFacts partition{};

 private:
  bool canFoldCodeLoad(std::uint32_t address, std::uint32_t bytes) const;
  Expression* foldedCodeLoad(std::uint32_t address, X86SizeType size, X86SignExtension extension);
  void recordLoad(Expression* load);
  Expression* buildLoad(Expression* address, X86SizeType size, X86SignExtension extension);
  ResultDestination* buildStore(Expression* address, Expression* value, X86SizeType size);
  Expression* read32(std::uint32_t id);
  Expression* currentValue(std::uint32_t id);
  Expression* mergedRegister32(std::uint32_t r);
  void writeDefinition(std::uint32_t id, Expression* value);
  void markStackAddress(std::uint32_t id, Expression* value);
  void trackEbpCopy(std::uint32_t id, Expression* value);
  Expression* x87Indefinite();
  std::uint32_t lazy0Source() const;
  std::uint32_t lazy1Source() const;
  void setLazy0Source(std::uint32_t source);
  void setLazy1Source(std::uint32_t source);
};
