// The x87 arithmetic, FCMOVcc and FXCH through the decoder instances, in double mode and in
// 80-bit mode: the operand order of every form, where results land, the valid state of a
// destination computed from an empty register, and the exact integers FXCH carries.
#include "X87HandlerBench.h"

namespace {

using namespace x87bench;

class X87Arithmetic : public X87Handler {};

// ST(0) = 6, ST(1) = 3, ST(2) = 10, ST(3) = 4; the memory operands hold 3 (or -1).
struct OrderCase {
  std::string what;
  Bytes bytes;
  std::vector<double> after;  // ST(0) down after the instruction
};

std::vector<OrderCase> orderCases() {
  std::vector<OrderCase> cases = {
      {"FADD ST(0),ST(1)", {0xD8, 0xC1}, {9, 3, 10, 4}},
      {"FMUL ST(0),ST(1)", {0xD8, 0xC9}, {18, 3, 10, 4}},
      {"FSUB ST(0),ST(1)", {0xD8, 0xE1}, {3, 3, 10, 4}},
      {"FSUBR ST(0),ST(1)", {0xD8, 0xE9}, {-3, 3, 10, 4}},
      {"FDIV ST(0),ST(1)", {0xD8, 0xF1}, {2, 3, 10, 4}},
      {"FDIVR ST(0),ST(1)", {0xD8, 0xF9}, {0.5, 3, 10, 4}},
      {"FSUBR ST(0),ST(3)", {0xD8, 0xEB}, {-2, 3, 10, 4}},
      {"FADD ST(1),ST(0)", {0xDC, 0xC1}, {6, 9, 10, 4}},
      {"FADD ST(0),ST(0) of DC", {0xDC, 0xC0}, {12, 3, 10, 4}},
      {"FMUL ST(1),ST(0)", {0xDC, 0xC9}, {6, 18, 10, 4}},
      {"FSUBR ST(1),ST(0)", {0xDC, 0xE1}, {6, 3, 10, 4}},
      {"FSUB ST(1),ST(0)", {0xDC, 0xE9}, {6, -3, 10, 4}},
      {"FSUB ST(3),ST(0)", {0xDC, 0xEB}, {6, 3, 10, -2}},
      {"FSUBR ST(3),ST(0)", {0xDC, 0xE3}, {6, 3, 10, 2}},
      {"FDIVR ST(1),ST(0)", {0xDC, 0xF1}, {6, 2, 10, 4}},
      {"FDIV ST(1),ST(0)", {0xDC, 0xF9}, {6, 0.5, 10, 4}},
      {"FDIV ST(2),ST(0)", {0xDC, 0xFA}, {6, 3, 10.0 / 6, 4}},
      {"FADDP ST(1),ST(0)", {0xDE, 0xC1}, {9, 10, 4}},
      {"FADDP ST(0),ST(0)", {0xDE, 0xC0}, {3, 10, 4}},
      {"FMULP ST(1),ST(0)", {0xDE, 0xC9}, {18, 10, 4}},
      {"FSUBRP ST(1),ST(0)", {0xDE, 0xE1}, {3, 10, 4}},
      {"FSUBP ST(1),ST(0)", {0xDE, 0xE9}, {-3, 10, 4}},
      {"FSUBP ST(3),ST(0)", {0xDE, 0xEB}, {3, 10, -2}},
      {"FDIVRP ST(1),ST(0)", {0xDE, 0xF1}, {2, 10, 4}},
      {"FDIVP ST(1),ST(0)", {0xDE, 0xF9}, {0.5, 10, 4}},
      {"FIADD m32int of -1", memoryForm(0xDA, 0, MINUS_ONE), {5, 3, 10, 4}},
      {"FIADD m16int of -1", memoryForm(0xDE, 0, MINUS_ONE), {5, 3, 10, 4}},
  };
  // Every memory form: ModRM.reg fixes f and the order, the escape only the operand's type.
  struct Escape {
    std::uint8_t byte;
    std::uint32_t address;
    const char* type;
  };
  struct Operation {
    std::uint32_t reg;
    const char* name;
    double result;  // 6 f 3
  };
  for (Escape e : {Escape{0xD8, M32FP, "m32fp"}, Escape{0xDA, M32INT, "m32int"}, Escape{0xDC, M64FP, "m64fp"},
                   Escape{0xDE, M16INT, "m16int"}}) {
    for (Operation o : {Operation{0, "add", 9}, Operation{1, "mul", 18}, Operation{4, "sub", 3},
                        Operation{5, "subr", -3}, Operation{6, "div", 2}, Operation{7, "divr", 0.5}}) {
      cases.push_back({std::string(o.name) + " " + e.type, memoryForm(e.byte, o.reg, e.address), {o.result, 3, 10, 4}});
    }
  }
  return cases;
}

TEST_P(X87Arithmetic, OperandOrderAndDestinationOfEveryForm) {
  for (const OrderCase& c : orderCases()) {
    SCOPED_TRACE(c.what + " (" + describe(c.bytes) + ")");
    load({6, 3, 10, 4});
    put32(M32FP, 0x40400000);  // 3.0f
    put32(M64FP, 0);
    put32(M64FP + 4, 0x40080000);  // 3.0
    put32(M32INT, 3);
    put16(M16INT, 3);
    put32(MINUS_ONE, 0xFFFFFFFF);
    bench.setWord(REG_X87_SFEXC, 0);
    std::uint32_t topBefore = top();
    execute(c.bytes);
    EXPECT_EQ(top(), (topBefore + 4 - c.after.size()) & 7);
    for (std::uint32_t i = 0; i < c.after.size(); ++i) {
      EXPECT_TRUE(valid(i)) << "ST(" << i << ")";
      EXPECT_EQ(st(i), c.after[i]) << "ST(" << i << ")";
    }
    if (c.after.size() == 3) {
      EXPECT_FALSE(valid(7)) << "the popped register is empty";
    }
    EXPECT_FALSE(stackFault());
    EXPECT_EQ(bench.word(REG_FPIE), 0u);
    EXPECT_EQ(bench.word(REG_X87_SFEXC) & ~0x20u, 0u) << "only inexact may be recorded";
  }
}

// A result computed from an empty register is written, but the destination keeps its valid
// or empty state; no flag and no stack fault record the empty operand.
TEST_P(X87Arithmetic, EmptyOperandsKeepTheDestinationsState) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<double> stack;
    std::uint32_t destination;  // ST index written
    bool validAfter;
  };
  const Case cases[] = {
      {"FADD m64fp with ST(0) empty", memoryForm(0xDC, 0, M64FP), {EMPTY, 3}, 0, false},
      {"FADD ST(0),ST(1) with ST(1) empty", {0xD8, 0xC1}, {6, EMPTY}, 0, true},
      {"FADD ST(1),ST(0) with ST(1) empty", {0xDC, 0xC1}, {6, EMPTY}, 1, false},
      {"FADD ST(1),ST(0) with ST(0) empty", {0xDC, 0xC1}, {EMPTY, 3}, 1, true},
      {"FMUL ST(0),ST(1) with both empty", {0xD8, 0xC9}, {EMPTY, EMPTY}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.stack);
    put32(M64FP, 0);
    put32(M64FP + 4, 0x40080000);
    bench.setWord(REG_FPIE, 0);
    execute(c.bytes);
    EXPECT_TRUE(isIndefinite(c.destination)) << "the indefinite value computed from the empty register is stored";
    EXPECT_EQ(valid(c.destination), c.validAfter);
    EXPECT_EQ(bench.word(REG_FPIE), 0u);
    EXPECT_FALSE(stackFault());
  }
  // The empty ST(0) of a FADD later stores the double indefinite value.
  load({EMPTY, 3});
  execute(memoryForm(0xD8, 0, M32FP));
  EXPECT_FALSE(valid(0));
  EXPECT_TRUE(isIndefinite(0));
}

