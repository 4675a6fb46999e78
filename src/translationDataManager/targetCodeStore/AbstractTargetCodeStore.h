#pragma once

#include "utilities/common/TargetAddress.h"

// The executable memory a block store's translations are committed into. A block store
// owns one for basic blocks and one for group blocks, made by the generation controller
// on its first translation into the store; the store lives in the block store's memory
// source and goes with it. Only the containment test is declared so far; the stores
// themselves add the rest.
class AbstractTargetCodeStore {
 public:
  virtual ~AbstractTargetCodeStore() = default;
  // Whether one of the store's code regions holds the host address.
  virtual bool containsAddress(TargetAddress address) = 0;
};
