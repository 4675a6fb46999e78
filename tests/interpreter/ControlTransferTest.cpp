// Near and far control transfers, ENTER and LEAVE, and the conditional moves, run one
// instruction at a time through the interpreter's decoder instances and delegate.
#include <csignal>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "SingleInstruction.h"
#include "translationDataManager/common/RunModeWords.h"

using interpbench::FaultRecord;
using interpbench::RaisedSignal;
using interpbench::RecordingMechanism;
using interpbench::Scoped;

namespace singleinstruction {
namespace {

typedef std::vector<std::uint8_t> Bytes;

// The sixteen conditions over every combination of OF, SF, ZF, PF and CF, as x86 defines
// them.
bool reference(std::uint32_t n, bool of, bool sf, bool zf, bool pf, bool cf) {
  bool holds[] = {of, cf, zf, cf || zf, sf, pf, sf != of, zf || sf != of};
  return (n & 1) ? !holds[n >> 1] : holds[n >> 1];
}

class Conditions : public SingleInstruction, public ::testing::WithParamInterface<std::uint32_t> {};

// Jcc rel8, Jcc rel32 and CMOVcc agree with the definition on every flag combination, with
// set words of 1, 2 and 0x80000000, in both byte orders. Jcc ends the block either way;
// CMOVcc never does and changes no flag.
TEST_P(Conditions, FollowTheFlagWords) {
  Scoped<std::uint32_t> mode(&swapMode, GetParam());
  const std::uint32_t setValues[] = {1, 2, 0x80000000};
  for (std::uint32_t n = 0; n < 16; ++n) {
    for (std::uint32_t combination = 0; combination < 32; ++combination) {
      bool of = combination & 1, sf = combination & 2, zf = combination & 4, pf = combination & 8,
           cf = combination & 16;
      std::uint32_t set = setValues[(n + combination) % 3];
      setFlags(of ? set : 0, sf ? set : 0, zf ? set : 0, 0, pf ? set : 0, cf ? set : 0);
      std::vector<std::uint32_t> before = flags();
      bool want = reference(n, of, sf, zf, pf, cf);
      SCOPED_TRACE(::testing::Message() << "condition " << n << " flags " << combination << " set " << set);

      ASSERT_FALSE(run({static_cast<std::uint8_t>(0x70 + n), 0x10}));
      EXPECT_EQ(eip(), want ? CODE + 0x12 : CODE + 2);
      EXPECT_EQ(interpreter()->endOfBlockFlag, 1);

      ASSERT_FALSE(run({0x0F, static_cast<std::uint8_t>(0x80 + n), 0x00, 0x01, 0x00, 0x00}));
      EXPECT_EQ(eip(), want ? CODE + 0x106 : CODE + 6);
      EXPECT_EQ(interpreter()->endOfBlockFlag, 1);

      bench.setWord(EAX, 0x11111111);
      bench.setWord(EBX, 0x22222222);
      ASSERT_FALSE(run({0x0F, static_cast<std::uint8_t>(0x40 + n), 0xC3}));  // CMOVcc EAX, EBX
      EXPECT_EQ(bench.word(EAX), want ? 0x22222222u : 0x11111111u);
      EXPECT_EQ(eip(), CODE + 3);
      EXPECT_EQ(interpreter()->endOfBlockFlag, 0);
      EXPECT_EQ(flags(), before);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Conditions, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

class NearTransfers : public SingleInstruction {};

// Where relative transfers land: the length counted, 16-bit targets wrapped, not-taken
// ones unmasked, and prefixes that do not matter ignored.
TEST_F(NearTransfers, RelativeTargets) {
  struct Case {
    const char* name;
    bool code16;
    std::uint32_t ip;  // the instruction's EIP (16-bit code: in a segment based at CODE)
    Bytes bytes;
    std::uint32_t zf;
    std::uint32_t eip;
  } cases[] = {
      {"JMP rel8 0", false, 0, {0xEB, 0x00}, 0, CODE + 2},
      {"JMP rel8 back", false, 0x10, {0xEB, 0xFE}, 0, CODE + 0x10},
      {"JMP rel32", false, 0, {0xE9, 0x00, 0x00, 0x00, 0x80}, 0, CODE + 5 + 0x80000000},
      {"66 E9 in 32-bit code", false, 0, {0x66, 0xE9, 0x10, 0x00}, 0, (CODE + 4 + 0x10) & 0xFFFF},
      {"66 EB in 32-bit code", false, 0, {0x66, 0xEB, 0x10}, 0, (CODE + 3 + 0x10) & 0xFFFF},
      {"JE rel16 in 32-bit code", false, 0, {0x66, 0x0F, 0x84, 0x10, 0x00}, 1, (CODE + 5 + 0x10) & 0xFFFF},
      {"JMP rel8 at 0xFFF0", true, 0xFFF0, {0xEB, 0x20}, 0, 0x0012},
      {"JE rel16 to 0x10002", true, 0xFFF0, {0x0F, 0x84, 0x0E, 0x00}, 1, 0x0002},
      {"JE not taken at 0xFFFE", true, 0xFFFE, {0x74, 0x10}, 0, 0x10000},
      {"JE rel32 under 66 in 16-bit code", true, 0x100, {0x66, 0x0F, 0x84, 0x00, 0x00, 0x01, 0x00}, 1, 0x10107},
      {"F3 JE", false, 0, {0xF3, 0x74, 0x10}, 1, CODE + 0x13},
      {"3E JE taken", false, 0, {0x3E, 0x74, 0x10}, 1, CODE + 0x13},
      {"2E JE not taken", false, 0, {0x2E, 0x74, 0x10}, 0, CODE + 3},
      {"3E JLE rel16 in 16-bit code", true, 0x100, {0x3E, 0x0F, 0x8E, 0x00, 0x10}, 1, 0x1105},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tag() = 0;
    interpreter()->codeSegmentBase = 0;
    if (c.code16) {
      tag() = X86CompatibilityTag::CODE16;
      useCodeBase(CODE);
    }
    bench.setWord(REG_ZF, c.zf);
    std::uint32_t esp = bench.word(ESP);
    ASSERT_FALSE(run(c.bytes, CODE + c.ip));
    EXPECT_EQ(eip(), c.eip);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
    EXPECT_EQ(interpreter()->stopFlag, 0);
    EXPECT_EQ(bench.word(ESP), esp);
  }
}

// CALL pushes the next offset at the handler's width; through [ESP] it goes where the top
// of the stack pointed before the push.
TEST_F(NearTransfers, CallsPushTheNextOffset) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t pushed;  // bytes
    std::uint32_t eip;
  } cases[] = {
      {"CALL rel32 0", {0xE8, 0x00, 0x00, 0x00, 0x00}, 4, CODE + 5},
      {"CALL rel32", {0xE8, 0x00, 0x01, 0x00, 0x00}, 4, CODE + 0x105},
      {"CALL Jw", {0x66, 0xE8, 0x00, 0x01}, 2, (CODE + 4 + 0x100) & 0xFFFF},
      {"CALL [ESP]", {0xFF, 0x14, 0x24}, 4, 0x12345678},
      {"CALL EBX", {0xFF, 0xD3}, 4, 0xCAFEBABE},
      {"CALL BX", {0x66, 0xFF, 0xD3}, 2, 0xBABE},
      {"CALL FS:[EDI]", {0x64, 0xFF, 0x17}, 4, 0x0BADF00D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t sp = STACK + 0x800;
    bench.setWord(ESP, sp);
    bench.setWord(EBX, 0xCAFEBABE);
    bench.setWord(EDI, 0x10);
    useSegmentBase(X86_FS, DATA);
    put32(DATA + 0x10, 0x0BADF00D);
    put32(sp, 0x12345678);
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(eip(), c.eip);
    EXPECT_EQ(bench.word(ESP), sp - c.pushed);
    std::uint32_t next = CODE + static_cast<std::uint32_t>(c.bytes.size());
    EXPECT_EQ(get(sp - c.pushed, c.pushed), c.pushed == 2 ? next & 0xFFFF : next);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
  }
}

TEST_F(NearTransfers, IndirectJumpsReadTheirOperand) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t eip;
  } cases[] = {
      {"JMP EBX", {0xFF, 0xE3}, 0xCAFEBABE},
      {"JMP BX", {0x66, 0xFF, 0xE3}, 0xBABE},
      {"JMP [EDI]", {0xFF, 0x27}, 0x76543210},
      {"JMP word [EDI]", {0x66, 0xFF, 0x27}, 0x3210},
      {"JMP FS:[EDI]", {0x64, 0xFF, 0x27}, 0x0BADF00D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.setWord(EBX, 0xCAFEBABE);
    bench.setWord(EDI, DATA);
    put32(DATA, 0x76543210);
    useSegmentBase(X86_FS, 0x20);
    put32(DATA + 0x20, 0x0BADF00D);
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(eip(), c.eip);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
  }
}

// RET pops at the operand size and releases its immediate; a 16-bit stack changes only SP.
TEST_F(NearTransfers, ReturnsPopAtTheOperandSize) {
  struct Case {
    const char* name;
    bool code16;
    Bytes bytes;
    std::uint32_t popped;  // bytes of the return offset
    std::uint32_t release;
  } cases[] = {
      {"RET", false, {0xC3}, 4, 0},          {"66 RET", false, {0x66, 0xC3}, 2, 0},
      {"F3 RET", false, {0xF3, 0xC3}, 4, 0}, {"RET 8", false, {0xC2, 0x08, 0x00}, 4, 8},
      {"16-bit RET", true, {0xC3}, 2, 0},    {"16-bit 66 RET 2", true, {0x66, 0xC2, 0x02, 0x00}, 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tag() = c.code16 ? X86CompatibilityTag::CODE16 : 0;
    const std::uint32_t sp = STACK + 0x800;
    bench.setWord(ESP, sp);
    put32(sp, 0x87654321);
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(eip(), c.popped == 4 ? 0x87654321u : 0x4321u);
    EXPECT_EQ(bench.word(ESP), sp + c.popped + c.release);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
  }
}

TEST_F(NearTransfers, ReturnOnASixteenBitStackWrapsSp) {
  tag() = X86CompatibilityTag::CODE16 | X86CompatibilityTag::STACK16 | X86CompatibilityTag::SS_BASE;
  bench.setWord(REG_SS_BASE, STACK - 0xF000);  // SS:0xFFFE lies at STACK + 0xFFE
  bench.setWord(ESP, 0xABCDFFFE);
  put16(STACK + 0xFFE, 0x1234);
  ASSERT_FALSE(run({0xC2, 0x04, 0x00}));  // RET 4
  EXPECT_EQ(eip(), 0x1234u);
  EXPECT_EQ(bench.word(ESP), 0xABCD0004u);
}

// A pop or push that faults leaves EIP and ESP as they were.
TEST_F(NearTransfers, AFaultingStackAccessChangesNothing) {
  const Bytes instructions[] = {{0xC3}, {0xC2, 0x04, 0x00}, {0x66, 0xC3}};
  for (const Bytes& bytes : instructions) {
    bench.setWord(ESP, STACK_TOP);
    FaultRecord fault = runCatching(bytes);
    EXPECT_TRUE(fault.faulted) << bytes.size();
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(bench.word(ESP), STACK_TOP);
  }
  bench.setWord(ESP, STACK);  // the push goes below the mapped stack
  bench.mapSubjectPages(STACK - 0x1000, 1, PROT_READ);
  FaultRecord fault = runCatching({0xE8, 0x00, 0x00, 0x00, 0x00});
  EXPECT_TRUE(fault.faulted);
  EXPECT_EQ(eip(), CODE);
  EXPECT_EQ(bench.word(ESP), STACK);
}

// LOOP and JCXZ count CX or ECX by the address size; LOOPE and LOOPNE also ask ZF.
TEST_F(NearTransfers, LoopsCountByTheAddressSize) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t ecx;
    std::uint32_t zf;
    std::uint32_t ecxAfter;
    bool taken;
  } cases[] = {
      {"LOOP ECX 2", {0xE2, 0x10}, 2, 0, 1, true},
      {"LOOP ECX 1", {0xE2, 0x10}, 1, 0, 0, false},
      {"LOOP ECX 0", {0xE2, 0x10}, 0, 0, 0xFFFFFFFF, true},
      {"LOOP CX, ECX 0x10000", {0x67, 0xE2, 0x10}, 0x00010000, 0, 0x0001FFFF, true},
      {"LOOP CX, ECX 0x10001", {0x67, 0xE2, 0x10}, 0x00010001, 0, 0x00010000, false},
      {"LOOPE ZF clear", {0xE1, 0x10}, 2, 0, 1, false},
      {"LOOPE ZF set", {0xE1, 0x10}, 2, 1, 1, true},
      {"LOOPNE ZF set", {0xE0, 0x10}, 2, 1, 1, false},
      {"LOOPNE ZF clear", {0xE0, 0x10}, 2, 0, 1, true},
      {"LOOPNE ECX 1", {0xE0, 0x10}, 1, 0, 0, false},
      {"JECXZ ECX 0", {0xE3, 0x10}, 0, 0, 0, true},
      {"JECXZ ECX 0x10000", {0xE3, 0x10}, 0x00010000, 0, 0x00010000, false},
      {"JCXZ ECX 0x10000", {0x67, 0xE3, 0x10}, 0x00010000, 0, 0x00010000, true},
      {"3E JECXZ", {0x3E, 0xE3, 0x10}, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.setWord(ECX, c.ecx);
    setFlags(0, 0, c.zf, 0, 0, 0);
    std::vector<std::uint32_t> before = flags();
    ASSERT_FALSE(run(c.bytes));
    std::uint32_t next = CODE + static_cast<std::uint32_t>(c.bytes.size());
    EXPECT_EQ(eip(), c.taken ? next + 0x10 : next);
    EXPECT_EQ(bench.word(ECX), c.ecxAfter);
    EXPECT_EQ(flags(), before);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
  }
}

// LOOP in 16-bit code lands within the segment.
TEST_F(NearTransfers, SixteenBitLoopWrapsItsTarget) {
  tag() = X86CompatibilityTag::CODE16;
  useCodeBase(CODE);
  bench.setWord(ECX, 5);
  ASSERT_FALSE(run({0xE2, 0x20}, CODE + 0xFFF0));
  EXPECT_EQ(eip(), 0x0012u);
  EXPECT_EQ(bench.word(ECX), 4u);
}

class FarTransfers : public SingleInstruction {};

// 9A pushes the old CS and the next offset as items of the operand size.
TEST_F(FarTransfers, FarCallPushesCsAndTheNextOffset) {
  struct Case {
    const char* name;
    bool code16;
    Bytes bytes;
    std::uint32_t item;    // bytes per item
    std::uint32_t offset;  // where it lands
  } cases[] = {
      {"9A", false, {0x9A, 0x78, 0x56, 0x34, 0x12, 0x23, 0x00}, 4, 0x12345678},
      {"66 9A", false, {0x66, 0x9A, 0x78, 0x56, 0x23, 0x00}, 2, 0x5678},
      {"16-bit 9A", true, {0x9A, 0x78, 0x56, 0x23, 0x00}, 2, 0x5678},
      {"16-bit 66 9A", true, {0x66, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x23, 0x00}, 4, 0x12345678},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tag() = c.code16 ? X86CompatibilityTag::CODE16 : 0;
    interpreter()->codeSegmentBase = 0;
    bench.setWord(REG_CS, 0x73);
    const std::uint32_t sp = STACK + 0x800;
    bench.setWord(ESP, sp);
    put32(sp - 4, 0xAAAAAAAA);
    put32(sp - 8, 0xAAAAAAAA);
    ASSERT_FALSE(run(c.bytes));
    std::uint32_t next = CODE + static_cast<std::uint32_t>(c.bytes.size());
    EXPECT_EQ(bench.word(ESP), sp - 2 * c.item);
    EXPECT_EQ(get(sp - c.item, c.item), 0x73u);
    EXPECT_EQ(get(sp - 2 * c.item, c.item), c.item == 4 ? next : next & 0xFFFF);
    if (c.item == 2) {
      EXPECT_EQ(get32(sp - 8), 0xAAAAAAAAu);
    }
    EXPECT_EQ(eip(), c.offset);
    EXPECT_EQ(bench.word(REG_CS), 0x23u);
    EXPECT_EQ(tag() & (X86CompatibilityTag::CODE16 | X86CompatibilityTag::CS_BASE), 0u);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
  }
}

// EA and FF /5 read the far pointer at the operand size; FF /3 through memory.
TEST_F(FarTransfers, FarPointersFollowTheOperandSize) {
  struct Case {
    const char* name;
    bool code16;
    Bytes bytes;
    std::uint32_t offset;
    std::uint32_t pushedItem;  // 0: a jump
  } cases[] = {
      {"EA", false, {0xEA, 0x78, 0x56, 0x34, 0x12, 0x23, 0x00}, 0x12345678, 0},
      {"66 EA", false, {0x66, 0xEA, 0x78, 0x56, 0x23, 0x00}, 0x5678, 0},
      {"16-bit EA", true, {0xEA, 0x78, 0x56, 0x23, 0x00}, 0x5678, 0},
      {"16-bit 66 EA", true, {0x66, 0xEA, 0x78, 0x56, 0x34, 0x12, 0x23, 0x00}, 0x12345678, 0},
      {"FF /5 [EDI]", false, {0xFF, 0x2F}, 0x12345678, 0},
      {"66 FF /5 [EDI]", false, {0x66, 0xFF, 0x2F}, 0x5678, 0},
      {"FF /3 [EDI]", false, {0xFF, 0x1F}, 0x12345678, 4},
      {"66 FF /3 [EDI]", false, {0x66, 0xFF, 0x1F}, 0x5678, 2},
      {"FS: FF /5 [EDI]", false, {0x64, 0xFF, 0x2F}, 0x9ABCDEF0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tag() = c.code16 ? X86CompatibilityTag::CODE16 : 0;
    bench.setWord(REG_CS, 0x73);
    bench.setWord(EDI, DATA);
    if (c.offset > 0xFFFF) {
      put32(DATA, 0x12345678);
      put16(DATA + 4, 0x23);
    } else {
      put16(DATA, 0x5678);
      put16(DATA + 2, 0x23);
    }
    useSegmentBase(X86_FS, 0x100);
    put32(DATA + 0x100, 0x9ABCDEF0);
    put16(DATA + 0x104, 0x23);
    const std::uint32_t sp = STACK + 0x800;
    bench.setWord(ESP, sp);
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(eip(), c.offset);
    EXPECT_EQ(bench.word(REG_CS), 0x23u);
    EXPECT_EQ(bench.word(ESP), sp - 2 * c.pushedItem);
    if (c.pushedItem != 0) {
      EXPECT_EQ(get(sp - c.pushedItem, c.pushedItem), 0x73u);
    }
    EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
  }
}

TEST_F(FarTransfers, ARegisterFarPointerStops) {
  for (const Bytes& bytes : {Bytes{0xFF, 0xD8}, Bytes{0xFF, 0xE8}, Bytes{0x66, 0xFF, 0xD8}}) {
    std::vector<std::uint32_t> before = bench.snapshot();
    ASSERT_FALSE(run(bytes));
    EXPECT_EQ(interpreter()->stopFlag, 1);
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 0);
  }
}

// A null selector: SIGSEGV with trap 13 and SI_KERNEL at the instruction, nothing pushed.
TEST_F(FarTransfers, ANullSelectorFaultsWithNothingChanged) {
  const Bytes instructions[] = {{0xEA, 0x78, 0x56, 0x34, 0x12, 0x00, 0x00},
                                {0x9A, 0x78, 0x56, 0x34, 0x12, 0x03, 0x00},
                                {0xFF, 0x2F},
                                {0xFF, 0x1F}};
  for (const Bytes& bytes : instructions) {
    RecordingMechanism mechanism(false);
    bench.setWord(EDI, DATA);
    put32(DATA, 0x12345678);
    put32(DATA + 4, 0);
    const std::uint32_t sp = STACK + 0x800;
    bench.setWord(ESP, sp);
    put32(sp - 4, 0xAAAAAAAA);
    std::vector<std::uint32_t> before = bench.snapshot();
    std::uint64_t tagBefore = tag();
    ASSERT_FALSE(run(bytes));
    ASSERT_EQ(mechanism.raised.size(), 1u) << bytes.size();
    EXPECT_EQ(static_cast<std::uint32_t>(mechanism.raised[0].record()->si_signo), 0x0D00000Bu);
    EXPECT_EQ(mechanism.raised[0].record()->si_code, SI_KERNEL);
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(tag(), tagBefore);
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(get32(sp - 4), 0xAAAAAAAAu);
  }
}

// RETF pops offset and CS at the operand size, then releases its immediate.
TEST_F(FarTransfers, FarReturnPopsAndReleases) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t item;
    std::uint32_t release;
  } cases[] = {
      {"CB", {0xCB}, 4, 0},
      {"CA 08 00", {0xCA, 0x08, 0x00}, 4, 8},
      {"66 CB", {0x66, 0xCB}, 2, 0},
      {"66 CA 02 00", {0x66, 0xCA, 0x02, 0x00}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.setWord(REG_CS, 0x73);
    const std::uint32_t sp = STACK + 0x800;
    bench.setWord(ESP, sp);
    put(sp, 0x12345678, c.item);
    put(sp + c.item, 0xFFFF0023, c.item);
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(eip(), c.item == 4 ? 0x12345678u : 0x5678u);
    EXPECT_EQ(bench.word(REG_CS), 0x23u);
    EXPECT_EQ(bench.word(ESP), sp + 2 * c.item + c.release);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
  }
}

TEST_F(FarTransfers, FarReturnOnASixteenBitStackKeepsTheUpperHalf) {
  tag() = X86CompatibilityTag::STACK16 | X86CompatibilityTag::SS_BASE;
  bench.setWord(REG_SS_BASE, STACK - 0xF000);
  bench.setWord(ESP, 0xABCDFFF8);  // the items at SS:0xFFF8 and SS:0xFFFC
  put32(STACK + 0xFF8, 0x1000);
  put32(STACK + 0xFFC, 0x23);
  ASSERT_FALSE(run({0xCA, 0x08, 0x00}));
  EXPECT_EQ(eip(), 0x1000u);
  EXPECT_EQ(bench.word(ESP), 0xABCD0008u);
}

// A CS item of 0 cannot be returned to: the subject gets the general-protection SIGSEGV
// (trap 13, SI_KERNEL) at the instruction, with ESP, EIP and CS as they were.
TEST_F(FarTransfers, AFarReturnToANullSelectorFaults) {
  for (const Bytes& bytes : {Bytes{0xCB}, Bytes{0x66, 0xCB}, Bytes{0xCA, 0x04, 0x00}}) {
    RecordingMechanism mechanism(false);
    bench.setWord(REG_CS, 0x23);
    const std::uint32_t sp = STACK + 0x800;
    bench.setWord(ESP, sp);
    put32(sp, 0x1000);
    put32(sp + 4, 0xFFFF0000);  // a 32-bit item whose selector half is 0
    put16(sp + 2, 0);
    std::vector<std::uint32_t> before = bench.snapshot();
    ASSERT_FALSE(run(bytes));
    ASSERT_EQ(mechanism.raised.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(mechanism.raised[0].record()->si_signo), 0x0D00000Bu);
    EXPECT_EQ(mechanism.raised[0].record()->si_code, 128);
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(eip(), CODE);
  }
}

// Both items are read before ESP is written: a CS item on an unmapped page faults with
// ESP unchanged.
TEST_F(FarTransfers, AFaultOnTheCsItemLeavesEspUnchanged) {
  bench.setWord(ESP, STACK_TOP - 4);
  bench.setWord(REG_CS, 0x23);
  put32(STACK_TOP - 4, 0x1000);
  FaultRecord fault = runCatching({0xCB});
  EXPECT_TRUE(fault.faulted);
  EXPECT_EQ(bench.word(ESP), STACK_TOP - 4);
  EXPECT_EQ(eip(), CODE);
  EXPECT_EQ(bench.word(REG_CS), 0x23u);
}

// A far CALL whose second item faults leaves ESP, CS and EIP as they were.
TEST_F(FarTransfers, AFaultOnTheSecondPushLeavesEspUnchanged) {
  bench.mapSubjectPages(STACK - 0x1000, 1, PROT_READ);
  bench.setWord(ESP, STACK + 4);
  bench.setWord(REG_CS, 0x73);
  FaultRecord fault = runCatching({0x9A, 0x78, 0x56, 0x34, 0x12, 0x23, 0x00});
  EXPECT_TRUE(fault.faulted);
  EXPECT_EQ(bench.word(ESP), STACK + 4);
  EXPECT_EQ(eip(), CODE);
  EXPECT_EQ(bench.word(REG_CS), 0x73u);
}

// Into a 16-bit code segment of the LDT and back: the tag follows the descriptor, the
// interpreter fetches from the new base, and 16-bit code runs through instance A.
TEST_F(FarTransfers, AFarCallIntoASixteenBitSegmentAndBack) {
  const std::uint32_t base = CODE + 0x8000;
  setLdtEntry(2, base, 0xFFFF, 0);  // seg_32bit 0
  const std::uint32_t selector = (2 << 3) | 4 | 3;
  const std::uint32_t sp = STACK + 0x800;
  bench.setWord(ESP, sp);
  ASSERT_FALSE(run({0x9A, 0x00, 0x01, 0x00, 0x00, static_cast<std::uint8_t>(selector), 0x00}));
  EXPECT_NE(tag() & X86CompatibilityTag::CODE16, 0u);
  EXPECT_NE(tag() & X86CompatibilityTag::CS_BASE, 0u);
  EXPECT_EQ(interpreter()->codeSegmentBase, base);
  EXPECT_EQ(eip(), 0x100u);
  EXPECT_EQ(bench.word(REG_CS), selector);
  // 40 in 16-bit code is INC AX: the upper half of EAX stays.
  bench.setWord(EAX, 0x1234FFFF);
  ASSERT_FALSE(run({0x40}, base + 0x100));
  EXPECT_EQ(bench.word(EAX), 0x12340000u);
  EXPECT_EQ(eip(), 0x101u);
  EXPECT_EQ(bench.word(ESP), sp - 8);
  ASSERT_FALSE(run({0x66, 0xCB}, base + 0x101));
  EXPECT_EQ(tag() & (X86CompatibilityTag::CODE16 | X86CompatibilityTag::CS_BASE), 0u);
  EXPECT_EQ(bench.word(REG_CS), 0x23u);
  EXPECT_EQ(eip(), CODE + 7);
  EXPECT_EQ(bench.word(ESP), sp);
  EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
}

class ProcedureFrames : public SingleInstruction {};

TEST_F(ProcedureFrames, EnterBuildsTheFrame) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::uint32_t> copied;  // frame pointers copied from old EBP - 4, - 8, ...
  } cases[] = {
      {"ENTER 16, 0", {0xC8, 0x10, 0x00, 0x00}, {}},
      {"ENTER 8, 1", {0xC8, 0x08, 0x00, 0x01}, {}},
      {"ENTER 0, 3", {0xC8, 0x00, 0x00, 0x03}, {0xE1E1E1E1, 0xE2E2E2E2}},
      {"ENTER 4, 33", {0xC8, 0x04, 0x00, 0x21}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t sp = STACK + 0x800, ebp = STACK + 0x900;
    bench.setWord(ESP, sp);
    bench.setWord(EBP, ebp);
    put32(ebp - 4, 0xE1E1E1E1);
    put32(ebp - 8, 0xE2E2E2E2);
    std::uint32_t size = c.bytes[1];
    bool nested = c.bytes[3] % 32 != 0;
    ASSERT_FALSE(run(c.bytes));
    const std::uint32_t frame = sp - 4;
    EXPECT_EQ(get32(frame), ebp);
    for (std::size_t i = 0; i < c.copied.size(); ++i) {
      EXPECT_EQ(get32(frame - 4 * (i + 1)), c.copied[i]);
    }
    std::uint32_t pushes = nested ? static_cast<std::uint32_t>(c.copied.size()) + 1 : 0;
    if (nested) {
      EXPECT_EQ(get32(frame - 4 * pushes), frame);
    }
    EXPECT_EQ(bench.word(EBP), frame);
    EXPECT_EQ(bench.word(ESP), frame - 4 * pushes - size);
    EXPECT_EQ(eip(), CODE + 4);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 0);
  }
}

