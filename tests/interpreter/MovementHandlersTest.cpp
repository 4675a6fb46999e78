// The condition table and the data movement handlers (MOV, MOVZX, MOVSX, LEA, BSWAP,
// SETcc, BOUND, ARPL), one instruction at a time through the interpreter's decoder
// instances, in both register-file byte orders.
#include <sys/mman.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

using interpbench::Bench;
using interpbench::RaisedSignal;
using interpbench::RecordingMechanism;
using interpbench::Scoped;

namespace {

constexpr auto putLittle = &Bench::putLittle;
constexpr auto getLittle = &Bench::getLittle;

// The encodings below spell out addresses inside DATA, for example 10 00 20 24 for DATA + 0x10, so
// moving DATA means changing those bytes as well. UNMAPPED follows DATA directly, which lets an
// access start in mapped memory and run into the forbidden page.
constexpr std::uint32_t CODE = 0x24000000;
constexpr std::uint32_t DATA = 0x24200000;         // two pages
constexpr std::uint32_t UNMAPPED = DATA + 0x2000;  // PROT_NONE

// These are the x86 register encodings. They serve as ids for setWord and word, and also as
// indexes into a snapshot, as in before[EBX].
constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESP = 4, EBP = 5, ESI = 6, EDI = 7;
constexpr std::uint32_t OF = REG_OF, SF = REG_SF, ZF = REG_ZF, AF = REG_AF, PF = REG_PF, CF = REG_CF;

typedef X86NInstruction<InstructionFetchBuffer> Record;

// Each test gets a fresh bench with one code page, two data pages and a forbidden page behind
// them. The parameter is the register-file byte order. Tests put values in with setWord and
// putLittle, execute one instruction from CODE with run, and then compare registers, memory and
// EIP.
class Movement : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  Movement() : mode(&swapMode, GetParam()) {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(DATA, 2, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(UNMAPPED, 1, PROT_NONE);
    bench.interpreter->runningTag = 0;
    // The flag words start at zero, so a test that sets only one or two flags knows the state of
    // the others.
    for (std::uint32_t id : {OF, SF, ZF, AF, PF, CF}) bench.setWord(id, 0);
  }

  // The result is false both when the instruction completes and when a fault is handed back to it;
  // it is true when the exception mechanism delivers the fault. Only EIP separates the first two:
  // it has moved past the instruction or still stands on CODE.
  bool run(const std::vector<std::uint8_t>& bytes) { return bench.runInstruction(bytes, CODE, &record, &restartedAt); }
  std::uint32_t eip() { return bench.state()->eip; }
  // Valid only after a run that completed without a jump; after a fault that was handed back it
  // gives 0.
  std::uint32_t length() { return eip() - CODE; }

