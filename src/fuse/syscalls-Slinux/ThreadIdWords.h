#pragma once

#include <cstdint>

class ThreadContext;

// The words of subject memory that hold thread ids: the parent-tid and child-tid words of
// clone and fork, and the clear-child-tid word of a thread that ends. Each is 4 bytes,
// little-endian, and checked over all 4 bytes under memoryMapLock before it is touched.

// Where the subject word at address lives in the host's address space: its page's view (or
// the window of a redirected mapping). The futex calls name a word there.
std::uint64_t subjectWordHostAddress(std::uint32_t address);

// Stores id at address when the word is writable (checked and stored under memoryMapLock);
// false, with nothing stored, when it is not.
bool storeThreadIdWord(ThreadContext* context, std::uint32_t address, std::uint32_t id);

// At the end of a thread: when it has a clear-child-tid address, is no vfork child (which
// runs in its parent's memory) and the word is writable, stores 0 there and wakes one host
// futex waiter on it, under memoryMapLock; then forgets the address.
void clearChildTidAndWake(ThreadContext* context);
