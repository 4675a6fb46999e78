/*
 * Evaluates IR against a register file and host memory. evaluateBlock walks the load/store array
 * and the operation list together and hands each effect to run, which pulls operands through
 * valueOf; that recurses over the operands and keeps each result in the shared values map. Because
 * of this cache the moment of first evaluation matters: a load valued before a store keeps the old
 * contents. Register reads see the entry file while writes change the outcome's copy. Memory goes
 * through access, whose Faulted exception ends the run and is caught in evaluateBlock or
 * evaluateExpression. Nothing here clears values, so bindings last as long as the evaluator.
 */
#include "IREvaluator.h"
#include "X87Semantics.h"

#include <cfenv>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "irConstructor/Sx86/X86RegisterFacts.h"
#include "irManager/common/IRNodeCatalogue.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "utilities/Tlinux/HostCpu.h"

namespace {

using namespace irsemantics;  // NOLINT: the catalogue's values are written with the helpers

#include "irEvaluator/IRNodeSemantics.inc"

// Rows are matched by address within IR_NODE_CLASSES, not by name. Null means that the node's
// class has no memory access row, which run relies on to pass over barriers.
const MemoryAccessRow* memoryAccessOf(const AbstractOperation* node) {
  const IRNodeClassRow* row = findNodeClassRow(node);
  if (row == nullptr) return nullptr;
  for (const MemoryAccessRow& access : MEMORY_ACCESS_ROWS)
    if (&IR_NODE_CLASSES[access.row] == row) return &access;
  return nullptr;
}

constexpr std::uint64_t FOUR_GIB = 1ull << 32;

// Copies with a SIGSEGV and SIGBUS guard: false when the access faulted.
sigjmp_buf accessJump;

// Leaves the handler by jumping back into guardedCopy; a plain return would run the faulting
// instruction again.
void accessFaulted(int) { siglongjmp(accessJump, 1); }

// The jump buffer is shared and the handlers are process-wide, so two copies must not overlap. The
// previous handlers are put back on both paths.
bool guardedCopy(void* to, const void* from, std::size_t bytes) {
  struct sigaction guard = {}, savedSegv, savedBus;
  guard.sa_handler = &accessFaulted;
  sigemptyset(&guard.sa_mask);
  sigaction(SIGSEGV, &guard, &savedSegv);
  sigaction(SIGBUS, &guard, &savedBus);
  bool copied = false;
  // The 1 saves the signal mask. The jump out of the handler then unblocks the signal again;
  // otherwise a later fault could not be caught.
  if (sigsetjmp(accessJump, 1) == 0) {
    auto* target = static_cast<volatile std::uint8_t*>(to);
    auto* source = static_cast<const volatile std::uint8_t*>(from);
    // The volatile byte copy keeps each access in place and in order. Bytes ahead of a faulting
    // one are already written, so a store that runs into an unmapped page leaves its first part in
    // memory. copied is set only after the last byte, so a jump back finds it false.
    for (std::size_t i = 0; i < bytes; ++i) target[i] = source[i];
    copied = true;
  }
  sigaction(SIGSEGV, &savedSegv, nullptr);
  sigaction(SIGBUS, &savedBus, nullptr);
  return copied;
}

// value's low `bytes` bytes (16: both halves) in memory order.
void toBytes(IRValue value, std::uint32_t bytes, bool bigEndian, std::uint8_t* out) {
  // For 0x11223344 in 4 bytes, out[0] is 0x11 in big-endian order (significance 3) and 0x44 in
  // little-endian order (significance 0). With 16 bytes, significance 8 and up comes from the high
  // half.
  for (std::uint32_t i = 0; i < bytes; ++i) {
    const std::uint32_t significance = bigEndian ? bytes - 1 - i : i;  // byte number from the least
    const std::uint64_t half = significance >= 8 ? value.high : value.low;
    out[i] = static_cast<std::uint8_t>(half >> (8 * (significance % 8)));
  }
}

// The inverse of toBytes. The bytes are or-ed in, so it relies on a fresh IRValue being zero, and
// bits above the width stay zero.
IRValue fromBytes(const std::uint8_t* in, std::uint32_t bytes, bool bigEndian) {
  IRValue value;
  for (std::uint32_t i = 0; i < bytes; ++i) {
    const std::uint32_t significance = bigEndian ? bytes - 1 - i : i;
    std::uint64_t& half = significance >= 8 ? value.high : value.low;
    half |= static_cast<std::uint64_t>(in[i]) << (8 * (significance % 8));
  }
  return value;
}

bool isReversed(MemoryForm form) { return form == MemoryForm::REVERSED || form == MemoryForm::SINGLEREVERSED; }
bool isSingle(MemoryForm form) { return form == MemoryForm::SINGLE || form == MemoryForm::SINGLEREVERSED; }

}  // namespace