  // Members are constructed in this order and destroyed in reverse, so the byte order is chosen
  // before the bench exists and outlives it. Moving this below bench would build the bench under
  // whatever order was in force before.
  Scoped<std::uint32_t> mode;
  Bench bench;
  Record* record = nullptr;
  SubjectExecutionState restartedAt;
};

// The signal word can carry a trap number in its high byte, so it is compared as unsigned against
// the hexadecimal constants below.
std::uint32_t signo(const RaisedSignal& raised) { return static_cast<std::uint32_t>(raised.record()->si_signo); }

// ---------------------------------------------------------------- the condition table

// Every combination of the five flags a condition tests, each set flag held as a different
// non-zero word; AF set or clear beside them, which no condition reads.
TEST_P(Movement, ConditionsFollowTheTable) {
  // The index is the low four bits of the opcode, and each odd entry negates the even one before
  // it. The parameters come in the order OF, SF, ZF, PF, CF, which must match ids below.
  const std::function<bool(bool, bool, bool, bool, bool)> table[16] = {
      [](bool of, bool, bool, bool, bool) { return of; },
      [](bool of, bool, bool, bool, bool) { return !of; },
      [](bool, bool, bool, bool, bool cf) { return cf; },
      [](bool, bool, bool, bool, bool cf) { return !cf; },
      [](bool, bool, bool zf, bool, bool) { return zf; },
      [](bool, bool, bool zf, bool, bool) { return !zf; },
      [](bool, bool, bool zf, bool, bool cf) { return cf || zf; },
      [](bool, bool, bool zf, bool, bool cf) { return !cf && !zf; },
      [](bool, bool sf, bool, bool, bool) { return sf; },
      [](bool, bool sf, bool, bool, bool) { return !sf; },
      [](bool, bool, bool, bool pf, bool) { return pf; },
      [](bool, bool, bool, bool pf, bool) { return !pf; },
      [](bool of, bool sf, bool, bool, bool) { return sf != of; },
      [](bool of, bool sf, bool, bool, bool) { return sf == of; },
      [](bool of, bool sf, bool zf, bool, bool) { return zf || sf != of; },
      [](bool of, bool sf, bool zf, bool, bool) { return !zf && sf == of; },
  };
  // The set bit sits in a different place in each word, so a test of bit 0 alone, or of one byte
  // alone, would take some set flags for clear ones.
  const std::uint32_t setWords[] = {1, 2, 0x80000000, 0x01000000, 0x100};
  const std::uint32_t ids[] = {OF, SF, ZF, PF, CF};
  for (std::uint32_t combination = 0; combination < 32; ++combination) {
    bool set[5];
    for (std::uint32_t i = 0; i < 5; ++i) {
      set[i] = ((combination >> i) & 1) != 0;
      // The rotation gives flags set together different words. With combination 3, OF gets
      // setWords[3], 0x01000000, and SF gets setWords[4], 0x100; condition 13 must still hold,
      // because both are set even though the words differ.
      bench.setWord(ids[i], set[i] ? setWords[(i + combination) % 5] : 0);
    }
    bench.setWord(AF, combination & 1);
    std::vector<std::uint32_t> before = bench.snapshot();
    for (std::uint32_t n = 0; n < 16; ++n) {
      EXPECT_EQ(X86VoskInterpreterDelegate::conditionHolds(bench.state(), n),
                table[n](set[0], set[1], set[2], set[3], set[4]))
          << "condition " << n << " flags " << combination;
    }
    EXPECT_EQ(bench.snapshot(), before);
  }
}

TEST_P(Movement, ConditionEdges) {
  // PF is missing because no case here depends on it; it keeps the zero the fixture gave it.
  struct Case {
    std::uint32_t of, sf, zf, cf;
    std::uint32_t condition;
    bool holds;
  } cases[] = {
      {0, 0, 2, 0, 4, true},             // E with a ZF word of 2
      {0, 0, 0x80000000, 0, 5, false},   // NE
      {0, 1, 0, 0, 12, true},            // L: SF 1, OF 0
      {1, 1, 0, 0, 12, false},           // L: SF 1, OF 1
      {0x80000000, 1, 0, 0, 12, false},  // L compares truth values, not words
      {0, 0, 0, 1, 6, true},             // BE: CF only
      {0, 0, 1, 0, 6, true},             // BE: ZF only
      {0, 0, 1, 1, 6, true},             // BE: both
      {0, 0, 0, 0, 7, true},             // A: neither
      {0, 0, 0, 1, 7, false},
      {2, 0, 0, 0, 15, false},  // G: SF 0, OF set
      {2, 3, 0, 0, 15, true},
      {2, 3, 1, 0, 14, true},  // LE with ZF
  };
  for (const Case& c : cases) {
    // All four flags are rewritten for each case, so nothing carries over from the one before.
    bench.setWord(OF, c.of);
    bench.setWord(SF, c.sf);
    bench.setWord(ZF, c.zf);
    bench.setWord(CF, c.cf);
    EXPECT_EQ(X86VoskInterpreterDelegate::conditionHolds(bench.state(), c.condition), c.holds)
        << "condition " << c.condition;
  }
}

// ---------------------------------------------------------------- SETcc

// Each SETcc writes 1 or 0 into a byte register (BH here, keeping the rest of EBX) by its
// condition; the flag words are only read.
TEST_P(Movement, SetWritesTheConditionIntoAByteRegister) {
  for (std::uint32_t n = 0; n < 16; ++n) {
    for (std::uint32_t flags : {0u, 1u}) {
      // A set flag is held as 2, so a handler that stored the flag word itself would put 2 in BH
      // where 1 is expected.
      std::uint32_t word = flags == 0 ? 0 : 2;
      for (std::uint32_t id : {OF, SF, ZF, PF, CF}) bench.setWord(id, word);
      // BH starts as 0x5A, which is neither possible result, so a SETcc that wrote nothing is
      // noticed for both outcomes. The A5 bytes around it show any write that is too wide.
      bench.setWord(EBX, 0xA5A55AA5);
      std::vector<std::uint32_t> before = bench.snapshot();
      // ModRM 0xC7 is the register form with r/m 7, which among the byte registers is BH, not EDI.
      EXPECT_FALSE(run({0x0F, static_cast<std::uint8_t>(0x90 + n), 0xC7}));  // SETcc BH
      bool holds = X86VoskInterpreterDelegate::conditionHolds(bench.state(), n);
      EXPECT_EQ(bench.word(EBX), 0xA5A500A5u | (holds ? 0x100u : 0u)) << n << " " << flags;
      EXPECT_EQ(length(), 3u);
      // EBX was checked above, so its new value is copied into the old snapshot; the comparison
      // then covers all the other words, the flags included.
      before[EBX] = bench.snapshot()[EBX];
      EXPECT_EQ(bench.snapshot(), before);
    }
  }
}

TEST_P(Movement, SetToMemoryWritesExactlyOneByte) {
  bench.setWord(ZF, 2);
  // The 0xEE filler on both sides of the target makes a wider store visible. Read as a
  // little-endian quadword, the byte at DATA + 4 is bits 32 to 39, hence the 01 in the middle of
  // the expected value.
  std::memset(Bench::host(DATA), 0xEE, 16);
  bench.setWord(EBX, DATA + 4);
  EXPECT_FALSE(run({0x0F, 0x94, 0x03}));  // SETE [EBX]
  EXPECT_EQ(getLittle(DATA, 8), 0xEEEEEE01EEEEEEEEull);
  EXPECT_EQ(getLittle(DATA + 8, 8), 0xEEEEEEEEEEEEEEEEull);
  // With an FS override the byte goes to FS:offset.
  bench.setWord(REG_FS_BASE, 0x100);
  // With ZF clear the same instruction now stores 0, the opposite of the 1 already at DATA + 4.
  bench.setWord(ZF, 0);
  EXPECT_FALSE(run({0x64, 0x0F, 0x94, 0x03}));
  EXPECT_EQ(Bench::host(DATA + 0x104)[0], 0u);
  // This is the check that proves the override: a store that ignored FS would have turned this 1
  // into 0.
  EXPECT_EQ(Bench::host(DATA + 4)[0], 1u);
  EXPECT_EQ(length(), 4u);
}

// ---------------------------------------------------------------- MOV

struct MoveCase {
  // Shared by the MOV table and the MOVZX/MOVSX table. A case names only the registers it needs.
  const char* what;
  std::vector<std::uint8_t> bytes;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;  // set before
  std::uint32_t memory;                                            // little-endian at DATA + 0x10 before
  std::uint32_t checked;                                           // register checked after, or 8 for memory
  std::uint32_t expected;
  std::uint32_t length;
};

// The general registers use 0 to 7, so 8 is free as a marker. Only MovesByForm understands it; the
// extension test passes checked straight to bench.word, so its cases must name a register.
const std::uint32_t MEMORY = 8;

TEST_P(Movement, MovesByForm) {
  const std::uint32_t D = DATA + 0x10;
  // The starting values differ from the result in the bytes that must survive. In the first case
  // ModRM 0x23 selects AH and [EBX]; AH is 0x12, so 0xFFFFFFFF in memory becomes 0xFFFFFF12. In
  // the 89 case the displacement 0xFC is signed, -4, so EBX holding D + 4 reaches D.
  const MoveCase cases[] = {
      {"88 MOV [EBX],AH", {0x88, 0x23}, {{EAX, 0x1234}, {EBX, D}}, 0xFFFFFFFF, MEMORY, 0xFFFFFF12, 2},
      {"8A MOV CH,[EBX]", {0x8A, 0x2B}, {{ECX, 0x11223344}, {EBX, D}}, 0x99, ECX, 0x11229944, 2},
      {"89 MOV [EBX+4],EAX disp8", {0x89, 0x43, 0xFC}, {{EAX, 0xCAFEF00D}, {EBX, D + 4}}, 0, MEMORY, 0xCAFEF00D, 3},
      {"66 89 MOV [EBX],AX", {0x66, 0x89, 0x03}, {{EAX, 0x12345678}, {EBX, D}}, 0xAAAAAAAA, MEMORY, 0xAAAA5678, 3},
      {"8B MOV EDX,[EAX*4+disp32]",
       {0x8B, 0x14, 0x85, 0x10, 0x00, 0x20, 0x24},
       {{EAX, 0}},
       0x87654321,
       EDX,
       0x87654321,
       7},
      {"66 8B MOV DX,[EBX]", {0x66, 0x8B, 0x13}, {{EDX, 0xFFFFFFFF}, {EBX, D}}, 0x00001234, EDX, 0xFFFF1234, 3},
      {"8B MOV ESI,EDI", {0x8B, 0xF7}, {{EDI, 0x5}}, 0, ESI, 5, 2},
      {"A0 MOV AL,moffs32", {0xA0, 0x10, 0x00, 0x20, 0x24}, {{EAX, 0xFFFFFFFF}}, 0x7F, EAX, 0xFFFFFF7F, 5},
      {"66 A1 MOV AX,moffs32", {0x66, 0xA1, 0x10, 0x00, 0x20, 0x24}, {{EAX, 0x12340000}}, 0xBEEF, EAX, 0x1234BEEF, 6},
      {"A3 MOV moffs32,EAX", {0xA3, 0x10, 0x00, 0x20, 0x24}, {{EAX, 0x01020304}}, 0, MEMORY, 0x01020304, 5},
      {"A2 MOV moffs32,AL", {0xA2, 0x10, 0x00, 0x20, 0x24}, {{EAX, 0x01020304}}, 0xFFFFFFFF, MEMORY, 0xFFFFFF04, 5},
      {"C6 MOV byte [EBX],imm8", {0xC6, 0x03, 0x80}, {{EBX, D}}, 0x11111111, MEMORY, 0x11111180, 3},
      {"C7 MOV [EBX],imm32", {0xC7, 0x03, 0x78, 0x56, 0x34, 0x12}, {{EBX, D}}, 0, MEMORY, 0x12345678, 6},
      {"66 C7 MOV word [EBX],imm16", {0x66, 0xC7, 0x03, 0x34, 0x12}, {{EBX, D}}, 0xFFFFFFFF, MEMORY, 0xFFFF1234, 5},
      {"B4 MOV AH,imm8", {0xB4, 0x7F}, {{EAX, 0xFFFFFFFF}}, 0, EAX, 0xFFFF7FFF, 2},
      {"BF MOV EDI,imm32", {0xBF, 0x00, 0x00, 0x00, 0x80}, {{EDI, 1}}, 0, EDI, 0x80000000, 5},
      {"66 B8 MOV AX,imm16 keeps the high half", {0x66, 0xB8, 0xFF, 0xFF}, {{EAX, 0x80000000}}, 0, EAX, 0x8000FFFF, 4},
      {"3E 8B MOV with DS override", {0x3E, 0x8B, 0x03}, {{EBX, D}}, 0x600D, EAX, 0x600D, 3},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The bench is shared by the whole loop: a register that a case does not list still holds what
    // earlier cases left in it.
    for (const auto& r : c.registers) bench.setWord(r.first, r.second);
    // All four bytes are written even for byte and word moves, so that the bytes a narrow store
    // must leave alone have known contents.
    putLittle(D, c.memory, 4);
    EXPECT_FALSE(run(c.bytes));
    EXPECT_EQ(c.checked == MEMORY ? getLittle(D, 4) : bench.word(c.checked), c.expected);
    EXPECT_EQ(length(), c.length);
    EXPECT_EQ(bench.interpreter->stopFlag, 0);
  }
}

// 67 A0 takes a 16-bit offset: four bytes in all.
TEST_P(Movement, AddressSizePrefixShortensTheMemoryOffset) {
  // A 16-bit offset cannot reach DATA on its own, so DS is given a base there: 0x0010 + DATA is
  // the byte prepared below.
  bench.interpreter->runningTag |= X86CompatibilityTag::DS_BASE;
  bench.setWord(REG_DS_BASE, DATA);
  putLittle(DATA + 0x10, 0x5A, 1);
  bench.setWord(EAX, 0xFFFFFFFF);
  // The trailing FF FF would be the upper half of a 32-bit offset. A decoder that ignored 67 would
  // consume them, and the length would be 6 instead of 4.
  EXPECT_FALSE(run({0x67, 0xA0, 0x10, 0x00, 0xFF, 0xFF}));
  EXPECT_EQ(bench.word(EAX), 0xFFFFFF5Au);
  EXPECT_EQ(length(), 4u);
}

// An FS override moves through FS:offset for every form with a memory operand.
TEST_P(Movement, OverridesAddTheirSegmentBase) {
  bench.setWord(REG_FS_BASE, 0x200);
  bench.setWord(EBX, DATA);
  putLittle(DATA + 0x200, 0x11223344, 4);
  // A decoy at the address without the base: a load that dropped the override would return 0x55
  // bytes.
  putLittle(DATA, 0x55555555, 4);
  EXPECT_FALSE(run({0x64, 0x8B, 0x03}));  // MOV EAX,FS:[EBX]
  EXPECT_EQ(bench.word(EAX), 0x11223344u);
  EXPECT_FALSE(run({0x64, 0x0F, 0xB6, 0x0B}));  // MOVZX ECX,byte FS:[EBX]
  EXPECT_EQ(bench.word(ECX), 0x44u);
  EXPECT_FALSE(run({0x64, 0xA1, 0x00, 0x00, 0x20, 0x24}));  // MOV EAX,FS:moffs
  EXPECT_EQ(bench.word(EAX), 0x11223344u);
  bench.setWord(EAX, 0xABCD);
  // The displacement and the segment base add up: DATA + 4 + 0x200. The check that DATA + 4 is
  // still 0 shows the store did not go to the plain address.
  EXPECT_FALSE(run({0x64, 0x89, 0x43, 0x04}));  // MOV FS:[EBX+4],EAX
  EXPECT_EQ(getLittle(DATA + 0x204, 4), 0xABCDu);
  EXPECT_EQ(getLittle(DATA + 4, 4), 0u);
}

// A MOV whose memory access faults leaves registers and EIP as they were.
TEST_P(Movement, AFaultingMoveChangesNothing) {
  // EBX points at the last mapped byte. The doubleword moves and the word MOVZX begin there and
  // cross into the forbidden page, while MOVSX at [EBX+1] and SETE at [EBX+2] lie wholly inside
  // it. Both the straddling and the plain fault must come before any register is written.
  bench.setWord(EBX, UNMAPPED - 1);
  bench.setWord(EAX, 0x12345678);
  for (const std::vector<std::uint8_t>& bytes : std::vector<std::vector<std::uint8_t>>{
           {0x8B, 0x03}, {0x89, 0x03}, {0x0F, 0xB7, 0x0B}, {0x0F, 0xBE, 0x4B, 0x01}, {0x0F, 0x94, 0x43, 0x02}}) {
    std::vector<std::uint32_t> before = bench.snapshot();
    interpbench::FaultRecord fault = bench.catchFault([&] { run(bytes); });
    EXPECT_TRUE(fault.faulted);
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(eip(), CODE);
  }
}

// ---------------------------------------------------------------- MOVZX, MOVSX

TEST_P(Movement, ExtensionsBySizeAndPrefix) {
  const std::uint32_t D = DATA + 0x10;
  // EAX usually starts as 0x12345678, so its high half tells the operand sizes apart. Memory 0x80
  // through 0F BE becomes 0xFFFFFF80 in a 32-bit register, but with 66 only the word 0xFF80 is
  // written, giving 0x1234FF80. For byte sources r/m 4 means AH: ESP holds 0x9999AB99 there so
  // that reading it by mistake would not give 0xC3.
  const MoveCase cases[] = {
      {"0F BF of 0x8000 fills the whole register",
       {0x0F, 0xBF, 0x03},
       {{EBX, D}, {EAX, 0x12345678}},
       0x8000,
       EAX,
       0xFFFF8000,
       3},
      {"0F B7 of 0xFFFF clears the high half",
       {0x0F, 0xB7, 0x03},
       {{EBX, D}, {EAX, 0x12345678}},
       0xFFFF,
       EAX,
       0x0000FFFF,
       3},
      {"66 0F BF moves a word and keeps the high half",
       {0x66, 0x0F, 0xBF, 0x03},
       {{EBX, D}, {EAX, 0x12345678}},
       0x8000,
       EAX,
       0x12348000,
       4},
      {"66 0F B7 moves a word and keeps the high half",
       {0x66, 0x0F, 0xB7, 0x03},
       {{EBX, D}, {EAX, 0x12345678}},
       0xFFFF,
       EAX,
       0x1234FFFF,
       4},
      {"66 0F BE of 0x80 keeps the high half",
       {0x66, 0x0F, 0xBE, 0x03},
       {{EBX, D}, {EAX, 0x12345678}},
       0x80,
       EAX,
       0x1234FF80,
       4},
      {"66 0F B6 of 0xFF keeps the high half",
       {0x66, 0x0F, 0xB6, 0x03},
       {{EBX, D}, {EAX, 0x12345678}},
       0xFF,
       EAX,
       0x123400FF,
       4},
      {"0F BE of 0x7F", {0x0F, 0xBE, 0x03}, {{EBX, D}, {EAX, 0xFFFFFFFF}}, 0x7F, EAX, 0x7F, 3},
      {"0F BE of 0x80", {0x0F, 0xBE, 0x03}, {{EBX, D}, {EAX, 0}}, 0x80, EAX, 0xFFFFFF80, 3},
      {"0F BF of 0x7FFF", {0x0F, 0xBF, 0x03}, {{EBX, D}, {EAX, 0xFFFFFFFF}}, 0x7FFF, EAX, 0x7FFF, 3},
      {"0F B6 reads AH for r/m 4",
       {0x0F, 0xB6, 0xCC},
       {{ESP, 0x9999AB99}, {EAX, 0x0000C300}, {ECX, 0xFFFFFFFF}},
       0,
       ECX,
       0xC3,
       3},
      {"0F BE CX,AH", {0x66, 0x0F, 0xBE, 0xCC}, {{EAX, 0x00008100}, {ECX, 0xFFFFFFFF}}, 0, ECX, 0xFFFFFF81, 4},
      {"0F B7 EDX,CX", {0x0F, 0xB7, 0xD1}, {{ECX, 0xFFFF8001}, {EDX, 0xFFFFFFFF}}, 0, EDX, 0x8001, 3},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& r : c.registers) bench.setWord(r.first, r.second);
    putLittle(D, c.memory, 4);
    EXPECT_FALSE(run(c.bytes));
    EXPECT_EQ(bench.word(c.checked), c.expected);
    EXPECT_EQ(length(), c.length);
  }
  // In 16-bit code the operand size is 16 bits without 66 and 32 bits with it.
  bench.interpreter->runningTag |= X86CompatibilityTag::CODE16;
  bench.setWord(EAX, 0x12345678);
  bench.setWord(EBX, D);
  putLittle(D, 0x8000, 4);
  // In 16-bit code 67 selects 32-bit addressing, which keeps ModRM 0x03 meaning [EBX]; without it
  // the same byte would mean [BP+DI].
  EXPECT_FALSE(run({0x67, 0x0F, 0xBF, 0x03}));
  EXPECT_EQ(bench.word(EAX), 0x12348000u);
  // EAX still holds 0x12348000 from the run above, so the high half has to change to 0xFFFF for
  // this to pass.
  EXPECT_FALSE(run({0x66, 0x67, 0x0F, 0xBF, 0x03}));
  EXPECT_EQ(bench.word(EAX), 0xFFFF8000u);
}

