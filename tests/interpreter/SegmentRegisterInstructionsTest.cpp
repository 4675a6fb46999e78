// MOV to and from segment registers, PUSH and POP of them, the far-pointer loads and the
// descriptor queries LAR, VERR and VERW, run one instruction at a time through the
// interpreter's decoder instances and delegate on the bench, against descriptor tables of
// the test's own.
#include <sys/mman.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SingleInstruction.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

namespace segmentRegisterInstructionsTest {

using interpbench::Bench;
using interpbench::FaultRecord;
using interpbench::RaisedSignal;
using interpbench::RecordingMechanism;
using interpbench::Scoped;
using namespace singleinstruction;

namespace {

constexpr std::uint32_t GUARD = DATA_END;  // PROT_NONE
constexpr std::uint32_t ZF = REG_ZF;
constexpr std::uint32_t ES = REG_ES, SS = REG_SS, DS = REG_DS, FS = REG_FS, GS = REG_GS;
constexpr std::uint32_t BASE = REG_ES_BASE - REG_ES, LIMIT = REG_ES_LIMIT - REG_ES;  // from a selector word

// user_desc flag bits.
constexpr std::uint32_t SEG_32BIT = 1, CODE_CONTENTS = 2 << 1, READ_EXEC_ONLY = 8, LIMIT_IN_PAGES = 16,
                        NOT_PRESENT = 32, USEABLE = 64;

constexpr std::uint64_t STACK16 = X86CompatibilityTag::STACK16;
constexpr std::uint64_t DS_BASE_BIT = X86CompatibilityTag::DS_BASE;

// One instruction at a time, in both register byte orders, against a GDT with the flat
// selectors 0x23 and 0x2B, 0x33 (based at 0x123000, 32-bit) and 0x3B (16-bit).
class SegmentRegisterInstructions : public SingleInstruction, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  SegmentRegisterInstructions() : order(&swapMode, GetParam()) {
    writeStartWords();
    std::memset(bench.context->gdt, 0, sizeof bench.context->gdt);
    setGdtEntry(4, 0, 0xFFFFF, SEG_32BIT | CODE_CONTENTS | LIMIT_IN_PAGES);
    setGdtEntry(5, 0, 0xFFFFF, SEG_32BIT | LIMIT_IN_PAGES);
    setGdtEntry(6, 0x00123000, 0xFFF, SEG_32BIT);
    setGdtEntry(7, 0x00200000, 0xFFFF, 0);
  }

  void setGdtEntry(std::uint32_t index, std::uint32_t base, std::uint32_t limit, std::uint32_t flags) {
    Bench::setDescriptor(bench.context->gdt[index], index, base, limit, flags);
  }
  // The instruction at CODE ran to its end.
  bool completed(const std::vector<std::uint8_t>& bytes) {
    FaultRecord fault = runAtCode(bytes);
    return !fault.faulted && interpreter()->stopFlag == 0 && eip() == CODE + bytes.size();
  }
  FaultRecord runAtCode(const std::vector<std::uint8_t>& bytes) {
    interpreter()->stopFlag = 0;
    bench.state()->eip = CODE;
    return runCatching(bytes);
  }
  static std::uint64_t little(std::uint32_t at, std::uint32_t bytes) { return get(at, bytes); }