std::string nodeClassName(const AbstractOperation* node) {
  if (const IRNodeClassRow* row = findNodeClassRow(node)) return row->name;
  std::ostringstream name;
  name << "ExpressionType " << node->expressionType;
  return name.str();
}

bool evaluateNode(const AbstractOperation* node, const NodeInputs& inputs, IRValue* value) {
  const IRNodeClassRow* row = findNodeClassRow(node);
  return row != nullptr && catalogueValue(static_cast<std::size_t>(row - IR_NODE_CLASSES), inputs, value);
}

// The sum stays 64 bits wide, so an address that passes 4 GiB reaches access as such instead of
// wrapping to a low one. A negative displacement still works: 0x1000 with immediate -8 gives
// 0xFF8.
std::uint64_t IREvaluator::addressOf(AbstractOperation* node) {
  std::uint64_t address = valueOf(node->operands[0]).low;
  if (node->expressionType == Load16IndexedExpr::TYPE) address += valueOf(node->operands[1]).low;
  if (node->immediateCount > 0) address += sx32(node->immediates[0]);
  return address;
}

void IREvaluator::access(AbstractOperation* node, std::uint64_t address, std::uint32_t bytes, bool store,
                         std::uint8_t* data) {
  // The first test keeps the sum in the second from overflowing. The last byte may be the last one
  // below 4 GiB: 4 bytes at 0xFFFFFFFC pass, at 0xFFFFFFFD they fault.
  if (address >= FOUR_GIB || address + bytes > FOUR_GIB) throw Faulted{{node, address}};
  auto* host = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
  if (!(store ? guardedCopy(host, data, bytes) : guardedCopy(data, host, bytes))) throw Faulted{{node, address}};
}

IRValue IREvaluator::load(AbstractOperation* node) {
  if (node->expressionType == SpillStoreExpr::TYPE) {  // the integer half of a split reversed load
    // sizeType is the base-2 logarithm of the width, so 3 gives 8 bytes, all that data holds. The
    // bytes are read in the order opposite to the run's.
    const std::uint32_t bytes = 1u << node->sizeType;
    std::uint8_t data[8];
    access(node, addressOf(node), bytes, false, data);
    return fromBytes(data, bytes, order != ByteOrder::BIG);
  }
  if (node->expressionType == FloatCopyFmaExpr::TYPE) {  // its floating-point copy
    // No second memory access: the bits come from operand 0. For dataKind 3 they are a single
    // pattern and are widened to a double, so 0x3F800000 becomes 0x3FF0000000000000.
    IRValue bits = valueOf(node->operands[0]);
    if (node->dataKind == 3) {
      float single;
      const auto pattern = static_cast<std::uint32_t>(bits.low);
      std::memcpy(&single, &pattern, sizeof single);
      bits.low = dbl(single);
    }
    return bits;
  }
  const MemoryAccessRow* row = memoryAccessOf(node);
  std::uint8_t data[16];
  const std::uint32_t bytes = row->bytes;
  access(node, addressOf(node), bytes, false, data);
  // A reversed form flips the run's order: it reads little-endian when the order is BIG and
  // big-endian when it is LITTLE.
  const bool bigEndian = (order == ByteOrder::BIG) != isReversed(row->form);
  IRValue value = fromBytes(data, bytes, bigEndian);
  if (node->dataKind == 0 && bytes < 8) {  // the signed integer loads
    // Shifting up and back down arithmetically copies the sign bit: for 2 bytes spare is 48, and
    // 0x8001 becomes 0xFFFFFFFFFFFF8001. The bytes < 8 test also keeps spare from going below zero
    // for 16-byte loads.
    const unsigned spare = 64 - 8 * bytes;
    value.low = sar64(value.low << spare, spare);
  }
  if (isSingle(row->form)) {
    // Single values are carried as doubles between nodes, so a load widens them and the store in
    // run narrows them again.
    float single;
    const auto pattern = static_cast<std::uint32_t>(value.low);
    std::memcpy(&single, &pattern, sizeof single);
    value.low = dbl(single);
  }
  return value;
}

