// The x86-specific and floating-point support classes: their keys and special builders,
// the x87 constants, the floating-point memory builders, and against the interpreter the
// locked read-modify-writes, the x86 divide and the parity flag.
#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "DifferentialRunner.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "x86Facts/X87ConstantTable.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// The two ranges lie 1 MiB apart, so the single page mapped at each cannot overlap the other. Both
// fit the 32-bit subject registers that carry them, such as EBX for DATA + 16.
constexpr std::uint32_t CODE = 0x33000000;
constexpr std::uint32_t DATA = 0x33100000;

Expression* reg(IR* ir, std::uint32_t id) { return MkI::readRegister(ir, RegisterID(id), 2, 2); }

// Saves the global generationOptions before a test and puts them back after it, also when an
// assertion ends the test early, so a test may switch aliasing options without affecting the next
// one. The nodes a test builds through ir() share one IR, which is what lets equal keys meet.
class IRSupportNodes : public ::testing::Test {
 protected:
  IRSupportNodes() : saved(generationOptions) {}
  ~IRSupportNodes() override { generationOptions = saved; }
  IR* ir() { return test.ir(); }
  Expression* leaf() { return makeLeaf(ir()); }
  IRTestContext test;
  GenerationOptions saved;
};

// Compares node pointers, not values: a builder called again with an equal key has to hand back
// the node it made before, and a difference in class, operand order or immediate has to give
// another node.
TEST_F(IRSupportNodes, keysTellTheNodesApart) {
  Expression* d = leaf();
  Expression* conversions[] = {GEI::createConvertDoubleToInt16Expr(ir(), d),
                               GEI::createConvertDoubleToInt32RoundExpr(ir(), d),
                               GEI::createConvertDoubleToInt64Expr(ir(), d),
                               GEI::createConvertDoubleToInt32TruncateExpr(ir(), d)};
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j) EXPECT_NE(conversions[i], conversions[j]) << i << " " << j;
  // The rounding conversion asked for again is the very node from the array, so the inequalities
  // above come from the keys and not from a fresh node per call.
  EXPECT_EQ(GEI::createConvertDoubleToInt32RoundExpr(ir(), d), conversions[1]);

  Expression* a = leaf();
  Expression* b = leaf();
  // Addition commutes, so both operand orders share one node; the subtraction on the next line
  // must keep its order.
  EXPECT_EQ(GEI::createAddExtendedExpr(ir(), a, b), GEI::createAddExtendedExpr(ir(), b, a));
  EXPECT_NE(GEI::createSubExtendedExpr(ir(), a, b), GEI::createSubExtendedExpr(ir(), b, a));
  Expression* c = leaf();
  // The last argument is the kind of divide, 1 for DIV and 0 for IDIV. It belongs to the key,
  // since the same operands give different quotients under the two.
  Expression* unsignedDivide = GEI::createX86DivideExpr(ir(), a, b, c, 1);
  EXPECT_EQ(GEI::createX86DivideExpr(ir(), a, b, c, 1), unsignedDivide);
  EXPECT_NE(GEI::createX86DivideExpr(ir(), a, b, c, 0), unsignedDivide);
  EXPECT_EQ(unsignedDivide->resultCount, 3u) << "quotient, remainder and the divide error";
  // A result is a node of its own whose operand 0 is the divide, so all the results hang on one
  // computation.
  EXPECT_EQ(unsignedDivide->getResult(2)->operands[0], unsignedDivide);
  EXPECT_NE(GEI::createSegmentBaseMergeAExpr(ir(), a, b), GEI::createSegmentBaseMergeBExpr(ir(), a, b));
  EXPECT_EQ(GEI::createX87RoundToIntegerExpr(ir(), a, b, 4)->dataKind, 4u);
  EXPECT_NE(GEI::createX87RoundToIntegerExpr(ir(), a, b, 3), GEI::createX87RoundToIntegerExpr(ir(), a, b, 4));
  // Only the low three bits can be set in the compare's result: an unordered compare gives 7 and a
  // smaller first operand gives 1.
  EXPECT_EQ(GEI::createX87StatusCompareExpr(ir(), a, b)->possibleBits, 7u);

  Expression* controlWord = reg(ir(), REG_FPCW);
  // Changing the rounding mode is an effect without a value to use, so the node is rooted to stay
  // in the block. Unlike the atomics below it is still shared: the same change to the same control
  // word needs to be made once.
  Expression* change = GEI::createX87SetRoundingModeExpr(ir(), controlWord);
  EXPECT_EQ(GEI::createX87SetRoundingModeExpr(ir(), controlWord), change);
  EXPECT_TRUE(change->hasFlag(NodeFlag::ROOTED));
  EXPECT_EQ(ir()->loadStores.count, 1) << "a second change adds no second root";

  // Two identical locked adds both have to change memory, so here equal operands must not lead to
  // a shared node. They take entries 1 and 2 of loadStores because the rounding mode change holds
  // entry 0.
  Expression* first = GEI::createAtomicAddExpr(ir(), a, b, 2);
  Expression* second = GEI::createAtomicAddExpr(ir(), a, b, 2);
  EXPECT_NE(first, second);
  EXPECT_EQ(ir()->loadStores.items[1], first);
  EXPECT_EQ(ir()->loadStores.items[2], second);
  for (Expression* atomic : {first, second}) {
    EXPECT_TRUE(atomic->hasFlag(NodeFlag::ROOTED));
    EXPECT_TRUE(atomic->hasFlag(NodeFlag::MAY_FAULT));
    // Subject addresses are 32 bits wide, so the address operand is zero-extended to a 64-bit host
    // address before the access.
    EXPECT_EQ(atomic->operands[0]->expressionType, ZeroExtend32To64Expr::TYPE) << "a cropped address";
  }
}

