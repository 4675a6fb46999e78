/*
 * Tests an evaluator that computes IR nodes directly, so that IR can be checked without turning it
 * into machine code. The first group binds numbers to leaf nodes, builds one node over them and
 * compares the value, or expects a reported failure. The second group maps real pages at fixed
 * addresses and evaluates blocks of stores and loads against them, in two tests next to the
 * interpreter running the equivalent x86 bytes. Operands must be bound before evaluation, and
 * memory must be filled before a block runs, because stores change the mapped pages themselves.
 */
#include <sys/mman.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "DifferentialRunner.h"
#include "IRBuilderTable.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irManager/common/IRNodeCatalogue.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
using irsemantics::dbl;
using irsemantics::sgl;

// A quiet double NaN: exponent all ones and the top fraction bit set. Results are compared as bit
// patterns, so a row expecting NaN_BITS wants exactly this pattern, not just some NaN.
constexpr std::uint64_t NAN_BITS = 0x7FF8000000000000ull;

// One value of a class: its builder, its operand values, its immediates and the result.
struct ValueCase {
  // Looked up by text through builderNamed, so a misspelt name shows up only when the test runs.
  const char* builder;
  // Raw 64-bit patterns in operand order; floating-point inputs go through sgl or dbl. At most
  // three, the size of the array the test copies them into.
  std::vector<std::uint64_t> operands;
  // At most two, for the same reason; slots left out are passed as 0.
  std::vector<std::int32_t> immediates;
  // Compared with the low 64 bits of the result, so the upper half has to be right for 32-bit
  // operations too.
  std::uint64_t expected;
};

