/*
 * Builds and compares the fixed-layout records that identify a shared translation cache. A
 * partition's identity starts zeroed, is copied into the key record that requests carry, and is
 * printed by makeCacheKey into the text key. isCompatibleCacheHeader then decides from two headers
 * whether a stored cache matches the local translator.
 */
#include "jxDaemon/common/CacheIdentity.h"

#include <cstdio>
#include <new>

#include "errorManager/jx/common/Report.h"

CacheablePartitionInfo::CacheablePartitionInfo() {
  // Clearing the object as raw bytes also zeroes the reserved fields, so two equal identities are
  // equal byte for byte when exchanged as blocks.
  std::memset(static_cast<void*>(this), 0, sizeof *this);
  flags = REQUIRES_ALLOCATION;
}

void CacheablePartitionInfo::setRequiresAllocation(bool on) {
  flags = on ? (flags | REQUIRES_ALLOCATION) : (flags & ~REQUIRES_ALLOCATION);
}

void CacheablePartitionInfo::setRequiresFixedAddress(bool on) {
  flags = on ? (flags | REQUIRES_FIXED_ADDRESS) : (flags & ~REQUIRES_FIXED_ADDRESS);
}

CacheIdentifier::CacheIdentifier() { std::memset(static_cast<void*>(this), 0, sizeof *this); }

// The delegated constructor clears the record first, so uid, securityType, text and the reserved
// words stay 0 after the copy.
CacheIdentifier::CacheIdentifier(const CacheablePartitionInfo& partition, std::uint64_t inode) : CacheIdentifier() {
  identity.device = partition.device;
  identity.inode = partition.inode;
  identity.modificationSeconds = partition.modificationSeconds;
  identity.modificationNanoseconds = partition.modificationNanoseconds;
  identity.fileIdentityWord = partition.fileIdentityWord;
  identity.fileOffset = partition.fileOffset;
  identity.loadAddr = partition.loadAddr;
  identity.size = partition.size;
  identity.version = partition.version;
  identity.cacheable = partition.cacheable;
  identity.threadSafeBorderCrossing = partition.threadSafeBorderCrossing;
  identity.preciseCode = partition.preciseCode;
  identity.memoryConsistentCode = partition.memoryConsistentCode;
  identity.hybridFpCode = partition.hybridFpCode;
  identity.runModeWord = partition.runModeWord;
  identity.flags = partition.flags;
  programInode = inode;
}

char* makeCacheKey(const CacheablePartitionInfo* identity) {
  char* key = new (std::nothrow) char[CACHE_KEY_SIZE];
  if (key == nullptr) reportInternalError("Failed to allocate memory");
  // Numbers are zero-padded to 16 hex digits, but the address is padded with spaces: with glibc,
  // 0x10000 prints as nine spaces and "0x10000". The two flags add one digit each, and the version
  // follows the "v" in decimal.
  std::snprintf(key, CACHE_KEY_SIZE, "%16.16llx%16.16llx%16.16lx%16.16llx%16p%16.16x%1.1d%1.1dv%d",
                static_cast<unsigned long long>(identity->device), static_cast<unsigned long long>(identity->inode),
                static_cast<unsigned long>(identity->modificationSeconds),
                static_cast<unsigned long long>(identity->fileOffset),
                reinterpret_cast<void*>(static_cast<std::uintptr_t>(identity->loadAddr)),
                static_cast<unsigned int>(identity->size), identity->requiresAllocation() ? 1 : 0,
                identity->requiresFixedAddress() ? 1 : 0, static_cast<int>(identity->version));
  return key;
}

bool isCompatibleCacheHeader(const CacheHeader& stored, const CacheHeader& local) {
  // The whole 512-byte array is compared, so bytes after the terminator must match too.
  return std::memcmp(stored.quenlarkVersionString, local.quenlarkVersionString, sizeof stored.quenlarkVersionString) ==
             0 &&
         stored.resourcesType == local.resourcesType &&
         stored.threadSafeBorderCrossing == local.threadSafeBorderCrossing && stored.preciseCode == local.preciseCode &&
         stored.memoryConsistentCode == local.memoryConsistentCode && stored.hybridFpCode == local.hybridFpCode;
}
