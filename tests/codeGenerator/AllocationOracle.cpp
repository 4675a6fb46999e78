/*
 * Checks register allocation by computing one random block twice. runAllocationOracle builds the
 * block, evaluates its nodes directly for the expected registers and memory, lets the allocator
 * assign registers and insert spills, then interprets the allocated order on model registers for
 * the actual ones. The caller compares the two results. Both computations start from the same
 * entry words and the same contents of a data page at a fixed address. That page, the constraint
 * hook and several global switches are shared state, so runs must not overlap.
 */
#include "AllocationOracle.h"

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "codeGenerator/Sx86-Tppc/RegisterMaps.h"
#include "codeGenerator/Tppc/AllocatorNodes.h"
#include "irManager/common/GenerationOptions.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

// Borrowed from the caller, not owned. The map has to outlive the allocation that consults it, and
// null leaves the nodes' own constraints in force.
const std::map<const AbstractOperation*, StandIn>* currentStandIns = nullptr;

// Fills registers whose contents must not be relied on, so that an order which reads one too late
// or too early is likely to give a visibly different result.
constexpr std::uint64_t JUNK = 0xDEADBEEFBAADF00Dull;

// A set with one register in it, 64 to a word: register 70 becomes bit 6 of words[1].
RegisterSet single(TRegID r) {
  RegisterSet set{{0, 0}};
  set.words[r / 64] |= std::uint64_t{1} << (r % 64);
  return set;
}

}  // namespace

// Installs the hook and selects the map it consults. Passing null does not remove the hook; it
// then only forwards to the node. The lambda captures nothing and therefore reads the map through
// the file-level pointer.
void fillStandInConstraints(const std::map<const AbstractOperation*, StandIn>* standIns) {
  currentStandIns = standIns;
  RegisterAllocatorLinks::fillRegisterConstraints = [](AbstractOperation* node, RegisterConstraints* record) {
    node->fillRegisterConstraints(record);
    if (currentStandIns == nullptr) return;
    auto found = currentStandIns->find(node);
    if (found == currentStandIns->end()) return;
    switch (found->second) {
      case StandIn::FIXED_REGISTERS:
        record->operands[1] = single(3);
        record->results[0] = single(5);
        break;
      case StandIn::SHARES_OPERAND_0:
        // The loop marks operand 0 for each result; result 0 is raised to 2 afterwards, since the
        // loop would overwrite an earlier value.
        for (std::uint32_t k = 0; k < RegisterConstraints::MAX_RESULTS; ++k) record->pairing[k][0] = 1;
        record->pairing[0][0] = 2;
        break;
      case StandIn::TEMPORARIES:
        record->counts[0] = 2;
        record->counts[1] = 1;
        break;
      case StandIn::CLOBBERS_VOLATILES:
        record->clobbered = RegisterSet{{0x3FF8, 0}};  // r3-r13
        break;
      case StandIn::NONE:
        break;
    }
  };
}

// Copying through memcpy avoids aliasing the byte array as words. Words keep the host's byte
// order, which is consistent because setWord copies the same way.
std::uint32_t ModelContext::word(std::uint32_t id) const {
  std::uint32_t value;
  std::memcpy(&value, &bytes[4 * id], 4);
  return value;
}

void ModelContext::setWord(std::uint32_t id, std::uint32_t value) { std::memcpy(&bytes[4 * id], &value, 4); }

namespace {

// A register's value in the thread-context words at id: a general value in one word, a
// floating-point one in two (most significant first), a vector one in the 16 bytes of its
// aligned line, as the vector store and load reach them.
void storeValue(ModelContext* context, std::uint32_t id, TRegID r, const IRValue& value) {
  // The register's kind, not the value, selects the layout. A double 1.0 puts 0x3FF00000 in word
  // id and 0 in word id + 1. A general register keeps only its low 32 bits.
  const std::uint32_t kind = registerKindOf(r);
  if (kind == REGISTER_KIND_GENERAL) {
    context->setWord(id, static_cast<std::uint32_t>(value.low));
  } else if (kind == REGISTER_KIND_FLOAT) {
    context->setWord(id, static_cast<std::uint32_t>(value.low >> 32));
    context->setWord(id + 1, static_cast<std::uint32_t>(value.low));
  } else {
    // Clearing the low four address bits selects the 16-byte line: id 186 is byte 744, which
    // rounds down to 736, the line of words 184 to 187.
    const std::uint32_t at = (4 * id) & ~15u;
    std::memcpy(&context->bytes[at], &value.high, 8);
    std::memcpy(&context->bytes[at + 8], &value.low, 8);
  }
}

// The inverse of storeValue for the same id and register. A general value comes back with its
// upper bits zero, so anything above 32 bits does not survive a spill and reload.
IRValue loadValue(const ModelContext& context, std::uint32_t id, TRegID r) {
  const std::uint32_t kind = registerKindOf(r);
  if (kind == REGISTER_KIND_GENERAL) return IRValue{context.word(id), 0};
  if (kind == REGISTER_KIND_FLOAT) return IRValue{std::uint64_t{context.word(id)} << 32 | context.word(id + 1), 0};
  IRValue value;
  const std::uint32_t at = (4 * id) & ~15u;
  std::memcpy(&value.high, &context.bytes[at], 8);
  std::memcpy(&value.low, &context.bytes[at + 8], 8);
  return value;
}

}  // namespace