const std::vector<ValueCase>& valueCases() {
  // The rows pin down edge cases. 32-bit adds keep their carry: 0xFFFFFFF0 + 0x20 gives
  // 0x100000010. Comparisons look at the low 32 bits only: 0x100000007 equals 7. Variable 32-bit
  // shifts take the count modulo 64, so 40 clears the value and 65 shifts by 1; 64-bit shifts take
  // it modulo 128, so 129 shifts by 1. Signed division by zero gives 0. Maximum returns its second
  // operand when either is NaN, so operand order matters, and not-equal is false for NaN.
  static const std::vector<ValueCase> cases = {
      {"createBoolNot32Expr", {1}, {}, 0},
      {"createNeg32Expr", {5}, {}, 0xFFFFFFFFFFFFFFFBull},
      {"createNegSingleExpr", {sgl(1.5)}, {}, sgl(-1.5)},
      {"createNegDoubleExpr", {dbl(0.0)}, {}, dbl(-0.0)},
      {"createRecipDoubleExpr", {dbl(4.0)}, {}, dbl(0.25)},
      {"createEq32ImmExpr", {0x100000007ull}, {7}, 1},
      {"createNe32ImmExpr", {7}, {7}, 0},
      {"createLtSigned32ImmExpr", {0xFFFFFFFF}, {0}, 1},
      {"createLtUnsigned32ImmExpr", {0xFFFFFFFF}, {0}, 0},
      {"createLeSigned32ImmExpr", {3}, {3}, 1},
      {"createLeUnsigned32ImmExpr", {4}, {3}, 0},
      {"createGtSigned32ImmExpr", {0}, {-1}, 1},
      {"createGtUnsigned32ImmExpr", {0}, {-1}, 0},
      {"createGeSigned32ImmExpr", {0x80000000}, {0}, 0},
      {"createGeUnsigned32ImmExpr", {0x80000000}, {0}, 1},
      {"createMul32ImmExpr", {0xFFFFFFFF}, {3}, 0x2FFFFFFFDull},
      {"createAdd32ImmExpr", {0xFFFFFFF0}, {0x20}, 0x100000010ull},
      {"createAdd32ImmExpr", {0x10}, {-0x20}, 0xFFFFFFFFFFFFFFF0ull},
      {"createShiftRight64ImmExpr", {0x8000000000000000ull}, {63}, 1},
      {"createShiftRightSigned64ImmExpr", {0x8000000000000000ull}, {62}, 0xFFFFFFFFFFFFFFFEull},
      {"createMoveFprToGprExprAlt", {dbl(-2.0)}, {}, dbl(-2.0)},
      {"createMoveFprToGprExpr", {dbl(-2.0)}, {}, 1},
      {"createZeroExtend32To64Expr", {0xFFFFFFFF80000000ull}, {}, 0x80000000},
      {"createAdd32Expr", {0xFFFFFFFF, 1}, {}, 0x100000000ull},
      {"createAndB32Expr", {1, 0}, {}, 0},
      {"createOrCopy32Expr", {1, 0}, {}, 1},
      {"createMul32Expr", {0x80000000, 2}, {}, 0xFFFFFFFF00000000ull},
      {"createMulHighSigned32Expr", {0xFFFFFFFF, 0xFFFFFFFF}, {}, 0},
      {"createMulHighUnsigned32Expr", {0xFFFFFFFF, 0xFFFFFFFF}, {}, 0xFFFFFFFE},
      {"createDivSigned32Expr", {0xFFFFFFF9, 2}, {}, 0xFFFFFFFD},
      {"createDivSigned32Expr", {5, 0}, {}, 0},
      {"createDivUnsigned32Expr", {0xFFFFFFF9, 2}, {}, 0x7FFFFFFC},
      {"createModSigned32Expr", {0xFFFFFFFFFFFFFFF9ull, 2}, {}, 0xFFFFFFFFFFFFFFFFull},
      {"createModUnsigned32Expr", {9, 4}, {}, 1},
      {"createEq32Expr", {0x100000002ull, 2}, {}, 1},
      {"createNe32Expr", {1, 2}, {}, 1},
      {"createLtSigned32Expr", {0xFFFFFFFF, 1}, {}, 1},
      {"createLtUnsigned32Expr", {0xFFFFFFFF, 1}, {}, 0},
      {"createLeSigned32Expr", {1, 1}, {}, 1},
      {"createLeUnsigned32Expr", {2, 1}, {}, 0},
      {"createShiftRight64Expr", {0xF0, 4}, {}, 0xF},
      {"createShiftRight64Expr", {0xF0, 64}, {}, 0},
      {"createShiftRightSigned64Expr", {0x8000000000000000ull, 100}, {}, 0xFFFFFFFFFFFFFFFFull},
      {"createAddSingleExpr", {sgl(1.5), sgl(2.25)}, {}, sgl(3.75)},
      {"createMulSingleExpr", {sgl(3.0), sgl(0.5)}, {}, sgl(1.5)},
      {"createMulDoubleExpr", {dbl(3.0), dbl(-2.0)}, {}, dbl(-6.0)},
      {"createDivSingleExpr", {sgl(1.0), sgl(3.0)}, {}, sgl(1.0 / 3.0)},
      {"createDivDoubleExpr", {dbl(1.0), dbl(0.0)}, {}, dbl(INFINITY)},
      {"createMaxDoubleExpr", {dbl(1.0), dbl(2.0)}, {}, dbl(2.0)},
      {"createMaxDoubleExpr", {NAN_BITS, dbl(2.0)}, {}, dbl(2.0)},
      {"createMaxDoubleExpr", {dbl(2.0), NAN_BITS}, {}, NAN_BITS},
      {"createEqDoubleExpr", {NAN_BITS, NAN_BITS}, {}, 0},
      {"createNeDoubleExpr", {dbl(1.0), dbl(2.0)}, {}, 1},
      {"createNeDoubleExpr", {NAN_BITS, dbl(2.0)}, {}, 0},
      {"createLtDoubleExprAlt", {dbl(1.0), dbl(2.0)}, {}, 1},
      {"createLtDoubleExprAlt", {NAN_BITS, dbl(2.0)}, {}, 0},
      {"createLeDoubleExpr", {dbl(2.0), dbl(2.0)}, {}, 1},
      {"createAbsSingleExpr", {sgl(-0.5)}, {}, sgl(0.5)},
      {"createAbsDoubleExpr", {dbl(-3.0)}, {}, dbl(3.0)},
      {"createShiftLeft64ImmExpr", {1}, {63}, 0x8000000000000000ull},
      {"createShiftLeft64Expr", {1, 64}, {}, 0},
      {"createShiftLeft64Expr", {1, 129}, {}, 2},
      {"createSignExtend32To64Expr", {0x80000000}, {}, 0xFFFFFFFF80000000ull},
      {"createAdd64Expr", {0xFFFFFFFFFFFFFFFFull, 2}, {}, 1},
      {"createUnorderedDoubleExpr", {dbl(1.0), NAN_BITS}, {}, 1},
      {"createUnorderedDoubleExpr", {dbl(1.0), dbl(1.0)}, {}, 0},
      {"createSubSingleExpr", {sgl(1.0), sgl(0.25)}, {}, sgl(0.75)},
      {"createSubDoubleExpr", {dbl(1.0), dbl(0.25)}, {}, dbl(0.75)},
      {"createAddDoubleExpr", {dbl(1.0), dbl(0.25)}, {}, dbl(1.25)},
      {"createSub32ImmExpr", {0}, {1}, 0xFFFFFFFFFFFFFFFFull},
      {"createSub32Expr", {1, 2}, {}, 0xFFFFFFFFFFFFFFFFull},
      {"createShiftRight32ImmExpr", {0xFFFFFFFF80000000ull}, {31}, 1},
      {"createShiftRight32Expr", {0x80000000, 40}, {}, 0},
      {"createShiftRight32Expr", {0x80000000, 65}, {}, 0x40000000},
      {"createShiftRightSigned32ImmExpr", {0x80000000}, {4}, 0xFFFFFFFFF8000000ull},
      {"createShiftRightSigned32Expr", {0x80000000, 40}, {}, 0xFFFFFFFFFFFFFFFFull},
      {"createShiftRightSigned32Expr", {0x40000000, 40}, {}, 0},
      {"createSqrtSingleExpr", {sgl(2.25)}, {}, sgl(1.5)},
      {"createSqrtDoubleExpr", {dbl(-1.0)}, {}, dbl(std::sqrt(-1.0))},
      {"createShiftLeft32ImmExpr", {0xFFFFFFFF}, {4}, 0xFFFFFFF0},
      {"createShiftLeft32Expr", {1, 32}, {}, 0},
      {"createShiftLeft32Expr", {1, 31}, {}, 0x80000000},
      {"createSignExtend16To32Expr", {0x18000}, {}, 0xFFFFFFFFFFFF8000ull},
      {"createSignExtend8To32Expr", {0x17F}, {}, 0x7F},
      {"createRotateLeft32ImmExpr", {0x80000001}, {1}, 3},
      {"createRotateLeft32Expr", {0x80000001, 33}, {}, 3},
      {"createRotateLeft32Expr", {0x80000001, 32}, {}, 0x80000001},
      {"createRecipSqrtSingleExpr", {sgl(4.0)}, {}, sgl(0.5)},
      {"createRecipSingleExpr", {sgl(8.0)}, {}, sgl(0.125)},
      {"createAdd64ImmExpr", {0x100000000ull}, {-1}, 0xFFFFFFFF},
      {"createFloatMoveExpr", {dbl(7.0)}, {}, dbl(7.0)},
      {"createNot32Expr", {0}, {}, 0xFFFFFFFFFFFFFFFFull},
      {"createAnd32ImmExpr", {0xFFFFFFFFFFFFFFFFull}, {-1}, 0xFFFFFFFF},
      {"createAnd32Expr", {6, 3}, {}, 2},
      {"createOr32ImmExpr", {0x100000000ull}, {1}, 0x100000001ull},
      {"createOr32Expr", {6, 3}, {}, 7},
      {"createXor32ImmExpr", {6}, {3}, 5},
      {"createXor32Expr", {6, 3}, {}, 5},
  };
  return cases;
}

