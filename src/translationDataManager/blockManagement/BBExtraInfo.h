#pragma once

#include <cstdint>

#include "utilities/common/TargetAddress.h"

struct SubjectCodeBackupRecord;

// What a block keeps while it takes part in group blocks: where its code starts inside
// the group block, the registers live on entry to it, the group block's revision and the
// group block's copy of subject code when it checks itself. Taken from the extra-record
// pool of the block's store; the group-block builder fills it.
struct BBExtraInfo {
  static constexpr unsigned LIVE_IN_WORDS = 10;  // one bit for each of the 306 register ids

  TargetAddress entry;  // 0 while the block's label in the group block is unbound
  std::uint32_t liveIn[LIVE_IN_WORDS];
  std::uint32_t revision;
  SubjectCodeBackupRecord* backup;
};
