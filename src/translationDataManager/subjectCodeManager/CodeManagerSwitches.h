#pragma once

#include <cstdint>

#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"

// Switches of the subject code manager and of the translation data it keeps. Each holds
// its compiled-in value until the configuration sets it. Switches registered only for
// the configuration's sake (read by nothing) keep their variables inside the table's file.

// Run translated code with the processor in little-endian data order where the host allows.
extern bool DYNAMIC_LE_MODE;
// This process may build shared translation caches.
extern bool ALLOW_SHARED_CACHE_BUILDS;
// This process may load shared translation caches.
extern bool ALLOW_SHARED_CACHE_USAGE;
// A shared translation cache that does not fit this translator ends the process.
extern bool SBCFATAL_INCOMPATIBILITY;
// How shared translation caches are kept: 0 not at all, 3 through the daemon.
extern std::uint32_t SBC_CACHE_METHOD;
// Cache statistics are logged combined.
extern bool SBC_LOG_COMBINED;
// One partition over the whole subject space, with no code protection.
extern bool SINGLE_PARTITION;
// MAP_MSC_REGIONS_ON_DEMAND is declared and defined with the chunk allocator, which reads it
// first.
// Blocks written to a shared translation cache start counting again from the trigger
// threshold.
extern bool SBC_RESET_COUNTDOWN;
// Border crossings always go through the locked partition-switch stub.
extern bool LOCKED_BORDER_CROSSING;
// ARMAGEDDON_MODE; stored, read by nothing.
extern std::uint32_t armageddonMode;
// Number of buckets of a block map.
extern std::uint32_t BLOCK_CACHE_SIZE;
// Every partition counts as volatile (the subject may write its code).
extern bool FORCE_PARTITIONS_ALWAYS_VOLATILE_SW;
// No partition counts as volatile unless the switch above is on.
extern bool FORCE_PARTITIONS_NEVER_VOLATILE_SW;
// Above this many bytes of block-store memory a written volatile partition is demoted
// instead of opened for writes; 0 means no limit.
extern std::uint64_t MAX_VOLATILE_BLOCKSTORE_SIZE;
// Volatile partitions are only interpreted.
extern bool VOLATILE_INTERPRETER_ONLY_SW;
// Cached block stores are loaded as soon as a cacheable inactive piece is made, and their
// blocks marked for translation.
extern bool LOAD_BLOCKSTORES_IN_ADVANCE;
// The thread that invalidated volatile code yields once after signalling the others.
extern bool SELF_CHECKING_CODE_MODIFYING_THREAD_YIELDS;
// This table's own PTC_STORAGE_PATH and PTC_STORAGE_MAX_SIZE, apart from the daemon
// link's pair of the same names.
extern char* codeManagerStoragePath;
extern std::uint32_t codeManagerStorageMaxSize;

// Whether a partition or piece whose own flag is isVolatile counts as volatile: always
// with FORCE_PARTITIONS_ALWAYS_VOLATILE_SW, never with FORCE_PARTITIONS_NEVER_VOLATILE_SW,
// otherwise by its flag.
inline bool effectiveVolatility(bool isVolatile) {
  if (FORCE_PARTITIONS_ALWAYS_VOLATILE_SW) return true;
  if (FORCE_PARTITIONS_NEVER_VOLATILE_SW) return false;
  return isVolatile;
}

// Whether a partition may be loaded from or saved to a shared translation cache: it has a
// source record, FORCE_PARTITIONS_ALWAYS_VOLATILE_SW is off and it does not count as
// volatile.
inline bool mayUseSharedCache(bool hasRecord, bool isVolatile) {
  return hasRecord && !FORCE_PARTITIONS_ALWAYS_VOLATILE_SW && !effectiveVolatility(isVolatile);
}