TEST_F(IRSupportNodes, theX87ConstantsComeFromOneTableInBothByteOrders) {
  // The first number picks the table entry and the second the data kind, 4 for the double and 5
  // for the 80-bit form. Both nodes have the same expression type, so only the kind in the key
  // separates them.
  Expression* asDouble = GEI::createExtendedConstExpr(ir(), 1, 4);
  Expression* asExtended = GEI::createExtendedConstExpr(ir(), 1, 5);
  EXPECT_NE(asDouble, asExtended);
  EXPECT_EQ(asDouble->expressionType, 354u);
  EXPECT_EQ(asExtended->expressionType, 354u);
  EXPECT_EQ(asExtended->dataKind, 5u);
  EXPECT_EQ(asExtended->sizeType, 4u);
  EXPECT_EQ(GEI::createExtendedConstExpr(ir(), 1, 4), asDouble);
  // Entry 1 is +0.0, whose bits are all clear, and entry 7 is the negative quiet NaN that the x87
  // uses as its indefinite value.
  EXPECT_EQ(x87ConstantTable[1], 0u);
  EXPECT_EQ(x87ConstantTable[7], 0xFFF8000000000000ull);
  double one;
  std::memcpy(&one, &x87ConstantTable[0], sizeof one);
  EXPECT_EQ(one, 1.0);
  // The reversed table is separate data, so an entry changed in one table must be changed in the
  // other as well.
  for (std::uint32_t i = 0; i < X87_CONSTANT_COUNT; ++i)
    EXPECT_EQ(x87ConstantTableReversed[i], __builtin_bswap64(x87ConstantTable[i])) << i;
  IREvaluator evaluator;
  // Entry 4 is pi rounded to a double; evaluating the node shows that the index reaches the right
  // entry.
  EXPECT_EQ(evaluator.evaluateExpression(GEI::createExtendedConstExpr(ir(), 4, 4)).low, 0x400921FB54442D18ull);
}

