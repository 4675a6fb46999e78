/*
 * Checks how the back end moves guest register slots in and out of host registers, and how
 * register-file nodes use those moves. One test compares planted words with a golden list; others
 * plant code, end it with a jump to the return block, run it and inspect the context's registers.
 * Code and context are shared through the fixture, so slots have to be set before run() and each
 * separately run sequence needs a fresh buffer.
 */
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CallTestSupport.h"
#include "codeGenerator/Sx86-Tppc/RegisterAccessGeneration.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;

DECLARE_GOLDEN(slotForms);

namespace {

using SpillFillTest = BackEndTest;

// General registers use their bare number, while floating-point and vector registers are offset by
// the first number of their class, so a single TRegID also selects the kind of load or store.
constexpr TRegID R14 = 14, F14 = FIRST_FPR + 14, V14 = FIRST_VR + 14;

TEST_F(SpillFillTest, EachClassAndSizeTakesItsForms) {
  backEnd.K_fillGeneric(R14, REG_MM0, 32);
  backEnd.K_spillGeneric(R14, REG_MM0, 16);
  backEnd.K_fillGeneric(R14, REG_MM0, 64);
  backEnd.K_spillGeneric(R14, REG_MM0, 64);
  backEnd.K_fillGeneric(R14, REG_MM0, 48);
  backEnd.K_spillGeneric(R14, REG_MM0, 48);
  backEnd.K_fillGeneric(F14, REG_MM0, 32);
  backEnd.K_spillGeneric(F14, REG_MM0, 32);
  backEnd.K_fillGeneric(F14, REG_MM0, 64);
  backEnd.K_fillGeneric(V14, REG_XMM0 + 4, 128);
  backEnd.K_spillGeneric(V14, REG_XMM0 + 4, 128);
  backEnd.K_spillConstant(0x55, REG_MM0, 16);
  backEnd.K_spillConstant(0x55, REG_MM0, 64);
  backEnd.K_copyReg(R14, 24);
  backEnd.K_copyReg(F14, FIRST_FPR + 24);
  backEnd.K_copyReg(V14, FIRST_VR + 24);
  EXPECT_EQ(emitted(), GOLDEN(slotForms));
}

TEST_F(SpillFillTest, ValuesMakeTheRoundTripThroughAHostRegister) {
  // Slot from is filled into the register, which is spilled to slot to; the sizes say how
  // many bytes must arrive.
  struct Case {
    TRegID reg;
    std::uint16_t bits;
    std::uint32_t from, to;
    std::size_t bytes;
  };
  // The bytes can exceed the bits asked for: a 16-bit move carries a whole 4-byte slot, and 48
  // bits or a 32-bit floating-point move carry 8.
  const Case cases[] = {
      {R14, 16, REG_MM0, REG_MM0 + 4, 4},           {R14, 32, REG_MM0, REG_MM0 + 4, 4},
      {R14, 48, REG_MM0, REG_MM0 + 4, 8},           {R14, 64, REG_MM0, REG_MM0 + 4, 8},
      {F14, 32, REG_MM0, REG_MM0 + 4, 8},           {F14, 64, REG_MM0, REG_MM0 + 4, 8},
      {V14, 128, REG_XMM0 + 4, REG_XMM0 + 8, 16},
  };
  context->registers[REG_SSE_ENABLED] = 0;  // the glue leaves the XMM slots alone
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "register " << c.reg << ", " << c.bits << " bits");
    restartBuffer();
    // Each word differs from its neighbours (0x10203040, 0x11213141, ...), so swapped or repeated
    // words fail the comparison.
    for (std::uint32_t w = 0; w < 4; ++w) {
      context->registers[c.from + w] = 0x10203040u + 0x01010101u * w;
      context->registers[c.to + w] = 0;
    }
    backEnd.K_fillGeneric(c.reg, c.from, c.bits);
    backEnd.K_spillGeneric(c.reg, c.to, c.bits);
    backEnd.plantJumpToBlock(returnBlock());
    run();
    EXPECT_EQ(std::memcmp(&context->registers[c.from], &context->registers[c.to], c.bytes), 0);
    // With 8 bytes this looks at slot to + 2, the first one past the value, which the loop above
    // cleared. A 16-byte case would look at to + 4, which was not cleared.
    if (c.bytes < 16) EXPECT_EQ(context->registers[c.to + c.bytes / 4], 0u) << "nothing more";
  }
}

TEST_F(SpillFillTest, NumbersOutsideTheRegisterClassesAndOddConstantSizesAreInternalErrors) {
  EXPECT_DEATH(backEnd.K_spillConstant(1, REG_MM0, 48), "Reached default case\\.");
  EXPECT_DEATH(backEnd.K_fillGeneric(96, REG_MM0, 32), "unsupported register type\\.");
  EXPECT_DEATH(backEnd.K_spillGeneric(-1, REG_MM0, 32), "unsupported register type\\.");
  EXPECT_DEATH(backEnd.K_copyReg(FIRST_CR, 3), "Reached default case\\.");
}

// ------------------------------------------------------------------ register-file nodes

TEST_F(SpillFillTest, ARegisterReadOfAPinnedRegisterIsACopyOrNothing) {
  generateRegisterRead(&backEnd, REG_EAX, 24);
  // EAX lives in r24, so reading it into r24 needs no instruction.
  EXPECT_TRUE(emitted().empty());
  generateRegisterRead(&backEnd, REG_EAX, R14);
  EXPECT_EQ(emitted(), std::vector<std::uint32_t>{ppcMr(14, 24)});
}

TEST_F(SpillFillTest, RegisterReadsAndWritesReachPinnedAndFileRegisters) {
  // EDX (pinned) and ES (in the file) read, copied and written, and constants written.
  ScopedLink<bool> sse(SSE_ENABLED, false);
  context->registers[REG_EDX] = 0xD0D0;
  context->registers[REG_ES] = 0x2B;
  context->registers[REG_FS] = 0;
  generateRegisterRead(&backEnd, REG_EDX, R14);
  generateRegisterRead(&backEnd, REG_ES, 15);
  generateRegisterWrite(&backEnd, REG_FS, R14);        // FS := EDX
  generateRegisterWrite(&backEnd, REG_EBX, 15);        // EBX := ES
  // Order matters: the write to EBX has already replaced r27, so ECX receives 0x2B and not the
  // 0xB0B0 that EBX holds on entry.
  generateRegisterWrite(&backEnd, REG_ECX, 27);        // ECX := EBX's host, as it was
  generateRegisterWriteConstant(&backEnd, REG_EAX, 0x12345678);
  generateRegisterWriteConstant(&backEnd, REG_GS, 0x63);
  backEnd.plantJumpToBlock(returnBlock());
  context->registers[REG_EBX] = 0xB0B0;
  run();
  EXPECT_EQ(context->registers[REG_FS], 0xD0D0u);
  EXPECT_EQ(context->registers[REG_EBX], 0x2Bu);
  EXPECT_EQ(context->registers[REG_ECX], 0x2Bu) << "r27 holds EBX's new value by then";
  EXPECT_EQ(context->registers[REG_EAX], 0x12345678u);
  EXPECT_EQ(context->registers[REG_GS], 0x63u);
  EXPECT_EQ(context->registers[REG_EDX], 0xD0D0u);
}

}  // namespace
