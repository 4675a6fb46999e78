// The reading half of the target-code fault mapper: it runs inside host signal handlers, so
// nothing here allocates memory, and the code is read without a lock (a block's map is
// complete before its code is reachable).

#include "generationController/common/FaultMapFormat.h"
#include "generationController/common/TargetCodeFaultMapper.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"

namespace {

constexpr std::uint32_t RING_SIZE = DecodedFaultMap::RING_SIZE;

const std::uint8_t* bytesAt(TargetAddress address) { return reinterpret_cast<const std::uint8_t*>(address); }

// The end of the code region that holds address, or 0 when none does.
TargetAddress regionEnd(TargetAddress address) {
  TargetCodeStoreMapper::TargetCodeStoreInfo range;
  return TargetCodeStoreMapper::findCodeRange(address, &range) ? range.end : 0;
}

std::uint32_t entriesIn(const DecodedFaultMap* map) {
  if (map->empty != 0) return 0;
  const std::uint32_t count = (map->ringEnd + RING_SIZE - map->ringStart) % RING_SIZE;
  return count == 0 ? RING_SIZE : count;
}

const FaultPointEntry& lastInWindow(const DecodedFaultMap* map) {
  return map->ring[(map->ringEnd + RING_SIZE - 1) % RING_SIZE];
}

// Whether the decoded window answers for pc: every entry of the map whose target is near pc
// is in it.
bool windowCovers(const DecodedFaultMap* map, TargetAddress pc) {
  if (map->wrapped == 0 && map->stopped == 0) return true;
  if (map->empty != 0) return false;
  const TargetAddress low =
      map->firstAtOrAfter == map->ringStart ? map->lookupAddress : map->ring[map->ringStart].target;
  return pc >= low && pc <= lastInWindow(map).target;
}

// Decodes the entries of the map whose marker the structure names into its window around pc;
// nothing is read at or past end.
void decodeEntries(TargetAddress pc, DecodedFaultMap* map, TargetAddress end) {
  map->lookupAddress = pc;
  map->empty = 1;
  map->wrapped = 0;
  map->stopped = 0;
  map->ringStart = 0;
  map->ringEnd = 0;
  map->firstAtOrAfter = RING_SIZE;
  const std::uint8_t* header = bytesAt(map->marker);
  const auto* block = reinterpret_cast<const BasicBlockCommon*>(FaultMapFormat::readDoubleword(header + 4));
  std::uint64_t target = map->codeStart;
  std::uint32_t address = block->subjectAddress.get();
  std::uint64_t tag = block->compatibilityTag.value();
  TargetAddress at = map->marker + FaultMapFormat::ENTRIES_OFFSET;
  // A map cut short by the region's end is no map.
  auto fits = [&](unsigned length) { return at + length <= end; };
  while (fits(4) && FaultMapFormat::readWord(bytesAt(at)) != FaultMapFormat::ENTRIES_END) {
    std::uint64_t offset;
    std::uint32_t delta;
    if (!fits(FaultMapFormat::entryHeaderLength(*bytesAt(at)) + 2)) break;
    at += FaultMapFormat::decodeEntryHeader(bytesAt(at), &offset, &delta);
    const std::uint16_t mapId = static_cast<std::uint16_t>(bytesAt(at)[0] << 8 | bytesAt(at)[1]);
    at += 2;
    if ((offset & 1) != 0) {
      if (!fits(1) || !fits(FaultMapFormat::tagChangeLength(*bytesAt(at)))) break;
      at += FaultMapFormat::applyTagChange(bytesAt(at), &tag);
    }
    target += offset & ~std::uint64_t{1};
    address += delta;
    if (map->stopped != 0) continue;
    if (map->firstAtOrAfter == RING_SIZE && target >= pc) map->firstAtOrAfter = map->ringEnd;
    if (map->empty == 0 && map->ringEnd == map->ringStart) {
      map->wrapped = 1;
      map->ringStart = (map->ringStart + 1) % RING_SIZE;
    }
    map->ring[map->ringEnd] = FaultPointEntry{target, tag, address, mapId, {}};
    map->empty = 0;
    map->ringEnd = (map->ringEnd + 1) % RING_SIZE;
    if (map->ringEnd == map->firstAtOrAfter) map->stopped = 1;
  }
  if (!fits(4) || FaultMapFormat::readWord(bytesAt(at)) != FaultMapFormat::ENTRIES_END) {
    map->decoded = 0;
    return;
  }
  map->terminator = at;
}

// The window's entry for pc, or null.
const FaultPointEntry* entryFor(const DecodedFaultMap* map, TargetAddress pc) {
  if (map->decoded == 0 || map->empty != 0) return nullptr;
  if (map->firstAtOrAfter < RING_SIZE && map->ring[map->firstAtOrAfter].target == pc)
    return &map->ring[map->firstAtOrAfter];
  const std::uint32_t count = entriesIn(map);
  for (std::uint32_t i = 0; i < count; ++i) {
    const FaultPointEntry& entry = map->ring[(map->ringStart + i) % RING_SIZE];
    if (entry.target == pc) return &entry;
    if (entry.target > pc) return nullptr;
  }
  return nullptr;
}

}  // namespace

