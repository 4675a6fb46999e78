#pragma once

#include <cstdint>

class BaseThreadContext;

// What the subject address-range manager and the software mapper ask of the floors above
// them: the translation memory they start, the code manager they tell about mappings, and
// the thread's partition it gives up to wait. Each entry has its production default, the
// answer of a process without that part; the translator's wiring (TranslatorWiring.cpp)
// fills in the owners' as it starts, tests replace them (ScopedLink).
namespace MemoryManagerLinks {

// Readies the chunk allocator of translation memory and starts the memory-usage monitor
// from its switches (RangeMemoryManager::initialise). Until the translation memory is
// there: nothing.
extern void (*startTranslationMemory)();

// Tells the code manager that [start, start + length) of subject memory now holds
// mapped code (writable or not); lockHeld: the caller holds the code-manager lock. The
// context may be null. Until the code manager is there: nothing.
extern void (*codeRangeMapped)(BaseThreadContext* context, std::uint64_t start, std::uint64_t length, bool writable,
                               bool lockHeld);
// Tells the code manager that [start, start + length) is gone.
extern void (*codeRangeGone)(BaseThreadContext* context, std::uint64_t start, std::uint64_t length);

// Closes the write windows of the volatile partitions (before every area moves to
// another view). Until the code manager is there: nothing.
extern void (*closeVolatileWindows)();

// Before the thread waits for memoryMapLock: gives up its current partition and asks for
// a run-loop restart, since the holder may destroy partitions. Until the partitions are
// there: nothing.
extern void (*leavePartitionToWait)(BaseThreadContext* context);

}  // namespace MemoryManagerLinks
