/*
 * Hands out typed regions from a growing list of chunks and frees them together, not singly. The
 * source object lives inside its own first chunk, behind a small prefix that names its kind and
 * that chunk. getRegion() cuts from the current chunk and appends another when the request does
 * not fit, while clear() cuts the list back to the first chunk and releaseAll() frees that one
 * too. getRegion() and clear() change the chunk list under the source's lock. The functions at the
 * end place one object in a source of its own, found again through a pointer stored just before
 * the object.
 */
#include "translationDataManager/memory/MemorySource.h"

#include <cstring>
#include <new>

#include "errorManager/jx/common/Report.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// The source object is preceded by two words: its kind and its first chunk.
constexpr std::size_t sourcePrefixBytes = 2 * sizeof(std::uint64_t);

// The context the source's lock is taken with: without one, the caller's own.
BaseThreadContext* lockOwnerFor(ThreadContext* context) {
  if (context == nullptr) return MemoryManagementLinks::callerContext();
  return context;
}

// Releases every chunk behind first.
void releaseChunksBehind(MemorySourceChunk* first) {
  // Without this return a lone chunk, whose next is itself, would be deleted here.
  if (first->isLast()) return;
  MemorySourceChunk* chunk = first->next;
  for (;;) {
    MemorySourceChunk* next = chunk->next;
    // Read before the delete, because the answer lies in the chunk being freed.
    const bool last = chunk->isLast();
    delete chunk;
    if (last) break;
    chunk = next;
  }
  // Pointing first at itself marks it as the last chunk again.
  first->next = first;
}

}  // namespace

MemorySource::MemorySource(MemorySourceChunk* first)
    : lock(0), currentChunk(first), lastChunk(first), totalReserved(first->mapping()->reserved) {}

MemorySource* MemorySource::create(MemorySourceKind kind, std::uintptr_t fixedAddress) {
  const std::size_t bytes = sourcePrefixBytes + sizeof(MemorySource);
  // The chunk must hold at least the prefix and the source, which are carved from it next.
  MemorySourceChunk* chunk = new (memorySourceSizing(MSS_CHUNK, kind).first, fixedAddress,
                                  MemorySourceChunk::minimumFor(bytes, false, 0)) MemorySourceChunk;
  MemoryRegion* region = chunk->getRegion(bytes, MR_MEMORYSOURCE, false, 0);
  char* data = region != nullptr ? static_cast<char*>(region->carve(bytes)) : nullptr;
  if (data == nullptr) reportInternalError("Could not create new MemorySourceChunk");
  *reinterpret_cast<std::uint64_t*>(data) = 0;
  *reinterpret_cast<std::uint32_t*>(data) = kind;
  *reinterpret_cast<MemorySourceChunk**>(data + sizeof(std::uint64_t)) = chunk;
  MemorySource* source = new (data + sourcePrefixBytes) MemorySource(chunk);
  // Marks the end of what clear() must preserve: everything used so far, including the source
  // itself.
  chunk->mapping()->headerSize = chunk->used;
  initialiseStaticLock(&source->lock);
  return source;
}

MemorySourceKind MemorySource::kindForRange(std::uint32_t start, std::uint32_t end) {
  // Both limits are inclusive: 0x1000 to 0x9000 is 32768 bytes and small, one byte more is medium.
  const std::uint32_t size = end - start;
  if (size <= 32768) return MSK_SMALL;
  if (size <= 0x100000) return MSK_MEDIUM;
  return MSK_LARGE;
}

MemorySourceChunk* MemorySource::appendChunk(std::size_t chunkSize, std::size_t size, bool aligned,
                                             std::size_t prefix) {
  MemorySourceChunk* chunk = new (chunkSize, 0, MemorySourceChunk::minimumFor(size, aligned, prefix)) MemorySourceChunk;
  // Changes the list tail and the reserved total, so getRegion() calls this with the lock held.
  lastChunk->next = chunk;
  lastChunk = chunk;
  totalReserved += chunk->mapping()->reserved;
  return chunk;
}

// Returns a region whose data the caller still has to carve. A request that fails even in a fresh
// chunk is an internal error, not a null result.
MemoryRegion* MemorySource::getRegion(size_t size, MemoryRegionType type, bool aligned, size_t prefix,
                                      ThreadContext* context) {
  BaseThreadContext* owner = lockOwnerFor(context);
  acquireStaticLock(&lock, owner);
  MemoryRegion* region = currentChunk->getRegion(size, type, aligned, prefix);
  if (region == nullptr) {
    const MemorySourceSizing& chunkSizing = memorySourceSizing(MSS_CHUNK, kind());
    MemorySourceChunk* chunk;
    // An oversized request gets a chunk sized for it, so the space left in the current chunk stays
    // usable for smaller ones.
    if (size > chunkSizing.second) {
      // A dedicated chunk; the current chunk stays current.
      chunk = appendChunk(size, size, aligned, prefix);
    } else {
      const std::uint64_t before = currentChunk->mapping()->reserved;
      currentChunk->retire();
      // Retiring may shrink the chunk's reservation, and the total follows by the difference: from
      // 1000 to 300 bytes it drops by 700.
      totalReserved -= before - currentChunk->mapping()->reserved;
      chunk = appendChunk(chunkSizing.first, size, aligned, prefix);
      currentChunk = chunk;
    }
    region = chunk->getRegion(size, type, aligned, prefix);
    if (region == nullptr) reportInternalError("Failed to allocate memory");
  }
  releaseStaticLock(&lock, owner);
  return region;
}