// GoogleTest constructs a new fixture for each test, so nodes built in one test do not appear in
// the IR of another.
class Evaluator : public ::testing::Test {
 protected:
  IR* ir() { return test.ir(); }
  IRTestContext test;
};

// Each row gets leaves bound to its operands and one node built on top of them; evaluating that
// node pulls the bound values through the operation under test.
TEST_F(Evaluator, everyClassHasItsValue) {
  for (const ValueCase& c : valueCases()) {
    // Adds the builder's name to any failure below, since the loop reports every row from the same
    // source line.
    SCOPED_TRACE(c.builder);
    const BuilderThunk* builder = builderNamed(c.builder);
    // Fatal on purpose: the pointer is dereferenced below. It ends the whole test, so rows after
    // an unknown name are not tried.
    ASSERT_NE(builder, nullptr);
    // A new evaluator per row keeps bindings of earlier rows out of this one.
    IREvaluator evaluator;
    // Slots the row does not fill stay null and are still handed to the builder.
    Expression* operands[3] = {};
    for (std::size_t i = 0; i < c.operands.size(); ++i) {
      operands[i] = makeLeaf(ir());
      evaluator.bind(operands[i], c.operands[i]);
    }
    std::int32_t immediates[2] = {};
    for (std::size_t i = 0; i < c.immediates.size(); ++i) immediates[i] = c.immediates[i];
    // The cast is unchecked, so the table may name only builders that yield an expression, not a
    // store.
    auto* node = static_cast<Expression*>(builder->build(ir(), operands, immediates, false));
    EXPECT_EQ(evaluator.evaluateExpression(node).low, c.expected) << std::hex << c.expected;
  }
  // The constant, built by the folding interface, and the 128-bit byte reversal.
  IREvaluator evaluator;
  // The 32-bit constant -1 is widened with zeros, not with its sign.
  EXPECT_EQ(evaluator.evaluateExpression(MkI::constant32(ir(), -1)).low, 0xFFFFFFFFull);
  Expression* x = makeLeaf(ir());
  // Byte n of the 128-bit value holds n, so every byte shows where it went: after reversal byte 0
  // is the topmost of the high half, and 0x0F the lowest of the low half.
  evaluator.bind(x, IRValue{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull});
  const IRValue reversed = evaluator.evaluateExpression(GEI::createVectorShuffleExpr(ir(), x));
  EXPECT_EQ(reversed.high, 0x0001020304050607ull);
  EXPECT_EQ(reversed.low, 0x08090A0B0C0D0E0Full);
}

