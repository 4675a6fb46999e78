// The lazy flag state that translated code keeps instead of the six arithmetic flags: the
// operation that last set them, its size and its operands. The state crosses from block to
// block in the compatibility tag (a 5-bit lazy code, a pending increment field, operand
// sources and two x87 bits) and in a few register words (lazy0-lazy2, lazyinc and the
// lazy x87 compare operands).
#pragma once

#include <cstdint>

#include "translationDataManager/common/X86CompatibilityTag.h"

// The operation kinds. 0-23 carry an operand size of 8, 16 or 32 bits; 32-46 have none.
namespace lazykind {
constexpr std::uint32_t SUB = 0;
constexpr std::uint32_t ADD = 1;
constexpr std::uint32_t AND = 2;
constexpr std::uint32_t OR = 3;
constexpr std::uint32_t XOR = 4;
constexpr std::uint32_t ADC = 5;
constexpr std::uint32_t SBB = 6;
constexpr std::uint32_t INC = 7;
constexpr std::uint32_t DEC = 8;
constexpr std::uint32_t SHL = 9;
constexpr std::uint32_t SHLD = 10;
constexpr std::uint32_t SHR = 11;
constexpr std::uint32_t SHRD = 12;
constexpr std::uint32_t SAR = 13;
constexpr std::uint32_t ROL = 14;
constexpr std::uint32_t RCL = 15;
constexpr std::uint32_t ROR = 16;
constexpr std::uint32_t RCR = 17;
constexpr std::uint32_t MUL = 18;
constexpr std::uint32_t IMUL = 19;
constexpr std::uint32_t BTS = 20;
constexpr std::uint32_t SHL1 = 21;
constexpr std::uint32_t BSC = 22;
constexpr std::uint32_t NEG = 23;
constexpr std::uint32_t RECTIFIED = 32;
constexpr std::uint32_t CLR = 33;
constexpr std::uint32_t SAHF = 35;
constexpr std::uint32_t AAA = 36;
constexpr std::uint32_t AAS = 37;
constexpr std::uint32_t AAD = 38;
constexpr std::uint32_t AAM = 39;
constexpr std::uint32_t DAA = 40;
constexpr std::uint32_t DAS = 41;
constexpr std::uint32_t CLC = 42;
constexpr std::uint32_t CMC = 43;
constexpr std::uint32_t STC = 44;
constexpr std::uint32_t FCOMI = 45;
constexpr std::uint32_t ARPL = 46;
constexpr std::uint32_t COUNT = 47;
// The first kind without a size.
constexpr std::uint32_t SIZELESS = 32;
}  // namespace lazykind

// The flags in the order of their register words (word 24 + id) and their EFLAGS bits.
enum X86FlagId : std::uint32_t {
  FLAG_OF = 0,
  FLAG_SF = 1,
  FLAG_ZF = 2,
  FLAG_AF = 3,
  FLAG_PF = 4,
  FLAG_CF = 5,
  FLAG_ID = 6,
  FLAG_AC = 7,
  FLAG_DF = 8,
};
constexpr std::uint32_t ARITHMETIC_FLAG_COUNT = 6;
constexpr std::uint32_t EFLAGS_POSITION[] = {11, 7, 6, 4, 2, 0, 21, 18, 10};

// The lazy state's bits in the compatibility tag.
namespace lazytag {
constexpr unsigned B_SOURCE_SHIFT = 18;
constexpr unsigned A_SOURCE_SHIFT = 21;
constexpr std::uint64_t SOURCES_MASK = X86CompatibilityTag::TRACKED_CONSTANTS_MASK;
constexpr std::uint64_t FSTSW_PENDING = X86CompatibilityTag::FSTSW_PENDING;
constexpr std::uint64_t X87_COMPARE_PENDING = std::uint64_t{1} << 33;
// The 7-bit lazy field: the code in its bits 6-2, the pending increment field in 1-0.
constexpr unsigned FIELD_SHIFT = 34;
constexpr std::uint64_t FIELD_MASK = X86CompatibilityTag::LAZY_FLAG_HEADER_MASK;
constexpr unsigned CODE_SHIFT = 36;
constexpr std::uint64_t PENDING_MASK = std::uint64_t{3} << FIELD_SHIFT;
constexpr std::uint64_t PENDING_DECREMENT = std::uint64_t{1} << FIELD_SHIFT;
constexpr std::uint32_t PENDING_INC = 2;
constexpr std::uint32_t PENDING_DEC = 3;
// Operand sources: A in lazy0, A the high byte of the x87 status word, B equal to A, B in
// lazy1; B sources below 6 are the constants -1 to 4.
constexpr std::uint32_t A_IN_LAZY0 = 4;
constexpr std::uint32_t A_STATUS_HIGH = 5;
constexpr std::uint32_t B_EQUALS_A = 6;
constexpr std::uint32_t B_IN_LAZY1 = 7;

inline std::uint32_t lazyField(std::uint64_t tag) { return std::uint32_t((tag & FIELD_MASK) >> FIELD_SHIFT); }
inline std::uint32_t lazyCode(std::uint64_t tag) { return lazyField(tag) >> 2; }
inline std::uint32_t aSource(std::uint64_t tag) { return std::uint32_t(tag >> A_SOURCE_SHIFT) & 7; }
inline std::uint32_t bSource(std::uint64_t tag) { return std::uint32_t(tag >> B_SOURCE_SHIFT) & 7; }
inline std::uint64_t withLazyField(std::uint64_t tag, std::uint32_t field) {
  return (tag & ~FIELD_MASK) | (std::uint64_t{field & 0x7F} << FIELD_SHIFT);
}
}  // namespace lazytag

class X86LazyState {
 public:
  // A header: the operation number in bits 6-2, the size code in bits 1-0 (0, 1, 2 for 8,
  // 16, 32 bits; 3 for a kind without a size, whose number is 32 + the operation number).
  typedef std::uint32_t FlagSettingOperationSize;
  typedef std::uint32_t X86SizeType;

  static constexpr std::uint32_t NO_SIZE = 3;
  static constexpr FlagSettingOperationSize RECTIFIED_HEADER = 3;
  static constexpr unsigned CARRIER_SHIFT = 25;

  // The size in bits of a header's size code; size code 3 is an internal error.
  static X86SizeType getSizeTypeFromHeader(const FlagSettingOperationSize& header);
  // The size code of a size in bits; any size but 8, 16 and 32 is an internal error.
  static FlagSettingOperationSize getHeaderFromSizeType(const X86SizeType& size);

  // The header of a kind with its size (the size is not read for a sizeless kind).
  static FlagSettingOperationSize headerOf(std::uint32_t kind, std::uint32_t size);
  // The kind a header stands for.
  static std::uint32_t kindOf(FlagSettingOperationSize header) {
    return (header & 3) == NO_SIZE ? lazykind::SIZELESS + (header >> 2) : header >> 2;
  }
  // The header a tag's lazy code stands for.
  static FlagSettingOperationSize headerOfCode(std::uint32_t code);
};

// The 32 headers the tag can carry, indexed by lazy code, each in bits 31-25 of its word.
extern const std::uint32_t lazyHeaderCodes[32];
// The lazy code of each of the 128 headers: 0 (rectified) for a header outside the table.
// Built at static initialisation.
extern const std::uint8_t* const lazyHeaderCodeOf;