// Interprets the order after allocation, when registerSlots are filled in. It models where values
// live, in registers, context words or memory, and leaves the arithmetic to evaluateNode. Entry
// needs at least 306 words. Memory accesses go to real host addresses, so the block's data page
// has to be mapped.
std::vector<std::uint32_t> executeAllocatedOrder(const GenerationOrder& order, const std::vector<std::uint32_t>& entry,
                                                 const std::map<const AbstractOperation*, StandIn>& standIns,
                                                 const PPCRegisterSet& pinned, ModelContext* context) {
  auto isPinned = [&](TRegID t) { return pinned.has(t); };
  IRValue registers[RegisterAllocator::HOST_REGISTERS];
  // Starting from junk exposes a node that reads a register nothing has written yet.
  for (auto& value : registers) value = IRValue{JUNK, JUNK};
  for (std::uint32_t id = 0; id < 306; ++id) context->setWord(id, entry[id]);
  // Pinned registers start as their subject registers.
  for (TRegID t = 0; t < static_cast<TRegID>(RegisterAllocator::HOST_REGISTERS); ++t)
    if (isPinned(t)) registers[t] = loadValue(*context, static_cast<std::uint32_t>(getSubjectRegisterForTargetRegister(t)), t);

  for (GenerationOrder::Cell* cell = order.first(); cell != nullptr; cell = order.after(cell)) {
    AbstractOperation* node = cell->node;
    // Slot 0 is the result, slots 1 to 4 the operands, and slots from 5 on the temporaries.
    const std::int16_t* slots = node->registerSlots;
    switch (node->expressionType) {
      case CopyRegDest::TYPE:
        registers[slots[0]] = registers[slots[1]];
        // Copies, saves, reloads and register reads use continue, which skips the junk filling
        // below the switch; the other cases break and go through it.
        continue;
      case SaveStateDest::TYPE:
        // The immediate is the context word of the spill slot, and the register in the slot
        // decides how many words are written.
        storeValue(context, node->immediates[0], slots[1], registers[slots[1]]);
        continue;
      case RestoreStateDest::TYPE:
        registers[slots[0]] = loadValue(*context, node->immediates[0], slots[0]);
        continue;
      case RegisterReadExpr::TYPE: {
        const std::uint32_t id = static_cast<Expression*>(node)->getRegID();
        // A subject register with a target register needs no load here: its value was placed there
        // before the loop. -1 means it has none and is fetched from the context.
        if (getTargetRegisterForSubjectRegister(id) == -1) registers[slots[0]] = loadValue(*context, id, slots[0]);
        continue;
      }
      case Store32Dest::TYPE: {
        // The immediate is a signed displacement, so it is sign-extended before being added to the
        // 64-bit base.
        const std::uint64_t address = registers[slots[1]].low + static_cast<std::int32_t>(node->immediates[0]);
        const auto word = static_cast<std::uint32_t>(registers[slots[2]].low);
        auto* host = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
        // Bytes go out most significant first whatever the host's order: 0x11223344 is stored as
        // 11 22 33 44. The load case assembles them in the same order.
        for (int i = 0; i < 4; ++i) host[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
        break;
      }
      case Load32Expr::TYPE: {
        const std::uint64_t address = registers[slots[1]].low + static_cast<std::int32_t>(node->immediates[0]);
        const auto* host = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(address));
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) word = word << 8 | host[i];
        registers[slots[0]] = IRValue{word, 0};
        break;
      }
      case RegisterWriteCompareOperation::TYPE: {
        const std::uint32_t id = static_cast<ResultDestination*>(node)->getRegID();
        // A subject register with a target register is updated in place and reaches the context
        // only through the final store-back; one without goes to the context at once.
        const std::int32_t t = getTargetRegisterForSubjectRegister(id);
        if (t != -1)
          registers[t] = registers[slots[1]];
        else
          storeValue(context, id, slots[1], registers[slots[1]]);
        break;
      }
      default: {
        NodeInputs inputs;
        // Operands are copied out before the result is written, so a result may share a register
        // with an operand.
        for (std::uint32_t i = 0; i < node->operandCount; ++i) inputs.operands[i] = registers[slots[1 + i]];
        for (std::uint32_t i = 0; i < node->immediateCount; ++i) inputs.immediates[i] = node->immediates[i];
        IRValue value;
        // ADD_FAILURE marks the test as failed without leaving the function, so the remaining
        // nodes still run.
        if (!evaluateNode(node, inputs, &value))
          ADD_FAILURE() << "no semantics for " << nodeClassName(node);
        if (node->resultCount > 0) registers[slots[0]] = value;
        break;
      }
    }
    // Temporaries and clobbered registers hold junk afterwards.
    for (std::uint32_t slot = 5; slot < AbstractOperation::REGISTER_SLOTS; ++slot)
      if (slots[slot] != AbstractOperation::NO_REGISTER_SLOT) registers[slots[slot]] = IRValue{JUNK, JUNK};
    // Junk goes in only after the node has read its operands, which may therefore sit in r3 to
    // r13. The result is spared because it may be in that range too.
    auto standIn = standIns.find(node);
    if (standIn != standIns.end() && standIn->second == StandIn::CLOBBERS_VOLATILES)
      for (TRegID r = 3; r <= 13; ++r)
        if (r != slots[0]) registers[r] = IRValue{JUNK, JUNK};
  }
  // Pinned registers are stored back.
  for (TRegID t = 0; t < static_cast<TRegID>(RegisterAllocator::HOST_REGISTERS); ++t)
    if (isPinned(t) && registerKindOf(t) != REGISTER_KIND_VECTOR)
      storeValue(context, static_cast<std::uint32_t>(getSubjectRegisterForTargetRegister(t)), t, registers[t]);
  // Read after the store-back, so pinned values are included. Pinned vector registers were left
  // out of it, and their words keep what the context already held.
  std::vector<std::uint32_t> file(306);
  for (std::uint32_t id = 0; id < 306; ++id) file[id] = context->word(id);
  return file;
}

