/*
 * Builds the initial compatibility tag from the x87 precision switch and prints a tag field by
 * field for diagnostics.
 */
#include "translationDataManager/common/X86CompatibilityTag.h"

#include <ostream>

#include "errorManager/jx/common/Report.h"

std::uint32_t X87_PRECISION_TYPE = 0;

// Setting 2 has a clear low bit, so it gives 0 just as setting 0 does, and the tag then starts
// without F80.
std::uint32_t initialFPPrecisionSW() { return X87_PRECISION_TYPE & 1; }

X86CompatibilityTag::X86CompatibilityTag() : bits(0) {
  std::uint32_t precision = initialFPPrecisionSW();
  if (precision == 1) {
    bits |= F80;
  } else if (precision != 0) {
    reportInternalError("Invalid value for initialFPPrecisionSW (%d)", static_cast<int>(precision));
  }
}

std::ostream& operator<<(std::ostream& stream, const X86CompatibilityTag& tag) {
  std::uint64_t bits = tag.bits;
  auto field = [bits](unsigned low, unsigned width) { return (bits >> low) & ((1ull << width) - 1); };
  // std::hex stays set on a stream, so the caller's flags are saved here and put back at the end.
  std::ios_base::fmtflags saved = stream.flags();
  stream << std::hex;
  // An undecided predicate prints nothing.
  if (field(51, 2) != 0) stream << (field(51, 2) == 2 ? " ogps:t" : " ogps:f");
  stream << (field(50, 1) ? " mmx" : " ");
  stream << (field(6, 1) ? " sse" : " x87");
  // The first number packs the four segment-base bits, ES lowest: CS and DS set print as a.
  stream << ' ' << field(44, 4) << ' ' << field(41, 3) << ' ' << field(34, 7) << ' ' << field(33, 1) << ' '
         << field(5, 1);
  stream << (field(32, 1) ? " y" : " n");
  stream << ' ' << field(24, 8) << ' ' << field(4, 1) << ' ' << field(3, 1);
  stream << (field(7, 1) ? " f80" : " f64");
  stream << ' ' << field(8, 8) << ' ' << field(21, 3) << ' ' << field(18, 3) << ' ' << field(16, 2) << ' '
         << field(49, 1) << ' ' << field(2, 1);
  stream << (field(1, 1) ? " c16" : " c32");
  stream << (field(0, 1) ? " s16" : " s32");
  stream.flags(saved);
  return stream;
}
