// The vector-unit classes executed: every class of the catalogue numbered 206 to 322 built
// over XMM registers read as 128-bit values, generated, run, and compared with the
// evaluator; the boundary lanes of the instructions' definitions checked as values.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IRBuilderTable.h"
#include "VectorOracle.h"

namespace codegentest {
namespace {

constexpr std::uint32_t NEXT = 0x08049000;
constexpr std::uint32_t FIRST_VECTOR_CLASS = 206, LAST_VECTOR_CLASS = 322;

// Values as their four words, most significant (lane 0) first.
struct Vector {
  std::uint32_t words[4];
};

// Boundary lanes of every width, a permute control with out-of-range bytes, and fixed-seed
// values.
const Vector INPUTS[] = {
    {{0x00000000, 0x00000000, 0x00000000, 0x00000000}},
    {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}},
    {{0xFF807F64, 0x7FFF8000, 0x80000000, 0x7FFFFFFF}},
    {{0xFF00FF9C, 0xFFFF0001, 0xFFFFFFFF, 0x00000001}},
    {{0x1F10E0F7, 0x01800080, 0x00000020, 0x09090909}},
    {{0x9E3779B9, 0x7F4A7C15, 0xF39CC060, 0x5CEDC834}},
    {{0x0123E5A1, 0xC0FFEE00, 0x2545F491, 0x4F6CDD1D}},
};

// The immediates a class is built with: lane indexes and constants past their fields'
// ranges, so that only the field's bits count.
std::vector<std::int32_t> immediatesFor(const IRNodeClassRow* row) {
  if (row->immediates == 0) return {0};
  if (row->operands == 0) return {-16, -1, 0, 15, 16, 31, 32};
  if (row->operands == 2) return {0, 1, 8, 15, 16, 17};
  return {0, 1, 3, 5, 7, 15, 31};
}

class ExecutedVectorNodesTest : public VectorOracleTest {
 protected:

  static void place(OracleState& state, std::uint32_t n, const Vector& v) {
    for (unsigned w = 0; w < 4; ++w) state.registers[xmm(n) + w] = v.words[w];
  }

  // XMM3 := the class over XMM0, XMM1 and XMM2; returns the run.
  OracleRun runClass(const BuilderThunk* thunk, const Vector& a, const Vector& b, const Vector& c, std::int32_t k) {
    OracleState state = sseState();
    place(state, 0, a);
    place(state, 1, b);
    place(state, 2, c);
    Expression* operands[4] = {};
    for (std::uint32_t i = 0; i < thunk->row->operands; ++i) operands[i] = vector(i);
    std::int32_t immediates[12] = {k};
    writeRegister(xmm(3), static_cast<Expression*>(thunk->build(ir(), operands, immediates, false)));
    exitTo(NEXT);
    return run(Driver::ALTERNATIVE, state);
  }

