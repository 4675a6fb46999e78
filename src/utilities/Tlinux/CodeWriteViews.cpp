#include "utilities/Tlinux/CodeWriteViews.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace CodeWriteViews {

namespace {

// A range of code pages; its write view lies viewDistance above it. Readers look ranges up
// without the lock: a range's start is written while its length is 0, and its length last.
struct Range {
  std::atomic<std::uint64_t> start{0};
  std::atomic<std::uint64_t> length{0};
  // Since a fork, the bytes below this offset may run in the other process too: they are
  // written only after the range becomes this process's own (0 when nothing is shared).
  std::atomic<std::uint64_t> sharedEnd{0};
  // Whether this process may place new code past sharedEnd: not in a child for the ranges
  // it was born with, whose parent goes on filling them.
  std::atomic<bool> appendable{true};
};

// Code stores cut regions of 8 KiB to a few hundred KiB; past this many ranges at once
// further code is made executable in place.
constexpr unsigned capacity = 8192;

Range ranges[capacity];
std::atomic<unsigned> highWater{0};  // slots ever used
std::atomic<unsigned> liveCount{0};
std::atomic<unsigned> lastHit{0};
std::atomic<int> writerLock{0};

// Writes to shared code this process declined since the last fork; past the budget the
// range written becomes its own instead.
constexpr unsigned declineBudget = 32;
std::atomic<unsigned> declined{0};

// The lock of the writers (create, forget, fork); taken without signals in mind, as the
// code manager's callers take it.
void lock() {
  int expected = 0;
  while (!writerLock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
    expected = 0;
    sched_yield();
  }
}

void unlock() { writerLock.store(0, std::memory_order_release); }

void* pointerAt(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

// Calls visit(range, start, length) for every range held (under the lock).
template <typename Visit>
void forEachRange(Visit visit) {
  const unsigned used = highWater.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < used; ++i) {
    Range& range = ranges[i];
    const std::uint64_t length = range.length.load(std::memory_order_relaxed);
    if (length != 0) visit(range, range.start.load(std::memory_order_relaxed), length);
  }
}

constexpr int codeRights = PROT_READ | PROT_WRITE | PROT_EXEC;

int makeFile(const char* name, std::uint64_t length) {
  const int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (ftruncate(fd, static_cast<off_t>(length)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Replaces the pages of [start, start + length) with private anonymous pages holding the
// same bytes, so that they no longer share a file with anything.
void makePrivate(std::uint64_t start, std::uint64_t length) {
  void* copy = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (copy == MAP_FAILED) return;
  std::memcpy(copy, pointerAt(start), length);
  if (mmap(pointerAt(start), length, codeRights, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
    std::memcpy(pointerAt(start), copy, length);
  munmap(copy, length);
}

// Drops a range (under the lock): readers stop finding it first, then its write view goes.
void drop(Range& range) {
  const std::uint64_t length = range.length.load(std::memory_order_relaxed);
  range.length.store(0, std::memory_order_release);
  munmap(pointerAt(range.start.load(std::memory_order_relaxed) + viewDistance), length);
  liveCount.fetch_sub(1, std::memory_order_relaxed);
}

// Drops every range meeting [start, end); parts of them outside it keep their bytes in
// private pages, since nothing will write them through a view again.
void dropOverlapping(std::uint64_t start, std::uint64_t end) {
  forEachRange([start, end](Range& range, std::uint64_t first, std::uint64_t length) {
    const std::uint64_t last = first + length;
    if (last <= start || first >= end) return;
    drop(range);
    if (first < start) makePrivate(first, start - first);
    if (last > end) makePrivate(end, last - end);
  });
}

Range* freeSlot() {
  const unsigned used = highWater.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < used; ++i)
    if (ranges[i].length.load(std::memory_order_relaxed) == 0) return &ranges[i];
  if (used == capacity) return nullptr;
  highWater.store(used + 1, std::memory_order_release);
  return &ranges[used];
}

// Gives the range the pages of a memory file of its own holding the same bytes, mapped over
// both views (under the lock); false when one could not be made.
bool copyToOwnFile(Range& range) {
  const std::uint64_t start = range.start.load(std::memory_order_relaxed);
  const std::uint64_t length = range.length.load(std::memory_order_relaxed);
  const int fd = makeFile("vexa-code", length);
  if (fd < 0) return false;
  const char* from = static_cast<const char*>(pointerAt(start));
  bool copied = true;
  for (std::uint64_t done = 0; copied && done < length;) {
    const ssize_t count = pwrite(fd, from + done, length - done, static_cast<off_t>(done));
    if (count > 0) done += static_cast<std::uint64_t>(count);
    copied = count > 0 || errno == EINTR;
  }
  copied = copied && mmap(pointerAt(start), length, codeRights, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED &&
           mmap(pointerAt(start + viewDistance), length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) !=
               MAP_FAILED;
  close(fd);
  return copied;
}

// Makes a range a fork left shared this process's own: a copy of its own, or, without one,
// private pages written in place. Returns the distance of its write view then.
std::int64_t own(Range& range) {
  lock();
  std::int64_t distance = 0;
  if (range.length.load(std::memory_order_relaxed) != 0) {
    distance = viewDistance;
    if (range.sharedEnd.load(std::memory_order_relaxed) != 0) {
      if (copyToOwnFile(range)) {
        range.sharedEnd.store(0, std::memory_order_release);
        range.appendable.store(true, std::memory_order_relaxed);
      } else {
        const std::uint64_t start = range.start.load(std::memory_order_relaxed);
        const std::uint64_t length = range.length.load(std::memory_order_relaxed);
        drop(range);
        makePrivate(start, length);
        distance = 0;
      }
    }
  }
  unlock();
  return distance;
}

// The range holding address, or null.
Range* rangeHolding(std::uint64_t address) {
  const auto holds = [address](const Range& range) {
    const std::uint64_t length = range.length.load(std::memory_order_acquire);
    return length != 0 && address - range.start.load(std::memory_order_relaxed) < length;
  };
  Range& last = ranges[lastHit.load(std::memory_order_relaxed)];
  if (holds(last)) return &last;
  const unsigned used = highWater.load(std::memory_order_acquire);
  for (unsigned i = used; i-- > 0;) {
    if (holds(ranges[i])) {
      lastHit.store(i, std::memory_order_relaxed);
      return &ranges[i];
    }
  }
  return nullptr;
}

bool inSharedPart(const Range& range, std::uint64_t address) {
  return address - range.start.load(std::memory_order_relaxed) < range.sharedEnd.load(std::memory_order_acquire);
}

// A fork leaves the ranges as they are in both processes, their pages shared: re-mapping
// them would make an emulator watching the pages drop what it translated of them. The code
// in them at the fork is written afterwards only by a process that made the range its own
// first; the parent goes on placing new code in their free room, the child in new ranges.
void shareBeforeFork() {
  lock();
  forEachRange([](Range& range, std::uint64_t, std::uint64_t length) {
    range.sharedEnd.store(length, std::memory_order_relaxed);
  });
  declined.store(0, std::memory_order_relaxed);
}

void leaveRoomToParent() {
  forEachRange([](Range& range, std::uint64_t, std::uint64_t) { range.appendable.store(false, std::memory_order_relaxed); });
  unlock();
}

const int forkHandlersRegistered = pthread_atfork(shareBeforeFork, unlock, leaveRoomToParent);

}  // namespace

std::int64_t create(std::uint64_t start, std::uint64_t length) {
  (void)forkHandlersRegistered;
  if (length == 0) return 0;
  lock();
  dropOverlapping(start, start + length);
  Range* range = freeSlot();
  const int fd = range != nullptr ? makeFile("vexa-code", length) : -1;
  if (fd < 0) {
    unlock();
    return 0;
  }
  // The write view goes at its fixed distance or nowhere: a hint the kernel did not take
  // leaves the range to be written in place.
  void* view = mmap(pointerAt(start + viewDistance), length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view != pointerAt(start + viewDistance)) {
    if (view != MAP_FAILED) munmap(view, length);
    close(fd);
    unlock();
    return 0;
  }
  if (mmap(pointerAt(start), length, codeRights, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED) {
    munmap(view, length);
    close(fd);
    unlock();
    return 0;
  }
  close(fd);
  range->start.store(start, std::memory_order_relaxed);
  range->sharedEnd.store(0, std::memory_order_relaxed);
  range->appendable.store(true, std::memory_order_relaxed);
  range->length.store(length, std::memory_order_release);
  liveCount.fetch_add(1, std::memory_order_relaxed);
  unlock();
  return viewDistance;
}

std::int64_t distanceOf(std::uint64_t address) {
  Range* range = rangeHolding(address);
  if (range == nullptr) return 0;
  return inSharedPart(*range, address) ? own(*range) : viewDistance;
}

bool appendFrom(std::uint64_t address) {
  Range* range = rangeHolding(address);
  if (range == nullptr || !inSharedPart(*range, address)) return true;
  if (!range->appendable.load(std::memory_order_relaxed)) return false;
  lock();
  if (inSharedPart(*range, address))
    range->sharedEnd.store(address - range->start.load(std::memory_order_relaxed), std::memory_order_release);
  unlock();
  return true;
}

bool mayPatch(std::uint64_t address) {
  Range* range = rangeHolding(address);
  if (range == nullptr || !inSharedPart(*range, address)) return true;
  // Past the budget the write goes ahead; finding its view makes the range this process's own.
  return declined.fetch_add(1, std::memory_order_relaxed) >= declineBudget;
}

void forget(std::uint64_t start, std::uint64_t length) {
  if (liveCount.load(std::memory_order_relaxed) == 0) return;
  lock();
  forEachRange([start, length](Range& range, std::uint64_t first, std::uint64_t) {
    if (first - start < length) drop(range);
  });
  unlock();
}

unsigned rangeCount() { return liveCount.load(std::memory_order_relaxed); }

}  // namespace CodeWriteViews
