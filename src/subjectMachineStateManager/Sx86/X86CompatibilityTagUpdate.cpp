/*
 * Folds a pending change of x87, direction or segment state from the register file into a
 * compatibility tag. It handles the same kinds as
 * X86CompatibilityTag::applyPendingUpdateToRegisters, with one addition: a segment load can carry
 * a direction change along with it, marked in REG_TEMP3. The scratch registers must still hold
 * what the run-time routine left there, since they name the new top or the loaded segment. The
 * thread-context form simply passes on that thread's registers.
 */
#include "subjectMachineStateManager/Sx86/X86CompatibilityTagUpdate.h"

#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

bool isDoubleNaN(std::uint64_t value) {
  return (value & 0x7ff0000000000000ull) == 0x7ff0000000000000ull && (value & 0x000fffffffffffffull) != 0;
}

// An 80-bit slot: the significand as the first doubleword, sign and exponent in the top
// 16 bits of the second, both in the run byte order.
bool isExtendedNaN(const std::uint32_t* registers, std::uint32_t slot) {
  std::uint64_t significand = readRegister64(registers, slot);
  // After the shift the sign is bit 15; the mask removes it, so negative NaNs are recognised too.
  std::uint32_t exponent = static_cast<std::uint32_t>(readRegister64(registers, slot + 2) >> 48) & 0x7fff;
  return exponent == 0x7fff && (significand << 1) != 0;
}

// The top is cut to three bits, so 9 becomes 1 and cannot spill into the neighbouring tag fields.
std::uint64_t withTop(std::uint64_t tag, std::uint32_t top) {
  return (tag & ~X86CompatibilityTag::TOP_MASK) |
         (static_cast<std::uint64_t>(top & 7) << X86CompatibilityTag::TOP_SHIFT);
}

std::uint64_t directionFromRegisters(std::uint64_t tag, const std::uint32_t* registers) {
  return (readRegisterWord(registers, REG_DF) & 1) ? tag | X86CompatibilityTag::DIRECTION
                                                   : tag & ~X86CompatibilityTag::DIRECTION;
}

}  // namespace

void applyPendingTagUpdateToRegisters(X86CompatibilityTag* out, const X86CompatibilityTag& tag,
                                      std::uint32_t* registers) {
  using Tag = X86CompatibilityTag;
  std::uint64_t bits = tag.bits;
  switch ((bits & Tag::PENDING_UPDATE_MASK) >> Tag::PENDING_UPDATE_SHIFT) {
    case 0: {  // The x87 top was moved by a run-time routine.
      std::uint32_t top = readRegisterWord(registers, REG_TEMP1) & 7;
      bits = withTop(bits, top);
      // Registers lie four words apart in the 80-bit area and two in the double area, so top 3 is
      // read at REG_FP0_80BIT + 12 or REG_FP0 + 6.
      bool nan = (bits & Tag::F80) ? isExtendedNaN(registers, REG_FP0_80BIT + 4 * top)
                                   : isDoubleNaN(readRegister64(registers, REG_FP0 + 2 * top));
      if (!nan) bits |= 1ull << (Tag::IN_USE_SHIFT + top);
      break;
    }
    case 1: {  // The x87 environment was reloaded.
      bits = readRegisterWord(registers, REG_FPSF) != 0 ? bits | Tag::X87_STACK_FAULT : bits & ~Tag::X87_STACK_FAULT;
      bits = withTop(bits, readRegisterWord(registers, REG_FP_STACK_TOP));
      std::uint32_t tagWord = readRegisterWord(registers, REG_FPTAG);
      bits &= ~Tag::IN_USE_MASK;
      for (unsigned i = 0; i < 8; ++i) {
        if (((tagWord >> (2 * i)) & 3) != 3) bits |= 1ull << (Tag::IN_USE_SHIFT + i);
      }
      break;
    }
    case 2:  // The direction flag changed.
      bits = directionFromRegisters(bits, registers);
      break;
    case 3: {  // A segment register was loaded by a run-time routine.
      // This precedes the id check because that check can leave the case early, which would lose
      // the direction change. Resetting the marker keeps a later segment load from taking the
      // direction again.
      if (readRegisterWord(registers, REG_TEMP3) == SETTLE_DIRECTION_TOO) {
        bits = directionFromRegisters(bits, registers);
        writeRegisterWord(registers, REG_TEMP3, 0);
      }
      std::uint32_t named = readRegisterWord(registers, REG_TEMP1);
      if (named < REG_ES || named > REG_GS) break;
      unsigned segment = named - REG_ES;
      std::uint32_t selector = readRegisterWord(registers, named);
      bits = applySegmentLoadToTag(bits, segment, selector, readRegisterWord(registers, REG_TEMP2) != 0);
      // The base word is set to zero only for the flat selector; with another selector this
      // function leaves it as it found it.
      if (segment == X86_CS && selector == FLAT_CODE_SELECTOR) writeRegisterWord(registers, REG_CS_BASE, 0);
      if (segment == X86_SS && selector == FLAT_DATA_SELECTOR) writeRegisterWord(registers, REG_SS_BASE, 0);
      break;
    }
  }
  // The field is cleared on each path, including a rejected segment id, so the result no longer
  // carries the request.
  out->bits = bits & ~Tag::PENDING_UPDATE_MASK;
}

void applyPendingTagUpdate(X86CompatibilityTag* out, const X86CompatibilityTag& tag, ThreadContext* context) {
  applyPendingTagUpdateToRegisters(out, tag, context->registers);
}
