// The x87 instructions of the double form built as the front end builds them (the stack top
// fixed, the ST slots read and written directly, memory through the floating-point memory
// builders), evaluated before and after the rewrite pass against the interpreter's x87 in
// double mode on the same state.
#include <sys/mman.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "DifferentialRunner.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace x87DoubleDifferentialTest {

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

constexpr std::uint32_t CODE = 0x33200000;
constexpr std::uint32_t DATA = 0x33300000;
constexpr std::uint32_t OPERAND = DATA + 0x100;
constexpr std::uint32_t CONTROL_WORD = 0x37F;  // every exception masked, double precision bits

// Two values are pushed, b then a, from an empty stack with TOP 0: ST(0) = a is physical
// register 6, ST(1) = b register 7, and a load pushes into register 5.
constexpr std::uint32_t TOP = 6;
constexpr int PUSHED = -1;

std::uint32_t physical(int i) { return static_cast<std::uint32_t>(static_cast<int>(TOP) + i) & 7; }
std::uint32_t slot(int i) { return REG_FP0 + 2 * physical(i); }

Expression* st(IR* ir, int i) { return MkI::readRegister(ir, RegisterID(slot(i)), 4, 3); }
void setSt(IR* ir, int i, Expression* value) { MkI::writeRegister(ir, RegisterID(slot(i)), value); }
Expression* word(IR* ir, std::uint32_t id) { return MkI::readRegister(ir, RegisterID(id), 2, 2); }
// Each register gets its bit of value: the flags of a compare taken apart.
void writeBits(IR* ir, Expression* value, std::initializer_list<std::pair<std::uint32_t, std::int32_t>> bits) {
  for (const auto& [id, n] : bits)
    MkI::writeRegister(ir, RegisterID(id), MkI::andImm32(ir, MkI::shiftRight32(ir, 1, value, n), 1));
}

// The memory operand at [OPERAND], as the front end takes a 32-bit displacement.
struct Operand {
  Expression* address;
  std::int32_t displacement;
};
Operand loadOperand(IR* ir) {
  Operand o{MkI::constant32(ir, static_cast<std::int32_t>(OPERAND)), 0};
  GEI::createInstructionSyncDestAlt(ir, &o.address, &o.displacement);
  return o;
}
Operand storeOperand(IR* ir) {
  Operand o{MkI::constant32(ir, static_cast<std::int32_t>(OPERAND)), 0};
  GEI::cropAndSync(ir, &o.address, &o.displacement);
  return o;
}

// The rounding control of the control word, planted before the conversions that use it.
Expression* roundingControl(IR* ir) {
  Expression* control = word(ir, REG_FPCW);
  GEI::createX87SetRoundingModeExpr(ir, control);
  return MkI::andImm32(ir, MkI::shiftRight32(ir, 1, control, 10), 3);
}

std::vector<std::uint8_t> withOperand(std::uint8_t escape, std::uint8_t reg) {
  return {escape,
          std::uint8_t(0x05 | (reg << 3)),
          std::uint8_t(OPERAND),
          std::uint8_t(OPERAND >> 8),
          std::uint8_t(OPERAND >> 16),
          std::uint8_t(OPERAND >> 24)};
}

std::uint64_t bitsOf(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

struct X87Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::function<void(IR*)> build;
  std::vector<std::uint32_t> registers;  // compared
  bool comparesOperand;                  // the 8 bytes at OPERAND compared
  bool eachRoundingControl;              // run under every rounding control, else nearest
  bool integerOperand = false;           // the operand holds an int32, else a double
};

std::vector<std::uint32_t> doubleSlot(int i) { return {slot(i), slot(i) + 1}; }

class X87DoubleDifferential : public ::testing::Test {
 protected:
  X87DoubleDifferential() : saved(generationOptions) {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE | PROT_EXEC);
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
  }
  ~X87DoubleDifferential() override {
    generationOptions = saved;
    std::fesetround(FE_TONEAREST);
  }

  // The interpreter in double mode with ST(0) = a, ST(1) = b, the control word's rounding
  // control rc and the operand bytes.
  void prepare(double a, double b, std::uint32_t rc, std::uint64_t operand, std::uint32_t cf) {
    bench.interpreter->runningTag = 0;
    bench.interpreter->x87Underflow = 0;
    ASSERT_TRUE(bench.interpreter->pushX87Double(b));
    ASSERT_TRUE(bench.interpreter->pushX87Double(a));
    bench.setWord(REG_FPCW, (CONTROL_WORD & ~0xC00u) | (rc << 10));
    for (std::uint32_t id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FPPE, REG_X87_SFEXC})
      bench.setWord(id, 0);
    bench.setWord(REG_CF, cf);
    interpbench::Bench::putLittle(OPERAND, operand, 8);
    std::fesetround(FE_TONEAREST);
  }

  interpbench::Bench bench;
  GenerationOptions saved;
  interpbench::Scoped<std::uint32_t> doubleMode{&X87_PRECISION_TYPE, 0};
  interpbench::Scoped<std::uint32_t> fildMode{&X87_FILD_MODE, 0};
};