IRValue IREvaluator::registerValue(const AbstractOperation* read) {
  const std::uint32_t id = static_cast<const RegisterReadExpr*>(read)->registerId;
  // entryRegisters is empty until evaluateBlock fills it. For a lone expression the register reads
  // must therefore be bound first; valueOf then finds the binding and does not come here.
  if (id >= entryRegisters.size()) {
    ADD_FAILURE() << "register " << id << " read outside a block run";
    return IRValue{};
  }
  auto pair = [this](std::uint32_t first) {
    return std::uint64_t{entryRegisters[first]} << 32 | entryRegisters[first + 1];
  };
  // Words 1, 2, 3, 4 at id to id + 3 give the high half 0x0000000100000002 and the low half
  // 0x0000000300000004, matching writeRegister.
  if (getRegisterSizeInBits(id) == 128) return IRValue{pair(id + 2), pair(id)};
  if (read->sizeType == 3) return IRValue{pair(id), 0};
  return IRValue{entryRegisters[id], 0};
}

// A value wider than 32 bits occupies consecutive ids, the most significant word first (a
// 128-bit register four of them).
void IREvaluator::writeRegister(std::uint32_t id, IRValue value) {
  // Writes go to the outcome's file only, so a register read evaluated after this still gives the
  // value from block entry.
  if (getRegisterSizeInBits(id) == 128) {
    outcome->registers[id] = static_cast<std::uint32_t>(value.high >> 32);
    outcome->registers[id + 1] = static_cast<std::uint32_t>(value.high);
    outcome->registers[id + 2] = static_cast<std::uint32_t>(value.low >> 32);
    outcome->registers[id + 3] = static_cast<std::uint32_t>(value.low);
  } else if (getRegisterSizeInBits(id) >= 64) {
    outcome->registers[id] = static_cast<std::uint32_t>(value.low >> 32);
    outcome->registers[id + 1] = static_cast<std::uint32_t>(value.low);
  } else {
    outcome->registers[id] = static_cast<std::uint32_t>(value.low);
  }
}

namespace {

constexpr std::uint32_t EXTENDED_DATA_KIND = 5;

// The sign-and-exponent id of an x87 80-bit slot or of a lazy compare operand.
bool isExtendedExponentId(std::uint32_t id) {
  // The 32 ids make eight slots of four, and the remainder is the place within the slot.
  if (id >= REG_FP0_80BIT && id < REG_FP0_80BIT + 32) return (id - REG_FP0_80BIT) % 4 == IR::X87_EXPONENT_OFFSET;
  return id == REG_FP0_LAZY_80BIT + IR::X87_EXPONENT_OFFSET || id == REG_FP1_LAZY_80BIT + IR::X87_EXPONENT_OFFSET;
}

// The range test needs the atomic classes to keep consecutive type numbers between AtomicNotExpr
// and AtomicBTSExpr. Type 350 is excluded and takes the later paths in run.
bool isAtomic(const AbstractOperation* node) {
  return node->expressionType >= AtomicNotExpr::TYPE && node->expressionType <= AtomicBTSExpr::TYPE &&
         node->expressionType != 350;
}

}  // namespace

