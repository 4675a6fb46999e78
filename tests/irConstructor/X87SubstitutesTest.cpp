// Every x87 substitute row against the interpreter's x87, in both models and both
// register-file byte orders: the family rows with their edge cases, the probe tables'
// states, and seeded random states under every rounding and precision control.
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "X87SubstituteHarness.h"
#include "x86probe/ProbeMetadata.h"

namespace x87harness {
namespace {

using x87instruction::mem;

// Adds the stack index to the second opcode byte: reg(0xD8, 0xD0, 3) gives D8 D3.
std::vector<std::uint8_t> reg(std::uint8_t escape, std::uint8_t base, std::uint32_t i) {
  return {escape, std::uint8_t(base + i)};
}

// Fills two neighbouring fields of a Row, the host-double routine first and the 80-bit one second.
#define ROUTINES(name) &subst_##name, &subst80_##name

// The rows: each instruction form with the routine of its table row and the builder's
// set-up for it.
std::vector<Row> rows() {
  // After the bytes and routines a row gives the stack step, the argument kind with its index, the
  // third argument with its source, the kind of memory operand and the flags of the check. FSUBP
  // ST(3),ST(0) is thus POP, INDEX 3, SOURCE 0. FPTAN and FSINCOS are PUSHES_ITSELF because their
  // routines move TOP, while FXTRACT is a plain PUSH. Tests look rows up by name, so a name must
  // stay unique, and an encoding may occur twice, as with the value and address forms of FICOM
  // m32.
  return {
      {"F2XM1", {0xD9, 0xF0}, ROUTINES(f2xm1), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FABS", {0xD9, 0xE1}, ROUTINES(fabs), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FCHS", {0xD9, 0xE0}, ROUTINES(fchs), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FNSTSW AX", {0xDF, 0xE0}, ROUTINES(fnstsw_ax), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, AX_WORD | CODES},
      {"FCOM ST(3)", reg(0xD8, 0xD0, 3), ROUTINES(fcom_sti), KEEP, INDEX, 3, NO_THIRD, 0, NONE, CODES},
      {"FCOS", {0xD9, 0xFF}, ROUTINES(fcos), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FICOM m32 (value)", mem(0xDA, 2), ROUTINES(ficom), KEEP, VALUE32, 0, NO_THIRD, 0, INT32, CODES},
      {"FICOM m16 (value)", mem(0xDE, 2), ROUTINES(ficom), KEEP, VALUE16, 0, NO_THIRD, 0, INT16, CODES},
      {"FLD m80", mem(0xDB, 5), ROUTINES(fld_m80), PUSH, ADDRESS, 0, NO_THIRD, 0, REAL80, 0},
      {"FPATAN", {0xD9, 0xF3}, ROUTINES(fpatan), POP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FPREM", {0xD9, 0xF8}, ROUTINES(fprem), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FPREM1", {0xD9, 0xF5}, ROUTINES(fprem1), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FPTAN", {0xD9, 0xF2}, ROUTINES(fptan), PUSHES_ITSELF, NO_ARGUMENT, 0, NO_THIRD, 0, NONE,
       CODES | TOP_AND_VALID},
      {"FRNDINT", {0xD9, 0xFC}, ROUTINES(frndint), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FSCALE", {0xD9, 0xFD}, ROUTINES(fscale), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FSIN", {0xD9, 0xFE}, ROUTINES(fsin), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FSINCOS", {0xD9, 0xFB}, ROUTINES(fsincos), PUSHES_ITSELF, NO_ARGUMENT, 0, NO_THIRD, 0, NONE,
       CODES | TOP_AND_VALID},
      {"FSQRT", {0xD9, 0xFA}, ROUTINES(fsqrt), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FSTP m80", mem(0xDB, 7), ROUTINES(fstp_m80), POP, ADDRESS, 0, NO_THIRD, 0, NONE, CODES | WINDOW},
      {"FXAM", {0xD9, 0xE5}, ROUTINES(fxam), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FXTRACT", {0xD9, 0xF4}, ROUTINES(fxtract), PUSH, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FYL2X", {0xD9, 0xF1}, ROUTINES(fyl2x), POP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FYL2XP1", {0xD9, 0xF9}, ROUTINES(fyl2xp1), POP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FCOMI ST(2)", reg(0xDB, 0xF0, 2), ROUTINES(fcomi), KEEP, INDEX, 2, NO_THIRD, 0, NONE, CODES | EFLAGS},
      {"FCOMP ST(1)", reg(0xD8, 0xD8, 1), ROUTINES(fcom_st1), POP, INDEX, 1, NO_THIRD, 0, NONE, CODES},
      {"FILD m64", mem(0xDF, 5), ROUTINES(fild_m64), PUSH, ADDRESS, 0, NO_THIRD, 0, INT64, 0},
      {"FISTP m64", mem(0xDF, 7), ROUTINES(fistp_m64), POP, ADDRESS, 0, NO_THIRD, 0, NONE, CODES | WINDOW},
      {"FBLD", mem(0xDF, 4), ROUTINES(fbld), PUSH, ADDRESS, 0, NO_THIRD, 0, BCD, CODES},
      {"FBSTP", mem(0xDF, 6), ROUTINES(fbstp), POP, ADDRESS, 0, NO_THIRD, 0, NONE, CODES | WINDOW},
      {"FNSAVE", mem(0xDD, 6), ROUTINES(fnsave), KEEP, ADDRESS, 0, NO_THIRD, 0, AREA, ENVIRONMENT | CONTROL},
      {"FNSTENV", mem(0xD9, 6), ROUTINES(fnstenv), KEEP, ADDRESS, 0, NO_THIRD, 0, NONE, ENVIRONMENT | CODES},
      {"FNSTSW m16", mem(0xDD, 7), ROUTINES(fnstsw_m16), KEEP, ADDRESS, 0, NO_THIRD, 0, NONE, WINDOW | CODES},
      {"FCMOVB ST(5)", reg(0xDA, 0xC0, 5), ROUTINES(fcmov), KEEP, INDEX, 5, CONDITION_CF, 0, NONE, CODES},
      {"FCMOVE ST(1)", reg(0xDA, 0xC8, 1), ROUTINES(fcmov), KEEP, INDEX, 1, CONDITION_ZF, 0, NONE, CODES},
      {"FLD m64", mem(0xDD, 0), ROUTINES(fld_m64), PUSH, ADDRESS, 0, NO_THIRD, 0, REAL64, 0},
      {"FLD m32", mem(0xD9, 0), ROUTINES(fld_m32), PUSH, ADDRESS, 0, NO_THIRD, 0, REAL32, 0},
      {"FST m64", mem(0xDD, 2), ROUTINES(fst_m64), KEEP, ADDRESS, 0, NO_THIRD, 0, NONE, CODES | WINDOW},
      {"FSTP m32", mem(0xD9, 3), ROUTINES(fst_m32), POP, ADDRESS, 0, NO_THIRD, 0, NONE, CODES | WINDOW},
      {"FADD ST(0),ST(4)", reg(0xD8, 0xC0, 4), ROUTINES(fadd), KEEP, INDEX, 0, SOURCE, 4, NONE, CODES},
      {"FADD ST(2),ST(0)", reg(0xDC, 0xC0, 2), ROUTINES(fadd), KEEP, INDEX, 2, SOURCE, 0, NONE, CODES},
      {"FSUB ST(0),ST(1)", reg(0xD8, 0xE0, 1), ROUTINES(fsub), KEEP, INDEX, 0, SOURCE, 1, NONE, CODES},
      {"FSUBP ST(3),ST(0)", reg(0xDE, 0xE8, 3), ROUTINES(fsub), POP, INDEX, 3, SOURCE, 0, NONE, CODES},
      {"FMUL ST(0),ST(6)", reg(0xD8, 0xC8, 6), ROUTINES(fmul), KEEP, INDEX, 0, SOURCE, 6, NONE, CODES},
      {"FDIV ST(0),ST(1)", reg(0xD8, 0xF0, 1), ROUTINES(fdiv), KEEP, INDEX, 0, SOURCE, 1, NONE, CODES},
      {"FDIV ST(2),ST(0)", reg(0xDC, 0xF8, 2), ROUTINES(fdiv), KEEP, INDEX, 2, SOURCE, 0, NONE, CODES},
      {"FDIVR ST(0),ST(0)", reg(0xD8, 0xF8, 0), ROUTINES(fdivr), KEEP, INDEX, 0, SOURCE, 0, NONE, CODES},
      {"FDIVR ST(1),ST(0)", reg(0xDC, 0xF0, 1), ROUTINES(fdivr), KEEP, INDEX, 1, SOURCE, 0, NONE, CODES},
      {"FSUBR ST(0),ST(2)", reg(0xD8, 0xE8, 2), ROUTINES(fsubr), KEEP, INDEX, 0, SOURCE, 2, NONE, CODES},
      {"FSUBRP ST(1),ST(0)", reg(0xDE, 0xE0, 1), ROUTINES(fsubr), POP, INDEX, 1, SOURCE, 0, NONE, CODES},
      {"FILD m32 (value)", mem(0xDB, 0), ROUTINES(fild), PUSH, VALUE32, 0, NO_THIRD, 0, INT32, 0},
      {"FILD m16 (value)", mem(0xDF, 0), ROUTINES(fild), PUSH, VALUE16, 0, NO_THIRD, 0, INT16, 0},
      {"FLD1", {0xD9, 0xE8}, ROUTINES(fld1), PUSH, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FLDL2T", {0xD9, 0xE9}, ROUTINES(fldl2t), PUSH, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FLDL2E", {0xD9, 0xEA}, ROUTINES(fldl2e), PUSH, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FLDPI", {0xD9, 0xEB}, ROUTINES(fldpi), PUSH, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FLDLG2", {0xD9, 0xEC}, ROUTINES(fldlg2), PUSH, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FLDLN2", {0xD9, 0xED}, ROUTINES(fldln2), PUSH, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FLDZ", {0xD9, 0xEE}, ROUTINES(fldz), PUSH, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FIST m32", mem(0xDB, 2), ROUTINES(fist_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, NONE, WINDOW},
      {"FISTP m32", mem(0xDB, 3), ROUTINES(fist_m32), POP, ADDRESS, 0, NO_THIRD, 0, NONE, WINDOW},
      {"FIST m16", mem(0xDF, 2), ROUTINES(fist_m16), KEEP, ADDRESS, 0, NO_THIRD, 0, NONE, WINDOW},
      {"FADD m64", mem(0xDC, 0), ROUTINES(fadd_m64), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL64, CODES},
      {"FADD m32", mem(0xD8, 0), ROUTINES(fadd_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL32, CODES},
      {"FMUL m64", mem(0xDC, 1), ROUTINES(fmul_m64), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL64, CODES},
      {"FMUL m32", mem(0xD8, 1), ROUTINES(fmul_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL32, CODES},
      {"FCOM m64", mem(0xDC, 2), ROUTINES(fcom_m64), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL64, CODES},
      {"FCOM m32", mem(0xD8, 2), ROUTINES(fcom_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL32, CODES},
      {"FSUB m64", mem(0xDC, 4), ROUTINES(fsub_m64), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL64, CODES},
      {"FSUB m32", mem(0xD8, 4), ROUTINES(fsub_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL32, CODES},
      {"FSUBR m64", mem(0xDC, 5), ROUTINES(fsubr_m64), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL64, CODES},
      {"FSUBR m32", mem(0xD8, 5), ROUTINES(fsubr_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL32, CODES},
      {"FDIV m64", mem(0xDC, 6), ROUTINES(fdiv_m64), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL64, CODES},
      {"FDIV m32", mem(0xD8, 6), ROUTINES(fdiv_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL32, CODES},
      {"FDIVR m64", mem(0xDC, 7), ROUTINES(fdivr_m64), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL64, CODES},
      {"FDIVR m32", mem(0xD8, 7), ROUTINES(fdivr_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, REAL32, CODES},
      {"FIADD m32", mem(0xDA, 0), ROUTINES(fiadd_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, INT32, CODES},
      {"FIADD m16", mem(0xDE, 0), ROUTINES(fiadd_m16), KEEP, ADDRESS, 0, NO_THIRD, 0, INT16, CODES},
      {"FIMUL m32", mem(0xDA, 1), ROUTINES(fimul_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, INT32, CODES},
      {"FIMUL m16", mem(0xDE, 1), ROUTINES(fimul_m16), KEEP, ADDRESS, 0, NO_THIRD, 0, INT16, CODES},
      {"FICOM m32", mem(0xDA, 2), ROUTINES(ficom_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, INT32, CODES},
      {"FISUB m32", mem(0xDA, 4), ROUTINES(fisub_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, INT32, CODES},
      {"FISUB m16", mem(0xDE, 4), ROUTINES(fisub_m16), KEEP, ADDRESS, 0, NO_THIRD, 0, INT16, CODES},
      {"FISUBR m32", mem(0xDA, 5), ROUTINES(fisubr_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, INT32, CODES},
      {"FISUBR m16", mem(0xDE, 5), ROUTINES(fisubr_m16), KEEP, ADDRESS, 0, NO_THIRD, 0, INT16, CODES},
      {"FIDIV m32", mem(0xDA, 6), ROUTINES(fidiv_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, INT32, CODES},
      {"FIDIV m16", mem(0xDE, 6), ROUTINES(fidiv_m16), KEEP, ADDRESS, 0, NO_THIRD, 0, INT16, CODES},
      {"FIDIVR m32", mem(0xDA, 7), ROUTINES(fidivr_m32), KEEP, ADDRESS, 0, NO_THIRD, 0, INT32, CODES},
      {"FIDIVR m16", mem(0xDE, 7), ROUTINES(fidivr_m16), KEEP, ADDRESS, 0, NO_THIRD, 0, INT16, CODES},
      {"FXCH ST(3)", reg(0xD9, 0xC8, 3), ROUTINES(fxch), KEEP, INDEX, 3, NO_THIRD, 0, NONE, CODES},
      {"FLD ST(2)", reg(0xD9, 0xC0, 2), ROUTINES(fld_sti), PUSH, INDEX, 2, OLD_TOP, 0, NONE, CODES},
      {"FST ST(4)", reg(0xDD, 0xD0, 4), ROUTINES(fst_sti), KEEP, INDEX, 4, NO_THIRD, 0, NONE, CODES},
      {"FSTP ST(1)", reg(0xDD, 0xD8, 1), ROUTINES(fst_sti), POP, INDEX, 1, NO_THIRD, 0, NONE, CODES},
      {"FTST", {0xD9, 0xE4}, ROUTINES(ftst), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, NONE, CODES},
      {"FRSTOR", mem(0xDD, 4), ROUTINES(frstor), KEEP, NO_ARGUMENT, 0, NO_THIRD, 0, AREA, 0},
  };
}

const Row& rowNamed(const std::string& name) {
  // Built on the first call and kept, so the returned reference stays valid for the rest of the
  // run.
  static const std::vector<Row> all = rows();
  for (const Row& row : all)
    if (row.name == name) return row;
  // An unknown name fails the test but still returns a row, since the function has to return a
  // reference to something.
  ADD_FAILURE() << "no row " << name;
  return all.front();
}

// Takes sign and exponent first, as the number is read, while floatx80 itself is filled with the
// significand first.
floatx80 ext(std::uint16_t high, std::uint64_t low) { return floatx80{low, high}; }
floatx80 ext(double value) { return x87bench::widened(value); }
// The lowest significand bit is set so that this NaN differs from the default indefinite; a test
// can then tell a NaN that was passed through from one that was generated.
const floatx80 QNAN = ext(0x7FFF, 0xC000000000000001ULL);
const floatx80 PLUS_INFINITY = ext(0x7FFF, 0x8000000000000000ULL);
const floatx80 MINUS_INFINITY = ext(0xFFFF, 0x8000000000000000ULL);
// The exponent is 16383 + 63 = 0x403E. This is the first magnitude that the trigonometric
// instructions refuse to reduce.
const floatx80 TWO_TO_63 = ext(0x403E, 0x8000000000000000ULL);

}  // namespace

// Declared early because the callback in Edge takes a pointer to the fixture, whose stateOf in
// turn takes an Edge.
class X87SubstituteFamilies;

namespace {

// A case of a family: the row, the model, ST(0) onwards, the operand bytes, the rounding
// control, and what the result must be beyond agreeing with the interpreter.
struct Edge {
  std::string row;
  bool extended;
  // Placed from TOP upwards; registers not listed keep the filler values of stateOf.
  std::vector<floatx80> stack;  // doubles are given as their widened values
  std::vector<std::uint8_t> operand;
  std::uint32_t rc;
  // Runs after the comparison with the interpreter. It is null where that agreement is all the
  // case asks for.
  std::function<void(X87SubstituteFamilies*, const State&)> expect;
};

}  // namespace

// Turns an Edge into a full machine state and gives the callbacks short ways to read what the last
// check left in the register file and in the operand window.
class X87SubstituteFamilies : public X87SubstituteHarness {
 public:
  State stateOf(const Edge& edge) {
    State state;
    state.extended = edge.extended;
    state.top = 3;
    // Marks register 2 as the one empty register. It is the slot below TOP 3, so an instruction
    // that pushes has room and does not raise a stack fault.
    state.valid = std::uint8_t(~(1u << 2));
    // 0x37F has zeros in bits 10 and 11, so the rounding control can simply be ORed in: 3 gives
    // 0xF7F.
    state.control = 0x37F | edge.rc << 10;
    for (std::uint32_t p = 0; p < 8; ++p) {
      // The fillers differ from register to register, so a routine that reads or writes the wrong
      // slot gives a visible difference.
      state.extendedSlots[p] = ext(double(p) + 0.25);
      state.doubleSlots[p] = bitsOf(double(p) + 0.25);
    }
    for (std::uint32_t i = 0; i < edge.stack.size(); ++i) {
      // Stack positions wrap round the eight registers: with TOP 3, ST(5) is register 0.
      std::uint32_t p = (state.top + i) & 7;
      // Both models get the value, so one Edge can describe either; the host-double slot receives
      // it converted.
      state.extendedSlots[p] = edge.stack[i];
      state.doubleSlots[p] = doubleStateOf(edge.stack[i]);
    }
    // The operand must not be longer than the window. An empty one copies nothing.
    std::memcpy(state.window, edge.operand.data(), edge.operand.size());
    return state;
  }
  // ST(i) after the substituted run, physical register (TOP + i) of the last check.
  floatx80 stExtendedAt(std::uint32_t p) { return x87substitute::readExtended(bench.context, p); }
  std::uint64_t stDoubleAt(std::uint32_t p) {
    return bitsOf(x87substitute::readDouble(bench.context, p));
  }
  // Returns at most 32 bits, so an 8-byte result is checked by one of its halves: at(4, 4) is the
  // upper half of a stored 64-bit integer.
  std::uint32_t at(std::uint32_t offset, std::uint32_t bytes) { return std::uint32_t(Bench::getLittle(OPERAND + offset, bytes)); }
  std::uint32_t w(RegisterID id) { return x87substitute::word(bench.context, id); }
};

namespace {

// Little-endian bytes of an operand. A nonzero high appends two more, which makes a 10-byte real;
// with high 0 the result has just the eight significand bytes. A smaller byte count gives a
// shorter integer or single operand.
std::vector<std::uint8_t> le64(std::uint64_t value, std::uint16_t high = 0, std::uint32_t bytes = 8) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < bytes; ++i) out.push_back(std::uint8_t(value >> (8 * i)));
  if (bytes == 8 && high != 0) out.insert(out.end(), {std::uint8_t(high), std::uint8_t(high >> 8)});
  return out;
}
bool same(floatx80 a, floatx80 b) { return a.low == b.low && a.high == b.high; }

// The family edge cases, each also against the interpreter. ST(0) is physical register 3.
TEST_F(X87SubstituteFamilies, EdgeCasesAgreeWithTheInterpreterAndHoldTheirValues) {
  typedef X87SubstituteFamilies H;
  // TOP is 3 throughout, which fixes the registers the callbacks read: an instruction that keeps
  // the stack leaves its result in register 3, a push goes to register 2, and FPATAN, FYL2X and
  // FYL2XP1 pop and leave theirs in register 4. The number after the operand bytes is the rounding
  // control: 0 nearest, 1 down, 2 up, 3 toward zero.
  const Edge edges[] = {
      // 80-bit loads, stores and moves.
      {"FLD m80", true, {}, le64(0x8000000000000000ULL, 0x0000), 0,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(2), ext(0x0000, 0x8000000000000000ULL))); }},
      {"FLD m80", true, {}, le64(0x4000000000000000ULL, 0x4000), 0, nullptr},
      {"FIST m16", true, {ext(32768.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->at(0, 2), 0x8000u); }},
      {"FIST m16", true, {ext(-32768.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->at(0, 2), 0x8000u); }},
      // 2^63 - 0.5 under each rounding control: it fits as 2^63 - 1 rounded down or toward zero.
      {"FISTP m64", true, {ext(0x403D, 0xFFFFFFFFFFFFFFFFULL)}, {}, 0, nullptr},
      {"FISTP m64", true, {ext(0x403D, 0xFFFFFFFFFFFFFFFFULL)}, {}, 1,
       [](H* h, const State&) { EXPECT_EQ(h->at(4, 4), 0x7FFFFFFFu); }},
      {"FISTP m64", true, {ext(0x403D, 0xFFFFFFFFFFFFFFFFULL)}, {}, 2, nullptr},
      {"FISTP m64", true, {ext(0x403D, 0xFFFFFFFFFFFFFFFFULL)}, {}, 3, nullptr},
      {"FISTP m64", true, {PLUS_INFINITY}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->w(REG_FPIE), 1u); }},
      // Compares.
      {"FCOM ST(3)", true, {ext(1.0), ext(2.0), ext(3.0), QNAN}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         // C3, C2 and C0 all set mean unordered. FCOM also raises invalid operation for a quiet
         // NaN, which the next line checks.
         EXPECT_EQ(f->w(REG_FPC3) << 2 | f->w(REG_FPC2) << 1 | f->w(REG_FPC0), 7u);
         EXPECT_EQ(f->w(REG_FPIE), 1u);
       }},
      {"FTST", true, {ext(0x8000, 0x0000000000000001ULL)}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         // The operand is the negative denormal nearest to zero. It must still compare as less
         // than zero, which sets C0, and it must raise the denormal flag.
         EXPECT_EQ(f->w(REG_FPC0), 1u);
         EXPECT_EQ(f->w(REG_FPDE), 1u);
       }},
      {"FCOMI ST(2)", true, {ext(0.0), ext(1.0), ext(-0.0)}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         // The six flags are packed with ZF on top, so 0b100000 means equal, with the other five
         // cleared: +0 and -0 compare as equal.
         EXPECT_EQ(f->w(REG_ZF) << 5 | f->w(REG_PF) << 4 | f->w(REG_CF) << 3 | f->w(REG_OF) << 2 | f->w(REG_SF) << 1 |
                       f->w(REG_AF),
                   0b100000u);
       }},
      {"FDIVR ST(0),ST(0)", true, {ext(7.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(3), ext(1.0))); }},
      // Functions.
      {"FSIN", true, {TWO_TO_63}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         // 2^63 is outside the range of FSIN, so C2 is set and the operand stays in place. The
         // next case, one step below 2^63, is still in range.
         EXPECT_EQ(f->w(REG_FPC2), 1u);
         EXPECT_TRUE(same(f->stExtendedAt(3), TWO_TO_63));
       }},
      {"FSIN", true, {ext(0x403D, 0xFFFFFFFFFFFFFFFFULL)}, {}, 0, nullptr},
      {"FPTAN", true, {ext(0.0)}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         EXPECT_TRUE(same(f->stExtendedAt(2), ext(1.0)));
         // Bits 9 to 11 of the high tag word hold TOP. The routine moves it from 3 to 2 itself and
         // also hands the new value back in REG_TEMP1.
         EXPECT_EQ((f->w(REG_COMPTAG1) >> 9) & 7, 2u) << "the new TOP in the tag";
         EXPECT_EQ(f->w(REG_TEMP1), 2u);
       }},
      {"FSINCOS", true, {QNAN}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         // The two results differ here: the operand's slot keeps the NaN with its payload, while
         // the pushed value is the default indefinite.
         EXPECT_TRUE(same(f->stExtendedAt(3), QNAN));
         EXPECT_TRUE(same(f->stExtendedAt(2), X87_EXTENDED_INDEFINITE));
         EXPECT_EQ(f->w(REG_FPIE), 1u);
       }},
      {"F2XM1", true, {ext(1.0)}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         // 2^1 - 1 is exactly 1. This end of the range sets C1, while the next larger operand in
         // the case below leaves it 0.
         EXPECT_TRUE(same(f->stExtendedAt(3), ext(1.0)));
         EXPECT_EQ(f->w(REG_FPC1), 1u);
       }},
      {"F2XM1", true, {ext(0x3FFF, 0x8000000000000001ULL)}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->w(REG_FPC1), 0u); }},
      {"FPATAN", true, {ext(-0.0), ext(0.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(4), ext(0x4000, 0xC90FDAA22168C235ULL))); }},
      {"FPATAN", true, {ext(0.0), ext(-0.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(4), ext(-0.0))); }},
      {"FYL2X", true, {ext(-0.0), ext(1.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(4), MINUS_INFINITY)); }},
      {"FYL2X", true, {ext(-1.0), ext(1.0)}, {}, 0, nullptr},
      {"FYL2XP1", true, {ext(-2.0), ext(3.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(4), ext(-2.0))); }},
      {"FYL2XP1", true, {ext(0.5), ext(3.0)}, {}, 0, nullptr},
      {"FSCALE", true, {ext(-1.0), ext(100000.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(3), MINUS_INFINITY)); }},
      {"FSCALE", true, {ext(-1.0), ext(100000.0)}, {}, 1, nullptr},
      {"FSCALE", true, {ext(-1.0), ext(100000.0)}, {}, 2, nullptr},
      {"FSCALE", true, {ext(-1.0), ext(100000.0)}, {}, 3, nullptr},
      {"FSCALE", true, {ext(1.0), ext(100000.0)}, {}, 3,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(3), ext(0x7FFE, ~0ULL))); }},
      {"FSCALE", true, {ext(1.0), ext(2.5)}, {}, 0,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(3), ext(4.0))); }},
      {"FXTRACT", true, {ext(-0.0)}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         // The exponent of zero is minus infinity, reported as a division by zero; the pushed
         // significand keeps the sign of the operand.
         EXPECT_EQ(f->w(REG_FPZE), 1u);
         EXPECT_TRUE(same(f->stExtendedAt(3), MINUS_INFINITY));
         EXPECT_TRUE(same(f->stExtendedAt(2), ext(-0.0)));
       }},
      // Packed BCD: -0 loads as -0; the range is tested on the rounded integer.
      {"FBLD", true, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 0,
       [](H* h, const State&) { EXPECT_TRUE(same(h->stExtendedAt(2), ext(-0.0))); }},
      {"FBLD", true, {}, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}, 0,
       [](H* h, const State&) {
         // The operand is eighteen nines, the largest packed BCD value. It fits the 64-bit
         // significand exactly, so converting it back must return the same integer.
         SoftFloatStatus s = {0, 0, 0, 3};
         EXPECT_EQ(floatx80_to_int64(h->stExtendedAt(2), &s), 999999999999999999LL);
       }},
      {"FBSTP", true, {ext(-1234.5)}, {}, 0,
       [](H* h, const State&) {
         // -1234.5 is a tie and goes to the even -1234, stored as 34 12 with the sign in byte 9.
         // The cases after it lie at 10^18 or 2^-4 below it. Rounded to nearest, the latter
         // becomes 10^18, which needs nineteen digits, so the packed indefinite is stored; toward
         // zero it becomes eighteen nines and fits.
         auto* f = h;
         EXPECT_EQ(f->at(0, 4), 0x00001234u);
         EXPECT_EQ(f->at(9, 1), 0x80u);
       }},
      {"FBSTP", true, {ext(1e18)}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->at(7, 3), 0xFFFFC0u); }},
      {"FBSTP", true, {ext(0x403A, 0xDE0B6B3A763FFFFFULL)}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->at(7, 3), 0xFFFFC0u); }},
      {"FBSTP", true, {ext(0x403A, 0xDE0B6B3A763FFFFFULL)}, {}, 3,
       [](H* h, const State&) { EXPECT_EQ(h->at(5, 4), 0x99999999u); }},
      // Host double.
      {"FIST m16", false, {ext(2.5)}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->at(0, 2), 2u); }},
      {"FIST m16", false, {ext(2.5)}, {}, 2,
       [](H* h, const State&) { EXPECT_EQ(h->at(0, 2), 3u); }},
      {"FIST m32", false, {ext(2.7)}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->at(0, 4), 3u); }},
      {"FISTP m64", false, {ext(-2.7)}, {}, 3,
       [](H* h, const State&) { EXPECT_EQ(h->at(0, 4), 0xFFFFFFFEu); }},
      {"FBSTP", false, {PLUS_INFINITY}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->at(7, 3), 0xFFFFC0u); }},
      {"FBSTP", false, {QNAN}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->at(7, 3), 0xFFFFC0u); }},
      {"FBSTP", false, {ext(-12.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->at(0, 1), 0x12u); }},
      {"FBLD", false, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->stDoubleAt(2), bitsOf(-0.0)); }},
      {"FLD m80", false, {}, le64(0x8000000000000000ULL, 0x43FF), 0,
       [](H* h, const State&) { EXPECT_EQ(h->stDoubleAt(2), bitsOf(HUGE_VAL)); }},
      {"FCOM m64", false, {ext(2.0)}, le64(1), 0,
       [](H* h, const State&) { EXPECT_EQ(h->w(REG_FPDE), 1u); }},
      {"FCOM m64", false, {ext(1.0)}, le64(0x7FF8000000000001ULL), 0,
       [](H* h, const State&) { EXPECT_EQ(h->w(REG_FPC3) << 2 | h->w(REG_FPC2) << 1 | h->w(REG_FPC0), 7u); }},
      {"FXAM", false, {ext(-0.0)}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         // Packed as C3, C2, C1, C0. C3 alone among C3, C2 and C0 means zero, and C1 is the sign,
         // so -0 gives 1010.
         EXPECT_EQ(f->w(REG_FPC3) << 3 | f->w(REG_FPC2) << 2 | f->w(REG_FPC1) << 1 | f->w(REG_FPC0), 0b1010u);
       }},
      {"FXAM", false, {ext(0x3BCD, 0x8000000000000000ULL)}, {}, 0, nullptr},
      {"FSINCOS", false, {PLUS_INFINITY}, {}, 0,
       [](H* h, const State&) {
         auto* f = h;
         // Infinity has neither sine nor cosine, so the operand's slot and the pushed one both
         // become the indefinite.
         EXPECT_EQ(f->stDoubleAt(3), X87_DOUBLE_INDEFINITE);
         EXPECT_EQ(f->stDoubleAt(2), X87_DOUBLE_INDEFINITE);
       }},
      {"FSINCOS", false, {QNAN}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->stDoubleAt(2), X87_DOUBLE_INDEFINITE); }},
      {"FSQRT", false, {ext(-1.0)}, {}, 0,
       [](H* h, const State&) { EXPECT_EQ(h->stDoubleAt(3), X87_DOUBLE_INDEFINITE); }},
      {"FXTRACT", false, {ext(0x3BCD, 0x8000000000000000ULL)}, {}, 0,
       [](H* h, const State&) {
         // 0x3BCD is 15309, and 15309 - 16383 = -1074, the smallest denormal double. The exponent
         // must be the true one, with a significand of 1.0, and not that of the denormal encoding.
         EXPECT_EQ(h->stDoubleAt(3), bitsOf(-1074.0));
         EXPECT_EQ(h->stDoubleAt(2), bitsOf(1.0));
       }},
      {"FPTAN", false, {ext(0.5)}, {}, 0, nullptr},
  };
  for (const Edge& edge : edges) {
    State state = stateOf(edge);
    // Comes before the callback because the callback reads the registers and memory that this run
    // leaves behind.
    check(rowNamed(edge.row), state);
    if (edge.expect) edge.expect(this, state);
  }
}