  // The words XMM3 holds after the class named ran over a, b and c.
  Vector resultOf(const char* builder, const Vector& a, const Vector& b, const Vector& c = {}, std::int32_t k = 0) {
    const OracleRun outcome = runClass(builderNamed(builder), a, b, c, k);
    EXPECT_TRUE(agree(outcome)) << builder;
    Vector out;
    for (unsigned w = 0; w < 4; ++w) out.words[w] = outcome.registers[xmm(3) + w];
    return out;
  }
};

bool operator==(const Vector& x, const Vector& y) {
  for (unsigned w = 0; w < 4; ++w)
    if (x.words[w] != y.words[w]) return false;
  return true;
}
std::ostream& operator<<(std::ostream& out, const Vector& v) {
  return out << std::hex << v.words[0] << ' ' << v.words[1] << ' ' << v.words[2] << ' ' << v.words[3];
}

// The whole-register bit shifts need one count in every byte of b.
bool needsUniformCount(const IRNodeClassRow* row) {
  return std::string(row->name) == "VectorShiftLeftBitsExpr" || std::string(row->name) == "VectorShiftRightBitsExpr";
}
Vector uniformCount(const Vector& v) {
  const std::uint32_t byte = v.words[3] & 0xFF;
  const std::uint32_t word = byte * 0x01010101u;
  return {{word, word, word, word}};
}

TEST_F(ExecutedVectorNodesTest, EveryClassAgreesWithTheEvaluator) {
  std::size_t classes = 0;
  for (std::size_t i = 0; i < IR_BUILDER_COUNT; ++i) {
    const BuilderThunk& thunk = IR_BUILDERS[i];
    if (thunk.row->type < FIRST_VECTOR_CLASS || thunk.row->type > LAST_VECTOR_CLASS) continue;
    ++classes;
    const std::size_t count = sizeof INPUTS / sizeof INPUTS[0];
    for (std::int32_t k : immediatesFor(thunk.row)) {
      for (std::size_t x = 0; x < count; ++x) {
        const std::size_t y = (x + 2) % count, z = (x + 4) % count;
        // Every value against itself and against another.
        for (const Vector& b : {INPUTS[x], INPUTS[y]}) {
          SCOPED_TRACE(std::string(thunk.name) + " k " + std::to_string(k) + " input " + std::to_string(x));
          EXPECT_TRUE(agree(runClass(&thunk, INPUTS[x], needsUniformCount(thunk.row) ? uniformCount(b) : b,
                                     INPUTS[z], k)));
        }
        if (thunk.row->operands == 0) break;
      }
    }
  }
  EXPECT_EQ(classes, LAST_VECTOR_CLASS - FIRST_VECTOR_CLASS + 1);
}

// The lanes the instructions' definitions single out, run and valued alike.
TEST_F(ExecutedVectorNodesTest, BoundaryLanes) {
  const Vector ones = {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}};
  const Vector zero = {{0, 0, 0, 0}};
  struct Case {
    const char* builder;
    Vector a, b, c;
    Vector expected;
  };
  const Case cases[] = {
      // The carry of a word minus itself is 1 (no borrow); of 0xFFFFFFFF + 1 it is 1.
      {"createVectorSubCarryUnsigned32Expr", {{5, 0xFFFFFFFF, 0, 0x80000000}}, {{5, 0xFFFFFFFF, 0, 0x80000000}}, {},
       {{1, 1, 1, 1}}},
      {"createVectorAddCarryUnsigned32Expr", {{0xFFFFFFFF, 0xFFFFFFFF, 1, 0}}, {{1, 0, 1, 0}}, {}, {{1, 0, 0, 0}}},
      // Averages of 255 and 255, 255 and 0; signed -128 and -1.
      {"createVectorAverageUnsigned8Expr", {{0xFFFF0000, 0, 0, 0}}, {{0xFF00FF00, 0, 0, 0}}, {}, {{0xFF808000, 0, 0, 0}}},
      {"createVectorAverageSigned8Expr", {{0x80000000, 0, 0, 0}}, {{0xFF000000, 0, 0, 0}}, {}, {{0xC0000000, 0, 0, 0}}},
      // 100 + 100 clamped to 127; 1 - 2 clamped to 0.
      {"createVectorAddSaturateSigned8Expr", {{0x64000000, 0, 0, 0}}, {{0x64000000, 0, 0, 0}}, {}, {{0x7F000000, 0, 0, 0}}},
      {"createVectorSubSaturateUnsigned8Expr", {{0x01000000, 0, 0, 0}}, {{0x02000000, 0, 0, 0}}, {}, zero},
      // -32768 * -32768 rounded, shifted and added to 0 clamps to 32767.
      {"createVectorMulHighRoundAddSigned16SaturateExpr", {{0x80000000, 0, 0, 0}}, {{0x80000000, 0, 0, 0}}, zero,
       {{0x7FFF0000, 0, 0, 0}}},
      // The sum across leaves lanes 0 to 2 zero.
      {"createVectorSumSigned32SaturateExpr", {{1, 2, 3, 4}}, {{7, 8, 9, 10}}, {}, {{0, 0, 0, 20}}},
      // Control bytes 16 and 31 take b's lanes 0 and 15; the upper three bits are ignored.
      {"createVectorPermuteExpr", {{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F}},
       {{0x10111213, 0x14151617, 0x18191A1B, 0x1C1D1E1F}}, {{0x101FE0FF, 0, 0, 0}}, {{0x101F001F, 0, 0, 0}}},
      // 384 packs to 128 (its low byte), to 127 signed, to 255 unsigned; -200 to -128 and 0.
      {"createVectorPack16Expr", {{0x0180FF38, 0, 0, 0}}, {}, {}, {{0x80380000, 0, 0, 0}}},
      {"createVectorPackSigned16SaturateExpr", {{0x0180FF38, 0, 0, 0}}, {}, {}, {{0x7F800000, 0, 0, 0}}},
      {"createVectorPackSigned16SaturateUnsignedExpr", {{0x0180FF38, 0, 0, 0}}, {}, {}, {{0xFF000000, 0, 0, 0}}},
      // Byte lane 8 holding -128 unpacks into 16-bit lane 0.
      {"createVectorUnpackLowSigned8Expr", {{0, 0, 0x80000000, 0}}, {}, {}, {{0xFF800000, 0, 0, 0}}},
      // A count lane of 9 shifts a byte by 1; a word count of 32 leaves the word.
      {"createVectorShiftRightSigned8Expr", {{0x80000000, 0, 0, 0}}, {{0x09000000, 0, 0, 0}}, {}, {{0xC0000000, 0, 0, 0}}},
      {"createVectorShiftLeft32Expr", {{0x12345678, 0, 0, 0}}, {{32, 0, 0, 0}}, {}, {{0x12345678, 0, 0, 0}}},
      // Merges: a's lane then b's; the low words a2, b2, a3, b3.
      {"createVectorMergeHigh8Expr", {{0xA0A1A2A3, 0, 0, 0}}, {{0xB0B1B2B3, 0, 0, 0}}, {}, {{0xA0B0A1B1, 0xA2B2A3B3, 0, 0}}},
      {"createVectorMergeLow32Expr", {{1, 2, 3, 4}}, {{5, 6, 7, 8}}, {}, {{3, 7, 4, 8}}},
      // Select: ones take b, zeros take a.
      {"createVectorSelectExpr", {{1, 2, 3, 4}}, {{5, 6, 7, 8}}, {{0xFFFFFFFF, 0, 0xFFFFFFFF, 0}}, {{5, 2, 7, 4}}},
      {"createVectorEq32Expr", {{1, 2, 3, 4}}, {{1, 0, 3, 0}}, {}, {{0xFFFFFFFF, 0, 0xFFFFFFFF, 0}}},
      {"createVectorNorExpr", zero, zero, {}, ones},
  };
  for (const Case& c : cases) EXPECT_EQ(resultOf(c.builder, c.a, c.b, c.c), c.expected) << c.builder;

