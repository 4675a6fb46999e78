// The stack handlers (PUSH, POP, PUSHA, POPA, PUSHF, POPF), one instruction at a time
// through the interpreter's decoder instances, in both register-file byte orders.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace stackHandlersTest {

using interpbench::Bench;
using interpbench::Scoped;

namespace {

// Aliases for the static little-endian accessors of Bench. Calls pass a subject address, a value
// for the store, and a byte count last.
constexpr auto putLittle = &Bench::putLittle;
constexpr auto getLittle = &Bench::getLittle;

constexpr std::uint32_t CODE = 0x24000000;
constexpr std::uint32_t GUARD = 0x240FF000;  // PROT_NONE, below the stack
constexpr std::uint32_t STACK = 0x24100000;  // two pages
// The middle of the two stack pages, so a POP [ESP] or POP [ESP+4] that writes at TOP or above
// still lands in mapped memory.
constexpr std::uint32_t TOP = STACK + 0x1000;
constexpr std::uint32_t DATA = 0x24200000;
constexpr std::uint32_t UNMAPPED = DATA + 0x1000;  // PROT_NONE

// The numbers are both the x86 register encodings and the word indexes that bench.word takes,
// which is why the PUSHAD and PUSHA tests can loop over 0 to 7 in push order.
constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7;
constexpr std::uint32_t OF = REG_OF, SF = REG_SF, ZF = REG_ZF, AF = REG_AF, PF = REG_PF, CF = REG_CF;
constexpr std::uint32_t ID = REG_ID, AC = REG_AC;
// Each of these words holds one flag as 0 or 1. The direction flag is missing because it lives in
// runningTag, so tests set and check it there.
constexpr std::uint32_t FLAG_WORDS[] = {OF, SF, ZF, AF, PF, CF, ID, AC};

// The parameter is the register byte order, installed in swapMode. Registers are read and written
// through bench.word and bench.setWord, so the same expectations serve both orders.
class Stack : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  Stack() : mode(&swapMode, GetParam()) {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(GUARD, 1, PROT_NONE);
    bench.mapSubjectPages(STACK, 2, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(UNMAPPED, 1, PROT_NONE);
    // With no tag bit set the stack is 32 bits wide, SS has no base and DF is clear. Tests that
    // need anything else set the bits themselves.
    bench.interpreter->runningTag = 0;
    setFlags(0);
  }

  // False means the instruction ran to its end, true that it left through the restart point, so
  // the tests expect false.
  bool run(const std::vector<std::uint8_t>& bytes) { return bench.runInstruction(bytes, CODE, &record, &restartedAt); }
  std::uint32_t eip() { return bench.state()->eip; }
  // Only meaningful after a completed instruction: a faulting one leaves EIP at CODE, which gives
  // 0.
  std::uint32_t length() { return eip() - CODE; }
  void setFlags(std::uint32_t value) {
    for (std::uint32_t id : FLAG_WORDS) bench.setWord(id, value);
  }
  // The value the next PUSHFD pushes.
  std::uint32_t pushedFlags() {
    // Runs a real PUSHFD and then puts ESP back, so a test can look at the flags in mid-sequence.
    // The dword below ESP is overwritten, and EIP afterwards belongs to this PUSHFD and not to the
    // instruction under test.
    std::uint32_t esp = bench.word(ESP);
    EXPECT_FALSE(run({0x9C}));
    std::uint32_t image = static_cast<std::uint32_t>(getLittle(esp - 4, 4));
    bench.setWord(ESP, esp);
    return image;
  }

