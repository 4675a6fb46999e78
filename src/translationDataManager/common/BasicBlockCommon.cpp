/*
 * Stores a block's code pointer, byte-swapped when the run byte order differs from the host's, and
 * refuses null.
 */
#include "translationDataManager/common/BasicBlockCommon.h"

#include "errorManager/jx/common/Report.h"

void BasicBlockCommon::setTargetCodePtr(TargetCode code) {
  if (code == nullptr) {
    reportLogRecord("Tried to set target code ptr to null");
    return;
  }
  std::uint64_t bits = reinterpret_cast<std::uint64_t>(code);
  targetCode = swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap64(bits) : bits;
}
