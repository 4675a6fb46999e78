/*
 * Defines the replaceable function pointers through which memory management calls higher layers.
 * Each starts at a do-nothing function, so a call needs no null check even before the real
 * function has been assigned.
 */
#include "utilities/memoryManager/common/MemoryManagerLinks.h"

namespace {

void nothing() {}
void noCodeManager(BaseThreadContext*, std::uint64_t, std::uint64_t, bool, bool) {}
void noCodeManager(BaseThreadContext*, std::uint64_t, std::uint64_t) {}
void noPartitions(BaseThreadContext*) {}

}  // namespace

namespace MemoryManagerLinks {

void (*startTranslationMemory)() = &nothing;
// The pointer's type selects which noCodeManager overload is taken.
void (*codeRangeMapped)(BaseThreadContext*, std::uint64_t, std::uint64_t, bool, bool) = &noCodeManager;
void (*codeRangeGone)(BaseThreadContext*, std::uint64_t, std::uint64_t) = &noCodeManager;
void (*closeVolatileWindows)() = &nothing;
void (*leavePartitionToWait)(BaseThreadContext*) = &noPartitions;

}  // namespace MemoryManagerLinks
