/*
 * Runs single AltiVec instructions through the interpreter and compares the resulting image byte
 * by byte. A test builds a TargetImage, writes an instruction word, the vector registers and,
 * where they matter, CR, MSR or VSCR, then calls runOne and reads the same image back. Interpreter
 * objects live for one instruction, so whatever carries over between instructions does so through
 * the image. The load and store cases also need TwoPages, whose page map entries decide whether an
 * access is allowed. The death tests expect the process to exit with a message.
 */
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TargetImage.h"
#include "TwoPages.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"

// The vector instructions' edge cases, on images: the loads and stores over pages A and B,
// the register instructions over given sources, the VSCR through saturation and its moves,
// and the internal errors.

namespace {

using ppctest::TargetImage;
using ppctest::TwoPages;
using ppctest::runOne;

// A vector register in storage order: index 0 is the byte at the lowest address, whatever element
// size the instruction works on.
typedef std::array<unsigned char, 16> Bytes;

Bytes vectorOf(TargetImage& image, unsigned n) {
  Bytes bytes;
  std::memcpy(bytes.data(), image.vectors.vrregs[n], 16);
  return bytes;
}

void setVector(TargetImage& image, unsigned n, const Bytes& bytes) { std::memcpy(image.vectors.vrregs[n], bytes.data(), 16); }

// Takes the whole 16 bytes, not just the status word, so that tests can also see what happens to
// the 96 bits before it.
Bytes vscrQuadword(TargetImage& image) {
  Bytes bytes;
  std::memcpy(bytes.data(), &image.vectors.vscr, 16);
  return bytes;
}

void setVscr(TargetImage& image, std::uint32_t vscr) {
  // The status word goes into the last four bytes, most significant first, and the other twelve
  // are cleared. NJ, 0x10000, thus lands as 1 in byte 13 and SAT as 1 in byte 15.
  const Bytes bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(vscr >> 24),
                       static_cast<unsigned char>(vscr >> 16), static_cast<unsigned char>(vscr >> 8),
                       static_cast<unsigned char>(vscr)};
  std::memcpy(&image.vectors.vscr, bytes.data(), 16);
}

// first, first + step, ... as 16 bytes.
Bytes counting(unsigned first, int step = 1) {
  Bytes bytes;
  // The sum is signed so that a step of -1 works: counting(15, -1) gives 0F, 0E, down to 00.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(static_cast<int>(first) + step * i);
  return bytes;
}

Bytes filled(unsigned char byte) {
  Bytes bytes;
  bytes.fill(byte);
  return bytes;
}