  // Splats: the constant field's five bits (16 is -16, 32 is 0); lane 3 of the words.
  EXPECT_EQ(resultOf("createVectorSplatImm32Expr", zero, zero, zero, 16),
            (Vector{{0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFF0, 0xFFFFFFF0}}));
  EXPECT_EQ(resultOf("createVectorSplatImm32Expr", zero, zero, zero, 31), ones);
  EXPECT_EQ(resultOf("createVectorSplatImm32Expr", ones, zero, zero, 32), zero);
  EXPECT_EQ(resultOf("createVectorSplat32Expr", {{1, 2, 3, 4}}, zero, zero, 3), (Vector{{4, 4, 4, 4}}));
  // A shift-left-double of a value with itself by 8 exchanges its halves; by 16 (0) keeps it.
  EXPECT_EQ(resultOf("createVectorShiftLeftDoubleOctetsImmExpr", {{1, 2, 3, 4}}, {{1, 2, 3, 4}}, zero, 8),
            (Vector{{3, 4, 1, 2}}));
  EXPECT_EQ(resultOf("createVectorShiftLeftDoubleOctetsImmExpr", {{1, 2, 3, 4}}, {{5, 6, 7, 8}}, zero, 16),
            (Vector{{1, 2, 3, 4}}));
}

}  // namespace
}  // namespace codegentest