  Scoped<std::uint32_t> order;
};

TEST_P(SegmentRegisterInstructions, MovToASegmentRegisterLoadsSelectorBaseLimitAndTag) {
  // A null selector: base and limit 0, the tag as it was.
  bench.setWord(DS + BASE, 0x1234);
  bench.setWord(DS + LIMIT, 0x5678);
  tag() = DS_BASE_BIT;
  bench.setWord(EAX, 0xFFFF0000);
  EXPECT_TRUE(completed({0x8E, 0xD8}));  // MOV DS,AX
  EXPECT_EQ(bench.word(DS), 0u);
  EXPECT_EQ(bench.word(DS + BASE), 0u);
  EXPECT_EQ(bench.word(DS + LIMIT), 0u);
  EXPECT_EQ(tag(), DS_BASE_BIT);

  // The flat data selector clears the DS base bit; another sets it. The upper half of the
  // source is not part of the selector.
  bench.setWord(EAX, 0xFFFF002B);
  EXPECT_TRUE(completed({0x8E, 0xD8}));
  EXPECT_EQ(bench.word(DS), 0x2Bu);
  EXPECT_EQ(bench.word(DS + LIMIT), 0xFFFFFFFFu);
  EXPECT_EQ(tag(), 0u);
  bench.setWord(EAX, 0x33);
  EXPECT_TRUE(completed({0x8E, 0xD8}));
  EXPECT_EQ(bench.word(DS + BASE), 0x00123000u);
  EXPECT_EQ(bench.word(DS + LIMIT), 0xFFFu);
  EXPECT_EQ(tag(), DS_BASE_BIT);

  // From memory, with an override: ES from [EBX] in the CS segment.
  put(DATA + 8, 0x0033, 2);
  bench.setWord(EBX, DATA + 8);
  EXPECT_TRUE(completed({0x2E, 0x8E, 0x03}));  // MOV ES,CS:[EBX]
  EXPECT_EQ(bench.word(ES), 0x33u);
  EXPECT_EQ(bench.word(ES + BASE), 0x00123000u);

  // SS with a 16-bit descriptor makes the stack 16-bit.
  bench.setWord(EAX, 0x3B);
  EXPECT_TRUE(completed({0x8E, 0xD0}));  // MOV SS,AX
  EXPECT_EQ(bench.word(SS), 0x3Bu);
  EXPECT_EQ(tag() & STACK16, STACK16);
}

TEST_P(SegmentRegisterInstructions, MovFromASegmentRegister) {
  bench.setWord(DS, 0x2B);
  // Memory always takes two bytes.
  put(DATA, 0xEEEEEEEE, 4);
  bench.setWord(EBX, DATA);
  EXPECT_TRUE(completed({0x8C, 0x1B}));  // MOV [EBX],DS
  EXPECT_EQ(little(DATA, 4), 0xEEEE002Bu);
  put(DATA, 0xEEEEEEEE, 4);
  EXPECT_TRUE(completed({0x66, 0x8C, 0x1B}));
  EXPECT_EQ(little(DATA, 4), 0xEEEE002Bu);
  // A register: whole and zero-extended at 32 bits, its low half at 16.
  bench.setWord(EAX, 0xFFFFFFFF);
  EXPECT_TRUE(completed({0x8C, 0xD8}));  // MOV EAX,DS
  EXPECT_EQ(bench.word(EAX), 0x2Bu);
  bench.setWord(EAX, 0xFFFFFFFF);
  EXPECT_TRUE(completed({0x66, 0x8C, 0xD8}));  // MOV AX,DS
  EXPECT_EQ(bench.word(EAX), 0xFFFF002Bu);
}

// Segment register numbers 6 and 7 name none, MOV cannot load CS and a far pointer cannot
// come from a register: SIGILL with trap 6 and ILL_ILLOPN at the instruction, nothing
// written, and the instruction is met again when the delivery returns. A memory source
// is not read.
TEST_P(SegmentRegisterInstructions, InvalidSegmentFormsAreInvalidOpcodes) {
  const std::vector<std::uint8_t> codes[] = {
      {0x8E, 0xF0}, {0x8E, 0xF8},       {0x8C, 0xF0},       {0x8C, 0xF8},       {0x8E, 0x33},
      {0x8C, 0x3B}, {0x8E, 0xC8},       {0x66, 0x8E, 0x0B}, {0xC5, 0xC0},       {0xC4, 0xC0},
      {0x0F, 0xB2, 0xC0}, {0x0F, 0xB4, 0xC0}, {0x66, 0x0F, 0xB5, 0xC0}};
  for (const std::vector<std::uint8_t>& code : codes) {
    SCOPED_TRACE(::testing::Message() << std::hex << unsigned(code[0]) << " " << unsigned(code[1]) << " "
                                      << unsigned(code.back()));
    RecordingMechanism mechanism(false);
    bench.setWord(EBX, GUARD);
    std::uint64_t tagBefore = tag();
    std::vector<std::uint32_t> before = bench.snapshot();
    FaultRecord fault = runAtCode(code);
    EXPECT_FALSE(fault.faulted);
    ASSERT_EQ(mechanism.raised.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(mechanism.raised[0].record()->si_signo), (6u << 24) | SIGILL);
    EXPECT_EQ(mechanism.raised[0].record()->si_code, 2);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(mechanism.raised[0].record()->si_addr), CODE);
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(tag(), tagBefore);
  }
}

