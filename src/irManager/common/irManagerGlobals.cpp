/*
 * Holds the node serial, the size-code conversion and the upward links, which start on stubs
 * returning 0 so that they can be called before being wired.
 */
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
std::uint32_t notWired() { return 0; }
}  // namespace
std::uint32_t (*groupBlocksMaxNo)() = &notWired;
std::uint32_t (*initialFPPrecision)() = &notWired;
int (*registerSizeInBits)(std::uint32_t) = [](std::uint32_t) { return 0; };

// Precision 1 gives 0x80 and 0 gives 0, so an unwired link yields the 64-bit precision tag.
std::uint64_t initialTagWord() {
  constexpr std::uint64_t F80 = 1u << 7;
  const std::uint32_t precision = initialFPPrecision();
  if (precision > 1) reportInternalError("Invalid value for initialFPPrecisionSW (%d)", static_cast<int>(precision));
  return precision == 1 ? F80 : 0;
}
}  // namespace IRLinks