// ---------------------------------------------------------------- LEA

TEST_P(Movement, LeaFormsTheOffsetAndReadsNothing) {
  // The first three cases form an address in the forbidden page, so any access through it would
  // fault. With 67, BX + SI is 0xFFFF + 2 = 0x10001, cut to 1, and EAX is written in full. With
  // 66, 0x10 + 8 = 0x18 replaces only the low half of 0xFFFFFFFF.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t expected;
  } cases[] = {
      {"LEA EAX,[EBX+ECX*4+8]", {0x8D, 0x44, 0x8B, 0x08}, UNMAPPED + 0x18},
      {"with an FS override", {0x64, 0x8D, 0x44, 0x8B, 0x08}, UNMAPPED + 0x18},
      {"with a GS and an ES override", {0x65, 0x26, 0x8D, 0x44, 0x8B, 0x08}, UNMAPPED + 0x18},
      {"67: BX+SI wraps at 64 KiB", {0x67, 0x8D, 0x00}, 1},
      {"66: low half only", {0x66, 0x8D, 0x44, 0x8B, 0x08}, 0xFFFF0018},
  };
  // Both bases are nonzero, so adding either one to the offset would change the result: LEA yields
  // the offset within the segment, not the linear address.
  bench.setWord(REG_FS_BASE, 0x1000);
  bench.setWord(REG_GS_BASE, 0x3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bench.setWord(EAX, 0xFFFFFFFF);
    bench.setWord(EBX, UNMAPPED + 0x10);
    bench.setWord(ECX, 0);
    bench.setWord(ESI, 2);
    // The special values of EBX are chosen by the first byte, so a case that needs them must put
    // its 67 or 66 prefix first.
    if (c.bytes[0] == 0x67) bench.setWord(EBX, 0x1234FFFF);
    if (c.bytes[0] == 0x66) bench.setWord(EBX, 0x10);
    std::vector<std::uint32_t> before = bench.snapshot();
    interpbench::FaultRecord fault = bench.catchFault([&] { EXPECT_FALSE(run(c.bytes)); });
    EXPECT_FALSE(fault.faulted);
    EXPECT_EQ(bench.word(EAX), c.expected);
    before[EAX] = bench.snapshot()[EAX];
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(length(), c.bytes.size());
  }
}

