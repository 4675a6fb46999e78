#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// What identifies a shared translation cache, the text key that names its file, the key
// record of the block-cache requests and the header the daemon keeps for every cache.
// Translator and daemon exchange these as blocks, so every offset is fixed.

// The identity of a cache: the mapped file, where it is mapped, and the code kinds.
struct CacheablePartitionInfo {
  static constexpr std::uint64_t REQUIRES_ALLOCATION = std::uint64_t{1} << 63;
  static constexpr std::uint64_t REQUIRES_FIXED_ADDRESS = std::uint64_t{1} << 62;

  std::uint64_t device;
  std::uint64_t inode;
  std::int64_t modificationSeconds;
  std::int64_t modificationNanoseconds;
  std::uint32_t fileIdentityWord;
  std::uint32_t reserved0;
  std::int64_t fileOffset;
  std::uint64_t loadAddr;
  std::uint64_t size;
  std::uint32_t version;
  std::uint8_t cacheable;
  std::uint8_t threadSafeBorderCrossing;
  std::uint8_t reserved1[2];
  std::int32_t preciseCode;
  std::int32_t memoryConsistentCode;
  std::int32_t hybridFpCode;
  std::uint32_t runModeWord;
  std::uint64_t flags;

  // Every field 0 except requiresAllocation.
  CacheablePartitionInfo();

  bool requiresAllocation() const { return (flags & REQUIRES_ALLOCATION) != 0; }
  bool requiresFixedAddress() const { return (flags & REQUIRES_FIXED_ADDRESS) != 0; }
  void setRequiresAllocation(bool on);
  void setRequiresFixedAddress(bool on);
};

static_assert(sizeof(CacheablePartitionInfo) == 96);
static_assert(offsetof(CacheablePartitionInfo, device) == 0);
static_assert(offsetof(CacheablePartitionInfo, inode) == 8);
static_assert(offsetof(CacheablePartitionInfo, modificationSeconds) == 16);
static_assert(offsetof(CacheablePartitionInfo, modificationNanoseconds) == 24);
static_assert(offsetof(CacheablePartitionInfo, fileIdentityWord) == 32);
static_assert(offsetof(CacheablePartitionInfo, fileOffset) == 40);
static_assert(offsetof(CacheablePartitionInfo, loadAddr) == 48);
static_assert(offsetof(CacheablePartitionInfo, size) == 56);
static_assert(offsetof(CacheablePartitionInfo, version) == 64);
static_assert(offsetof(CacheablePartitionInfo, cacheable) == 68);
static_assert(offsetof(CacheablePartitionInfo, threadSafeBorderCrossing) == 69);
static_assert(offsetof(CacheablePartitionInfo, preciseCode) == 72);
static_assert(offsetof(CacheablePartitionInfo, memoryConsistentCode) == 76);
static_assert(offsetof(CacheablePartitionInfo, hybridFpCode) == 80);
static_assert(offsetof(CacheablePartitionInfo, runModeWord) == 84);
static_assert(offsetof(CacheablePartitionInfo, flags) == 88);

// The key record that leads the payload of the block-cache requests. The translator
// leaves uid and securityType 0; the daemon fills them from the sender's credentials.
struct CacheIdentifier {
  CacheablePartitionInfo identity;
  std::uint64_t programInode;
  std::int32_t uid;
  char securityType[64];
  char text[260];

  // The whole record zeroed (the identity included).
  CacheIdentifier();
  // The whole record zeroed, then the identity copied field by field and the inode set.
  CacheIdentifier(const CacheablePartitionInfo& partition, std::uint64_t inode);
};

static_assert(sizeof(CacheIdentifier) == 432);
static_assert(offsetof(CacheIdentifier, identity) == 0);
static_assert(offsetof(CacheIdentifier, programInode) == 96);
static_assert(offsetof(CacheIdentifier, uid) == 104);
static_assert(offsetof(CacheIdentifier, securityType) == 108);
static_assert(offsetof(CacheIdentifier, text) == 172);

// Most chunks a header can describe.
constexpr std::uint32_t CACHE_HEADER_MAX_CHUNKS = 1024;

