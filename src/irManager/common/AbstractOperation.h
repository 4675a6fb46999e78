#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "utilities/common/TaggedChunkOwner.h"

class AbstractOperation;
class BasicBlock;
class Expression;
class GenerationContext;
class IR;
class MultiResultNodeExpr;

// Where a branch leads; the branch classes give the meaning of each value.
enum SuccessorType : std::uint32_t {};

// A set of host registers by TRegID: bits 0-31 the general-purpose registers, 32-63 the
// floating-point registers, 64-95 the vector registers.
struct RegisterSet {
  std::uint64_t words[2];

  bool has(unsigned id) const { return (words[id / 64] >> (id % 64) & 1) != 0; }
  static RegisterSet ofKind(std::uint32_t registerKind);
};

// What a node's operands and results may be held in, filled by fillRegisterConstraints.
struct RegisterConstraints {
  static constexpr std::uint32_t MAX_RESULTS = 5;
  RegisterSet operands[4];
  RegisterSet results[MAX_RESULTS];
  // [result][operand]: 0 the result may take the operand's register when the operand's
  // value dies at the node, 1 it must not, 2 it must.
  std::uint32_t pairing[MAX_RESULTS][4];
  // The registers the node's code destroys.
  RegisterSet clobbered;
  // Scratch registers per kind: general, floating-point, vector.
  std::uint32_t counts[3];
};

template <class T>
class LiteList;

// The code generator's scheduling record of a node, made on its first request.
struct ResultDestinationRecord {
  static constexpr std::uint32_t NO_REGISTER = 305;

  // Nodes that depend weakly on this one (made on first use) and the weak dependences of
  // this node not yet released.
  LiteList<AbstractOperation*>* weakSuccessors;
  std::uint16_t weakPredecessorCount;
  // The subject register whose pinned host register should receive the value, or 305.
  std::uint32_t resultHint;
  // Nodes generated after this one (made on first use) and the dependences of this node
  // whose source is not yet scheduled.
  LiteList<AbstractOperation*>* successors;
  std::uint16_t unscheduledPredecessors;
  // Uses counted on one exit path (deferredPath).
  std::uint16_t deferredUses;
  // The longest latency-weighted distance to the end of the block.
  std::uint16_t priority;
  // The low half of the use count before scheduling, lowered as users are scheduled.
  std::uint16_t remainingUses;
  std::uint32_t readyCycle;
  std::uint32_t latencyCount;
  // Registers of each kind the node frees minus those it takes.
  std::int16_t gprNeed;
  std::int16_t fprNeed;
  std::uint8_t deferredPath;
  // The node's index in the generation order.
  std::uint32_t position;
  // The number of the register map the fault mapper made for the node, within its block.
  std::uint16_t mapId;
};

// The flag bits of a node's flags word (bit 63 the most significant).
namespace NodeFlag {
constexpr unsigned REGISTER_KIND_SHIFT = 61;
constexpr std::uint64_t REGISTER_KIND = 7ull << REGISTER_KIND_SHIFT;
constexpr std::uint64_t STORE = 1ull << 60;
constexpr std::uint64_t LOAD = 1ull << 59;
constexpr std::uint64_t ROOTED = 1ull << 58;
constexpr std::uint64_t COMMUTATIVE = 1ull << 57;
constexpr std::uint64_t REGISTER_READ = 1ull << 56;
constexpr std::uint64_t REGISTER_WRITE = 1ull << 55;
constexpr std::uint64_t CHAINED_HOOK = 1ull << 54;
constexpr std::uint64_t CONSTANT = 1ull << 53;
constexpr std::uint64_t BRANCH = 1ull << 52;
// On a block exit: the exit of a traced block while block tracing is on.
constexpr std::uint64_t TRACED_EXIT = 1ull << 51;
constexpr std::uint64_t MUST_STORE = 1ull << 49;
constexpr std::uint64_t MULTI_RESULT = 1ull << 48;
// On an aligned 128-bit access: its code traps when the address is not a multiple of 16.
constexpr std::uint64_t ALIGNMENT_TRAP = 1ull << 47;
constexpr std::uint64_t VISITED = 1ull << 46;
// On a register read of the stack pointer (or frame pointer): an address at it is a stack address.
constexpr std::uint64_t STACK_ADDRESS = 1ull << 45;
constexpr std::uint64_t MAY_FAULT = 1ull << 44;
// The half the base initialisation clears; the other half belongs to the code generator.
constexpr std::uint64_t INITIALISED_HALF = 0xFFFFFFFF00000000ull;
}  // namespace NodeFlag

// The catalogue row of a class the catalogue does not hold.
constexpr std::uint32_t NO_CATALOGUE_ROW = 0xFFFFFFFFu;

// Register kinds.
constexpr std::uint32_t REGISTER_KIND_GENERAL = 0;
constexpr std::uint32_t REGISTER_KIND_FLOAT = 1;
constexpr std::uint32_t REGISTER_KIND_VECTOR = 2;

// Every IR node. Nodes live in the node pages of their IR and are never destroyed one by
// one; the page a node lies in names its GenerationContext. The words below are those every
// node has, in this order; class words follow them.
class AbstractOperation {
 public:
  static constexpr std::uint32_t MAX_OPERANDS = 4;
  static constexpr std::uint32_t MAX_IMMEDIATES = 12;
  static constexpr std::uint32_t REGISTER_SLOTS = 12;
  static constexpr std::int16_t NO_REGISTER_SLOT = 104;