// A locked read-modify-write on memory in x86 byte order; its value is the old contents.
void IREvaluator::runAtomic(AbstractOperation* node) {
  const std::uint32_t bytes = 1u << node->sizeType;
  // Shifting a 64-bit value by 64 is undefined, so the 8-byte mask is written out separately.
  const std::uint64_t mask = bytes == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * bytes)) - 1;
  std::uint8_t data[8];
  const std::uint64_t address = valueOf(node->operands[0]).low;
  access(node, address, bytes, false, data);
  const std::uint64_t old = fromBytes(data, bytes, false).low;
  const std::uint64_t a = node->operandCount > 1 ? valueOf(node->operands[1]).low : 0;
  // The bit number wraps at the operand width: 35 on a 4-byte operand selects bit 3.
  const std::uint64_t bit = std::uint64_t{1} << (a % (8 * bytes));
  std::uint64_t updated = old;
  switch (node->expressionType) {
    case AtomicNotExpr::TYPE:
      updated = ~old;
      break;
    case AtomicNegExpr::TYPE:
      updated = 0 - old;
      break;
    case AtomicAddExpr::TYPE:
      updated = old + a;
      break;
    case AtomicAndExpr::TYPE:
      updated = old & a;
      break;
    case AtomicOrExpr::TYPE:
      updated = old | a;
      break;
    case AtomicSubExpr::TYPE:
      updated = old - a;
      break;
    case AtomicXorExpr::TYPE:
      updated = old ^ a;
      break;
    case AtomicXchgExpr::TYPE:
      updated = a;
      break;
    case AtomicCmpxchgExpr::TYPE:
      // Only the bits within the width are compared, so garbage above a narrow expected value does
      // not matter.
      if (((old ^ valueOf(node->operands[2]).low) & mask) == 0) updated = a;
      break;
    case AtomicBTCExpr::TYPE:
      updated = old ^ bit;
      break;
    case AtomicBTRExpr::TYPE:
      updated = old & ~bit;
      break;
    default:
      updated = old | bit;
      break;  // AtomicBTSExpr
  }
  toBytes(IRValue{updated & mask, 0}, bytes, false, data);
  // The store is made even when updated equals old, so a compare that fails still faults on a
  // read-only page.
  access(node, address, bytes, true, data);
  // Users of the node get the old contents from this entry, so the atomic has to run before them.
  values[node] = IRValue{old, 0};
}

namespace {

bool isString(const AbstractOperation* node) {
  return node->expressionType >= StringMoveExpr::TYPE && node->expressionType <= StringScanExpr::TYPE;
}

}  // namespace

// A repeated string operation on memory in x86 byte order: up to `count` elements, each
// address stepping by the element size (down when immediate 0 is set); CMPS and SCAS stop
// after the first pair whose equality differs from what immediate 1 repeats on. Its results
// are the final count, the addresses and the last elements (LODS: EAX).
void IREvaluator::runString(AbstractOperation* node) {
  auto* parent = static_cast<MultiResultExpr*>(node);
  const std::uint32_t type = node->expressionType;
  const std::uint32_t bytes = 1u << node->sizeType;
  // Holds for elements of 1, 2 or 4 bytes; at 8 the shift would be undefined.
  const std::uint64_t mask = (std::uint64_t{1} << (8 * bytes)) - 1;
  // Going down, the step is the 32-bit wrap of the negative size, 0xFFFFFFFC for 4 bytes, and the
  // 32-bit address additions wrap with it.
  const std::uint32_t step = node->immediates[0] != 0 ? 0u - bytes : bytes;
  std::uint64_t count = valueOf(node->operands[0]).low;
  std::uint32_t first = static_cast<std::uint32_t>(valueOf(node->operands[1]).low);
  // Its role depends on the class: the second address for moves and compares, the value to store
  // for stores, and the accumulator for LODS and scans.
  std::uint64_t third = valueOf(node->operands[2]).low;
  std::uint64_t firstElement = 0, secondElement = 0;
  std::uint8_t data[8];
  auto read = [&](std::uint32_t address) {
    access(node, address, bytes, false, data);
    return fromBytes(data, bytes, false).low;
  };
  auto write = [&](std::uint32_t address, std::uint64_t value) {
    toBytes(IRValue{value & mask, 0}, bytes, false, data);
    access(node, address, bytes, true, data);
  };
  // With a count of 0 no memory is touched and the addresses come back unchanged. A fault in a
  // later element leaves the earlier stores in memory and the results unbound.
  while (count != 0) {
    const auto second = static_cast<std::uint32_t>(third);
    bool stop = false;
    if (type == StringMoveExpr::TYPE) {
      write(second, read(first));
      third = second + step;
    } else if (type == StringStoreExpr::TYPE) {
      write(first, third);
    } else if (type == StringLodsExpr::TYPE) {
      // Only the element's low bits are replaced: 0xAABBCCDD with a loaded byte 0x11 gives
      // 0xAABBCC11.
      third = (third & ~mask) | read(first);
    } else if (type == StringCompareExpr::TYPE) {
      firstElement = read(first);
      secondElement = read(second);
      third = second + step;
      // Immediate 1 equal to 0 repeats while the elements are equal and stops at the first
      // mismatch; nonzero stops at the first match.
      stop = (firstElement == secondElement) != (node->immediates[1] == 0);
    } else {
      firstElement = read(first);
      stop = (firstElement == (third & mask)) != (node->immediates[1] == 0);
    }
    // Stepping and counting come before the stop test, so the element that ends the loop is
    // included: a count of 5 that stops at the second element leaves 3, with the addresses past
    // that element.
    first += step;
    --count;
    if (stop) break;
  }
  // The order must match the parent's result places. Compares give count, first address, first
  // element, second address, second element; scans give the element as result 2.
  std::uint64_t results[MultiResultExpr::MAX_RESULTS] = {count, first, third, 0, 0};
  if (type == StringCompareExpr::TYPE) {
    results[2] = firstElement;
    results[3] = static_cast<std::uint32_t>(third);
    results[4] = secondElement;
  } else if (type == StringScanExpr::TYPE) {
    results[2] = firstElement;
  }
  for (std::uint32_t i = 0; i < parent->resultCount; ++i) bind(parent->results[i], results[i]);
}

