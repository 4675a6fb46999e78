// The x87 substitute tables and constants, the helpers of 80-bit translated code, the
// switch to 80-bit mode, the safe-point bracket, the save-area images and the register
// and memory access the routines stand on.
#include <sys/mman.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "irConstructor/Sx86/SubjectMemoryPrimitives.h"
#include "irConstructor/Sx86/SubstituteMemory.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "irConstructor/Sx86/x87/X87ArithmeticHelpers.h"
#include "irConstructor/Sx86/x87/X87SubstituteSupport.h"
#include "irConstructor/Sx86/x87/X87SubstituteTables.h"
#include "irConstructor/Sx86/x87/X87Substitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "x86Facts/X87ConstantTable.h"

namespace {

using namespace x87substitute;
typedef X86CompatibilityTag Tag;

constexpr std::uint32_t AREA = 0x25200100;  // a data page of the bench

// Fixture that swaps the safe-point service for a recorder, so that a test can look at the machine
// at the moment a routine calls the service. The hook, swapMode and the host rounding mode outlive
// the fixture object, so the destructor puts them back; without that, a test that swaps the byte
// order or rounds upward would change the tests that run after it.
class X87Routines : public ::testing::Test {
 protected:
  X87Routines() {
    bench.mapSubjectPages(0x25200000, 4, PROT_READ | PROT_WRITE);
    X87SubstituteLinks::serviceInterruptAtSafePoint = &recordService;
    services.clear();
  }
  ~X87Routines() override {
    X87SubstituteLinks::serviceInterruptAtSafePoint = saved;
    swapMode = SWAP_MODE_NATURAL;
    std::fesetround(FE_TONEAREST);
  }

  // What the recording service saw: the thread's state and register file at the call.
  struct Service {
    std::uint64_t tag;
    std::uint8_t inTranslator;
    // A copy of the register file and not a pointer to it, since the live one goes on changing
    // after the service returns.
    std::vector<std::uint32_t> registers;
    // The first 16 bytes at AREA when the service ran; they show whether a store came before or
    // after the call.
    std::vector<std::uint8_t> area;
  };
  // Copies what the routine passed and then clears inTranslator, so a routine that sets the flag
  // and ends with the service leaves it at 0, which the safe-point test checks after the call.
  static void recordService(SubjectExecutionState state, ThreadContext* context) {
    services.push_back(Service{state.tag.value(), context->inTranslator,
                        std::vector<std::uint32_t>(context->registers, context->registers + LAST_VALUE_RegisterID),
                        std::vector<std::uint8_t>(interpbench::Bench::host(AREA), interpbench::Bench::host(AREA) + 16)});
    context->inTranslator = 0;
  }
  // Static because the hook is a plain function pointer and recordService has no fixture object to
  // write to. The constructor empties it, so records do not carry over from one test to the next.
  static std::vector<Service> services;

  ThreadContext* context() { return bench.context; }
  void set(RegisterID id, std::uint32_t value) { setWord(context(), id, value); }
  std::uint32_t get(RegisterID id) { return word(context(), id); }
  std::uint8_t* at(std::uint32_t address) { return interpbench::Bench::host(address); }