namespace {

// Builds a seeded random straight-line block of integer and floating-point values.
class RandomBlock {
 public:
  RandomBlock(IR* ir, std::uint32_t seed, std::uint32_t dead, std::uint32_t dataPage)
      : ir(ir), random(seed), dead(dead), dataPage(dataPage) {}

  template <class T>
  T* make(std::initializer_list<Expression*> operands, std::initializer_list<std::uint32_t> immediates = {}) {
    // constructNode receives whole arrays, so unused entries are zero. The copies are unchecked:
    // at most 4 operands and 12 immediates fit. Nodes that produce nothing have to reset
    // resultCount to 0 afterwards.
    Expression* from[4] = {};
    std::uint32_t values[12] = {};
    std::copy(operands.begin(), operands.end(), from);
    std::copy(immediates.begin(), immediates.end(), values);
    T* node = constructNode<T>(ir->allocateNode(), from, values);
    node->resultCount = 1;
    return node;
  }

  Expression* read(std::uint32_t id, bool floating) {
    auto* node = make<RegisterReadExpr>({});
    node->registerId = id;
    node->flags |= NodeFlag::REGISTER_READ;
    if (floating) {
      node->setRegisterKind(REGISTER_KIND_FLOAT);
      node->dataKind = 4;
      node->sizeType = 3;
    }
    // The table has one entry per register, so a second read of the same id would replace the
    // first. build reads each id at most once.
    ir->registerReads[id] = node;
    return node;
  }

  void write(std::uint32_t id, Expression* value) {
    auto* node = make<RegisterWriteCompareOperation>({value});
    node->resultCount = 0;
    node->registerId = id;
    node->flags |= NodeFlag::REGISTER_WRITE;
    ir->registerDefinitions[id] = node;
    ir->operations.append(node);
    // This use makes the write a root of the block: without scheduling, runAllocationOracle leaves
    // out nodes whose use count is 0.
    AbstractOperation::incrementUseCount(node);
  }

