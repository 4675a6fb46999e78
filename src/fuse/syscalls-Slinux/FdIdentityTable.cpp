/*
 * Caches fstat results by descriptor under one static lock, so a repeated look-up needs no system
 * call; an entry keeps its answer until clear or reset changes it.
 */
#include "fuse/syscalls-Slinux/FdIdentityTable.h"

#include <sys/stat.h>

#include <cstring>

#include "utilities/common/StaticLock.h"

namespace {

struct Entry {
  bool known;
  FdIdentity identity;
};

Entry entries[FdIdentityTable::TABLE_SIZE];
quenlarkStaticLock_t tableLock = 0;

// Zeroing first leaves flags at 0 on success and the whole identity zero on failure.
bool identityOf(int fd, FdIdentity* identity) {
  struct stat status;
  std::memset(identity, 0, sizeof *identity);
  if (fstat(fd, &status) != 0) return false;
  identity->device = status.st_dev;
  identity->inode = status.st_ino;
  identity->modificationSeconds = status.st_mtim.tv_sec;
  identity->modificationNanoseconds = status.st_mtim.tv_nsec;
  return true;
}

}  // namespace

bool FdIdentityTable::lookup(FdIdentity* identity, int fd) {
  // Descriptor 1024, for example, is past the last slot: fstat runs without the lock and flags
  // come back 0.
  if (fd < 0 || fd >= TABLE_SIZE) return identityOf(fd, identity);
  acquireStaticLockNoContext(&tableLock);
  Entry& entry = entries[fd];
  bool found = entry.known;
  // A failure is not cached: known stays false and the next look-up tries fstat again.
  if (!found) found = entry.known = identityOf(fd, &entry.identity);
  if (found) {
    *identity = entry.identity;
  } else {
    std::memset(identity, 0, sizeof *identity);
  }
  releaseStaticLockNoContext(&tableLock);
  return found;
}

void FdIdentityTable::clear(int fd) {
  if (fd < 0 || fd >= TABLE_SIZE) return;
  acquireStaticLockNoContext(&tableLock);
  entries[fd].known = false;
  releaseStaticLockNoContext(&tableLock);
}

void FdIdentityTable::reset(int fd, std::uint32_t flags) {
  if (fd < 0 || fd >= TABLE_SIZE) return;
  acquireStaticLockNoContext(&tableLock);
  Entry& entry = entries[fd];
  entry.known = identityOf(fd, &entry.identity);
  // Must follow identityOf, which zeroes the flags word.
  entry.identity.flags = flags;
  releaseStaticLockNoContext(&tableLock);
}
