#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "jxDaemon/common/CacheIdentity.h"
#include "jxDaemon/server/services/CacheFileTable.h"
#include "jxDaemon/server/services/DaemonService.h"

// Service 2: the machine's store of shared translation caches. Per cache it keeps the
// header its saver sent, a use record and the open cache file; per program the next free
// load address in the window caches are mapped into; and a version counter. Files go to
// clients as descriptors only: the cache directory is the daemon's alone. Everything
// lives in memory and is gone when the daemon restarts.
//
// What a client sends is checked before it is used: a request shorter than its type
// needs gets the failure form of its reply (or nothing, for requests without one); a
// header is stored only when it describes at most CACHE_HEADER_MAX_CHUNKS chunks, names
// the file of its own identity and version, and that file is held with the size the
// header claims.
class BlockCache : public DaemonService {
 public:
  // The key order of the header and use tables.
  struct KeyOrder {
    bool operator()(const CacheIdentifier& a, const CacheIdentifier& b) const;
  };

  // A cache's use record, as it travels in the header list.
  struct CacheUseInfo {
    std::int32_t loadCount;
    std::int32_t createCount;
    std::int64_t lastLoadTime;  // seconds since the epoch
    std::int64_t lastCreateTime;
  };

  // What the header list shows of each header.
  struct CacheHeaderPtcTool {
    std::uint64_t startOfCache;
    char cacheFileName[512];
    std::int32_t goodnessValue;
    std::uint8_t unset[4];
    std::uint64_t sizeOfCacheData;
    char programName[512];
    char libraryPath[512];
  };

  // The store as a whole, at the end of the header list.
  struct CacheInfo {
    std::uint64_t storedBytes;
    std::uint64_t storageLimit;
    std::uint64_t freeRoom;
    char storagePath[4096];
    std::uint8_t maxRatio;
    std::uint8_t unset0[7];
    std::uint64_t lastEvictionTime;
    std::uint64_t entriesEvicted;
    std::uint64_t evictionPasses;
    std::uint8_t ratioApplies;
    std::uint8_t unset1[7];
  };

  // Chunks starting in [MAPPING_WINDOW_START, MAPPING_WINDOW_LAST] move a program's next
  // free address.
  static constexpr std::uint64_t MAPPING_WINDOW_START = 0x9000000000ull;
  static constexpr std::uint64_t MAPPING_WINDOW_LAST = 0x91FFFFFFFFull;
  // Programs whose next free address is kept (the translator names one, 0).
  static constexpr std::size_t MAX_PROGRAMS = 16384;
  // Longest cache file name used.
  static constexpr std::size_t MAX_FILE_NAME_LENGTH = 4094;
  // Size of one entry of the header list.
  static constexpr std::size_t LIST_ENTRY_SIZE = 2016;

  // sources: what the file table learns from the host (null: the host's own).
  explicit BlockCache(CacheStorageSources* sources = nullptr);
  ~BlockCache() override;
  const char* getName() override;
  void serviceInit() override;
  void handleWork(WorkQueueNode* node) override;

  // The cache file name of record with cacheName in *name; false when it is too long.
  static bool makeCacheFileName(const CacheIdentifier& record, const char* cacheName, std::string* name);

  // The request handlers; record carries the sender's uid and security type.
  void sbcFindCacheAndRespond(const Message& message, const CacheIdentifier& record, bool create, std::uint64_t size);
  void removeCache(const CacheIdentifier& record);
  void lookupHeaderAndRespond(const Message& message, const CacheIdentifier& record);
  void updateHeader(const CacheIdentifier& record, const CacheHeader& header, pid_t sender);
  void getNewVersionNumberAndRespond(const Message& message);
  void getNextFreeAddressAndRespond(const Message& message);
  void sendIgnoreConfirmation(const Message& message);
  void getHeaderListAndRespond(const Message& message, uid_t uid);
  // Unlinks a cache file of the directory by name; no request uses it.
  bool sbcRemoveCache(const char* name);

  // Erases record's header and use record.
  void eraseHeaderEntry(const CacheIdentifier& record);
  // A file the table removed: the header that names it goes with it.
  void forgetCacheFile(const CacheFileEntry& entry);
  // Bytes the table freed outside a reservation.
  void releaseStoredBytes(std::uint64_t bytes) { storedBytes = storedBytes > bytes ? storedBytes - bytes : 0; }

  int directoryDescriptor() const { return directory; }
  bool directoryIsUsable() const { return directoryUsable; }

  std::map<CacheIdentifier, CacheHeader, KeyOrder> headerTable;
  std::map<CacheIdentifier, CacheUseInfo, KeyOrder> useTable;
  std::map<std::uint64_t, std::uint64_t> nextFreeAddressTable;
  CacheStorageSources* sources;
  CacheFileTable files;
  std::uint32_t versionCounter = 0;
  std::uint64_t storedBytes = 0;

 private:
  // The failure form of the reply a short request awaits; logged once per run of them.
  void refuseShortRequest(const Message& message, std::size_t needed);
  // True when a new header may be stored under record (logged when not).
  bool headerIsSound(const CacheIdentifier& record, const CacheHeader& header, const std::string& name);
  void raiseNextFreeAddress(std::uint64_t programInode, const CacheHeader& header);

  bool ownSources;
  bool directoryUsable = false;
  int directory = -1;  // the cache directory, open
  bool shortRequestLogged = false;
};
