#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include "jxDaemon/common/CacheIdentity.h"

class BlockCache;

// What the cache-file table learns from the host (a seam for tests).
class CacheStorageSources {
 public:
  virtual ~CacheStorageSources();
  // The bytes unprivileged users may still write on the file system of the open directory
  // (f_bavail × f_bsize); false, with errno set, when they cannot be read.
  virtual bool freeBytes(int directory, std::uint64_t* bytes);
  // True only when pid names no process any more.
  virtual bool processHasGone(pid_t pid);
};

// One open cache file. Its name was unlinked as soon as it was opened: the file lives as
// long as the daemon's descriptor or a client's descriptor or mapping of it.
struct CacheFileEntry {
  std::string name;            // relative to the cache directory
  std::int64_t size = 0;       // the cache's size in bytes (0 until set)
  int descriptor = -1;         // the daemon's descriptor of the unlinked file
  std::vector<pid_t> users;    // processes that received the file (repeats allowed)
  timespec lastUse{};          // made or last handed out
  CacheIdentifier key;         // the cache the file holds; zeroed until set
  bool counted = false;        // its size is counted in the block cache's stored bytes
};

// The storage limit: the smaller of the size limit and the ratio limit.
struct StorageLimit {
  std::uint64_t limit;
  std::uint64_t freeRoom;  // limit - stored bytes, 0 when the store is beyond it
  bool ratioApplies;       // the ratio limit is the smaller
};

// The block cache's open cache files, the storage limit and eviction. Used only by the
// block cache's thread.
//
// An entry may be removed when no live process other than the one asking holds it: a
// cache whose processes have all ended is removed (or evicted), one a running process
// still holds is kept, and a replaced one is retired until its users have gone.
class CacheFileTable {
 public:
  // At most this many open files.
  static constexpr std::size_t MAX_OPEN_FILES = 768;
  // Names longer than this are never opened.
  static constexpr std::size_t MAX_NAME_LENGTH = 4095;
  // A user list this long is pruned of processes that have gone.
  static constexpr std::size_t USERS_TO_PRUNE = 256;

  CacheFileTable(BlockCache* owner, CacheStorageSources* sources);
  ~CacheFileTable();
  CacheFileTable(const CacheFileTable&) = delete;
  CacheFileTable& operator=(const CacheFileTable&) = delete;

  // The entry of name; else, with create, a new file; else the file of that name in the
  // cache directory. At MAX_OPEN_FILES entries the least recently handed-out entry that
  // may be removed is evicted first. Null when the name is too long, no room can be
  // made or the file cannot be opened.
  CacheFileEntry* openFile(const char* name, bool create);
  // openFile, then the entry is handed out now and holds key: its descriptor, or -1.
  int obtainFD(const char* name, const CacheIdentifier& key, bool create);
  void addFileUser(const char* name, pid_t pid);
  void setFileSize(const char* name, std::int64_t size);
  // Counts the named entry's size in the stored bytes; false when it already was.
  bool countFile(const char* name);
  // Drops the processes that have gone (asker stays untested); true when a process other
  // than asker still holds the file.
  bool pruneFileUsers(std::vector<pid_t>* users, pid_t asker);

  // Removes the named entry when no other live process holds it; retiring: else moves
  // it to the retired list. The counted bytes freed.
  std::uint64_t removeFileByName(const char* name, pid_t asker, bool retiring);
  // Removes the first entry whose key is key's (the block cache's key order) when no live
  // process holds it. The counted bytes freed.
  std::uint64_t removeFileByKey(const CacheIdentifier& key);
  // Removes every retired entry no live process holds. The counted bytes freed.
  std::uint64_t releaseRetiredFiles();
  // Frees at least toFree bytes when it can: the retired entries first, then the entries
  // from the least recently handed-out that no live process holds. The counted bytes freed.
  std::uint64_t evictFiles(std::uint64_t toFree, std::uint64_t storedBytes);

  StorageLimit computeStorageLimit(std::uint64_t storedBytes);
  // True when request bytes fit beside *storedBytes, after evicting what must go (the
  // bytes freed are taken off *storedBytes). The request itself is not added.
  bool reserveStorage(std::uint64_t request, std::uint64_t* storedBytes);

  CacheFileEntry* findByName(const char* name);
  const std::vector<CacheFileEntry>& openEntries() const { return entries; }
  const std::list<CacheFileEntry>& retiredEntries() const { return retired; }
  std::uint64_t evictedCount() const { return evicted; }
  std::uint64_t evictionPasses() const { return passes; }
  std::uint64_t lastEvictionTime() const { return lastEviction; }

 private:
  bool mayRemove(CacheFileEntry* entry, pid_t asker) { return !pruneFileUsers(&entry->users, asker); }
  // Unlinks the name (normally gone already) and closes the descriptor; the counted bytes.
  std::uint64_t release(const CacheFileEntry& entry);
  // Evicts the least recently handed-out entry that may be removed; false when none may.
  bool evictOneForRoom();
  void sortByLastUse();
  timespec now();

  BlockCache* owner;
  CacheStorageSources* sources;
  std::vector<CacheFileEntry> entries;
  std::list<CacheFileEntry> retired;
  std::uint64_t evicted = 0;
  std::uint64_t passes = 0;
  std::uint64_t lastEviction = 0;
};
