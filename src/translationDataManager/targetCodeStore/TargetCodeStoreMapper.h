#pragma once

#include <cstdint>

#include "utilities/common/LiteList.h"
#include "utilities/common/StaticLock.h"
#include "utilities/common/TargetAddress.h"

struct MemoryRegion;

// The process-wide registry of the host address ranges that hold translated code, one
// range per code region. Signal handling asks it whether a host program counter lies in
// translated code; the code stores add their regions and remove them when they go. Any
// thread may call it, also from a host signal handler: the lock is taken without a
// context and only around list work.
class TargetCodeStoreMapper {
 public:
  struct TargetCodeStoreInfo {
    std::uint64_t isGroupBlockCode;  // the region is group-block code
    TargetAddress start;             // the region's address
    TargetAddress end;               // start + the region's size (not in the range)
  };

  // Adds the range of a code region at the end.
  static void addCodeRange(MemoryRegion* region);
  // Removes the first range holding address; nothing when none does.
  static void removeCodeRange(TargetAddress address);
  // Whether some range holds address (start <= address < end).
  static bool containsCode(TargetAddress address);
  // Whether some range holds address, and a copy of the first such range's record.
  static bool findCodeRange(TargetAddress address, TargetCodeStoreInfo* found);

  static LiteList<TargetCodeStoreInfo*> codeRanges;
  static quenlarkStaticLock_t lock;
};