// Carries out one node's effect. Order matters for rounding: a mode change applies to nodes
// evaluated after it, while values already cached keep the earlier rounding.
void IREvaluator::run(AbstractOperation* node) {
  if (node->useCount <= 0) return;
  if (isAtomic(node)) {
    runAtomic(node);
    return;
  }
  if (isString(node)) {
    runString(node);
    return;
  }
  if (node->expressionType == X87SetRoundingModeExpr::TYPE) {
    // Bits 10 and 11 of the x87 control word: 0x0C00 gives 3, round toward zero.
    roundingControl = static_cast<std::uint32_t>(valueOf(node->operands[0]).low >> 10 & 3);
    return;
  }
  if (node->expressionType == X86SetRoundingModeExpr::TYPE) {
    // The same two-bit encoding sits at bits 13 and 14 of MXCSR: 0x3F80 gives 1, round down.
    roundingControl = static_cast<std::uint32_t>(valueOf(node->operands[0]).low >> 13 & 3);
    return;
  }
  if (node->hasFlag(NodeFlag::REGISTER_WRITE)) {
    auto* write = static_cast<ResultDestination*>(node);
    switch (node->expressionType) {
      case RegisterWriteDest::TYPE:
        // The constant is taken straight from the definition's immediate, without going through
        // valueOf.
        writeRegister(write->getRegID(), IRValue{sx32(write->getDefinitionExpr()->immediates[0]), 0});
        break;
      case RegisterWriteCompareOperation::TYPE: {
        Expression* definition = write->getDefinitionExpr();
        IRValue value = valueOf(definition);
        // An 80-bit value written to a slot's sign-and-exponent id leaves that half there.
        if (definition->dataKind == EXTENDED_DATA_KIND && isExtendedExponentId(write->getRegID()))
          value = IRValue{value.high, 0};
        writeRegister(write->getRegID(), value);
        break;
      }
      case RegisterDefinitionDest::TYPE:
      case X86RegisterDefinitionDest::TYPE:
      case X86RegisterDefinitionTargetDest::TYPE:
        outcome->definitions.push_back(node);
        break;
      default:  // a move carries chained writes that are stored on their own
        break;
    }
    return;
  }
  // A rooted load reads memory at its place, before the stores that follow it.
  if (node->hasFlag(NodeFlag::LOAD) && !node->hasFlag(NodeFlag::STORE)) {
    valueOf(node);
    return;
  }
  const MemoryAccessRow* row = memoryAccessOf(node);
  if (row == nullptr || !row->store) return;  // barriers and the like change nothing here
  // Neither the value nor the address has been evaluated yet, so a store not taken cannot fault on
  // its own address.
  if (node->operandCount > 2 && valueOf(node->operands[2]).low == 0) return;  // a conditional store not taken
  IRValue value = valueOf(node->operands[1]);
  if (isSingle(row->form)) {
    // Narrowing happens in round-to-nearest, which valueOf restores after each node, whatever
    // roundingControl says.
    const auto single = static_cast<float>(f64(value.low));
    std::uint32_t pattern;
    std::memcpy(&pattern, &single, sizeof pattern);
    value.low = pattern;
  }
  std::uint8_t data[16];
  toBytes(value, row->bytes, (order == ByteOrder::BIG) != isReversed(row->form), data);
  access(node, addressOf(node), row->bytes, true, data);
}

