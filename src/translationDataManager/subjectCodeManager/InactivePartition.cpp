/*
 * Manages the source record of a code range that has not run: the piece deletes its record with
 * itself, and cacheableCopy makes the separate records that new pieces can own.
 */
#include "translationDataManager/subjectCodeManager/InactivePartition.h"

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/common/CacheIdentity.h"

InactivePartition::InactivePartition(std::uint32_t lower, std::uint32_t upper, CacheablePartitionInfo* info,
                                     bool isVolatile)
    : lower(lower), upper(upper), info(info), isVolatile(isVolatile ? 1 : 0) {}

InactivePartition::~InactivePartition() { delete info; }

void InactivePartition::setCacheable(bool on) {
  if (info == nullptr) {
    // Switching the flag off without a record is accepted, as there is nothing to clear.
    if (on) reportInternalError("This partition has no source and cannot be marked as cacheable.");
    return;
  }
  info->cacheable = on ? 1 : 0;
}

CacheablePartitionInfo* cacheableCopy(const CacheablePartitionInfo* info) {
  if (info == nullptr) return nullptr;
  CacheablePartitionInfo* copy = new CacheablePartitionInfo(*info);
  copy->cacheable = 1;
  return copy;
}
