/*
 * Holds the fixed size and count table for memory sources, looked up by row and kind.
 */
#include "translationDataManager/memory/MemorySourceSizing.h"

namespace {

const char* const kindNames[MEMORY_SOURCE_KIND_COUNT] = {"XSmall", "Small", "Medium", "Large"};

// Rows follow the order of MemorySourceSizingRow and columns that of MemorySourceKind, so both
// must change together. For example, row 9 for Medium gives 0x1000 bytes first and 0x8000 after
// that.
const MemorySourceSizing sizingTable[MSS_ROW_COUNT][MEMORY_SOURCE_KIND_COUNT] = {
    {{0x80000, 0x400}, {0x200000, 0x200000}, {0x600000, 0x800000}, {0x1800000, 0xC00000}},
    {{0x2000, 0x2000}, {0x2000, 0x8000}, {0x2000, 0x10000}, {0x2000, 0x40000}},
    {{0x2000, 0x10000}, {0x2000, 0x10000}, {0x2000, 0x10000}, {0x2000, 0x20000}},
    {{40, 100}, {40, 256}, {40, 512}, {40, 2048}},
    {{20, 30}, {20, 80}, {20, 150}, {20, 800}},
    {{20, 50}, {20, 250}, {20, 1000}, {20, 1000}},
    {{50, 50}, {100, 100}, {100, 300}, {100, 1000}},
    {{30, 100}, {30, 200}, {30, 300}, {30, 500}},
    {{30, 100}, {30, 200}, {30, 300}, {30, 500}},
    {{0x1000, 0x2000}, {0x1000, 0x4000}, {0x1000, 0x8000}, {0x1000, 0x10000}},
};

}  // namespace

const char* memorySourceKindName(MemorySourceKind kind) {
  return kind < MEMORY_SOURCE_KIND_COUNT ? kindNames[kind] : "Unknown";
}

// Neither index is checked. The reference points into static data and stays valid.
const MemorySourceSizing& memorySourceSizing(MemorySourceSizingRow row, MemorySourceKind kind) {
  return sizingTable[row][kind];
}
