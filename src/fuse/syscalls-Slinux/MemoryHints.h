#pragma once

#include <cstdint>
#include <type_traits>

#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

class ThreadContext;

// The calls that lock, sync, ask the residency of and advise existing subject pages
// (mlock, munlock, mlockall, msync, mincore, madvise). A subject range is not one host
// range: its pages may lie in different address spaces of the mapper, parts of it may be
// unmapped and host pages may hold several subject pages. So each call walks its range over
// the area list and the page map and hands every piece to a callback that makes the host
// call for that piece.

using HostRangeCallback = SoftwareMultiRangePosixMemoryMapper::HostRangeCallback;

// Walks [start, start + length) in address order: a stretch no area holds goes to the
// callback unmapped, with its subject address; a stretch inside an area is cut by
// forEachHostRange into runs of one address space (mapped, with their host address) and
// runs the page map holds as free (unmapped). Stops when the callback answers false (after
// writing an errno to *error) and answers false then. The caller holds memoryMapLock.
bool walkSubjectRange(ThreadContext* context, std::uint64_t start, std::uint64_t length, HostRangeCallback callback,
                      void* data, int* error);

// The callbacks; each gets (context, address, length, data, error, mapped).
using HostRangeStep = std::remove_pointer_t<HostRangeCallback>;
// mlock or munlock (data: a bool, true to unlock) of a mapped piece; an unmapped piece that
// is not empty is ENOMEM.
HostRangeStep hintOpCallbackMlock;
// mlock of every mapped piece; unmapped pieces are skipped.
HostRangeStep hintOpCallbackMlockall;
// msync (data: the int flags) over the host pages of a mapped piece; an unmapped piece that
// is not empty records ENOMEM and the walk goes on.
HostRangeStep hintOpCallbackMsync;
// The residency of each subject page of a mapped piece (data: a MincoreProgress); an
// unmapped piece that is not empty is ENOMEM.
HostRangeStep hintOpCallbackMincore;
// madvise (data: the int advice) over the host pages the piece reaches.
HostRangeStep hintOpCallbackMadvise;
// MADV_DONTNEED: afterwards every private anonymous page of the piece reads zero and every
// page straight from a file or shared memory reads what the file or the memory holds. Whole
// host pages go to the host; the private anonymous pages sharing a host page with pages
// outside the piece are zeroed in place where the subject may write them. Private file pages
// composed by the translator cannot be given up: an internal error. An unmapped piece is
// ENOMEM.
HostRangeStep hintOpCallbackMadviseDontneed;

// Where hintOpCallbackMincore is in the residency vector it fills: one byte per subject page.
struct MincoreProgress {
  std::uint32_t next;
  std::uint8_t* vector;
};

// Whether the host has move_pages: asked once per process.
struct MovePagesSupport {
  std::uint8_t probed;
  std::uint8_t supported;
};
extern MovePagesSupport movePagesSupport;