struct CacheChunkRecord {
  std::uint64_t start;
  std::uint64_t size;
  std::uint64_t storedLength;  // the chunk's used bytes rounded up to the page size
};

// Resources type of a header.
enum CacheResourcesType : std::int32_t {
  CACHE_RESOURCES_NONE = 0,
  CACHE_RESOURCES_ALLOCATED = 1,  // the identity requires allocation
  CACHE_RESOURCES_FIXED = 2,
};

struct CacheHeader {
  char quenlarkVersionString[512];  // the translator's build stamp
  std::int32_t resourcesType;
  unsigned char resourcesId[96];  // a CacheablePartitionInfo at an unaligned offset
  std::uint32_t libraryCount;
  std::uint64_t startOfCache;
  std::uint64_t sizeOfCache;
  std::uint64_t blockStoreOffset;
  std::int32_t goodnessValue;
  char cacheFileName[512];
  std::uint32_t version;
  std::uint32_t chunkCount;
  std::uint8_t reserved0[4];
  CacheChunkRecord chunks[CACHE_HEADER_MAX_CHUNKS];
  std::uint64_t sizeOfCacheData;
  std::uint32_t startOfRegion;
  std::uint8_t reserved1[4];
  std::uint64_t sizeOfRegion;
  std::uint32_t threadSafeBorderCrossing;
  std::int32_t preciseCode;
  std::int32_t memoryConsistentCode;
  std::int32_t hybridFpCode;
  char programName[512];
  char libraryPath[512];

  void getResourcesId(CacheablePartitionInfo* identity) const {
    std::memcpy(static_cast<void*>(identity), resourcesId, sizeof resourcesId);
  }
  void setResourcesId(const CacheablePartitionInfo& identity) {
    std::memcpy(resourcesId, static_cast<const void*>(&identity), sizeof resourcesId);
  }
};

static_assert(sizeof(CacheHeader) == 26808);
static_assert(offsetof(CacheHeader, quenlarkVersionString) == 0);
static_assert(offsetof(CacheHeader, resourcesType) == 512);
static_assert(offsetof(CacheHeader, resourcesId) == 516);
static_assert(offsetof(CacheHeader, libraryCount) == 612);
static_assert(offsetof(CacheHeader, startOfCache) == 616);
static_assert(offsetof(CacheHeader, sizeOfCache) == 624);
static_assert(offsetof(CacheHeader, blockStoreOffset) == 632);
static_assert(offsetof(CacheHeader, goodnessValue) == 640);
static_assert(offsetof(CacheHeader, cacheFileName) == 644);
static_assert(offsetof(CacheHeader, version) == 1156);
static_assert(offsetof(CacheHeader, chunkCount) == 1160);
static_assert(offsetof(CacheHeader, chunks) == 1168);
static_assert(sizeof(CacheChunkRecord) == 24);
static_assert(offsetof(CacheHeader, sizeOfCacheData) == 25744);
static_assert(offsetof(CacheHeader, startOfRegion) == 25752);
static_assert(offsetof(CacheHeader, sizeOfRegion) == 25760);
static_assert(offsetof(CacheHeader, threadSafeBorderCrossing) == 25768);
static_assert(offsetof(CacheHeader, preciseCode) == 25772);
static_assert(offsetof(CacheHeader, memoryConsistentCode) == 25776);
static_assert(offsetof(CacheHeader, hybridFpCode) == 25780);
static_assert(offsetof(CacheHeader, programName) == 25784);
static_assert(offsetof(CacheHeader, libraryPath) == 26296);

// Size of the buffer that holds a cache key.
constexpr std::size_t CACHE_KEY_SIZE = 131;

// The key text of an identity in a new CACHE_KEY_SIZE-byte buffer (release with delete[]).
char* makeCacheKey(const CacheablePartitionInfo* identity);

// True when a stored cache may be used with this translator: same build stamp, same
// resources type, same compatibility words.
bool isCompatibleCacheHeader(const CacheHeader& stored, const CacheHeader& local);