// A memory operand reaching the inaccessible page above the data pages: the routine faults
// in the substitute memory wrappers where the interpreter's instruction faults, a recording
// handler catches the host fault, and what was written before it stays (FNSAVE's first 40
// bytes, the environment's upper halves apart; FBSTP's and FSTP m80's first eight) with the
// slots and "fpcw" as they were: FNSAVE reinitialises only after its whole image, as the
// interpreter does.
TEST_F(X87SubstituteFamilies, AFaultPartWayKeepsTheBytesWrittenBeforeIt) {
  // The split points fall inside the images. For FNSAVE, 40 bytes are the 28-byte environment, the
  // 10 bytes of ST(0) and the first 2 of ST(1). For the two 10-byte stores, 8 bytes leave the
  // final two on the inaccessible page. FLD m80 faults on its first byte.
  const struct {
    const char* row;
    std::uint32_t before;  // bytes of the operand below the inaccessible page
  } cases[] = {{"FNSAVE", 40}, {"FBSTP", 8}, {"FSTP m80", 8}, {"FLD m80", 0}};
  constexpr std::uint32_t END = singleinstruction::DATA_END;
  for (bool extendedModel : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.row) + (extendedModel ? " (80-bit)" : " (double)"));
      // Selects the model for this pass of the loop and gives the setting back at the end of it,
      // also when an ASSERT leaves the test early.
      interpbench::Scoped<std::uint32_t> precision{&X87_PRECISION_TYPE, extendedModel ? 1u : 0u};
      // A copy, because the operand address in its bytes is replaced below while the shared table
      // must stay as it is.
      Row row = rowNamed(c.row);
      const std::uint32_t address = END - c.before;
      // Encodes the instruction again with an absolute address. The operation is in bits 3 to 5 of
      // the second byte and is passed on unchanged.
      row.bytes = mem(row.bytes[0], std::uint8_t(row.bytes[1] >> 3 & 7), address);
      State state = stateOf({c.row, extendedModel, {ext(12345678.0), ext(-0.5)}, {}, 2, nullptr});
      // The value equals 0x37F | 2 << 10 and differs from the 0x37F that FNSAVE sets at its end,
      // so a reinitialisation that came too early would be seen.
      state.control = 0x0B7F;  // round down: FNSAVE's reinitialisation would change it
      load(state);
      // Taken after the load and before the first run, so that the interpreter and the routine
      // start from the same state.
      const Snapshot before = snapshot();
      // A known fill under the operand shows which bytes a run wrote. It is repeated before the
      // second run, so that bytes from the interpreter cannot pass for those of the routine.
      std::memset(Bench::host(address), 0xA5, c.before);
      const interpbench::FaultRecord interpreted = runCatching(row.bytes);
      // Copied out now, together with the control word, because the restore and the second run
      // overwrite both.
      const std::vector<std::uint8_t> interpretedBytes(Bench::host(address), Bench::host(END));
      const std::uint32_t interpretedControl = w(REG_FPCW);

      restore(before);
      std::memset(Bench::host(address), 0xA5, c.before);
      const interpbench::FaultRecord substituted =
          bench.catchFault([&] { callRoutine(row, state, before.tag, address); });
      // A routine stopped by a fault does not reach its normal end and may leave the host in the
      // rounding mode of the state.
      std::fesetround(FE_TONEAREST);
      // Without both faults the addresses and bytes below would mean nothing, so the test stops
      // here.
      ASSERT_TRUE(interpreted.faulted);
      ASSERT_TRUE(substituted.faulted);
      // The address reported has to be the first inaccessible byte and not the start of the
      // access: the exponent of FSTP m80 and the rest of ST(1) in FNSAVE both run into END.
      EXPECT_EQ(interpreted.address, END);
      EXPECT_EQ(substituted.address, END);
      for (std::uint32_t i = 0; i < c.before; ++i) {
        if (!unmatchedEnvironmentByte(row, i)) EXPECT_EQ(Bench::host(address)[i], interpretedBytes[i]) << i;
      }
      // Guards against an empty agreement: the interpreter must have written something before it
      // faulted. FLD m80 has no bytes below END and is left out.
      if (c.before != 0) EXPECT_NE(interpretedBytes, std::vector<std::uint8_t>(c.before, 0xA5));
      EXPECT_EQ(interpretedControl, 0x0B7Fu);
      EXPECT_EQ(w(REG_FPCW), 0x0B7Fu);
      for (std::uint32_t p = 0; p < 8; ++p) {
        // The slots must be as loaded, so neither a value that was read only in part nor a
        // conversion done for the store may reach the register file.
        if (extendedModel) {
          EXPECT_TRUE(same(stExtendedAt(p), state.extendedSlots[p])) << p;
        } else {
          EXPECT_EQ(stDoubleAt(p), state.doubleSlots[p]) << p;
        }
      }
    }
  }
}