TEST_F(ProcedureFrames, LeaveKeepsTheUpperHalvesItMustKeep) {
  // 16-bit stack: SP takes BP, the upper half of ESP stays.
  tag() = X86CompatibilityTag::STACK16 | X86CompatibilityTag::SS_BASE;
  bench.setWord(REG_SS_BASE, STACK);
  bench.setWord(ESP, 0xABCD0010);
  bench.setWord(EBP, 0x12340100);
  put32(STACK + 0x100, 0x55667788);
  ASSERT_FALSE(run({0xC9}));
  EXPECT_EQ(bench.word(EBP), 0x55667788u);
  EXPECT_EQ(bench.word(ESP), 0xABCD0104u);
  // 16-bit operand size: the upper half of EBP stays.
  tag() = 0;
  bench.setWord(EBP, STACK + 0x100);
  put16(STACK + 0x100, 0x9999);
  ASSERT_FALSE(run({0x66, 0xC9}));
  EXPECT_EQ(bench.word(EBP), ((STACK + 0x100) & 0xFFFF0000) | 0x9999);
  EXPECT_EQ(bench.word(ESP), STACK + 0x102);
  EXPECT_EQ(eip(), CODE + 2);
  EXPECT_EQ(interpreter()->endOfBlockFlag, 0);
}

