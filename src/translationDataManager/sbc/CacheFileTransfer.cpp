/*
 * Saves cache chunks to a file and maps them back at the addresses they were saved from. Both
 * directions walk the header's chunk records in the same order and add up stored lengths to find
 * each file offset, so no offsets are recorded. A running checksum goes from chunk to chunk and is
 * compared with the header's once all chunks are in. A load that fails part way unmaps what it had
 * mapped.
 */
#include "translationDataManager/sbc/CacheFileTransfer.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "translationDataManager/sbc/CacheChecksum.h"
#include "translationDataManager/sbc/PtcLog.h"

namespace {

void* pointerAt(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

// Mapping and unmapping both take their length from here; if they differed, a failed load would
// leave pages behind or unmap too much.
std::uint64_t mappedLength(const CacheChunkRecord& chunk) {
  return MAP_MSC_REGIONS_ON_DEMAND ? chunk.storedLength : chunk.size;
}

void unmapChunks(const CacheHeader& header, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) munmap(pointerAt(header.chunks[i].start), mappedLength(header.chunks[i]));
}

// Transfers length bytes between memory and the file at offset (pread or pwrite), going on
// after interruptions and short transfers; true when all were moved.
template <typename Transfer>
bool transferAll(Transfer transfer, int fd, char* memory, std::uint64_t length, std::uint64_t offset) {
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t moved = transfer(fd, memory + done, length - done, static_cast<off_t>(offset + done));
    if (moved < 0 && errno == EINTR) continue;
    // Zero means no progress, such as a read at end of file, and counts as failure; looping on it
    // would never end.
    if (moved <= 0) return false;
    done += static_cast<std::uint64_t>(moved);
  }
  return true;
}

// Maps and fills chunk index at offset; false (logged, this chunk unmapped) when it failed.
bool readChunk(int fd, const CacheChunkRecord& chunk, std::uint64_t offset, std::uint32_t* checksum) {
  const std::uint64_t length = mappedLength(chunk);
  void* place = mmap(pointerAt(chunk.start), length, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS,
                     -1, 0);
  // The address is passed without MAP_FIXED, so an existing mapping is not replaced. MAP_FAILED
  // differs from the start too, so this one test catches both failure and misplacement.
  if (place != pointerAt(chunk.start)) {
    // A hint over a taken range lands elsewhere: what came back is not ours to use.
    if (place != MAP_FAILED) munmap(place, length);
    ptcLog("Cache couldn't be loaded (something in the way?)\n");
    return false;
  }
  char* memory = static_cast<char*>(place);
  const auto readAt = [](int file, char* into, std::uint64_t count, off_t at) { return pread(file, into, count, at); };
  if (!transferAll(readAt, fd, memory, chunk.storedLength, offset)) {
    munmap(place, length);
    ptcLog("Cache file could not be read\n");
    return false;
  }
  *checksum = cacheChecksum(*checksum, memory, chunk.storedLength);
  return true;
}

}  // namespace

std::uint32_t headerChecksum(const CacheHeader& header) {
  std::uint32_t checksum;
  // The checksum is copied as bytes, which makes no demand on the alignment or type of the
  // reserved field.
  std::memcpy(&checksum, header.reserved0, sizeof checksum);
  return checksum;
}

void setHeaderChecksum(CacheHeader* header, std::uint32_t checksum) {
  std::memcpy(header->reserved0, &checksum, sizeof checksum);
}

bool writeCacheFile(int fd, const CacheHeader& header, std::uint32_t* checksum) {
  std::uint32_t sum = 0;
  std::uint64_t offset = 0;
  const auto writeAt = [](int file, char* from, std::uint64_t count, off_t at) { return pwrite(file, from, count, at); };
  for (std::uint32_t i = 0; i < header.chunkCount; ++i) {
    const CacheChunkRecord& chunk = header.chunks[i];
    char* memory = static_cast<char*>(pointerAt(chunk.start));
    // On failure the caller's checksum is left unset, and the file may already hold part of the
    // data.
    if (!transferAll(writeAt, fd, memory, chunk.storedLength, offset)) return false;
    sum = cacheChecksum(sum, memory, chunk.storedLength);
    // With stored lengths 8192 and 4096, chunk 0 goes to offset 0 and chunk 1 to offset 8192.
    offset += chunk.storedLength;
  }
  *checksum = sum;
  return true;
}

bool readCacheFile(int fd, const CacheHeader& header) {
  struct stat status;
  // The size is checked before anything is mapped, so a truncated or overlong file is refused with
  // nothing to undo.
  if (fstat(fd, &status) != 0 || static_cast<std::uint64_t>(status.st_size) != header.sizeOfCacheData) {
    ptcLog("Cache file's size is not the header's %llu bytes\n",
           static_cast<unsigned long long>(header.sizeOfCacheData));
    return false;
  }
  std::uint32_t checksum = 0;
  std::uint64_t offset = 0;
  for (std::uint32_t i = 0; i < header.chunkCount; ++i) {
    if (!readChunk(fd, header.chunks[i], offset, &checksum)) {
      // Only the chunks before i are undone, since readChunk has already dropped its own mapping:
      // a failure at chunk 2 unmaps 0 and 1.
      unmapChunks(header, i);
      return false;
    }
    offset += header.chunks[i].storedLength;
  }
  if (checksum != headerChecksum(header)) {
    unmapChunks(header, header.chunkCount);
    ptcLog("Cache file's checksum is not its header's\n");
    return false;
  }
  return true;
}
