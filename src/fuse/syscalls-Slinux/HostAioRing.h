#pragma once

#include <cstdint>
#include <ctime>

#include "fuse/syscalls-Slinux-Sx86/records/I386AioLayouts.h"

class ThreadContext;

// The host's asynchronous I/O in the kernel's own shapes: a context is the address of a
// completion ring laid out as the kernel's aio_ring (a header of eight words, then the
// events), a control block is the host's struct iocb (the records of I386AioLayouts.h).
// Where the host kernel has no such calls, the stand-in below serves them with the same
// ring, so that whoever reads the ring cannot tell the two apart.
namespace hostaio {

constexpr std::uint32_t RING_MAGIC = 0xa10a10a1;
constexpr std::uint32_t RING_HEADER_LENGTH = 32;

// The project's own stand-in for the five kernel calls: the result, or minus the errno.
// A submit performs each request at once with the host's file calls and posts its event.
namespace standin {
long setup(std::uint32_t nrEvents, std::uint64_t* context);
long destroy(std::uint64_t context);
long submit(std::uint64_t context, long nr, ControlBlock** blocks);
// Waits up to the relative timeout (none: without end) for minNr events; a pending
// subject signal of the thread ends the wait with EINTR.
long getEvents(ThreadContext* thread, std::uint64_t context, long minNr, long nr, Event* events,
               const struct timespec* timeout);
long cancel(std::uint64_t context, ControlBlock* block, Event* result);
}  // namespace standin

}  // namespace hostaio
