/*
 * Checks how rectifyLazyDefinitions works out a subject register whose value still sits in host
 * registers, in the register file or in a constant. SetUp fills a fake host context and some
 * register-file words with recognisable patterns, and the cases then compare the destination with
 * the value expected from them. A location number selects the source: 3, 4 and 7 are general
 * registers here, 33 and 69 reach floating-point register 1 and vector register 5, 104 is the
 * count register, and 4096 plus n is register-file word n. The test parameter is the swap mode.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

class RectificationTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  void SetUp() override {
    savedSwapMode = swapMode;
    swapMode = GetParam();
    context = new ThreadContext();
    context->initialise();
    context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    // The cast limits the clearing to the ucontext_t part of ExceptionState.
    std::memset(static_cast<ucontext_t*>(&host), 0, sizeof(ucontext_t));
    std::memset(&vectors, 0, sizeof vectors);
    // The vector registers are reached through a pointer, which the clearing has just set to null.
    host.uc_mcontext.v_regs = &vectors;
    // Register 3 holds 0x1111111100000300. The non-zero upper half shows whether a destination
    // received 32 or 64 bits.
    for (unsigned r = 0; r < 32; ++r) host.uc_mcontext.gp_regs[r] = 0x1111111100000000ull + r * 0x100;
    host.uc_mcontext.gp_regs[ExceptionState::COUNT_REGISTER] = 0xabcd0000deadull;
    double two = 2.0;
    std::memcpy(&host.uc_mcontext.fp_regs[1], &two, 8);
    for (unsigned i = 0; i < 16; ++i) reinterpret_cast<unsigned char*>(vectors.vrregs[5])[i] = 0x10 + i;
    // Register-file words 42 and 43 as stored, and a 128-bit value at XMM2 (ids 160-163).
    context->registers[42] = 0x42424242;
    context->registers[43] = 0x43434343;
    for (unsigned i = 0; i < 4; ++i) context->registers[160 + i] = 0xc0c0c0c0 + i;
  }
  void TearDown() override {
    delete context;
    swapMode = savedSwapMode;
  }

  // The immediates are passed as a bare pointer without a count, so the type alone decides how
  // many are read.
  void rectify(RegisterID id, RectificationType type, std::initializer_list<RectificationImmediate> immediates) {
    std::vector<RectificationImmediate> values(immediates);
    SubjectExecutionState().rectifyLazyDefinitions(&host, context, id, type, values.data());
  }

  // In mode 2 register-file words are kept byte-reversed, so a raw comparison needs the converted
  // value.
  std::uint32_t stored(std::uint32_t value) const { return swapMode == 2 ? __builtin_bswap32(value) : value; }

  ThreadContext* context = nullptr;
  ExceptionState host;
  alignas(16) vrregset_t vectors;
  std::uint32_t savedSwapMode = 1;
};

// Type 17 stores a constant, 36 copies a location and 53 adds a constant to a location. For the
// count register plus 0x10, the low word 0x0000dead becomes 0x0000debd.
TEST_P(RectificationTest, IntegerDestinations) {
  const struct {
    const char* what;
    RegisterID id;
    RectificationType type;
    std::vector<RectificationImmediate> immediates;
    std::uint32_t expected;  // plain value of the destination word
  } cases[] = {
      {"constant", REG_EAX, 17, {0x1234}, 0x1234},
      {"general register plus constant", REG_ESP, 53, {3, 8}, 0x00000300 + 8},
      {"count register", REG_EBP, 36, {104}, 0x0000dead},
      {"count register plus constant", REG_EDI, 53, {104, 0x10}, 0x0000debd},
      {"general register", REG_TEMP1, 36, {7}, 0x00000700},
  };
  for (const auto& c : cases) {
    SubjectExecutionState().rectifyLazyDefinitions(&host, context, c.id, c.type, c.immediates.data());
    EXPECT_EQ(readRegisterWord(context->registers, c.id), c.expected) << c.what;
  }
  EXPECT_EQ(context->registers[REG_EAX], stored(0x1234));
}

TEST_P(RectificationTest, RegisterFileLocationReadsTheSixtyFourBitQuantity) {
  rectify(REG_EAX, 36, {4096 + 42});
  // Natural order takes the low half of slots 42-43 (word 43); swapped order word 42.
  EXPECT_EQ(context->registers[REG_EAX], swapMode == 2 ? 0x42424242u : 0x43434343u);
}

TEST_P(RectificationTest, WideAndFloatingPointDestinations) {
  // General register 4 holds 0x1111111100000400; adding 1 must keep the upper half, unlike in the
  // 32-bit destinations.
  rectify(REG_FP_INT_0_L, 53, {4, 1});
  EXPECT_EQ(readRegister64(context->registers, REG_FP_INT_0_L), 0x1111111100000401ull);
  // The constant is extended with zeros to 64 bits, although its top bit is set.
  rectify(REG_MM1, 17, {0xfffffff0});
  EXPECT_EQ(readRegister64(context->registers, REG_MM1), 0xfffffff0ull);
  // Location 33 is floating-point register 1, whose 2.0 has the bit pattern 0x4000000000000000.
  rectify(REG_FP2, 36, {33});
  EXPECT_EQ(readRegister64(context->registers, REG_FP2), 0x4000000000000000ull);
  // A register-file location is copied unchanged.
  rectify(REG_FP3, 36, {4096 + 42});
  EXPECT_EQ(context->registers[REG_FP3], 0x42424242u);
  EXPECT_EQ(context->registers[REG_FP3_W2], 0x43434343u);
}

// The destination names the second word of XMM0, yet all 16 bytes are written from the register's
// start. In swapped order they are reversed, so byte 0 is 0x1f instead of 0x10.
TEST_P(RectificationTest, VectorDestinationRewritesTheWholeRegister) {
  rectify(REG_XMM0_W2, 36, {64 + 5});
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(context->xmmArea + REG_XMM0);
  for (unsigned i = 0; i < 16; ++i) {
    unsigned char want = swapMode == 2 ? 0x10 + 15 - i : 0x10 + i;
    EXPECT_EQ(bytes[i], want) << i;
  }
  rectify(REG_XMM1_W4, 36, {4096 + 160});
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(context->registers[REG_XMM1 + i], 0xc0c0c0c0 + i);
}

INSTANTIATE_TEST_SUITE_P(BothOrders, RectificationTest, ::testing::Values(1u, 2u));

TEST(RectificationTypesTest, ImmediateCounts) {
  EXPECT_EQ(rectificationImmediateCount(17), 1u);
  EXPECT_EQ(rectificationImmediateCount(36), 1u);
  EXPECT_EQ(rectificationImmediateCount(53), 2u);
}

using RectificationDeathTest = RectificationTest;

// Each row pairs a destination with a type that it does not support, even where another kind of
// destination does: type 17 works for REG_MM1 but not for REG_FP0.
TEST_P(RectificationDeathTest, BadInputsAreInternalErrors) {
  const struct {
    RegisterID id;
    RectificationType type;
    const char* message;
  } cases[] = {
      {REG_ORIG_EAX, 17, "Unknown subject reg 91 \\(type 17\\)"},
      {REG_XMM7_W4, 36, "Unknown subject reg 183 \\(type 36\\)"},
      {REG_EAX, 20, "Unhandled lazy state 20 \\(for sreg 0\\)"},
      {REG_FP0, 17, "Unhandled lazy FP state 17 \\(for sreg 232\\)"},
      {REG_XMM0, 53, "Unhandled lazy Vector state 53 \\(for sreg 152\\)"},
  };
  for (const auto& c : cases) {
    // Two immediates are supplied so that type 53 has both of its operands. The call runs in a
    // child process, which must exit with code 1.
    EXPECT_EXIT(rectify(c.id, c.type, {0, 0}), ::testing::ExitedWithCode(1), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(NaturalOrder, RectificationDeathTest, ::testing::Values(1u));

}  // namespace
