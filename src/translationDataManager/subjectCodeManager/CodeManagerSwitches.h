#pragma once

#include <cstdint>

// Switches of the subject code manager that other parts read. Each holds its
// compiled-in value until the configuration sets it.

// Run translated code with the processor in little-endian data order where the host allows.
extern bool DYNAMIC_LE_MODE;
// This process may build shared translation caches.
extern bool ALLOW_SHARED_CACHE_BUILDS;
// Memory-source chunks are reserved whole but mapped a megabyte at a time as regions are
// cut from them.
extern bool MAP_MSC_REGIONS_ON_DEMAND;
// Blocks written to a shared translation cache start counting again from the trigger
// threshold.
extern bool SBC_RESET_COUNTDOWN;
// Border crossings always go through the locked partition-switch stub.
extern bool LOCKED_BORDER_CROSSING;
// Number of buckets of a block map.
extern std::uint32_t BLOCK_CACHE_SIZE;
// Every partition counts as volatile (the subject may write its code).
extern bool FORCE_PARTITIONS_ALWAYS_VOLATILE_SW;
// No partition counts as volatile unless the switch above is on.
extern bool FORCE_PARTITIONS_NEVER_VOLATILE_SW;