  // n must not be zero. The standard fixes the output sequence of mt19937, so the draws for a seed
  // do not depend on the library.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); }
  // An empty pool would divide by zero; build puts at least one value in both pools before
  // drawing.
  Expression* anyOf(const std::vector<Expression*>& pool) { return pool[below(static_cast<std::uint32_t>(pool.size()))]; }

  // Integer values, some standing in for classes with fixed registers, sharing, temporaries
  // or clobbers.
  Expression* integer() {
    Expression* a = anyOf(ints);
    Expression* b = anyOf(ints);
    switch (below(12)) {
      case 10:
      case 11: {
        // Offsets run from 0 to 60 in steps of 4, which keeps accesses inside the 64 bytes that
        // are compared later.
        auto* load = make<Load32Expr>({address}, {4 * below(16)});
        ir->addToLoadStoreArray(load);
        return load;
      }
      case 0: return make<Sub32Expr>({a, b});
      case 1: return make<Xor32Expr>({a, b});
      case 2: return make<Const32Expr>({}, {static_cast<std::uint32_t>(random())});
      case 3: {
        auto* node = make<Add32ImmExpr>({a}, {below(1000)});
        return node;
      }
      case 4: return make<Sub32ImmExpr>({a}, {below(1000)});
      case 5: return standIn(make<Add32Expr>({a, b}), StandIn::FIXED_REGISTERS);
      case 6: return standIn(make<Xor32Expr>({a, b}), StandIn::SHARES_OPERAND_0);
      case 7: return standIn(make<Or32Expr>({a, b}), StandIn::TEMPORARIES);
      case 8: return standIn(make<And32Expr>({a, b}), StandIn::CLOBBERS_VOLATILES);
      default: return make<Add32Expr>({a, b});
    }
  }

  Expression* floating() {
    Expression* a = anyOf(floats);
    Expression* b = anyOf(floats);
    switch (below(4)) {
      case 0: return make<AddDoubleExpr>({a, b});
      case 1: return make<SubDoubleExpr>({a, b});
      case 2: return make<MaxDoubleExpr>({a, b});
      default: return make<MulDoubleExpr>({a, b});
    }
  }

  // Keyed by node address, so the entries are valid only while the block's nodes exist.
  Expression* standIn(Expression* node, StandIn kind) {
    standIns[node] = kind;
    return node;
  }

  // Fills the pools from register reads, grows them with operations on earlier values, and ends
  // with the register writes. Operands are thus defined before they are used, and values pile up
  // to force spills.
  void build() {
    // Reads of pinned and unpinned subject registers, general and floating-point.
    for (std::uint32_t id = 0; id < 8; ++id)
      if (below(3) != 0 && (dead >> id & 1) == 0) ints.push_back(read(id, false));
    for (std::uint32_t id = 8; id < 16; ++id)
      if (below(2) != 0) ints.push_back(read(id, false));
    // Steps of 2 because a floating-point value takes two context words.
    for (std::uint32_t id = 232; id <= 246; id += 2)
      if (below(2) != 0) floats.push_back(read(id, true));
    for (std::uint32_t id = 100; id <= 110; id += 2)
      if (below(2) != 0) floats.push_back(read(id, true));
    // Reached only when no integer was read, so register 9 cannot be read twice here.
    if (ints.empty()) ints.push_back(read(9, false));
    if (floats.empty()) floats.push_back(read(100, true));
    const std::uint32_t steps = 90 + below(60);
    // Loads and stores need this constant, so it precedes the loop. It stays out of the integer
    // pool and is used only as an address.
    address = make<Const32Expr>({}, {dataPage});
    for (std::uint32_t i = 0; i < steps; ++i) {
      if (below(8) == 0) {
        auto* store = make<Store32Dest>({address, anyOf(ints)}, {4 * below(16)});
        store->resultCount = 0;
        ir->addToLoadStoreArray(store);
        // A store has no result that could be used, so its own count keeps it in the block.
        AbstractOperation::incrementUseCount(store);
      }
      if (below(3) == 0)
        floats.push_back(floating());
      else
        ints.push_back(integer());
    }
    // Every register written at most once, with values from anywhere in the block, so that
    // many stay live to the end.
    for (std::uint32_t id = 0; id < 60; ++id)
      if (below(4) != 0) write(id, ints[ints.size() - 1 - below(std::min<std::uint32_t>(90, ints.size()))]);
    // Picks among the newest 30 values at most. The minimum prevents underflow: with 12 values the
    // draw is 0 to 11 and the index 11 to 0.
    for (std::uint32_t id : {232u, 234u, 236u, 238u, 240u, 242u, 244u, 246u, 100u, 102u, 104u, 106u, 108u, 110u})
      if (below(3) != 0) write(id, floats[floats.size() - 1 - below(std::min<std::uint32_t>(30, floats.size()))]);
  }