  interpbench::Bench bench;
  // Member initialisers run before the constructor body, so this holds the hook that was installed
  // before recordService replaced it.
  void (*saved)(SubjectExecutionState, ThreadContext*) = X87SubstituteLinks::serviceInterruptAtSafePoint;
};
std::vector<X87Routines::Service> X87Routines::services;

// Widening a double to 80 bits is exact for finite values, so the result can be compared bit by
// bit. The local status keeps any flags raised here away from the thread's state.
floatx80 ext(double value) {
  SoftFloatStatus status = {0, 0, 0, 3};
  return float64_to_floatx80(bitsOfDouble(value), &status);
}
// Compares bits and not values: +0 and -0 differ, and two NaNs with the same bits are equal, which
// a floating-point comparison would get the other way round.
bool same(floatx80 a, floatx80 b) { return a.low == b.low && a.high == b.high; }

// Each routine's name, for the table check.
std::map<X87SubstituteRoutine, std::string> routineNames() {
  std::map<X87SubstituteRoutine, std::string> names;
// Run over the substitute list, this enters both models of an operation under their function
// addresses: fadd gives the entries "subst_fadd" and "subst80_fadd".
#define VEXA_NAME(name)                   \
  names[&subst_##name] = "subst_" #name; \
  names[&subst80_##name] = "subst80_" #name;
  VEXA_X87_SUBSTITUTES(VEXA_NAME)
#undef VEXA_NAME
  return names;
}

TEST_F(X87Routines, TheTwoTablesHoldEachRowsRoutinesAndMarker) {
  // "name marker" per row, the host-double and 80-bit routine named by the operation; "-"
  // for an empty row.
  const char* first[X87_SUBSTITUTE_ROWS] = {
      "f2xm1 0", "fabs 0", "fchs 0", "fnstsw_ax 0", "fcom_sti 0", "- 0", "fcos 0", "ficom 0", "fld_m80 1",
      "fpatan 0", "fprem 0", "fprem1 0", "fptan 0", "frndint 0", "fscale 0", "fsin 0", "fsincos 0", "fsqrt 0",
      "fstp_m80 1", "fxam 0", "fxtract 0", "fyl2x 0", "fyl2xp1 0", "fcomi 0", "fcom_st1 0", "fild_m64 1",
      "fistp_m64 1", "fbld 1", "- 0", "- 0", "fnstenv 1", "fnstsw_m16 1", "fcmov 0", "fcmov 0", "fcmov 0",
      "fcmov 0", "fcmov 0", "fcmov 0", "fcmov 0", "fcmov 0", "fld_m64 1", "fst_m64 1", "fadd 0", "fsub 0",
      "fmul 0", "fdiv 0", "fild 0", "fld1 0", "fist_m32 1", "fadd_m64 1", "fmul_m64 1", "fimul_m32 1",
      "fiadd_m32 1", "fldz 0", "fdivr 0", "fsub_m64 1", "fcom_m64 1", "fsubr_m64 1", "fdiv_m64 1", "fsubr 0",
      "fldl2e 0", "fidivr_m32 1", "fisubr_m32 1", "fidiv_m32 1", "fdivr_m64 1", "fxch 0", "fld_sti 0",
      "fst_sti 0", "fldlg2 0", "ftst 0", "fldln2 0", "ficom_m32 1", "fisub_m32 1", "fldpi 0", "fldl2t 0",
      "frstor 0"};
  // Where a row has a narrower operand form, it is in this table: row 49 is fadd_m64 in the first
  // table and fadd_m32 here. FBSTP and FNSAVE, rows 28 and 29, are in this table only. Row 42 has
  // no routine but still carries the marker 1, so the marker has to be compared for empty rows
  // too.
  const char* second[X87_SUBSTITUTE_ROWS] = {
      "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "ficom 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0",
      "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "fbld 1", "fbstp 1",
      "fnsave 1", "fnstenv 1", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "- 0", "fld_m32 1",
      "fst_m32 1", "- 1", "- 0", "- 0", "- 0", "fild 0", "- 0", "fist_m16 1", "fadd_m32 1", "fmul_m32 1",
      "fimul_m16 1", "fiadd_m16 1", "- 0", "- 0", "fsub_m32 1", "fcom_m32 1", "fsubr_m32 1", "fdiv_m32 1",
      "- 0", "- 0", "fidivr_m16 1", "fisubr_m16 1", "fidiv_m16 1", "fdivr_m32 1", "- 0", "- 0", "- 0", "- 0",
      "- 0", "- 0", "- 0", "fisub_m16 1", "- 0", "- 0", "- 0"};
  std::map<X87SubstituteRoutine, std::string> names = routineNames();
  const char* const* expected[2] = {first, second};
  for (std::uint32_t table = 0; table < 2; ++table) {
    for (std::uint32_t row = 0; row < X87_SUBSTITUTE_ROWS; ++row) {
      SCOPED_TRACE("table " + std::to_string(table) + " row " + std::to_string(row));
      const X87SubstituteRecord& record = x87SubstituteFunctions[table][row];
      std::string text = expected[table][row];
      // The text splits at its single space: "fadd_m64 1" gives the name "fadd_m64" and the marker
      // 1, and "- 0" gives the name "-" and the marker 0.
      std::string name = text.substr(0, text.find(' '));
      EXPECT_EQ(record.accessesMemory, std::stoi(text.substr(text.find(' ') + 1)));
      if (name == "-") {
        EXPECT_EQ(record.hostDoubleRoutine, nullptr);
        EXPECT_EQ(record.extendedRoutine, nullptr);
      } else {
        // A routine that is not in the map, a null pointer included, yields an empty string here,
        // so a wrong record fails the comparison with a readable message.
        EXPECT_EQ(names[record.hostDoubleRoutine], "subst_" + name);
        EXPECT_EQ(names[record.extendedRoutine], "subst80_" + name);
      }
    }
  }
}

TEST_F(X87Routines, ConstantsHoldTheirBits) {
  // Each pair is the 64-bit significand, then sign and exponent. The integer bit is explicit, so
  // 1.0 is 0x8000000000000000 with 0x3FFF. The exponent 0x403E is 16383 + 63, which makes entry 10
  // equal to 2^63, and entry 11 is the smallest normal number of its format, as it is in the list
  // of doubles below.
  const floatx80 extended[12] = {{0x8000000000000000ULL, 0x3FFF}, {0, 0},
                                 {0xD49A784BCD1B8AFEULL, 0x4000}, {0xB8AA3B295C17F0BCULL, 0x3FFF},
                                 {0xC90FDAA22168C235ULL, 0x4000}, {0xB17217F7D1CF79ACULL, 0x3FFE},
                                 {0x9A209A84FBCFF799ULL, 0x3FFD}, {0xC000000000000000ULL, 0xFFFF},
                                 {0x8000000000000000ULL, 0x7FFF}, {0x8000000000000000ULL, 0xFFFF},
                                 {0x8000000000000000ULL, 0x403E}, {0x8000000000000000ULL, 0x0001}};
  for (std::uint32_t i = 0; i < 12; ++i) EXPECT_TRUE(same(x87ExtendedConstantTable[i], extended[i])) << i;
  const double doubles[12] = {1.0, 0.0, 3.321928094887362, 1.4426950408889634, 3.141592653589793,
                              0.6931471805599453, 0.3010299956639812, NAN, HUGE_VAL, -HUGE_VAL,
                              9223372036854775808.0, 2.2250738585072014e-308};
  // The host-double model's constants are the IR's table, which the double loads use.
  for (std::uint32_t i = 0; i < 12; ++i) {
    // Entry 7 is compared with a literal because the table holds the negative quiet NaN
    // 0xFFF8000000000000, while the sign of the NAN macro is not something to rely on.
    EXPECT_EQ(x87ConstantTable[i], i == 7 ? 0xFFF8000000000000ULL : bitsOfDouble(doubles[i])) << i;
    EXPECT_EQ(x87ConstantTableReversed[i], __builtin_bswap64(x87ConstantTable[i])) << i;
  }
}

// Operands and results through slots 292 to 303 only; each helper computes what its name says.
TEST_F(X87Routines, HelpersComputeTheirOperationThroughTheSixSlots) {
  // An operand takes two 64-bit slots: the significand, then sign and exponent in the top 16 bits
  // of the second. 2.0 is written as 0x8000000000000000 and 0x4000000000000000.
  auto putA = [&](floatx80 v) {
    writeRegister64(context()->registers, REG_FLOAT_INPUT_A_TOP, v.low);
    writeRegister64(context()->registers, REG_FLOAT_INPUT_A_BOTTOM, std::uint64_t(v.high) << 48);
  };
  auto putB = [&](floatx80 v) {
    writeRegister64(context()->registers, REG_FLOAT_INPUT_B_TOP, v.low);
    writeRegister64(context()->registers, REG_FLOAT_INPUT_B_BOTTOM, std::uint64_t(v.high) << 48);
  };
  auto result = [&] {
    return floatx80{readRegister64(context()->registers, REG_FLOAT_OUTPUT_TOP),
                    std::uint16_t(readRegister64(context()->registers, REG_FLOAT_OUTPUT_BOTTOM) >> 48)};
  };
  // Integer and narrower floating-point results occupy the first output slot alone, so they are
  // read without the exponent slot.
  auto whole = [&] { return readRegister64(context()->registers, REG_FLOAT_OUTPUT_TOP); };
  set(REG_FPCW, 0x37F);
  putA(ext(1.0));
  putB(ext(2.0));
  // Taken after the operands are written, so the loop below also catches a helper that changes its
  // own inputs, not just one that writes elsewhere in the register file.
  std::vector<std::uint32_t> before(context()->registers, context()->registers + LAST_VALUE_RegisterID);
  struct Operation {
    void (*helper)(ThreadContext*);
    double value;
  };
  for (const Operation& op : {Operation{&subst80_add, 3.0}, Operation{&subst80_sub, -1.0},
                              Operation{&subst80_mul, 2.0}, Operation{&subst80_div, 0.5}}) {
    // The operands are written once, before the loop, so each operation relies on the one before
    // it having left both inputs intact.
    op.helper(context());
    EXPECT_TRUE(same(result(), ext(op.value))) << op.value;
  }
  for (std::uint32_t id = 0; id < LAST_VALUE_RegisterID; ++id) {
    if (id < REG_FLOAT_OUTPUT_TOP || id > REG_FLOAT_OUTPUT_BOTTOMB) {
      EXPECT_EQ(context()->registers[id], before[id]) << id;
    }
  }

  putA(ext(-1.5));
  subst80_toInt32(context());
  // -1.5 is a tie and goes to the even -2; the 32-bit result is sign-extended to fill the 64-bit
  // slot.
  EXPECT_EQ(whole(), 0xFFFFFFFFFFFFFFFEULL);
  putA(floatx80{0x8000000000000000ULL, 0x7FFF});
  subst80_toInt64(context());
  // Infinity has no integer value, so the result is the integer indefinite, 2^63 as a bit pattern.
  EXPECT_EQ(whole(), 0x8000000000000000ULL);
  putA(floatx80{0xFFFFFFFFFFFFFFFFULL, 0x403D});  // 2^63 - 0.5
  subst80_toInt64(context());
  // 2^63 - 0.5 lies halfway between 2^63 - 1 and 2^63. Nearest picks the even 2^63, which is one
  // past the largest signed value, so the indefinite comes out.
  EXPECT_EQ(whole(), 0x8000000000000000ULL) << "rounds to 2^63 under nearest";
  set(REG_FPCW, 0x37F | 3 << 10);
  // Input A is still in place; only the rounding control, bits 10 and 11 of the control word, has
  // changed to 3.
  subst80_toInt64(context());
  EXPECT_EQ(whole(), 0x7FFFFFFFFFFFFFFFULL) << "fits toward zero";
  subst80_fromInt64(context(), -3);
  EXPECT_TRUE(same(result(), ext(-3.0)));
  subst80_fromFloat32(context(), 0x3FC00000);
  EXPECT_TRUE(same(result(), ext(1.5)));

  swapMode = SWAP_MODE_SWAPPED;
  // Written again after the mode change, because the bytes of a slot depend on swapMode and the
  // earlier operand was stored in the other order.
  putA(ext(1.5));
  // Junk in the output slot, so that a helper storing four bytes and leaving the rest alone would
  // show up in the comparison below.
  std::memset(context()->registers + REG_FLOAT_OUTPUT_TOP, 0xAB, 8);
  subst80_toFloat32(context());
  EXPECT_EQ(whole(), 0x3FC00000u) << "the upper four bytes zero";
  subst80_toFloat64(context());
  EXPECT_EQ(whole(), bitsOfDouble(1.5));
}

TEST_F(X87Routines, SwitchTo80BitConvertsEachSlotInTheRegisterFileOrder) {
  // Indexed by mode - 1, natural order first. 1.0 is 0x3FF0000000000000, and the swapped row is
  // the same eight bytes reversed.
  const std::uint8_t doubleOne[2][8] = {{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}};
  // An 80-bit slot is two 8-byte halves, and each half is reversed on its own. In swapped order
  // the exponent therefore moves to the last two bytes of the second half, and bytes 8 and 9 of
  // the slot are 0; the remaining bytes are checked separately below.
  const std::uint8_t extendedOne[2][10] = {{0x80, 0, 0, 0, 0, 0, 0, 0, 0x3F, 0xFF},
                                           {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0}};
  for (std::uint32_t mode : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    SCOPED_TRACE(mode);
    swapMode = mode;
    writeDouble(context(), 0, 1.0);
    writeDouble(context(), 3, -0.0);
    writeDouble(context(), 5, HUGE_VAL);
    EXPECT_EQ(std::memcmp(context()->registers + REG_FP0, doubleOne[mode - 1], 8), 0);
    set(REG_FPTAG, 0x29);
    set(REG_COMPTAG1, 0x1234);
    set(REG_COMPTAG2, 0x5678);
    subst_switchX87To80Bit(context());
    EXPECT_EQ(std::memcmp(context()->registers + REG_FP0_80BIT, extendedOne[mode - 1], 10), 0);
    if (mode == SWAP_MODE_SWAPPED) {
      // The second half starts two 32-bit words into the slot: 0x3FFF in the top 16 bits,
      // reversed, ends in FF 3F.
      const std::uint8_t exponent[8] = {0, 0, 0, 0, 0, 0, 0xFF, 0x3F};
      EXPECT_EQ(std::memcmp(context()->registers + REG_FP0_80BIT + 2, exponent, 8), 0);
    }
    EXPECT_TRUE(same(readExtended(context(), 3), floatx80{0, 0x8000}));
    EXPECT_TRUE(same(readExtended(context(), 5), floatx80{0x8000000000000000ULL, 0x7FFF}));
    // The switch changes how values are held and not which registers are in use, so the tags have
    // to come through unchanged.
    EXPECT_EQ(get(REG_FPTAG), 0x29u);
    EXPECT_EQ(get(REG_COMPTAG1), 0x1234u);
    EXPECT_EQ(get(REG_COMPTAG2), 0x5678u);
  }
  // FILD m64 keeps 2^63 - 1 beside the rounded double; the switch does not carry it.
  swapMode = SWAP_MODE_NATURAL;
  interpbench::Bench::putLittle(AREA, 0x7FFFFFFFFFFFFFFFULL, 8);
  set(REG_TEMP1, 4);
  set(REG_TEMP2, AREA);
  subst_fild_m64(context());
  // Each register has two words here, so + 8 is the integer kept for register 4.
  EXPECT_EQ(readRegister64(context()->registers, REG_FP_INT_0_L + 8), 0x7FFFFFFFFFFFFFFFULL);
  subst_switchX87To80Bit(context());
  // The double nearest to 2^63 - 1 is 2^63, which widens to exponent 0x403E. Had the exact integer
  // been carried over, the exponent would be 0x403D with the significand 0xFFFFFFFFFFFFFFFE.
  EXPECT_TRUE(same(readExtended(context(), 4), floatx80{0x8000000000000000ULL, 0x403E}));
}

// Register-only routines set inTranslator and end with the service, every result written
// before it; memory routines do neither; the host-double FBSTP serves before it writes.
TEST_F(X87Routines, SafePointsComeAfterTheResultsAndOnlyForRegisterRoutines) {
  set(REG_FPCW, 0x37F);
  set(REG_COMPTAG1, std::uint32_t((std::uint64_t(5) << Tag::TOP_SHIFT) >> 32));
  set(REG_COMPTAG2, 0);
  set(REG_TEMP1, 5);
  // With TOP at 5 this is ST(0). FPTAN leaves the tangent there and pushes 1.0 into register 4.
  writeExtended(context(), 5, ext(0.0));
  subst80_fptan(context());
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].inTranslator, 1);
  EXPECT_EQ((services[0].tag & Tag::TOP_MASK) >> Tag::TOP_SHIFT, 4u) << "the tag after the push";
  EXPECT_NE(services[0].tag & (1ull << (Tag::IN_USE_SHIFT + 4)), 0u);
  // An 80-bit slot is four words, so + 16 is the first half of register 4 as the service saw it.
  EXPECT_EQ(readRegister64(services[0].registers.data(), REG_FP0_80BIT + 16), 0x8000000000000000ULL)
      << "1.0 pushed before the service";
  EXPECT_EQ(context()->inTranslator, 0);

  services.clear();
  set(REG_TEMP1, 2);
  set(REG_TEMP2, 0);
  set(REG_TEMP3, 1);
  writeDouble(context(), 2, 1.0);
  writeDouble(context(), 3, 2.0);
  subst_fadd(context());
  ASSERT_EQ(services.size(), 1u);
  // With TOP 2, ST(0) is register 2 and ST(1) is register 3, so 1.0 + 2.0 goes to register 2,
  // whose double starts 4 words in.
  EXPECT_EQ(readRegister64(services[0].registers.data(), REG_FP0 + 4), bitsOfDouble(3.0));

  services.clear();
  set(REG_TEMP2, AREA);
  // FNSTSW AX is in this list although its table marker is 0: it returns without serving as well.
  // The 80-bit FBSTP also does so, unlike the host-double one tested next.
  for (X87SubstituteRoutine memoryRoutine : {&subst_fst_m64, &subst80_fst_m64, &subst_fadd_m64, &subst80_fnstenv,
                                             &subst80_fbstp, &subst_fnstsw_ax}) {
    context()->inTranslator = 0;
    memoryRoutine(context());
    EXPECT_EQ(context()->inTranslator, 0);
  }
  EXPECT_TRUE(services.empty());

  std::memset(at(AREA), 0x55, 16);
  writeDouble(context(), 2, -12.0);
  subst_fbstp(context());
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].area[0], 0x55) << "nothing written before the service";
  // -12 in packed BCD: the two lowest digits share byte 0 as 0x12, and byte 9 holds the sign, 0x80
  // for negative.
  EXPECT_EQ(at(AREA)[0], 0x12);
  EXPECT_EQ(at(AREA)[9], 0x80);
}

