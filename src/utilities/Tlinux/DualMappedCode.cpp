/*
 * Keeps a linked list of dual-mapped runs, each one memory file mapped at the running address and
 * at a kernel-chosen alias. Writers ask for a run's alias offset and add it to a running address.
 * One lock word guards the list and, when prepareFork succeeds, stays taken across the fork until
 * adoptForkCopy in the child or dropForkCopy in the parent releases it. The copy made in between
 * lets the child remap both views at unchanged addresses.
 */
#include "utilities/Tlinux/DualMappedCode.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "utilities/Tlinux/LockWord.h"

namespace DualMappedCode {
namespace {

// One run: its running view, its alias and its place in the fork copy.
struct Run {
  std::uint64_t start;
  std::uint64_t length;
  std::uint64_t alias;
  // Set by prepareFork and read by adoptForkCopy, so it has meaning only between the two.
  std::uint64_t copyOffset;
  Run* next;
};

Run* runs = nullptr;
volatile std::uint32_t runsLock = 0;
// The memory file of the fork copy, -1 when none is held.
int forkCopy = -1;

constexpr int codeRights = PROT_READ | PROT_WRITE | PROT_EXEC;

// Spins until the word is taken. The lock is not recursive: code that already holds it calls
// forgetLocked, since forget would wait for itself.
void lockRuns() {
  while (takeLockWord(&runsLock, 1) != 0) {
  }
}

void unlockRuns() { freeLockWord(&runsLock); }

void* pointerAt(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

std::uint64_t addressOf(const void* pointer) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// A memory file of length bytes, close-on-exec, or -1.
int newMemoryFile(std::uint64_t length) {
  const int file = memfd_create("brannok-vexa-code", MFD_CLOEXEC);
  if (file < 0) return -1;
  if (ftruncate(file, static_cast<off_t>(length)) != 0) {
    close(file);
    return -1;
  }
  return file;
}

// Both views of run from file at offset, in place.
bool mapViews(const Run& run, int file, std::uint64_t offset) {
  const off_t at = static_cast<off_t>(offset);
  return mmap(pointerAt(run.start), run.length, codeRights, MAP_SHARED | MAP_FIXED, file, at) != MAP_FAILED &&
         mmap(pointerAt(run.alias), run.length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file, at) !=
             MAP_FAILED;
}

// Forgets the runs that overlap [start, start + length): their aliases go and their
// running views become private zero pages again.
void forgetLocked(std::uint64_t start, std::uint64_t length) {
  Run** link = &runs;
  while (Run* run = *link) {
    // Half-open ranges: a run [0x10000, 0x20000) does not overlap a request starting at 0x20000. A
    // run overlapped only in part is still dropped whole.
    if (run->start < start + length && start < run->start + run->length) {
      *link = run->next;
      munmap(pointerAt(run->alias), run->length);
      // Mapping over the running view, rather than unmapping it, keeps its addresses reserved.
      mmap(pointerAt(run->start), run->length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
      delete run;
    } else {
      link = &run->next;
    }
  }
}

}  // namespace

bool map(std::uint64_t start, std::uint64_t length) {
  void* const place = pointerAt(start);
  forget(start, length);
  Run* run = new (std::nothrow) Run{start, length, 0, 0, nullptr};
  const int file = run != nullptr ? newMemoryFile(length) : -1;
  void* alias = MAP_FAILED;
  if (file >= 0) {
    // The running view's content moves into the file before the file replaces it.
    alias = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (alias != MAP_FAILED) {
      const auto* from = static_cast<const std::uint64_t*>(place);
      auto* to = static_cast<std::uint64_t*>(alias);
      // A new memory file reads as zeros, so zero words are skipped and untouched pages take no
      // memory.
      for (std::uint64_t word = 0; word < length / sizeof(std::uint64_t); ++word)
        if (from[word] != 0) to[word] = from[word];
      if (mmap(place, length, codeRights, MAP_SHARED | MAP_FIXED, file, 0) == MAP_FAILED) {
        munmap(alias, length);
        alias = MAP_FAILED;
      }
    }
    // The mappings keep the file alive without the descriptor.
    close(file);
  }
  if (alias == MAP_FAILED) {
    delete run;
    // No run is recorded here, so aliasOffset answers 0 and writes go to the running address
    // itself.
    return mprotect(place, length, codeRights) == 0;
  }
  run->alias = addressOf(alias);
  lockRuns();
  run->next = runs;
  runs = run;
  unlockRuns();
  return true;
}

std::int64_t aliasOffset(std::uint64_t address) {
  std::int64_t offset = 0;
  lockRuns();
  for (Run* run = runs; run != nullptr; run = run->next)
    if (run->start <= address && address < run->start + run->length)
      offset = static_cast<std::int64_t>(run->alias - run->start);
  unlockRuns();
  return offset;
}

void forget(std::uint64_t start, std::uint64_t length) {
  lockRuns();
  forgetLocked(start, length);
  unlockRuns();
}

bool prepareFork() {
  lockRuns();
  std::uint64_t total = 0;
  for (Run* run = runs; run != nullptr; run = run->next) {
    // Runs are packed end to end: lengths 0x10000 and 0x20000 get offsets 0 and 0x10000, total
    // 0x30000.
    run->copyOffset = total;
    total += run->length;
  }
  // Returns with the lock held, as the success path below does.
  if (runs == nullptr) return true;
  const int file = newMemoryFile(total);
  bool copied = file >= 0;
  for (Run* run = runs; copied && run != nullptr; run = run->next) {
    const char* from = static_cast<const char*>(pointerAt(run->alias));
    // pwrite may write less than asked, so the loop resumes at done; a result of 0 counts as
    // failure.
    for (std::uint64_t done = 0; copied && done < run->length;) {
      const ssize_t written =
          pwrite(file, from + done, run->length - done, static_cast<off_t>(run->copyOffset + done));
      if (written > 0)
        done += static_cast<std::uint64_t>(written);
      else if (written < 0 && errno == EINTR)
        continue;
      else
        copied = false;
    }
  }
  if (!copied) {
    if (file >= 0) close(file);
    unlockRuns();
    return false;
  }
  forkCopy = file;
  return true;
}

void adoptForkCopy() {
  if (forkCopy >= 0) {
    // A run left half remapped could not be used, so the child ends at once.
    for (Run* run = runs; run != nullptr; run = run->next)
      if (!mapViews(*run, forkCopy, run->copyOffset)) _exit(127);
    close(forkCopy);
    forkCopy = -1;
  }
  // The child inherited the word in its taken state.
  runsLock = 0;
}

void dropForkCopy() {
  if (forkCopy >= 0) close(forkCopy);
  forkCopy = -1;
  unlockRuns();
}

unsigned runCount() {
  unsigned count = 0;
  lockRuns();
  for (Run* run = runs; run != nullptr; run = run->next) ++count;
  unlockRuns();
  return count;
}

}  // namespace DualMappedCode
