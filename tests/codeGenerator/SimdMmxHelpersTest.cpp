// The MMX run-time helpers on their slots: each against the instruction's vectors in the
// natural register-file order and byte-swapped, the byte order of a slot, and the mode
// words other than 2 read as natural.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "codeGenerator/Sx86-Tppc/SimdMmxHelpers.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

namespace {

// The helper slots' RegisterIDs.
constexpr std::uint32_t MMXRES = 140, MMXOP0 = 144, MMXOP1 = 148;

// Memory standing in for a thread's register file. Slots are indices of 32-bit words, four words
// apart, and an MMX value fills the first two.
struct RegisterFile {
  alignas(16) std::uint32_t words[512] = {};
  // Holds only as long as the helpers find the register file at the start of the context and stay
  // within these 2048 bytes.
  ThreadContext* context() { return reinterpret_cast<ThreadContext*>(words); }
  // Stores the value in the byte order the current swapMode asks for, so the mode must be set
  // before the first call.
  void set(std::uint32_t slot, std::uint64_t value) {
    const std::uint64_t stored = swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap64(value) : value;
    std::memcpy(&words[slot], &stored, sizeof stored);
  }
  // The inverse of set, valid only under the mode the slot was written in.
  std::uint64_t get(std::uint32_t slot) const {
    std::uint64_t stored;
    std::memcpy(&stored, &words[slot], sizeof stored);
    return swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap64(stored) : stored;
  }
};

// One vector: a goes to the first operand slot, b to the second, and expected is compared with the
// result slot.
struct Case {
  const char* name;
  void (*helper)(ThreadContext*);
  std::uint64_t a, b, expected;
  // Comes last so that the other rows can leave it out; in the PINSRW row it is the sixth value,
  // after expected.
  std::uint64_t d = 0;  // mmxres on entry (PINSRW's destination)
};

// Rows sit at the edges of each rule. A count from a register is taken whole, so 2^32 + 1 clears
// PSRLQ's result and fills PSRAW's words with their signs, while an immediate counts by its low
// byte: 0x101 shifts by 1, 0x120 by 32. PINSRW and PEXTRW use the low two bits of b, so 7 means
// word 3 and 6 means word 2, counted from the least significant. PMADDWD of 0x8000 gives 2^30 +
// 2^30 = 0x80000000, which wraps to a negative. PAVGB rounds up: (0 + 1 + 1) / 2 = 1. PSADBW sums
// 8 * 255 = 0x7F8.
const Case CASES[] = {
    {"PSRLQ by 63", &simd_MmxPsrlq, 0x8000000000000000, 63, 1},
    {"PSRLQ by 64", &simd_MmxPsrlq, 0x8000000000000000, 64, 0},
    {"PSRLQ by 2^32 + 1", &simd_MmxPsrlq, 0x8000000000000000, 0x100000001, 0},
    {"PSRLQ imm 0x101 shifts by 1", &simd_MmxPsrlqImm, 0x8000000000000000, 0x101, 0x4000000000000000},
    {"PSRAW by 16", &simd_MmxPsraw, 0x8000FFFF7FFF0001, 16, 0xFFFFFFFF00000000},
    {"PSRAW by 2^32 + 1", &simd_MmxPsraw, 0x8000FFFF7FFF0001, 0x100000001, 0xFFFFFFFF00000000},
    {"PSRAW imm 0x1F", &simd_MmxPsrawImm, 0x8000FFFF7FFF0001, 0x1F, 0xFFFFFFFF00000000},
    {"PSRAD by 32", &simd_MmxPsrad, 0x800000007FFFFFFF, 32, 0xFFFFFFFF00000000},
    {"PSLLW by 0", &simd_MmxPsllw, 0x123456789ABCDEF0, 0, 0x123456789ABCDEF0},
    {"PSLLW by 16", &simd_MmxPsllw, 0x123456789ABCDEF0, 16, 0},
    {"PSLLD imm 0x120 ignores the upper bits, 0x20", &simd_MmxPslldImm, 0x0000000100000001, 0x120, 0},
    {"PSLLQ by 4", &simd_MmxPsllq, 0x0123456789ABCDEF, 4, 0x123456789ABCDEF0},
    {"PSRLW imm 4", &simd_MmxPsrlwImm, 0x8000FFFF00F01234, 4, 0x08000FFF000F0123},
    {"PSRLD by 4", &simd_MmxPsrld, 0x8000000000000010, 4, 0x0800000000000001},
    {"PSLLWIMM 4", &simd_MmxPsllwImm, 0x1234567890ABCDEF, 4, 0x234067800AB0DEF0},
    {"PSRADIMM 4", &simd_MmxPsradImm, 0x800000007FFFFFF0, 4, 0xF800000007FFFFFF},
    {"PSLLQIMM 63", &simd_MmxPsllqImm, 1, 63, 0x8000000000000000},
    {"PSRLDIMM 31", &simd_MmxPsrldImm, 0x8000000080000000, 31, 0x0000000100000001},
    {"PSLLD by 31", &simd_MmxPslld, 0x0000000300000001, 31, 0x8000000080000000},
    {"PACKUSWB 0xFF80 and 0x0100", &simd_MmxPackuswb, 0x01000000FF80007F, 0, 0x00000000FF00007F},
    {"PACKSSWB 0x0080 and 0xFF00", &simd_MmxPacksswb, 0x0000FF0000800001, 0x7FFF8000FF800080, 0x7F80807F00807F01},
    {"PACKSSDW", &simd_MmxPackssdw, 0xFFFF000000012345, 0x8000000000000001, 0x8000000180007FFF},
    {"PMADDWD of 0x8000", &simd_MmxPmaddwd, 0x8000800080008000, 0x8000800080008000, 0x8000000080000000},
    {"PMADDWD", &simd_MmxPmaddwd, 0x0001000200030004, 0x0005000600070008, 0x0000001100000035},
    {"PINSRW b = 7 replaces word 3", &simd_MmxPinsrw, 0xFFFF9999, 7, 0x9999222233334444, 0x1111222233334444},
    {"PEXTRW b = 6 takes word 2", &simd_MmxPextrw, 0x1111222233334444, 6, 0x2222},
    {"PMOVMSKB", &simd_MmxPmovmskb, 0x80000000000000FF, 0xFFFFFFFFFFFFFFFF, 0x81},
    {"PMOVMSKB all signs", &simd_MmxPmovmskb, 0x8080808080808080, 0, 0xFF},
    {"PAVGB of 0xFF", &simd_MmxPavgb, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF},
    {"PAVGB of 0 and 1", &simd_MmxPavgb, 0, 0x0101010101010101, 0x0101010101010101},
    {"PAVGW", &simd_MmxPavgw, 0xFFFF000000010002, 0xFFFF000100020002, 0xFFFF000100020002},
    {"PADDSB", &simd_MmxPaddsb, 0x807F, 0xFF01, 0x807F},
    {"PADDSW", &simd_MmxPaddsw, 0x80007FFF, 0xFFFF0001, 0x80007FFF},
    {"PADDUSB", &simd_MmxPaddusb, 0xC8, 0x64, 0xFF},
    {"PADDUSW", &simd_MmxPaddusw, 0xFFF0, 0x0020, 0xFFFF},
    {"PADDB wraps", &simd_MmxPaddb, 0xC8, 0x64, 0x2C},
    {"PADDW", &simd_MmxPaddw, 0xFFFF0001, 0x00010001, 0x00000002},
    {"PADDD", &simd_MmxPaddd, 0xFFFFFFFF00000001, 0x0000000100000001, 0x0000000000000002},
    {"PADDQ", &simd_MmxPaddq, 0xFFFFFFFF, 1, 0x100000000},
    {"PSUBB", &simd_MmxPsubb, 0x05, 0x07, 0xFE},
    {"PSUBW", &simd_MmxPsubw, 0x0005, 0x0007, 0xFFFE},
    {"PSUBD", &simd_MmxPsubd, 0x5, 0x7, 0xFFFFFFFE},
    {"PSUBQ", &simd_MmxPsubq, 0, 1, 0xFFFFFFFFFFFFFFFF},
    {"PSUBSB", &simd_MmxPsubsb, 0x807F, 0x01FF, 0x807F},
    {"PSUBSW", &simd_MmxPsubsw, 0x8000, 0x0001, 0x8000},
    {"PSUBUSB", &simd_MmxPsubusb, 0x0105, 0x0207, 0},
    {"PSUBUSW 1 - 2", &simd_MmxPsubusw, 0x0001, 0x0002, 0},
    {"PMINUB", &simd_MmxPminub, 0x80FF, 0x7F01, 0x7F01},
    {"PMAXUB", &simd_MmxPmaxub, 0x80FF, 0x7F01, 0x80FF},
    {"PMINSW", &simd_MmxPminsw, 0x80000001, 0x7FFF0002, 0x80000001},
    {"PMAXSW", &simd_MmxPmaxsw, 0x80000001, 0x7FFF0002, 0x7FFF0002},
    {"PMULLW", &simd_MmxPmullw, 0x0003FFFF00021234, 0x0005000280000010, 0x000FFFFE00002340},
    {"PMULHW of 0x8000", &simd_MmxPmulhw, 0x8000, 0x8000, 0x4000},
    {"PMULHUW of 0xFFFF", &simd_MmxPmulhuw, 0xFFFF, 0xFFFF, 0xFFFE},
    {"PMULUDQ", &simd_MmxPmuludq, 0x12345678FFFFFFFF, 0x9ABCDEF0FFFFFFFF, 0xFFFFFFFE00000001},
    {"PSADBW", &simd_MmxPsadbw, 0xFFFFFFFFFFFFFFFF, 0, 0x7F8},
    {"PCMPEQB", &simd_MmxPcmpeqb, 0x0102, 0x0302, 0xFFFFFFFFFFFF00FF},
    {"PCMPEQW", &simd_MmxPcmpeqw, 0x0001, 0x0002, 0xFFFFFFFFFFFF0000},
    {"PCMPEQD", &simd_MmxPcmpeqd, 1, 1, 0xFFFFFFFFFFFFFFFF},
    {"PCMPGTB", &simd_MmxPcmpgtb, 0x0180, 0x8001, 0xFF00},
    {"PCMPGTW", &simd_MmxPcmpgtw, 0x00018000, 0x80000001, 0xFFFF0000},
    {"PCMPGTD", &simd_MmxPcmpgtd, 0x80000000, 1, 0},
    {"PAND", &simd_MmxPand, 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0x0F000F000F000F00},
    {"PANDN of all ones", &simd_MmxPandn, 0xFFFFFFFFFFFFFFFF, 0x123456789ABCDEF0, 0},
    {"PANDN", &simd_MmxPandn, 0xFF00FF00FF00FF00, 0x0FF00FF00FF00FF0, 0x00F000F000F000F0},
    {"POR", &simd_MmxPor, 0xFF00, 0x00F0, 0xFFF0},
    {"PXOR", &simd_MmxPxor, 0xFF00, 0x0FF0, 0xF0F0},
    {"PUNPCKLBW", &simd_MmxPunpcklbw, 0x0706050403020100, 0x1716151413121110, 0x1303120211011000},
    {"PUNPCKHBW", &simd_MmxPunpckhbw, 0x0706050403020100, 0x1716151413121110, 0x1707160615051404},
    {"PUNPCKLWD", &simd_MmxPunpcklwd, 0x0706050403020100, 0x1716151413121110, 0x1312030211100100},
    {"PUNPCKHWD", &simd_MmxPunpckhwd, 0x0706050403020100, 0x1716151413121110, 0x1716070615140504},
    {"PUNPCKLDQ", &simd_MmxPunpckldq, 0x0706050403020100, 0x1716151413121110, 0x1312111003020100},
    {"PUNPCKHDQ", &simd_MmxPunpckhdq, 0x0706050403020100, 0x1716151413121110, 0x1716151407060504},
    {"PSHUFW 0x1B reverses", &simd_MmxPshufw, 0x4444333322221111, 0x1B, 0x1111222233334444},
    {"PSHUFW 0 repeats word 0", &simd_MmxPshufw, 0x4444333322221111, 0x100, 0x1111111111111111},
};

// The parameter is the value swapMode takes for the whole run of the table.
class SimdMmxHelpers : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SimdMmxHelpers, everyHelperGivesTheInstructionsResult) {
  // Must precede the slot accesses below, since both RegisterFile and the helpers go by swapMode.
  ScopedLink<std::uint32_t> mode(swapMode, GetParam());
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    // A fresh, zeroed file for each row, so that no result carries over to the next.
    RegisterFile file;
    file.set(MMXOP0, c.a);
    file.set(MMXOP1, c.b);
    // Written for every row: for most it is 0, and PINSRW needs its old words here because it
    // replaces just one of them.
    file.set(MMXRES, c.d);
    // Marks words beyond the 64-bit values, one behind the first operand and one behind the
    // result; a helper that stored all 16 bytes of a slot would wipe the latter.
    file.words[MMXOP0 + 2] = file.words[MMXRES + 3] = 0x5A5A5A5A;
    c.helper(file.context());
    EXPECT_EQ(file.get(MMXRES), c.expected) << std::hex << file.get(MMXRES);
    // Also catches a helper that swaps an operand in place and leaves it swapped.
    EXPECT_EQ(file.get(MMXOP0), c.a) << "the operands are left as they were";
    EXPECT_EQ(file.words[MMXOP0 + 2], 0x5A5A5A5Au) << "the third and fourth words are not touched";
    EXPECT_EQ(file.words[MMXRES + 3], 0x5A5A5A5Au);
  }
}

