#pragma once

#include "utilities/common/StaticLock.h"

// The hashed map of a partition's blocks by subject address.
class BlockMap {
 public:
  quenlarkStaticLock_t lock = 0;
};