// LEA and BOUND with a register operand are invalid opcodes: SIGILL, trap 6, ILL_ILLOPN at
// the instruction. A mechanism that hands the fault back leaves the instruction undone and
// EIP on it, so the instruction raises again when it next runs.
TEST_P(Movement, RegisterFormsOfLeaAndBoundRaiseSigill) {
  for (const std::vector<std::uint8_t>& bytes :
       std::vector<std::vector<std::uint8_t>>{{0x8D, 0xC0}, {0x66, 0x8D, 0xC0}, {0x62, 0xC0}, {0x66, 0x62, 0xC1}}) {
    // A new mechanism for each encoding starts with an empty list, so the two entries expected
    // below come from this encoding's two runs.
    RecordingMechanism mechanism(false);
    bench.setWord(EAX, 0x1234);
    std::vector<std::uint32_t> before = bench.snapshot();
    EXPECT_FALSE(run(bytes));
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(bench.interpreter->stopFlag, 0);
    // The same instruction runs a second time, now with the fault delivered, and run reports that
    // by returning true.
    mechanism.deliver = true;
    EXPECT_TRUE(run(bytes));
    ASSERT_EQ(mechanism.raised.size(), 2u);
    for (const RaisedSignal& raised : mechanism.raised) {
      // The high byte holds trap number 6 and the low byte 4, which is SIGILL on Linux.
      EXPECT_EQ(signo(raised), 0x06000004u);
      EXPECT_EQ(raised.record()->si_code, 2);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(raised.record()->si_addr), CODE);
      EXPECT_EQ(raised.delivery.address, CODE);
    }
    EXPECT_EQ(bench.snapshot(), before);
  }
}

