#pragma once

#include <cstdint>

// Translated code a subject handler may return into. A handler that interrupted translated
// code returns into it, or into the block the interrupted core was about to enter; a flush
// reached inside the handler therefore keeps what it takes away until every running handler
// has returned. The count of running handlers is process-wide.

// A subject handler starts running.
void enterSubjectHandler();

// A subject handler has returned. With releaseKept set and no handler left running, what
// flushes kept is released; the answer says whether anything was, in which case the
// interrupted code must not be returned into: the caller restarts it from its exact state.
bool leaveSubjectHandler(bool releaseKept);

// Called by a flush: while a handler runs, release(object) is kept for later and the answer
// is true; otherwise nothing is kept and the caller releases the object itself.
bool keepWhileHandlersRun(void (*release)(void* object), void* object);

// At a point where the thread may be restarted (a system call's end): with no handler
// running, releases what flushes kept; the answer says whether anything was.
bool releaseKeptCode();

// The number of subject handlers running and of releases kept.
std::uint32_t runningSubjectHandlers();
std::uint32_t keptReleases();