  IR* ir;
  std::mt19937 random;
  std::uint32_t dead;  // bit i: EAX-EDI register i is dead on exit and not read
  std::uint32_t dataPage;
  Expression* address = nullptr;
  std::vector<Expression*> ints;
  std::vector<Expression*> floats;
  std::map<const AbstractOperation*, StandIn> standIns;
};

double randomDouble(std::mt19937& random) {
  // Gives multiples of 1/4096 between -524288 and just under 524288. They are exact and finite, so
  // no entry value is a NaN or an infinity.
  return static_cast<double>(static_cast<std::int32_t>(random())) / 4096.0;
}

}  // namespace

RandomBlockState buildRandomBlock(IR* ir, std::uint32_t seed, std::uint32_t dead, std::uint32_t dataPage) {
  RandomBlock block(ir, seed, dead, dataPage);
  block.build();
  RandomBlockState state;
  state.standIns = block.standIns;
  // A separate generator keeps the entry values independent of how many draws the block took.
  std::mt19937 values(seed * 7 + 1);
  state.entry.resize(306);
  for (auto& word : state.entry) word = static_cast<std::uint32_t>(values());
  // Overwrites the random words of these pairs with real doubles, since arbitrary bits could form
  // a NaN. The high word comes first, as loadValue expects.
  for (std::uint32_t id : {232u, 234u, 236u, 238u, 240u, 242u, 244u, 246u, 100u, 102u, 104u, 106u, 108u, 110u, 184u,
                           188u, 192u, 196u, 200u, 204u, 208u, 212u}) {
    const double value = randomDouble(values);
    std::uint64_t bits;
    std::memcpy(&bits, &value, 8);
    state.entry[id] = static_cast<std::uint32_t>(bits >> 32);
    state.entry[id + 1] = static_cast<std::uint32_t>(bits);
  }
  state.memory.resize(RANDOM_BLOCK_DATA_BYTES);
  for (auto& byte : state.memory) byte = static_cast<std::uint8_t>(values());
  return state;
}