// Runs the table once per byte order. The lambda names the runs, so a failure tells which order
// broke.
INSTANTIATE_TEST_SUITE_P(RegisterFileMode, SimdMmxHelpers, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED),
                         [](const ::testing::TestParamInfo<std::uint32_t>& info) {
                           return info.param == SWAP_MODE_SWAPPED ? "swapped" : "natural";
                         });

// A slot holding 01 ... 08 (lowest address first) reads with byte 0 = 01 byte-swapped and 08
// otherwise; the word taken is stored in the order read. Mode words 0 and 3 are natural.
TEST(SimdMmxHelperSlots, theModeWordDecidesTheByteOrderOfEverySlot) {
  const struct {
    std::uint32_t mode;
    std::uint8_t stored[2];
  } modes[] = {{SWAP_MODE_SWAPPED, {0x01, 0x02}}, {SWAP_MODE_NATURAL, {0x00, 0x00}}, {0, {0x00, 0x00}}, {3, {0x00, 0x00}}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    ScopedLink<std::uint32_t> mode(swapMode, m.mode);
    RegisterFile file;
    const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Written as raw bytes and not through set, which would apply the same swap as the helper and
    // so hide a wrong byte order.
    std::memcpy(&file.words[MMXOP0], bytes, sizeof bytes);
    // A zero selector picks word 0, the least significant one; zero reads the same in either
    // order.
    std::memset(&file.words[MMXOP1], 0, 8);
    simd_MmxPextrw(file.context());
    std::uint8_t result[8];
    std::memcpy(result, &file.words[MMXRES], sizeof result);
    // Swapped, the lowest address is the least significant byte, so word 0 is made of 01 and 02
    // and reads 0x0201. Zero-extended and stored in the same order, it puts 01 and 02 first again.
    if (m.mode == SWAP_MODE_SWAPPED) {
      const std::uint8_t expected[8] = {0x01, 0x02, 0, 0, 0, 0, 0, 0};
      EXPECT_EQ(0, std::memcmp(result, expected, 8)) << "0x0201, least significant byte first";
    } else {
      // In natural order word 0 is the last two bytes, 07 and 08, and the result's nonzero bytes
      // end up at the end of the slot. Modes 0 and 3 take this branch too, so a helper that
      // swapped for anything but the natural mode word would fail here.
      const std::uint8_t expected[8] = {0, 0, 0, 0, 0, 0, 0x07, 0x08};
      EXPECT_EQ(0, std::memcmp(result, expected, 8)) << "0x0708, most significant byte first";
    }
  }
}

}  // namespace
