/*
 * Collects the fault points and register maps of a block while its code is generated, then encodes
 * them behind that code. processNode or setCurrentState chooses the subject state that
 * recordFaultPoint stores, so one of them has to run before it. For a node with register maps,
 * recordRegisterMap must also have run, as it sets the mapId that the entry copies. Maps carry no
 * number in the record list: a map's id is its position, so each closing record must go with one
 * step of mapCount. blockCompleted writes out entries and records and leaves both stores empty for
 * the next block.
 */
#include "generationController/common/TargetCodeFaultMapper.h"

#include <cstdlib>
#include <cstring>

#include "codeGenerator/common/RegisterAllocator.h"
#include "errorManager/jx/common/Report.h"
#include "generationController/common/FaultMapFormat.h"
#include "irManager/common/AbstractOperation.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"
#include "irManager/common/ResultDestination.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/common/TargetCodeBuffer.h"

namespace {

// The elements of the precise-code options the mapper reads.
constexpr unsigned LAZY_REGISTER_WRITES = 2;
constexpr unsigned RECORD_BLOCK_FAULT_MAP = 11;
constexpr unsigned RECORD_FAULT_POINTS = 12;

bool recordBlockFaultMap() { return generationOptions.preciseCodeOptions[RECORD_BLOCK_FAULT_MAP] != 0; }
bool recordFaultPoints() { return generationOptions.preciseCodeOptions[RECORD_FAULT_POINTS] != 0; }
bool registerMaps() { return generationOptions.peCodeReduction != 0; }

// The node types that store a register.
bool storesRegister(std::uint32_t type) { return type == 190 || (type >= 363 && type <= 365); }

// The rectification kind a deferred definition of the node type becomes.
std::uint32_t definitionKind(std::uint32_t type) {
  switch (type) {
    case 186:
      return RECTIFY_LOCATION;
    case 187:
      return RECTIFY_LOCATION_PLUS_CONSTANT;
    case 188:
      return RECTIFY_CONSTANT;
    default:
      reportInternalError("Reached default case.");
      return FaultMapFormat::MAP_END_TYPE;
  }
}

std::uint32_t registerWrittenBy(AbstractOperation* node) { return static_cast<ResultDestination*>(node)->getRegID(); }

// The host register the allocator gave result `index` of node.
std::int32_t resultRegister(AbstractOperation* node, std::uint32_t index) {
  // A node with a single result holds the register itself, and index is then not looked at.
  AbstractOperation* result = node->resultCount > 1 ? node->getResult(index) : node;
  return result->registerSlots[0];
}

// Writes bytes at the buffer's write position when the buffer is ok and they lie in its
// range (with `spare` bytes more left before its end), else makes it invalid; the position
// advances in both cases.
void put(TargetCodeBuffer* buffer, const void* bytes, unsigned count, unsigned spare = 0) {
  auto* at = reinterpret_cast<std::uint8_t*>(buffer->current);
  const TargetAddress position = reinterpret_cast<TargetAddress>(at);
  // The end is exclusive: four bytes fit at end - 4 with spare 0, but are refused there with spare
  // 1. Nothing here sets ok back to true, so one refused write stops all later ones and callers
  // can encode to the end without checking each step.
  if (buffer->ok && position >= buffer->startAddress() && position + count + spare <= buffer->end)
    std::memcpy(buffer->writable(at), bytes, count);
  else
    buffer->ok = false;
  buffer->current = reinterpret_cast<std::uint32_t*>(at + count);
}

// count may be at most 8, the size of the local array.
void putBigEndian(TargetCodeBuffer* buffer, std::uint64_t value, unsigned count, unsigned spare = 0) {
  std::uint8_t bytes[8];
  FaultMapFormat::writeBigEndian(value, count, bytes);
  put(buffer, bytes, count, spare);
}

// Rounds the write position up to a multiple of 4 with zero bytes.
void alignTo4(TargetCodeBuffer* buffer) {
  const std::uint8_t zeros[3] = {0, 0, 0};
  // The negated position modulo 4 is the padding: a position ending in 6 gives 2, and one that is
  // already a multiple of 4 gives 0.
  const unsigned pad = static_cast<unsigned>(-buffer->position() & 3);
  if (pad != 0) put(buffer, zeros, pad);
}

void putEntryHeader(TargetCodeBuffer* buffer, std::uint64_t offset, std::uint32_t delta) {
  std::uint8_t header[FaultMapFormat::MAX_HEADER_BYTES];
  const unsigned length = FaultMapFormat::encodeEntryHeader(offset, delta, header);
  // Only the long form has the full header length, so the length alone tells which form the
  // encoder chose.
  if (length < FaultMapFormat::MAX_HEADER_BYTES) {
    put(buffer, header, length);
    return;
  }
  // The long form's three fields each want one byte more than they take.
  put(buffer, header, 1, 1);
  put(buffer, header + 1, 8, 1);
  put(buffer, header + 9, 4, 1);
}

void putStreamValue(TargetCodeBuffer* buffer, std::uint32_t value) {
  std::uint8_t bytes[FaultMapFormat::MAX_STREAM_BYTES];
  put(buffer, bytes, FaultMapFormat::encodeStreamValue(value, bytes));
}

}  // namespace