// An invalid operation on operands that are not NaNs gives the real indefinite in both
// modes: double mode must not keep the host's own NaN, which is positive.
TEST_P(X87Arithmetic, InvalidOperationsGiveTheRealIndefinite) {
  const double infinity = 1.0 / 0.0;
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<double> stack;
  };
  const Case cases[] = {
      {"FSUB inf - inf", {0xD8, 0xE1}, {infinity, infinity}},
      {"FADD inf + -inf", {0xD8, 0xC1}, {infinity, -infinity}},
      {"FMUL 0 * inf", {0xD8, 0xC9}, {0, infinity}},
      {"FDIV 0 / 0", {0xD8, 0xF1}, {0, 0}},
      {"FDIVRP inf / inf", {0xDE, 0xF1}, {infinity, infinity}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.stack);
    execute(c.bytes);
    EXPECT_TRUE(isIndefinite(0));
  }
}

// 80-bit mode computes under the precision control and records the software flags in
// "x87_sfexc"; double mode computes in host doubles and records nothing.
TEST_P(X87Arithmetic, PrecisionControlAndRecordedFlags) {
  // 1 / 3 at PC 24, 53 and 64.
  const std::uint64_t thirds[] = {0xAAAAAB0000000000ULL, 0, 0xAAAAAAAAAAAAA800ULL, 0xAAAAAAAAAAAAAAABULL};
  for (std::uint32_t pc : {0u, 2u, 3u}) {
    SCOPED_TRACE(pc);
    bench.setWord(REG_FPCW, (0x37F & ~0x300u) | (pc << 8));
    load({1, 3});
    execute({0xD8, 0xF1});
    if (extended()) {
      EXPECT_EQ(extendedSlot(0).low, thirds[pc]);
      EXPECT_EQ(extendedSlot(0).high, 0x3FFD);
    } else {
      EXPECT_EQ(st(0), 1.0 / 3) << "double mode ignores the precision control";
    }
  }
  bench.setWord(REG_FPCW, 0x37F);
  load({1, 0});
  bench.setWord(REG_X87_SFEXC, 0x20);
  execute({0xD8, 0xF1});
  EXPECT_EQ(st(0), 1.0 / 0.0);
  EXPECT_EQ(bench.word(REG_X87_SFEXC), extended() ? 0x24u : 0x20u) << "the flags accumulate on the old ones";
}

