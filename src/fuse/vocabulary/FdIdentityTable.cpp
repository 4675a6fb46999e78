/*
 * Keeps one process-wide array of file identities indexed by descriptor number and filled lazily:
 * lookup runs fstat for an entry whose device is 0 and caches the answer. Changes of a descriptor
 * must therefore be reported through reset, clear, copy or set, or lookup goes on answering with
 * the old file. Methods that need an entry to exist first call growToCover, which can move the
 * array, so they hold tableLock throughout; clearUnlocked and isEmpty leave the locking to their
 * callers.
 */
#include "fuse/vocabulary/FdIdentityTable.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/vocabulary/DescriptorIdentityLinks.h"
#include "utilities/common/StaticLock.h"

namespace {

struct Table {
  std::int32_t capacity;
  FdIdentity* entries;
};

Table table = {0, nullptr};
quenlarkStaticLock_t tableLock = 0;

FdIdentity identityOfStatus(const struct stat& status) {
  FdIdentity identity = {};
  identity.device = status.st_dev;
  identity.inode = status.st_ino;
  identity.modificationSeconds = status.st_mtim.tv_sec;
  identity.modificationNanoseconds = status.st_mtim.tv_nsec;
  return identity;
}

// Makes the table cover fd (fd >= 0), doubling its capacity; under the lock.
void growToCover(int fd) {
  if (table.entries != nullptr && fd < table.capacity) return;
  // Doubling from 32, descriptor 100 gives 64, then 128. The calloc below zeroes the added
  // entries, which makes them read as empty.
  std::int32_t capacity = table.capacity == 0 ? FdIdentityTable::INITIAL_CAPACITY : table.capacity;
  while (capacity <= fd) capacity *= 2;
  if (table.entries != nullptr && capacity == table.capacity) return;
  FdIdentity* entries = static_cast<FdIdentity*>(std::calloc(static_cast<std::size_t>(capacity), sizeof *entries));
  if (entries == nullptr) reportInternalError("Failed to allocate memory");
  if (table.entries != nullptr)
    std::memcpy(entries, table.entries, static_cast<std::size_t>(table.capacity) * sizeof *entries);
  std::free(table.entries);
  table.entries = entries;
  table.capacity = capacity;
}

class Locked {
 public:
  Locked() { acquireStaticLockNoContext(&tableLock); }
  ~Locked() { releaseStaticLockNoContext(&tableLock); }
};

// The process-wide table exists with 32 empty entries before main runs.
struct MadeAtStart {
  MadeAtStart() { growToCover(0); }
  ~MadeAtStart() {
    std::free(table.entries);
    // Null and 0 let a lookup made after this destructor build a fresh table instead of using
    // freed memory.
    table.entries = nullptr;
    table.capacity = 0;
  }
} madeAtStart;

}  // namespace

bool FdIdentityTable::lookup(FdIdentity* identity, int fd) {
  std::memset(identity, 0, sizeof *identity);
  if (fd < 0) return false;
  Locked locked;
  growToCover(fd);
  FdIdentity& entry = table.entries[fd];
  if (entry.device == 0) {
    struct stat status;
    if (SyscallLinks::fstat(fd, &status) != 0) return false;
    // identityOfStatus leaves flags at 0, so the stored ones are carried across.
    std::uint32_t flags = entry.flags;
    entry = identityOfStatus(status);
    entry.flags = flags;
  }
  *identity = entry;
  // A file whose device number is 0 is answered as unknown and asked for again next time.
  return entry.device != 0;
}

void FdIdentityTable::reset(int fd, std::uint32_t flags) {
  if (fd < 0) return;
  Locked locked;
  growToCover(fd);
  table.entries[fd] = FdIdentity{};
  table.entries[fd].flags = flags;
}

void FdIdentityTable::clearUnlocked(int fd) {
  if (fd < 0 || fd >= table.capacity || table.entries == nullptr) return;
  table.entries[fd] = FdIdentity{};
}

void FdIdentityTable::clear(int fd) {
  Locked locked;
  clearUnlocked(fd);
}

void FdIdentityTable::copy(int from, int to) {
  if (from < 0 || to < 0 || from == to) return;
  Locked locked;
  growToCover(to);
  // Growth comes first because it may move the array; a source beyond the table leaves the target
  // empty.
  table.entries[to] = from < table.capacity ? table.entries[from] : FdIdentity{};
}

void FdIdentityTable::set(int fd, const FdIdentity& identity) {
  if (fd < 0) return;
  Locked locked;
  growToCover(fd);
  table.entries[fd] = identity;
}

bool FdIdentityTable::hasFlags(int fd) {
  Locked locked;
  return fd >= 0 && fd < table.capacity && table.entries[fd].flags != 0;
}

bool FdIdentityTable::isEmpty(int fd) { return table.entries[fd].device == 0; }

FdIdentity FdIdentityTable::identityOfPath(const char* path) {
  struct stat status;
  // stat follows symbolic links, so a link gives the identity of its target.
  if (stat(path, &status) != 0) return FdIdentity{};
  return identityOfStatus(status);
}

std::int32_t FdIdentityTable::capacity() {
  Locked locked;
  return table.capacity;
}

void FdIdentityTable::resetForTesting() {
  Locked locked;
  std::free(table.entries);
  // growToCover returns early while a table is present, so the old one must go first.
  table.entries = nullptr;
  table.capacity = 0;
  growToCover(0);
}
