#pragma once

#include <cstdint>

class BaseThreadContext;

// What the chunk allocator, the memory-usage monitor and the memory sources ask of other
// parts of the translator: the thread manager, the subject address-range manager and the
// subject code manager. Each answers as a process without that part would until its owner
// points it at its own operation (the thread manager points its entries at the process's
// thread manager). Tests point them at doubles.
namespace MemoryManagementLinks {

// The calling thread's context (the thread manager's lookup by host thread id); before the
// thread manager exists, the internal error "could not find context for tid %d".
extern BaseThreadContext* (*callerContext)();

// The number of registered subject threads; 1 before the thread manager exists.
extern std::uint64_t (*numberOfThreads)();

// The bytes of executable subject memory (the range manager's total executable length);
// called with memoryMapLock held. Until the range manager exists: 0.
extern std::uint64_t (*subjectCodeSize)();

// Asks the subject code manager to drop all translations at its next flush point. Until
// the code manager exists: nothing.
extern void (*requestFlush)();

}  // namespace MemoryManagementLinks
