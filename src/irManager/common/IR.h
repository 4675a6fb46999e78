#pragma once

#include <cstdint>
#include <utility>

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

  // Lists a load or store in the LoadStoreArray (recording its index); a store or rooted
  // node also in the operation list.
  void addToLoadStoreArray(AbstractOperation* node);
  // Puts node (or null) in entry index in place of the node there.
  void replaceLoadStoreEntry(std::int32_t index, AbstractOperation* node);
  // Whether node is an operand of the exit node or of a successor.
  bool isUsedByExit(const AbstractOperation* node) const;

  // Retires the pending definition of a register. Not provided yet: register definitions
  // come with their classes.
  AbstractOperation* commitRegister(std::uint32_t id);

  // Members, in the order the code generator knows them.
  OperationList operations;
  AbstractOperation* registerDefinitions[REGISTER_COUNT];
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
};
