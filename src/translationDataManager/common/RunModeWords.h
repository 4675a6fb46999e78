#pragma once

#include <cstdint>

// Process-wide words that say in which byte order translated code runs. They are set
// once while the translator configures itself, before any subject thread runs, and only
// read afterwards.

// Byte order of the register file and of every word translated code touches directly:
// 1 natural order, 2 byte-swapped.
extern std::uint32_t swapMode;
// Which run glue, trampolines and exit-stub halves are used: 2 big-endian run, 1
// little-endian run.
extern std::uint32_t glueSelector;
// Data order of the run: 2 big-endian, 1 little-endian.
extern std::uint32_t runDataOrder;

// Words of higher owners that the translation data, the machine state and the interpreter
// read. Each is defined beside the run-mode words with its compiled-in value; its owner
// registers it as its switch or sets it.

// INTERPRET_ONLY, a switch of the translation controller: never hand a block to translation.
extern bool INTERPRET_ONLY;
// Switches of the translation controller that the interpreter reads: the inclusive range
// of subject addresses the interpreter never counts (so never hands to translation), and
// whether stack accesses are ordered in the memory-ordered mode, with the largest
// EBP - ESP distance at which EBP still counts as a frame pointer when they are not.
extern std::uint32_t INTERPRET_RANGE_START;
extern std::uint32_t INTERPRET_RANGE_END;
extern bool SYNC_ON_STACK_ACCESSES;
extern std::uint32_t NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE;
// TRIGGER_THRESHOLD, a switch of the generation controller: executions of a translated
// block before it becomes a group-block candidate; the configuration turns a negative
// value into 0x7FFFFFFF.
extern std::int32_t TRIGGER_THRESHOLD;
// Group blocks and extended blocks may be built for self-checking code (the generation
// controller's).
extern bool SELF_CHECKING_CODE_ALLOWS_GB;
extern bool SELF_CHECKING_CODE_ALLOWS_EB;
// SSE_ENABLED, a switch of the emulated processor (registered with the execution state): the
// subject has SSE, and translated code keeps the XMM registers in host registers.
extern bool SSE_ENABLED;
// The process's memory-consistency mode: 0 none, 1 exclusive, 2 affinity, 4 memory-ordered
// code. Set from MEMORY_CONSISTENCY_MODE by the configuration; it only ever rises later.
extern std::int32_t memoryConsistencyMode;
// While set, the exec-stub cores interpret blocks instead of translating them (set by a
// forced partition evacuation, cleared by the partition that ends it).
extern volatile bool translationSuspended;
// Set while translation is held because a second subject thread shares the memory: the
// classic exception mechanism sends no thread out of translated code, so no flush may free
// code another thread runs (see ThreadTranslationHold).
extern volatile bool translationHeldForThreads;
// Ends a suspension that a flush or an evacuation ordered; a hold for threads stays.
inline void endTranslationSuspension() { translationSuspended = translationHeldForThreads; }

constexpr std::uint32_t SWAP_MODE_NATURAL = 1;
constexpr std::uint32_t SWAP_MODE_SWAPPED = 2;

// A 32-bit or 64-bit value converted between its plain form and the run byte order
// (the conversion is its own inverse).
inline std::uint32_t toRunByteOrder32(std::uint32_t value) {
  return swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap32(value) : value;
}
inline std::uint64_t toRunByteOrder64(std::uint64_t value) {
  return swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap64(value) : value;
}
