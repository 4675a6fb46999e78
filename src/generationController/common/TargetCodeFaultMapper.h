#pragma once

#include <csignal>
#include <cstdint>

#include "irManager/common/GenerationContext.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/exceptions/common/DecodedFaultMap.h"
#include "utilities/common/LiteList.h"
#include "utilities/common/TargetAddress.h"

class BasicBlockCommon;
struct ExceptionState;

// One record of a register map: where the true value of subject register reg is found at a
// fault point, as rectification type and immediates. A map is a run of records closed by a
// record of type 64.
struct SubjectToRegisterMap {
  std::uint32_t reg;
  std::uint32_t type;
  std::uint32_t immediates[2];
};

// The observer that writes a fault map behind every block of translated code, and the
// reader of those maps. While a block is generated, code generation tells it which host
// instructions may fault (fault points), the subject instruction each belongs to and where
// the subject registers live there; when the block is complete it encodes all of that
// behind the block's code. When a signal interrupts translated code, the reading half finds
// the interrupted instruction's entry in its block's map and rewrites the thread's register
// file from the entry's register map.
// What is recorded follows three options of the translation: recordBlockFaultMap (a map is
// written and block starts are recorded), recordFaultPoints (every fault point) and
// peCodeReduction (register maps).
class TargetCodeFaultMapper : public GenerationObserver {
 public:
  static constexpr std::uint32_t CHUNK_ENTRIES = 1024;

  // A chunk of recorded fault points; chunks are linked through next.
  struct FaultPointChunk {
    FaultPointEntry entries[CHUNK_ENTRIES];
    FaultPointChunk* next;
  };

  // A register's pending definition: the rectification kind (0 when none), the values it
  // reads and its constants.
  struct Definition {
    std::uint32_t kind;
    AbstractOperation* operands[2];
    std::uint32_t immediates[2];
  };

  TargetCodeFaultMapper();
  ~TargetCodeFaultMapper() override;
  TargetCodeFaultMapper(const TargetCodeFaultMapper&) = delete;
  TargetCodeFaultMapper& operator=(const TargetCodeFaultMapper&) = delete;

  // The recording half.
  void beginExactInstruction(IR* ir, std::uint64_t tag, std::uint32_t address) override;
  void processNode(AbstractOperation* node) override;
  void beginBlock(std::uint64_t position, BasicBlock* block, bool groupBlock) override;
  void recordFaultPoint(std::uint64_t position, std::uint32_t signo, std::uint32_t errorNumber,
                        std::uint32_t code) override;
  void recordRegisterLocation(std::uint32_t subjectRegister, std::int32_t location) override;
  void blockStarted(std::uint64_t codeStart, std::uint64_t tag, std::uint32_t address) override;
  void blockEnded() override;
  void blockCompleted(TargetCodeBuffer* buffer) override;
  void recordRegisterMap(AbstractOperation* node, RegisterAllocator* allocator) override;
  void clearRegisterLocations() override;
  void setCurrentState(std::uint64_t tag, std::uint32_t address) override;
  void clearNodeAddress() override;
  void copyNodeState(AbstractOperation* node) override;

  // The reading half; none of it allocates memory or takes a lock but the code-range
  // registry's, so a host signal handler may call it.
  // Makes map describe the fault map of the block whose code holds pc, with a window of
  // entries around pc; map->decoded stays 0 when pc lies in no code region or its block
  // has no map before the region's end.
  static void decodeFaultMap(TargetAddress pc, DecodedFaultMap* map);
  // Whether pc is one of its block's fault points.
  static bool isFaultPoint(TargetAddress pc, DecodedFaultMap* map);
  // The subject state at the fault point in the context's NIP, the registers its map names
  // rectified into the thread's register file; tag 0 and address 0 when NIP is no fault
  // point. The siginfo is not read.
  static SubjectExecutionState mapFaultToSubject(ThreadContext* thread, ExceptionState* context, DecodedFaultMap* map,
                                                 siginfo_t* info);
  // Applies register map mapId of the decoded block to the thread's register file.
  static void restoreMappedRegisters(ThreadContext* thread, ExceptionState* context, SubjectExecutionState state,
                                     DecodedFaultMap* map, std::uint16_t mapId);

  std::uint16_t mapCount;
  SubjectExecutionState currentState;
  LiteListPool<SubjectToRegisterMap*> recordPool;
  LiteList<SubjectToRegisterMap*> mapRecords;
  FaultPointChunk* firstChunk;
  FaultPointChunk* currentChunk;
  std::uint32_t chunkIndex;
  std::uint32_t entryCount;
  TargetAddress codeStart;
  BasicBlock* block;
  AbstractOperation* currentNode;
  Definition definitions[LAST_VALUE_RegisterID];
  std::uint32_t touchedRegisters[LAST_VALUE_RegisterID];
  std::int32_t touchedCount;
  std::uint8_t locationRecorded[LAST_VALUE_RegisterID];
  std::int32_t recordedLocation[LAST_VALUE_RegisterID];
  std::uint8_t currentIsFaultPoint;
  struct {
    TargetAddress codeStart;
    std::uint64_t tag;
    std::uint32_t address;
  } blockStartState;
  std::uint8_t faultPointRecorded;

 private:
  FaultPointEntry* lastEntry();
  void appendEntry(const FaultPointEntry& entry);
  void touch(std::uint32_t reg);
  void forget(std::uint32_t reg);
  void appendRecord(std::uint32_t reg, std::uint32_t type, const std::uint32_t* immediates);
  // Step 2 of a register map: the definitions and stores of the nodes up to node.
  void noteDefinitionsBefore(AbstractOperation* node, RegisterAllocator* allocator);
  void peCodeReductionCheckNode(AbstractOperation* node);
  // Steps 3 and 4: the records of every touched register, the end record, the node's id.
  void buildMap(RegisterAllocator* allocator);
  // Keeps the first chunk of entries, frees the others.
  void emptyFaultPoints();
  void freeRecords();
  // The walk of noteDefinitionsBefore: the list and its last cell taken into account.
  const void* definitionsList;
  const void* definitionsCursor;
};