// FCMOVcc moves ST(i) to ST(0) when its condition holds on the flag words (any non-zero
// word is set) and only advances otherwise.
TEST_P(X87Arithmetic, ConditionalMoves) {
  struct Case {
    const char* what;
    std::uint8_t escape, modrm;
    std::uint32_t cf, zf, pf;
    bool moves;
  };
  const Case cases[] = {
      {"FCMOVB, CF set", 0xDA, 0xC2, 1, 0, 0, true},       {"FCMOVB, CF clear", 0xDA, 0xC2, 0, 1, 1, false},
      {"FCMOVE, ZF 2", 0xDA, 0xCA, 0, 2, 0, true},         {"FCMOVE, ZF clear", 0xDA, 0xCA, 1, 0, 1, false},
      {"FCMOVBE, ZF set", 0xDA, 0xD2, 0, 1, 0, true},      {"FCMOVBE, CF set", 0xDA, 0xD2, 1, 0, 0, true},
      {"FCMOVBE, both clear", 0xDA, 0xD2, 0, 0, 1, false}, {"FCMOVU, PF set", 0xDA, 0xDA, 0, 0, 1, true},
      {"FCMOVU, PF clear", 0xDA, 0xDA, 1, 1, 0, false},    {"FCMOVNB, CF clear", 0xDB, 0xC2, 0, 1, 1, true},
      {"FCMOVNB, CF set", 0xDB, 0xC2, 1, 0, 0, false},     {"FCMOVNE, ZF clear", 0xDB, 0xCA, 1, 0, 1, true},
      {"FCMOVNE, ZF set", 0xDB, 0xCA, 0, 1, 0, false},     {"FCMOVNBE, both clear", 0xDB, 0xD2, 0, 0, 1, true},
      {"FCMOVNBE, ZF set", 0xDB, 0xD2, 0, 1, 0, false},    {"FCMOVNBE, CF set", 0xDB, 0xD2, 1, 0, 0, false},
      {"FCMOVNU, PF clear", 0xDB, 0xDA, 1, 1, 0, true},    {"FCMOVNU, PF set", 0xDB, 0xDA, 0, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load({6, 3, 5});
    setFlags(0, 0, c.zf, 0, c.pf, c.cf);
    execute({c.escape, c.modrm});
    EXPECT_EQ(st(0), c.moves ? 5.0 : 6.0);
    EXPECT_EQ(st(2), 5.0);
    EXPECT_TRUE(valid(0));
  }
  // An empty ST(i) moves the indefinite value; ST(0) keeps its state, valid or empty.
  for (double top : {6.0, EMPTY}) {
    load({top, 3, EMPTY});
    setFlags(0, 0, 0, 0, 0, 1);
    execute({0xDA, 0xC2});
    EXPECT_TRUE(isIndefinite(0));
    EXPECT_EQ(valid(0), top != EMPTY);
  }
  load({EMPTY, 3});
  setFlags(0, 0, 0, 0, 0, 1);
  execute({0xDA, 0xC1});
  EXPECT_TRUE(valid(0)) << "a valid source makes ST(0) valid";
  EXPECT_EQ(st(0), 3.0);
}

// FXCH ST(i): values exchanged, valid bits only ever set, an empty partner giving the
// indefinite value; ST(0) with itself changes nothing.
TEST_P(X87Arithmetic, Exchange) {
  load({6, 3, 5});
  execute({0xD9, 0xC9});
  EXPECT_EQ(st(0), 3.0);
  EXPECT_EQ(st(1), 6.0);
  EXPECT_EQ(st(2), 5.0);

  load({6, EMPTY});
  execute({0xD9, 0xC8});
  EXPECT_EQ(st(0), 6.0);
  EXPECT_FALSE(valid(1));
  EXPECT_EQ(st(1), 99.0) << "FXCH ST(0) leaves every register alone";

  load({6, 3, EMPTY});
  execute({0xD9, 0xCA});
  EXPECT_TRUE(isIndefinite(0));
  EXPECT_EQ(st(2), 6.0);
  EXPECT_TRUE(valid(0));
  EXPECT_TRUE(valid(2));
  EXPECT_FALSE(stackFault());
  EXPECT_EQ(interpreter()->x87Underflow, 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, X87Arithmetic, ::testing::Values(DOUBLE_MODE, EXTENDED_MODE), modeName);

// In double mode the exact 64-bit integers of the shadow slots travel with their values:
// FILD m64 of 2^63 - 1 then FXCH keeps the integer beside the register that now holds it.
class X87DoubleMode : public X87Arithmetic {};

TEST_P(X87DoubleMode, ExchangeCarriesTheExactIntegers) {
  load({9223372036854775808.0, 2});
  std::uint32_t p0 = physical(0), p1 = physical(1);
  tag() |= 1ull << (Tag::EXACT_INTEGER_SHIFT + p0);
  writeRegister64(bench.context->registers, REG_FP_INT_0_L + 2 * p0, 0x7FFFFFFFFFFFFFFFULL);
  writeRegister64(bench.context->registers, REG_FP_INT_0_L + 2 * p1, 0x1234);
  execute({0xD9, 0xC9});
  EXPECT_EQ((tag() >> Tag::EXACT_INTEGER_SHIFT) & 0xFF, 1u << p1);
  EXPECT_EQ(readRegister64(bench.context->registers, REG_FP_INT_0_L + 2 * p1), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(st(1), 9223372036854775808.0);
  EXPECT_EQ(st(0), 2.0);
  // Both shadowed: the integers swap.
  tag() |= 1ull << (Tag::EXACT_INTEGER_SHIFT + p0);
  writeRegister64(bench.context->registers, REG_FP_INT_0_L + 2 * p0, 2);
  execute({0xD9, 0xC9});
  EXPECT_EQ((tag() >> Tag::EXACT_INTEGER_SHIFT) & 0xFF, (1u << p0) | (1u << p1));
  EXPECT_EQ(readRegister64(bench.context->registers, REG_FP_INT_0_L + 2 * p0), 0x7FFFFFFFFFFFFFFFULL);
  EXPECT_EQ(readRegister64(bench.context->registers, REG_FP_INT_0_L + 2 * p1), 2u);
  // An arithmetic result drops the shadow of the register it writes.
  execute({0xD8, 0xC1});
  EXPECT_EQ((tag() >> Tag::EXACT_INTEGER_SHIFT) & 0xFF, 1u << p1);
}

// A NaN operand passes on quieted whatever NaN the host would give; of two quiet NaNs the
// one with the larger significand, in either order; a quiet NaN before a signalling one.
TEST_P(X87DoubleMode, NaNOperandsPassOnAsTheX87PassesThem) {
  const double small = doubleOf(0x7FF8000000000001ULL), large = doubleOf(0xFFF8000000000002ULL);
  const double signalling = doubleOf(0xFFF0000000000003ULL);
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<double> stack;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {"FADD NaN + 3", {0xD8, 0xC1}, {small, 3}, 0x7FF8000000000001ULL},
      {"FSUBR 3 - NaN", {0xD8, 0xE9}, {3, small}, 0x7FF8000000000001ULL},
      {"FADD of two NaNs", {0xD8, 0xC1}, {small, large}, 0xFFF8000000000002ULL},
      {"FADD of two NaNs reversed", {0xD8, 0xC1}, {large, small}, 0xFFF8000000000002ULL},
      {"FADD of a signalling and a quiet NaN", {0xD8, 0xC1}, {signalling, small}, 0x7FF8000000000001ULL},
      {"FMUL 3 * signalling NaN", {0xD8, 0xC9}, {3, signalling}, 0xFFF8000000000003ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.stack);
    execute(c.bytes);
    EXPECT_EQ(doubleSlotBits(0), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Double, X87DoubleMode, ::testing::Values(DOUBLE_MODE), modeName);

}  // namespace
