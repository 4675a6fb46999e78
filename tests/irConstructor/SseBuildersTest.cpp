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
#include "MaskedStoreExpectations.h"
#include "SimdAgreement.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86-autogen/X86IRBlocks.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/simd/X86SseSubstitutes.h"
#include "irConstructor/Sx86/x87/X87SubstituteModels.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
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
  // The instructions at CODE, decoded as one block of `count` instructions under `tag`.
  void build(const Bytes& code, std::uint64_t tag = Tag::SSE, std::uint32_t count = 1) {
    std::memcpy(Bench::host(CODE), code.data(), code.size());
    context.maximumInstructions = count;
    decode(CODE, tag);
  }
  // The subject loads of the block.
  std::size_t loads() {
    std::size_t count = 0;
    for (std::int32_t i = 0; i < ir()->loadStores.count; ++i) {
      const AbstractOperation* entry = ir()->loadStores.items[i];
      if (entry != nullptr && entry->hasFlag(NodeFlag::LOAD)) ++count;
    }
    return count;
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
    // The SSE2 integer forms: xmm1 op= xmm2; the shuffles and the shifts by an immediate
    // (66 0F 71-73 with ModRM.r/m xmm1) take operand a alone.
    {"SsePunpcklbwExpr", {0x66, 0x0F, 0x60, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePunpcklwdExpr", {0x66, 0x0F, 0x61, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePunpckldqExpr", {0x66, 0x0F, 0x62, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePcmpgtbExpr", {0x66, 0x0F, 0x64, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePcmpgtwExpr", {0x66, 0x0F, 0x65, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePcmpgtdExpr", {0x66, 0x0F, 0x66, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePackuswbExpr", {0x66, 0x0F, 0x67, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePunpckhbwExpr", {0x66, 0x0F, 0x68, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePunpckhwdExpr", {0x66, 0x0F, 0x69, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePunpckhdqExpr", {0x66, 0x0F, 0x6A, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePackssdwExpr", {0x66, 0x0F, 0x6B, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePunpcklqdqExpr", {0x66, 0x0F, 0x6C, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePunpckhqdqExpr", {0x66, 0x0F, 0x6D, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePcmpeqbExpr", {0x66, 0x0F, 0x74, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePcmpeqwExpr", {0x66, 0x0F, 0x75, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePcmpeqdExpr", {0x66, 0x0F, 0x76, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsrlwExpr", {0x66, 0x0F, 0xD1, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsrldExpr", {0x66, 0x0F, 0xD2, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsrlqExpr", {0x66, 0x0F, 0xD3, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePaddqExpr", {0x66, 0x0F, 0xD4, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePmullwExpr", {0x66, 0x0F, 0xD5, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsubusbExpr", {0x66, 0x0F, 0xD8, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsubuswExpr", {0x66, 0x0F, 0xD9, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePminubExpr", {0x66, 0x0F, 0xDA, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePandExpr", {0x66, 0x0F, 0xDB, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePaddusbExpr", {0x66, 0x0F, 0xDC, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePadduswExpr", {0x66, 0x0F, 0xDD, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePmaxubExpr", {0x66, 0x0F, 0xDE, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePandnExpr", {0x66, 0x0F, 0xDF, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePavgbExpr", {0x66, 0x0F, 0xE0, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsrawExpr", {0x66, 0x0F, 0xE1, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsradExpr", {0x66, 0x0F, 0xE2, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePavgwExpr", {0x66, 0x0F, 0xE3, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePmulhuwExpr", {0x66, 0x0F, 0xE4, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePmulhwExpr", {0x66, 0x0F, 0xE5, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsubsbExpr", {0x66, 0x0F, 0xE8, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsubswExpr", {0x66, 0x0F, 0xE9, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePminswExpr", {0x66, 0x0F, 0xEA, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePorExpr", {0x66, 0x0F, 0xEB, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePaddsbExpr", {0x66, 0x0F, 0xEC, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePaddswExpr", {0x66, 0x0F, 0xED, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePmaxswExpr", {0x66, 0x0F, 0xEE, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePxorExpr", {0x66, 0x0F, 0xEF, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsllwExpr", {0x66, 0x0F, 0xF1, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePslldExpr", {0x66, 0x0F, 0xF2, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsllqExpr", {0x66, 0x0F, 0xF3, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePmuludqExpr", {0x66, 0x0F, 0xF4, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePmaddwdExpr", {0x66, 0x0F, 0xF5, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsadbwExpr", {0x66, 0x0F, 0xF6, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsubbExpr", {0x66, 0x0F, 0xF8, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsubwExpr", {0x66, 0x0F, 0xF9, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsubdExpr", {0x66, 0x0F, 0xFA, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePsubqExpr", {0x66, 0x0F, 0xFB, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePaddbExpr", {0x66, 0x0F, 0xFC, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePaddwExpr", {0x66, 0x0F, 0xFD, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePadddExpr", {0x66, 0x0F, 0xFE, 0xCA}, Operands::BOTH, Result::XMM1},
    {"SsePshufdExpr", {0x66, 0x0F, 0x70, 0xCA, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePshufhwExpr", {0xF3, 0x0F, 0x70, 0xCA, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePshuflwExpr", {0xF2, 0x0F, 0x70, 0xCA, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePsrlwImmExpr", {0x66, 0x0F, 0x71, 0xD1, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePsrawImmExpr", {0x66, 0x0F, 0x71, 0xE1, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePsllwImmExpr", {0x66, 0x0F, 0x71, 0xF1, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePsrldImmExpr", {0x66, 0x0F, 0x72, 0xD1, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePsradImmExpr", {0x66, 0x0F, 0x72, 0xE1, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePslldImmExpr", {0x66, 0x0F, 0x72, 0xF1, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePsrlqImmExpr", {0x66, 0x0F, 0x73, 0xD1, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePsrldqExpr", {0x66, 0x0F, 0x73, 0xD9, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePsllqImmExpr", {0x66, 0x0F, 0x73, 0xF1, IMM}, Operands::SOURCE, Result::XMM1},
    {"SsePslldqExpr", {0x66, 0x0F, 0x73, 0xF9, IMM}, Operands::SOURCE, Result::XMM1},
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
// The classes fall into four parts, each class wholly in one, so that the parts spread over
// the shards.
constexpr int REFERENCE_PARTS = 4;
class SseReferenceCases : public SseBuilders, public ::testing::WithParamInterface<int> {};

TEST_P(SseReferenceCases, EveryReferenceCaseAgreesAsItsInstruction) {
  std::map<std::string, int> partOf;
  for (const Encoding& e : ENCODINGS)
    partOf.emplace(e.cls, static_cast<int>(partOf.size()) % REFERENCE_PARTS);
  std::multimap<std::string, const Encoding*> byClass;
  for (const Encoding& e : ENCODINGS)
    if (partOf[e.cls] == GetParam()) byClass.emplace(e.cls, &e);
  std::ifstream vectors(VEXA_SIMD_REFERENCE_VECTORS);
  ASSERT_TRUE(vectors.good()) << VEXA_SIMD_REFERENCE_VECTORS;
  std::map<std::string, std::size_t> failures, runs, sampled;
  ReferenceVector v;
  while (readReferenceVector(vectors, &v)) {
    const std::string &line = v.line, &cls = v.cls, &a = v.a, &b = v.b, &result = v.result;
    const std::uint32_t immediate = v.immediate;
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
  for (const Encoding& e : ENCODINGS)
    if (partOf[e.cls] == GetParam()) EXPECT_GT(runs[e.cls], 0u) << e.cls;
}

INSTANTIATE_TEST_SUITE_P(Parts, SseReferenceCases, ::testing::Range(0, REFERENCE_PARTS));

// A 128-bit value from its halves.
IRValue v128(std::uint64_t high, std::uint64_t low) { return IRValue{low, high}; }

// The 32-bit absolute address of a ModRM operand (mod 0, r/m 5), little-endian.
Bytes at(std::uint32_t address) {
  return {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
}
Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const IRValue X1 = v128(0x1111111122222222, 0x3333333344444444);
const IRValue X2 = v128(0x5555555566666666, 0x7777777788888888);
const IRValue MEMORY = v128(0xBBBBBBBBCCCCCCCC, 0x99999999AAAAAAAA);
const IRValue DOUBLES1 = v128(0x4000000000000000, 0x3FF0000000000000);  // 2.0, 1.0
const IRValue DOUBLES2 = v128(0x4010000000000000, 0x4008000000000000);  // 4.0, 3.0
const IRValue SINGLES1 = v128(0x1111111122222222, 0x333333333F800000);  // lane 0 1.0f
const IRValue SINGLES2 = v128(0x5555555566666666, 0x7777777740000000);  // lane 0 2.0f
const IRValue SQUARE = v128(0xBBBBBBBBCCCCCCCC, 0x9999999940800000);    // lane 0 4.0f

// Bytes 0-15 of the data page hold MEMORY, byte 16 0xDD.
void putMemory() {
  typedef interpbench::Bench Bench;
  for (std::uint32_t i = 0; i < 8; ++i) {
    Bench::host(DATA)[i] = static_cast<std::uint8_t>(MEMORY.low >> (8 * i));
    Bench::host(DATA)[8 + i] = static_cast<std::uint8_t>(MEMORY.high >> (8 * i));
  }
  Bench::host(DATA)[16] = 0xDD;
}
// The moves, the scalar merges and PINSRW into XMM1, from XMM2, a general or MMX register
// or memory: what x86 leaves in XMM1.
TEST_F(SseBuilders, MovesAndScalarResultsLeaveTheOtherBitsAsX86Does) {
  const std::uint32_t A = DATA;
  const struct {
    const char* what;
    Bytes code;
    IRValue x1, x2, expected;
  } cases[] = {
      {"MOVSS xmm1, xmm2 keeps 127-32", {0xF3, 0x0F, 0x10, 0xCA}, X1, X2, v128(X1.high, 0x3333333388888888)},
      {"MOVSS by F3 0F 11 keeps 127-32", {0xF3, 0x0F, 0x11, 0xD1}, X1, X2, v128(X1.high, 0x3333333388888888)},
      {"MOVSS from memory clears 127-32", join({0xF3, 0x0F, 0x10, 0x0D}, at(A)), X1, X2, v128(0, 0xAAAAAAAA)},
      {"MOVSD xmm1, xmm2 keeps 127-64", {0xF2, 0x0F, 0x10, 0xCA}, X1, X2, v128(X1.high, X2.low)},
      {"MOVSD by F2 0F 11 keeps 127-64", {0xF2, 0x0F, 0x11, 0xD1}, X1, X2, v128(X1.high, X2.low)},
      {"MOVSD from memory clears 127-64", join({0xF2, 0x0F, 0x10, 0x0D}, at(A)), X1, X2, v128(0, MEMORY.low)},
      {"MOVQ F3 0F 7E clears 127-64", {0xF3, 0x0F, 0x7E, 0xCA}, X1, X2, v128(0, X2.low)},
      {"MOVQ 66 0F D6 clears 127-64", {0x66, 0x0F, 0xD6, 0xD1}, X1, X2, v128(0, X2.low)},
      {"MOVQ from memory", join({0xF3, 0x0F, 0x7E, 0x0D}, at(A)), X1, X2, v128(0, MEMORY.low)},
      {"MOVHLPS", {0x0F, 0x12, 0xCA}, X1, X2, v128(X1.high, X2.high)},
      {"MOVLHPS", {0x0F, 0x16, 0xCA}, X1, X2, v128(X2.low, X1.low)},
      {"MOVLPS from memory", join({0x0F, 0x12, 0x0D}, at(A)), X1, X2, v128(X1.high, MEMORY.low)},
      {"MOVHPD from memory", join({0x66, 0x0F, 0x16, 0x0D}, at(A)), X1, X2, v128(MEMORY.low, X1.low)},
      {"MOVUPS from A + 1", join({0x0F, 0x10, 0x0D}, at(A + 1)), X1, X2, v128(0xDDBBBBBBBBCCCCCC, 0xCC99999999AAAAAA)},
      {"MOVUPS of the page's last 16 bytes", join({0x0F, 0x10, 0x0D}, at(DATA_END - 16)), X1, X2, v128(0, 0)},
      {"MOVAPS from memory", join({0x0F, 0x28, 0x0D}, at(A)), X1, X2, MEMORY},
      {"MOVDQU from memory", join({0xF3, 0x0F, 0x6F, 0x0D}, at(A)), X1, X2, MEMORY},
      {"MOVAPS xmm1, xmm2", {0x0F, 0x28, 0xCA}, X1, X2, X2},
      {"MOVD xmm1, eax clears 127-32", {0x66, 0x0F, 0x6E, 0xC8}, X1, X2, v128(0, 0xDEADBEEF)},
      {"MOVD xmm1, m32", join({0x66, 0x0F, 0x6E, 0x0D}, at(A)), X1, X2, v128(0, 0xAAAAAAAA)},
      {"PINSRW xmm1, ecx, 5", {0x66, 0x0F, 0xC4, 0xC9, 0x05}, X1, X2, v128(0x11111111ABCD2222, X1.low)},
      {"MOVQ2DQ xmm1, mm2", {0xF3, 0x0F, 0xD6, 0xCA}, X1, X2, v128(0, 0x0102030405060708)},
      {"ADDSD keeps 127-64 of the destination", {0xF2, 0x0F, 0x58, 0xCA}, DOUBLES1, DOUBLES2,
       v128(DOUBLES1.high, 0x4010000000000000)},
      {"SUBSD from memory", join({0xF2, 0x0F, 0x5C, 0x0D}, at(A + 48)), DOUBLES2, X2, v128(DOUBLES2.high, 0x4000000000000000)},
      {"ADDSS keeps 127-32 of the destination", {0xF3, 0x0F, 0x58, 0xCA}, SINGLES1, SINGLES2,
       v128(SINGLES1.high, 0x3333333340400000)},
      {"MULSS from memory", join({0xF3, 0x0F, 0x59, 0x0D}, at(A + 32)), SINGLES2, X2, v128(SINGLES2.high, 0x7777777741000000)},
      {"SQRTSS from memory keeps 127-32", join({0xF3, 0x0F, 0x51, 0x0D}, at(A + 32)), SINGLES1, X2,
       v128(SINGLES1.high, 0x3333333340000000)},
      {"UNPCKLPD", {0x66, 0x0F, 0x14, 0xCA}, X1, X2, v128(X2.low, X1.low)},
      {"ADDPD", {0x66, 0x0F, 0x58, 0xCA}, DOUBLES1, DOUBLES2, v128(0x4018000000000000, 0x4010000000000000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putMemory();
    put32(DATA + 48, 0);
    put32(DATA + 52, 0x3FF00000);  // 1.0 at A + 48
    put32(DATA + 32, 0x40800000);  // 4.0f at A + 32
    setXmm(1, c.x1);
    setXmm(2, c.x2);
    setMmx(2, 0x0102030405060708);
    bench.setWord(EAX, 0xDEADBEEF);
    bench.setWord(ECX, 0x1234ABCD);
    build(join(c.code, {0x90}), Tag::SSE, 2);
    EXPECT_EQ(delegate().instructionCount, 2u) << "the instruction's length";
    const BlockOutcome outcome = evaluate();
    ASSERT_FALSE(outcome.faulted);
    EXPECT_EQ(hex128(xmmAfter(outcome, 1)), hex128(c.expected));
  }
}

// The stores: what reaches memory, and nothing beyond it.
TEST_F(SseBuilders, StoresWriteTheirBytesOnly) {
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t offset;
    IRValue written;
    std::uint32_t bytes;
  } cases[] = {
      {"MOVSS m32, xmm2", join({0xF3, 0x0F, 0x11, 0x15}, at(DATA)), 0, X2, 4},
      {"MOVSD m64, xmm2", join({0xF2, 0x0F, 0x11, 0x15}, at(DATA)), 0, X2, 8},
      {"MOVLPS m64, xmm2", join({0x0F, 0x13, 0x15}, at(DATA)), 0, X2, 8},
      {"MOVHPS m64, xmm2", join({0x0F, 0x17, 0x15}, at(DATA)), 0, v128(0, X2.high), 8},
      {"MOVQ m64, xmm2", join({0x66, 0x0F, 0xD6, 0x15}, at(DATA)), 0, X2, 8},
      {"MOVD m32, xmm2", join({0x66, 0x0F, 0x7E, 0x15}, at(DATA)), 0, X2, 4},
      {"MOVUPS at A + 1", join({0x0F, 0x11, 0x15}, at(DATA + 1)), 1, X2, 16},
      {"MOVAPS", join({0x0F, 0x29, 0x15}, at(DATA)), 0, X2, 16},
      {"MOVNTPS", join({0x0F, 0x2B, 0x15}, at(DATA)), 0, X2, 16},
      {"MOVNTI stores as MOV does", join({0x0F, 0xC3, 0x15}, at(DATA)), 0, v128(0, 0xFEEDF00D), 4},
      {"STMXCSR", join({0x0F, 0xAE, 0x1D}, at(DATA)), 0, v128(0, 0x3F80), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(Bench::host(DATA), 0xEE, 32);
    setXmm(2, X2);
    bench.setWord(EDX, 0xFEEDF00D);
    bench.setWord(REG_MXCSR, 0x3F80);
    build(c.code);
    const BlockOutcome outcome = evaluate();
    ASSERT_FALSE(outcome.faulted);
    for (std::uint32_t i = 0; i < 32; ++i) {
      const bool written = i >= c.offset && i < c.offset + c.bytes;
      const std::uint32_t k = i - c.offset;
      const std::uint64_t half = k < 8 ? c.written.low : c.written.high;
      const std::uint8_t want = written ? static_cast<std::uint8_t>(half >> (8 * (k % 8))) : 0xEE;
      EXPECT_EQ(Bench::host(DATA)[i], want) << "byte " << i;
    }
  }
}

// The aligned 128-bit accesses at [eax]: at a multiple of 16 the instruction is performed
// and the block goes on after it; at 8 mod 16 nothing is written and the block leaves to
// the instruction itself under predicate 1, where the general-protection fault is raised.
// An address known to be aligned builds no check.
struct AlignedAccessCase {
  const char* what;
  Bytes code;
  bool store;
};
// The aligned 128-bit accesses at [eax].
const AlignedAccessCase ALIGNED_ACCESSES[] = {
    {"MOVAPS xmm1, m128", {0x0F, 0x28, 0x08}, false},
    {"MOVAPD xmm1, m128", {0x66, 0x0F, 0x28, 0x08}, false},
    {"MOVDQA xmm1, m128", {0x66, 0x0F, 0x6F, 0x08}, false},
    {"ADDPS xmm1, m128", {0x0F, 0x58, 0x08}, false},
    {"MULPD xmm1, m128", {0x66, 0x0F, 0x59, 0x08}, false},
    {"CMPPS xmm1, m128, 1", {0x0F, 0xC2, 0x08, 0x01}, false},
    {"CVTPD2PI mm1, m128", {0x66, 0x0F, 0x2D, 0x08}, false},
    {"MOVAPS m128, xmm1", {0x0F, 0x29, 0x08}, true},
    {"MOVDQA m128, xmm1", {0x66, 0x0F, 0x7F, 0x08}, true},
    {"MOVNTPS m128, xmm1", {0x0F, 0x2B, 0x08}, true},
    {"MOVNTPD m128, xmm1", {0x66, 0x0F, 0x2B, 0x08}, true},
    {"MOVNTDQ m128, xmm1", {0x66, 0x0F, 0xE7, 0x08}, true},
};

TEST_F(SseBuilders, MisalignedAlignedFormsFaultAtTheInstruction) {
  // 2.0f in every lane (about 2.0 as doubles), least significant byte first.
  const std::uint8_t twos[16] = {0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x40, 0, 0, 0, 0x40};
  for (const auto& c : ALIGNED_ACCESSES) {
    for (std::uint32_t address : {DATA + 0x20, DATA + 0x28}) {
      SCOPED_TRACE(testing::Message() << c.what << " at " << std::hex << address);
      const bool misaligned = address % 16 != 0;
      for (std::uint32_t i = 0; i < 64; ++i) Bench::host(DATA)[i] = static_cast<std::uint8_t>(0x40 + i);
      std::memcpy(Bench::host(address), twos, sizeof twos);
      setXmm(1, X1);
      setMmx(1, 0x0102030405060708);
      bench.setWord(EAX, address);
      build(c.code);
      const BlockOutcome outcome = evaluate();
      ASSERT_FALSE(outcome.faulted);
      ASSERT_TRUE(outcome.exited);
      EXPECT_EQ(outcome.nextAddress, misaligned ? CODE : CODE + c.code.size());
      EXPECT_EQ(outcome.nextTag & Tag::PREDICATE_MASK, misaligned ? Tag::PREDICATE_FALSE : 0);
      const bool toMmx = c.code[2] == 0x2D;
      const bool registerKept = misaligned || c.store || toMmx;
      EXPECT_EQ(hex128(xmmAfter(outcome, 1)) == hex128(X1), registerKept) << hex128(xmmAfter(outcome, 1));
      EXPECT_EQ(mmxOf(outcome, 1) == 0x0102030405060708, misaligned || !toMmx);
      bool memoryKept = true;
      for (std::uint32_t i = 0; i < 64; ++i) {
        const std::uint32_t at = DATA + i;
        const std::uint8_t before = at >= address && at < address + 16
                                        ? twos[at - address]
                                        : static_cast<std::uint8_t>(0x40 + i);
        memoryKept = memoryKept && Bench::host(DATA)[i] == before;
      }
      EXPECT_EQ(memoryKept, misaligned || !c.store);
    }
    SCOPED_TRACE(c.what);
    bench.setWord(EAX, DATA + 0x28);
    build(c.code, Tag::SSE | Tag::PREDICATE_FALSE);
    EXPECT_EQ(generation->pendingSubstitute, &subst_CPLViolation);
    EXPECT_EQ(evaluate().registers[REG_TEMP1], CODE);
  }
  // An aligned constant address: the block goes on.
  build(join(join({0x0F, 0x28, 0x0D}, at(DATA + 0x20)), {0x90}), Tag::SSE, 2);
  EXPECT_EQ(delegate().instructionCount, 2u);
}

// Under the trap form the access itself checks its address: its node is marked for the
// alignment trap, nothing is kept back and the block goes on after the instruction; at an
// aligned address the instruction is performed. An address known to be aligned is not marked.
TEST_F(SseBuilders, UnderTheTrapFormTheAccessChecksItsAddress) {
  interpbench::Scoped<std::uint8_t> trap{&generationOptions.alignmentTrap, 1};
  auto marked = [&] {
    std::size_t count = 0;
    ir()->forEachNode([&](AbstractOperation* node) {
      if (node->hasFlag(NodeFlag::ALIGNMENT_TRAP)) {
        ++count;
        EXPECT_TRUE(node->hasFlag(NodeFlag::MAY_FAULT));
        EXPECT_TRUE(node->expressionType == LoadVectorExpr::TYPE || node->expressionType == StoreVectorDest::TYPE);
      }
    });
    return count;
  };
  for (const auto& c : ALIGNED_ACCESSES) {
    SCOPED_TRACE(c.what);
    std::memset(Bench::host(DATA), 0x11, 64);
    setXmm(1, X1);
    bench.setWord(EAX, DATA + 0x20);
    build(join(c.code, {0x90}), Tag::SSE, 2);
    EXPECT_EQ(delegate().instructionCount, 2u);
    EXPECT_EQ(marked(), 1u);
    EXPECT_EQ(delegate().dataManagement->misalignedAccess, nullptr);
    const BlockOutcome outcome = evaluate();
    ASSERT_FALSE(outcome.faulted);
    EXPECT_EQ(outcome.nextAddress, CODE + c.code.size() + 1);
    if (c.store) EXPECT_EQ(Bench::host(DATA + 0x20)[0], static_cast<std::uint8_t>(X1.low));
  }
  build(join(join({0x0F, 0x28, 0x0D}, at(DATA + 0x20)), {0x90}), Tag::SSE, 2);
  EXPECT_EQ(marked(), 0u);
}

// General-register results: MOVD r32, xmm copies bits 31-0; PEXTRW takes its immediate.
TEST_F(SseBuilders, GeneralRegisterResults) {
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t ecx;
  } cases[] = {
      {"MOVD ecx, xmm2", {0x66, 0x0F, 0x7E, 0xD1}, 0x88888888},
      {"PEXTRW ecx, xmm2, 5", {0x66, 0x0F, 0xC5, 0xCA, 0x05}, 0x6666},
      {"PEXTRW ecx, xmm2, 9 (word 1)", {0x66, 0x0F, 0xC5, 0xCA, 0x09}, 0x8888},
      {"MOVMSKPS ecx, xmm2", {0x0F, 0x50, 0xCA}, 0x1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setXmm(2, v128(0x5555555566666666, 0x7777777788888888));
    build(join(c.code, {0x90}), Tag::SSE, 2);
    EXPECT_EQ(delegate().instructionCount, 2u);
    EXPECT_EQ(evaluate().registers[ECX], c.ecx);
  }
}

// The floating-point unit rule: an SSE instruction met while the x87 unit owns the rounding
// mode ends the block in front of it; as the block's first instruction the block holds only
// the switch to MXCSR's rounding control, and the next block is entered under tag bit 6.
// The shuffles and unpacks never end a block on this rule.
TEST_F(SseBuilders, AnInstructionOfTheSseUnitTakesTheRoundingModeFirst) {
  const struct {
    const char* what;
    Bytes code;
    std::uint64_t tag;
    std::uint32_t instructions;  // those decoded, the one the block ends in front of included
    std::uint32_t switches, continuation;
    bool sseAfter;
  } cases[] = {
      {"ADDPS first", {0x0F, 0x58, 0xCA, 0x90}, 0, 1, 1, CODE, true},
      {"ADDPS after a NOP", {0x90, 0x0F, 0x58, 0xCA}, 0, 2, 0, CODE + 1, false},
      {"CVTSD2SI first", {0xF2, 0x0F, 0x2D, 0xCA, 0x90}, 0, 1, 1, CODE, true},
      {"COMISS after a NOP", {0x90, 0x0F, 0x2F, 0xCA}, 0, 2, 0, CODE + 1, false},
      {"ADDPS owning the mode", {0x0F, 0x58, 0xCA, 0x90, 0x90}, Tag::SSE, 3, 0, 0, true},
      {"SHUFPS after a NOP", {0x90, 0x0F, 0xC6, 0xCA, 0xE4, 0x90}, 0, 3, 0, CODE + 6, false},
      {"UNPCKLPS after a NOP", {0x90, 0x0F, 0x14, 0xCA, 0x90}, 0, 3, 0, CODE + 5, false},
      {"MOVAPS after a NOP", {0x90, 0x0F, 0x28, 0xCA, 0x90}, 0, 3, 0, CODE + 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memcpy(Bench::host(CODE), c.code.data(), c.code.size());
    context.maximumInstructions = 3;
    decode(CODE, c.tag);
    EXPECT_EQ(delegate().instructionCount, c.instructions);
    EXPECT_EQ(nodesOfType(X86SetRoundingModeExpr::TYPE), c.switches);
    EXPECT_EQ((*delegate().currentTag & Tag::SSE) != 0, c.sseAfter);
    if (c.instructions < 3) EXPECT_EQ(context.continuationAddress, c.continuation);
    EXPECT_FALSE(context.notTranslatable);
  }
}

// Each builder refuses its instruction while its switch is off, and only then; the
// encodings x86 leaves undefined are refused whatever the switches.
TEST_F(SseBuilders, SwitchesAndUndefinedEncodingsRefuse) {
  const struct {
    const char* what;
    Bytes code;
    bool mmxOn, sseOn, sse2On, refused;
  } cases[] = {
      {"ADDPS, SSE off", {0x0F, 0x58, 0xCA}, true, false, true, true},
      {"ADDPS, SSE on", {0x0F, 0x58, 0xCA}, false, true, false, false},
      {"MOVAPS, SSE off", {0x0F, 0x28, 0xCA}, true, false, true, true},
      {"ADDPD, SSE2 off", {0x66, 0x0F, 0x58, 0xCA}, true, true, false, true},
      {"MOVDQU, SSE2 off", {0xF3, 0x0F, 0x6F, 0xCA}, false, true, false, false},
      {"MOVNTPS, SSE2 off", join({0x0F, 0x2B, 0x0D}, at(DATA)), false, true, false, false},
      {"MOVNTPD, SSE2 off", join({0x66, 0x0F, 0x2B, 0x0D}, at(DATA)), false, true, false, true},
      {"MFENCE, SSE2 off", {0x0F, 0xAE, 0xF0}, true, true, false, true},
      {"SFENCE, SSE2 off", {0x0F, 0xAE, 0xF8}, true, true, false, false},
      {"LFENCE, SSE2 off", {0x0F, 0xAE, 0xE8}, true, true, false, false},
      {"MOVNTI, SSE2 off", join({0x0F, 0xC3, 0x0D}, at(DATA)), true, true, false, true},
      {"STMXCSR, MMX and SSE off", join({0x0F, 0xAE, 0x1D}, at(DATA)), false, false, true, true},
      {"STMXCSR, MMX on", join({0x0F, 0xAE, 0x1D}, at(DATA)), true, false, false, false},
      {"LDMXCSR, MMX and SSE off", join({0x0F, 0xAE, 0x15}, at(DATA)), false, false, true, true},
      {"CVTPI2PS, SSE off", {0x0F, 0x2A, 0xCA}, true, false, true, true},
      {"MOVNTPS with a register", {0x0F, 0x2B, 0xCA}, true, true, true, true},
      {"MOVNTDQ with a register", {0x66, 0x0F, 0xE7, 0xCA}, true, true, true, true},
      {"0F 13 with a register", {0x0F, 0x13, 0xCA}, true, true, true, true},
      {"0F 17 with a register", {0x0F, 0x17, 0xCA}, true, true, true, true},
      {"MOVMSKPS from memory", join({0x0F, 0x50, 0x0D}, at(DATA)), true, true, true, true},
      {"MOVMSKPD from memory", join({0x66, 0x0F, 0x50, 0x0D}, at(DATA)), true, true, true, true},
      {"LDMXCSR with a register (0F AE D0)", {0x0F, 0xAE, 0xD0}, true, true, true, true},
      {"STMXCSR with a register (0F AE D8)", {0x0F, 0xAE, 0xD8}, true, true, true, true},
      {"FXSAVE with a register (0F AE C0)", {0x0F, 0xAE, 0xC0}, true, true, true, true},
      {"0F AE /5 with memory", join({0x0F, 0xAE, 0x2D}, at(DATA)), true, true, true, true},
      {"0F AE /6 with memory", join({0x0F, 0xAE, 0x35}, at(DATA)), true, true, true, true},
      {"PADDB xmm, SSE2 off", {0x66, 0x0F, 0xFC, 0xCA}, true, true, false, true},
      {"PSHUFD, SSE2 off", {0x66, 0x0F, 0x70, 0xCA, 0x1B}, true, true, false, true},
      {"PSRLDQ, SSE2 off", {0x66, 0x0F, 0x73, 0xD9, 0x04}, true, true, false, true},
      {"PADDB xmm, SSE2 on", {0x66, 0x0F, 0xFC, 0xCA}, false, false, true, false},
      {"PSRLW xmm by an immediate with memory (66 0F 71 10 05)", {0x66, 0x0F, 0x71, 0x10, 0x05}, true, true, true, true},
      {"PSLLDQ with memory", join({0x66, 0x0F, 0x73, 0x3D}, join(at(DATA), {0x01})), true, true, true, true},
      {"0F 73 /3 (PSRLDQ without 66)", {0x0F, 0x73, 0xDA, 0x04}, true, true, true, true},
      {"0F 73 /7 (PSLLDQ without 66)", {0x0F, 0x73, 0xFA, 0x04}, true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    interpbench::Scoped<bool> mmxSwitch(&MMX_ENABLED, c.mmxOn);
    interpbench::Scoped<bool> sseSwitch(&SSE_ENABLED, c.sseOn);
    interpbench::Scoped<bool> sse2Switch(&SSE2_ENABLED, c.sse2On);
    build(c.code);
    EXPECT_EQ(generation->pendingSubstitute, c.refused ? &subst_IllegalInst : nullptr);
    if (c.refused) EXPECT_EQ(evaluate().registers[REG_TEMP1], CODE) << "SIGILL at the instruction";
  }
}

// The SSE2 integer forms as x86 defines them beyond the reference vectors: the counts of the
// shifts by an immediate at and past the lane width (the zero constant or the sign fill, no
// node for a logical shift out), the whole 64-bit count of the shifts by a register, the
// destination first, the memory sources, PSHUFD never reading its destination and PXOR of a
// register with itself the zero constant.
TEST_F(SseBuilders, Sse2IntegerFormsFollowTheX86Rules) {
  const std::uint32_t A = DATA;
  const IRValue SIGNS = v128(0x800000007FFFFFFF, 0xFFFF000100008000);
  const struct {
    const char* what;
    Bytes code;
    IRValue x1, x2, expected;
    std::uint32_t absentNode;  // a class the block must not hold (0: none)
  } cases[] = {
      {"PSRLQ xmm1, 64 stores zero", {0x66, 0x0F, 0x73, 0xD1, 64}, SIGNS, X2, v128(0, 0), SsePsrlqImmExpr::TYPE},
      {"PSRLQ xmm1, 63", {0x66, 0x0F, 0x73, 0xD1, 63}, SIGNS, X2, v128(1, 1), 0},
      {"PSLLW xmm1, 16 stores zero", {0x66, 0x0F, 0x71, 0xF1, 16}, SIGNS, X2, v128(0, 0), SsePsllwImmExpr::TYPE},
      {"PSRLD xmm1, 255 stores zero", {0x66, 0x0F, 0x72, 0xD1, 0xFF}, SIGNS, X2, v128(0, 0), SsePsrldImmExpr::TYPE},
      {"PSRAD xmm1, 200 fills with the sign", {0x66, 0x0F, 0x72, 0xE1, 200}, SIGNS, X2,
       v128(0xFFFFFFFF00000000, 0xFFFFFFFF00000000), 0},
      {"PSRAW xmm1, 200 fills with the sign", {0x66, 0x0F, 0x71, 0xE1, 200}, SIGNS, X2,
       v128(0xFFFF00000000FFFF, 0xFFFF00000000FFFF), 0},
      {"PSLLDQ xmm1, 16 stores zero", {0x66, 0x0F, 0x73, 0xF9, 16}, X1, X2, v128(0, 0), SsePslldqExpr::TYPE},
      {"PSRLDQ xmm1, 4", {0x66, 0x0F, 0x73, 0xD9, 4}, X1, X2, v128(0x11111111, 0x2222222233333333), 0},
      {"PSLLDQ xmm1, 15", {0x66, 0x0F, 0x73, 0xF9, 15}, X1, X2, v128(0x4400000000000000, 0), 0},
      {"PSRLW xmm1, xmm2 by 2^32 + 1 gives zero", {0x66, 0x0F, 0xD1, 0xCA}, X1, v128(0, 0x100000001), v128(0, 0), 0},
      {"PSRAD xmm1, xmm2 by 2^32 fills with the sign", {0x66, 0x0F, 0xE2, 0xCA}, SIGNS, v128(1, 0x100000000),
       v128(0xFFFFFFFF00000000, 0xFFFFFFFF00000000), 0},
      {"PSLLQ xmm1, xmm2 by 63 moves bit 0 to 63", {0x66, 0x0F, 0xF3, 0xCA}, v128(1, 3), v128(~0ull, 63),
       v128(0x8000000000000000, 0x8000000000000000), 0},
      {"PSUBB takes the destination first", {0x66, 0x0F, 0xF8, 0xCA}, X1, X2,
       v128(0xBCBCBCBCBCBCBCBC, 0xBCBCBCBCBCBCBCBC), 0},
      {"PADDB xmm1, [A]", join({0x66, 0x0F, 0xFC, 0x0D}, at(A)), X1, X2, v128(0xCCCCCCCCEEEEEEEE, 0xCCCCCCCCEEEEEEEE), 0},
      {"PSHUFD xmm1, [A], 0x1B reverses", join(join({0x66, 0x0F, 0x70, 0x0D}, at(A)), {0x1B}), X1, X2,
       v128(0xAAAAAAAA99999999, 0xCCCCCCCCBBBBBBBB), 0},
      {"PSHUFLW xmm1, xmm2, 0x1B keeps the high half", {0xF2, 0x0F, 0x70, 0xCA, 0x1B}, X1, X2,
       v128(X2.high, 0x8888888877777777), 0},
      {"PXOR xmm1, xmm1 is the zero constant", {0x66, 0x0F, 0xEF, 0xC9}, X1, X2, v128(0, 0), SsePxorExpr::TYPE},
      {"PUNPCKHQDQ", {0x66, 0x0F, 0x6D, 0xCA}, X1, X2, v128(X2.high, X1.high), 0},
      {"PMULUDQ", {0x66, 0x0F, 0xF4, 0xCA}, v128(0xFFFFFFFF, 0xFFFFFFFF), v128(0xFFFFFFFF, 0xFFFFFFFF),
       v128(0xFFFFFFFE00000001, 0xFFFFFFFE00000001), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    putMemory();
    setXmm(1, c.x1);
    setXmm(2, c.x2);
    build(c.code);
    EXPECT_EQ(generation->pendingSubstitute, nullptr);
    if (c.absentNode != 0) EXPECT_EQ(nodesOfType(c.absentNode), 0u);
    EXPECT_EQ(hex128(xmmAfter(evaluate(), 1)), hex128(c.expected));
  }
  // PSHUFD from memory reads no XMM register; PSRAD by 200 shifts by 31.
  build(join(join({0x66, 0x0F, 0x70, 0x0D}, at(A)), {0x1B}));
  EXPECT_EQ(ir()->registerReads[REG_XMM0 + 4], nullptr);
  build({0x66, 0x0F, 0x72, 0xE1, 200});
  std::int32_t count = -1;
  ir()->forEachNode([&](AbstractOperation* node) {
    if (node->expressionType == SsePsradImmExpr::TYPE) count = node->immediates[0];
  });
  EXPECT_EQ(count, 31);
}

// SFENCE, LFENCE and MFENCE are one barrier each, in program order among the block's loads
// and stores; CLFLUSH is a one-byte load nobody uses, which faults as that load would.
TEST_F(SseBuilders, FencesKeepTheirPlaceAndClflushLoadsOneByte) {
  const struct {
    const char* what;
    Bytes fence;
    std::uint32_t type;
  } fences[] = {{"SFENCE F8", {0x0F, 0xAE, 0xF8}, LightweightSyncDest::TYPE},
                {"SFENCE FF", {0x0F, 0xAE, 0xFF}, LightweightSyncDest::TYPE},
                {"LFENCE E8", {0x0F, 0xAE, 0xE8}, InstructionSyncDest::TYPE},
                {"LFENCE EF", {0x0F, 0xAE, 0xEF}, InstructionSyncDest::TYPE},
                {"MFENCE F0", {0x0F, 0xAE, 0xF0}, SyncDest::TYPE},
                {"MFENCE F7", {0x0F, 0xAE, 0xF7}, SyncDest::TYPE}};
  for (const auto& f : fences) {
    SCOPED_TRACE(f.what);
    // MOV [DATA], EAX; the fence; MOV EAX, [DATA + 4]
    const Bytes code = join(join(join({0x89, 0x05}, at(DATA)), f.fence), join({0x8B, 0x05}, at(DATA + 4)));
    build(code, Tag::SSE, 3);
    std::vector<bool> barrierAt;
    for (std::int32_t i = 0; i < ir()->loadStores.count; ++i) {
      const AbstractOperation* entry = ir()->loadStores.items[i];
      if (entry == nullptr) continue;
      const bool barrier = entry->expressionType == LightweightSyncDest::TYPE ||
                           entry->expressionType == InstructionSyncDest::TYPE ||
                           entry->expressionType == SyncDest::TYPE;
      if (barrier) EXPECT_EQ(entry->expressionType, f.type);
      if (barrier || entry->hasFlag(NodeFlag::LOAD) || entry->hasFlag(NodeFlag::STORE)) barrierAt.push_back(barrier);
    }
    EXPECT_EQ(barrierAt, (std::vector<bool>{false, true, false})) << "store, barrier, load";
  }
  for (std::uint32_t address : {DATA + 3, DATA_END}) {
    SCOPED_TRACE(address);
    build(join({0x0F, 0xAE, 0x3D}, at(address)));
    EXPECT_EQ(loads(), 1u);
    for (std::int32_t i = 0; i < ir()->loadStores.count; ++i) {
      const AbstractOperation* entry = ir()->loadStores.items[i];
      if (entry != nullptr && entry->hasFlag(NodeFlag::LOAD)) EXPECT_EQ(entry->sizeType, 0u) << "one byte";
    }
    EXPECT_EQ(evaluate().faulted, address == DATA_END);
  }
}

// LDMXCSR in two translations: the first ends in an exit to itself with predicate 2 for an
// accepted value and 1 otherwise; under predicate 2 MXCSR is loaded (and the block ends after
// it while the SSE unit owns the rounding mode), under predicate 1 the general-protection
// fault is raised at the instruction. Not first in its block, it ends the block before it.
TEST_F(SseBuilders, LdmxcsrChecksItsValueInTwoSteps) {
  const Bytes ldmxcsr = join({0x0F, 0xAE, 0x15}, at(DATA));
  for (std::uint32_t value : {0x1F80u, 0x7F80u, 0x1FC0u, 0x11F80u, 0x10000u, 0x80000000u}) {
    SCOPED_TRACE(value);
    put32(DATA, value);
    build(ldmxcsr);
    const BlockOutcome outcome = evaluate();
    const bool accepted = value == 0x1F80u || value == 0x7F80u;
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.nextAddress, CODE);
    EXPECT_EQ(outcome.nextTag & Tag::PREDICATE_MASK, accepted ? Tag::PREDICATE_TRUE : Tag::PREDICATE_FALSE);
    EXPECT_EQ(outcome.registers[REG_MXCSR], MXCSR_DEFAULT) << "nothing loaded yet";
  }
  put32(DATA, 0x5F80);
  for (std::uint64_t unit : {Tag::SSE, std::uint64_t{0}}) {
    SCOPED_TRACE(unit);
    build(join(ldmxcsr, {0x90}), unit | Tag::PREDICATE_TRUE, 2);
    EXPECT_EQ(nodesOfType(X86SetRoundingModeExpr::TYPE), unit != 0 ? 1u : 0u);
    EXPECT_EQ(delegate().instructionCount, unit != 0 ? 1u : 2u) << "the block ends after LDMXCSR under the SSE unit";
    EXPECT_EQ(*delegate().currentTag & Tag::PREDICATE_MASK, 0u);
    EXPECT_EQ(evaluate().registers[REG_MXCSR], 0x5F80u);
  }
  build(ldmxcsr, Tag::SSE | Tag::PREDICATE_FALSE);
  EXPECT_EQ(generation->pendingSubstitute, &subst_CPLViolation);
  const BlockOutcome faulting = evaluate();
  EXPECT_EQ(faulting.registers[REG_TEMP1], CODE);
  EXPECT_EQ(faulting.registers[REG_MXCSR], MXCSR_DEFAULT);
  build(join({0x90}, ldmxcsr), Tag::SSE, 2);
  EXPECT_EQ(generation->pendingSubstitute, nullptr);
  EXPECT_EQ(loads(), 0u) << "nothing of LDMXCSR in the block before it";
  EXPECT_EQ(context.continuationAddress, CODE + 1);
}

// The conversions to integers under MXCSR's rounding control (planted at the block's start as
// the SSE unit's switch plants it): the CVT forms round in the mode, the CVTT forms truncate,
// and what does not fit a 32-bit integer (or a NaN) gives 0x80000000.
TEST_F(SseBuilders, ConversionsFollowTheRoundingControl) {
  constexpr std::uint32_t NEAREST = 0x1F80, DOWN = 0x3F80, UP = 0x5F80;
  const struct {
    const char* what;
    std::uint8_t prefix, opcode;
    std::uint32_t mxcsr;
    std::uint64_t source;  // lane 0 of xmm2
    std::uint32_t ecx;
  } cases[] = {
      {"CVTSS2SI 2.5 nearest", 0xF3, 0x2D, NEAREST, 0x40200000, 2},
      {"CVTSS2SI 2.5 up", 0xF3, 0x2D, UP, 0x40200000, 3},
      {"CVTSS2SI -2.5 down", 0xF3, 0x2D, DOWN, 0xC0200000, 0xFFFFFFFD},
      {"CVTTSS2SI 2.5 up", 0xF3, 0x2C, UP, 0x40200000, 2},
      {"CVTTSS2SI -2.5 down", 0xF3, 0x2C, DOWN, 0xC0200000, 0xFFFFFFFE},
      {"CVTSD2SI 3.0e9", 0xF2, 0x2D, NEAREST, 0x41E65A0BC0000000, 0x80000000},
      {"CVTTSD2SI -3.0e9", 0xF2, 0x2C, NEAREST, 0xC1E65A0BC0000000, 0x80000000},
      {"CVTSD2SI NaN", 0xF2, 0x2D, UP, 0x7FF8000000000000, 0x80000000},
      {"CVTSD2SI 2.5 up", 0xF2, 0x2D, UP, 0x4004000000000000, 3},
      {"CVTTSD2SI 2.5 up", 0xF2, 0x2C, UP, 0x4004000000000000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bench.setWord(REG_MXCSR, c.mxcsr);
    setXmm(2, v128(0x1234, c.source));
    beforeDecode = [](GenerationContext* g) {
      GenericExpressionInterface::createX86SetRoundingModeExpr(
          g->ir, GenericExpressionInterfaceIRMkI::readRegister(g->ir, REG_MXCSR, 0, 2));
    };
    build({c.prefix, 0x0F, c.opcode, 0xCA});
    EXPECT_EQ(evaluate().registers[ECX], c.ecx);
  }
}

// ADDSD, MULSD and DIVSD on one register keep it split: the second and third read the low
// double from its slot and build neither an extraction nor a join; a MOVAPS copy of the split
// register is split with the same double; CVTPS2PD from the page's last 8 bytes reads those.
TEST_F(SseBuilders, ScalarDoublesStaySplitAcrossInstructions) {
  setXmm(1, DOUBLES1);
  setXmm(2, DOUBLES2);
  build({0xF2, 0x0F, 0x58, 0xCA, 0xF2, 0x0F, 0x59, 0xCA, 0xF2, 0x0F, 0x5E, 0xCA, 0x0F, 0x28, 0xD9}, Tag::SSE, 4);
  EXPECT_EQ(nodesOfType(VectorExtractDoubleImmExpr::TYPE), 2u) << "lane 0 of xmm1 and of xmm2, once each";
  EXPECT_EQ(nodesOfType(VectorFromDoublesExpr::TYPE), 0u);
  EXPECT_NE(*delegate().currentTag >> 54 & 1, 0u) << "xmm1 split";
  EXPECT_NE(*delegate().currentTag >> 56 & 1, 0u) << "xmm3 split";
  const BlockOutcome outcome = evaluate();
  EXPECT_EQ(hex128(xmmAfter(outcome, 1)), hex128(v128(DOUBLES1.high, 0x4010000000000000)));  // (1+3)*3/3
  EXPECT_EQ(hex128(xmmAfter(outcome, 3)), hex128(v128(DOUBLES1.high, 0x4010000000000000)));

  put32(DATA_END - 8, 0x3F800000);   // 1.0f
  put32(DATA_END - 4, 0xC0000000);   // -2.0f
  build(join({0x0F, 0x5A, 0x0D}, at(DATA_END - 8)));
  const BlockOutcome widened = evaluate();
  ASSERT_FALSE(widened.faulted);
  EXPECT_EQ(hex128(xmmAfter(widened, 1)), hex128(v128(0xC000000000000000, 0x3FF0000000000000)));
}

// MASKMOVDQU: the data and mask registers' numbers and the address at EDI go to its routine,
// which writes exactly the bytes whose mask byte has its top bit set.
TEST_F(SseBuilders, MaskmovdquWritesTheMaskedBytesOnly) {
  bench.setWord(EDI, DATA + 3);
  build({0x66, 0x0F, 0xF7, 0xD1});  // data xmm2, mask xmm1
  EXPECT_EQ(generation->pendingSubstitute, &subst_Maskmovdqu);
  const BlockOutcome outcome = evaluate();
  EXPECT_EQ(outcome.registers[REG_TEMP2], 2u);
  EXPECT_EQ(outcome.registers[REG_TEMP3], 1u);
  EXPECT_EQ(outcome.registers[REG_TEMP4], DATA + 3);
  build(join({0x66, 0x0F, 0xF7, 0x0D}, at(DATA)));
  EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst) << "no memory form";

  const struct {
    const char* what;
    IRValue mask;
    std::vector<std::uint32_t> written;
  } cases[] = {{"an all-zero mask", v128(0, 0), {}},
               {"0x80 at bytes 0 and 15", v128(0x8000000000000000, 0x80), {0, 15}},
               {"top bits only count", v128(0x7F7F7F7F7F7F7F7F, 0x7F7F7F7FFF7F7F7F), {3}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(Bench::host(DATA), 0xEE, 32);
    writeXmmRegister(bench.context->xmmArea, 2, 0x0706050403020100, 0x0F0E0D0C0B0A0908);
    writeXmmRegister(bench.context->xmmArea, 1, c.mask.low, c.mask.high);
    bench.setWord(REG_TEMP2, 2);
    bench.setWord(REG_TEMP3, 1);
    bench.setWord(REG_TEMP4, DATA + 8);
    subst_Maskmovdqu(bench.context);
    expectOnlyMaskedBytes(Bench::host(DATA), 32, 8, c.written);
  }
}

// FXSAVE in two translations: an area at (A AND 15) = 8 raises the general-protection fault
// at the instruction, an aligned one reaches subst_Fxsave with A, TOP and the valid mask; a
// register operand is refused.
TEST_F(SseBuilders, FxsaveChecksItsAlignmentThenSaves) {
  const std::uint64_t stack = (std::uint64_t{5} << Tag::TOP_SHIFT) | (std::uint64_t{0xE0} << Tag::IN_USE_SHIFT);
  for (std::uint32_t address : {DATA + 0x40, DATA + 0x48}) {
    SCOPED_TRACE(address);
    build(join({0x0F, 0xAE, 0x05}, at(address)), stack);
    const BlockOutcome outcome = evaluate();
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.nextAddress, CODE);
    EXPECT_EQ(outcome.nextTag & Tag::PREDICATE_MASK, address % 16 == 0 ? Tag::PREDICATE_TRUE : Tag::PREDICATE_FALSE);
  }
  build(join({0x0F, 0xAE, 0x05}, at(DATA + 0x48)), stack | Tag::PREDICATE_FALSE);
  EXPECT_EQ(generation->pendingSubstitute, &subst_CPLViolation);
  EXPECT_EQ(evaluate().registers[REG_TEMP1], CODE);
  build(join({0x0F, 0xAE, 0x05}, at(DATA + 0x40)), stack | Tag::PREDICATE_TRUE);
  EXPECT_EQ(generation->pendingSubstitute, &subst_Fxsave);
  const BlockOutcome saved = evaluate();
  EXPECT_EQ(saved.registers[REG_TEMP1], DATA + 0x40);
  EXPECT_EQ(saved.registers[REG_TEMP2], 5u);
  EXPECT_EQ(saved.registers[REG_FPTAG], 0xE0u);
  EXPECT_EQ(saved.registers[REG_EIP], CODE) << "a fault in the routine is at the instruction";
  build({0x0F, 0xAE, 0xC0});
  EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst);
}

// FXRSTOR: a misaligned area or an MXCSR the processor refuses leads to predicate 1 and the
// fault at the instruction; an accepted one loads the control word, MXCSR, TOP and SF, hands
// the area to subst_Fxrstor and leaves the successor's tag to the restored state. FXSAVE
// then FXRSTOR gives back the x87 registers and the valid mask in both x87 models, and the
// XMM registers.
TEST_F(SseBuilders, FxrstorChecksTheAreaThenRestores) {
  constexpr std::uint32_t A = DATA + 0x100;
  const Bytes fxrstor = join({0x0F, 0xAE, 0x0D}, at(A));
  const struct {
    std::uint32_t address, mxcsr;
    bool accepted;
  } checks[] = {{A, 0x1F80, true},   {A + 8, 0x1F80, false}, {A, 0x1FC0, false},
                {A, 0x11F80, false}, {A, 0x10000, false},    {A, 0x80000000, false}};
  for (const auto& c : checks) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.mxcsr);
    put32(c.address + 24, c.mxcsr);
    build(join({0x0F, 0xAE, 0x0D}, at(c.address)), 0);
    const BlockOutcome outcome = evaluate();
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.nextAddress, CODE);
    EXPECT_EQ(outcome.nextTag & Tag::PREDICATE_MASK, c.accepted ? Tag::PREDICATE_TRUE : Tag::PREDICATE_FALSE);
  }
  build(fxrstor, Tag::PREDICATE_FALSE);
  EXPECT_EQ(generation->pendingSubstitute, &subst_CPLViolation);
  put32(A, 0x0B7F);
  put32(A + 2, 0x4000 | 0x0100 | 5 << 11 | 0x0040);  // C3, C0, TOP 5, SF
  put32(A + 24, 0x3F80);
  build(fxrstor, Tag::PREDICATE_TRUE);
  EXPECT_EQ(generation->pendingSubstitute, &subst_Fxrstor);
  const BlockOutcome loaded = evaluate();
  EXPECT_EQ(loaded.registers[REG_FPCW], 0x0B7Fu);
  EXPECT_EQ(loaded.registers[REG_FP_STACK_TOP], 5u);
  EXPECT_EQ(loaded.registers[REG_FPSF], 1u);
  EXPECT_EQ(loaded.registers[REG_MXCSR], 0x3F80u);
  EXPECT_EQ(loaded.registers[REG_TEMP1], A);
  EXPECT_EQ(*delegate().currentTag & Tag::PENDING_UPDATE_MASK, std::uint64_t{1} << Tag::PENDING_UPDATE_SHIFT)
      << "the successor's x87 tag comes from the restored registers";

  for (bool extended : {false, true}) {
    SCOPED_TRACE(extended);
    writeThreadCompatibilityTagWord(bench.context, extended ? Tag::F80 : 0);
    auto set = [&](std::uint32_t p, double value) {
      if (extended) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        SoftFloatStatus nearest = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
        x87substitute::Extended::write(bench.context, p, float64_to_floatx80(bits, &nearest));
      } else {
        x87substitute::Double::write(bench.context, p, value);
      }
    };
    auto get = [&](std::uint32_t p) {
      if (!extended) return x87substitute::readDouble(bench.context, p);
      SoftFloatStatus nearest = {0, 0, softFloatRoundNearestEven, softFloatPrecision64};
      const std::uint64_t bits = floatx80_to_float64(x87substitute::readExtended(bench.context, p), &nearest);
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    };
    for (std::uint32_t p = 0; p < 8; ++p) set(p, 1.5 + p);
    for (unsigned n = 0; n < 8; ++n) writeXmmRegister(bench.context->xmmArea, n, 0x0706050403020100 + n, 0x0F0E0D0C0B0A0908);
    bench.setWord(REG_TEMP1, A);
    bench.setWord(REG_TEMP2, 5);
    bench.setWord(REG_FPTAG, 0xE0);  // ST(0)-ST(2) valid
    subst_Fxsave(bench.context);
    for (std::uint32_t p = 0; p < 8; ++p) set(p, 0.0);
    for (unsigned n = 0; n < 8; ++n) writeXmmRegister(bench.context->xmmArea, n, 0, 0);
    bench.setWord(REG_FPTAG, 0);
    bench.setWord(REG_FP_STACK_TOP, 5);
    subst_Fxrstor(bench.context);
    EXPECT_EQ(bench.word(REG_FPTAG), 0x03FFu) << "registers 0-4 empty, 5-7 valid";
    for (std::uint32_t p = 0; p < 8; ++p) EXPECT_EQ(get(p), 1.5 + p) << p;
    for (unsigned n = 0; n < 8; ++n) {
      std::uint64_t low, high;
      readXmmRegister(bench.context->xmmArea, n, &low, &high);
      EXPECT_EQ(low, 0x0706050403020100 + n);
      EXPECT_EQ(high, 0x0F0E0D0C0B0A0908u);
    }
  }
}

// The FXSAVE image: FCW, FSW from the condition codes, TOP and the stack-fault bit, the
// abridged tag, MXCSR and its mask, ST(i) from physical register (TOP + i) mod 8 (an FILD m64
// shadow exactly), XMM n at 160 + 16n least significant byte first; the x87 unit unchanged.
// With SSE off only bytes 0-23 and 32-159 are written.
TEST_F(SseBuilders, FxsaveWritesTheImage) {
  constexpr std::uint32_t A = DATA + 0x100;
  constexpr std::uint32_t TOP = 6;
  const std::int64_t exact = (std::int64_t{1} << 60) + 1;  // not a double
  for (bool sseOn : {true, false}) {
    SCOPED_TRACE(sseOn);
    interpbench::Scoped<bool> sseSwitch(&SSE_ENABLED, sseOn);
    std::memset(Bench::host(A), 0xEE, 512);
    bench.setWord(REG_TEMP1, A);
    bench.setWord(REG_TEMP2, TOP);
    bench.setWord(REG_FPTAG, 0xC1);
    bench.setWord(REG_FPCW, 0x0E7F);
    bench.setWord(REG_MXCSR, 0x3F80);
    for (std::uint32_t i = 0; i < 4; ++i) bench.setWord(REG_FPC0 + i, i == 1 || i == 3 ? 1 : 0);
    for (std::uint32_t p = 0; p < 8; ++p) {
      double value = 1.0 + p;
      std::uint64_t bits;
      std::memcpy(&bits, &value, sizeof bits);
      writeRegister64(bench.context->registers, REG_FP0 + 2 * p, bits);
    }
    writeRegister64(bench.context->registers, REG_FP_INT_0_L + 2 * 7, static_cast<std::uint64_t>(exact));
    const std::uint64_t tag = Tag::X87_STACK_FAULT | (std::uint64_t{1} << (Tag::EXACT_INTEGER_SHIFT + 7));
    writeThreadCompatibilityTagWord(bench.context, tag);
    for (unsigned n = 0; n < 8; ++n) writeXmmRegister(bench.context->xmmArea, n, 0x0706050403020100 + n, 0x0F0E0D0C0B0A0908);
    subst_Fxsave(bench.context);
    EXPECT_EQ(get16(A), 0x0E7Fu);
    EXPECT_EQ(get16(A + 2), 0x4000u | 0x0200u | TOP << 11 | 0x0040u);
    EXPECT_EQ(get16(A + 4), 0xC1u);
    for (std::uint32_t offset = 6; offset < 24; offset += 2) EXPECT_EQ(get16(A + offset), 0u) << offset;
    EXPECT_EQ(get32(A + 24), sseOn ? 0x3F80u : 0xEEEEEEEEu);
    EXPECT_EQ(get32(A + 28), sseOn ? 0xFFBFu : 0xEEEEEEEEu);
    for (std::uint32_t i = 0; i < 8; ++i) {
      const std::uint32_t p = (TOP + i) % 8;
      const std::uint32_t at = A + 32 + 16 * i;
      const std::uint64_t significand = std::uint64_t{get32(at + 4)} << 32 | get32(at);
      if (p == 7) {
        EXPECT_EQ(significand, static_cast<std::uint64_t>(exact) << 3) << "the shadow, exactly";
        EXPECT_EQ(get16(at + 8), 0x3FFFu + 60);
      } else {
        // 1 + p: exponent 0x3FFF + floor(log2(1 + p)).
        const std::uint32_t exponent = 0x3FFF + (p >= 3 ? 2 : p >= 1 ? 1 : 0) + (p >= 7 ? 1 : 0);
        EXPECT_EQ(get16(at + 8), exponent) << i;
        EXPECT_NE(significand >> 63, 0u) << i;
      }
      EXPECT_EQ(get16(at + 10), 0u);
      EXPECT_EQ(get32(at + 12), 0u);
    }
    for (std::uint32_t n = 0; n < 8; ++n) {
      const std::uint32_t at = A + 160 + 16 * n;
      EXPECT_EQ(Bench::host(at)[0], sseOn ? n : 0xEEu) << n;
      EXPECT_EQ(Bench::host(at)[15], sseOn ? 0x0Fu : 0xEEu) << n;
    }
    EXPECT_EQ(Bench::host(A + 288)[0], 0xEEu) << "the rest is not written";
    EXPECT_EQ(bench.word(REG_FPCW), 0x0E7Fu) << "FXSAVE changes no x87 state";
  }
}

// The mandatory prefixes as the chooser takes them (66, then F2, then F3, then none; the
// others stay in the prefix byte): each prefixed form does what the plain encoding of its
// instruction does, and the ModRM operand, SIB, displacement and immediate count in the length.
TEST_F(SseBuilders, MandatoryPrefixesChooseTheInstruction) {
  const IRValue singles = v128(0x404000004F000000 /* 3.0f, 2^31 */, 0xBFC0000040200000 /* -1.5f, 2.5f */);
  const struct {
    const char* what;
    Bytes variant, canonical;
    IRValue x2;
  } cases[] = {
      {"66 F2 0F 58 is ADDPD", {0x66, 0xF2, 0x0F, 0x58, 0xCA}, {0x66, 0x0F, 0x58, 0xCA}, DOUBLES2},
      {"F2 F3 0F 58 is ADDSD", {0xF2, 0xF3, 0x0F, 0x58, 0xCA}, {0xF2, 0x0F, 0x58, 0xCA}, DOUBLES2},
      {"66 0F 52 is RSQRTPS", {0x66, 0x0F, 0x52, 0xCA}, {0x0F, 0x52, 0xCA}, singles},
      {"66 F3 0F 52 is RSQRTSS", {0x66, 0xF3, 0x0F, 0x52, 0xCA}, {0xF3, 0x0F, 0x52, 0xCA}, singles},
      {"F2 0F 5B is CVTDQ2PS", {0xF2, 0x0F, 0x5B, 0xCA}, {0x0F, 0x5B, 0xCA}, singles},
      {"66 F3 0F 5B is CVTPS2DQ", {0x66, 0xF3, 0x0F, 0x5B, 0xCA}, {0x66, 0x0F, 0x5B, 0xCA}, singles},
      {"F3 0F 5B is CVTTPS2DQ", {0xF3, 0x0F, 0x5B, 0xCA}, {0xF3, 0x0F, 0x5B, 0xCA}, singles},
      {"F3 0F 2F is COMISS", {0xF3, 0x0F, 0x2F, 0xCA}, {0x0F, 0x2F, 0xCA}, singles},
      {"66 F2 0F FC is PADDB on XMM registers", {0x66, 0xF2, 0x0F, 0xFC, 0xCA}, {0x66, 0x0F, 0xFC, 0xCA}, X2},
      {"0F 6C is PUNPCKLQDQ without 66", {0x0F, 0x6C, 0xCA}, {0x66, 0x0F, 0x6C, 0xCA}, X2},
      {"F3 66 0F 70 is PSHUFD", {0xF3, 0x66, 0x0F, 0x70, 0xCA, 0x1B}, {0x66, 0x0F, 0x70, 0xCA, 0x1B}, X2},
  };
  auto run = [&](const Bytes& code, const IRValue& x2) {
    setXmm(1, DOUBLES1);
    setXmm(2, x2);
    setFlags(1, 1, 1, 1, 1, 1);
    build(join(code, {0x90}), Tag::SSE, 2);
    EXPECT_EQ(context.currentAddress, CODE + code.size() + 1) << "the length";
    const BlockOutcome outcome = evaluate();
    return std::make_pair(xmmAfter(outcome, 1), flagsImage(outcome));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto variant = run(c.variant, c.x2);
    const auto canonical = run(c.canonical, c.x2);
    EXPECT_EQ(hex128(variant.first), hex128(canonical.first));
    EXPECT_EQ(variant.second, canonical.second);
  }
  // The three forms of 0F 5B differ on these inputs, so each case above tells them apart.
  EXPECT_NE(hex128(run({0x0F, 0x5B, 0xCA}, singles).first), hex128(run({0x66, 0x0F, 0x5B, 0xCA}, singles).first));
  EXPECT_NE(hex128(run({0xF3, 0x0F, 0x5B, 0xCA}, singles).first), hex128(run({0x66, 0x0F, 0x5B, 0xCA}, singles).first));

  // SIB, disp32 and the immediate of CMPPS and SHUFPS; 67 changes only the ModRM operand's
  // addressing; MFENCE with 66 is MFENCE (last: its barrier is counted).
  // A packed memory source ends the block in its alignment check: the check's fall-through
  // is the next instruction.
  const struct {
    const char* what;
    Bytes code;
    bool checked;
  } lengths[] = {
      {"CMPPS [esp+disp32], 7", join(join({0x0F, 0xC2, 0x8C, 0x24}, at(0x100)), {0x07}), true},
      {"SHUFPS [esp+disp32], 0xE4", join(join({0x0F, 0xC6, 0x8C, 0x24}, at(0x100)), {0xE4}), true},
      {"67 ADDPS [disp16]", {0x67, 0x0F, 0x58, 0x0E, 0x34, 0x12}, true},
      {"PSRLDQ xmm2, 4", {0x66, 0x0F, 0x73, 0xDA, 0x04}, false},
      {"PSHUFD [esp+disp32], 0x1B", join(join({0x66, 0x0F, 0x70, 0x8C, 0x24}, at(0x100)), {0x1B}), true},
      {"67 PSHUFD [bp+disp16], 0x1B", {0x67, 0x66, 0x0F, 0x70, 0x86, 0x34, 0x12, 0x1B}, true},
      {"66 MFENCE", {0x66, 0x0F, 0xAE, 0xF0}, false},
  };
  for (const auto& c : lengths) {
    SCOPED_TRACE(c.what);
    build(join(c.code, {0x90}), Tag::SSE, 2);
    if (c.checked) {
      EXPECT_EQ(delegate().instructionCount, 1u);
      EXPECT_EQ(context.fallThroughAddress, CODE + c.code.size());
    } else {
      EXPECT_EQ(delegate().instructionCount, 2u);
      EXPECT_EQ(context.currentAddress, CODE + c.code.size() + 1);
    }
    EXPECT_EQ(generation->pendingSubstitute, nullptr);
  }
  EXPECT_EQ(nodesOfType(SyncDest::TYPE), 1u);
  build({0xF0, 0x0F, 0x58, 0xC1});
  EXPECT_EQ(generation->pendingSubstitute, &subst_IllegalInst) << "LOCK refused";
}

}  // namespace