TEST_F(IRSupportNodes, aFloatingPointLoadHasItsPlainTwinRightAfterIt) {
  // With these options set, a repeated load can be forwarded from the earlier one, which the count
  // of 2 below depends on.
  generationOptions.loadStoreAliasing = 1;
  generationOptions.loadStoreAliasingLal = 1;
  generationOptions.loadStoreAliasingLas = 1;
  Expression* address = leaf();
  // The 8 is the displacement, found again in the twin's immediate, and true asks for a
  // byte-reversed load.
  Expression* loaded = GEI::createDoubleLoad(ir(), address, 8, true);
  ASSERT_EQ(loaded->expressionType, LoadDoubleByteReversedExpr::TYPE);
  // The twin is found by position alone, at the index after the reversed load, so nothing may be
  // inserted between the two.
  AbstractOperation* twin = ir()->loadStores.items[loaded->loadStoreIndex + 1];
  EXPECT_EQ(twin->expressionType, LoadDoubleExpr::TYPE);
  EXPECT_EQ(twin->operands[0], address);
  EXPECT_EQ(twin->immediates[0], 8u);
  // The twin starts without users; it gets one only when a store copies the loaded value.
  EXPECT_EQ(twin->useCount, 0);
  EXPECT_EQ(GEI::createDoubleLoad(ir(), address, 8, true), loaded);
  EXPECT_EQ(ir()->loadStores.count, 2) << "a forwarded load gets no twin";

  // Storing a value that was just loaded would reverse its bytes twice. The two reversals cancel,
  // so the copy becomes a plain store of the plain twin.
  ResultDestination* copy = GEI::createDoubleStore(ir(), leaf(), 0, loaded, true);
  EXPECT_EQ(copy->expressionType, StoreDoubleDest::TYPE);
  EXPECT_EQ(copy->operands[1], twin);
  // A computed value has no twin in memory order, so its store has to do the reversal itself.
  Expression* computed = GEI::createAddDoubleExpr(ir(), loaded, loaded, false);
  EXPECT_EQ(GEI::createDoubleStore(ir(), leaf(), 0, computed, true)->expressionType,
            StoreDoubleByteReversedDest::TYPE);
  Expression* single = GEI::createSingleLoad(ir(), leaf(), 0, true);
  EXPECT_EQ(ir()->loadStores.items[single->loadStoreIndex + 1]->expressionType, LoadSingleExpr::TYPE);
}

// These generate calls end the process with code 1. EXPECT_EXIT runs each in a child process, so
// the test itself goes on and can match the message on stderr.
TEST_F(IRSupportNodes, classesWithoutCodeEndWithTheirReports) {
  Expression* a = leaf();
  EXPECT_EXIT(GEI::createX86DivideExpr(ir(), a, a, a, 0)->generate(), ::testing::ExitedWithCode(1),
              "Reached an unimplemented generate.");
  EXPECT_EXIT(GEI::createX86FldenvExpr(ir(), a)->generate(), ::testing::ExitedWithCode(1),
              "Reached an unimplemented generate.");
  EXPECT_EXIT(GEI::createX86FclexExpr(ir(), a)->generate(), ::testing::ExitedWithCode(1),
              "Reached an unimplemented generate.");
  EXPECT_EXIT(GEI::createAddExtendedExpr(ir(), a, a)->generate(), ::testing::ExitedWithCode(1),
              "called for ExpressionType 1");
  EXPECT_EXIT(GEI::createConvertDoubleToExtendedExpr(ir(), a)->generate(), ::testing::ExitedWithCode(1),
              "called for ExpressionType 106");
}

