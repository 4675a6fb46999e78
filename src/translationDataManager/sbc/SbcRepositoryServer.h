#pragma once

#include <cstdint>

#include "translationDataManager/sbc/SbcRepository.h"

// The repository with server: the daemon's block cache keeps the headers and the cache
// files, and this process reads and writes a cache through the descriptor the daemon hands
// it. Every request goes through the sbc links of the calling thread, with the inode word
// (0 once the caches are prepared).
//
// A stored cache is used only after its header, its file's size and a CRC-32 of its bytes
// (in the header's reserved0 word) were checked. Its bytes are read into private memory at
// the chunks' addresses, so nothing written to the file later reaches this process.
class SbcRepository::SbcRepositoryServer : public SbcRepository {
 public:
  explicit SbcRepositoryServer(SbcDeploymentSpecifics* deployment) : SbcRepository(deployment) {}

  // The daemon's next free cache load address becomes where this process's chunks start
  // when it lies inside the cache window.
  void prepareCaches(ThreadContext* context) override;
  bool getPreferredAddress(ThreadContext* context, CacheablePartitionInfo* info, std::uint64_t* address) override;
  void findAndLoadCache(ThreadContext* context, CacheablePartitionInfo* info, std::uint32_t lower,
                        BlockStore** store) override;
  void saveCache(ThreadContext* context, CacheablePartitionInfo* info, std::uint32_t lower, BlockStore* store) override;

  // The stored header of the partition when it fits this translator (the caller deletes
  // it); null otherwise, logged.
  CacheHeader* getHeaderFor(ThreadContext* context, const CacheablePartitionInfo* info);
  // Maps the cache that header describes for the partition info; true and *store when the
  // header, the file and its bytes pass their checks and every chunk landed where it was
  // asked for. A failure leaves nothing of the cache mapped.
  bool loadCache(ThreadContext* context, const CacheHeader* header, const CacheablePartitionInfo* info,
                 BlockStore** store);

  // Where this process's chunks start (set by prepareCaches).
  static std::uint64_t nextLoadAddress;

 private:
  // The stored header of the identity from the daemon, or null (logged).
  CacheHeader* askForHeader(ThreadContext* context, const CacheablePartitionInfo* info);
  // A compatible stored header passes; an incompatible one ends the process under
  // SBCFATAL_INCOMPATIBILITY, else is logged with message. Deletes what it does not pass.
  CacheHeader* keepIfCompatible(CacheHeader* stored, const CacheablePartitionInfo* info, const char* message);
  // The save under the translation lock; false when it failed.
  bool writeCache(ThreadContext* context, CacheablePartitionInfo* info, std::uint32_t lower, BlockStore* store);

  std::uint64_t inodeWord = 0;
};

using SbcRepositoryServer = SbcRepository::SbcRepositoryServer;