void TargetCodeFaultMapper::decodeFaultMap(TargetAddress pc, DecodedFaultMap* map) {
  if (map->decoded != 0 && pc >= map->codeStart && pc < map->marker) {
    if (windowCovers(map, pc)) return;
    const TargetAddress end = regionEnd(map->marker);
    if (end != 0) {
      decodeEntries(pc, map, end);
      return;
    }
  }
  map->decoded = 0;
  // The marker is searched for only within the code region that holds pc: a block made
  // without a map has none before the region's end.
  const TargetAddress end = regionEnd(pc);
  if (end == 0) return;
  TargetAddress at = (pc + 3) & ~TargetAddress{3};
  for (; at + 4 <= end; at += 4) {
    const std::uint32_t word = FaultMapFormat::readWord(bytesAt(at));
    if (word == FaultMapFormat::MAPS_MARKER || word == FaultMapFormat::PLAIN_MARKER) break;
  }
  if (at + FaultMapFormat::ENTRIES_OFFSET > end) return;
  const std::uint64_t start = FaultMapFormat::readDoubleword(bytesAt(at + 12));
  // The marker of a later block: pc's own block has no map.
  if (pc < start) return;
  map->marker = at;
  map->codeStart = start;
  map->hasRegisterMaps = FaultMapFormat::readWord(bytesAt(at)) == FaultMapFormat::MAPS_MARKER ? 1 : 0;
  map->decoded = 1;
  decodeEntries(pc, map, end);
}

bool TargetCodeFaultMapper::isFaultPoint(TargetAddress pc, DecodedFaultMap* map) {
  decodeFaultMap(pc, map);
  return entryFor(map, pc) != nullptr;
}

SubjectExecutionState TargetCodeFaultMapper::mapFaultToSubject(ThreadContext* thread, ExceptionState* context,
                                                               DecodedFaultMap* map, siginfo_t*) {
  const TargetAddress pc = context->getNip();
  decodeFaultMap(pc, map);
  const FaultPointEntry* entry = entryFor(map, pc);
  if (entry == nullptr) return SubjectExecutionState(X86CompatibilityTag(0), 0);
  const SubjectExecutionState state(X86CompatibilityTag(entry->tag), entry->address);
  if (map->hasRegisterMaps != 0) restoreMappedRegisters(thread, context, state, map, entry->mapId);
  return state;
}

void TargetCodeFaultMapper::restoreMappedRegisters(ThreadContext* thread, ExceptionState* context,
                                                   SubjectExecutionState state, DecodedFaultMap* map,
                                                   std::uint16_t mapId) {
  const TargetAddress end = regionEnd(map->marker);
  TargetAddress at = map->terminator + 4;
  std::uint32_t mapsPassed = 0;
  auto next = [&](std::uint32_t* value) {
    const unsigned length = at < end ? FaultMapFormat::decodeStreamValue(bytesAt(at), end - at, value) : 0;
    at += length;
    return length != 0;
  };
  for (;;) {
    std::uint32_t type;
    if (!next(&type)) return;
    if (type == FaultMapFormat::MAP_END_TYPE) {
      if (mapsPassed == mapId) return;
      mapsPassed += 1;
      continue;
    }
    std::uint32_t reg = 0;
    std::uint32_t immediates[6] = {};
    const unsigned count = FaultMapFormat::recordImmediateCount(type);
    if (!next(&reg)) return;
    for (unsigned i = 0; i < count; ++i)
      if (!next(&immediates[i])) return;
    if (mapsPassed == mapId) state.rectifyLazyDefinitions(context, thread, static_cast<RegisterID>(reg), type, immediates);
  }
}