TEST_F(IRSupportNodes, theDoubleFormClassesHaveTheirValues) {
  // Copies the representation instead of converting the value, so that NaNs and the sign of zero
  // can be bound and compared exactly.
  auto bits = [](double d) {
    std::uint64_t out;
    std::memcpy(&out, &d, sizeof out);
    return out;
  };
  // One row gives a builder, its inputs and the 64-bit result. Builders of one operand are wrapped
  // in lambdas that ignore the second. An integer that does not fit becomes the indefinite value:
  // 40000.0 is above 32767, so it gives 0x8000, sign-extended to 64 bits. Unordered flags are
  // 0x45, which is ZF, PF and CF together; 1.0 against 2.0 sets CF alone.
  struct Case {
    const char* what;
    Expression* (*build)(IR*, Expression*, Expression*);
    double a, b;
    std::uint64_t expected;
  } cases[] = {
      {"40000.0 to 16 bits", [](IR* ir, Expression* a, Expression*) { return GEI::createConvertDoubleToInt16Expr(ir, a); },
       40000.0, 0, 0xFFFFFFFFFFFF8000ull},
      {"2.5 to 32 bits, nearest", [](IR* ir, Expression* a, Expression*) { return GEI::createConvertDoubleToInt32RoundExpr(ir, a); },
       2.5, 0, 2},
      {"-2.5 truncated", [](IR* ir, Expression* a, Expression*) { return GEI::createConvertDoubleToInt32TruncateExpr(ir, a); },
       -2.5, 0, static_cast<std::uint64_t>(-2)},
      {"2^63 to 64 bits", [](IR* ir, Expression* a, Expression*) { return GEI::createConvertDoubleToInt64Expr(ir, a); },
       9223372036854775808.0, 0, 0x8000000000000000ull},
      {"1.0 and NaN flags", &GEI::createFlagsFromScalarCompareExpr, 1.0, NAN, 0x45},
      {"1.0 and 2.0 flags", &GEI::createFlagsFromScalarCompareExpr, 1.0, 2.0, 1},
      {"1.0 and NaN status", &GEI::createX87StatusCompareExpr, 1.0, NAN, 7},
      {"1.0 and 2.0 status", &GEI::createX87StatusCompareExpr, 1.0, 2.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new IR for each row, so that no node or leaf binding carries over from the row before.
    IRTestContext fresh;
    Expression* a = makeLeaf(fresh.ir());
    Expression* b = makeLeaf(fresh.ir());
    Expression* node = c.build(fresh.ir(), a, b);
    IREvaluator evaluator;
    evaluator.bind(a, bits(c.a));
    evaluator.bind(b, bits(c.b));
    EXPECT_EQ(evaluator.evaluateExpression(node).low, c.expected);
  }
  // FRNDINT by each rounding control; halfway values go to the even integer.
  struct Rounding {
    double value;
    // Indexed by the rounding control: 0 to nearest, 1 down, 2 up, 3 toward zero. For -2.7 that
    // gives -3, -3, -2, -2, which tells down from toward zero; a positive value cannot.
    double expected[4];
  } roundings[] = {{2.7, {3.0, 2.0, 3.0, 2.0}}, {-2.7, {-3.0, -3.0, -2.0, -2.0}}, {2.5, {2.0, 2.0, 3.0, 2.0}},
                   {3.5, {4.0, 3.0, 4.0, 3.0}}};
  for (const Rounding& r : roundings) {
    for (std::uint64_t control = 0; control < 4; ++control) {
      IRTestContext fresh;
      Expression* a = makeLeaf(fresh.ir());
      Expression* rc = makeLeaf(fresh.ir());
      IREvaluator evaluator;
      evaluator.bind(a, bits(r.value));
      evaluator.bind(rc, control);
      // The rounding control is an operand and not part of the key, so the evaluator picks the
      // mode from the value bound to rc. The 4 asks for the double form.
      EXPECT_EQ(evaluator.evaluateExpression(GEI::createX87RoundToIntegerExpr(fresh.ir(), a, rc, 4)).low,
                bits(r.expected[control]))
          << r.value << " control " << control;
    }
  }
}

// Each test here runs real instruction bytes at CODE through the interpreter and the matching IR
// through runDifferential, then looks at what differs. The options are restored afterwards because
// the parity test changes them.
class IRSupportDifferential : public ::testing::Test {
 protected:
  IRSupportDifferential() : saved(generationOptions) {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE | PROT_EXEC);
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
  }
  ~IRSupportDifferential() override { generationOptions = saved; }
  interpbench::Bench bench;
  GenerationOptions saved;
};

// BTS, BTR and BTC must stay last: the test picks its ECX values with op >= Locked::BTS.
enum class Locked { ADD, SUB, AND, OR, XOR, NOT, NEG, XADD, XCHG, CMPXCHG, BTS, BTR, BTC };