TEST_P(SegmentRegisterInstructions, PushAndPopOfSegmentRegisters) {
  std::memset(Bench::host(STACK), 0xEE, 0x1000);
  bench.setWord(FS, 0x33);
  bench.setWord(ESP, STACK + 0x800);
  EXPECT_TRUE(completed({0x0F, 0xA0}));  // PUSH FS: four bytes, upper half zero
  EXPECT_EQ(bench.word(ESP), STACK + 0x7FC);
  EXPECT_EQ(little(STACK + 0x7FC, 4), 0x33u);
  EXPECT_TRUE(completed({0x66, 0x0F, 0xA8}));  // PUSH GS at 16 bits: two bytes
  EXPECT_EQ(bench.word(ESP), STACK + 0x7FA);
  EXPECT_EQ(little(STACK + 0x7F8, 4), 0x0000EEEEu);

  // POP DS: four bytes, or two; only the low 16 bits count as the selector.
  put(STACK + 0x700, 0xFFFF002B, 4);
  bench.setWord(ESP, STACK + 0x700);
  tag() = DS_BASE_BIT;
  EXPECT_TRUE(completed({0x1F}));
  EXPECT_EQ(bench.word(ESP), STACK + 0x704);
  EXPECT_EQ(bench.word(DS), 0x2Bu);
  EXPECT_EQ(tag(), 0u);
  bench.setWord(ESP, STACK + 0x700);
  EXPECT_TRUE(completed({0x66, 0x1F}));
  EXPECT_EQ(bench.word(ESP), STACK + 0x702);

  // A 16-bit stack changes SP only.
  tag() = STACK16;
  bench.setWord(ESP, 0xABCD0000 | ((STACK + 0x700) & 0xFFFF));
  bench.setWord(SS + BASE, STACK & 0xFFFF0000);
  tag() |= X86CompatibilityTag::SS_BASE;
  EXPECT_TRUE(completed({0x07}));  // POP ES
  EXPECT_EQ(bench.word(ESP), 0xABCD0000 | ((STACK + 0x704) & 0xFFFF));
  bench.setWord(SS + BASE, 0);
  tag() = 0;

  // POP SS of a 16-bit descriptor: the stack becomes 16-bit, but this POP is the old
  // stack's and writes the whole ESP (the pop crosses a 64 KiB boundary, which SP alone
  // would not show); with the 66 prefix it moves ESP by two bytes.
  put(STACK_TOP - 4, 0x3B, 4);
  bench.setWord(ESP, STACK_TOP - 4);
  EXPECT_TRUE(completed({0x17}));
  EXPECT_EQ(bench.word(SS), 0x3Bu);
  EXPECT_EQ(tag() & STACK16, STACK16);
  EXPECT_EQ(bench.word(ESP), STACK_TOP);
  tag() = 0;
  put(STACK_TOP - 2, 0x3B, 2);
  bench.setWord(ESP, STACK_TOP - 2);
  EXPECT_TRUE(completed({0x66, 0x17}));
  EXPECT_EQ(tag() & STACK16, STACK16);
  EXPECT_EQ(bench.word(ESP), STACK_TOP);
  // From a 16-bit stack, a POP SS of a 32-bit descriptor writes SP only.
  bench.setWord(ESP, 0xABCD0000 | ((STACK + 0x500) & 0xFFFF));
  bench.setWord(SS + BASE, STACK & 0xFFFF0000);
  tag() = STACK16 | X86CompatibilityTag::SS_BASE;
  put(STACK + 0x500, 0x33, 4);
  EXPECT_TRUE(completed({0x17}));
  EXPECT_EQ(tag() & STACK16, 0u);
  EXPECT_EQ(bench.word(ESP), 0xABCD0000 | ((STACK + 0x504) & 0xFFFF));
  // POP SS of the flat selector: a 32-bit stack with base 0, whatever its descriptor says.
  setGdtEntry(5, 0x1000, 0xFFFF, 0);
  tag() = X86CompatibilityTag::SS_BASE;
  bench.setWord(SS + BASE, 0);
  put(STACK + 0x600, 0x2B, 4);
  bench.setWord(ESP, STACK + 0x600);
  EXPECT_TRUE(completed({0x66, 0x17}));
  EXPECT_EQ(tag() & (STACK16 | X86CompatibilityTag::SS_BASE), 0u);
  EXPECT_EQ(bench.word(ESP), STACK + 0x602);
}