// EXPECT_NONFATAL_FAILURE passes only if its statement reports exactly one non-fatal failure
// containing the given text, so a second report from the enclosing node would fail the test as
// well.
TEST_F(Evaluator, aValueOutsideItsPossibleBitsOrAClassWithoutValueFails) {
  // The mask says only the low eight bits can be set; binding 0x100 sets bit 8 and breaks that
  // promise.
  Expression* narrow = makeLeaf(ir(), 0xFF);
  // The expected message carries the leaf's serial, which shows that the leaf is blamed and not
  // the negation that uses it.
  const std::string serial = std::to_string(narrow->serial);
  EXPECT_NONFATAL_FAILURE(
      {
        IREvaluator evaluator;
        evaluator.bind(narrow, std::uint64_t{0x100});
        evaluator.evaluateExpression(GEI::createNeg32Expr(ir(), narrow));
      },
      "class ExpressionType 1000 (serial " + serial + ") gave 0x100");
  // Never bound, so the evaluator has nowhere to take a value from.
  Expression* unbound = makeLeaf(ir());
  EXPECT_NONFATAL_FAILURE(IREvaluator().evaluateExpression(unbound),
                          "(serial " + std::to_string(unbound->serial) + ") has no semantics");
}

constexpr std::uint32_t CODE = 0x31000000;
// Also encoded in the instruction bytes below: 08 00 10 31 is the little-endian address
// 0x31100008, DATA + 8. Moving DATA means changing those bytes too.
constexpr std::uint32_t DATA = 0x31100000;
// The fixture leaves this address without a mapping, so that a store to it faults.
constexpr std::uint32_t UNMAPPED = 0x31200000;

