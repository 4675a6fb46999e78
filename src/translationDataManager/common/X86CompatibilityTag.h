#pragma once

#include <cstdint>
#include <iosfwd>

#include "x86Decoder/X86PrefixCodes.h"

// The machine-state assumptions under which a block of subject code is interpreted or
// translated, as one 64-bit word. A thread keeps its current tag in register words 88
// (bits 63-32) and 89 (bits 31-0).
class X86CompatibilityTag {
 public:
  enum FPFunctionalUnit { X87_UNIT = 0, SSE_UNIT = 1 };

  // Bits and fields of the word.
  static constexpr std::uint64_t STACK16 = 1ull << 0;
  static constexpr std::uint64_t CODE16 = 1ull << 1;
  static constexpr std::uint64_t X87_STACK_FAULT = 1ull << 3;
  static constexpr std::uint64_t DIRECTION = 1ull << 4;
  static constexpr std::uint64_t SINGLE_STEP = 1ull << 5;
  static constexpr std::uint64_t SSE = 1ull << 6;
  static constexpr std::uint64_t F80 = 1ull << 7;
  static constexpr unsigned EXACT_INTEGER_SHIFT = 8;
  static constexpr unsigned PENDING_UPDATE_SHIFT = 16;
  static constexpr std::uint64_t PENDING_UPDATE_MASK = 3ull << PENDING_UPDATE_SHIFT;
  static constexpr unsigned IN_USE_SHIFT = 24;
  static constexpr std::uint64_t IN_USE_MASK = 0xffull << IN_USE_SHIFT;
  // Known constants of the two lazy-flag words.
  static constexpr std::uint64_t TRACKED_CONSTANTS_MASK = 0x3full << 18;
  static constexpr std::uint64_t FSTSW_PENDING = 1ull << 32;
  // The lazy-flag operation carried from one block to the next; 0 when none is pending.
  static constexpr std::uint64_t LAZY_FLAG_HEADER_MASK = 0x7full << 34;
  static constexpr unsigned TOP_SHIFT = 41;
  static constexpr std::uint64_t TOP_MASK = 7ull << TOP_SHIFT;
  static constexpr std::uint64_t ES_BASE = 1ull << 44;
  static constexpr std::uint64_t CS_BASE = 1ull << 45;
  static constexpr std::uint64_t SS_BASE = 1ull << 46;
  static constexpr std::uint64_t DS_BASE = 1ull << 47;
  // A single-step trap is due after the next instruction.
  static constexpr std::uint64_t SINGLE_STEP_TRAP = 1ull << 48;
  static constexpr std::uint64_t EBP_STACK = 1ull << 49;
  static constexpr std::uint64_t MMX = 1ull << 50;
  // The predicate field: 0 undecided, 1 a guarded run-time condition of the instruction at
  // the block's address was false (a division that would fault), 2 it was true. A block
  // entered under 1 or 2 builds that instruction's other path.
  static constexpr unsigned PREDICATE_SHIFT = 51;
  static constexpr std::uint64_t PREDICATE_MASK = 3ull << PREDICATE_SHIFT;
  static constexpr std::uint64_t PREDICATE_FALSE = 1ull << PREDICATE_SHIFT;
  static constexpr std::uint64_t PREDICATE_TRUE = 2ull << PREDICATE_SHIFT;

  // The mask a translation starts from: only these bits may be left uncompared.
  static constexpr std::uint64_t INITIAL_TRANSLATION_MASK = 0x0000F00000000003ull;

  // The initial form: all bits clear but F80, which is set for 80-bit x87 precision.
  X86CompatibilityTag();
  explicit constexpr X86CompatibilityTag(std::uint64_t bits) : bits(bits) {}

  std::uint64_t value() const { return bits; }
  std::uint32_t upperWord() const { return static_cast<std::uint32_t>(bits >> 32); }
  std::uint32_t lowerWord() const { return static_cast<std::uint32_t>(bits); }

  // A block made for this tag with the given mask serves a thread wanting `wanted`
  // exactly when the two agree on every bit not set in the mask.
  bool serves(std::uint64_t mask, const X86CompatibilityTag& wanted) const {
    return (mask | wanted.bits) == (mask | bits);
  }

  bool operator==(const X86CompatibilityTag& other) const { return bits == other.bits; }
  bool operator!=(const X86CompatibilityTag& other) const { return bits != other.bits; }

  // Settling a pending update reads the register file: applyPendingTagUpdate of the
  // machine state (X86CompatibilityTagUpdate.h).

  std::uint64_t bits;
};

// X87_PRECISION_TYPE, a switch of the emulated processor (registered with its other
// switches, X86ProcessorSwitches.h): the precision of x87 arithmetic, 0 "64BIT", 1 "80BIT",
// 2 "64BIT_PLUS". Defined here, beside the initial tag that reads it.
extern std::uint32_t X87_PRECISION_TYPE;

// The low bit of the x87 precision switch: 1 for 80-bit precision.
std::uint32_t initialFPPrecisionSW();

// Text form for diagnostics, every item preceded by one blank, numbers in hexadecimal.
std::ostream& operator<<(std::ostream& stream, const X86CompatibilityTag& tag);

// The flat user code and data selectors of i386 Linux, the only ones assumed to have a
// zero base.
constexpr std::uint32_t FLAT_CODE_SELECTOR = 0x23;
constexpr std::uint32_t FLAT_DATA_SELECTOR = 0x2b;

// The tag rule for a segment register loaded with `selector`, shared by the descriptor
// loader and the settling of a pending update; `segment` is an X86SegmentNumber.
// `defaultSize32` is the descriptor's default-size bit. Returns the new tag.
inline std::uint64_t applySegmentLoadToTag(std::uint64_t tag, unsigned segment, std::uint32_t selector,
                                           bool defaultSize32) {
  switch (segment) {
    case X86_CS:
      if (selector == FLAT_CODE_SELECTOR) return tag & ~(X86CompatibilityTag::CS_BASE | X86CompatibilityTag::CODE16);
      tag |= X86CompatibilityTag::CS_BASE;
      return defaultSize32 ? tag & ~X86CompatibilityTag::CODE16 : tag | X86CompatibilityTag::CODE16;
    case X86_SS:
      if (selector == FLAT_DATA_SELECTOR) return tag & ~(X86CompatibilityTag::SS_BASE | X86CompatibilityTag::STACK16);
      tag |= X86CompatibilityTag::SS_BASE;
      return defaultSize32 ? tag & ~X86CompatibilityTag::STACK16 : tag | X86CompatibilityTag::STACK16;
    case X86_ES:
    case X86_DS: {
      std::uint64_t bit = segment == X86_ES ? X86CompatibilityTag::ES_BASE : X86CompatibilityTag::DS_BASE;
      return selector == FLAT_DATA_SELECTOR ? tag & ~bit : tag | bit;
    }
    default:  // FS and GS have no bit: their bases are always added.
      return tag;
  }
}