// Regions handed out beyond the first chunk's kept header become invalid, so nothing may still use
// them.
void MemorySource::clear() {
  BaseThreadContext* owner = MemoryManagementLinks::callerContext();
  acquireStaticLock(&lock, owner);
  MemorySourceChunk* first = firstChunk();
  releaseChunksBehind(first);

  MemorySourceChunk::MappingHeader* header = first->mapping();
  const std::uint64_t keep = header->headerSize;
  // Wipes the dropped part so that regions cut there later do not meet old contents.
  if (first->used > keep) std::memset(first->mappingStart() + keep, 0, first->used - keep);
  first->used = keep;

  // Only the regions below the header size remain listed.
  MemoryRegion* lastKept = nullptr;
  for (MemoryRegion* region = first->regionAt(first->firstRegion); region != nullptr; region = region->next) {
    // Relies on the list being in ascending address order: the first region at or past keep ends
    // the walk, and those behind it are dropped with it.
    if (static_cast<std::uint64_t>(region->start() - first->mappingStart()) >= keep) break;
    lastKept = region;
  }
  if (lastKept != nullptr) {
    lastKept->next = nullptr;
    first->lastRegion = static_cast<std::uint64_t>(lastKept->start() - first->mappingStart());
  } else {
    first->firstRegion = first->lastRegion = 0;
  }

  // The other chunks are gone, so both pointers and the total must go back to the first one.
  currentChunk = lastChunk = first;
  totalReserved = header->reserved;
  releaseStaticLock(&lock, owner);
}

void MemorySource::releaseAll() {
  MemorySourceChunk* first = firstChunk();
  // The first chunk goes last because it holds the source and its lock; no member may be touched
  // after its delete.
  releaseChunksBehind(first);
  delete first;  // the source itself goes with it
}

std::uint32_t MemorySource::chunkCount() const {
  // Starts at 1 because the loop stops at the last chunk without counting it.
  std::uint32_t count = 1;
  for (const MemorySourceChunk* chunk = firstChunk(); !chunk->isLast(); chunk = chunk->next) ++count;
  return count;
}

void MemorySource::dump(std::FILE* stream) const {
  std::fprintf(stream, "\tMEMORYSOURCE\t%p\t%s\n", static_cast<const void*>(this), memorySourceKindName(kind()));
  std::uint64_t bytesUsed = 0;
  std::uint64_t bytesAllocated = 0;
  std::uint64_t bytesReserved = 0;
  for (const MemorySourceChunk* chunk = firstChunk();; chunk = chunk->next) {
    bytesReserved += chunk->mapping()->reserved;
    for (MemoryRegion* region = chunk->regionAt(chunk->firstRegion); region != nullptr; region = region->next) {
      std::fprintf(stream, "\t\tMEMORYSOURCEREGION\t%-20s", MemoryRegion::typeName(region->type));
      // The size and used values go through %p to print as addresses do. used counts the region
      // header too, so 1024 of 4096 shows 25.00% even if part of it is header.
      std::fprintf(
          stream, "\t%p\t%p\t%p\t%p\t%2.2f%%\n", static_cast<void*>(region), static_cast<void*>(region->end()),
          reinterpret_cast<void*>(region->size), reinterpret_cast<void*>(region->used),
          region->size != 0 ? 100.0 * static_cast<double>(region->used) / static_cast<double>(region->size) : 0.0);
      bytesUsed += region->used;
      bytesAllocated += region->size;
    }
    if (chunk->isLast()) break;
  }
  std::fprintf(stream, "\tBYTES USED\t%ld\n", static_cast<long>(bytesUsed));
  std::fprintf(stream, "\tBYTES ALLOC'D\t%ld\n", static_cast<long>(bytesAllocated));
  std::fprintf(stream, "\tBYTES RESV'D\t%ld\n", static_cast<long>(bytesReserved));
}

// Returns raw storage without constructing anything; the caller builds the object there.
void* newInOwnMemorySource(std::size_t objectSize, MemorySourceKind kind, std::uintptr_t fixedAddress) {
  MemorySource* source = MemorySource::create(kind, fixedAddress);
  // The extra word in front of the object holds the source pointer that memorySourceOf() reads
  // back.
  const std::size_t bytes = objectSize + sizeof(MemorySource*);
  MemoryRegion* region = source->getRegion(bytes, MR_BLOCKSTORE, false, 0, nullptr);
  char* data = static_cast<char*>(region->carve(bytes));
  if (data == nullptr) reportInternalError("Failed to allocate memory");
  *reinterpret_cast<MemorySource**>(data) = source;
  MemorySourceChunk* first = source->firstChunk();
  // Raising headerSize over the object's region makes clear() keep the object. This is done only
  // when the region is the last of the first chunk, where used ends with it.
  if (first->regionAt(first->lastRegion) == region) first->mapping()->headerSize = first->used;
  return data + sizeof(MemorySource*);
}

MemorySource* memorySourceOf(void* object) {
  // Valid only for pointers returned by newInOwnMemorySource(), since the word before any other
  // object is not a source.
  return *reinterpret_cast<MemorySource**>(static_cast<char*>(object) - sizeof(MemorySource*));
}

// Runs no destructor; the object's memory goes with its source.
void deleteInOwnMemorySource(void* object) { memorySourceOf(object)->releaseAll(); }