TEST_F(X87DoubleDifferential, theDoubleFormMatchesTheInterpretersX87) {
  const X87Case cases[] = {
      {"fld m64", withOperand(0xDD, 0),
       [](IR* ir) {
         const Operand o = loadOperand(ir);
         setSt(ir, PUSHED, GEI::createDoubleLoad(ir, o.address, o.displacement, true));
       },
       doubleSlot(PUSHED), false, false},
      {"fstp m64",
       withOperand(0xDD, 3),
       [](IR* ir) {
         const Operand o = storeOperand(ir);
         GEI::createDoubleStore(ir, o.address, o.displacement, st(ir, 0), true);
       },
       {},
       true,
       false},
      {"fild m32", withOperand(0xDB, 0),
       [](IR* ir) {
         const Operand o = loadOperand(ir);
         setSt(ir, PUSHED,
               GEI::createConvertInt32ToDoubleExpr(
                   ir, GEI::createLoad32ByteReversedExpr(ir, o.address, o.displacement, true)));
       },
       doubleSlot(PUSHED), false, false, true},
      {"fist m16",
       withOperand(0xDF, 2),
       [](IR* ir) {
         roundingControl(ir);
         const Operand o = storeOperand(ir);
         GEI::createStore16ByteReversedDest(ir, o.address, o.displacement,
                                            GEI::createConvertDoubleToInt16Expr(ir, st(ir, 0)), true);
       },
       {},
       true,
       true},
      {"fist m32",
       withOperand(0xDB, 2),
       [](IR* ir) {
         roundingControl(ir);
         const Operand o = storeOperand(ir);
         GEI::createStore32ByteReversedDest(ir, o.address, o.displacement,
                                            GEI::createConvertDoubleToInt32RoundExpr(ir, st(ir, 0)), true);
       },
       {},
       true,
       true},
      {"frndint",
       {0xD9, 0xFC},
       [](IR* ir) { setSt(ir, 0, GEI::createX87RoundToIntegerExpr(ir, st(ir, 0), roundingControl(ir), 4)); },
       doubleSlot(0),
       false,
       true},
      {"fucomi st, st(1)",
       {0xDB, 0xE9},
       [](IR* ir) {
         writeBits(ir, GEI::createFlagsFromScalarCompareExpr(ir, st(ir, 0), st(ir, 1)),
                   {{REG_ZF, 6}, {REG_PF, 2}, {REG_CF, 0}});
       },
       {REG_ZF, REG_PF, REG_CF},
       false,
       false},
      {"fcom st(1)",
       {0xD8, 0xD1},
       [](IR* ir) {
         writeBits(ir, GEI::createX87StatusCompareExpr(ir, st(ir, 0), st(ir, 1)),
                   {{REG_FPC0, 0}, {REG_FPC2, 1}, {REG_FPC3, 2}});
       },
       {REG_FPC0, REG_FPC2, REG_FPC3},
       false,
       false},
      {"fcmovb st, st(1)",
       {0xDA, 0xC1},
       [](IR* ir) { setSt(ir, 0, GEI::createX87ConditionalMoveExpr(ir, word(ir, REG_CF), st(ir, 0), st(ir, 1))); },
       doubleSlot(0),
       false,
       false},
      {"fscale",
       {0xD9, 0xFD},
       [](IR* ir) { setSt(ir, 0, GEI::createX87ScaleCallExpr(ir, st(ir, 0), st(ir, 1))); },
       doubleSlot(0),
       false,
       false},
      {"fld1",
       {0xD9, 0xE8},
       [](IR* ir) { setSt(ir, PUSHED, GEI::createExtendedConstExpr(ir, 0, 4)); },
       doubleSlot(PUSHED),
       false,
       false},
      {"fldz",
       {0xD9, 0xEE},
       [](IR* ir) { setSt(ir, PUSHED, GEI::createExtendedConstExpr(ir, 1, 4)); },
       doubleSlot(PUSHED),
       false,
       false},
      {"fldl2e",
       {0xD9, 0xEA},
       [](IR* ir) { setSt(ir, PUSHED, GEI::createExtendedConstExpr(ir, 3, 4)); },
       doubleSlot(PUSHED),
       false,
       false},
      {"fldpi",
       {0xD9, 0xEB},
       [](IR* ir) { setSt(ir, PUSHED, GEI::createExtendedConstExpr(ir, 4, 4)); },
       doubleSlot(PUSHED),
       false,
       false},
  };
  // Pairs of ST(0), ST(1): halfway values, the integer ranges' edges and beyond, equal,
  // ordered both ways, quiet NaN and infinities, then random ones (no signalling NaNs).
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
  std::vector<std::pair<double, double>> values = {
      {2.5, 3.5},      {-2.5, 0.5},         {-0.5, -1.5},         {32767.5, 1.0}, {-32768.5, 1.0}, {40000.0, -3.0},
      {-40000.0, 2.0}, {2147483647.5, 1.0}, {-2147483649.0, 1.0}, {3e9, 3e9},     {1.0, 2.0},      {2.0, 1.0},
      {1.0, nan},      {nan, 1.0},          {inf, 1.0},           {-inf, inf},    {0.0, -0.0},     {1.75, 10.9},
      {3.0, -2.5},     {0.0, inf},          {inf, -inf},          {1e300, 3000.0}};
  std::mt19937_64 random(6065);
  for (int i = 0; i < 24; ++i) {
    const double a =
        std::ldexp(static_cast<double>(random() % 2000001) - 1000000.0, static_cast<int>(random() % 21) - 14);
    const double b =
        i % 3 == 0 ? a
                   : std::ldexp(static_cast<double>(random() % 20001) - 10000.0, static_cast<int>(random() % 9) - 4);
    values.push_back({a, b});
  }
  for (const X87Case& c : cases) {
    for (const auto& [a, b] : values) {
      for (std::uint32_t rc = 0; rc < (c.eachRoundingControl ? 4u : 1u); ++rc) {
        for (bool rewrite : {false, true}) {
          SCOPED_TRACE(::testing::Message()
                       << c.what << " st0 " << a << " st1 " << b << " rc " << rc << (rewrite ? " rewritten" : ""));
          // The operand: a as a double, or an int32 of its integer part for FILD.
          const std::uint64_t operand = c.integerOperand ? static_cast<std::uint32_t>(static_cast<std::int32_t>(
                                                               std::isfinite(a) && std::fabs(a) < 2e9 ? a : 7.0))
                                                         : bitsOf(b);
          prepare(a, b, rc, operand, bitsOf(a) & 1);
          DifferentialCase run;
          run.rewrite = rewrite;
          run.bytes = c.bytes;
          run.at = CODE;
          run.registers = c.registers;
          if (c.comparesOperand) run.memory = {{OPERAND, 8}};
          run.build = [&](IR* ir, const std::function<Expression*(std::uint32_t)>&) { c.build(ir); };
          const DifferentialReport report = runDifferential(bench, run);
          ASSERT_FALSE(report.interpreterLeft || report.interpreterFaulted);
          EXPECT_FALSE(report.outcome.faulted);
          EXPECT_TRUE(report.registers.empty())
              << report.registers.size() << " registers differ, first " << report.registers[0];
          EXPECT_TRUE(report.bytes.empty()) << report.bytes.size() << " bytes differ";
        }
      }
    }
  }
}

