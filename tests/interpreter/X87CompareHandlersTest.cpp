// The x87 compares through the decoder instances, in double mode and in 80-bit mode: the
// condition codes and EFLAGS of every compare, and what empty registers do to them.
#include "X87HandlerBench.h"

namespace {

using namespace x87bench;

class X87Compare : public X87Handler {};

// The relation of ST(0) and the other value gives C3 C2 C1 C0 = 0000 (>), 0001 (<), 1000
// (=) or 1101 (unordered); of the condition-code compares only the 80-bit body records a
// NaN in "fpIE". The popping forms pop once or twice.
TEST_P(X87Compare, ConditionCodesOfEveryCompare) {
  struct Form {
    const char* what;
    Bytes bytes;
    std::uint32_t pops;
    bool againstZero;
  };
  const Form forms[] = {
      {"FCOM ST(1)", {0xD8, 0xD1}, 0, false},
      {"FCOMP ST(1)", {0xD8, 0xD9}, 1, false},
      {"FUCOM ST(1)", {0xDD, 0xE1}, 0, false},
      {"FUCOMP ST(1)", {0xDD, 0xE9}, 1, false},
      {"FCOM m64fp", memoryForm(0xDC, 2, M64FP), 0, false},
      {"FCOMP m32fp", memoryForm(0xD8, 3, M32FP), 1, false},
      {"FICOM m16int", memoryForm(0xDE, 2, M16INT), 0, false},
      {"FICOMP m32int", memoryForm(0xDA, 3, M32INT), 1, false},
      {"FCOMPP", {0xDE, 0xD9}, 2, false},
      {"FUCOMPP", {0xDA, 0xE9}, 2, false},
      {"FTST", {0xD9, 0xE4}, 0, true},
  };
  const double nan = doubleOf(0x7FF8000000000000ULL);
  struct Relation {
    const char* what;
    double a, b;  // ST(0) and the other value; FTST has +0 for b
    std::uint32_t codes;
  };
  const std::vector<Relation> relations = {
      {"greater", 6, 3, 0}, {"less", 3, 6, 1}, {"equal", 3, 3, 1000}, {"unordered", nan, 3, 1101}};
  const std::vector<Relation> againstZero = {
      {"greater", 6, 0, 0}, {"less", -3, 0, 1}, {"equal", -0.0, 0, 1000}, {"unordered", nan, 0, 1101}};
  for (const Form& f : forms) {
    for (const Relation& r : f.againstZero ? againstZero : relations) {
      SCOPED_TRACE(std::string(f.what) + ", " + r.what);
      load({r.a, r.b, 10});
      float single = float(r.b);
      std::uint32_t singleBits;
      std::memcpy(&singleBits, &single, 4);
      put32(M32FP, singleBits);
      put32(M64FP, std::uint32_t(bitsOf(r.b)));
      put32(M64FP + 4, std::uint32_t(bitsOf(r.b) >> 32));
      put32(M32INT, std::uint32_t(std::int32_t(r.b)));
      put16(M16INT, std::uint32_t(std::int32_t(r.b)) & 0xFFFF);
      setCodes(0, 1, 1, 0);
      bench.setWord(REG_FPIE, 0);
      std::uint32_t topBefore = top();
      execute(f.bytes);
      EXPECT_EQ(codes(), r.codes);
      EXPECT_EQ(bench.word(REG_FPIE), extended() && r.codes == 1101 ? 1u : 0u);
      EXPECT_EQ(top(), (topBefore + f.pops) & 7);
      EXPECT_EQ(valid(0), true);
      EXPECT_FALSE(stackFault());
    }
  }
}

// Empty registers in the compares: unordered codes in both modes; in 80-bit mode "fpIE" and,
// where the register-empty rule applies (register operands, FCOMPP, FTST), the stack-fault
// bit. Pops of empty registers set the stack-fault bit in both modes.
TEST_P(X87Compare, EmptyRegistersInCompares) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::vector<double> stack;
    std::uint32_t ieDouble, sfDouble, ieExtended, sfExtended;
  };
  const Case cases[] = {
      {"FCOM ST(1) with ST(1) empty", {0xD8, 0xD1}, {6, EMPTY}, 0, 0, 1, 1},
      {"FUCOM ST(1) with ST(0) empty", {0xDD, 0xE1}, {EMPTY, 3}, 0, 0, 1, 1},
      {"FCOM m64fp with ST(0) empty", memoryForm(0xDC, 2, M64FP), {EMPTY, 3}, 0, 0, 1, 0},
      {"FTST with ST(0) empty", {0xD9, 0xE4}, {EMPTY, 3}, 0, 0, 1, 1},
      {"FCOMPP with ST(1) empty", {0xDE, 0xD9}, {6, EMPTY, 3}, 0, 1, 1, 1},
      {"FUCOMPP of two empty registers", {0xDA, 0xE9}, {EMPTY, EMPTY, 3}, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(c.stack);
    put32(M64FP, 0);
    put32(M64FP + 4, 0x40080000);
    setCodes(0, 0, 1, 0);
    bench.setWord(REG_FPIE, 0);
    execute(c.bytes);
    EXPECT_EQ(codes(), 1101u);
    EXPECT_EQ(bench.word(REG_FPIE), extended() ? c.ieExtended : c.ieDouble);
    EXPECT_EQ(stackFault(), (extended() ? c.sfExtended : c.sfDouble) != 0);
  }
}

// FCOMI and its relatives: ZF PF CF = 000 (>), 001 (<), 100 (=), 111 with "fpIE"
// (unordered); OF, SF and AF cleared; the P forms pop.
TEST_P(X87Compare, FlagsOfTheEflagsCompares) {
  struct Form {
    const char* what;
    Bytes bytes;
    bool pops;
  };
  const Form forms[] = {{"FCOMI ST(0),ST(2)", {0xDB, 0xF2}, false},
                        {"FUCOMI ST(0),ST(2)", {0xDB, 0xEA}, false},
                        {"FCOMIP ST(0),ST(2)", {0xDF, 0xF2}, true},
                        {"FUCOMIP ST(0),ST(2)", {0xDF, 0xEA}, true}};
  const double nan = doubleOf(0x7FF8000000000000ULL);
  struct Relation {
    const char* what;
    double a, b;
    std::uint32_t zf, pf, cf, ie;
  };
  const Relation relations[] = {{"greater", 6, 3, 0, 0, 0, 0},
                                {"less", 3, 6, 0, 0, 1, 0},
                                {"equal", 3, 3, 1, 0, 0, 0},
                                {"unordered", 3, nan, 1, 1, 1, 1},
                                {"ST(2) empty", 3, EMPTY, 1, 1, 1, 1}};
  for (const Form& f : forms) {
    for (const Relation& r : relations) {
      SCOPED_TRACE(std::string(f.what) + ", " + r.what);
      load({r.a, 7, r.b});
      setFlags(1, 1, 1 - r.zf, 1, 1 - r.pf, 1 - r.cf);
      bench.setWord(REG_FPIE, 0);
      std::uint32_t topBefore = top();
      execute(f.bytes);
      EXPECT_EQ(flags(), (std::vector<std::uint32_t>{0, 0, r.zf, 0, r.pf, r.cf}));
      EXPECT_EQ(bench.word(REG_FPIE), r.ie);
      EXPECT_EQ(top(), (topBefore + (f.pops ? 1 : 0)) & 7);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, X87Compare, ::testing::Values(DOUBLE_MODE, EXTENDED_MODE), modeName);

}  // namespace