// The IR of a locked instruction on [ebx] with ECX (and EAX for CMPXCHG).
void buildLocked(IR* ir, Locked op, std::uint32_t sizeType) {
  Expression* address = reg(ir, REG_EBX);
  Expression* ecx = reg(ir, REG_ECX);
  switch (op) {
    // The result is dropped, since a locked ADD changes no general register. The node stays in the
    // block because atomics are rooted.
    case Locked::ADD: GEI::createAtomicAddExpr(ir, address, ecx, sizeType); break;
    case Locked::SUB: GEI::createAtomicSubExpr(ir, address, ecx, sizeType); break;
    case Locked::AND: GEI::createAtomicAndExpr(ir, address, ecx, sizeType); break;
    case Locked::OR: GEI::createAtomicOrExpr(ir, address, ecx, sizeType); break;
    case Locked::XOR: GEI::createAtomicXorExpr(ir, address, ecx, sizeType); break;
    case Locked::NOT: GEI::createAtomicNotExpr(ir, address, sizeType); break;
    case Locked::NEG: GEI::createAtomicNegExpr(ir, address, sizeType); break;
    // XADD uses the same node as ADD and differs only in keeping the result: the old memory value
    // goes to ECX.
    case Locked::XADD: MkI::writeRegister(ir, REG_ECX, GEI::createAtomicAddExpr(ir, address, ecx, sizeType)); break;
    case Locked::XCHG: MkI::writeRegister(ir, REG_ECX, GEI::createAtomicXchgExpr(ir, address, ecx, sizeType)); break;
    case Locked::CMPXCHG:
      // EAX is read as the value to compare with and then receives the old memory value. When the
      // two were equal, this leaves EAX as it was.
      MkI::writeRegister(ir, REG_EAX, GEI::createAtomicCmpxchgExpr(ir, address, ecx, reg(ir, REG_EAX), sizeType));
      break;
    case Locked::BTS: GEI::createAtomicBTSExpr(ir, address, ecx, sizeType); break;
    case Locked::BTR: GEI::createAtomicBTRExpr(ir, address, ecx, sizeType); break;
    case Locked::BTC: GEI::createAtomicBTCExpr(ir, address, ecx, sizeType); break;
  }
}

TEST_F(IRSupportDifferential, lockedReadModifyWritesMatchTheInterpreter) {
  struct Case {
    const char* what;
    Locked op;
    std::vector<std::uint8_t> bytes;
    // The operand is 8 << sizeType bits wide: 2 means 32 bits, and 1 means 16 bits, used with the
    // 0x66 prefix.
    std::uint32_t sizeType;
    // The registers to compare besides memory, empty where the instruction writes no general
    // register. Flags are not listed, as buildLocked does not produce them.
    std::vector<std::uint32_t> registers;
  } cases[] = {
      {"lock add", Locked::ADD, {0xF0, 0x01, 0x0B}, 2, {}},
      {"lock sub", Locked::SUB, {0xF0, 0x29, 0x0B}, 2, {}},
      {"lock and", Locked::AND, {0xF0, 0x21, 0x0B}, 2, {}},
      {"lock or", Locked::OR, {0xF0, 0x09, 0x0B}, 2, {}},
      {"lock xor", Locked::XOR, {0xF0, 0x31, 0x0B}, 2, {}},
      {"lock not", Locked::NOT, {0xF0, 0xF7, 0x13}, 2, {}},
      {"lock neg", Locked::NEG, {0xF0, 0xF7, 0x1B}, 2, {}},
      {"lock xadd", Locked::XADD, {0xF0, 0x0F, 0xC1, 0x0B}, 2, {REG_ECX}},
      {"xchg", Locked::XCHG, {0x87, 0x0B}, 2, {REG_ECX}},
      {"lock cmpxchg", Locked::CMPXCHG, {0xF0, 0x0F, 0xB1, 0x0B}, 2, {REG_EAX}},
      {"lock bts", Locked::BTS, {0xF0, 0x0F, 0xAB, 0x0B}, 2, {}},
      {"lock btr", Locked::BTR, {0xF0, 0x0F, 0xB3, 0x0B}, 2, {}},
      {"lock btc", Locked::BTC, {0xF0, 0x0F, 0xBB, 0x0B}, 2, {}},
      {"lock bts word", Locked::BTS, {0x66, 0xF0, 0x0F, 0xAB, 0x0B}, 1, {}},
      {"lock btr word", Locked::BTR, {0x66, 0xF0, 0x0F, 0xB3, 0x0B}, 1, {}},
      {"lock btc word", Locked::BTC, {0x66, 0xF0, 0x0F, 0xBB, 0x0B}, 1, {}},
  };
  // A fixed seed, so a failing round comes back with the same values.
  std::mt19937 random(6061);
  for (const Case& c : cases) {
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(::testing::Message() << c.what << " round " << round);
      const std::uint32_t width = 8u << c.sizeType;
      const std::uint32_t old = static_cast<std::uint32_t>(random());
      // The operand sits in the middle of the 32 bytes compared below, so a write that strays to
      // either side shows up as well.
      interpbench::Bench::putLittle(DATA + 16, old, 4);
      bench.setWord(REG_EBX, DATA + 16);
      // With a memory operand, a register bit offset can reach beyond the operand: offset 35 would
      // touch the next doubleword. Taking it modulo the width keeps the access at DATA + 16.
      bench.setWord(REG_ECX, c.op >= Locked::BTS ? random() % width : static_cast<std::uint32_t>(random()));
      // CMPXCHG: equal in rounds 0 and 2, not equal otherwise.
      bench.setWord(REG_EAX, round % 2 == 0 ? old : static_cast<std::uint32_t>(random()));
      DifferentialCase run;
      // Rounds 4 to 7 repeat the test with the IR rewritten. Even and odd rounds fall in both
      // halves, so CMPXCHG meets an equal EAX with and without the rewrite.
      run.rewrite = round >= 4;
      run.bytes = c.bytes;
      run.at = CODE;
      run.memory = {{DATA, 32}};
      run.registers = c.registers;
      run.build = [&](IR* ir, const std::function<Expression*(std::uint32_t)>&) { buildLocked(ir, c.op, c.sizeType); };
      const DifferentialReport report = runDifferential(bench, run);
      EXPECT_FALSE(report.outcome.faulted);
      EXPECT_TRUE(report.bytes.empty()) << report.bytes.size() << " bytes differ";
      EXPECT_TRUE(report.registers.empty()) << report.registers.size() << " registers differ";
    }
  }
}

