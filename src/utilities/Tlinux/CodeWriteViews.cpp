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
  std::uint64_t copyOffset = 0;  // where a fork's copy holds it
};

// Code stores cut regions of 8 KiB to a few hundred KiB; past this many ranges at once
// further code is made executable in place.
constexpr unsigned capacity = 8192;

Range ranges[capacity];
std::atomic<unsigned> highWater{0};  // slots ever used
std::atomic<unsigned> liveCount{0};
std::atomic<unsigned> lastHit{0};
std::atomic<int> writerLock{0};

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

// The fork's copy of every range, made before the fork while the lock is held, mapped by
// the child over both views of each range; -1 when none could be made.
int forkCopy = -1;

void copyBeforeFork() {
  lock();
  forkCopy = -1;
  if (liveCount.load(std::memory_order_relaxed) == 0) return;
  std::uint64_t total = 0;
  forEachRange([&total](Range&, std::uint64_t, std::uint64_t length) { total += length; });
  int fd = makeFile("vexa-code", total);
  if (fd < 0) return;
  std::uint64_t offset = 0;
  forEachRange([&fd, &offset](Range& range, std::uint64_t start, std::uint64_t length) {
    range.copyOffset = offset;
    const char* from = static_cast<const char*>(pointerAt(start));
    for (std::uint64_t done = 0; fd >= 0 && done < length;) {
      const ssize_t count = pwrite(fd, from + done, length - done, static_cast<off_t>(offset + done));
      if (count <= 0 && errno != EINTR) {
        close(fd);
        fd = -1;
      }
      if (count > 0) done += static_cast<std::uint64_t>(count);
    }
    offset += length;
  });
  forkCopy = fd;
}

void afterForkInParent() {
  if (forkCopy >= 0) close(forkCopy);
  forkCopy = -1;
  unlock();
}

void afterForkInChild() {
  forEachRange([](Range& range, std::uint64_t start, std::uint64_t length) {
    const auto offset = static_cast<off_t>(range.copyOffset);
    if (forkCopy >= 0 &&
        mmap(pointerAt(start), length, codeRights, MAP_SHARED | MAP_FIXED, forkCopy, offset) != MAP_FAILED &&
        mmap(pointerAt(start + viewDistance), length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, forkCopy,
             offset) != MAP_FAILED)
      return;
    // Without the copy the range is still the parent's: it becomes private and is written
    // in place from now on.
    drop(range);
    makePrivate(start, length);
  });
  if (forkCopy >= 0) close(forkCopy);
  forkCopy = -1;
  unlock();
}

const int forkHandlersRegistered = pthread_atfork(copyBeforeFork, afterForkInParent, afterForkInChild);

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
  range->length.store(length, std::memory_order_release);
  liveCount.fetch_add(1, std::memory_order_relaxed);
  unlock();
  return viewDistance;
}

std::int64_t distanceOf(std::uint64_t address) {
  const auto holds = [address](const Range& range) {
    const std::uint64_t length = range.length.load(std::memory_order_acquire);
    return length != 0 && address - range.start.load(std::memory_order_relaxed) < length;
  };
  if (holds(ranges[lastHit.load(std::memory_order_relaxed)])) return viewDistance;
  const unsigned used = highWater.load(std::memory_order_acquire);
  for (unsigned i = used; i-- > 0;) {
    if (holds(ranges[i])) {
      lastHit.store(i, std::memory_order_relaxed);
      return viewDistance;
    }
  }
  return 0;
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