// Seeded random states with random operands, both models, every row.
void agreeOnRandomStates(X87SubstituteHarness* harness, std::uint32_t statesPerRow) {
  for (const Row& row : rows()) {
    for (bool extendedModel : {false, true}) {
      for (std::uint32_t n = 0; n < statesPerRow; ++n) {
        State state = harness->randomState(extendedModel);
        // The operand is drawn into the state that was just built, so this has to follow
        // randomState and come before the check.
        harness->randomOperand(&state, row.operand);
        harness->check(row, state);
        // Stops at the first failure, since a broken routine would otherwise repeat it for many
        // states.
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// 48 states for each of the two models, so 96 checks per row.
TEST_F(X87SubstituteHarness, RandomStatesAgreeWithTheInterpreter) { agreeOnRandomStates(this, 48); }

// The byte-swapped register file (which qemu-ppc64 does not run) through the same states.
TEST_F(X87SubstituteHarness, RandomStatesAgreeInTheByteSwappedRegisterFile) {
  // The mode has to change before writeStartWords, so that the start words are stored in the order
  // in which the run will read them.
  swapMode = SWAP_MODE_SWAPPED;
  writeStartWords();
  agreeOnRandomStates(this, 12);
}

// A case of the x87 probe tables, from their metadata: the instruction, the registers
// and EFLAGS, the memory stores and the x87 image.
struct ProbeCase {
  std::string name;
  std::vector<std::uint8_t> code;
  // Keyed by the name in the table, such as "eax"; "eflags" is kept here too and supplies CF and
  // ZF later.
  std::map<std::string, std::uint32_t> registers;
  // A little-endian value of size bytes that the case puts into memory.
  struct Store {
    std::uint32_t address, size, value;
  };
  std::vector<Store> stores;
  // The 28-byte environment followed by eight 10-byte registers, 108 bytes in all; probeTable
  // drops a case whose image has another length.
  std::vector<std::uint8_t> image;
};

std::vector<std::uint8_t> hexBytes(const std::string& text, bool spaced) {
  std::vector<std::uint8_t> bytes;
  // Steps by 3 for "D9 F0" and by 2 for "D9F0". The bound makes both stop after the last pair, and
  // an empty string gives no bytes in either form. An odd last digit of unspaced text is ignored.
  for (std::size_t i = 0; i + 1 < text.size() + (spaced ? 1 : 0); i += spaced ? 3 : 2)
    bytes.push_back(std::uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::vector<ProbeCase> probeTable(const std::string& table) {
  std::vector<ProbeCase> cases;
  std::ifstream file(std::string(VEXA_X86PROBE_DIR) + "/x86probe_" + table + ".cases");
  for (const std::vector<std::string>& fields : x86probe::metadataLines(file)) {
    // The field count is tested first, so the indexing in the rest of the condition happens only
    // on complete lines.
    if (fields.size() != x86probe::METADATA_FIELDS || fields[8] == "-" || fields[4] != "-") continue;
    ProbeCase c;
    c.name = table + " " + fields[0] + " " + fields[1];
    c.code = hexBytes(fields[2], true);
    std::istringstream tokens(fields[7]);
    std::string token;
    while (tokens >> token) {
      // A token is name=value. The name is a bracketed address with a size, "x87" for the image,
      // or a register.
      const std::size_t equals = token.find('=');
      const std::string value = token.substr(equals + 1);
      if (token[0] == '[') {
        const std::size_t close = token.find(']');
        // The address is hexadecimal and ends at the bracket. The size is decimal and starts after
        // one separating character, hence close + 2; it runs up to the equals sign.
        c.stores.push_back({std::uint32_t(std::stoul(token.substr(1, close - 1), nullptr, 16)),
                            std::uint32_t(std::stoul(token.substr(close + 2, equals - close - 2))),
                            std::uint32_t(std::stoul(value, nullptr, 16))});
      } else if (token.compare(0, equals, "x87") == 0) {
        c.image = hexBytes(value, false);
      } else {
        c.registers[token.substr(0, equals)] = std::uint32_t(std::stoul(value, nullptr, 16));
      }
    }
    if (c.image.size() == 108) cases.push_back(c);
  }
  return cases;
}

std::uint32_t le32At(const std::vector<std::uint8_t>& code, std::size_t at) {
  // The last byte is widened to unsigned before the shift, because a byte of 0x80 or more moved up
  // by 24 would not fit a signed int. Four bytes must remain from the given position.
  return std::uint32_t(code[at] | code[at + 1] << 8 | code[at + 2] << 16 | std::uint32_t(code[at + 3]) << 24);
}

// The address of a memory operand (32-bit addressing) with the case's registers.
std::uint32_t effectiveAddress(const ProbeCase& c) {
  static const char* const names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  const std::uint8_t modrm = c.code[1];
  const std::uint32_t mod = modrm >> 6, rm = modrm & 7;
  // The position of the displacement, just after the ModRM byte; it moves on by one when there is
  // a SIB byte.
  std::size_t at = 2;
  std::uint32_t address = 0;
  std::uint32_t base = rm;
  if (rm == 4) {
    const std::uint8_t sib = c.code[at++];
    base = sib & 7;
    // Index 4 means no index register, so ESP cannot be scaled. For D8 44 24 08 the SIB byte 0x24
    // has index 4 and base 4, so the address is ESP + 8.
    if (((sib >> 3) & 7) != 4) address += c.registers.at(names[(sib >> 3) & 7]) << (sib >> 6);
  }
  // Base 5 with mod 0 means a 32-bit displacement and no base register. Because base was replaced
  // above, the test covers both the plain form and the SIB form.
  if (base == 5 && mod == 0) {
    address += le32At(c.code, at);
  } else {
    // Throws if the case does not list the register, so a missing value cannot pass unnoticed as
    // 0.
    address += c.registers.at(names[base]);
  }
  // An 8-bit displacement is signed: 0xFC subtracts 4, by unsigned wraparound.
  if (mod == 1) address += std::uint32_t(std::int32_t(std::int8_t(c.code[at])));
  if (mod == 2) address += le32At(c.code, at);
  return address;
}

// The rows that serve a case's instruction: a memory form by its escape and operation
// (the operand moves to the harness's window), a register form by its escape and
// operation with ST(i) taken from the case, the other forms by their bytes.
std::vector<Row> rowsServing(const std::vector<std::uint8_t>& code) {
  std::vector<Row> served;
  if (code.size() < 2) return served;
  const std::uint8_t modrm = code[1];
  for (const Row& row : rows()) {
    if (row.bytes[0] != code[0]) continue;
    // The rows with more than two bytes are the memory forms, since their address follows the
    // ModRM byte; the register forms are exactly two bytes long.
    if (row.bytes.size() > 2) {
      // Compares only the operation in bits 3 to 5, so the case may use any addressing mode. Two
      // rows can match one case, such as the value and address forms of FICOM m32.
      if (modrm >> 6 != 3 && (modrm & 0x38) == (row.bytes[1] & 0x38)) served.push_back(row);
    } else if (row.argument == INDEX) {
      // Dropping the low three bits compares the operation without ST(i): the row for FADD
      // ST(0),ST(4) also serves D8 C5.
      if ((modrm & 0xF8) != (row.bytes[1] & 0xF8)) continue;
      Row form = row;
      form.name = row.name.substr(0, row.name.find(' ')) + " (ST(i) of the case)";
      form.bytes = {code[0], modrm};
      // In the D8 arithmetic forms ST(0) is the destination and ST(i) the source, so D8 C5 sets
      // source to 5. In the other register forms ST(i) is the index argument.
      if (row.third == SOURCE && code[0] == 0xD8) {
        form.source = modrm & 7u;
      } else {
        form.index = modrm & 7u;
      }
      served.push_back(form);
    } else if (code.size() == 2 && row.bytes[1] == modrm) {
      served.push_back(row);
    }
  }
  return served;
}

// Whether the row reads an empty register of the state: ST(0) unless it only loads or
// stores the environment, ST(1) for the functions of two, ST(i) of its register form.
bool readsAnEmptyRegister(const Row& row, const State& state) {
  // Bit (TOP + i) & 7 of the valid mask belongs to ST(i), since the mask is kept by physical
  // register.
  auto empty = [&](std::uint32_t i) { return (state.valid >> ((state.top + i) & 7) & 1) == 0; };
  // A register form that pushes, FLD ST(i), depends on ST(i) alone. The others also count ST(0)
  // and the source, which is 0 where a row has none. A destination that is only written, as in FST
  // ST(4), counts as read, which merely leaves out a few more cases.
  if (row.argument == INDEX) return empty(row.index) || (row.step != PUSH && (empty(0) || empty(row.source)));
  // FXTRACT is excepted because it takes ST(0) apart before it pushes, while the other pushing
  // rows without a stack index take nothing from the stack.
  const bool readsNone = (row.step == PUSH && row.name != "FXTRACT") || row.operand == AREA ||
                         row.name == "FNSTENV" || row.name.compare(0, 6, "FNSTSW") == 0;
  if (readsNone) return false;
  for (const char* name : {"FPATAN", "FYL2X", "FYL2XP1", "FSCALE", "FPREM", "FPREM1"})
    if (row.name == name && empty(1)) return true;
  return empty(0);
}

// Every case of the x87 probe tables whose instruction a row serves, in both models. A
// case whose instruction reads an empty register or raises a stack fault is left to the
// builders, which decide those at translation time.
void agreeOnProbeCases(X87SubstituteHarness* harness) {
  std::uint32_t disagreeing = 0;
  for (const char* table : {"x87arith", "x87control", "x87functions", "x87load"}) {
    const std::vector<ProbeCase> cases = probeTable(table);
    // Without this, a table that yields no case would let the test pass with nothing compared.
    EXPECT_FALSE(cases.empty()) << "no x87 cases read from " << table;
    for (const ProbeCase& c : cases) {
      for (const Row& row : rowsServing(c.code)) {
        for (bool extendedModel : {false, true}) {
          State state = stateOfImage(c.image, extendedModel);
          // CF is bit 0 and ZF is bit 6 of EFLAGS; the conditional moves depend on them.
          state.cf = c.registers.at("eflags") & 1;
          state.zf = c.registers.at("eflags") >> 6 & 1;
          // Random bytes go in first and the stores of the case over them, so window bytes the
          // case does not mention still have a value that both runs share.
          for (std::uint8_t& byte : state.window) byte = std::uint8_t(harness->random());
          if (row.bytes.size() > 2) {
            const std::uint32_t address = effectiveAddress(c);
            for (const ProbeCase::Store& store : c.stores)
              for (std::uint32_t b = 0; b < store.size; ++b)
                if (store.address + b - address < WINDOW_BYTES)
                  state.window[store.address + b - address] = std::uint8_t(store.value >> (8 * b));
          }
          if (readsAnEmptyRegister(row, state) || harness->overflowsOrUnderflows(row, state)) continue;
          SCOPED_TRACE(c.name);
          const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
          // HasFailure would stay true after the first disagreement, so the count of recorded
          // parts before and after the check tells whether this case failed.
          const int partsBefore = result->total_part_count();
          harness->check(row, state);
          // Goes on past single failures, so that a pattern among the cases can be seen, and gives
          // up after twenty. The count rises only when the check has recorded something.
          if (result->total_part_count() != partsBefore && ++disagreeing == 20) return;
        }
      }
    }
  }
}

TEST_F(X87SubstituteHarness, ProbeTableCasesAgreeWithTheInterpreter) { agreeOnProbeCases(this); }

TEST_F(X87SubstituteHarness, ProbeTableCasesAgreeInTheByteSwappedRegisterFile) {
  swapMode = SWAP_MODE_SWAPPED;
  // The start words are stored again because swapMode has changed since the harness was set up.
  writeStartWords();
  agreeOnProbeCases(this);
}

}  // namespace
}  // namespace x87harness