// A selector the platform refuses (here GDT entry 9, never written) raises SIGSEGV from
// the kernel at the instruction, and MOV, POP and the far-pointer loads change nothing:
// no register, ESP, tag or EIP.
TEST_P(SegmentRegisterInstructions, ARefusedLoadChangesNothing) {
  constexpr std::uint32_t REFUSED = 0x4B;
  const std::vector<std::uint8_t> codes[] = {
      {0x8E, 0xD8}, {0x8E, 0xD0}, {0x8E, 0x03}, {0x1F}, {0x66, 0x0F, 0xA9}, {0xC4, 0x03}, {0x66, 0x0F, 0xB2, 0x03}};
  for (const std::vector<std::uint8_t>& code : codes) {
    SCOPED_TRACE(::testing::Message() << std::hex << unsigned(code[0]) << " " << unsigned(code.back()));
    RecordingMechanism mechanism(false);
    bench.setWord(EAX, REFUSED);
    bench.setWord(EBX, DATA + 0x100);
    bench.setWord(ESP, STACK + 0x800);
    put(DATA + 0x100, REFUSED, 2);
    put(DATA + 0x102, REFUSED, 2);
    put(DATA + 0x104, REFUSED, 2);
    put(STACK + 0x800, REFUSED, 4);
    std::uint64_t tagBefore = tag();
    std::vector<std::uint32_t> before = bench.snapshot();
    FaultRecord fault = runAtCode(code);
    EXPECT_FALSE(fault.faulted);
    ASSERT_EQ(mechanism.raised.size(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(mechanism.raised[0].record()->si_signo), (13u << 24) | SIGSEGV);
    EXPECT_EQ(mechanism.raised[0].record()->si_code, 128);
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(tag(), tagBefore);
  }
}

TEST_P(SegmentRegisterInstructions, FarPointerLoads) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> code;
    std::uint32_t segment;  // selector word
    std::uint32_t offsetBytes;
    std::uint32_t registerAfter;
  } cases[] = {
      {"LDS EAX,[EBX]", {0xC5, 0x03}, DS, 4, 0x89ABCDEF},
      {"LES EAX,[EBX]", {0xC4, 0x03}, ES, 4, 0x89ABCDEF},
      {"LSS AX,[EBX]", {0x66, 0x0F, 0xB2, 0x03}, SS, 2, 0x5555CDEF},
      {"LFS EAX,[EBX]", {0x0F, 0xB4, 0x03}, FS, 4, 0x89ABCDEF},
      {"LGS AX,[EBX]", {0x66, 0x0F, 0xB5, 0x03}, GS, 2, 0x5555CDEF},
      {"LDS EAX,GS:[EBX]", {0x65, 0xC5, 0x03}, DS, 4, 0x89ABCDEF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint32_t at = c.code[0] == 0x65 ? DATA + 0x100 + 0x40 : DATA + 0x100;
    tag() = 0;  // DS flat again after LDS
    bench.setWord(GS + BASE, 0x40);
    put(at, 0x89ABCDEF, 4);
    put(at + c.offsetBytes, 0x0033, 2);
    bench.setWord(EBX, DATA + 0x100);
    bench.setWord(EAX, 0x55555555);
    bench.setWord(c.segment, 0);
    EXPECT_TRUE(completed(c.code));
    EXPECT_EQ(bench.word(EAX), c.registerAfter);
    EXPECT_EQ(bench.word(c.segment), 0x33u);
    EXPECT_EQ(bench.word(c.segment + BASE), 0x00123000u);
  }

  // The selector lies on an unmapped page: the fault comes before any write.
  bench.setWord(EAX, 1);
  put(GUARD - 4, 0x11111111, 4);
  bench.setWord(EBX, GUARD - 4);
  bench.setWord(DS, 0x2B);
  FaultRecord fault = runAtCode({0xC5, 0x03});
  EXPECT_TRUE(fault.faulted);
  EXPECT_EQ(bench.word(EAX), 1u);
  EXPECT_EQ(bench.word(DS), 0x2Bu);
}

