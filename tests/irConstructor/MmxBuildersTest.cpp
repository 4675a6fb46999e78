// The MMX builders through the generated IR decoder: the IR built from the instruction
// bytes, rewritten with the AltiVec gate on and off and evaluated on the bench's registers
// and memory, against the vectors the reference program computed under qemu-i386 and
// against the x86 rules of the shifts by an immediate, the moves, MASKMOVQ, EMMS, the
// register file's hand-over and the switches.
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IRFrontEndBench.h"
#include "MaskedStoreExpectations.h"
#include "SimdAgreement.h"
#include "irBuilders/rewrites/RewritePass.h"
#include "irConstructor/Sx86-autogen/X86IRBlocks.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/simd/X86MmxSubstitutes.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "utilities/Tlinux/TargetPlatform.h"

namespace {

using namespace singleinstruction;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;
typedef interpbench::Bench Bench;

constexpr std::uint64_t SHADOW_BITS = 0xFFull << Tag::EXACT_INTEGER_SHIFT;

class MmxBuilders : public IRFrontEndBench {
 protected:
  MmxBuilders() {
    dispatch16 = irDispatchBlock16;
    dispatch32 = irDispatchBlock32;
  }

  // The instructions at CODE, decoded as one block of `count` instructions under `tag`.
  void build(const Bytes& code, std::uint64_t tag = Tag::MMX, std::uint32_t count = 1) {
    std::memcpy(Bench::host(CODE), code.data(), code.size());
    context.maximumInstructions = count;
    decode(CODE, tag);
  }
  // The block built, rewritten for the back end with the AltiVec gate as given, then run.
  BlockOutcome rewrittenAndRun(bool altiVec) {
    interpbench::Scoped<bool> gate(&BE_TARSEL_VMX, altiVec);
    rewriteBasicBlock(ir(), true);
    return evaluate();
  }
  std::vector<AbstractOperation*> liveNodesOfType(std::uint32_t type) {
    std::vector<AbstractOperation*> found;
    ir()->forEachNode([&](AbstractOperation* node) {
      if (node->expressionType == type && node->useCount > 0) found.push_back(node);
    });
    return found;
  }
  bool refused() { return generation->pendingSubstitute == &subst_IllegalInst; }