// Performs one complete comparison run and restores the global switches it changes. The order of
// steps matters: evaluate, refill the page, allocate, execute, then release the nodes.
OracleRun runAllocationOracle(GenerationContext* context, const OracleSettings& settings) {
  OracleRun run;
  const bool sseBefore = SSE_ENABLED;
  SSE_ENABLED = settings.sseEnabled;
  // Affects only users of random(). The block is built from settings.seed alone, so changing
  // randomDraws varies those draws while the block stays the same.
  srandom(settings.seed + settings.randomDraws);
  IR* ir = context->ir;
  TraversalOrdering* ordering = TraversalOrdering::of(context);
  // Uses the top byte of a multiplicative hash as a mask over registers 0 to 7. Seed 1 gives 0x9E,
  // so registers 1, 2, 3, 4 and 7 are dead.
  const std::uint32_t dead = settings.unpinDead ? (settings.seed * 0x9E3779B9u >> 24) & 0xFF : 0;
  const RandomBlockState block = buildRandomBlock(ir, settings.seed, dead, ORACLE_DATA_PAGE);
  const std::vector<std::uint32_t>& entry = block.entry;
  // The block holds the page address as a 32-bit constant, so the mapping has to be exactly there.
  // The flag refuses to replace an existing mapping, and comparing the returned address also
  // catches a kernel that treats it as a hint.
  auto* page = static_cast<std::uint8_t*>(mmap(reinterpret_cast<void*>(std::uintptr_t{ORACLE_DATA_PAGE}), 4096,
                                                PROT_READ | PROT_WRITE,
                                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
  if (page != reinterpret_cast<std::uint8_t*>(std::uintptr_t{ORACLE_DATA_PAGE})) std::abort();
  std::copy(block.memory.begin(), block.memory.end(), page);
  const std::vector<std::uint8_t>& initialMemory = block.memory;
  IREvaluator evaluator;
  // Evaluated before allocation, while the IR holds no spill code. The page is saved afterwards
  // and then refilled, so the second execution starts from the same memory.
  run.expected = evaluator.evaluateBlock(ir, entry).registers;
  run.expectedMemory.assign(page, page + 64);
  std::copy(initialMemory.begin(), initialMemory.end(), page);

  GenerationOrder& order = ordering->generationOrder;
  if (settings.schedule) {
    ordering->orderBlock(ir);
    ordering->fillReadyList(ir);
    ordering->runScheduler();
  } else {
    // Without scheduling, nodes keep their order in the IR, and those nobody uses are dropped.
    ir->forEachNode([&](AbstractOperation* node) {
      if (node->useCount > 0) order.append(node);
    });
  }
  // Has to precede the allocator calls, which would otherwise see the nodes' plain constraints.
  fillStandInConstraints(&block.standIns);
  RegisterAllocator& allocator = ordering->allocator;
  std::uint32_t live[10];
  // All registers start as live; clearing the mask bits in word 0 marks the chosen ones among
  // registers 0 to 7 as dead.
  std::fill(std::begin(live), std::end(live), ~0u);
  live[0] &= ~dead;
  const MemberLiveness liveness{live, nullptr};
  const std::uint32_t levelBefore = generationOptions.deadCodeEliminationLevel;
  // Raised only around startBlock and put back right after it, so other code does not see the
  // changed level.
  generationOptions.deadCodeEliminationLevel = 1;
  allocator.startBlock(ir, &order, settings.spillPolicy, settings.unpinDead ? &liveness : nullptr);
  generationOptions.deadCodeEliminationLevel = levelBefore;
  if (settings.schedule) allocator.computeResultHints(&order);
  std::set<AbstractOperation*> allocated;
  std::set<std::int16_t> storedSlots;
  // Allocates node by node and checks after each one that values still needed can be found. A
  // value counts as present if a register holds it, or if its spill slot has a store already in
  // the order; an assigned slot alone is not enough.
  for (GenerationOrder::Cell* cell = order.first(); cell != nullptr; cell = order.after(cell)) {
    AbstractOperation* node = cell->node;
    allocator.allocateNode(node, &order, cell);
    allocated.insert(node);
    // The spill stores inserted so far: every cell before the next one.
    for (GenerationOrder::Cell* earlier = order.first(); earlier != cell; earlier = order.after(earlier))
      if (earlier->node->expressionType == SaveStateDest::TYPE)
        storedSlots.insert(static_cast<std::int16_t>(earlier->node->immediates[0]));
    // Counts the values still needed at this point and hides the liveness array of the same name.
    std::uint32_t live = 0;
    for (AbstractOperation* value : allocated) {
      if (value->liveUses == 0) continue;
      ++live;
      if (allocator.findRegisterHolding(value, false) != -1) continue;
      if (value->spillSlot != -1 && storedSlots.count(value->spillSlot) != 0) continue;
      // Keeps the first failure, which names both the node just allocated and the lost value.
      if (run.invariantFailure.empty())
        run.invariantFailure = "after " + nodeClassName(node) + " serial " + std::to_string(node->serial) + ", " +
                               nodeClassName(value) + " serial " + std::to_string(value->serial) +
                               " is in no register and no stored slot";
    }
    run.maxLive = std::max(run.maxLive, live);
  }
  // Runs after the check, which relies on the inserted stores, and before the counting, so that
  // removed spills are not counted.
  allocator.removeUnusedSpills(&order);
  allocator.finishBlock();
  for (GenerationOrder::Cell* cell = order.first(); cell != nullptr; cell = order.after(cell)) {
    run.spills += cell->node->expressionType == SaveStateDest::TYPE;
    run.reloads += cell->node->expressionType == RestoreStateDest::TYPE;
    run.copies += cell->node->expressionType == CopyRegDest::TYPE;
  }
  ModelContext model;
  run.actual = executeAllocatedOrder(order, entry, block.standIns, allocator.pinnedRegisters, &model);
  // What a dead register holds at the end does not matter.
  for (std::uint32_t id = 0; id < 8; ++id)
    if ((dead >> id & 1) != 0) run.expected[id] = run.actual[id] = 0;
  // Has to be copied before the page is unmapped.
  run.actualMemory.assign(page, page + 64);
  munmap(page, 4096);
  // The map belongs to the local block, so the pointer is cleared before it would dangle.
  fillStandInConstraints(nullptr);
  // Comes last among the uses of the nodes: the execution and the counts above still read them.
  ordering->releaseBlock(ir);
  SSE_ENABLED = sseBefore;
  return run;
}
