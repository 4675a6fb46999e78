#include "irManager/common/IR.h"

#include <cstdlib>

#include "errorManager/jx/common/Report.h"

IR* theIRPools = nullptr;

IR::~IR() { std::free(poolBlock); }

void IR::initialiseLists() {
  for (void*& head : listHeads) head = nullptr;
  std::free(poolBlock);
  poolBlock = std::calloc(1, POOL_BLOCK_BYTES);
  if (poolBlock == nullptr) reportInternalError("Failed to allocate memory");
}