TEST_F(X87Routines, EnvironmentAndSaveAreaImages) {
  // FNSTENV: control 0x037F, TOP 5, C1 = 1, only register 5 valid and holding 1.0.
  set(REG_FPCW, 0x37F);
  for (RegisterID id : {REG_FPC0, REG_FPC2, REG_FPC3, REG_FPIE}) set(id, 0);
  set(REG_FPC1, 1);
  set(REG_FPTAG, 0x20);
  set(REG_COMPTAG1, 0);
  set(REG_COMPTAG2, 0);
  writeDouble(context(), 5, 1.0);
  set(REG_TEMP1, 5);
  set(REG_TEMP2, AREA);
  subst_fnstenv(context());
  // The status word is TOP 5 << 11 = 0x2800 plus C1 in bit 9, 0x200, which gives 0x2A00. In the
  // tag word, register 5 has the pair 00 for valid at bits 10 and 11 and the other registers have
  // 11 for empty, which gives 0xF3FF.
  const std::uint32_t words[7] = {0x037F, 0x2A00, 0xF3FF, 0, 0, 0, 0};
  for (std::uint32_t k = 0; k < 7; ++k) EXPECT_EQ(interpbench::Bench::getLittle(AREA + 4 * k, 4), words[k]) << k;
  // The stack fault of the environment comes from the tag, not from "fpSF".
  set(REG_FPSF, 0);
  set(REG_COMPTAG2, std::uint32_t(Tag::X87_STACK_FAULT));
  subst_fnstenv(context());
  // Bit 6 of the status word is the stack fault, so 0x2A00 becomes 0x2A40 although REG_FPSF is 0.
  EXPECT_EQ(interpbench::Bench::getLittle(AREA + 4, 4), 0x2A40u);

  // FNSAVE with TOP 6: register 6 first; the control word, the soft-float flags, the host
  // rounding mode and the condition codes as after FNINIT.
  for (std::uint32_t p = 0; p < 8; ++p) writeDouble(context(), p, double(p));
  set(REG_FPCW, 0x37F | 2 << 10);
  set(REG_X87_SFEXC, 0x20);
  // Set to match rounding control 2, so that the check for FE_TONEAREST further down can succeed
  // only if FNSAVE resets the host mode as well.
  std::fesetround(FE_UPWARD);
  set(REG_TEMP1, 6);
  subst_fnsave(context());
  for (std::uint32_t i = 0; i < 8; ++i) {
    // The registers follow the 28-byte environment, 10 bytes apart, in stack order: with TOP 6,
    // image 0 is register 6 and image 2 is register 0.
    floatx80 image = {interpbench::Bench::getLittle(AREA + 28 + 10 * i, 8),
                      std::uint16_t(interpbench::Bench::getLittle(AREA + 36 + 10 * i, 2))};
    EXPECT_TRUE(same(image, ext(double((6 + i) & 7)))) << i;
  }
  EXPECT_EQ(get(REG_FPCW), 0x37Fu);
  EXPECT_EQ(get(REG_X87_SFEXC), 0u);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(get(REG_FPC1), 0u);

  // FRSTOR of 1 + 2^-63 stores 1.0; FNSAVE then FRSTOR in 80-bit mode restores every bit.
  interpbench::Bench::putLittle(AREA + 28, 0x8000000000000001ULL, 8);
  interpbench::Bench::putLittle(AREA + 36, 0x3FFF, 2);
  set(REG_TEMP1, AREA);
  set(REG_FP_STACK_TOP, 6);
  // The set-up differs between the two directions: FNSAVE takes TOP in REG_TEMP1 and the address
  // in REG_TEMP2, while FRSTOR takes the address in REG_TEMP1 and TOP from REG_FP_STACK_TOP.
  subst_frstor(context());
  EXPECT_EQ(bitsOfDouble(readDouble(context(), 6)), bitsOfDouble(1.0));
  // Several of these have an integer bit that does not fit their exponent, or are 80-bit denormals
  // or NaNs with a payload. A save or restore that went through a double or normalised the value
  // would change them.
  const floatx80 patterns[8] = {{0x8000000000000000ULL, 0x0000}, {0x4000000000000000ULL, 0x4000},
                                {0xC000000000000001ULL, 0x7FFF}, {1, 0x8000},
                                {0, 0x7FFF},                     {0x8000000000000000ULL, 0xFFFF},
                                {0x123456789ABCDEF0ULL, 0x3FFF}, {0, 0}};
  for (std::uint32_t p = 0; p < 8; ++p) writeExtended(context(), p, patterns[p]);
  set(REG_TEMP1, 3);
  set(REG_TEMP2, AREA);
  subst80_fnsave(context());
  // Zeroes every slot, so that the values compared below can have come only from the image.
  for (std::uint32_t p = 0; p < 8; ++p) writeExtended(context(), p, floatx80{0, 0});
  set(REG_TEMP1, AREA);
  set(REG_FP_STACK_TOP, 3);
  subst80_frstor(context());
  for (std::uint32_t p = 0; p < 8; ++p) EXPECT_TRUE(same(readExtended(context(), p), patterns[p])) << p;
}