  // Declared before bench so that the byte order is in place when Bench is constructed and until
  // after it is destroyed.
  Scoped<std::uint32_t> mode;
  Bench bench;
  X86NInstruction<InstructionFetchBuffer>* record = nullptr;
  SubjectExecutionState restartedAt;
};

// ---------------------------------------------------------------- PUSH and POP

struct StackCase {
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::uint32_t esp;                                               // ESP before
  // Pairs of register number and value. The rows share one bench without a reset, so a register
  // that matters must be listed here.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;  // set before
  // A 16-bit push fills only the upper half of the dword at TOP - 4, so those rows zero it first;
  // otherwise an earlier row's bytes would show in the lower half.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> stack;      // dwords at addresses before
  std::uint32_t espAfter;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expectedRegisters;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> expectedStack;  // dwords after
};

TEST_P(Stack, PushesAndPopsByForm) {
  const std::uint32_t V = 0x11223344;
  // Two orders matter most here. PUSH ESP stores the value from before the decrement, and POP to
  // memory computes its address after the increment: POP [ESP] from TOP - 4 writes at TOP. For 66
  // POP SP, ESP goes from TOP - 2 to 0x24101000 first, and then its low half becomes 0x1234,
  // giving 0x24101234.
  const StackCase cases[] = {
      {"PUSH ESP pushes its value before the push", {0x54}, TOP, {}, {}, TOP - 4, {}, {{TOP - 4, TOP}}},
      {"66 PUSH SP", {0x66, 0x54}, TOP, {}, {{TOP - 4, 0}}, TOP - 2, {}, {{TOP - 4, (TOP & 0xFFFF) << 16}}},
      {"PUSH EBP", {0x55}, TOP, {{EBP, V}}, {}, TOP - 4, {}, {{TOP - 4, V}}},
      {"66 PUSH DI", {0x66, 0x57}, TOP, {{EDI, V}}, {{TOP - 4, 0}}, TOP - 2, {}, {{TOP - 4, 0x33440000}}},
      {"POP EBX", {0x5B}, TOP - 4, {{EBX, 0}}, {{TOP - 4, V}}, TOP, {{EBX, V}}, {}},
      {"66 POP SI keeps ESI's high half",
       {0x66, 0x5E},
       TOP - 4,
       {{ESI, 0xAAAA0000}},
       {{TOP - 4, V}},
       TOP - 2,
       {{ESI, 0xAAAA3344}},
       {}},
      {"POP ESP takes the popped value", {0x5C}, TOP - 4, {}, {{TOP - 4, 0x2000}}, 0x2000, {}, {}},
      {"8F C4 likewise", {0x8F, 0xC4}, TOP - 4, {}, {{TOP - 4, 0x2000}}, 0x2000, {}, {}},
      {"66 POP SP writes the low half of the incremented ESP",
       {0x66, 0x5C},
       TOP - 2,
       {},
       {{TOP - 4, 0x12340000}},
       (TOP & 0xFFFF0000) | 0x1234,
       {},
       {}},
      {"POP [ESP] writes where ESP ends",
       {0x8F, 0x04, 0x24},
       TOP - 4,
       {},
       {{TOP - 4, V}, {TOP, 0}},
       TOP,
       {},
       {{TOP, V}}},
      {"66 POP word [ESP] writes at ESP + 2",
       {0x66, 0x8F, 0x04, 0x24},
       TOP - 2,
       {},
       {{TOP - 4, 0xBEEF0000}, {TOP, 0}},
       TOP,
       {},
       {{TOP, 0x0000BEEF}}},
      {"POP [ESP+4]",
       {0x8F, 0x44, 0x24, 0x04},
       TOP - 8,
       {},
       {{TOP - 8, V}, {TOP - 4, 0}, {TOP, 0}},
       TOP - 4,
       {},
       {{TOP - 4, 0}, {TOP, V}}},
      {"POP [EBX+4]",
       {0x8F, 0x43, 0x04},
       TOP - 4,
       {{EBX, DATA}},
       {{TOP - 4, V}, {DATA + 4, 0}},
       TOP,
       {},
       {{DATA + 4, V}}},
      {"POP ECX through ModRM", {0x8F, 0xC1}, TOP - 4, {{ECX, 0}}, {{TOP - 4, V}}, TOP, {{ECX, V}}, {}},
      {"PUSH [ESP] pushes the old top",
       {0xFF, 0x34, 0x24},
       TOP - 4,
       {},
       {{TOP - 4, V}},
       TOP - 8,
       {},
       {{TOP - 8, V}, {TOP - 4, V}}},
      {"66 PUSH word [EBX]",
       {0x66, 0xFF, 0x33},
       TOP,
       {{EBX, DATA}},
       {{DATA, V}, {TOP - 4, 0}},
       TOP - 2,
       {},
       {{TOP - 4, 0x33440000}}},
      {"PUSH ECX through ModRM", {0xFF, 0xF1}, TOP, {{ECX, V}}, {}, TOP - 4, {}, {{TOP - 4, V}}},
      {"PUSH imm32", {0x68, 0x78, 0x56, 0x34, 0x12}, TOP, {}, {}, TOP - 4, {}, {{TOP - 4, 0x12345678}}},
      {"66 PUSH imm16", {0x66, 0x68, 0x34, 0x12}, TOP, {}, {{TOP - 4, 0}}, TOP - 2, {}, {{TOP - 4, 0x12340000}}},
      {"PUSH imm8 sign-extends", {0x6A, 0xFF}, TOP, {}, {}, TOP - 4, {}, {{TOP - 4, 0xFFFFFFFF}}},
      {"66 PUSH imm8 moves ESP by 2",
       {0x66, 0x6A, 0xFF},
       TOP,
       {},
       {{TOP - 4, 0}},
       TOP - 2,
       {},
       {{TOP - 4, 0xFFFF0000}}},
      {"PUSH imm8 0x7F", {0x6A, 0x7F}, TOP, {}, {}, TOP - 4, {}, {{TOP - 4, 0x7F}}},
  };
  for (const StackCase& c : cases) {
    SCOPED_TRACE(c.what);
    bench.setWord(ESP, c.esp);
    for (const auto& r : c.registers) bench.setWord(r.first, r.second);
    for (const auto& s : c.stack) putLittle(s.first, s.second, 4);
    EXPECT_FALSE(run(c.bytes));
    EXPECT_EQ(bench.word(ESP), c.espAfter);
    for (const auto& r : c.expectedRegisters) EXPECT_EQ(bench.word(r.first), r.second) << "register " << r.first;
    for (const auto& s : c.expectedStack) EXPECT_EQ(getLittle(s.first, 4), s.second) << std::hex << s.first;
    // EIP must have passed prefixes, ModRM, SIB, displacement and immediate, so a form decoded
    // with the wrong length fails here even if its result is right.
    EXPECT_EQ(length(), c.bytes.size());
    EXPECT_EQ(bench.interpreter->stopFlag, 0);
  }
}

// An FS override reaches the memory operand of PUSH and POP, not the stack.
TEST_P(Stack, OverridesReachTheMemoryOperand) {
  // The tag is 0 here: the FS base takes effect without a tag bit. FS:[EBX] is then DATA + 0x100.
  bench.setWord(REG_FS_BASE, 0x100);
  bench.setWord(EBX, DATA);
  bench.setWord(ESP, TOP);
  putLittle(DATA + 0x100, 0xCAFE, 4);
  EXPECT_FALSE(run({0x64, 0xFF, 0x33}));  // PUSH FS:[EBX]
  EXPECT_EQ(getLittle(TOP - 4, 4), 0xCAFEu);
  // Replaces the pushed 0xCAFE so that the value popped below can only have come from the stack
  // slot.
  putLittle(TOP - 4, 0xF00D, 4);
  EXPECT_FALSE(run({0x64, 0x8F, 0x43, 0x08}));  // POP FS:[EBX+8]
  EXPECT_EQ(getLittle(DATA + 0x108, 4), 0xF00Du);
  // The address without the FS base must stay untouched.
  EXPECT_EQ(getLittle(DATA + 0x8, 4), 0u);
  EXPECT_EQ(bench.word(ESP), TOP);
}

// A 16-bit stack moves SP only: ESP's high half stays, the stack is at SS:SP.
TEST_P(Stack, ASixteenBitStackKeepsTheHighHalfOfEsp) {
  bench.interpreter->runningTag = X86CompatibilityTag::STACK16 | X86CompatibilityTag::SS_BASE;
  bench.setWord(REG_SS_BASE, STACK);
  // The high half is deliberately no part of a mapped address: a handler using all of ESP would
  // miss the stack. SP is 0x1000, so the stack top is STACK + 0x1000.
  bench.setWord(ESP, 0xABCD1000);
  bench.setWord(EAX, 0x12345678);
  EXPECT_FALSE(run({0x50}));
  EXPECT_EQ(bench.word(ESP), 0xABCD0FFCu);
  EXPECT_EQ(getLittle(STACK + 0xFFC, 4), 0x12345678u);
  EXPECT_FALSE(run({0x5B}));
  EXPECT_EQ(bench.word(EBX), 0x12345678u);
  EXPECT_EQ(bench.word(ESP), 0xABCD1000u);
  EXPECT_FALSE(run({0x60}));  // PUSHAD
  EXPECT_EQ(bench.word(ESP), 0xABCD0FE0u);
  // ESP is the fifth register pushed, 20 bytes below the start: 0x1000 - 20 = 0xFEC. The slot gets
  // the whole old ESP, high half included.
  EXPECT_EQ(getLittle(STACK + 0xFEC, 4), 0xABCD1000u);
  EXPECT_FALSE(run({0x61}));
  EXPECT_EQ(bench.word(ESP), 0xABCD1000u);
}

// A push or pop whose access faults leaves ESP as it was; POP into faulting memory too.
TEST_P(Stack, FaultingAccessesLeaveEspAlone) {
  // The accesses fail at different points. PUSH at STACK + 2 straddles the guard page; PUSHAD at
  // STACK + 8 has room for EAX and ECX but not EDX; POP into [EBX] reads the stack successfully
  // and faults on the store, so ESP may not be committed before that store.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t esp;
  } cases[] = {
      {"PUSH below the stack", {0x50}, STACK + 2},
      {"PUSHFD below the stack", {0x9C}, STACK},
      {"PUSHAD across the stack's bottom", {0x60}, STACK + 8},
      {"POP from the guard page", {0x58}, GUARD + 0xFFE},
      {"POPFD from the guard page", {0x9D}, GUARD + 0x10},
      {"POP into unmapped memory", {0x8F, 0x03}, TOP - 4},
      {"PUSH from unmapped memory", {0xFF, 0x33}, TOP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench.setWord(ESP, c.esp);
    // Only the last two cases address memory through EBX.
    bench.setWord(EBX, UNMAPPED);
    // A copy of both stack pages, compared after the fault to catch partial pushes.
    std::vector<std::uint8_t> stack(Bench::host(STACK), Bench::host(STACK) + 0x2000);
    interpbench::FaultRecord fault = bench.catchFault([&] { run(c.bytes); });
    EXPECT_TRUE(fault.faulted);
    EXPECT_EQ(bench.word(ESP), c.esp);
    // EIP still names the instruction, so it can be run again once the fault is resolved.
    EXPECT_EQ(eip(), CODE);
    // Nothing is left behind, PUSHAD's slots above the fault included.
    EXPECT_TRUE(std::equal(stack.begin(), stack.end(), Bench::host(STACK)));
  }
}

// ---------------------------------------------------------------- PUSHA and POPA

TEST_P(Stack, PushadStoresEspAsItWasAndPopadSkipsIt) {
  // Gives each register its own pattern, from 0x10101010 for EAX to 0x80808080 for EDI, so a
  // swapped slot shows. ESP gets its real value afterwards.
  for (std::uint32_t n = 0; n < 8; ++n) bench.setWord(n, 0x10101010 * (n + 1));
  bench.setWord(ESP, TOP);
  EXPECT_FALSE(run({0x60}));
  EXPECT_EQ(bench.word(ESP), TOP - 32);
  for (std::uint32_t n = 0; n < 8; ++n) {
    // Register n lies at TOP - 4 * (n + 1): EAX at TOP - 4, EDI at TOP - 32.
    EXPECT_EQ(getLittle(TOP - 4 * (n + 1), 4), n == ESP ? TOP : 0x10101010 * (n + 1)) << n;
  }
  // If POPAD loaded this slot, ESP would end as 0x5555 instead of TOP.
  putLittle(TOP - 20, 0x5555, 4);  // the ESP slot overwritten
  for (std::uint32_t n = 0; n < 8; ++n) {
    if (n != ESP) bench.setWord(n, 0);
  }
  EXPECT_FALSE(run({0x61}));
  EXPECT_EQ(bench.word(ESP), TOP);
  for (std::uint32_t n = 0; n < 8; ++n) {
    if (n != ESP) {
      EXPECT_EQ(bench.word(n), 0x10101010 * (n + 1)) << n;
    }
  }
}

TEST_P(Stack, SixteenBitPushaAndPopa) {
  for (std::uint32_t n = 0; n < 8; ++n) bench.setWord(n, 0xAAAA0000 | (0x1111 * (n + 1)));
  bench.setWord(ESP, TOP);
  EXPECT_FALSE(run({0x66, 0x60}));
  EXPECT_EQ(bench.word(ESP), TOP - 16);
  for (std::uint32_t n = 0; n < 8; ++n) {
    EXPECT_EQ(getLittle(TOP - 2 * (n + 1), 2), n == ESP ? (TOP & 0xFFFF) : 0x1111 * (n + 1)) << n;
  }
  // A different high half from the one pushed: POPA may replace only the low half, so EAX must end
  // as 0xBBBB1111.
  for (std::uint32_t n = 0; n < 8; ++n) {
    if (n != ESP) bench.setWord(n, 0xBBBB0000);
  }
  EXPECT_FALSE(run({0x66, 0x61}));
  EXPECT_EQ(bench.word(ESP), TOP);
  for (std::uint32_t n = 0; n < 8; ++n) {
    if (n != ESP) {
      EXPECT_EQ(bench.word(n), 0xBBBB0000 | (0x1111 * (n + 1))) << n;
    }
  }
}

// ---------------------------------------------------------------- PUSHF and POPF

TEST_P(Stack, PushfShowsTheFlagWordsAndDirection) {
  bench.setWord(ESP, TOP);
  // With the flag words and DF clear, what remains is bit 1, which is fixed at 1, and IF: 0x002 +
  // 0x200.
  EXPECT_EQ(pushedFlags(), 0x00000202u);
  setFlags(1);
  bench.interpreter->runningTag |= X86CompatibilityTag::DIRECTION;
  // ID 0x200000, AC 0x40000, OF 0x800, DF 0x400, IF 0x200, SF 0x80, ZF 0x40, AF 0x10, PF 4, the
  // fixed bit 2 and CF 1 add up to 0x240ED7.
  EXPECT_EQ(pushedFlags(), 0x00240ED7u);
  // 16 bits: AC and ID are left out, two bytes pushed.
  putLittle(TOP - 4, 0, 4);
  EXPECT_FALSE(run({0x66, 0x9C}));
  EXPECT_EQ(bench.word(ESP), TOP - 2);
  EXPECT_EQ(getLittle(TOP - 4, 4), 0x0ED70000u);
  EXPECT_EQ(length(), 2u);
}

TEST_P(Stack, PopfTakesWhatItsOperandSizeAllows) {
  bench.setWord(ESP, TOP - 4);
  putLittle(TOP - 4, 0xFFFFFFFF, 4);
  EXPECT_FALSE(run({0x9D}));
  EXPECT_EQ(bench.word(ESP), TOP);
  // The words must be exactly 1, not the flag's bit mask.
  for (std::uint32_t id : FLAG_WORDS) EXPECT_EQ(bench.word(id), 1u) << id;
  EXPECT_NE(bench.interpreter->runningTag & X86CompatibilityTag::DIRECTION, 0u);
  // TF was set in the popped image, yet it must not turn on single-stepping.
  EXPECT_EQ(bench.interpreter->runningTag & X86CompatibilityTag::SINGLE_STEP, 0u);
  // The other bits of the all-ones image, IOPL and NT among them, are dropped and do not come
  // back.
  EXPECT_EQ(pushedFlags(), 0x00240ED7u);

  // POPF keeps AC and ID, whichever value they have.
  for (std::uint32_t kept : {0u, 1u}) {
    setFlags(0);
    bench.setWord(AC, kept);
    bench.setWord(ID, kept);
    // Clears DF from the previous POPF, so that finding it set below is this POPF's doing.
    bench.interpreter->runningTag = 0;
    bench.setWord(ESP, TOP - 2);
    putLittle(TOP - 4, 0xFFFF0000, 4);
    EXPECT_FALSE(run({0x66, 0x9D}));
    EXPECT_EQ(bench.word(ESP), TOP);
    for (std::uint32_t id : {OF, SF, ZF, AF, PF, CF}) EXPECT_EQ(bench.word(id), 1u) << id;
    EXPECT_EQ(bench.word(AC), kept);
    EXPECT_EQ(bench.word(ID), kept);
    EXPECT_NE(bench.interpreter->runningTag & X86CompatibilityTag::DIRECTION, 0u);
  }

  // TF alone: every flag clear and no single-stepping; IF shows as 1 afterwards.
  setFlags(1);
  bench.setWord(ESP, TOP - 4);
  // DF is still set from the loop above, so this also checks that POPFD clears it.
  putLittle(TOP - 4, 0x00000100, 4);
  EXPECT_FALSE(run({0x9D}));
  for (std::uint32_t id : FLAG_WORDS) EXPECT_EQ(bench.word(id), 0u) << id;
  EXPECT_EQ(bench.interpreter->runningTag & (X86CompatibilityTag::DIRECTION | X86CompatibilityTag::SINGLE_STEP |
                                             X86CompatibilityTag::SINGLE_STEP_TRAP),
            0u);
  EXPECT_EQ(bench.interpreter->stopFlag, 0);
  EXPECT_EQ(pushedFlags(), 0x00000202u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Stack, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace

}  // namespace stackHandlersTest
