#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/LoadStoreArray.h"
#include "irManager/common/NodeSharingTable.h"
#include "irManager/common/OperationList.h"
#include "utilities/common/LiteList.h"
#include "utilities/common/Lite_Map.h"
#include "utilities/common/TaggedLinkedArray.h"

class GenerationContext;

// A 128-bit value as the vector-constant map keys it.
struct Vector128 {
  std::uint64_t high;
  std::uint64_t low;
};

template <>
struct Lite_MapKey<Vector128> {
  static std::uint64_t hash(const Vector128& key) { return static_cast<std::uint32_t>((key.high ^ key.low) >> 2); }
  static bool equal(const Vector128& a, const Vector128& b) { return a.high == b.high && a.low == b.low; }
};

// The node pages of an IR: page-sized chunks tagged with their GenerationContext.
typedef TaggedLinkedArray<LargestExpressionType, GenerationContext*> NodePages;

// Everything the construction of one translation creates. One IR belongs to a
// GenerationContext and is emptied after every translation attempt (reset, then
// releaseNodeChunks) and reused; node pointers are valid only during the translation that
// made them.
class IR {
 public:
  // Per-register tables are indexed by RegisterID number.
  static constexpr std::uint32_t REGISTER_COUNT = 306;
  static constexpr std::uint32_t BITMAP_WORDS = 10;
  static constexpr std::uint32_t CONSTANT_BUCKETS = 73;
  static constexpr std::uint32_t INITIAL_NODES = 1024;
  static constexpr std::uint32_t RECORDED_REGISTERS = 20;
  // Bit 31 of the group-block word: this translation may take part in a group block.
  static constexpr std::uint32_t MAY_JOIN_GROUP_BLOCK = 1u << 31;

  explicit IR(GenerationContext* owner);
  ~IR();
  IR(const IR&) = delete;
  IR& operator=(const IR&) = delete;

  // Empties the caches: the constant maps, the sharing table and the pair list.
  void reset();
  // Empties everything else for the next translation and forgets every node.
  void releaseNodeChunks();
  // Writes owner into the owner word and into every node page.
  void setOwner(GenerationContext* context);

  // A fresh node slot.
  void* allocateNode() { return nodes.allocate(); }
  // Visits every node slot handed out in this translation in allocation order, including
  // those handed out while the walk runs.
  template <class Visit>
  void forEachNode(Visit visit) {
    NodePages::Chunk* chunk = nodes.firstChunk;
    std::uint32_t inChunk = 0;
    for (std::uint32_t i = 0; i < nodes.handedOut; ++i, ++inChunk) {
      if (inChunk == nodes.elementsPerChunk) {
        chunk = chunk->next;
        inChunk = 0;
      }
      auto* first = reinterpret_cast<LargestExpressionType*>(reinterpret_cast<char*>(chunk) + NodePages::headerBytes());
      visit(reinterpret_cast<AbstractOperation*>(first + inChunk));
    }
  }

  // Lists a load or store in the LoadStoreArray (recording its index); a store or rooted
  // node also in the operation list.
  void addToLoadStoreArray(AbstractOperation* node);
  // Puts node (or null) in entry index in place of the node there.
  void replaceLoadStoreEntry(std::int32_t index, AbstractOperation* node);
  // Whether node is an operand of the exit node or of a successor.
  bool isUsedByExit(const AbstractOperation* node) const;

  // Register definitions: per register the pending write (a register-write node whose
  // chain link holds the earlier writes that still have to be stored), its recording for
  // precise state recovery and the register-read and register-written bitmaps.
  static constexpr std::uint32_t FIRST_X87_80BIT_REGISTER = 252;  // low parts 252 + 4k, k 0 to 7
  static constexpr std::uint32_t LAST_X87_80BIT_REGISTER = 280;
  static constexpr std::uint32_t X87_EXPONENT_OFFSET = 2;         // the exponent part's id
  // The x87 registers' low parts (252 to 280) and their exponent parts (254 to 282).
  static bool isX87LowPart(std::uint32_t id);
  static bool isX87ExponentPart(std::uint32_t id);

  void setRegisterDefinition(std::uint32_t id, ResultDestination* definition);
  // The value of the pending write of a register, or null.
  Expression* getPendingValue(std::uint32_t id);
  void retireDefinition(std::uint32_t id);
  AbstractOperation* commitRegister(std::uint32_t id);
  void commitRegisterUnwritten(std::uint32_t id);
  // Commits every register whose bit (bit id % 32 of word id / 32) is clear in `keep`.
  void commitRegistersExcept(const std::uint32_t keep[BITMAP_WORDS]);
  // The block is left with only the registers of liveOut (bit id % 32 of word id / 32) live:
  // drops the pending write of every other register, with the part of its value nothing
  // else uses. A write something else in the block uses, one that carries earlier stores or
  // must be stored, and the x87 80-bit parts (whose two parts go together) stay.
  void applyLiveOutSet(const std::uint32_t liveOut[BITMAP_WORDS]);
  // Marks the pending definitions that must reach the register file before an instruction
  // that may fault.
  void markPendingDefinitions();
  // False when following pending register-to-register copies from id reaches x or comes
  // back to a register already passed.
  bool isCopyChainFree(std::uint32_t id, const Expression* x, std::vector<std::uint32_t>* visited = nullptr);
  // Appends the live register writes in allocation order.
  void collectRegisterWrites(std::vector<ResultDestination*>* writes);
  bool isMovableByteSwapDefinition(ResultDestination* definition);
  void markRegisterWritten(std::uint32_t id, bool written);
  // Code of the block reads register id from the register file behind the IR's back (a
  // run-time routine does): a pending write of it must be stored, and without one the block
  // reads the register (so that no earlier block's write of it is dropped as dead).
  void noteRegisterFileRead(std::uint32_t id);

  // Members, in the order the code generator knows them.
  OperationList operations;
  ResultDestination* registerDefinitions[REGISTER_COUNT];
  Expression* registerReads[REGISTER_COUNT];
  Lite_Map<int, Expression*> constants;
  Lite_Map<Vector128, Expression*> vectorConstants;
  NodeSharingTable sharing;
  GenerationContext* owner;
  NodePages nodes;
  std::uint64_t translationWord;
  std::uint8_t translationByte;
  std::uint32_t translationFlags;
  std::uint8_t translationByte2;
  std::uint32_t registersRead[BITMAP_WORDS];
  std::uint32_t registersWritten[BITMAP_WORDS];
  AbstractOperation* exitNode;
  LiteListPool<AbstractOperation*> byteSwapPool;
  LiteList<AbstractOperation*> byteSwapCandidates;
  LoadStoreArray loadStores;
  LiteListPool<AbstractOperation*> successorPool;
  LiteList<AbstractOperation*> successors;
  LiteListPool<ResultDestination*> resultDestinationPool;
  LiteList<ResultDestination*> resultDestinations;
  LiteListPool<std::pair<AbstractOperation*, AbstractOperation*>> pairPool;
  LiteList<std::pair<AbstractOperation*, AbstractOperation*>> pairs;
  std::uint8_t recordedOverflow;
  std::uint16_t recordedCount;
  std::int32_t recordedRegisters[RECORDED_REGISTERS];
  std::uint32_t groupBlockWord;
  std::uint32_t clearedWord;
  // The nodes a closed scope took out of the block's schedule; emptied by the code
  // generator after each block.
  LiteListPool<AbstractOperation*> excludedPool;
  LiteList<AbstractOperation*> excluded;
};
