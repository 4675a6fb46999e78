#pragma once

#include <cstdint>

class ThreadContext;

// What a new host thread made for a subject thread, or for a memory-sharing child, needs to
// start: filled in by the creating thread on its own stack, which stays valid until the new
// thread has released the thread-list lock the creator took in its name.
struct ThreadStartRecord {
  ThreadContext* context;          // the new thread's context, copied from its parent's
  std::uint32_t parentTidAddress;  // receives the new thread's id; 0 none
  std::uint32_t childTidAddress;   // receives the new thread's id too; 0 none
  std::uint32_t clearChildTidAddress;  // cleared, and its waiter woken, when the thread ends; 0 none
  std::int32_t hostTid;                // -1 until the new thread has stored its host thread id
  std::int32_t tracerId;               // the new thread's tracer; -1 untraced
};

// The start routine of a new subject thread: stores its host thread id in its context and the
// record, registers with the thread manager, takes its own alternate host signal stack under
// the fully precise mechanism, lets memory-consistency control see it, restores the host mask
// saved for it, stores its id at the record's tid addresses, takes its clear-child-tid address
// and tracer, releases the thread-list lock taken in its name (after its tracer's first stop
// when it is traced), performs a code flush the code manager asked for and runs its run loop.
// When the loop ends, the thread's exit code is returned and its context destroyed.
int threadStartFunc(ThreadStartRecord* record);