  interpbench::Scoped<bool> mmx{&MMX_ENABLED, true};
  interpbench::Scoped<bool> sse{&SSE_ENABLED, true};
  interpbench::Scoped<bool> sse2{&SSE2_ENABLED, true};
};

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The 32-bit absolute address of a ModRM operand (mod 0, r/m 5), little-endian.
Bytes at(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
}
void put64(std::uint32_t address, std::uint64_t value) {
  for (std::uint32_t i = 0; i < 8; ++i) Bench::host(address)[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t get64(std::uint32_t address) {
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < 8; ++i) value |= std::uint64_t{Bench::host(address)[i]} << (8 * i);
  return value;
}

// How a reference class's cases run as an instruction: its bytes (the last one the case's
// immediate when `immediate`), mm1 the destination and a, mm2 the source and b; PSHUFW,
// PEXTRW and PMOVMSKB take a from mm2; PINSRW takes b's low word from edx; PEXTRW and
// PMOVMSKB write ecx.
enum class Shape { BINARY, SHIFT_BY_IMMEDIATE, FROM_SOURCE, INSERT, TO_ECX };
struct Encoding {
  Bytes code;
  Shape shape;
};

std::map<std::string, Encoding> referenceEncodings() {
  std::map<std::string, Encoding> out;
  const std::pair<const char*, std::uint8_t> binary[] = {
      {"Packsswb", 0x63}, {"Packssdw", 0x6B}, {"Packuswb", 0x67}, {"Paddb", 0xFC},     {"Paddw", 0xFD},
      {"Paddd", 0xFE},    {"Paddq", 0xD4},    {"Paddsb", 0xEC},   {"Paddsw", 0xED},    {"Paddusb", 0xDC},
      {"Paddusw", 0xDD},  {"Pand", 0xDB},     {"Pandn", 0xDF},    {"Pavgb", 0xE0},     {"Pavgw", 0xE3},
      {"Pcmpeqb", 0x74},  {"Pcmpeqw", 0x75},  {"Pcmpeqd", 0x76},  {"Pcmpgtb", 0x64},   {"Pcmpgtw", 0x65},
      {"Pcmpgtd", 0x66},  {"Pmaddwd", 0xF5},  {"Pmaxsw", 0xEE},   {"Pmaxub", 0xDE},    {"Pminsw", 0xEA},
      {"Pminub", 0xDA},   {"Pmulhuw", 0xE4},  {"Pmulhw", 0xE5},   {"Pmullw", 0xD5},    {"Pmuludq", 0xF4},
      {"Por", 0xEB},      {"Psadbw", 0xF6},   {"Psubb", 0xF8},    {"Psubw", 0xF9},     {"Psubd", 0xFA},
      {"Psubq", 0xFB},    {"Psubsb", 0xE8},   {"Psubsw", 0xE9},   {"Psubusb", 0xD8},   {"Psubusw", 0xD9},
      {"Punpckhbw", 0x68}, {"Punpckhwd", 0x69}, {"Punpckhdq", 0x6A}, {"Punpcklbw", 0x60}, {"Punpcklwd", 0x61},
      {"Punpckldq", 0x62}, {"Pxor", 0xEF},    {"Psllw", 0xF1},    {"Pslld", 0xF2},     {"Psllq", 0xF3},
      {"Psraw", 0xE1},    {"Psrad", 0xE2},    {"Psrlw", 0xD1},    {"Psrld", 0xD2},     {"Psrlq", 0xD3}};
  for (const auto& b : binary) out[std::string("Mmx") + b.first + "Expr"] = {{0x0F, b.second, 0xCA}, Shape::BINARY};
  // The shifts by an immediate of mm1: group opcode and ModRM.reg.
  const std::tuple<const char*, std::uint8_t, std::uint8_t> shifts[] = {
      {"Psllw", 0x71, 6}, {"Pslld", 0x72, 6}, {"Psllq", 0x73, 6}, {"Psraw", 0x71, 4},
      {"Psrad", 0x72, 4}, {"Psrlw", 0x71, 2}, {"Psrld", 0x72, 2}, {"Psrlq", 0x73, 2}};
  for (const auto& s : shifts)
    out[std::string("Mmx") + std::get<0>(s) + "ImmExpr"] = {
        {0x0F, std::get<1>(s), static_cast<std::uint8_t>(0xC1 | std::get<2>(s) << 3), 0}, Shape::SHIFT_BY_IMMEDIATE};
  out["MmxPshufwExpr"] = {{0x0F, 0x70, 0xCA, 0}, Shape::FROM_SOURCE};
  out["MmxPinsrwExpr"] = {{0x0F, 0xC4, 0xCA, 0}, Shape::INSERT};
  out["MmxPextrwExpr"] = {{0x0F, 0xC5, 0xCA, 0}, Shape::TO_ECX};
  out["MmxPmovmskbExpr"] = {{0x0F, 0xD7, 0xCA}, Shape::TO_ECX};
  return out;
}

// Every MMX case of the reference program, run as its instruction's register form through the
// decoder and builder and rewritten with the AltiVec gate on and off, equals qemu-i386's.
// The classes fall into four parts, each class wholly in one, so that the parts spread over
// the shards.
constexpr int REFERENCE_PARTS = 4;
class MmxReferenceCases : public MmxBuilders, public ::testing::WithParamInterface<int> {};

TEST_P(MmxReferenceCases, EveryReferenceCaseAgreesAsItsInstruction) {
  std::map<std::string, Encoding> encodings;
  int position = 0;
  for (const auto& e : referenceEncodings())
    if (position++ % REFERENCE_PARTS == GetParam()) encodings.insert(e);
  std::ifstream vectors(VEXA_SIMD_REFERENCE_VECTORS);
  ASSERT_TRUE(vectors.good()) << VEXA_SIMD_REFERENCE_VECTORS;
  std::map<std::string, std::size_t> failures, runs, seen;
  ReferenceVector v;
  while (readReferenceVector(vectors, &v)) {
    const std::string &line = v.line, &cls = v.cls, &a = v.a, &b = v.b, &result = v.result;
    const std::uint32_t immediate = v.immediate;
    const auto found = encodings.find(cls);
    if (found == encodings.end()) continue;
    const Encoding& e = found->second;
    // A sample keeps the run short: every third case of a class, every fifth of PSHUFW.
    if (seen[cls]++ % (cls == "MmxPshufwExpr" ? 5 : 3) != 0) continue;
    const std::uint64_t va = parse128(a).low, vb = parse128(b).low, expected = parse128(result).low;
    Bytes code = e.code;
    if (e.shape != Shape::BINARY && cls != "MmxPmovmskbExpr") code.back() = static_cast<std::uint8_t>(immediate);
    for (bool altiVec : {true, false}) {
      ++runs[cls];
      setMmx(1, e.shape == Shape::FROM_SOURCE || e.shape == Shape::TO_ECX ? 0x5A5A5A5A5A5A5A5A : va);
      setMmx(2, e.shape == Shape::FROM_SOURCE || e.shape == Shape::TO_ECX ? va : vb);
      bench.setWord(EDX, static_cast<std::uint32_t>(vb) | 0xABCD0000);
      bench.setWord(ECX, 0xDEADBEEF);
      build(code);
      const BlockOutcome outcome = rewrittenAndRun(altiVec);
      const std::uint64_t got = e.shape == Shape::TO_ECX ? outcome.registers[ECX] : mmxOf(outcome, 1);
      if (got != expected && failures[cls]++ < 3)
        ADD_FAILURE() << line << (altiVec ? " (AltiVec)" : " (no AltiVec)") << " as "
                      << testing::PrintToString(code) << ": " << std::hex << got;
    }
  }
  for (const auto& e : encodings) EXPECT_GT(runs[e.first], 0u) << e.first;
}

INSTANTIATE_TEST_SUITE_P(Parts, MmxReferenceCases, ::testing::Range(0, REFERENCE_PARTS));

const std::uint64_t MM0 = 0x8877665544332211, MM1 = 0x8000FFFF7FFF0001, MM2 = 0xFFFFFFFFFFFFFFFF;
const std::uint64_t MEMORY = 0x0102030405060708;

// What the builders leave in an MMX register, a general register or memory, with the
// AltiVec gate on and off.
TEST_F(MmxBuilders, ResultsFollowTheX86Rules) {
  enum Where { MMX0, MMX1, MMX2, EAX_, MEMORY_ };
  const struct {
    const char* what;
    Bytes code;
    Where where;
    std::uint64_t expected;
  } cases[] = {
      {"PSRLQ mm0, 64 gives 0", {0x0F, 0x73, 0xD0, 64}, MMX0, 0},
      {"PSRLQ mm0, 63 keeps bit 63 at 0", {0x0F, 0x73, 0xD0, 63}, MMX0, 1},
      {"PSRLW mm0, 16 gives 0", {0x0F, 0x71, 0xD0, 16}, MMX0, 0},
      {"PSLLD mm0, 200 gives 0", {0x0F, 0x72, 0xF0, 200}, MMX0, 0},
      {"PSRAW mm1, 200 shifts by 15", {0x0F, 0x71, 0xE1, 200}, MMX1, 0xFFFFFFFF00000000},
      {"PSRAD mm1, 32 shifts by 31", {0x0F, 0x72, 0xE1, 32}, MMX1, 0xFFFFFFFF00000000},
      {"PSUBB mm0, [m64] takes mm0 first", join({0x0F, 0xF8, 0x05}, at(DATA)), MMX0, 0x877563513F2D1B09},
      {"PSUBB mm0, mm1", {0x0F, 0xF8, 0xC1}, MMX0, 0x08776756C5342210},
      {"PCMPGTB mm0, mm1 (mm0 > mm1, signed)", {0x0F, 0x64, 0xC1}, MMX0, 0xFFFFFFFF00FFFFFF},
      {"PANDN mm0, mm2: (NOT mm0) AND mm2", {0x0F, 0xDF, 0xC2}, MMX0, ~MM0},
      {"MOVD mm2, eax zeroes the upper half", {0x0F, 0x6E, 0xD0}, MMX2, 0xCAFEF00D},
      {"MOVD mm2, [m32]", join({0x0F, 0x6E, 0x15}, at(DATA)), MMX2, 0x05060708},
      {"MOVD eax, mm1 takes the low half", {0x0F, 0x7E, 0xC8}, EAX_, 0x7FFF0001},
      {"MOVD [m32], mm1", join({0x0F, 0x7E, 0x0D}, at(DATA)), MEMORY_, 0x010203047FFF0001},
      {"MOVQ mm2, [m64]", join({0x0F, 0x6F, 0x15}, at(DATA)), MMX2, MEMORY},
      {"MOVQ mm2, mm0", {0x0F, 0x6F, 0xD0}, MMX2, MM0},
      {"MOVQ mm2, mm0 by 0F 7F", {0x0F, 0x7F, 0xC2}, MMX2, MM0},
      {"MOVQ [m64], mm1", join({0x0F, 0x7F, 0x0D}, at(DATA)), MEMORY_, MM1},
      {"MOVNTQ [m64], mm1", join({0x0F, 0xE7, 0x0D}, at(DATA)), MEMORY_, MM1},
      {"PSHUFW mm2, mm1, 0x1B reverses", {0x0F, 0x70, 0xD1, 0x1B}, MMX2, 0x00017FFFFFFF8000},
      {"PSHUFW mm2, [m64], 0", join(join({0x0F, 0x70, 0x15}, at(DATA)), {0}), MMX2, 0x0708070807080708},
      {"PINSRW mm1, eax, 6 replaces word 2", {0x0F, 0xC4, 0xC8, 6}, MMX1, 0x8000F00D7FFF0001},
      {"PINSRW mm1, [m16], 0", join(join({0x0F, 0xC4, 0x0D}, at(DATA)), {0}), MMX1, 0x8000FFFF7FFF0708},
      {"PEXTRW eax, mm1, 3", {0x0F, 0xC5, 0xC1, 3}, EAX_, 0x8000},
      {"PEXTRW eax, mm1, 0xFC takes word 0", {0x0F, 0xC5, 0xC1, 0xFC}, EAX_, 0x0001},
      {"PMOVMSKB eax, mm1", {0x0F, 0xD7, 0xC1}, EAX_, 0xB4},
      {"PADDQ mm0, mm2", {0x0F, 0xD4, 0xC2}, MMX0, MM0 - 1},
      {"PMULUDQ mm2, mm2", {0x0F, 0xF4, 0xD2}, MMX2, 0xFFFFFFFE00000001},
  };
  for (const auto& c : cases) {
    for (bool altiVec : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (altiVec ? " (AltiVec)" : " (no AltiVec)"));
      setMmx(0, MM0);
      setMmx(1, MM1);
      setMmx(2, MM2);
      bench.setWord(EAX, 0xCAFEF00D);
      put64(DATA, MEMORY);
      build(join(c.code, {0x90}), Tag::MMX, 2);
      EXPECT_EQ(delegate().instructionCount, 2u) << "the instruction's length";
      const BlockOutcome outcome = rewrittenAndRun(altiVec);
      ASSERT_FALSE(outcome.faulted);
      const std::uint64_t got = c.where == EAX_      ? outcome.registers[EAX]
                                : c.where == MEMORY_ ? get64(DATA)
                                                     : mmxOf(outcome, c.where - MMX0);
      EXPECT_EQ(got, c.expected) << std::hex << got;
    }
  }
}

// The shifts by an immediate build their node with the count clamped, or none at all.
TEST_F(MmxBuilders, ShiftsByAnImmediateClampOrDropTheNode) {
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t type;
    std::int64_t count;  // -1: no node
  } cases[] = {
      {"PSRLQ mm0, 64", {0x0F, 0x73, 0xD0, 64}, MmxPsrlqImmExpr::TYPE, -1},
      {"PSRLQ mm0, 63", {0x0F, 0x73, 0xD0, 63}, MmxPsrlqImmExpr::TYPE, 63},
      {"PSLLW mm0, 15", {0x0F, 0x71, 0xF0, 15}, MmxPsllwImmExpr::TYPE, 15},
      {"PSLLW mm0, 16", {0x0F, 0x71, 0xF0, 16}, MmxPsllwImmExpr::TYPE, -1},
      {"PSRAW mm1, 200", {0x0F, 0x71, 0xE1, 200}, MmxPsrawImmExpr::TYPE, 15},
      {"PSRAD mm1, 32", {0x0F, 0x72, 0xE1, 32}, MmxPsradImmExpr::TYPE, 31},
      {"PSRAD mm1, 31", {0x0F, 0x72, 0xE1, 31}, MmxPsradImmExpr::TYPE, 31},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.code);
    const std::vector<AbstractOperation*> nodes = liveNodesOfType(c.type);
    if (c.count < 0) {
      EXPECT_TRUE(nodes.empty());
    } else {
      ASSERT_EQ(nodes.size(), 1u);
      EXPECT_EQ(nodes[0]->immediates[0], static_cast<std::uint32_t>(c.count));
    }
  }
}