TargetCodeFaultMapper::TargetCodeFaultMapper()
    : mapCount(0),
      currentState(X86CompatibilityTag(currentTag), 0),
      mapRecords(&recordPool),
      firstChunk(static_cast<FaultPointChunk*>(std::calloc(1, sizeof(FaultPointChunk)))),
      currentChunk(firstChunk),
      chunkIndex(0),
      entryCount(0),
      codeStart(0),
      block(nullptr),
      currentNode(nullptr),
      definitions(),
      touchedRegisters(),
      touchedCount(0),
      locationRecorded(),
      recordedLocation(),
      currentIsFaultPoint(0),
      blockStartState{0, 0, 0},
      faultPointRecorded(0),
      definitionsList(nullptr),
      definitionsCursor(nullptr) {
  // calloc leaves next null, which ends the walks over the chunk list. This first chunk lives as
  // long as the mapper, so the other methods use it without a null check.
  if (firstChunk == nullptr) reportInternalError("Failed to allocate memory");
}

TargetCodeFaultMapper::~TargetCodeFaultMapper() {
  // Has to come before the free below, because it follows firstChunk->next.
  emptyFaultPoints();
  freeRecords();
  std::free(firstChunk);
}

// Nodes.

void TargetCodeFaultMapper::beginExactInstruction(IR* ir, std::uint64_t tag, std::uint32_t address) {
  if (generationOptions.preciseCodeOptions[LAZY_REGISTER_WRITES] == 0 && ir != nullptr) ir->markPendingDefinitions();
  GenerationObserver::beginExactInstruction(ir, tag, address);
}

void TargetCodeFaultMapper::clearNodeAddress() { currentAddress = 0; }

// Changes only the tag and address of the observer; recordFaultPoint takes its state from
// currentState, which stays as it is.
void TargetCodeFaultMapper::copyNodeState(AbstractOperation* node) {
  currentTag = node->tagWord;
  currentAddress = node->subjectAddress;
}

void TargetCodeFaultMapper::processNode(AbstractOperation* node) {
  if (!recordFaultPoints()) return;
  // Fault points recorded from here on belong to this node, until the next processNode or
  // setCurrentState call.
  currentNode = node;
  currentIsFaultPoint = node->hasFlag(NodeFlag::MAY_FAULT) ? 1 : 0;
  currentState = SubjectExecutionState(X86CompatibilityTag(node->tagWord), node->subjectAddress);
}

void TargetCodeFaultMapper::setCurrentState(std::uint64_t tag, std::uint32_t address) {
  if (!recordFaultPoints()) return;
  // With no node, recordFaultPoint has no mapId to copy and opens an empty map of its own. Address
  // 0 means the code belongs to no subject instruction, and its fault points are then not
  // recorded.
  currentNode = nullptr;
  currentState = SubjectExecutionState(X86CompatibilityTag(tag), address);
  currentIsFaultPoint = address != 0 ? 1 : 0;
}

// Blocks.