// LAR, VERR and VERW against entries of both tables. Each row: selector, the rights LAR
// finds (or none), and whether the segment may be read and written.
TEST_P(SegmentRegisterInstructions, DescriptorQueries) {
  setGdtEntry(12, 0, 0xFFFFF, SEG_32BIT | CODE_CONTENTS | READ_EXEC_ONLY | LIMIT_IN_PAGES);
  setGdtEntry(14, 0, 0, CODE_CONTENTS);
  setGdtEntry(15, 0, 0, READ_EXEC_ONLY);
  setGdtEntry(16, 0, 0, NOT_PRESENT | USEABLE);
  setLdtEntry(8191, 0, 0, READ_EXEC_ONLY);
  struct Case {
    std::string name;
    std::uint32_t selector;
    bool found;
    std::uint32_t rights;
    bool readable, writable;
  } cases[] = {
      {"execute-only code", 0x63, true, 0x00C0F800, false, false},
      {"all-zero entry", 0x6B, true, 0x0000F200, true, true},
      {"readable code", 0x73, true, 0x0000FA00, true, false},
      {"read-only data", 0x7B, true, 0x0000F000, true, false},
      {"not present, useable", 0x83, true, 0x00107200, true, true},
      {"last LDT entry", 0xFFFF, true, 0x0000F000, true, false},
      {"GDT index 32", 0x103, false, 0, false, false},
      {"null selector", 0, false, 0, false, false},
      {"null selector with an RPL", 3, false, 0, false, false},
      {"null selector with another RPL", 1, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bench.setWord(ECX, 0xABCD0000 | c.selector);
    // LAR EAX,CX and LAR AX,CX.
    bench.setWord(EAX, 0x12345678);
    bench.setWord(ZF, 2);
    EXPECT_TRUE(completed({0x0F, 0x02, 0xC1}));
    EXPECT_EQ(bench.word(EAX), c.found ? c.rights : 0x12345678);
    EXPECT_EQ(bench.word(ZF), c.found ? 1u : 0u);
    bench.setWord(EAX, 0x12345678);
    EXPECT_TRUE(completed({0x66, 0x0F, 0x02, 0xC1}));
    EXPECT_EQ(bench.word(EAX), c.found ? (0x12340000 | (c.rights & 0xFFFF)) : 0x12345678);
    // VERR CX and VERW CX.
    bench.setWord(ZF, 2);
    EXPECT_TRUE(completed({0x0F, 0x00, 0xE1}));
    EXPECT_EQ(bench.word(ZF), c.readable ? 1u : 0u);
    bench.setWord(ZF, 2);
    EXPECT_TRUE(completed({0x0F, 0x00, 0xE9}));
    EXPECT_EQ(bench.word(ZF), c.writable ? 1u : 0u);
  }

  // A memory selector is two bytes at either operand size: at the end of a page it reads
  // no further, for LAR and for LSL.
  put(GUARD - 2, 0x006B, 2);
  bench.setWord(EBX, GUARD - 2);
  EXPECT_TRUE(completed({0x0F, 0x02, 0x03}));  // LAR EAX,[EBX]
  EXPECT_EQ(bench.word(EAX), 0xF200u);
  EXPECT_TRUE(completed({0x0F, 0x03, 0x03}));  // LSL EAX,[EBX]
  EXPECT_EQ(bench.word(EAX), 0u);
  EXPECT_TRUE(completed({0x0F, 0x00, 0x23}));  // VERR [EBX]
  EXPECT_EQ(bench.word(ZF), 1u);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, SegmentRegisterInstructions,
                         ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

}  // namespace

}  // namespace segmentRegisterInstructionsTest
