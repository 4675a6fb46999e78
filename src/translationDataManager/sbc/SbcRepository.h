#pragma once

#include <cstdint>

class BlockStore;
class ThreadContext;
struct CacheablePartitionInfo;

// The shared translation cache repository: where partitions' block stores are offered
// for writing out as shared caches and found again. One instance per process.
//
// This class is the plain repository, which keeps no caches: it finds none, saves none and
// makes every block store new. A repository that keeps caches derives from it.
class SbcRepository {
 public:
  // Copies the process's permission to build shared caches.
  SbcRepository();
  virtual ~SbcRepository();
  SbcRepository(const SbcRepository&) = delete;
  SbcRepository& operator=(const SbcRepository&) = delete;

  // The process's repository as SBC_CACHE_METHOD chooses it: 0 the plain repository;
  // 3 the daemon's caches, which this translator does not keep yet, so the plain one
  // serves; any other value ends the process ("Unsupported SBC Method specified").
  static SbcRepository* make();

  // The daemon turned this client's shared caches off: nothing is built from now on.
  void disallowSharedCaches() { cacheBuildingAllowed = false; }

  // Start-up: readies the caches for this program. The plain repository keeps none.
  virtual void prepareCaches(ThreadContext* context);
  // The process-level save at exit, after every partition was offered. When saving is not
  // allowed it only logs so. The plain repository has nothing to save; always false.
  virtual bool saveCacheIfEnabled(ThreadContext* context);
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

 protected:
  // Whether this process may write shared caches.
  bool cacheBuildingAllowed;
  BlockStore* processBlockStore = nullptr;
};

// The process's repository; null until start-up makes one.
inline SbcRepository* theSbcRepository = nullptr;

// The process's repository, or a plain one while start-up has made none.
SbcRepository& sbcRepository();