// The register file is handed to the MMX unit at the block's first MMX instruction only (TOP
// and the tag word cleared); a block entered in MMX state leaves them.
TEST_F(MmxBuilders, TheFirstMmxInstructionOfABlockEntersMmxState) {
  const Bytes twice = {0x0F, 0xFC, 0xC1, 0x0F, 0xFC, 0xC1};
  bench.setWord(REG_FP_STACK_TOP, 5);
  bench.setWord(REG_FPTAG, 0x3F);
  build(twice, 0, 2);
  EXPECT_NE(*delegate().currentTag & Tag::MMX, 0u);
  EXPECT_EQ(*delegate().currentTag & Tag::IN_USE_MASK, Tag::IN_USE_MASK);
  BlockOutcome outcome = evaluate();
  EXPECT_EQ(outcome.registers[REG_FP_STACK_TOP], 0u);
  EXPECT_EQ(outcome.registers[REG_FPTAG], 0u);

  bench.setWord(REG_FP_STACK_TOP, 5);
  bench.setWord(REG_FPTAG, 0x3F);
  build(twice, Tag::MMX, 2);
  outcome = evaluate();
  EXPECT_EQ(outcome.registers[REG_FP_STACK_TOP], 5u);
  EXPECT_EQ(outcome.registers[REG_FPTAG], 0x3Fu);
}

