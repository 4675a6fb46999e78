#pragma once

#include <cstddef>
#include <cstdint>

// What a region of a memory source holds; the region's header records it.
enum MemoryRegionType : std::uint32_t {
  MR_BASICBLOCK = 1,
  MR_SUCC_INFO = 2,
  MR_SUCC_ARRAY = 3,
  MR_BBTARGETCODE = 4,
  MR_GBTARGETCODE = 5,
  MR_BBEXTRAINFO = 6,
  MR_ENTRY = 7,
  MR_EXIT = 8,
  MR_BLOCKSTORE = 9,
  MR_POOLARRAY = 10,
  MR_POOLITEM = 11,
  MR_BLOCKDIRECTORY = 12,
  MR_TAREGIONINFO = 13,
  MR_MEMORYSOURCE = 14,
  MR_BBTARGETCODE_DATASTRUCT = 15,
  MR_GBTARGETCODE_DATASTRUCT = 16,
  MR_SUBJECTCODE_BACKUP = 17,
  MR_PLT_MAP = 18,
  MR_ANALYSIS_DATA_HEAP = 19,
  MR_UNNAMED = 20,
};

// The header at the start of every region cut from a memory source. Users carve their
// data from the region by advancing `used`, the offset of the first free byte counted from
// the header, up to `size`, the bytes of the region including its header.
struct MemoryRegion {
  static constexpr std::uint32_t firstType = MR_BASICBLOCK;
  static constexpr std::uint32_t lastType = MR_UNNAMED;

  // A region of size bytes whose data starts dataOffset bytes behind the header; a type
  // outside the valid ones is an internal error.
  MemoryRegion(MemoryRegionType type, std::size_t dataOffset, std::size_t size);

  // The dump's name of a type ("UNNAMED" for type 20, "INVALID" outside the valid ones).
  static const char* typeName(std::uint32_t type);

  std::uint32_t type;
  std::uint64_t size;
  std::uint64_t used;
  std::uint64_t word;
  std::uint64_t reserved;
  MemoryRegion* next;  // next region of the same chunk

  char* start() { return reinterpret_cast<char*>(this); }
  char* end() { return start() + size; }
  std::size_t room() const { return size > used ? size - used : 0; }

  // Takes bytes from the free part, or null when fewer are left.
  void* carve(std::size_t bytes) {
    if (bytes > room()) return nullptr;
    void* first = reinterpret_cast<char*>(this) + used;
    used += bytes;
    return first;
  }
};
