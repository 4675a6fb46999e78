/*
 * Applies page protection to a range through the memory mapper, behind a replaceable function
 * pointer that partitions call.
 */
#include "translationDataManager/blockManagement/PartitionPageProtection.h"

#include "errorManager/jx/common/Report.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

void doProtectPartition(std::uintptr_t start, std::uintptr_t length, bool read, bool write, bool execute) {
  int result = MultiRangePosixMemoryMapper::setPageProtection(start, length, read, write, execute);
  // The protector returns nothing, so callers cannot notice a failure and it has to be reported
  // here.
  if (result != 0) {
    reportInternalError("Cannot protect region (start 0x%x len 0x%lx). Errno = %d", static_cast<unsigned>(start),
                        static_cast<unsigned long>(length), result);
  }
}

PartitionPageProtector protectPartitionPages = doProtectPartition;
