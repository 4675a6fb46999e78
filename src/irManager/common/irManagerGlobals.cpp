#include "irManager/common/irManagerGlobals.h"

#include "errorManager/jx/common/Report.h"

std::uint16_t irNodeSerialCounter = 0;

unsigned int translateSizeTypeToBytes(std::uint32_t sizeType) {
  switch (sizeType) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 4;
    case 3:
      return 8;
    default:
      reportInternalError("Reached default case.");
      return 0;
  }
}

namespace IRLinks {
namespace {
std::uint32_t noGroupBlocks() { return 0; }
}  // namespace
std::uint32_t (*groupBlocksMaxNo)() = &noGroupBlocks;
}  // namespace IRLinks
