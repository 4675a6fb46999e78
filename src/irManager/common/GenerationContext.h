#pragma once

#include <cstdint>
#include <vector>


class AbstractOperation;
class BasicBlock;
class IR;
class Partition;
class RegisterAllocator;
class ThreadContext;
struct ResultDestinationRecord;
struct TargetCodeBuffer;

// What the generation controller watches construction and generation with. Its current
// tag (the X86CompatibilityTag word and the subject address of the instruction being
// translated) is copied into every node built. The hooks of the fault map do nothing here;
// the target-code fault mapper gives them bodies.
class GenerationObserver {
 public:
  GenerationObserver();
  virtual ~GenerationObserver();
  // An instruction whose translation needs the subject register state exact begins.
  virtual void beginExactInstruction(IR* ir, std::uint64_t tag, std::uint32_t address);
  // The code generator turns to node.
  virtual void processNode(AbstractOperation* node);
  // The code of block starts at position; groupBlock while a group block is generated.
  virtual void beginBlock(std::uint64_t position, BasicBlock* block, bool groupBlock);
  // Generated code raises signal signo (with errorNumber and code) at the word at position,
  // whose subject state the fault mapper has to find again. Ignored by default.
  virtual void recordFaultPoint(std::uint64_t position, std::uint32_t signo, std::uint32_t errorNumber,
                                std::uint32_t code);
  // The loop of the node being allocated keeps subject register `subjectRegister` at each
  // of its fault points in the register of result -location (0, -1, ...), or in CTR when
  // location is 104 (no register). Ignored by default.
  virtual void recordRegisterLocation(std::uint32_t subjectRegister, std::int32_t location);
  // A block, or a member of a group block, starts at codeStart for the subject state {tag,
  // address}; and it ends.
  virtual void blockStarted(std::uint64_t codeStart, std::uint64_t tag, std::uint32_t address);
  virtual void blockEnded();
  // The block's code and end marker are in buffer: what the observer keeps of the block
  // goes behind them. Called after every attempt, an overflowing one too.
  virtual void blockCompleted(TargetCodeBuffer* buffer);
  // The allocator has given node its registers: where the subject registers are at its
  // fault points.
  virtual void recordRegisterMap(AbstractOperation* node, RegisterAllocator* allocator);
  // Forgets the locations recordRegisterLocation gave.
  virtual void clearRegisterLocations();
  // Code that belongs to no node follows, for the subject state {tag, address}.
  virtual void setCurrentState(std::uint64_t tag, std::uint32_t address);
  // Nodes built from here on belong to no subject instruction (address 0).
  virtual void clearNodeAddress();
  // Nodes built from here on belong to node's subject instruction.
  virtual void copyNodeState(AbstractOperation* node);

  std::uint64_t currentTag;
  std::uint32_t currentAddress;
};

// The observer installed when faults need no mapping: it only carries the current tag.
class PlainGenerationObserver : public GenerationObserver {};

// The code generator's result-destination records, handed out from blocks of 100; a full
// block is replaced by a new one linked in front of it.
class ResultDestinationRecordBlocks {
 public:
  static constexpr std::uint32_t RECORDS_PER_BLOCK = 100;

  struct Block {
    Block* previous;
    std::uint32_t count;
    ResultDestinationRecord* records;
  };

  ResultDestinationRecordBlocks();
  virtual ~ResultDestinationRecordBlocks();
  ResultDestinationRecordBlocks(const ResultDestinationRecordBlocks&) = delete;
  ResultDestinationRecordBlocks& operator=(const ResultDestinationRecordBlocks&) = delete;

  // A record with register word 305 and its links, counters and flags 0.
  ResultDestinationRecord* take();
  // Back to one empty block: the first one.
  void empty();

  Block* current;

 private:
  static Block* newBlock(Block* previous);
};

// One per generation controller: the IR it builds in, the observer and the code
// generator's records. Its address is the first word of every node page, so every node
// finds it by masking its own address.
class GenerationContext {
 public:
  GenerationContext();
  ~GenerationContext();
  GenerationContext(const GenerationContext&) = delete;
  GenerationContext& operator=(const GenerationContext&) = delete;

  // Before each generation: the context's address into the IR's owner word and its pages.
  void claimPages();

  std::uint8_t trackRegisterUse;
  IR* ir;
  std::uint64_t word;
  GenerationObserver* observer;
  ResultDestinationRecordBlocks* traversalOrdering;
  std::uint64_t controllerWords[3];
  // The routine the block calls on the thread context at its end, or null.
  void (*pendingSubstitute)(ThreadContext*) = nullptr;
  // The backup record of a self-checking block's subject code (its payload), built by the
  // front end; null when the block keeps none.
  void* selfCheckRecord = nullptr;
  // 1 while a group block is translated.
  std::uint8_t inGroupBlock = 0;
  // The translating thread's partition while a basic block is translated, null otherwise.
  Partition* partition = nullptr;
  // The loads recorded in the precise generation mode, in the order they were built.
  std::vector<AbstractOperation*> recordedLoads;
};
