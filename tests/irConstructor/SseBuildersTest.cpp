// The SSE and SSE2 builders through the generated IR decoder: the IR built from the
// instruction bytes, evaluated on the bench's registers and memory, against the vectors the
// reference program computed under qemu-i386 and against the x86 rules of the moves, the
// scalar merges, the rounding-mode owner, MXCSR, the fences and the switches.
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IRFrontEndBench.h"
#include "SimdAgreement.h"
#include "irConstructor/Sx86-autogen/X86IRBlocks.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

namespace {

using namespace singleinstruction;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint32_t MXCSR_DEFAULT = 0x1F80;

class SseBuilders : public IRFrontEndBench {
 protected:
  SseBuilders() {
    dispatch16 = irDispatchBlock16;
    dispatch32 = irDispatchBlock32;
    bench.setWord(REG_MXCSR, MXCSR_DEFAULT);
  }

  void setXmm(std::uint32_t n, const IRValue& v) {
    const std::uint32_t id = REG_XMM0 + 4 * n;
    bench.setWord(id, static_cast<std::uint32_t>(v.high >> 32));
    bench.setWord(id + 1, static_cast<std::uint32_t>(v.high));
    bench.setWord(id + 2, static_cast<std::uint32_t>(v.low >> 32));
    bench.setWord(id + 3, static_cast<std::uint32_t>(v.low));
  }
  // XMM n after the block, a low double kept split in its own slot joined in.
  IRValue xmmAfter(const BlockOutcome& outcome, std::uint32_t n) {
    const std::uint32_t id = REG_XMM0 + 4 * n;
    auto pair = [&](std::uint32_t first) {
      return std::uint64_t{outcome.registers[first]} << 32 | outcome.registers[first + 1];
    };
    IRValue v{pair(id + 2), pair(id)};
    if ((*delegate().currentTag >> (53 + n) & 1) != 0) v.low = pair(REG_XMM0_FP_L + 4 * n);
    return v;
  }
  void setMmx(std::uint32_t n, std::uint64_t v) {
    bench.setWord(REG_MM0 + 4 * n, static_cast<std::uint32_t>(v >> 32));
    bench.setWord(REG_MM0 + 4 * n + 1, static_cast<std::uint32_t>(v));
  }
  static std::uint64_t mmxOf(const BlockOutcome& outcome, std::uint32_t n) {
    return std::uint64_t{outcome.registers[REG_MM0 + 4 * n]} << 32 | outcome.registers[REG_MM0 + 4 * n + 1];
  }
  // The instructions at CODE, decoded as one block of `count` instructions under `tag`.
  void build(const Bytes& code, std::uint64_t tag = Tag::SSE, std::uint32_t count = 1) {
    std::memcpy(Bench::host(CODE), code.data(), code.size());
    context.maximumInstructions = count;
    decode(CODE, tag);
  }
  std::size_t nodesOfType(std::uint32_t type) {
    std::size_t count = 0;
    ir()->forEachNode([&](AbstractOperation* node) {
      if (node->expressionType == type && node->useCount > 0) ++count;
    });
    return count;
  }

