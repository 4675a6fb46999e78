#pragma once

#include <cstdint>

#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

struct CacheablePartitionInfo;

// A subject range of code of which nothing has run yet: its bounds, the record of the file
// range it came from (owned; null for anonymous memory and for pieces that lost it) and
// whether the subject may write it. Its pages keep the subject's own protection.
class InactivePartition {
 public:
  // Takes ownership of info.
  InactivePartition(std::uint32_t lower, std::uint32_t upper, CacheablePartitionInfo* info, bool isVolatile);
  ~InactivePartition();
  InactivePartition(const InactivePartition&) = delete;
  InactivePartition& operator=(const InactivePartition&) = delete;

  // Stores the record's cacheable flag; asking for true without a record is an internal
  // error.
  void setCacheable(bool on);

  bool holds(std::uint32_t address) const { return lower <= address && address <= upper; }
  bool effectiveVolatility() const { return ::effectiveVolatility(isVolatile != 0); }
  // Whether a shared translation cache may be loaded for it.
  bool mayUseSharedCache() const { return ::mayUseSharedCache(info != nullptr, isVolatile != 0); }

  std::uint32_t lower;
  std::uint32_t upper;  // inclusive
  CacheablePartitionInfo* info;
  std::uint8_t isVolatile;
};

// A copy of the record marked cacheable; null for null.
CacheablePartitionInfo* cacheableCopy(const CacheablePartitionInfo* info);