TEST_F(X87Routines, StatusWordIsTheInterpretersAndReadingItChangesNothing) {
  for (RegisterID id : {REG_FPC0, REG_FPC1, REG_FPC2, REG_FPC3, REG_FPIE, REG_FPZE, REG_FPDE}) set(id, 0);
  set(REG_FPSF, 1);
  set(REG_FPPE, 1);
  // 0x40 is the stack fault bit alone: the pending REG_FPPE does not appear in the word, and the
  // next check shows that building the word does not clear it either.
  EXPECT_EQ(buildX87StatusWord(context(), 0), 0x40u);
  EXPECT_EQ(get(REG_FPPE), 1u);
  set(REG_FPC3, 1);
  set(REG_FPC0, 1);
  set(REG_FPIE, 1);
  // C3 is 0x4000, C0 is 0x100, the stack fault is 0x40 and invalid operation is 1, together
  // 0x4141; TOP goes to bits 11 to 13.
  EXPECT_EQ(buildX87StatusWord(context(), 7), 0x4141u | 7u << 11);
}

TEST_F(X87Routines, ThreadRegistersInBothByteOrders) {
  for (std::uint32_t mode : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    SCOPED_TRACE(mode);
    swapMode = mode;
    writeThreadRegister(context(), REG_EAX, 0x12345678);
    // With no extension flag, a read of a partial register is not cut to its width: AH gives the
    // full register shifted right by 8, and AL gives all 32 bits. A caller must mask the value or
    // ask for an extension.
    EXPECT_EQ(readThreadRegister(context(), REG_AH, 0), 0x123456u);
    EXPECT_EQ(readThreadRegister(context(), REG_AL, 0), 0x12345678u);
    writeThreadRegister(context(), REG_AX, 32768);
    EXPECT_EQ(readThreadRegister(context(), REG_AX, THREAD_REGISTER_SIGN_EXTENDED), 0xFFFF8000u);
    EXPECT_EQ(readThreadRegister(context(), REG_AX, THREAD_REGISTER_ZERO_EXTENDED), 0x8000u);
    // The write of 32768 to AX replaced the low 16 bits and left the upper half, 0x1234, alone.
    EXPECT_EQ(readThreadRegister(context(), REG_EAX, 0), 0x12348000u);
    writeThreadRegister(context(), REG_EBX, 0xAABBCCDD);
    // 511 is 0x1FF, which is too wide for BH. Its low 8 bits are stored in bits 8 to 15, and the
    // excess bit must not spill into the upper half of EBX.
    writeThreadRegister(context(), REG_BH, 511);
    EXPECT_EQ(readThreadRegister(context(), REG_EBX, 0), 0xAABBFFDDu);
    writeThreadCompatibilityTagWord(context(), 0x0123456789ABCDEFULL);
    std::uint64_t tag;
    readThreadCompatibilityTagWord(&tag, context());
    EXPECT_EQ(tag, 0x0123456789ABCDEFULL);
    // The high half of the 64-bit tag is in REG_COMPTAG1 in either byte order; the order applies
    // within a word and not between the two words.
    EXPECT_EQ(get(REG_COMPTAG1), 0x01234567u);
  }
}