// ---------------------------------------------------------------- BSWAP

TEST_P(Movement, BswapReversesTheFourBytes) {
  // The register number is the low three bits of the second opcode byte: C8 is EAX, CC is ESP and
  // CF is EDI. Number 4 is ESP here, unlike in the byte forms, where it is AH.
  bench.setWord(EAX, 0x11223344);
  EXPECT_FALSE(run({0x0F, 0xC8}));
  EXPECT_EQ(bench.word(EAX), 0x44332211u);
  bench.setWord(EDI, 0x80000001);
  EXPECT_FALSE(run({0x66, 0x0F, 0xCF}));  // no 16-bit form: 66 changes nothing
  EXPECT_EQ(bench.word(EDI), 0x01000080u);
  EXPECT_EQ(length(), 3u);
  bench.setWord(ESP, 0x00102030);
  EXPECT_FALSE(run({0x0F, 0xCC}));
  EXPECT_EQ(bench.word(ESP), 0x30201000u);
}

// ---------------------------------------------------------------- BOUND

TEST_P(Movement, BoundComparesSignedAndChangesNothing) {
  // Both bounds belong to the valid range. The signed cases would fail under unsigned comparison:
  // 0xFFFFFFF0 is -16 and lies between -2^31 and 2^31 - 1, yet as an unsigned number it is above
  // 0x7FFFFFFF.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::uint32_t index, lower, upper;
    bool raises;
  } cases[] = {
      {"inside", {0x62, 0x03}, 5, 0, 10, false},
      {"equal to the lower bound", {0x62, 0x03}, 0, 0, 10, false},
      {"equal to the upper bound", {0x62, 0x03}, 10, 0, 10, false},
      {"one below", {0x62, 0x03}, 0xFFFFFFFF, 0, 10, true},
      {"one above", {0x62, 0x03}, 11, 0, 10, true},
      {"signed bounds", {0x62, 0x03}, 0xFFFFFFF0, 0x80000000, 0x7FFFFFFF, false},
      {"16-bit 0xFFFF is -1", {0x66, 0x62, 0x03}, 0x0000FFFF, 0, 10, true},
      {"16-bit ignores the high half", {0x66, 0x62, 0x03}, 0xFFFF0005, 0, 10, false},
      {"16-bit signed bounds", {0x66, 0x62, 0x03}, 0x8000, 0x8000, 0x7FFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMechanism mechanism(false);
    // The bounds are stored as a pair, lower first, each of the operand size: the upper one is at
    // offset 4 for 32-bit operands and at offset 2 with 66.
    bool wide = c.bytes[0] != 0x66;
    bench.setWord(EBX, DATA + 0x20);
    bench.setWord(EAX, c.index);
    putLittle(DATA + 0x20, c.lower, wide ? 4 : 2);
    putLittle(DATA + 0x20 + (wide ? 4 : 2), c.upper, wide ? 4 : 2);
    std::vector<std::uint32_t> before = bench.snapshot();
    EXPECT_FALSE(run(c.bytes));
    EXPECT_EQ(bench.snapshot(), before);
    if (c.raises) {
      ASSERT_EQ(mechanism.raised.size(), 1u);
      // Laid out like the SIGILL word above: 5 in the high byte is the x86 vector for a BOUND
      // violation, and 0x0B is SIGSEGV on Linux.
      EXPECT_EQ(signo(mechanism.raised[0]), 0x0500000Bu);
      EXPECT_EQ(mechanism.raised[0].record()->si_code, 128);
      EXPECT_EQ(eip(), CODE);  // handed back: not completed
    } else {
      EXPECT_TRUE(mechanism.raised.empty());
      EXPECT_EQ(length(), c.bytes.size());
    }
  }
}