// Four big-endian words.
Bytes words(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  Bytes bytes;
  const std::uint32_t all[] = {a, b, c, d};
  // Byte i comes from word i / 4, highest byte first. For i = 5 that is the second word shifted
  // right by 16, so 0x55667788 gives 0x66.
  for (unsigned i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(all[i / 4] >> (24 - 8 * (i % 4)));
  return bytes;
}

constexpr std::uint32_t A = TwoPages::A, B = TwoPages::B;
// Masks within the 32-bit VSCR word: SAT stays set once an instruction has saturated, and NJ makes
// float operations treat denormals as zero.
constexpr std::uint32_t SAT = 1, NJ = 0x10000;

// The preparation loads the processor's VSCR from the image where the processor has
// AltiVec, as this one has.
class PPCTargetInterpreterVector : public ::testing::Test {
 protected:
  void SetUp() override { hostHasAltivec = true; }
};

// The loads and stores: v3 starts as EE..EE (the store's source as given); bytes are placed
// at `at` first; -1 in `expected` is a byte not looked at.
TEST_F(PPCTargetInterpreterVector, MemoryEdgeCases) {
  struct Case {
    const char* name;
    std::uint32_t word;
    bool littleEndian;
    // RA is 0 in these encodings and reads as zero, so r4 alone is the effective address.
    std::uint64_t r4;
    bool bUnmapped;
    bool bReadOnly;
    std::uint32_t at;
    std::vector<unsigned char> bytes;
    Bytes source;
    // The stop code from runOne: 0 when the instruction completed, 2 for the access to an unmapped
    // page, 3 for the store to a read-only one.
    std::uint32_t result;
    std::array<int, 16> expected;          // v3 afterwards
    std::vector<unsigned char> stored;     // the bytes at `at` afterwards (when not empty)
  };
  const Bytes ee = filled(0xEE);
  auto exactly = [](const Bytes& bytes) {
    std::array<int, 16> out;
    for (unsigned i = 0; i < 16; ++i) out[i] = bytes[i];
    return out;
  };
  // For the element loads, which define only the bytes they load; the rest of the register stays
  // -1 and is skipped.
  auto only = [](unsigned from, std::vector<int> bytes) {
    std::array<int, 16> out;
    out.fill(-1);
    for (unsigned i = 0; i < bytes.size(); ++i) out[from + i] = bytes[i];
    return out;
  };
  const Bytes zeroToFifteen = counting(0);
  const std::vector<unsigned char> zeroToF(zeroToFifteen.begin(), zeroToFifteen.end());
  // Alignment drops the low address bits: B - 9 is offset 4087 of A, and lvx reads offsets 4080 to
  // 4095, never reaching B. Those low bits also choose the register bytes: stvebx at A + 0x85
  // stores byte 5, 0x45. In little-endian mode the positions are mirrored, so a word at offset 4
  // fills bytes 11 down to 8. lvsl and lvsr only compute from the address: for 3 they start at 3
  // and at 16 - 3 = 0x0D.
  const Case cases[] = {
      {"lvx at page offset 4087 checks and loads the aligned 16 bytes, B unmapped", ppcLvx(3, 0, 4), false, B - 9,
       true, false, B - 16, zeroToF, ee, 0, exactly(counting(0)), {}},
      {"lvx on an unmapped page is refused and VD kept", ppcLvx(3, 0, 4), false, B + 7, true, false, B, {}, ee, 2,
       exactly(ee), {}},
      {"lvehx at an odd address checks the halfword at EA - 1, B unmapped", ppcLvehx(3, 0, 4), false, B - 1, true,
       false, B - 2, {0xAB, 0xCD}, ee, 0, only(14, {0xAB, 0xCD}), {}},
      {"lvewx places its word by the address", ppcLvewx(3, 0, 4), false, A + 0x26, false, false, A + 0x24,
       {0x11, 0x22, 0x33, 0x44}, ee, 0, only(4, {0x11, 0x22, 0x33, 0x44}), {}},
      {"little-endian lvx of 00..0F gives 0F..00", ppcLvx(3, 0, 4), true, A + 32, false, false, A + 32, zeroToF, ee,
       0, exactly(counting(15, -1)), {}},
      {"little-endian stvx of 0F..00 stores 00..0F", ppcStvx(3, 0, 4), true, A + 48, false, false, A + 48, {},
       counting(15, -1), 0, exactly(counting(15, -1)), zeroToF},
      {"little-endian lvewx at offset 4 places the word reversed at bytes 8 to 11", ppcLvewx(3, 0, 4), true, A + 68,
       false, false, A + 68, {0x11, 0x22, 0x33, 0x44}, ee, 0, only(8, {0x44, 0x33, 0x22, 0x11}), {}},
      {"stvx onto a read-only page is refused and writes nothing", ppcStvx(3, 0, 4), false, B + 16, false, true,
       B + 16, {9, 9, 9, 9}, counting(0), 3, exactly(counting(0)), {9, 9, 9, 9}},
      {"stvebx stores the one byte its address selects", ppcStvebx(3, 0, 4), false, A + 0x85, false, false, A + 0x84,
       {9, 9, 9}, counting(0x40), 0, exactly(counting(0x40)), {9, 0x45, 9}},
      {"stvehx at an odd address stores the halfword at EA - 1", ppcStvehx(3, 0, 4), false, A + 0x93, false, false,
       A + 0x90, {9, 9, 9, 9, 9}, counting(0x40), 0, exactly(counting(0x40)), {9, 9, 0x42, 0x43, 9}},
      {"lvsl with EA & 15 = 3, on an unmapped page", ppcLvsl(3, 0, 4), false, B + 3, true, false, B, {}, ee, 0,
       exactly(counting(3)), {}},
      {"lvsr with EA & 15 = 3", ppcLvsr(3, 0, 4), false, A + 3, false, false, A, {}, ee, 0, exactly(counting(0x0D)),
       {}},
      {"lvsr with EA & 15 = 0", ppcLvsr(3, 0, 4), false, A + 16, false, false, A, {}, ee, 0, exactly(counting(0x10)),
       {}},
  };
  for (const Case& c : cases) {
    TwoPages pages;
    // The address given to mmap is only a hint, and the cases' fixed addresses mean nothing if the
    // pages landed elsewhere.
    ASSERT_TRUE(pages.inPlace());
    if (!c.bytes.empty()) std::memcpy(pages.at(c.at), c.bytes.data(), c.bytes.size());
    // This and the next line change only the page map entry. The host memory stays readable and
    // writable, so a refusal comes from the interpreter's own check, and the bytes of a refused
    // store can still be read below.
    if (c.bUnmapped) pages.release(B);
    if (c.bReadOnly) pages.hold(B, false);
    TargetImage image;
    // Little-endian mode fetches instructions byte-reversed, so the word is stored swapped to
    // decode as the intended one. The lowest MSR bit selects that mode.
    image.setWord(c.littleEndian ? __builtin_bswap32(c.word) : c.word);
    if (c.littleEndian) image.msr() = 1;
    image.gpr(4) = c.r4;
    setVector(image, 3, c.source);
    EXPECT_EQ(runOne(image), c.result) << c.name;
    // A refused access must leave the address on the same instruction; only a completed one moves
    // on by 4.
    EXPECT_EQ(image.state.getNip(), image.codeAddress() + (c.result == 0 ? 4 : 0)) << c.name;
    const Bytes v3 = vectorOf(image, 3);
    for (unsigned i = 0; i < 16; ++i) {
      if (c.expected[i] >= 0) EXPECT_EQ(v3[i], c.expected[i]) << c.name << ", byte " << i;
    }
    for (unsigned i = 0; i < c.stored.size(); ++i) EXPECT_EQ(*pages.at(c.at + i), c.stored[i]) << c.name << ", byte " << i;
  }
}

// The register instructions: v1 and v2 the sources (v4 the third), v3 the target; CR starts
// 0x12345678 (CR6 7).
TEST_F(PPCTargetInterpreterVector, RegisterEdgeCases) {
  struct Case {
    const char* name;
    std::uint32_t word;
    Bytes v1, v2;
    std::uint32_t vscr;
    Bytes expected;
    std::uint64_t cr;
  };
  // CR6 is the second hex digit from the right, so 0x12345688 means CR6 became 8 and the other
  // seven fields were kept. The initial 7 is none of the expected results 8, 2 and 0, so a compare
  // that failed to write CR6 would show.
  const std::uint64_t CR = 0x12345678;
  const Bytes some = counting(0x20);
  Bytes partly = some;
  // One differing byte, 0x27 against 0x26, makes the compare neither all true nor all false, which
  // is the CR6 = 0 case.
  partly[7] ^= 1;
  const float nan = __builtin_nanf("");
  std::uint32_t nanBits;
  std::memcpy(&nanBits, &nan, 4);
  // Some expected values worked out: the 5-bit field 0x10 is -16, hence F0 in every byte. vsldoi
  // by 15 takes 2F from VA, then 60 to 6E from VB. For vcmpbfp, 2.0 against the bound 2.0 still
  // counts as within, while a NaN fails both bounds and sets the top two bits, 0xC0000000.
  const Case cases[] = {
      {"vspltisb with the field 0x10", ppcVspltisb(3, -16), some, some, 0, filled(0xF0), CR},
      {"vspltish with the field 0x0F", ppcVspltish(3, 15), some, some, 0, words(0x000F000F, 0x000F000F, 0x000F000F, 0x000F000F), CR},
      {"vsplth with UIMM 7 copies the last halfword", ppcVsplth(3, 2, 7), some, counting(0x60), 0,
       words(0x6E6F6E6F, 0x6E6F6E6F, 0x6E6F6E6F, 0x6E6F6E6F), CR},
      {"vsldoi with SHB 0 gives VA", ppcVsldoi(3, 1, 2, 0), some, counting(0x60), 0, some, CR},
      {"vsldoi with SHB 15: the last byte of VA, then VB", ppcVsldoi(3, 1, 2, 15), some, counting(0x60), 0,
       [] { Bytes b = counting(0x5F); b[0] = 0x2F; return b; }(), CR},
      {"vcmpequb. of equal registers sets CR6 to 8", ppcVcmpequbDot(3, 1, 2), some, some, 0, filled(0xFF), 0x12345688},
      {"vcmpequb. of registers differing in every byte sets CR6 to 2", ppcVcmpequbDot(3, 1, 2), some,
       counting(0x80), 0, filled(0), 0x12345628},
      {"vcmpequb. of registers differing in some bytes sets CR6 to 0", ppcVcmpequbDot(3, 1, 2), some, partly, 0,
       [] { Bytes b = filled(0xFF); b[7] = 0; return b; }(), 0x12345608},
      {"vcmpequb leaves CR alone", ppcVcmpequb(3, 1, 2), some, some, 0, filled(0xFF), CR},
      {"vcmpbfp. within bounds sets CR6 to 2", ppcVcmpbfpDot(3, 1, 2), words(0x3F800000, 0, 0xBF800000, 0x40000000),
       words(0x40000000, 0x40000000, 0x40000000, 0x40000000), 0, filled(0), 0x12345628},
      {"vcmpbfp. with a NaN element sets CR6 to 0", ppcVcmpbfpDot(3, 1, 2), words(0x3F800000, nanBits, 0, 0),
       words(0x40000000, 0x40000000, 0x40000000, 0x40000000), 0, words(0, 0xC0000000, 0, 0), 0x12345608},
      {"vaddfp of two denormals under NJ gives 0", ppcVaddfp(3, 1, 2), words(1, 1, 1, 1), words(1, 1, 1, 1), NJ,
       filled(0), CR},
      {"vaddfp of two denormals without NJ gives their sum", ppcVaddfp(3, 1, 2), words(1, 1, 1, 1), words(1, 1, 1, 1),
       0, words(2, 2, 2, 2), CR},
      {"vxor of a register with itself clears it", ppcVxor(3, 3, 3), some, some, 0, filled(0), CR},
  };
  for (const Case& c : cases) {
    TargetImage image;
    image.setWord(c.word);
    image.cr() = CR;
    setVector(image, 1, c.v1);
    setVector(image, 2, c.v2);
    // The target starts with v1's non-zero bytes, which gives the vxor of v3 with itself something
    // to clear.
    setVector(image, 3, c.v1);
    setVscr(image, c.vscr);
    EXPECT_EQ(runOne(image), 0u) << c.name;
    EXPECT_EQ(vectorOf(image, 3), c.expected) << c.name;
    EXPECT_EQ(image.cr(), c.cr) << c.name;
    EXPECT_EQ(image.state.getNip(), image.codeAddress() + 4) << c.name;
  }
}


// Runs the image's words one after another from its first.
void runWords(TargetImage& image, std::vector<std::uint32_t> words) {
  // The image holds four instruction words, so a list may have at most four.
  for (std::size_t i = 0; i < words.size(); ++i) image.code[i] = words[i];
  // An earlier call leaves the address after its last word; it has to go back to the start before
  // new words can run.
  image.state.setNip(image.codeAddress());
  // Each step relies on the one before having advanced the address by 4. A failed ASSERT here
  // leaves only this helper, and the calling test goes on.
  for (std::size_t i = 0; i < words.size(); ++i) ASSERT_EQ(runOne(image), 0u) << i;
}

// vpkshss of the halfword 0x0100 saturates to 0x7F and sets SAT; a later one that does not
// saturate leaves it set, the quadword 96 zero bits and VSCR.
TEST_F(PPCTargetInterpreterVector, SaturationSetsSatAndKeepsIt) {
  TargetImage image;
  // The halfword 0x0100 is 256, above the signed byte limit of 127, and packs to 7F; the next,
  // 0x0001, fits and packs to 01.
  setVector(image, 1, words(0x01000001, 0, 0, 0));
  setVector(image, 2, filled(0));
  // Starting with NJ set and SAT clear shows both that saturation sets SAT and that it keeps NJ.
  setVscr(image, NJ);
  runWords(image, {ppcVpkshss(3, 1, 2)});
  EXPECT_EQ(vectorOf(image, 3)[0], 0x7F);
  EXPECT_EQ(vectorOf(image, 3)[1], 0x01);
  Bytes expected = filled(0);
  expected[13] = 0x01;
  expected[15] = 0x01;
  EXPECT_EQ(vscrQuadword(image), expected);
  // The VSCR is deliberately not reset here: zeros do not saturate, so a SAT still set afterwards
  // was kept from the first run.
  setVector(image, 1, filled(0));
  runWords(image, {ppcVpkshss(3, 1, 2)});
  EXPECT_EQ(vectorOf(image, 3), filled(0));
  EXPECT_EQ(vscrQuadword(image), expected);
}

// mtvscr then mfvscr give all 128 bits back; a saturating add then rewrites the quadword as
// 96 zero bits and VSCR.
TEST_F(PPCTargetInterpreterVector, VscrMovesKeepTheWholeQuadword) {
  TargetImage image;
  // The first three words are non-zero so that losing them would show, and the last has SAT clear
  // so that the add below must be what sets it.
  const Bytes moved = words(0x11223344, 0x55667788, 0x99AABBCC, 0x00010000);
  setVector(image, 2, moved);
  setVector(image, 5, filled(0xFF));
  runWords(image, {ppcMtvscr(2), ppcMfvscr(3)});
  EXPECT_EQ(vscrQuadword(image), moved);
  EXPECT_EQ(vectorOf(image, 3), moved);
  // FF + FF is 510 in every byte, clamped to 255, which sets SAT.
  runWords(image, {ppcVaddubs(4, 5, 5)});
  EXPECT_EQ(vectorOf(image, 4), filled(0xFF));
  EXPECT_EQ(vscrQuadword(image), words(0, 0, 0, NJ | SAT));
}

TEST(PPCTargetInterpreterVectorDeathTest, ConversionsAreUnimplemented) {
  for (std::uint32_t word : {ppcVctsxs(3, 4, 1), ppcVctuxs(3, 4, 1), ppcVcfsx(3, 4, 1), ppcVcfux(3, 4, 1)}) {
    TargetImage image;
    image.setWord(word);
    // The interpreter ends the process, so the run happens in a child process whose exit code and
    // error output are matched. The message is a regular expression, hence the escaped
    // parentheses.
    EXPECT_EXIT(runOne(image), ::testing::ExitedWithCode(1),
                "void PPCTargetInterpreter::decodeUnimplemented\\(PPCTargetInterpreterInstruction\\): "
                "unimplemented decode function for opcode 4\n")
        << std::hex << word;
  }
}

// A context without a vector area (only tests make one) ends with the word named.
TEST(PPCTargetInterpreterVectorDeathTest, NoVectorAreaNamesTheWord) {
  // One word or more from each kind of instruction: loads, a store, arithmetic, a splat, a
  // compare, a VSCR move and a permute-control load.
  for (std::uint32_t word : {ppcLvx(3, 0, 4), ppcStvewx(3, 0, 4), ppcVaddubs(3, 1, 2), ppcVspltisw(3, 1),
                             ppcVcmpequbDot(3, 1, 2), ppcMfvscr(3), ppcLvsl(3, 0, 4)}) {
    // Both pages are mapped and writable and r4 points at A, so the memory instructions have no
    // other reason to stop than the absent vector area.
    TwoPages pages;
    TargetImage image;
    image.setWord(word);
    image.gpr(4) = TwoPages::A;
    // Undoes what the TargetImage constructor set up, leaving the context without a vector area.
    image.state.uc_mcontext.v_regs = nullptr;
    char message[160];
    // Built for each word because the expected text contains the instruction in hex.
    std::snprintf(message, sizeof message,
                  "vrregset_t& PPCTargetInterpreter::vectorArea\\(PPCTargetInterpreterInstruction\\): "
                  "no vector area for instruction 0x%08x\n",
                  word);
    EXPECT_EXIT(runOne(image), ::testing::ExitedWithCode(1), message);
  }
}

}  // namespace
