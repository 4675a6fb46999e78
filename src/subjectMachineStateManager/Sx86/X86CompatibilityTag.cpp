/*
 * Builds the initial compatibility tag, brings a tag up to date after a run-time routine changed
 * processor state, and prints tags. A two-step protocol links the tag and the register file: the
 * tag's pending field says which kind of state changed, and the registers hold the new values.
 * Applying the update folds those values into the tag bits and clears the field. A segment load
 * can also write a base register, so the register file is not merely an input.
 */
#include "translationDataManager/common/X86CompatibilityTag.h"

#include <ostream>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// Just the low bit counts: of the configurable values 0, 1 and 2, only 1 selects 80-bit registers,
// and 2 gives the same tag as 0.
std::uint32_t initialFPPrecisionSW() { return X87_PRECISION_TYPE & 1; }

X86CompatibilityTag::X86CompatibilityTag() : bits(0) {
  std::uint32_t precision = initialFPPrecisionSW();
  if (precision == 1) {
    bits |= F80;
  } else if (precision != 0) {
    reportInternalError("Invalid value for initialFPPrecisionSW (%d)", static_cast<int>(precision));
  }
}

namespace {

bool isDoubleNaN(std::uint64_t value) {
  // The fraction test separates NaNs from infinity, which is 0x7ff0000000000000 with a zero
  // fraction.
  return (value & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (value & 0x000fffffffffffffull) != 0;
}

// An 80-bit slot: the significand as the first doubleword, sign and exponent in the top
// 16 bits of the second, both in the run byte order.
bool isExtendedNaN(const std::uint32_t* registers, std::uint32_t slot) {
  std::uint64_t significand = readRegister64(registers, slot);
  std::uint32_t exponent = static_cast<std::uint32_t>(readRegister64(registers, slot + 2) >> 48) & 0x7fff;
  // The shift drops the explicit integer bit, so an infinity's significand 0x8000000000000000
  // becomes zero, while a NaN's 0xc000000000000000 does not.
  return exponent == 0x7fff && (significand << 1) != 0;
}

std::uint64_t withTop(std::uint64_t tag, std::uint32_t top) {
  return (tag & ~X86CompatibilityTag::TOP_MASK) |
         (static_cast<std::uint64_t>(top & 7) << X86CompatibilityTag::TOP_SHIFT);
}

}  // namespace

// The bits are copied first and stored last, so out and tag may be the same object. No case stands
// for nothing pending: a zero field means kind 0, so call this only on a tag whose update is
// outstanding.
void X86CompatibilityTag::applyPendingUpdateToRegisters(X86CompatibilityTag* out, const X86CompatibilityTag& tag,
                                                        std::uint32_t* registers) {
  std::uint64_t bits = tag.bits;
  switch ((bits & PENDING_UPDATE_MASK) >> PENDING_UPDATE_SHIFT) {
    case 0: {  // The x87 top was moved by a run-time routine.
      std::uint32_t top = readRegisterWord(registers, REG_TEMP1) & 7;
      bits = withTop(bits, top);
      bool nan = (bits & F80) ? isExtendedNaN(registers, REG_FP0_80BIT + 4 * top)
                              : isDoubleNaN(readRegister64(registers, REG_FP0 + 2 * top));
      // A NaN leaves the in-use bit as it was; it does not mark the register empty.
      if (!nan) bits |= 1ull << (IN_USE_SHIFT + top);
      break;
    }
    case 1: {  // The x87 environment was reloaded.
      bits = readRegisterWord(registers, REG_FPSF) != 0 ? bits | X87_STACK_FAULT : bits & ~X87_STACK_FAULT;
      bits = withTop(bits, readRegisterWord(registers, REG_FP_STACK_TOP));
      std::uint32_t tagWord = readRegisterWord(registers, REG_FPTAG);
      bits &= ~IN_USE_MASK;
      for (unsigned i = 0; i < 8; ++i) {
        // Each register has two tag bits, and 3 means empty: a tag word of 0x3fff leaves just
        // register 7 in use.
        if (((tagWord >> (2 * i)) & 3) != 3) bits |= 1ull << (IN_USE_SHIFT + i);
      }
      break;
    }
    case 2:  // The direction flag changed.
      bits = (readRegisterWord(registers, REG_DF) & 1) ? bits | DIRECTION : bits & ~DIRECTION;
      break;
    case 3: {  // A segment register was loaded by a run-time routine.
      std::uint32_t named = readRegisterWord(registers, REG_TEMP1);
      // Another id changes no segment state, but the pending field is still cleared at the end.
      if (named < REG_ES || named > REG_GS) break;
      unsigned segment = named - REG_ES;
      std::uint32_t selector = readRegisterWord(registers, named);
      bits = applySegmentLoadToTag(bits, segment, selector, readRegisterWord(registers, REG_TEMP2) != 0);
      if (segment == X86_CS && selector == FLAT_CODE_SELECTOR) writeRegisterWord(registers, REG_CS_BASE, 0);
      if (segment == X86_SS && selector == FLAT_DATA_SELECTOR) writeRegisterWord(registers, REG_SS_BASE, 0);
      break;
    }
  }
  out->bits = bits & ~PENDING_UPDATE_MASK;
}

void X86CompatibilityTag::applyPendingUpdate(X86CompatibilityTag* out, const X86CompatibilityTag& tag,
                                             ThreadContext* context) {
  applyPendingUpdateToRegisters(out, tag, context->registers);
}

std::ostream& operator<<(std::ostream& stream, const X86CompatibilityTag& tag) {
  std::uint64_t bits = tag.bits;
  // The callers pass literal bit positions, which must follow the tag's layout; field(8, 8) of
  // 0x1234 is 0x12.
  auto field = [bits](unsigned low, unsigned width) { return (bits >> low) & ((1ull << width) - 1); };
  // std::hex stays set on a stream, so the caller's format flags are saved here and restored
  // before returning.
  std::ios_base::fmtflags saved = stream.flags();
  stream << std::hex;
  if (field(51, 2) != 0) stream << (field(51, 2) == 2 ? " ogps:t" : " ogps:f");
  stream << (field(50, 1) ? " mmx" : " ");
  stream << (field(6, 1) ? " sse" : " x87");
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
