#pragma once

#include <cstdint>

#include "jxDaemon/common/CacheIdentity.h"

class BlockStore;
class SbcDeploymentSpecifics;
class TaggedMemoryPool;
class ThreadContext;

// The shared translation cache repository: where partitions' block stores are offered
// for writing out as shared caches and found again. One instance per process.
//
// This class is the plain repository, which keeps no caches: it finds none, saves none and
// makes every block store new. The repository with server (SbcRepositoryServer, below)
// keeps them through the daemon.
class SbcRepository {
 public:
  class SbcRepositoryServer;

  // Over a deployment it owns (null: the plain deployment); copies the process's
  // permissions to load (ALLOW_SHARED_CACHE_USAGE) and to build shared caches.
  explicit SbcRepository(SbcDeploymentSpecifics* deployment = nullptr);
  virtual ~SbcRepository();
  SbcRepository(const SbcRepository&) = delete;
  SbcRepository& operator=(const SbcRepository&) = delete;

  // The process's repository as SBC_CACHE_METHOD chooses it: 0 the plain repository;
  // 3 the repository with server over the daemon's deployment (made without a caches
  // directory: the daemon keeps the files); any other value ends the process
  // ("Unsupported SBC Method specified").
  static SbcRepository* make();

  // The daemon turned this client's shared caches off: nothing is loaded or built from now
  // on.
  void disallowSharedCaches() {
    cacheBuildingAllowed = false;
    cacheLoadingAllowed = false;
  }

  // Start-up: readies the caches for this program. The plain repository keeps none.
  virtual void prepareCaches(ThreadContext* context);
  // The process-level save at exit, after every partition was offered. When saving is not
  // allowed it only logs so. Nothing is saved at this level; always false.
  virtual bool saveCacheIfEnabled(ThreadContext* context);
  // The pool that backup copies of loaded caches would come from: made on first call in a
  // memory source of its own, of the deployment's backup-chunk kind.
  virtual TaggedMemoryPool* getBackupStorePool();
  // When the repository knows where the partition's cache was placed: true and *address.
  virtual bool getPreferredAddress(ThreadContext* context, CacheablePartitionInfo* info, std::uint64_t* address);
  // The process's own block store (for the one partition over the whole subject space),
  // made on first use; the partition that takes it owns it.
  virtual BlockStore* getProcessBlockStore();
  // Forgets the process's block store without touching it (its partition is about to
  // destroy it); the next getProcessBlockStore makes a new one.
  virtual void forgetProcessBlockStore();
  // Looks for a stored cache that matches the record at lower; *store receives the loaded
  // block store when there is one and is left alone otherwise.
  virtual void findAndLoadCache(ThreadContext* context, CacheablePartitionInfo* info, std::uint32_t lower,
                                BlockStore** store);
  // Offered a partition's block store at process exit: writes the store's memory source
  // to a shared cache file when that improves the stored one.
  virtual void saveCache(ThreadContext* context, CacheablePartitionInfo* info, std::uint32_t lower, BlockStore* store);
  // A new, empty block store in a memory source sized for the subject range [lower, upper].
  virtual BlockStore* createBlockStore(std::uint32_t lower, std::uint32_t upper);

  // The library records: whether record is one of those in use; the first in use whose
  // range meets [start, start + length), its first 92 bytes copied to *out; a record's
  // first 92 bytes kept as the next one while there is room ("Cannot add any more
  // libraries" when there is none).
  virtual bool isLibraryRecord(const CacheablePartitionInfo* record) const;
  virtual bool findLibraryForRange(CacheablePartitionInfo* out, std::uint64_t start, std::uint64_t length) const;
  virtual void addLibraryToSharedCache(const CacheablePartitionInfo* record);

  const SbcDeploymentSpecifics& deployment() const { return *deploymentSpecifics; }
  bool loadingAllowed() const { return cacheLoadingAllowed; }
  bool buildingAllowed() const { return cacheBuildingAllowed; }
  std::uint32_t libraryCapacity() const { return libraryLimit; }

 protected:
  SbcDeploymentSpecifics* deploymentSpecifics;
  TaggedMemoryPool* backupStorePool = nullptr;
  std::uint32_t libraryCount = 0;
  std::uint32_t libraryLimit;
  CacheablePartitionInfo* libraryRecords;
  bool enabled = true;
  std::uint64_t preferredAddress;
  // Whether this process may map and write shared caches.
  bool cacheLoadingAllowed;
  bool cacheBuildingAllowed;
  BlockStore* processBlockStore = nullptr;
};

// The process's repository; null until start-up makes one.
inline SbcRepository* theSbcRepository = nullptr;

// The process's repository, or a plain one while start-up has made none.
SbcRepository& sbcRepository();