TEST_F(IRSupportDifferential, theX86DivideMatchesTheInterpreterAndFaultsWhereItRaises) {
  struct Operands {
    std::uint32_t edx, eax, ebx;
  };
  // Fixed rows at the edges of EDX:EAX / EBX. 5:0 / 3 overflows 32 bits in both kinds.
  // FFFFFFFF:80000000 / FFFFFFFF is -2^31 / -1 for IDIV, whose quotient 2^31 does not fit. 1:0 / 2
  // is 2^31 too, which fits DIV but not IDIV. FFFFFFFF:FFFFFFF9 / 2 is -7 / 2 for IDIV, giving -3
  // with remainder -1.
  std::vector<Operands> operands = {{0, 100, 7},          {0, 100, 0},          {5, 0, 3},
                                    {0xFFFFFFFF, 0x80000000, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFF9, 2},
                                    {0, 7, 0xFFFFFFFD},   {1, 0, 2}};
  std::mt19937 random(6062);
  for (int i = 0; i < 40; ++i) {
    const std::uint32_t eax = static_cast<std::uint32_t>(random());
    // Every fifth divisor is zero; the random shift spreads the others over all magnitudes, so
    // both small and large quotients occur.
    const std::uint32_t ebx = i % 5 == 0 ? 0 : static_cast<std::uint32_t>(random()) >> (random() % 32);
    // Every third EDX is the sign extension of EAX, as CDQ leaves it, which keeps most signed
    // quotients in range. The others are random 24-bit values, which often overflow.
    const std::uint32_t edx = i % 3 == 0 ? (eax >> 31 ? 0xFFFFFFFF : 0) : static_cast<std::uint32_t>(random()) >> 8;
    operands.push_back({edx, eax, ebx});
  }
  // The four passes are IDIV and DIV as built, then IDIV and DIV after the rewrite.
  for (int pass = 0; pass < 4; ++pass) {
    const std::uint32_t kind = pass % 2;
    const bool rewrite = pass >= 2;
    for (const Operands& o : operands) {
      SCOPED_TRACE(::testing::Message() << (kind == 0 ? "idiv " : "div ") << std::hex << o.edx << ":" << o.eax
                                        << " / " << o.ebx << (rewrite ? " lowered" : ""));
      bench.setWord(REG_EAX, o.eax);
      bench.setWord(REG_EDX, o.edx);
      bench.setWord(REG_EBX, o.ebx);
      DifferentialCase run;
      run.rewrite = rewrite;
      run.bytes = kind == 0 ? std::vector<std::uint8_t>{0xF7, 0xFB} : std::vector<std::uint8_t>{0xF7, 0xF3};
      run.at = CODE;
      run.registers = {REG_EAX, REG_EDX};
      run.build = [&](IR* ir, const std::function<Expression*(std::uint32_t)>&) {
        // Both halves of the dividend are read before EAX and EDX are overwritten, and the three
        // writes take their values from the one divide.
        Expression* divide = GEI::createX86DivideExpr(ir, reg(ir, REG_EDX), reg(ir, REG_EAX), reg(ir, REG_EBX), kind);
        MkI::writeRegister(ir, REG_EAX, divide->getResult(0));
        MkI::writeRegister(ir, REG_EDX, divide->getResult(1));
        MkI::writeRegister(ir, REG_TEMP1, divide->getResult(2));  // the divide error, to look at
      };
      const DifferentialReport report = runDifferential(bench, run);
      // The interpreter can report a divide error by leaving or by faulting; either one counts.
      const bool raised = report.interpreterLeft || report.interpreterFaulted;
      EXPECT_EQ(report.outcome.registers[REG_TEMP1], raised ? 1u : 0u);
      // The IR writes EAX and EDX even when the divide error is set, while the processor raises
      // before it writes them, so the registers are comparable only without an error.
      if (!raised) EXPECT_TRUE(report.registers.empty()) << report.registers.size() << " registers differ";
    }
  }
}