IRValue IREvaluator::valueOf(AbstractOperation* node) {
  // Bound values are found here first, which is how a binding overrides a node's own semantics,
  // loads included.
  auto known = values.find(node);
  if (known != values.end()) return known->second;
  IRValue value;
  if (node->hasFlag(NodeFlag::LOAD)) {
    value = load(node);
  } else if (node->expressionType == RegisterReadExpr::TYPE) {
    value = registerValue(node);
  } else if (node->expressionType == VectorConstExpr::TYPE) {
    const auto* constant = static_cast<const VectorConstExpr*>(node);
    value = IRValue{constant->low, constant->high};
  } else if (node->expressionType == MultiResultNodeExpr::TYPE) {
    value = resultValue(node);
  } else if (node->expressionType == SegmentBaseMergeAExpr::TYPE ||
             node->expressionType == SegmentBaseMergeBExpr::TYPE) {
    // Operand 0 becomes the word that would come first in memory: with operands 1 and 2 the value
    // is 0x0000000100000002 for BIG and 0x0000000200000001 for LITTLE.
    const std::uint64_t a = zx32(valueOf(node->operands[0]).low), b = zx32(valueOf(node->operands[1]).low);
    value.low = order == ByteOrder::BIG ? a << 32 | b : b << 32 | a;
  } else {
    NodeInputs inputs;
    for (std::uint32_t i = 0; i < node->operandCount; ++i) inputs.operands[i] = valueOf(node->operands[i]);
    for (std::uint32_t i = 0; i < node->immediateCount; ++i) inputs.immediates[i] = node->immediates[i];
    // The mode is set only once all operands are valued, because each nested valueOf ends by
    // returning the host to nearest. It also means that a fault in an operand cannot leave the
    // host in another mode.
    std::fesetround(hostRoundingMode(roundingControl));
    const bool known = evaluateNode(node, inputs, &value);
    std::fesetround(FE_TONEAREST);
    if (!known) ADD_FAILURE() << "class " << nodeClassName(node) << " (serial " << node->serial << ") has no semantics";
  }
  checkPossibleBits(node, value);
  values[node] = value;
  return value;
}