// Out of range and handed back once, BOUND raises again the next time and completes nothing.
TEST_P(Movement, AHandedBackBoundFaultRaisesAgain) {
  RecordingMechanism mechanism(false);
  // EBX is only an offset; the bounds are found at DATA + 0x10 because FS supplies the base. The
  // index 11 is one above the upper bound 10.
  bench.setWord(EBX, 0x10);
  bench.setWord(REG_FS_BASE, DATA);
  bench.setWord(EAX, 11);
  putLittle(DATA + 0x10, 0, 4);
  putLittle(DATA + 0x14, 10, 4);
  std::vector<std::uint32_t> before = bench.snapshot();
  EXPECT_FALSE(run({0x64, 0x62, 0x03}));  // through FS
  EXPECT_EQ(eip(), CODE);
  mechanism.deliver = true;
  EXPECT_TRUE(run({0x64, 0x62, 0x03}));
  EXPECT_EQ(mechanism.raised.size(), 2u);
  EXPECT_EQ(restartedAt.address, CODE);
  EXPECT_EQ(bench.snapshot(), before);
}

// ---------------------------------------------------------------- ARPL

TEST_P(Movement, ArplRaisesTheRequestedPrivilegeLevel) {
  // The low two bits of a selector are its privilege level. If the destination's are lower than
  // the source's they are raised to match and ZF is set; otherwise nothing changes and ZF is
  // cleared. 0xFFFC with 0xFFF1 has levels 0 and 1, giving 0xFFFD; equal levels, as in the third
  // case, count as no change.
  struct Case {
    std::uint32_t destination, source;
    std::uint32_t expected, zf;
  } cases[] = {
      {0x0010, 0x0003, 0x0013, 1},
      {0x0013, 0x0001, 0x0013, 0},
      {0x0012, 0x0002, 0x0012, 0},
      {0xFFFC, 0xFFF1, 0xFFFD, 1},
  };
  // ZF starts each run as the opposite of the expected value, so a handler that left it alone
  // fails whether the outcome is 1 or 0.
  for (const Case& c : cases) {
    // Register destination AX, source CX; EAX's high half stays.
    bench.setWord(ZF, c.zf ^ 1);
    bench.setWord(EAX, 0xABCD0000 | c.destination);
    bench.setWord(ECX, c.source);
    EXPECT_FALSE(run({0x63, 0xC8}));
    EXPECT_EQ(bench.word(EAX), 0xABCD0000 | c.expected);
    EXPECT_EQ(bench.word(ZF), c.zf);
    // Memory destination through FS: two bytes written, or none.
    bench.setWord(ZF, c.zf ^ 1);
    bench.setWord(REG_FS_BASE, DATA);
    bench.setWord(EBX, 0x40);
    // The 0xEEEE above the selector must survive, which shows the store is no wider than a word.
    putLittle(DATA + 0x40, 0xEEEE0000 | c.destination, 4);
    EXPECT_FALSE(run({0x64, 0x63, 0x0B}));
    EXPECT_EQ(getLittle(DATA + 0x40, 4), 0xEEEE0000 | c.expected);
    EXPECT_EQ(bench.word(ZF), c.zf);
    EXPECT_EQ(length(), 3u);
  }
}

// Every test above runs once per value; the fixture's constructor hands the value to swapMode.
INSTANTIATE_TEST_SUITE_P(ByteOrders, Movement, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace
