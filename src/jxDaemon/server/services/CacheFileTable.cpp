/*
 * Keeps the open cache files, hands out their descriptors by name and frees their storage when the
 * store would pass its limit. A file is opened once and then served from the list of entries. One
 * that is removed by name while it must stay open can move to the retired list, which frees its
 * name for a new file. Freed sizes go back to the caller or to the owning BlockCache, which keeps
 * the byte total, so every path that closes a file has to report them. Opening, erasing and
 * sorting move entries, so an entry pointer is good only until the next such call.
 */
#include "jxDaemon/server/services/CacheFileTable.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/linux26/ProcessQueries.h"
#include "jxDaemon/server/services/BlockCache.h"

CacheStorageSources::~CacheStorageSources() = default;

bool CacheStorageSources::freeBytes(int directory, std::uint64_t* bytes) {
  struct statfs status;
  // f_bavail leaves out the blocks reserved for root. On failure *bytes is untouched.
  if (fstatfs(directory, &status) != 0) return false;
  *bytes = static_cast<std::uint64_t>(status.f_bavail) * static_cast<std::uint64_t>(status.f_bsize);
  return true;
}

// The leading :: selects the global function; without it the method would call itself.
bool CacheStorageSources::processHasGone(pid_t pid) { return ::processHasGone(pid); }

namespace {

bool earlier(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

bool sameKey(const CacheIdentifier& a, const CacheIdentifier& b) {
  // Two identifiers are the same when neither sorts before the other, so a match here agrees with
  // the owner's header and use tables.
  BlockCache::KeyOrder order;
  return !order(a, b) && !order(b, a);
}

}  // namespace

CacheFileTable::CacheFileTable(BlockCache* owner, CacheStorageSources* sources) : owner(owner), sources(sources) {}

CacheFileTable::~CacheFileTable() {
  // Entries are copied freely between lists and do not close their descriptor themselves; that
  // happens here or in release.
  for (const CacheFileEntry& entry : entries) close(entry.descriptor);
  for (const CacheFileEntry& entry : retired) close(entry.descriptor);
}

timespec CacheFileTable::now() { return owner->clock->now(); }

CacheFileEntry* CacheFileTable::findByName(const char* name) {
  for (CacheFileEntry& entry : entries) {
    if (entry.name.compare(0, MAX_NAME_LENGTH, name, strnlen(name, MAX_NAME_LENGTH)) == 0) return &entry;
  }
  return nullptr;
}

CacheFileEntry* CacheFileTable::openFile(const char* name, bool create) {
  if (CacheFileEntry* entry = findByName(name)) return entry;
  if (std::strlen(name) > MAX_NAME_LENGTH) return nullptr;
  // Room is made before the open, so a failed open can still have cost an older file. Retired
  // files do not count towards the maximum.
  if (entries.size() >= MAX_OPEN_FILES && !evictOneForRoom()) return nullptr;
  const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0);
  const int descriptor = openat(owner->directoryDescriptor(), name, flags, 0600);
  if (descriptor < 0) return nullptr;
  // The name leaves the directory at once, while the data lives as long as a descriptor is open.
  // Later requests find the file through its entry, not on disk.
  unlinkat(owner->directoryDescriptor(), name, 0);
  CacheFileEntry entry;
  entry.name = name;
  entry.descriptor = descriptor;
  entry.lastUse = now();
  entries.push_back(entry);
  return &entries.back();
}

// The descriptor stays the table's, so the caller must not close it. Each hand-out makes the file
// the last candidate for eviction and replaces its key with the latest one.
int CacheFileTable::obtainFD(const char* name, const CacheIdentifier& key, bool create) {
  CacheFileEntry* entry = openFile(name, create);
  if (entry == nullptr) return -1;
  entry->lastUse = now();
  entry->key = key;
  return entry->descriptor;
}

void CacheFileTable::addFileUser(const char* name, pid_t pid) {
  CacheFileEntry* entry = findByName(name);
  if (entry == nullptr) return;
  entry->users.push_back(pid);
  // A pid is added at each call, repeats included, so a long list is cleared of ended processes
  // here.
  if (entry->users.size() >= USERS_TO_PRUNE) pruneFileUsers(&entry->users, 0);
}

void CacheFileTable::setFileSize(const char* name, std::int64_t size) {
  if (CacheFileEntry* entry = findByName(name)) entry->size = size;
}

// True only the first time for an entry, so its size enters the byte total once. An uncounted file
// gives 0 when released.
bool CacheFileTable::countFile(const char* name) {
  CacheFileEntry* entry = findByName(name);
  if (entry == nullptr || entry->counted) return false;
  entry->counted = true;
  return true;
}

bool CacheFileTable::pruneFileUsers(std::vector<pid_t>* users, pid_t asker) {
  bool heldByAnother = false;
  auto kept = std::remove_if(users->begin(), users->end(), [&](pid_t pid) {
    // The asker stays listed but does not count as another holder; 0 means nobody is asking.
    if (pid == asker) return false;
    if (sources->processHasGone(pid)) return true;
    heldByAnother = true;
    return false;
  });
  users->erase(kept, users->end());
  return heldByAnother;
}

std::uint64_t CacheFileTable::release(const CacheFileEntry& entry) {
  unlinkat(owner->directoryDescriptor(), entry.name.c_str(), 0);
  close(entry.descriptor);
  return entry.counted && entry.size > 0 ? static_cast<std::uint64_t>(entry.size) : 0;
}

std::uint64_t CacheFileTable::removeFileByName(const char* name, pid_t asker, bool retiring) {
  CacheFileEntry* entry = findByName(name);
  if (entry == nullptr) return 0;
  const std::size_t index = static_cast<std::size_t>(entry - entries.data());
  if (mayRemove(entry, asker)) {
    const std::uint64_t freed = release(*entry);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    return freed;
  }
  if (retiring) {
    // The copy takes over the descriptor, so nothing is closed and 0 bytes are reported until
    // releaseRetiredFiles frees it.
    retired.push_back(*entry);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
  }
  return 0;
}

std::uint64_t CacheFileTable::removeFileByKey(const CacheIdentifier& key) {
  for (std::size_t index = 0; index < entries.size(); ++index) {
    CacheFileEntry& entry = entries[index];
    if (!sameKey(entry.key, key)) continue;
    if (!mayRemove(&entry, 0)) return 0;
    const std::uint64_t freed = release(entry);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    return freed;
  }
  return 0;
}

std::uint64_t CacheFileTable::releaseRetiredFiles() {
  std::uint64_t freed = 0;
  for (auto entry = retired.begin(); entry != retired.end();) {
    if (!mayRemove(&*entry, 0)) {
      ++entry;
      continue;
    }
    freed += release(*entry);
    // The owner reads the entry, so it is told before the erase.
    owner->forgetCacheFile(*entry);
    entry = retired.erase(entry);
  }
  return freed;
}

std::uint64_t CacheFileTable::evictFiles(std::uint64_t toFree, std::uint64_t storedBytes) {
  std::uint64_t freed = releaseRetiredFiles();
  // When retired files alone give enough, no live file is touched and no pass is counted.
  if (freed >= toFree) return freed;
  // Least recently handed-out first (entries are appended, and hand-outs refresh them).
  sortByLastUse();
  std::uint64_t remaining = storedBytes;
  for (std::size_t index = 0; index < entries.size();) {
    CacheFileEntry& entry = entries[index];
    const std::uint64_t size = entry.size > 0 ? static_cast<std::uint64_t>(entry.size) : 0;
    if (size != 0 && mayRemove(&entry, 0)) {
      freed += release(entry);
      ++evicted;
      owner->forgetCacheFile(entry);
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    } else {
      ++index;
    }
    remaining = remaining > size ? remaining - size : 0;
    // Stops early when even the files not yet visited could not reach the goal. With 100 bytes
    // stored and 50 to free, a first file of 60 that must stay leaves 40, so the rest is spared.
    if (freed >= toFree || toFree > remaining + freed) break;
  }
  ++passes;
  lastEviction = static_cast<std::uint64_t>(now().tv_sec);
  return freed;
}

bool CacheFileTable::evictOneForRoom() {
  sortByLastUse();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    CacheFileEntry& entry = entries[index];
    if (!mayRemove(&entry, 0)) continue;
    // This runs outside a reservation, so the owner's total is lowered directly.
    owner->releaseStoredBytes(release(entry));
    ++evicted;
    owner->forgetCacheFile(entry);
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
  }
  return false;
}

void CacheFileTable::sortByLastUse() {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const CacheFileEntry& a, const CacheFileEntry& b) { return earlier(a.lastUse, b.lastUse); });
}

StorageLimit CacheFileTable::computeStorageLimit(std::uint64_t storedBytes) {
  const std::uint64_t megabyte = 1048576;
  // A megabyte setting too large for 64 bits becomes the largest value instead of wrapping.
  const std::uint64_t sizeLimit = JxdSwitches::storageMaxSize > std::numeric_limits<std::uint64_t>::max() / megabyte
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : JxdSwitches::storageMaxSize * megabyte;
  std::uint64_t available = 0;
  if (!sources->freeBytes(owner->directoryDescriptor(), &available)) available = 0;
  // Stored bytes are added back so that the limit does not shrink as the store fills the disk.
  // With 600 MB available, 200 MB stored and a ratio of 50, it is 400 MB, which leaves 200 MB of
  // room if the size limit is higher.
  const std::uint64_t ratioLimit = (available + storedBytes) * JxdSwitches::storageMaxRatio / 100;
  StorageLimit result;
  result.ratioApplies = ratioLimit < sizeLimit;
  result.limit = result.ratioApplies ? ratioLimit : sizeLimit;
  result.freeRoom = storedBytes > result.limit ? 0 : result.limit - storedBytes;
  return result;
}

// Makes room only: the request itself is not added to *storedBytes, which drops by whatever was
// freed, even when the result is false.
bool CacheFileTable::reserveStorage(std::uint64_t request, std::uint64_t* storedBytes) {
  const std::uint64_t limit = computeStorageLimit(*storedBytes).limit;
  if (request > limit) return false;
  if (*storedBytes + request <= limit) return true;
  const std::uint64_t excess = *storedBytes + request - limit;
  const float quarter = static_cast<float>(limit) / 4.0f;
  // Frees at least a quarter of the limit, so that small requests do not each start a pass. With a
  // limit of 1000, 900 stored and a request of 150, the excess is 50 but the goal is 250.
  const std::uint64_t toFree = static_cast<float>(excess) < quarter ? static_cast<std::uint64_t>(quarter) : excess;
  const std::uint64_t freed = evictFiles(toFree, *storedBytes);
  *storedBytes = *storedBytes > freed ? *storedBytes - freed : 0;
  return freed >= toFree;
}