void TargetCodeFaultMapper::beginBlock(std::uint64_t position, BasicBlock* generated, bool) {
  if (!recordBlockFaultMap()) return;
  codeStart = position;
  block = generated;
  currentIsFaultPoint = 0;
  currentState.address = 0;
  // Map ids count from 0 in each block. This fits the record list, which blockCompleted has
  // emptied by then.
  mapCount = 0;
}

void TargetCodeFaultMapper::blockStarted(std::uint64_t start, std::uint64_t tag, std::uint32_t address) {
  if (!recordBlockFaultMap()) return;
  // Clearing the kind is enough, since buildMap skips a definition of kind 0 without reading its
  // operands.
  for (Definition& definition : definitions) definition.kind = 0;
  touchedCount = 0;
  std::memset(locationRecorded, 0, sizeof locationRecorded);
  faultPointRecorded = 0;
  blockStartState = {start, tag, address};
  // Forces the next definition walk to start at the first cell, even if the new block's node list
  // has the same address as the old one.
  definitionsList = nullptr;
  definitionsCursor = nullptr;
}

void TargetCodeFaultMapper::blockEnded() {
  if (!recordBlockFaultMap()) return;
  FaultPointEntry* last = lastEntry();
  // A block without a recorded fault point still gets one entry, for its first instruction, unless
  // the last entry already stands at that address.
  if (faultPointRecorded == 0 && (last == nullptr || last->target != blockStartState.codeStart)) {
    appendEntry({blockStartState.codeStart, blockStartState.tag, blockStartState.address, mapCount, {}});
    // Nothing of the block has run at its first instruction: the register file is exact
    // there, and the entry's map is empty.
    if (registerMaps()) {
      // The entry took mapCount as its id before the step below, so the id equals the number of
      // maps ahead of it in the list.
      appendRecord(0, FaultMapFormat::MAP_END_TYPE, nullptr);
      mapCount = static_cast<std::uint16_t>(mapCount + 1);
    }
  }
  blockStartState.codeStart = 0;
}

// Fault points.

FaultPointEntry* TargetCodeFaultMapper::lastEntry() {
  if (entryCount == 0) return nullptr;
  if (chunkIndex != 0) return &currentChunk->entries[chunkIndex - 1];
  // The current chunk is fresh: the last entry ends the chunk before it.
  FaultPointChunk* chunk = firstChunk;
  while (chunk->next != currentChunk) chunk = chunk->next;
  return &chunk->entries[CHUNK_ENTRIES - 1];
}

void TargetCodeFaultMapper::appendEntry(const FaultPointEntry& entry) {
  // A chunk is added only when an entry needs it: after 1024 entries chunkIndex is 1024, and entry
  // 1025 links a new chunk and lands in its slot 0. All chunks before the current one are
  // therefore full, which blockCompleted relies on when it walks them.
  if (chunkIndex == CHUNK_ENTRIES) {
    auto* chunk = static_cast<FaultPointChunk*>(std::calloc(1, sizeof(FaultPointChunk)));
    if (chunk == nullptr) reportInternalError("Failed to allocate memory");
    currentChunk->next = chunk;
    currentChunk = chunk;
    chunkIndex = 0;
  }
  currentChunk->entries[chunkIndex++] = entry;
  entryCount += 1;
}

void TargetCodeFaultMapper::recordFaultPoint(std::uint64_t target, std::uint32_t, std::uint32_t, std::uint32_t) {
  if (!recordFaultPoints() || currentIsFaultPoint == 0) return;
  std::uint16_t mapId = 0;
  if (registerMaps()) {
    if (currentNode != nullptr) {
      mapId = AbstractOperation::getResultDestination(currentNode)->mapId;
    } else {
      // Code of no node: the subject registers are where the register file keeps them.
      mapId = mapCount;
      appendRecord(0, FaultMapFormat::MAP_END_TYPE, nullptr);
      mapCount = static_cast<std::uint16_t>(mapCount + 1);
    }
  }
  const FaultPointEntry entry{target, currentState.tag.value(), currentState.address, mapId, {}};
  FaultPointEntry* last = lastEntry();
  // One host address keeps one entry, and the later recording wins. A map that the replaced entry
  // used stays in the list, because removing it would shift the ids after it.
  if (last != nullptr && last->target == target)
    *last = entry;
  else
    appendEntry(entry);
  faultPointRecorded = 1;
}

