#pragma once

#include <cstdint>

// How big a memory source's pieces are, by the source's kind.
enum MemorySourceKind : std::uint32_t {
  MSK_XSMALL = 0,
  MSK_SMALL = 1,
  MSK_MEDIUM = 2,
  MSK_LARGE = 3,
};
constexpr unsigned MEMORY_SOURCE_KIND_COUNT = 4;

// The kind's name in the dump.
const char* memorySourceKindName(MemorySourceKind kind);

// One {first, second} pair of a sizing row.
struct MemorySourceSizing {
  std::uint64_t first;
  std::uint64_t second;
};

// The rows of the sizing table; sizes in bytes, counts in items.
enum MemorySourceSizingRow : unsigned {
  MSS_CHUNK = 0,               // chunk size / dedicated-chunk threshold
  MSS_BB_TARGET_CODE = 1,      // basic-block target code regions
  MSS_GB_TARGET_CODE = 2,      // group-block target code regions
  MSS_BASIC_BLOCK_POOL = 3,    // basic-block pool items, first / further chunks
  MSS_BRANCH_TARGET_POOL = 4,  // branch-target-table pool items
  MSS_UNUSED = 5,
  MSS_EXTRA_RECORD_POOL = 6,    // extra-record pool items
  MSS_ENTRY_GUARD_POOL = 7,     // entry-guard pool items
  MSS_BORDER_GUARD_POOL = 8,    // border-guard-block pool items
  MSS_SUBJECT_CODE_BACKUP = 9,  // subject-code backup chunk bytes, first / further
  MSS_ROW_COUNT = 10,
};

// The pair of a row for a kind.
const MemorySourceSizing& memorySourceSizing(MemorySourceSizingRow row, MemorySourceKind kind);