TEST_F(IRSupportDifferential, theParityFlagMatchesTheInterpreterWithEitherBuild) {
  for (std::uint8_t populationCount : {0, 1}) {
    // This option selects the form of the parity builder: nonzero uses the byte population count,
    // zero another sequence.
    generationOptions.beTarsel5Processor = populationCount;
    // PF looks at the low byte only and is 1 for an even number of set bits: 0x03 gives 1, 0x07
    // gives 0, 0x100 gives 1 because its low byte is zero, and 0x12345680 gives 0 for the single
    // bit in 0x80.
    std::vector<std::uint32_t> values = {0x03, 0x07, 0x100, 0, 0xFF, 0x12345680};
    // Seeded inside the loop, so both builds see the same twenty random values.
    std::mt19937 random(6063);
    for (int i = 0; i < 20; ++i) values.push_back(static_cast<std::uint32_t>(random()));
    for (std::uint32_t value : values) {
      SCOPED_TRACE(::testing::Message() << "population count " << int(populationCount) << " value " << std::hex
                                        << value);
      bench.setWord(REG_EAX, value);
      DifferentialCase run;
      // Odd values take the rewritten path and even ones the path as built, so each build of the
      // flag goes through both.
      run.rewrite = (value & 1) != 0;
      run.bytes = {0x85, 0xC0};  // test eax, eax
      run.at = CODE;
      run.registers = {REG_PF};
      bool viaPopulationCount = false;
      run.build = [&](IR* ir, const std::function<Expression*(std::uint32_t)>&) {
        Expression* parity = GEI::createParityFlagExpr(ir, reg(ir, REG_EAX));
        MkI::writeRegister(ir, REG_PF, parity);
        // Looks two operands down in the node just built and keeps the answer outside the lambda,
        // for the check after the run.
        viaPopulationCount = parity->operands[0]->operands[0]->expressionType == PopCountBytesExpr::TYPE;
      };
      const DifferentialReport report = runDifferential(bench, run);
      EXPECT_TRUE(report.registers.empty()) << "PF differs";
      // Known answers, so the test does not rest on agreement with the interpreter alone.
      if (value == 0x03 || value == 0x100) EXPECT_EQ(report.outcome.registers[REG_PF], 1u);
      if (value == 0x07) EXPECT_EQ(report.outcome.registers[REG_PF], 0u);
      // Makes sure the option really changed the form; otherwise both passes could compare the
      // same sequence and still succeed.
      EXPECT_EQ(viaPopulationCount, populationCount != 0);
    }
  }
}

}  // namespace