// Result `index` of a multi-result node: its place among the parent's results.
IRValue IREvaluator::resultValue(AbstractOperation* result) {
  auto* parent = static_cast<MultiResultExpr*>(result->operands[0]);
  std::uint32_t index = 0;
  while (index < parent->resultCount && parent->results[index] != result) ++index;
  const IRNodeClassRow* row = findNodeClassRow(parent);
  NodeInputs inputs;
  for (std::uint32_t i = 0; i < parent->operandCount; ++i) inputs.operands[i] = valueOf(parent->operands[i]);
  for (std::uint32_t i = 0; i < parent->immediateCount; ++i) inputs.immediates[i] = parent->immediates[i];
  IRValue value;
  std::fesetround(hostRoundingMode(roundingControl));
  const bool valued =
      row != nullptr && catalogueResultValue(static_cast<std::size_t>(row - IR_NODE_CLASSES), inputs, index, &value);
  std::fesetround(FE_TONEAREST);
  if (valued) return value;
  if (parent->expressionType == X86DivideExpr::TYPE) {
    // The catalogue gave no value, so the division is done here. The dividend is operand 0 above
    // operand 1, and a divide error is delivered as result 2 equal to 1 instead of being thrown.
    const std::uint64_t high = zx32(valueOf(parent->operands[0]).low), low = zx32(valueOf(parent->operands[1]).low);
    const std::uint64_t divisor = valueOf(parent->operands[2]).low;
    const std::uint64_t dividend = high << 32 | low;
    std::uint64_t quotient = 0, remainder = 0;
    bool fault = u32(divisor) == 0;
    if (!fault && parent->dataKind == 0) {
      const auto n = static_cast<std::int64_t>(dividend);
      const std::int64_t d = s32(divisor);
      // This pair overflows in C++ itself, so it is ruled out before dividing.
      fault = n == INT64_MIN && d == -1;
      if (!fault) {
        const std::int64_t q = n / d;
        fault = q < INT32_MIN || q > INT32_MAX;
        quotient = static_cast<std::uint64_t>(q);
        remainder = static_cast<std::uint64_t>(n % d);
      }
    } else if (!fault) {
      quotient = dividend / u32(divisor);
      remainder = dividend % u32(divisor);
      // The quotient must fit 32 bits: high 1, low 0 divided by 1 gives 0x100000000 and sets the
      // flag. The signed case above checks the int32 range instead.
      fault = quotient > 0xFFFFFFFFull;
    }
    const std::uint64_t results[] = {quotient, remainder, fault ? 1u : 0u};
    return IRValue{results[index], 0};
  }
  if (parent->expressionType == TimeBaseReadExpr::TYPE) {
    // One read of the host's time base for both halves: the high word is result 0.
    auto known = values.find(parent);
    // The read is cached under the parent, so both halves agree; two reads could straddle a carry
    // from the low word into the high one.
    if (known == values.end()) known = values.emplace(parent, IRValue{readHostTimeBase(), 0}).first;
    return IRValue{index == 0 ? known->second.low >> 32 : known->second.low & 0xFFFFFFFFu, 0};
  }
  if (parent->expressionType == ConvertDoubleToExtendedBitsExpr::TYPE) {
    std::uint64_t signExponent, significand;
    doubleToExtended(valueOf(parent->operands[0]).low, &signExponent, &significand);
    return IRValue{index == 0 ? signExponent : significand, 0};
  }
  ADD_FAILURE() << "no value for result node " << result->serial << " of " << nodeClassName(parent) << " serial "
                << parent->serial;
  return IRValue{};
}

void IREvaluator::bind(const AbstractOperation* node, IRValue value) {
  checkPossibleBits(node, value);
  values[node] = value;
}

void IREvaluator::checkPossibleBits(const AbstractOperation* node, IRValue value) {
  // Only the low half is compared with the mask; the high half of a 128-bit value goes unchecked.
  if ((value.low & ~node->possibleBits) != 0)
    ADD_FAILURE() << "class " << nodeClassName(node) << " (serial " << node->serial << ") gave 0x" << std::hex
                  << value.low << ", outside its possible bits 0x" << node->possibleBits;
}

bool IREvaluator::branchTaken(AbstractOperation* branch) {
  NodeInputs inputs;
  for (std::uint32_t i = 0; i < branch->operandCount; ++i) inputs.operands[i] = valueOf(branch->operands[i]);
  for (std::uint32_t i = 0; i < branch->immediateCount; ++i) inputs.immediates[i] = branch->immediates[i];
  const IRNodeClassRow* row = findNodeClassRow(branch);
  bool taken = false;
  if (row == nullptr || !catalogueBranchTaken(static_cast<std::size_t>(row - IR_NODE_CLASSES), inputs, branch->dataKind,
                                              branch->sizeType, &taken))
    ADD_FAILURE() << "class " << nodeClassName(branch) << " (serial " << branch->serial << ") is no branch";
  return taken;
}

