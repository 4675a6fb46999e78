// The stand-in for the host's asynchronous I/O calls: each request is carried out when it
// is submitted and its event posted to the context's ring; the ring is the kernel's layout
// in host memory, its head advanced by whoever consumes events, here or through the ring.
#include "fuse/syscalls-Slinux/HostAioRing.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>

#include "subjectMachineStateManager/common/ThreadContext.h"

namespace hostaio::standin {
namespace {

// The kernel's default bound on the events of all contexts together.
constexpr std::uint32_t MOST_EVENTS = 65536;
constexpr std::uint64_t RING_PAGE = 4096;
constexpr std::uint16_t PREAD = 0, PWRITE = 1, FSYNC = 2, FDSYNC = 3, PREADV = 7, PWRITEV = 8;

std::mutex ringsLock;
std::condition_variable posted;
std::set<std::uint64_t> rings;

RingHeader* ringOf(std::uint64_t context) { return reinterpret_cast<RingHeader*>(context); }
Event* eventsOf(RingHeader* ring) { return reinterpret_cast<Event*>(ring + 1); }

std::int64_t perform(const ControlBlock& block) {
  void* buffer = reinterpret_cast<void*>(block.buf);
  const auto vectors = reinterpret_cast<const struct iovec*>(block.buf);
  const int fd = static_cast<int>(block.fildes);
  long result = 0;
  switch (block.opcode) {
    case PREAD: result = ::pread(fd, buffer, block.nbytes, block.offset); break;
    case PWRITE: result = ::pwrite(fd, buffer, block.nbytes, block.offset); break;
    case PREADV: result = ::preadv(fd, vectors, static_cast<int>(block.nbytes), block.offset); break;
    case PWRITEV: result = ::pwritev(fd, vectors, static_cast<int>(block.nbytes), block.offset); break;
    case FSYNC: result = ::fsync(fd); break;
    case FDSYNC: result = ::fdatasync(fd); break;
    default: break;
  }
  return result < 0 ? -errno : result;
}

bool served(std::uint16_t opcode) {
  return opcode == PREAD || opcode == PWRITE || opcode == PREADV || opcode == PWRITEV || opcode == FSYNC ||
         opcode == FDSYNC;
}

bool known(std::uint64_t context) { return rings.count(context) != 0; }

}  // namespace

long setup(std::uint32_t nrEvents, std::uint64_t* context) {
  if (nrEvents == 0 || *context != 0) return -EINVAL;
  if (nrEvents >= MOST_EVENTS) return -EAGAIN;
  // Whole pages, as the kernel makes its ring, and room for nrEvents with one slot left
  // free (head == tail means empty): the ring has the nr of a mirror of the same events.
  const std::uint64_t bytes = (std::uint64_t{nrEvents} * sizeof(Event) + sizeof(RingHeader) + 2 * sizeof(Event) +
                               RING_PAGE - 1) & ~std::uint64_t{RING_PAGE - 1};
  const auto nr = static_cast<std::uint32_t>((bytes - sizeof(RingHeader)) / sizeof(Event));
  auto* ring = static_cast<RingHeader*>(std::calloc(1, bytes));
  if (ring == nullptr) return -ENOMEM;
  *ring = {0, nr, 0, 0, RING_MAGIC, 1, 0, RING_HEADER_LENGTH};
  *context = reinterpret_cast<std::uintptr_t>(ring);
  const std::lock_guard<std::mutex> hold(ringsLock);
  rings.insert(*context);
  return 0;
}

long destroy(std::uint64_t context) {
  {
    const std::lock_guard<std::mutex> hold(ringsLock);
    if (!known(context)) return -EINVAL;
    rings.erase(context);
  }
  posted.notify_all();
  std::free(ringOf(context));
  return 0;
}

long submit(std::uint64_t context, long nr, ControlBlock** blocks) {
  if (nr < 0) return -EINVAL;
  std::unique_lock<std::mutex> hold(ringsLock);
  if (!known(context)) return -EINVAL;
  RingHeader* ring = ringOf(context);
  long done = 0;
  for (; done < nr; done++) {
    const std::uint32_t next = (ring->tail + 1) % ring->nr;
    if (next == ring->head % ring->nr) {
      if (done == 0) return -EAGAIN;
      break;
    }
    const ControlBlock& block = *blocks[done];
    if (!served(block.opcode)) {
      if (done == 0) return -EINVAL;
      break;
    }
    const std::int64_t res = perform(block);
    eventsOf(ring)[ring->tail] = {block.data, reinterpret_cast<std::uintptr_t>(&block), res, 0};
    ring->tail = next;
  }
  hold.unlock();
  posted.notify_all();
  return done;
}

long getEvents(ThreadContext* thread, std::uint64_t context, long minNr, long nr, Event* events,
               const struct timespec* timeout) {
  if (minNr < 0 || nr < 0 || minNr > nr) return -EINVAL;
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeout != nullptr;
  const Clock::time_point end =
      bounded ? Clock::now() + std::chrono::seconds(timeout->tv_sec) + std::chrono::nanoseconds(timeout->tv_nsec)
              : Clock::time_point::max();
  std::unique_lock<std::mutex> hold(ringsLock);
  for (;;) {
    if (!known(context)) return -EINVAL;
    RingHeader* ring = ringOf(context);
    const std::uint32_t head = ring->head % ring->nr;
    const std::uint32_t waiting = (ring->tail + ring->nr - head) % ring->nr;
    if (waiting >= static_cast<std::uint64_t>(minNr) || (bounded && Clock::now() >= end)) {
      long taken = 0;
      for (std::uint32_t at = head; taken < nr && taken < waiting; taken++, at = (at + 1) % ring->nr)
        events[taken] = eventsOf(ring)[at];
      ring->head = (head + static_cast<std::uint32_t>(taken)) % ring->nr;
      return taken;
    }
    if (thread != nullptr && thread->interruptPending != 0) return -EINTR;
    // A short wait at a time, so that a subject signal recorded meanwhile ends it.
    posted.wait_until(hold, std::min(end, Clock::now() + std::chrono::milliseconds(10)));
  }
}

// Every request is finished when it is submitted: none is left to cancel.
long cancel(std::uint64_t, ControlBlock*, Event*) { return -EINVAL; }

}  // namespace hostaio::standin