// EMMS empties every x87 register, in MMX state or not; from MMX state in a block of the
// double model it first switches to the 80-bit model (the block ends in front of it).
TEST_F(MmxBuilders, EmmsEmptiesTheRegisterFile) {
  const struct {
    const char* what;
    std::uint64_t tag;
  } cases[] = {{"in MMX state, 80-bit model", Tag::MMX | Tag::F80 | Tag::IN_USE_MASK},
               {"not in MMX state", SHADOW_BITS | Tag::IN_USE_MASK},
               {"not in MMX state, 80-bit model", Tag::F80 | SHADOW_BITS | Tag::IN_USE_MASK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bench.setWord(REG_FPTAG, 0);
    build({0x0F, 0x77}, c.tag);
    EXPECT_EQ(*delegate().currentTag & (SHADOW_BITS | Tag::IN_USE_MASK | Tag::MMX), 0u);
    EXPECT_EQ(evaluate().registers[REG_FPTAG], 0xFFFFu);
  }
  for (const std::uint8_t prefix : {0x66, 0xF2, 0xF3}) {
    SCOPED_TRACE(prefix);
    build({prefix, 0x0F, 0x77}, Tag::F80);
    EXPECT_EQ(*delegate().currentTag & Tag::IN_USE_MASK, 0u);
  }
  interpbench::Scoped<std::uint32_t> precision(&X87_PRECISION_TYPE, 2);  // 64BIT_PLUS
  build({0x0F, 0x77}, Tag::MMX | SHADOW_BITS);
  EXPECT_EQ(generation->pendingSubstitute, &subst_switchX87To80Bit);
}

// MASKMOVQ: the data and mask registers' numbers and the address at EDI go to its routine,
// which writes exactly the bytes whose mask byte has its top bit set.
TEST_F(MmxBuilders, MaskmovqWritesTheMaskedBytesOnly) {
  bench.setWord(EDI, DATA + 3);
  build({0x0F, 0xF7, 0xCA});  // data mm1, mask mm2
  EXPECT_EQ(generation->pendingSubstitute, &subst_Maskmovq);
  const BlockOutcome outcome = evaluate();
  EXPECT_EQ(outcome.registers[REG_TEMP2], 1u);
  EXPECT_EQ(outcome.registers[REG_TEMP3], 2u);
  EXPECT_EQ(outcome.registers[REG_TEMP4], DATA + 3);

  const struct {
    const char* what;
    std::uint64_t mask;
    std::vector<std::uint32_t> written;
  } cases[] = {{"an all-zero mask", 0, {}},
               {"top bits only in bytes 0 and 7", 0x8000000000000080, {0, 7}},
               {"only the top bit counts", 0x7F7F7F7FFF7F7F7F, {3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(Bench::host(DATA), 0xEE, 24);
    setMmx(1, 0x0706050403020100);
    setMmx(2, c.mask);
    bench.setWord(REG_TEMP2, 1);
    bench.setWord(REG_TEMP3, 2);
    bench.setWord(REG_TEMP4, DATA + 8);
    subst_Maskmovq(bench.context);
    expectOnlyMaskedBytes(Bench::host(DATA), 24, 8, c.written);
  }
}

// Each builder tests its own extension's switch: the plain MMX forms and EMMS MMX's, the SSE
// additions on MMX registers SSE's, PADDQ, PSUBQ and PMULUDQ on MMX registers SSE2's. A
// refused instruction raises SIGILL at itself.
TEST_F(MmxBuilders, EachInstructionTestsItsExtensionsSwitch) {
  enum Switch { MMX, SSE, SSE2 };
  const struct {
    const char* what;
    Bytes code;
    Switch gate;
  } cases[] = {
      {"PADDB", {0x0F, 0xFC, 0xC1}, MMX},
      {"PSRLW mm1, 3", {0x0F, 0x71, 0xD1, 3}, MMX},
      {"MOVQ", {0x0F, 0x6F, 0xC1}, MMX},
      {"MOVD", {0x0F, 0x6E, 0xC1}, MMX},
      {"EMMS", {0x0F, 0x77}, MMX},
      {"PAVGB", {0x0F, 0xE0, 0xC1}, SSE},
      {"PAVGW", {0x0F, 0xE3, 0xC1}, SSE},
      {"PMINUB", {0x0F, 0xDA, 0xC1}, SSE},
      {"PMINSW", {0x0F, 0xEA, 0xC1}, SSE},
      {"PMAXUB", {0x0F, 0xDE, 0xC1}, SSE},
      {"PMAXSW", {0x0F, 0xEE, 0xC1}, SSE},
      {"PMULHUW", {0x0F, 0xE4, 0xC1}, SSE},
      {"PSADBW", {0x0F, 0xF6, 0xC1}, SSE},
      {"PSHUFW", {0x0F, 0x70, 0xC1, 0x1B}, SSE},
      {"PINSRW", {0x0F, 0xC4, 0xC1, 1}, SSE},
      {"PEXTRW", {0x0F, 0xC5, 0xC1, 1}, SSE},
      {"PMOVMSKB", {0x0F, 0xD7, 0xC1}, SSE},
      {"MASKMOVQ", {0x0F, 0xF7, 0xC1}, SSE},
      {"MOVNTQ", join({0x0F, 0xE7, 0x0D}, at(DATA)), SSE},
      {"PADDQ", {0x0F, 0xD4, 0xC1}, SSE2},
      {"PSUBQ", {0x0F, 0xFB, 0xC1}, SSE2},
      {"PMULUDQ", {0x0F, 0xF4, 0xC1}, SSE2},
  };
  for (const auto& c : cases) {
    for (std::uint32_t on = 0; on < 3; ++on) {
      // Only one switch on: the instruction's own translates, any other refuses.
      SCOPED_TRACE(std::string(c.what) + ", switch on: " + std::to_string(on));
      interpbench::Scoped<bool> mmxSwitch(&MMX_ENABLED, on == MMX);
      interpbench::Scoped<bool> sseSwitch(&SSE_ENABLED, on == SSE);
      interpbench::Scoped<bool> sse2Switch(&SSE2_ENABLED, on == SSE2);
      build(c.code);
      EXPECT_EQ(refused(), on != c.gate);
      if (on != c.gate) EXPECT_EQ(evaluate().registers[REG_TEMP1], CODE) << "SIGILL at the instruction";
    }
  }
}

// The encodings x86 leaves undefined are refused: SIGILL at the instruction, nothing written.
TEST_F(MmxBuilders, UndefinedEncodingsRaiseSigillAndWriteNothing) {
  const struct {
    const char* what;
    Bytes code;
  } cases[] = {
      {"PSRLW with memory", join({0x0F, 0x71, 0x15}, join(at(DATA), {5}))},
      {"PSRAD with memory", join({0x0F, 0x72, 0x25}, join(at(DATA), {5}))},
      {"PSLLQ with memory", join({0x0F, 0x73, 0x35}, join(at(DATA), {5}))},
      {"PEXTRW from memory", join({0x0F, 0xC5, 0x05}, join(at(DATA), {1}))},
      {"PMOVMSKB from memory", join({0x0F, 0xD7, 0x05}, at(DATA))},
      {"MASKMOVQ with memory", join({0x0F, 0xF7, 0x05}, at(DATA))},
      {"MOVDQ2Q from memory", join({0xF2, 0x0F, 0xD6, 0x05}, at(DATA))},
      {"MOVQ2DQ from memory", join({0xF3, 0x0F, 0xD6, 0x05}, at(DATA))},
      {"MOVNTQ with a register", {0x0F, 0xE7, 0xC1}},
      {"MOVNTI with a register", {0x0F, 0xC3, 0xC1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put64(DATA, MEMORY);
    setMmx(0, MM0);
    setMmx(1, MM1);
    bench.setWord(EAX, 0xCAFEF00D);
    bench.setWord(ECX, 0x12345678);
    build(c.code);
    EXPECT_TRUE(refused());
    const BlockOutcome outcome = evaluate();
    EXPECT_EQ(outcome.registers[REG_TEMP1], CODE) << "SIGILL at the instruction";
    EXPECT_EQ(get64(DATA), MEMORY);
    EXPECT_EQ(mmxOf(outcome, 0), MM0);
    EXPECT_EQ(mmxOf(outcome, 1), MM1);
    EXPECT_EQ(outcome.registers[EAX], 0xCAFEF00Du);
    EXPECT_EQ(outcome.registers[ECX], 0x12345678u);
  }
}

}  // namespace