// Register maps.

void TargetCodeFaultMapper::touch(std::uint32_t reg) {
  // Listing a register once keeps touchedCount within the array. Callers have already refused
  // numbers from LAST_VALUE_RegisterID upwards.
  for (std::int32_t i = 0; i < touchedCount; ++i)
    if (touchedRegisters[i] == reg) return;
  touchedRegisters[touchedCount++] = reg;
}

void TargetCodeFaultMapper::forget(std::uint32_t reg) {
  for (std::int32_t i = 0; i < touchedCount; ++i) {
    if (touchedRegisters[i] != reg) continue;
    // The last register fills the gap, so the order of the list changes. That does not matter, as
    // each map record names its own register.
    touchedRegisters[i] = touchedRegisters[--touchedCount];
    return;
  }
}

void TargetCodeFaultMapper::recordRegisterLocation(std::uint32_t reg, std::int32_t location) {
  if (!recordFaultPoints() || !registerMaps() || reg >= LAST_VALUE_RegisterID) return;
  locationRecorded[reg] = 1;
  // A location above 0 is used as it stands. One of 0 or below means result number -location of
  // the node, which has no host register yet; recordRegisterMap replaces it.
  recordedLocation[reg] = location;
  touch(reg);
}

void TargetCodeFaultMapper::clearRegisterLocations() {
  if (!recordFaultPoints() || !registerMaps()) return;
  // The registers stay in touchedRegisters. buildMap then turns to their pending definitions, or
  // skips them when there is none.
  std::memset(locationRecorded, 0, sizeof locationRecorded);
}

// The record belongs to mapRecords until freeRecords deletes it. immediates may be null only for a
// type that takes none, as for the closing record.
void TargetCodeFaultMapper::appendRecord(std::uint32_t reg, std::uint32_t type, const std::uint32_t* immediates) {
  auto* record = new SubjectToRegisterMap{reg, type, {0, 0}};
  const unsigned count = FaultMapFormat::recordImmediateCount(type);
  for (unsigned i = 0; i < count && i < 2; ++i) record->immediates[i] = immediates[i];
  mapRecords.append(record);
}

void TargetCodeFaultMapper::peCodeReductionCheckNode(AbstractOperation* node) {
  if (storesRegister(node->expressionType)) {
    const std::uint32_t reg = registerWrittenBy(node);
    if (reg >= LAST_VALUE_RegisterID) return;
    // After the store the register file holds the value itself, so an older deferred definition
    // must no longer override it.
    definitions[reg].kind = 0;
    // A location recorded for the node being mapped stays.
    if (locationRecorded[reg] == 0) forget(reg);
    return;
  }
  // This test has to precede definitionKind, which reports an internal error for any type but 186,
  // 187 and 188.
  if (!node->hasFlag(NodeFlag::CHAINED_HOOK)) return;
  const std::uint32_t kind = definitionKind(node->expressionType);
  const std::uint32_t reg = registerWrittenBy(node);
  if (reg >= LAST_VALUE_RegisterID) return;
  Definition& definition = definitions[reg];
  // Replaces an earlier definition of the same register, so that a map describes the latest one
  // before the fault point.
  definition = Definition{kind, {nullptr, nullptr}, {0, 0}};
  for (std::uint32_t i = 0; i < node->operandCount && i < 2; ++i) definition.operands[i] = node->operands[i];
  for (std::uint32_t i = 0; i < node->immediateCount && i < 2; ++i) definition.immediates[i] = node->immediates[i];
  touch(reg);
}

void TargetCodeFaultMapper::noteDefinitionsBefore(AbstractOperation* node, RegisterAllocator* allocator) {
  const GenerationOrder* list = allocator->nodeList;
  if (list == nullptr) return;
  // The cells up to the last node mapped were taken into account then; the allocator only
  // inserts before the node it allocates, so they stay as they were.
  const auto* from = static_cast<const GenerationOrder::Cell*>(definitionsCursor);
  // Resuming saves walking the whole list for each faulting node: if the last walk stopped at the
  // fifth cell, this one starts at the sixth. A different list, or no cursor, means a start from
  // the first cell.
  const GenerationOrder::Cell* cell = list == definitionsList && from != nullptr ? list->after(from) : list->first();
  for (; cell != nullptr; cell = list->after(cell)) {
    // Moved before the test, so that the cursor rests on node itself when the loop ends there.
    definitionsCursor = cell;
    if (cell->node == node) break;
    peCodeReductionCheckNode(cell->node);
  }
  definitionsList = list;
}

