/*
 * Converts between a kind with its size, the header that packs them, and the 5-bit lazy code that
 * stands for a header in the tag. Code to header is a constant table; header to code is its
 * inverse, filled once at static initialisation.
 */
#include "irConstructor/Sx86/flags/X86LazyState.h"

#include "errorManager/jx/common/Report.h"

namespace {

constexpr std::uint32_t carrier(std::uint32_t header) { return header << X86LazyState::CARRIER_SHIFT; }

std::uint8_t codeOfHeader[128];

// Headers outside the table stay 0 and so read back as rectified. The table inverted here is
// constant-initialised, so it is ready before this runs.
const std::uint8_t* buildCodeOfHeader() {
  for (std::uint8_t& code : codeOfHeader) code = 0;
  for (std::uint32_t code = 0; code < 32; ++code)
    codeOfHeader[lazyHeaderCodes[code] >> X86LazyState::CARRIER_SHIFT] = std::uint8_t(code);
  return codeOfHeader;
}

}  // namespace

// For example, code 1 carries header 2, a 32-bit SUB, and code 2 carries header 6, a 32-bit ADD.
const std::uint32_t lazyHeaderCodes[32] = {
    carrier(3),  carrier(2),  carrier(6),  carrier(10), carrier(8),  carrier(0),  carrier(38), carrier(18),
    carrier(1),  carrier(54), carrier(14), carrier(78), carrier(46), carrier(22), carrier(9),  carrier(74),
    carrier(86), carrier(94), carrier(7),  carrier(16), carrier(5),  carrier(50), carrier(26), carrier(55),
    carrier(90), carrier(13), carrier(84), carrier(44), carrier(42), carrier(15), carrier(28), carrier(12),
};

const std::uint8_t* const lazyHeaderCodeOf = buildCodeOfHeader();

X86LazyState::X86SizeType X86LazyState::getSizeTypeFromHeader(const FlagSettingOperationSize& header) {
  switch (header & 3) {
    case 0:
      return 8;
    case 1:
      return 16;
    case 2:
      return 32;
  }
  reportInternalError("- Invaid header for operation");
  return 0;
}

X86LazyState::FlagSettingOperationSize X86LazyState::getHeaderFromSizeType(const X86SizeType& size) {
  switch (size) {
    case 8:
      return 0;
    case 16:
      return 1;
    case 32:
      return 2;
  }
  reportInternalError("- Invaid size type for operation");
  return 0;
}

X86LazyState::FlagSettingOperationSize X86LazyState::headerOf(std::uint32_t kind, std::uint32_t size) {
  // Size code 3 keeps the two ranges apart: kind 33 gives 4 | 3 = 7, while a 32-bit ADD gives 4 |
  // 2 = 6.
  if (kind >= lazykind::SIZELESS) return ((kind - lazykind::SIZELESS) << 2) | NO_SIZE;
  return (kind << 2) | getHeaderFromSizeType(size);
}

X86LazyState::FlagSettingOperationSize X86LazyState::headerOfCode(std::uint32_t code) {
  return lazyHeaderCodes[code & 31] >> CARRIER_SHIFT;
}