// FLD m64 then FSTP m64 of the loaded value: a plain load beside the byte-reversed one and a
// plain store of it, no byte-reversed store, and the bytes arrive unchanged.
TEST_F(X87DoubleDifferential, aDoubleCopiedThroughTheStackKeepsItsBytes) {
  constexpr std::uint32_t TARGET = OPERAND + 0x40;
  for (std::uint64_t pattern :
       std::vector<std::uint64_t>{bitsOf(1.0 / 3.0), bitsOf(-0.0), 0x7FF8000000000001ull, 0x000FFFFFFFFFFFFFull}) {
    interpbench::Bench::putLittle(OPERAND, pattern, 8);
    interpbench::Bench::putLittle(TARGET, 0, 8);
    IRTestContext context;
    IR* ir = context.ir();
    const Operand from = loadOperand(ir);
    Expression* value = GEI::createDoubleLoad(ir, from.address, from.displacement, true);
    Operand to{MkI::constant32(ir, static_cast<std::int32_t>(TARGET)), 0};
    GEI::cropAndSync(ir, &to.address, &to.displacement);
    GEI::createDoubleStore(ir, to.address, to.displacement, value, true);
    std::uint32_t plainLoads = 0, plainStores = 0, reversedStores = 0;
    for (std::int32_t i = 0; i < ir->loadStores.count; ++i) {
      const AbstractOperation* entry = ir->loadStores.items[i];
      if (entry == nullptr) continue;
      plainLoads += entry->expressionType == LoadDoubleExpr::TYPE;
      plainStores += entry->expressionType == StoreDoubleDest::TYPE;
      reversedStores += entry->expressionType == StoreDoubleByteReversedDest::TYPE;
    }
    EXPECT_EQ(plainLoads, 1u);
    EXPECT_EQ(plainStores, 1u);
    EXPECT_EQ(reversedStores, 0u);
    IREvaluator evaluator;
    evaluator.evaluateBlock(ir, std::vector<std::uint32_t>(IR::REGISTER_COUNT));
    EXPECT_EQ(interpbench::Bench::getLittle(TARGET, 8), pattern);
  }
}

}  // namespace

}  // namespace x87DoubleDifferentialTest