void TargetCodeFaultMapper::buildMap(RegisterAllocator* allocator) {
  for (std::int32_t i = 0; i < touchedCount; ++i) {
    const std::uint32_t reg = touchedRegisters[i];
    // A location recorded for this very node goes before any pending definition of the register.
    if (locationRecorded[reg] != 0) {
      const auto location = static_cast<std::uint32_t>(recordedLocation[reg]);
      appendRecord(reg, RECTIFY_LOCATION, &location);
      continue;
    }
    const Definition& definition = definitions[reg];
    if (definition.kind == 0) continue;
    std::uint32_t immediates[2] = {0, 0};
    unsigned count = 0;
    bool located = true;
    // The kind carries its own counts: bits 2 and 3 give the operands, bits 0 and 1 the constants.
    // Low bits 0101 thus mean one operand followed by one constant. Both loops stop at two
    // immediates, the room a record has.
    for (unsigned k = 0; k < ((definition.kind >> 2) & 3) && k < 2; ++k) {
      AbstractOperation* operand = definition.operands[k];
      const std::int32_t held = allocator != nullptr && operand != nullptr ? allocator->findRegisterHolding(operand, false)
                                                                          : -1;
      const std::int32_t slot = held < 0 && operand != nullptr && allocator != nullptr ? allocator->touchSpillSlot(operand)
                                                                                      : -1;
      // A value neither in a register nor spilled cannot be found: the register file's
      // word stays.
      if (held < 0 && slot < 0) located = false;
      // The two sorts of place share one number range: a value in host register 14 is written as
      // 14, one in spill slot 3 as REGISTER_FILE_LOCATION + 3.
      immediates[count++] = held >= 0 ? static_cast<std::uint32_t>(held) : REGISTER_FILE_LOCATION + slot;
    }
    if (!located) continue;
    for (unsigned k = 0; k < (definition.kind & 3) && count < 2; ++k) immediates[count++] = definition.immediates[k];
    appendRecord(reg, definition.kind, immediates);
  }
  // Written even when no register needs a record, because ids are counted by these closing
  // records. The caller steps mapCount.
  appendRecord(0, FaultMapFormat::MAP_END_TYPE, nullptr);
}

void TargetCodeFaultMapper::recordRegisterMap(AbstractOperation* node, RegisterAllocator* allocator) {
  if (!node->hasFlag(NodeFlag::MAY_FAULT) || !registerMaps()) return;
  if (recordFaultPoints()) {
    for (std::int32_t i = 0; i < touchedCount; ++i) {
      const std::uint32_t reg = touchedRegisters[i];
      // Turns a result number into the host register the allocator chose: 0 asks for result 0, -1
      // for result 1. It can be done only now, when the node has its registers.
      if (locationRecorded[reg] != 0 && recordedLocation[reg] <= 0)
        recordedLocation[reg] = resultRegister(node, static_cast<std::uint32_t>(-recordedLocation[reg]));
    }
  }
  // Must run before buildMap, which reads the definitions and touched registers that this walk
  // brings up to date.
  noteDefinitionsBefore(node, allocator);
  buildMap(allocator);
  AbstractOperation::getResultDestination(node)->mapId = mapCount;
  mapCount = static_cast<std::uint16_t>(mapCount + 1);
  // Comes last because both the definition walk and buildMap read locationRecorded. Locations left
  // standing would pass into the next node's map.
  clearRegisterLocations();
}

// The map.

void TargetCodeFaultMapper::emptyFaultPoints() {
  for (FaultPointChunk* chunk = firstChunk->next; chunk != nullptr;) {
    FaultPointChunk* next = chunk->next;
    std::free(chunk);
    chunk = next;
  }
  firstChunk->next = nullptr;
  currentChunk = firstChunk;
  chunkIndex = 0;
  entryCount = 0;
}