TEST_F(X87Routines, SubjectMemoryIsLittleEndian) {
  const std::uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::memcpy(at(AREA), bytes, 10);
  EXPECT_EQ(subjectLoad64(AREA), 0x0807060504030201ULL);
  EXPECT_EQ(subjectLoadU16(AREA), 0x0201u);
  EXPECT_EQ(subjectLoadS16(AREA + 0x40), 0);
  floatx80 value;
  // The upper 32 bits of the address are set on purpose: the access has to use the low 32 bits
  // alone.
  substituteReadFloatx80(context(), &value, 0xFFFFFFFF00000000ULL | AREA);
  EXPECT_EQ(value.low, 0x0807060504030201ULL);
  EXPECT_EQ(value.high, 0x0A09);
  subjectStore64(AREA, 0x1122334455667788ULL);
  const std::uint8_t stored[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(at(AREA), stored, 8), 0);
  std::uint8_t copy[10];
  // This pair copies the ten bytes in memory order, with no conversion to a value in between.
  substituteWriteBytes10(context(), bytes, AREA + 16);
  substituteReadBytes10(context(), copy, AREA + 16);
  EXPECT_EQ(std::memcmp(copy, bytes, 10), 0);
  *at(AREA) = 0xFF;
  *(at(AREA) + 1) = 0xFF;
  EXPECT_EQ(subjectLoadS16(AREA), -1);
}

}  // namespace