// A LEAVE whose pop faults leaves ESP and EBP as they were, as x86 does.
TEST_F(ProcedureFrames, AFaultingLeaveChangesNothing) {
  for (const Bytes& bytes : {Bytes{0xC9}, Bytes{0x66, 0xC9}}) {
    bench.setWord(ESP, STACK + 0x800);
    bench.setWord(EBP, STACK_TOP - 1);
    FaultRecord fault = runCatching(bytes);
    EXPECT_TRUE(fault.faulted);
    EXPECT_EQ(bench.word(ESP), STACK + 0x800);
    EXPECT_EQ(bench.word(EBP), STACK_TOP - 1);
    EXPECT_EQ(eip(), CODE);
  }
}

// A nested ENTER writes every item before EBP and ESP: a later item's store, or the read
// of a frame pointer it copies, that faults leaves both as they were, so that the
// instruction runs again from its start.
TEST_F(ProcedureFrames, AFaultingEnterChangesNothing) {
  bench.mapSubjectPages(STACK - 0x1000, 1, PROT_READ);
  struct Case {
    const char* name;
    std::uint32_t esp, ebp;
  } cases[] = {
      {"the copied frame pointer's store", STACK + 4, STACK + 0x900},
      {"the new frame pointer's store", STACK + 8, STACK + 0x900},
      {"the read of a frame pointer to copy", STACK + 0x800, STACK_TOP + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.setWord(ESP, c.esp);
    bench.setWord(EBP, c.ebp);
    FaultRecord fault = runCatching({0xC8, 0x10, 0x00, 0x02});  // ENTER 16, 2
    EXPECT_TRUE(fault.faulted);
    EXPECT_EQ(bench.word(ESP), c.esp);
    EXPECT_EQ(bench.word(EBP), c.ebp);
    EXPECT_EQ(eip(), CODE);
  }
}

class ConditionalMoves : public SingleInstruction {};

// A memory source is read whatever the condition: an unmapped one faults either way,
// with the destination and EIP untouched.
TEST_F(ConditionalMoves, AFaultingSourceFaultsWhateverTheCondition) {
  for (std::uint32_t zf : {0u, 1u}) {
    bench.setWord(REG_ZF, zf);
    bench.setWord(EAX, 0x11111111);
    bench.setWord(EDI, DATA_END);
    FaultRecord fault = runCatching({0x0F, 0x44, 0x07});  // CMOVE EAX, [EDI]
    EXPECT_TRUE(fault.faulted) << zf;
    EXPECT_EQ(bench.word(EAX), 0x11111111u);
    EXPECT_EQ(eip(), CODE);
  }
}

TEST_F(ConditionalMoves, SixteenBitFormsKeepTheUpperHalf) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t cf, zf;
    std::uint32_t eax;
  } cases[] = {
      {"CMOVA AX, BX", {0x66, 0x0F, 0x47, 0xC3}, 0, 0, 0x11112222},
      {"CMOVA AX, BX with ZF", {0x66, 0x0F, 0x47, 0xC3}, 0, 1, 0x11111111},
      {"CMOVNE EAX, EBX with ZF", {0x0F, 0x45, 0xC3}, 0, 1, 0x11111111},
      {"CMOVB AX, [EDI]", {0x66, 0x0F, 0x42, 0x07}, 1, 0, 0x11113333},
      {"FS: CMOVB EAX, [EDI]", {0x64, 0x0F, 0x42, 0x07}, 1, 0, 0x44444444},
      {"F3 CMOVB EAX, [EDI]", {0xF3, 0x0F, 0x42, 0x07}, 1, 0, 0x33333333},
      {"CMOVB EAX, EAX", {0x0F, 0x42, 0xC0}, 1, 0, 0x11111111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setFlags(0, 0, c.zf, 0, 0, c.cf);
    bench.setWord(EAX, 0x11111111);
    bench.setWord(EBX, 0x22222222);
    bench.setWord(EDI, DATA);
    put32(DATA, 0x33333333);
    useSegmentBase(X86_FS, 0x10);
    put32(DATA + 0x10, 0x44444444);
    ASSERT_FALSE(run(c.bytes));
    EXPECT_EQ(bench.word(EAX), c.eax);
    EXPECT_EQ(eip(), CODE + static_cast<std::uint32_t>(c.bytes.size()));
    EXPECT_EQ(interpreter()->endOfBlockFlag, 0);
  }
}

}  // namespace
}  // namespace singleinstruction