  // The base initialisation: run on a fresh slot by every builder, and again by a rewrite
  // that turns a node into another class.
  AbstractOperation(std::uint32_t type, std::uint32_t dataKind, std::uint32_t sizeType);
  virtual ~AbstractOperation();

  // The node's row of the catalogue table (IR_NODE_CLASSES): each class of the catalogue
  // gives its own, a class outside it (a test's own) NO_CATALOGUE_ROW.
  virtual std::uint32_t catalogueRow() const;
  // The rewrite of a class outside the catalogue: none unless the class gives one. The
  // catalogue's classes are rewritten by their rows (rewriteNode, irBuilders/rewrites).
  virtual void rewriteUncatalogued();
  virtual void generate();
  virtual void fillRegisterConstraints(RegisterConstraints* record);
  virtual MultiResultNodeExpr* getResult(unsigned int index);
  virtual bool isControlNode();
  virtual bool isBranch();
  // True in the branches that always leave to one place (a jump or a helper call).
  virtual bool isUnconditionalTransfer();
  virtual Expression* getComputed();
  virtual Expression* getCondition();
  virtual BasicBlock* getFalseDest();
  virtual BasicBlock* getTrueDest();
  virtual SuccessorType getSuccessorType();

  static void incrementUseCount(AbstractOperation* node);
  static void decrementUseCount(AbstractOperation* node);
  // Puts value in operand place index of a node, counting the new operand before the old
  // one is released when the node is live.
  static void replaceOperand(AbstractOperation* node, std::uint32_t index, Expression* value);
  // Makes node a root: the rooted flag, one use of its own, its place in the LoadStoreArray
  // and the operation list of its IR.
  static void addToLoadStoreArray(AbstractOperation* node);
  static ResultDestinationRecord* getResultDestination(AbstractOperation* node);
  // A fresh slot in the node pages of node's IR.
  static void* allocateSiblingNode(AbstractOperation* node);
  static bool exceedsRegisterLimit(AbstractOperation* node, std::uint32_t limit);

  // The generation context whose node pages hold the node.
  GenerationContext* context() const { return taggedChunkOwner<GenerationContext*>(this); }
  IR* ir() const;

  std::uint32_t registerKind() const {
    return static_cast<std::uint32_t>((flags & NodeFlag::REGISTER_KIND) >> NodeFlag::REGISTER_KIND_SHIFT);
  }
  void setRegisterKind(std::uint32_t kind) {
    flags = (flags & ~NodeFlag::REGISTER_KIND) | (static_cast<std::uint64_t>(kind) << NodeFlag::REGISTER_KIND_SHIFT);
  }
  bool hasFlag(std::uint64_t flag) const { return (flags & flag) != 0; }

  // The x86 instruction a node stands for: a node rebuilt in place or made beside it for
  // the same work keeps it, so its fault points and checkpoints stay that instruction's.
  struct Instruction {
    std::uint64_t tag;
    std::uint32_t address;
  };
  Instruction instruction() const { return {tagWord, subjectAddress}; }
  void standFor(Instruction instruction) {
    tagWord = instruction.tag;
    subjectAddress = instruction.address;
  }
  // The register kind that goes with a data kind: integers general, floating point float;
  // other kinds keep the node's own.
  void setRegisterKindFromDataKind();

  std::uint32_t expressionType;
  std::uint32_t dataKind;
  std::uint32_t sizeType;
  std::uint32_t schedulingClass;
  std::uint64_t flags;
  ResultDestinationRecord* resultDestination;
  std::int32_t useCount;
  std::uint32_t operandCount;
  std::uint32_t immediateCount;
  std::uint32_t resultCount;
  std::uint64_t possibleBits;
  Expression* operands[MAX_OPERANDS];
  std::uint32_t immediates[MAX_IMMEDIATES];
  std::uint64_t tagWord;
  std::uint32_t subjectAddress;
  std::uint16_t serial;
  std::uint16_t generatorCount;
  std::int16_t generatorSlot;
  // The node's place in its IR's LoadStoreArray, -1 when it has none. 32 bits wide: the
  // array grows without bound.
  std::int32_t loadStoreIndex;
  // The host registers the register allocator gives the node: slot 0 the result, slot 1 + i
  // operand i, slots 5 on the temporaries; 104 while none is given.
  std::int16_t registerSlots[REGISTER_SLOTS];
  // The uses of the value still to be allocated in the block, and the spill slot (an index
  // of 4-byte words into the thread context) holding a copy of it, -1 when none.
  std::uint16_t liveUses;
  std::int16_t spillSlot;
};

// Byte offset of the flags word in every node.
constexpr unsigned NODE_FLAGS_OFFSET = 24;

// Constructs a node of class T in a slot, as builders and in-place rewrites do: the base
// initialisation clears only the upper half of the flags word, so the lower half that the
// slot held before is kept.
template <class T, class... Arguments>
T* constructNode(void* slot, Arguments... arguments) {
  std::uint64_t before;
  std::memcpy(&before, static_cast<char*>(slot) + NODE_FLAGS_OFFSET, sizeof before);
  T* node = new (slot) T(arguments...);
  node->flags |= before & ~NodeFlag::INITIALISED_HALF;
  return node;
}