  interpbench::Scoped<bool> mmx{&MMX_ENABLED, true};
  interpbench::Scoped<bool> sse{&SSE_ENABLED, true};
  interpbench::Scoped<bool> sse2{&SSE2_ENABLED, true};
};

// How a reference class's cases run as an instruction: its bytes with ModRM and immediate
// (0x100: the case's immediate), where the operands go and where the result is read.
enum class Operands { BOTH, SOURCE, GENERAL, MMX_SOURCE };
enum class Result { XMM1, ECX, MMX1, FLAGS };
struct Encoding {
  const char* cls;
  Bytes code;
  Operands operands;
  Result result;
};

constexpr std::uint8_t IMM = 0;  // placeholder for the case's immediate

// Register forms: xmm1 the destination, xmm2 the source (ModRM 0xCA); the general and MMX
// forms name ecx and mm1.
const Encoding ENCODINGS[] = {
    {"SseAddpsExpr", {0x0F, 0x58, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseSubpsExpr", {0x0F, 0x5C, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseMulpsExpr", {0x0F, 0x59, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseDivpsExpr", {0x0F, 0x5E, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseMinpsExpr", {0x0F, 0x5D, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseMaxpsExpr", {0x0F, 0x5F, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseMinssExpr", {0xF3, 0x0F, 0x5D, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseMaxssExpr", {0xF3, 0x0F, 0x5F, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseMinpdExpr", {0x66, 0x0F, 0x5D, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseMaxpdExpr", {0x66, 0x0F, 0x5F, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseMinsdExpr", {0xF2, 0x0F, 0x5D, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseCvtss2sdExpr", {0xF3, 0x0F, 0x5A, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseCvtsd2ssExpr", {0xF2, 0x0F, 0x5A, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseUnpckhpdExpr", {0x66, 0x0F, 0x15, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseUnpckhpsExpr", {0x0F, 0x15, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseUnpcklpsExpr", {0x0F, 0x14, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseAndpsExpr", {0x0F, 0x54, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseAndpdExpr", {0x66, 0x0F, 0x54, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseAndnpsExpr", {0x0F, 0x55, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseAndnpdExpr", {0x66, 0x0F, 0x55, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseOrpsExpr", {0x0F, 0x56, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseOrpdExpr", {0x66, 0x0F, 0x56, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseXorpsExpr", {0x0F, 0x57, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseXorpdExpr", {0x66, 0x0F, 0x57, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePacksswbExpr", {0x66, 0x0F, 0x63, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SseCmppsExpr", {0x0F, 0xC2, 0xCA, IMM}, Operands::BOTH, Result::XMM1},
    {"SseCmpssExpr", {0xF3, 0x0F, 0xC2, 0xCA, IMM}, Operands::BOTH, Result::XMM1},
    {"SseCmppdExpr", {0x66, 0x0F, 0xC2, 0xCA, IMM}, Operands::BOTH, Result::XMM1},
    {"SseCmpsdExpr", {0xF2, 0x0F, 0xC2, 0xCA, IMM}, Operands::BOTH, Result::XMM1},
    {"SseShufpsExpr", {0x0F, 0xC6, 0xCA, IMM}, Operands::BOTH, Result::XMM1},
    {"SseShufpdExpr", {0x66, 0x0F, 0xC6, 0xCA, IMM}, Operands::BOTH, Result::XMM1},
    {"SseSqrtpsExpr", {0x0F, 0x51, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseRcppsExpr", {0x0F, 0x53, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseRsqrtpsExpr", {0x0F, 0x52, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseRcpssExpr", {0xF3, 0x0F, 0x53, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseRsqrtssExpr", {0xF3, 0x0F, 0x52, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseSqrtpdExpr", {0x66, 0x0F, 0x51, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseConvertInt32ToDoubleBExpr", {0xF3, 0x0F, 0xE6, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseConvertInt32ToSingleExpr", {0x0F, 0x5B, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseCvtps2pdExpr", {0x0F, 0x5A, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseCvtpd2psExpr", {0x66, 0x0F, 0x5A, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseConvertSingleToInt32BExpr", {0x66, 0x0F, 0x5B, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseConvertSingleToInt32TruncateBExpr", {0xF3, 0x0F, 0x5B, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseConvertDoubleToInt32BExpr", {0xF2, 0x0F, 0xE6, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseConvertDoubleToInt32TruncateBExpr", {0x66, 0x0F, 0xE6, 0xCA}, Operands::SOURCE, Result::XMM1},
    {"SseConvertInt32ToSingleMergeBExpr", {0xF3, 0x0F, 0x2A, 0xC9}, Operands::GENERAL, Result::XMM1},
    {"SseConvertInt32ToSingleMergeExpr", {0x0F, 0x2A, 0xC9}, Operands::MMX_SOURCE, Result::XMM1},
    {"SseConvertInt32ToDoubleExpr", {0x66, 0x0F, 0x2A, 0xC9}, Operands::MMX_SOURCE, Result::XMM1},
    {"SseMovmskpsExpr", {0x0F, 0x50, 0xCA}, Operands::SOURCE, Result::ECX},
    {"SseMovmskpdExpr", {0x66, 0x0F, 0x50, 0xCA}, Operands::SOURCE, Result::ECX},
    {"SsePmovmskbExpr", {0x66, 0x0F, 0xD7, 0xCA}, Operands::SOURCE, Result::ECX},
    {"SsePextrwExpr", {0x66, 0x0F, 0xC5, 0xCA, IMM}, Operands::SOURCE, Result::ECX},
    {"SsePinsrwExpr", {0x66, 0x0F, 0xC4, 0xC9, IMM}, Operands::GENERAL, Result::XMM1},
    {"SseCvtss2siExpr", {0xF3, 0x0F, 0x2D, 0xCA}, Operands::SOURCE, Result::ECX},
    {"SseCvttss2siExpr", {0xF3, 0x0F, 0x2C, 0xCA}, Operands::SOURCE, Result::ECX},
    {"SseCvtsd2siExpr", {0xF2, 0x0F, 0x2D, 0xCA}, Operands::SOURCE, Result::ECX},
    {"SseCvttsd2siExpr", {0xF2, 0x0F, 0x2C, 0xCA}, Operands::SOURCE, Result::ECX},
    {"SseCvtps2piExpr", {0x0F, 0x2D, 0xCA}, Operands::SOURCE, Result::MMX1},
    {"SseCvttps2piExpr", {0x0F, 0x2C, 0xCA}, Operands::SOURCE, Result::MMX1},
    {"SseCvtpd2piExpr", {0x66, 0x0F, 0x2D, 0xCA}, Operands::SOURCE, Result::MMX1},
    {"SseCvttpd2piExpr", {0x66, 0x0F, 0x2C, 0xCA}, Operands::SOURCE, Result::MMX1},
    // COMIS and UCOMIS give the same flags (no floating-point exception is raised).
    {"SseComissExpr", {0x0F, 0x2F, 0xCA}, Operands::BOTH, Result::FLAGS},
    {"SseComissExpr", {0x0F, 0x2E, 0xCA}, Operands::BOTH, Result::FLAGS},
    {"SseComisdExpr", {0x66, 0x0F, 0x2F, 0xCA}, Operands::BOTH, Result::FLAGS},
    {"SseComisdExpr", {0x66, 0x0F, 0x2E, 0xCA}, Operands::BOTH, Result::FLAGS},
};

// The EFLAGS image of the six arithmetic flags of a block's outcome.
std::uint64_t flagsImage(const BlockOutcome& outcome) {
  static const std::uint32_t POSITIONS[] = {11, 7, 6, 4, 2, 0};  // OF SF ZF AF PF CF
  std::uint64_t image = 0;
  for (std::uint32_t i = 0; i < 6; ++i) image |= std::uint64_t{outcome.registers[REG_OF + i] & 1} << POSITIONS[i];
  return image;
}

// Every case of the reference program whose class an SSE instruction records, run as that
// instruction's register form through the decoder and builder, equals qemu-i386's result.
TEST_F(SseBuilders, EveryReferenceCaseAgreesAsItsInstruction) {
  std::multimap<std::string, const Encoding*> byClass;
  for (const Encoding& e : ENCODINGS) byClass.emplace(e.cls, &e);
  std::ifstream vectors(VEXA_SIMD_REFERENCE_VECTORS);
  ASSERT_TRUE(vectors.good()) << VEXA_SIMD_REFERENCE_VECTORS;
  std::map<std::string, std::size_t> failures, runs, sampled;
  std::string line;
  while (std::getline(vectors, line)) {
    std::istringstream fields(line);
    std::string cls, a, b, result;
    std::uint32_t immediate = 0;
    fields >> cls >> immediate >> a >> b >> result;
    const auto range = byClass.equal_range(cls);
    for (auto it = range.first; it != range.second; ++it) {
      const Encoding& e = *it->second;
      // A sample keeps the run short: every fourth case of a class, every eighth of each
      // immediate of the compares and shuffles.
      const bool immediateForm = e.code.back() == IMM;
      if (sampled[cls + " " + std::to_string(immediateForm ? immediate : 0)]++ % (immediateForm ? 8 : 4) != 0) continue;
      ++runs[cls];
      const IRValue va = parse128(a), vb = parse128(b), expected = parse128(result);
      Bytes code = e.code;
      if (code.back() == IMM) code.back() = static_cast<std::uint8_t>(immediate);
      switch (e.operands) {
        case Operands::BOTH:
          setXmm(1, va);
          setXmm(2, vb);
          break;
        case Operands::SOURCE:
          setXmm(1, va);
          setXmm(2, va);
          break;
        case Operands::GENERAL:
          setXmm(1, va);
          bench.setWord(ECX, static_cast<std::uint32_t>(vb.low));
          break;
        case Operands::MMX_SOURCE:
          setXmm(1, va);
          setMmx(1, e.cls == std::string("SseConvertInt32ToDoubleExpr") ? va.low : vb.low);
          break;
      }
      build(code);
      const BlockOutcome outcome = evaluate();
      IRValue got{};
      switch (e.result) {
        case Result::XMM1:
          got = xmmAfter(outcome, 1);
          break;
        case Result::ECX:
          got = IRValue{outcome.registers[ECX], 0};
          break;
        case Result::MMX1:
          got = IRValue{mmxOf(outcome, 1), 0};
          break;
        case Result::FLAGS:
          got = IRValue{flagsImage(outcome), 0};
          break;
      }
      const IRValue want = e.result == Result::MMX1 ? IRValue{expected.low, 0} : expected;
      const bool agrees = isEstimate(cls) ? estimatesAgree(got, want) : generatedNaNsMasked(got, want) == want;
      if (!agrees && failures[cls]++ < 3)
        ADD_FAILURE() << line << " as " << testing::PrintToString(code) << ": " << hex128(got);
    }
  }
  for (const Encoding& e : ENCODINGS) EXPECT_GT(runs[e.cls], 0u) << e.cls;
}

}  // namespace