void TargetCodeFaultMapper::freeRecords() {
  // Deletes what appendRecord allocated; the list is cleared afterwards so that it keeps no
  // pointer to a deleted record.
  for (LiteListNode<SubjectToRegisterMap*>* node = mapRecords.head; node != nullptr; node = node->next)
    delete node->item;
  mapRecords.clear();
}

void TargetCodeFaultMapper::blockCompleted(TargetCodeBuffer* buffer) {
  if (!recordBlockFaultMap()) {
    // No map is written: what was recorded goes.
    emptyFaultPoints();
    freeRecords();
    return;
  }
  if (buffer->ok) {
    // Rounds up to a word, for example 0x1001 to 0x1004. The position is only moved, so the
    // skipped bytes are not written, unlike in alignTo4.
    const TargetAddress aligned = (buffer->position() + 3) & ~TargetAddress{3};
    if (aligned > buffer->end) buffer->ok = false;
    buffer->current = reinterpret_cast<std::uint32_t*>(aligned);
  }
  const bool withMaps = registerMaps();
  // The marker tells whether a record stream follows the entries. With the block pointer and the
  // code start the header takes 20 bytes.
  putBigEndian(buffer, withMaps ? FaultMapFormat::MAPS_MARKER : FaultMapFormat::PLAIN_MARKER, 4);
  putBigEndian(buffer, reinterpret_cast<std::uint64_t>(block), 8);
  putBigEndian(buffer, codeStart, 8);

  std::uint64_t previousTarget = codeStart;
  // The first entry is encoded against the block's own start, address and tag, and each later one
  // against the entry before it. The entries can therefore be decoded only in order from the
  // first.
  std::uint32_t previousAddress = block != nullptr ? block->subjectAddress.get() : 0;
  std::uint64_t previousTag = block != nullptr ? block->compatibilityTag.value() : currentTag;
  std::uint32_t left = entryCount;
  for (FaultPointChunk* chunk = firstChunk; chunk != nullptr && left != 0; chunk = chunk->next) {
    for (std::uint32_t i = 0; i < CHUNK_ENTRIES && left != 0; ++i, --left) {
      const FaultPointEntry& entry = chunk->entries[i];
      std::uint64_t offset = entry.target - previousTarget;
      // Unsigned arithmetic lets the address step backwards: from 0x20 to 0x10 the delta is
      // 0xfffffff0, and adding it to 0x20 wraps round to 0x10 again.
      const std::uint32_t delta = entry.address - previousAddress;
      const std::uint64_t changed = entry.tag ^ previousTag;
      // Host instructions are whole words, so bit 0 of the distance is free to announce a tag
      // change record: a distance of 8 becomes 9. The record holds the exclusive or of both tags,
      // which gives the new tag when applied to the previous one.
      if (changed != 0) offset |= 1;
      putEntryHeader(buffer, offset, delta);
      // The id is written even without register maps, which keeps the layout of an entry the same
      // in both forms.
      putBigEndian(buffer, entry.mapId, 2);
      if (changed != 0) {
        std::uint8_t record[FaultMapFormat::MAX_TAG_CHANGE_BYTES];
        put(buffer, record, FaultMapFormat::encodeTagChange(changed, record));
      }
      previousTarget = entry.target;
      previousAddress = entry.address;
      previousTag = entry.tag;
    }
  }
  putBigEndian(buffer, FaultMapFormat::ENTRIES_END, 4);
  emptyFaultPoints();

  if (withMaps) {
    for (LiteListNode<SubjectToRegisterMap*>* node = mapRecords.head; node != nullptr; node = node->next) {
      const SubjectToRegisterMap* record = node->item;
      putStreamValue(buffer, record->type);
      // A closing record is its type alone; the others continue with the register and as many
      // immediates as the type calls for.
      if (record->type == FaultMapFormat::MAP_END_TYPE) continue;
      putStreamValue(buffer, record->reg);
      const unsigned count = FaultMapFormat::recordImmediateCount(record->type);
      for (unsigned i = 0; i < count && i < 2; ++i) putStreamValue(buffer, record->immediates[i]);
    }
  }
  freeRecords();
  // The next block's code starts on a word.
  alignTo4(buffer);
}