IRValue IREvaluator::evaluateExpression(Expression* expression, EvaluationFault* fault) {
  try {
    return valueOf(expression);
  } catch (const Faulted& faulted) {
    // *fault is written only when an access faults, so the caller has to pass one in a known
    // state. Operands valued before the fault stay cached.
    if (fault != nullptr) *fault = faulted.fault;
    return IRValue{};
  }
}

BlockOutcome IREvaluator::evaluateBlock(IR* ir, const std::vector<std::uint32_t>& registers) {
  BlockOutcome outcome;
  outcome.registers = registers;
  // Reads and writes start from equal copies that then part: outcome.registers changes,
  // entryRegisters does not.
  entryRegisters = registers;
  // The 80-bit routines round to the precision the thread's control word holds.
  if (REG_FPCW < registers.size()) irsemantics::setRoutinePrecisionControl(registers[REG_FPCW] >> 8);
  this->outcome = &outcome;
  OperationList::Cell* next = ir->operations.head;
  std::set<const AbstractOperation*> listed;
  for (OperationList::Cell* cell = next; cell != nullptr; cell = cell->next) listed.insert(cell->node);
  // The listed operations before `until` (the register definitions the LoadStoreArray does
  // not hold), then past it.
  auto runOperationsBefore = [&](const AbstractOperation* until) {
    // An entry missing from the operation list must not move the cursor, or the loop below would
    // run to the end looking for it.
    if (until != nullptr && listed.count(until) == 0) return;
    // For a list D1, S1, D2, S2, entry S1 runs D1 and steps past S1, which the caller then runs;
    // entry S2 runs D2. Listed entries must come in the same order in both lists, or the cursor
    // runs off the end.
    for (; next != nullptr && next->node != until; next = next->next) run(next->node);
    if (next != nullptr) next = next->next;
  };
  try {
    for (std::int32_t i = 0; i < ir->loadStores.count; ++i) {
      AbstractOperation* entry = ir->loadStores.items[i];
      if (entry == nullptr) continue;
      if (entry->hasFlag(NodeFlag::STORE | NodeFlag::ROOTED)) {
        runOperationsBefore(entry);
        run(entry);
      } else if (entry->useCount > 0 && values.find(entry) == values.end()) {
        // Reached only if no earlier user has already loaded the entry and no binding replaces it,
        // so memory is read at most once for it.
        values[entry] = load(entry);
      }
    }
    // Null matches no cell, so this runs everything still left in the list before the exit is
    // looked at.
    runOperationsBefore(nullptr);
    if (auto* branch = dynamic_cast<ConditionalBranch*>(ir->exitNode)) {
      const bool taken = branchTaken(branch);
      outcome.exited = true;
      outcome.nextAddress = taken ? branch->trueAddress : branch->falseAddress;
      outcome.nextTag = taken ? branch->trueTag : branch->falseTag;
    } else if (auto* exit = dynamic_cast<GotoBranch*>(ir->exitNode)) {
      // The target block's own address and tag.
      const auto* target = reinterpret_cast<const BasicBlockCommon*>(exit->targetBlock);
      outcome.exited = true;
      outcome.nextAddress = target->subjectAddress.get();
      outcome.nextTag = target->compatibilityTag.value();
    } else if (auto* exit = dynamic_cast<CallHelperBranch*>(ir->exitNode)) {
      // The computed address, with the tag the exiting block's branch target table holds.
      const BasicBlockCommon* exiting = exit->exitingBlock;
      outcome.exited = true;
      outcome.nextAddress = static_cast<std::uint32_t>(valueOf(exit->operands[0]).low);
      outcome.nextTag = exiting->branchTargetTable->tag.value();
    } else if (ir->exitNode != nullptr) {
      ADD_FAILURE() << "the exit " << nodeClassName(ir->exitNode) << " is not evaluated yet";
    }
  } catch (const Faulted& faulted) {
    // Register and memory changes made before the fault are kept, so the caller sees the state at
    // the faulting access.
    outcome.faulted = true;
    outcome.fault = faulted.fault;
  }
  this->outcome = nullptr;
  // 3 is the x87 code for full extended precision. It is restored after the catch, so a faulting
  // block does not pass its precision on to the next evaluation.
  irsemantics::setRoutinePrecisionControl(3);
  return outcome;
}