class Differential : public ::testing::Test {
 protected:
  Differential() {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE | PROT_EXEC);
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
    // Gives the first 32 bytes the distinct values 0xA0 to 0xBF, so a byte that was overwritten or
    // moved can be told from one left alone.
    for (std::uint32_t i = 0; i < 32; ++i) interpbench::Bench::host(DATA)[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  interpbench::Bench bench;
};

// MOV of an immediate to memory at DATA + 8: dword, word and byte.
TEST_F(Differential, movOfAnImmediateToMemoryMatchesTheInterpreter) {
  // The store builders share this signature, which lets a row choose one by pointer: IR, base
  // address, displacement, value and a flag.
  typedef ResultDestination* (*Store)(IR*, Expression*, std::int32_t, Expression*, bool);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::int32_t value;
    Store store;
    // Set for the row whose store must disagree with the interpreter; it proves that the
    // comparison notices a wrong byte order.
    bool differs;
  } cases[] = {
      {"dword, byte-reversed store", {0xC7, 0x05, 0x08, 0x00, 0x10, 0x31, 0x78, 0x56, 0x34, 0x12}, 0x12345678,
       &GEI::createStore32ByteReversedDest, false},
      {"word, byte-reversed store", {0x66, 0xC7, 0x05, 0x08, 0x00, 0x10, 0x31, 0xCD, 0xAB}, 0xABCD,
       &GEI::createStore16ByteReversedDest, false},
      {"byte, 8-bit store", {0xC6, 0x05, 0x08, 0x00, 0x10, 0x31, 0xEF}, 0xEF, &GEI::createStore8Dest, false},
      {"dword, plain store", {0xC7, 0x05, 0x08, 0x00, 0x10, 0x31, 0x78, 0x56, 0x34, 0x12}, 0x12345678,
       &GEI::createStore32Dest, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DifferentialCase run;
    run.bytes = c.bytes;
    run.at = CODE;
    // The range compared after both runs; it must cover DATA + 8 to DATA + 11, where the widest
    // store lands.
    run.memory = {{DATA, 32}};
    run.registers = {0, 1, 2, 3};
    // Address and value are constants here, so the register lookup goes unused. Base DATA with
    // displacement 8 has to name the same address as the instruction bytes.
    run.build = [&](IR* ir, const std::function<Expression*(std::uint32_t)>&) {
      c.store(ir, MkI::constant32(ir, static_cast<std::int32_t>(DATA)), 8, MkI::constant32(ir, c.value), true);
    };
    const DifferentialReport report = runDifferential(bench, run);
    EXPECT_FALSE(report.outcome.faulted);
    EXPECT_TRUE(report.registers.empty());
    if (c.differs) {
      // The interpreter leaves 78 56 34 12 and the plain store 12 34 56 78, so all four positions
      // differ.
      EXPECT_EQ(report.bytes, (std::vector<std::uint32_t>{DATA + 8, DATA + 9, DATA + 10, DATA + 11}));
    } else {
      // The streamed text is evaluated only when the expectation fails, that is when the list is
      // not empty, so indexing its first element is valid.
      EXPECT_TRUE(report.bytes.empty()) << report.bytes.size() << " bytes differ, the first at 0x" << std::hex
                                        << report.bytes[0];
    }
  }
}

TEST_F(Differential, registersComeInAsBoundLeaves) {
  // mov [eax+4], ecx
  DifferentialCase run;
  // ModRM 0x48 selects ecx as the source and eax plus an 8-bit displacement as the address; the
  // displacement is 4.
  run.bytes = {0x89, 0x48, 0x04};
  run.at = CODE;
  run.memory = {{DATA, 16}};
  run.registers = {0, 1};
  // Both registers are set before the run: eax holds the address and ecx the value that the leaves
  // must deliver to the IR.
  bench.setWord(0, DATA);
  bench.setWord(1, 0xCAFEF00D);
  run.build = [](IR* ir, const std::function<Expression*(std::uint32_t)>& registerValue) {
    GEI::createStore32ByteReversedDest(ir, registerValue(0), 4, registerValue(1), true);
  };
  const DifferentialReport report = runDifferential(bench, run);
  EXPECT_TRUE(report.bytes.empty());
  // No differences would also be reported if neither side wrote anything; finding the value in
  // memory rules that out.
  EXPECT_EQ(interpbench::Bench::getLittle(DATA + 4, 4), 0xCAFEF00Du) << "the interpreter's run is compared";
}

// Three stores in program order, the middle one to the unmapped page: the first must take effect,
// the second must be recorded as the fault, and the third must not run.
TEST_F(Differential, faultingStoresEndTheRunWithAFaultRecord) {
  IRTestContext test;
  IR* ir = test.ir();
  ResultDestination* before = GEI::createStore8Dest(ir, MkI::constant32(ir, DATA), 0, MkI::constant32(ir, 1), true);
  ResultDestination* unmapped =
      GEI::createStore32Dest(ir, MkI::constant32(ir, UNMAPPED), 0, MkI::constant32(ir, 2), true);
  GEI::createStore8Dest(ir, MkI::constant32(ir, DATA), 1, MkI::constant32(ir, 3), true);
  // Replaces the fixture's pattern, so that 1 and 0 below can only mean written and not written.
  interpbench::Bench::host(DATA)[0] = 0;
  interpbench::Bench::host(DATA)[1] = 0;
  BlockOutcome outcome = IREvaluator().evaluateBlock(ir, std::vector<std::uint32_t>(IR::REGISTER_COUNT));
  EXPECT_TRUE(outcome.faulted);
  // Compares node identity, so the record must point at the very store that faulted.
  EXPECT_EQ(outcome.fault.node, unmapped);
  EXPECT_EQ(outcome.fault.address, UNMAPPED);
  EXPECT_EQ(interpbench::Bench::host(DATA)[0], 1) << "the store before it ran";
  EXPECT_EQ(interpbench::Bench::host(DATA)[1], 0) << "the store after it did not";
  EXPECT_NE(before, nullptr);

  // An address at 4 GiB, as a 64-bit add gives it.
  IRTestContext wide;
  // The constant is 0xFFFFFFF0, and adding 16 gives 0x100000000. Cut to 32 bits the address would
  // be 0, so the fault record must keep the full width.
  Expression* address = GEI::createAdd32ImmExpr(wide.ir(), MkI::constant32(wide.ir(), -16), 16);
  ResultDestination* high = GEI::createStore8Dest(wide.ir(), address, 0, MkI::constant32(wide.ir(), 1), true);
  outcome = IREvaluator().evaluateBlock(wide.ir(), std::vector<std::uint32_t>(IR::REGISTER_COUNT));
  EXPECT_TRUE(outcome.faulted);
  EXPECT_EQ(outcome.fault.node, high);
  EXPECT_EQ(outcome.fault.address, 0x100000000ull);
}

// Writes the same value with both kinds of store under each byte order; the two always come out as
// mirror images, and the order decides which one reads back unchanged.
TEST_F(Differential, theRunByteOrderDecidesWhichStoresAreReversed) {
  for (ByteOrder order : {ByteOrder::BIG, ByteOrder::LITTLE}) {
    IRTestContext test;
    IR* ir = test.ir();
    Expression* data = MkI::constant32(ir, DATA);
    Expression* value = MkI::constant32(ir, 0x11223344);
    GEI::createStore32Dest(ir, data, 0, value, true);
    GEI::createStore32ByteReversedDest(ir, data, 4, value, true);
    EXPECT_FALSE(IREvaluator(order).evaluateBlock(ir, std::vector<std::uint32_t>(IR::REGISTER_COUNT)).faulted);
    // getLittle reads the lowest address as the least significant byte, so a plain store reads
    // back as 0x11223344 under LITTLE and as 0x44332211 under BIG.
    const std::uint32_t plain = order == ByteOrder::LITTLE ? 0x11223344u : 0x44332211u;
    EXPECT_EQ(interpbench::Bench::getLittle(DATA, 4), plain);
    EXPECT_EQ(interpbench::Bench::getLittle(DATA + 4, 4), __builtin_bswap32(plain));
  }
}

// The loaded value is used only after its source has been partly overwritten. An evaluator that
// read memory at the first use would copy eight zero bytes instead of the old contents.
TEST_F(Differential, loadsReadAtTheirPlaceInProgramOrder) {
  IRTestContext test;
  IR* ir = test.ir();
  Expression* data = MkI::constant32(ir, DATA);
  Expression* copy = GEI::createLoadVectorExprAlt(ir, data, 0, true);
  GEI::createStore64Dest(ir, data, 0, MkI::constant32(ir, 0), true);
  GEI::createStoreVectorAlignedDest(ir, data, 16, copy, true);
  // Must be taken before evaluateBlock, which clears the first eight of these bytes.
  std::vector<std::uint8_t> before(interpbench::Bench::host(DATA), interpbench::Bench::host(DATA) + 16);
  BlockOutcome outcome = IREvaluator().evaluateBlock(ir, std::vector<std::uint32_t>(IR::REGISTER_COUNT));
  EXPECT_FALSE(outcome.faulted);
  EXPECT_EQ(std::vector<std::uint8_t>(interpbench::Bench::host(DATA + 16), interpbench::Bench::host(DATA + 32)),
            before);
  // Confirms that the overwriting store did run, without which the copy would prove nothing about
  // order.
  EXPECT_EQ(interpbench::Bench::getLittle(DATA, 8), 0u);
}

TEST_F(Differential, deadStoresDoNothing) {
  IRTestContext test;
  IR* ir = test.ir();
  ResultDestination* store =
      GEI::createStore8Dest(ir, MkI::constant32(ir, DATA), 0, MkI::constant32(ir, 0x5A), true);
  // Lowers the store's use count after it is built; the node is still handed over with the block,
  // and the evaluator has to pass it by.
  AbstractOperation::decrementUseCount(store);
  // Cleared first, so a store that ran anyway would show up as 0x5A.
  interpbench::Bench::host(DATA)[0] = 0;
  EXPECT_FALSE(IREvaluator().evaluateBlock(ir, std::vector<std::uint32_t>(IR::REGISTER_COUNT)).faulted);
  EXPECT_EQ(interpbench::Bench::host(DATA)[0], 0);
}

}  // namespace
