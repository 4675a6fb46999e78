#pragma once

#include <cstdint>

class BaseThreadContext;

// What the chunk allocator, the memory-usage monitor and the memory sources ask of parts
// of the translator that are created later at start-up: the thread manager, the subject
// address-range manager and the subject code manager. Each owner points its entry at its
// own operation when it comes into being (tests point them at doubles); until then the
// entries answer as a process without those parts would.
namespace MemoryManagementLinks {

// The calling thread's context (the thread manager's lookup by host thread id). Until the
// thread manager exists: the internal error "could not find context for tid %d".
extern BaseThreadContext* (*callerContext)();

// The number of registered subject threads. Until the thread manager exists: 1.
extern std::uint64_t (*numberOfThreads)();

// The bytes of executable subject memory (the range manager's total executable length);
// called with memoryMapLock held. Until the range manager exists: 0.
extern std::uint64_t (*subjectCodeSize)();

// Asks the subject code manager to drop all translations at its next flush point. Until
// the code manager exists: nothing.
extern void (*requestFlush)();

}  // namespace MemoryManagementLinks
