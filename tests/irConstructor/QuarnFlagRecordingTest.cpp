// The flag manager's recording of lazy entries, its block-exit save and its x87 compare
// words, status word and lazy FSTSW AX.
#include "DataManagementFixture.h"

namespace quarnFlagRecordingTest {

namespace {

typedef DataManagementTest FlagRecording;

constexpr std::uint64_t LAZY_STATE_BITS = (0x3Full << 18) | (0x7Full << 34);
constexpr std::uint64_t COMPARE_PENDING = 1ull << 33;
std::uint64_t top(std::uint32_t slot) { return std::uint64_t{slot} << 41; }

OperandDescriptor registerOperand(Expression* x, std::uint8_t reg, std::uint8_t size) {
  OperandDescriptor d;
  d.expression = x;
  d.kind = OperandDescriptor::REGISTER;
  d.reg = reg;
  d.size = size;
  return d;
}

// Full writers (kinds 0-4) drop what is pending and, first in a block, free the block from
// the lazy state it is entered with; other kinds append; an entry of AH while FSTSW AX is
// pending stands for the status word's high byte.
TEST_F(FlagRecording, entriesFillTheListAndFullWritersStartIt) {
  start(0x80 | 0x15ull << 36);
  const OperandDescriptor none;
  Expression* a = data.loadRegister(REG_EAX, 0);
  Expression* b = data.loadRegister(REG_ECX, 0);
  const OperandDescriptor adc[] = {registerOperand(a, 0, 32), registerOperand(b, 1, 32), none};
  flags.recordLazyEntry(adc, 5);
  EXPECT_EQ(flags.entryCount, 1u);
  EXPECT_EQ(data.tagMask, Tag::INITIAL_TRANSLATION_MASK) << "an adc reads the state it is entered with";
  const OperandDescriptor sub[] = {registerOperand(b, 1, 16), registerOperand(a, 0, 16), none};
  flags.recordLazyEntry(sub, 0);
  ASSERT_EQ(flags.entryCount, 1u);
  EXPECT_EQ(flags.entries[0].kind, 0);
  EXPECT_EQ(flags.entries[0].size, 16u);
  EXPECT_EQ(flags.entries[0].operands[0], b);
  EXPECT_EQ(flags.entries[0].operands[1], a);
  EXPECT_EQ(flags.entries[0].operands[2], nullptr);
  EXPECT_EQ(data.tagMask, Tag::INITIAL_TRANSLATION_MASK | LAZY_STATE_BITS);
  EXPECT_EQ(flags.historyStarted, 1);
  flags.recordOperandlessEntry(44);
  EXPECT_EQ(flags.entries[1].size, 32u);
  EXPECT_EQ(flags.entries[1].operands[0], nullptr);

  X87_LAZY_FSTSW_AX = true;
  data.currentTag |= Tag::FSTSW_PENDING;
  const OperandDescriptor test[] = {registerOperand(data.loadRegister(REG_AH, 0), 4, 8), registerOperand(a, 0, 8),
                                    none};
  flags.recordLazyEntry(test, 2);
  EXPECT_EQ(flags.entries[0].statusHigh[0], 1u);
  EXPECT_EQ(flags.entries[0].operands[0], nullptr);

  flags.flagOptimisationOff = 0;
  flags.saveLazyState(0);
  EXPECT_EQ(flags.entryCount, 0u);
  EXPECT_EQ((data.currentTag >> 34) & 0x7F, 4u << 2) << "the block leaves and/8 of the status high byte lazily";
  EXPECT_EQ((data.currentTag >> 21) & 7, 5u);
}

TEST_F(FlagRecording, aFullListIsFlushedBeforeTheSeventeenthEntry) {
  start(0x80);
  for (std::uint32_t i = 0; i < QuarnFlagManagement::ENTRY_CAPACITY; ++i) flags.recordOperandlessEntry(44);
  EXPECT_EQ(flags.entryCount, 16u);
  flags.recordOperandlessEntry(42);
  EXPECT_EQ(flags.entryCount, 1u);
  EXPECT_EQ(value(flags.readFlag(5), file()), 0u) << "stc sixteen times, then clc";
}

// A compare writes its operands to the lazy compare words and leaves C0, C2 and C3 pending;
// the status word then reads them from the compare; a commit writes them.
TEST_F(FlagRecording, x87ComparesStayPendingUntilCommitted) {
  start(top(0));
  std::vector<std::uint32_t> r = file();
  r[REG_FP1] = 0x40000000;  // 2.0
  r[REG_FP2] = 0x3FF00000;  // 1.0
  Expression* two = MkI::readRegister(ir(), REG_FP1, 4, 3);
  Expression* one = MkI::readRegister(ir(), REG_FP2, 4, 3);
  flags.recordX87Compare(nullptr, 129, one, two);
  EXPECT_NE(data.currentTag & COMPARE_PENDING, 0u);
  EXPECT_EQ(value(flags.buildX87StatusWord(), r), 0x0100u) << "1.0 below 2.0: C0";
  const BlockOutcome pending = run(r);
  EXPECT_EQ(pending.registers[REG_FP0_LAZY], 0x3FF00000u);
  EXPECT_EQ(pending.registers[REG_FP1_LAZY], 0x40000000u);
  flags.commitX87ConditionCodes();
  EXPECT_EQ(data.currentTag & COMPARE_PENDING, 0u);
  const BlockOutcome out = run(r);
  EXPECT_EQ(out.registers[REG_FPC0], 1u);
  EXPECT_EQ(out.registers[REG_FPC2], 0u);
  EXPECT_EQ(out.registers[REG_FPC3], 0u);
  EXPECT_EQ(out.registers[REG_FP0_LAZY], 0u) << "a committed compare needs its operands no more";
}

TEST_F(FlagRecording, committingTheLazyStatusWordTurnsStatusHighOperandsIntoAh) {
  X87_LAZY_FSTSW_AX = true;
  start(Tag::FSTSW_PENDING | 5ull << 21 | top(3));
  const OperandDescriptor none;
  const OperandDescriptor test[] = {registerOperand(nullptr, 4, 8), registerOperand(constant(0x45), 0, 8), none};
  flags.recordLazyEntry(test, 5);
  flags.commitLazyFstswAx();
  EXPECT_EQ(data.currentTag & Tag::FSTSW_PENDING, 0u);
  EXPECT_EQ(flags.entries[0].statusHigh[0], 0u);
  ASSERT_NE(flags.entries[0].operands[0], nullptr);
  EXPECT_EQ((data.currentTag >> 21) & 7, 4u) << "lazy0 holds AH in its own register";
  std::vector<std::uint32_t> r = file();
  r[REG_FPC3] = 1;
  EXPECT_EQ(value(flags.entries[0].operands[0], r) & 0xFF, 0x58u) << "TOP 3 and C3";
}

}  // namespace

}  // namespace quarnFlagRecordingTest
