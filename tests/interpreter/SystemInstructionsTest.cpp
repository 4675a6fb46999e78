// The interrupt, trap and kernel-only instructions, IRET, and the raising of subject
// signals, run one instruction at a time through the interpreter's own decoder instances
// and delegate, with the bench's recording exception mechanism and system-call double.
#include <sys/mman.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace systemInstructionsTest {

using interpbench::Bench;
using interpbench::FaultRecord;
using interpbench::RaisedSignal;
using interpbench::RecordingMechanism;
using interpbench::SyscallDouble;

namespace {

constexpr std::uint32_t CODE = 0x24000000;
constexpr std::uint32_t STACK = 0x24100000;   // one page
constexpr std::uint32_t GUARD = STACK + 0x1000;  // PROT_NONE
constexpr std::uint32_t DATA = 0x24200000;

constexpr std::uint32_t EAX = 0, ECX = 1, ESP = 4, ESI = 6, EDI = 7;
constexpr std::uint32_t OF = REG_OF, SF = REG_SF, ZF = REG_ZF, CF = REG_CF, AC = REG_AC, ID = REG_ID;
constexpr std::uint32_t CS = REG_CS, CS_BASE = REG_CS_BASE, CS_LIMIT = REG_CS_LIMIT, SS_BASE = REG_SS_BASE;
constexpr std::uint32_t TEMP1 = REG_TEMP1, EIP_WORD = REG_EIP, TAG_HIGH = REG_COMPTAG1, TAG_LOW = REG_COMPTAG2;

typedef X86NInstruction<InstructionFetchBuffer> Record;

std::uint32_t signo(const RaisedSignal& raised) { return static_cast<std::uint32_t>(raised.record()->si_signo); }
std::uint64_t address(const RaisedSignal& raised) {
  return reinterpret_cast<std::uintptr_t>(raised.record()->si_addr);
}

class SystemInstructions : public ::testing::Test {
 protected:
  SystemInstructions() {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(STACK, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(GUARD, 1, PROT_NONE);
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
    writeRegister64(bench.context->registers, REG_GDTR, reinterpret_cast<std::uint64_t>(bench.context->gdt));
    writeRegister64(bench.context->registers, REG_LDTR, reinterpret_cast<std::uint64_t>(ldt.data()));
  }

  X86VoskInterpreter* interpreter() { return bench.interpreter; }
  std::uint32_t eip() { return bench.state()->eip; }

  // Runs the instruction at `at` under the current tag; true when it left through the run
  // loop's restart point (a delivered signal, an exit), the state in `restartedAt`.
  bool run(const std::vector<std::uint8_t>& bytes, std::uint32_t at = CODE) {
    return bench.runInstruction(bytes, at, &record, &restartedAt);
  }

  // A code segment based at `base`: the tag marks it, word 70 holds it, EIPs are relative.
  void useCodeBase(std::uint32_t base) {
    interpreter()->runningTag |= X86CompatibilityTag::CS_BASE;
    interpreter()->codeSegmentBase = base;
    bench.setWord(CS_BASE, base);
  }

  void setGdtEntry(std::uint32_t index, std::uint32_t base, std::uint32_t limit, std::uint32_t flags) {
    Bench::setDescriptor(bench.context->gdt[index], index, base, limit, flags);
  }
  void setLdtEntry(std::uint32_t index, std::uint32_t base, std::uint32_t limit, std::uint32_t flags) {
    Bench::setDescriptor(&ldt[4 * index], index, base, limit, flags);
  }

  // Stack items, little-endian.
  static void put(std::uint32_t at, std::uint32_t value, std::uint32_t bytes) {
    for (std::uint32_t i = 0; i < bytes; ++i) Bench::host(at)[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  static void put32(std::uint32_t at, std::uint32_t value) { put(at, value, 4); }
  static void put16(std::uint32_t at, std::uint32_t value) { put(at, value, 2); }

  Bench bench;
  std::vector<std::uint32_t> ldt = std::vector<std::uint32_t>(4 * 8192, 0);
  Record* record = nullptr;
  SubjectExecutionState restartedAt;
};

// INT 0x80 in 16-bit and 32-bit code: the hand-over words, the call, and the block goes on.
TEST_F(SystemInstructions, IntEightyHandsTheThreadToTheSystemCall) {
  struct Case {
    bool code16;
    std::vector<std::uint8_t> bytes;
    std::uint32_t length;
  } cases[] = {{false, {0xCD, 0x80}, 2}, {false, {0x66, 0xCD, 0x80}, 3},
               {true, {0xCD, 0x80}, 2},  {true, {0x66, 0xCD, 0x80}, 3}};
  for (const Case& c : cases) {
    SyscallDouble calls;
    bench.context->inTranslator = 0;
    std::uint64_t tag = X86CompatibilityTag::F80 | X86CompatibilityTag::FSTSW_PENDING |
                        (c.code16 ? X86CompatibilityTag::CODE16 : 0);
    interpreter()->runningTag = tag;
    bench.setWord(EAX, 174);  // rt_sigaction: 0
    EXPECT_FALSE(run(c.bytes)) << c.code16 << c.length;
    EXPECT_EQ(calls.numbers, std::vector<std::uint32_t>{174});
    EXPECT_EQ(eip(), CODE + c.length);
    EXPECT_EQ(bench.word(TEMP1), CODE + c.length);
    EXPECT_EQ(bench.word(EIP_WORD), CODE + c.length);
    EXPECT_EQ(bench.word(TAG_HIGH), static_cast<std::uint32_t>(tag >> 32));
    EXPECT_EQ(bench.word(TAG_LOW), static_cast<std::uint32_t>(tag));
    EXPECT_EQ(bench.context->inTranslator, 1);
    EXPECT_EQ(bench.word(EAX), 0u);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 0);
    EXPECT_EQ(interpreter()->stopFlag, 0);
  }
}

TEST_F(SystemInstructions, OtherInterruptVectorsAreLeftToTheTranslator) {
  SyscallDouble calls;
  RecordingMechanism mechanism(false);
  for (std::uint8_t vector : {0x03, 0x81}) {
    EXPECT_FALSE(run({0xCD, vector}));
    EXPECT_EQ(interpreter()->stopFlag, 1) << int(vector);
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(record->invalid, 0);
  }
  EXPECT_TRUE(calls.numbers.empty());
  EXPECT_TRUE(mechanism.raised.empty());
}

// The system-call double serves what probe programs need and ends the run at exit.
TEST_F(SystemInstructions, TheSystemCallDoubleWritesAndExits) {
  SyscallDouble calls;
  std::memcpy(Bench::host(DATA), "probe\n", 6);
  bench.setWord(EAX, 4);
  bench.setWord(3, 1);
  bench.setWord(ECX, DATA);
  bench.setWord(2, 6);
  EXPECT_FALSE(run({0xCD, 0x80}));
  EXPECT_EQ(calls.output, "probe\n");
  EXPECT_EQ(bench.word(EAX), 6u);
  bench.setWord(EAX, 252);
  bench.setWord(3, 7);
  EXPECT_TRUE(run({0xCD, 0x80}));
  EXPECT_TRUE(calls.exited);
  EXPECT_EQ(calls.exitStatus, 7u);
}

// INT3 and INT1 at a non-zero CS base: the trap's address and the two states are linear.
// INT3's SIGTRAP comes as the kernel's own (SI_KERNEL), INT1's as a breakpoint (TRAP_BRKPT).
TEST_F(SystemInstructions, BreakpointsRaiseATrapAfterTheInstruction) {
  struct Case {
    std::uint8_t opcode;
    std::uint32_t signo;
    std::int32_t code;
  } cases[] = {{0xCC, 0x03000005, 0x80}, {0xF1, 0x01000005, 1}};
  const std::uint32_t base = 0x1000;
  for (const Case& c : cases) {
    RecordingMechanism mechanism(true);
    interpreter()->runningTag = 0;
    useCodeBase(base);
    bench.context->inTranslator = 0;
    ASSERT_TRUE(run({c.opcode}));
    ASSERT_EQ(mechanism.raised.size(), 1u);
    const RaisedSignal& raised = mechanism.raised[0];
    X86CompatibilityTag tag(interpreter()->runningTag);
    EXPECT_EQ(signo(raised), c.signo);
    EXPECT_EQ(raised.record()->si_code, c.code);
    EXPECT_EQ(raised.record()->si_errno, 0);
    EXPECT_EQ(address(raised), CODE + 1);
    EXPECT_EQ(raised.current.address, CODE);
    EXPECT_EQ(raised.current.tag, tag);
    EXPECT_EQ(raised.delivery.address, CODE + 1);
    EXPECT_EQ(raised.delivery.tag, tag);
    EXPECT_EQ(raised.inTranslator, 1);
    EXPECT_EQ(restartedAt.address, CODE + 1);
  }
}

// A trap the mechanism does not deliver (a tracer suppressed it) still goes past the
// breakpoint: met again it would raise again for ever.
TEST_F(SystemInstructions, AReturnedTrapResumesAfterTheBreakpoint) {
  RecordingMechanism mechanism(false);
  EXPECT_FALSE(run({0xCC, 0x90}));
  EXPECT_EQ(eip(), CODE + 1);
  EXPECT_EQ(mechanism.raised.size(), 1u);
}

TEST_F(SystemInstructions, IntoTrapsOnlyOnOverflow) {
  RecordingMechanism mechanism(false);
  bench.setWord(OF, 0);
  EXPECT_FALSE(run({0xCE}));
  EXPECT_EQ(eip(), CODE + 1);
  EXPECT_TRUE(mechanism.raised.empty());

  const std::uint32_t base = 0x2000;
  useCodeBase(base);
  bench.setWord(OF, 1);
  EXPECT_FALSE(run({0x66, 0xCE}));
  ASSERT_EQ(mechanism.raised.size(), 1u);
  const RaisedSignal& raised = mechanism.raised[0];
  EXPECT_EQ(signo(raised), 0x0400000Bu);
  EXPECT_EQ(raised.record()->si_code, 128);
  EXPECT_EQ(address(raised), 0u);
  EXPECT_EQ(raised.current.address, CODE);
  EXPECT_EQ(raised.delivery.address, CODE + 2);
  EXPECT_EQ(eip(), CODE - base + 2);  // advanced once the call returned
}

// Every privileged or kernel-only instruction faults at itself, its operands unread.
TEST_F(SystemInstructions, KernelOnlyInstructionsFaultAtTheInstruction) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t signo;
    int code;
  } cases[] = {
      {{0xF4}, 0x0D00000B, 128},       {{0xFA}, 0x0D00000B, 128},       {{0xFB}, 0x0D00000B, 128},
      {{0x0F, 0x06}, 0x0D00000B, 128}, {{0x0F, 0x08}, 0x0D00000B, 128}, {{0x0F, 0x09}, 0x0D00000B, 128},
      {{0x0F, 0x30}, 0x0D00000B, 128}, {{0x0F, 0x32}, 0x0D00000B, 128}, {{0x0F, 0x33}, 0x0D00000B, 128},
      {{0x0F, 0xAA}, 0x0D00000B, 128}, {{0x6C}, 0x0D00000B, 128},       {{0x66, 0x6D}, 0x0D00000B, 128},
      {{0x6D}, 0x0D00000B, 128},       {{0x6E}, 0x0D00000B, 128},       {{0x66, 0x6F}, 0x0D00000B, 128},
      {{0x6F}, 0x0D00000B, 128},       {{0xF3, 0x6C}, 0x0D00000B, 128}, {{0x2E, 0x6E}, 0x0D00000B, 128},
      {{0x0F, 0x34}, 0x06000004, 2},   {{0x0F, 0x35}, 0x06000004, 2},
  };
  const std::uint32_t base = 0x3000;
  for (const Case& c : cases) {
    RecordingMechanism mechanism(false);
    interpreter()->runningTag = 0;
    useCodeBase(base);
    EXPECT_FALSE(run(c.bytes));
    ASSERT_EQ(mechanism.raised.size(), 1u) << std::hex << int(c.bytes.back());
    const RaisedSignal& raised = mechanism.raised[0];
    EXPECT_EQ(signo(raised), c.signo) << std::hex << int(c.bytes.back());
    EXPECT_EQ(raised.record()->si_code, c.code);
    EXPECT_EQ(address(raised), CODE - base);  // CS-relative
    EXPECT_EQ(eip(), CODE - base);
    EXPECT_EQ(interpreter()->stopFlag, 0);
  }
}

// raiseSubjectFault: the flag first, a zeroed record, {tag, EIP} twice, EIP left alone.
TEST_F(SystemInstructions, AFaultIsRaisedWithAZeroedRecordAtTheInstruction) {
  RecordingMechanism mechanism(false);
  interpreter()->runningTag = X86CompatibilityTag::F80;
  bench.context->inTranslator = 0;
  bench.state()->eip = 0x1234;
  X86VoskInterpreterDelegate::raiseSubjectFault(&interpreter()->delegate, SIGSEGV, 13, 128);
  ASSERT_EQ(mechanism.raised.size(), 1u);
  const RaisedSignal& raised = mechanism.raised[0];
  EXPECT_EQ(raised.inTranslator, 1);
  EXPECT_EQ(raised.record()->si_errno, 0);
  unsigned char tail[128 - 24];
  std::memset(tail, 0, sizeof tail);
  EXPECT_EQ(std::memcmp(raised.info + 24, tail, sizeof tail), 0);  // past signo, errno, code, addr
  EXPECT_EQ(raised.current.address, 0x1234u);
  EXPECT_EQ(raised.delivery.address, 0x1234u);
  EXPECT_EQ(raised.current.tag, X86CompatibilityTag(X86CompatibilityTag::F80));
  EXPECT_EQ(raised.delivery.tag, X86CompatibilityTag(X86CompatibilityTag::F80));
  EXPECT_EQ(bench.state()->eip, 0x1234u);
}

// The string forms fault before touching ESI, EDI, ECX or memory.
TEST_F(SystemInstructions, PortStringsFaultBeforeTheyMove) {
  RecordingMechanism mechanism(false);
  bench.setWord(ESI, DATA);
  bench.setWord(EDI, DATA + 0x100);
  bench.setWord(ECX, 3);
  std::memset(Bench::host(DATA), 0x5A, 0x200);
  std::vector<std::uint8_t> page(Bench::host(DATA), Bench::host(DATA) + 0x1000);
  for (const std::vector<std::uint8_t>& bytes : std::vector<std::vector<std::uint8_t>>{
           {0xF3, 0x6C}, {0xF3, 0x6E}, {0x6D}, {0x6F}}) {
    std::vector<std::uint32_t> before = bench.snapshot();
    EXPECT_FALSE(run(bytes));
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(std::memcmp(page.data(), Bench::host(DATA), page.size()), 0);
  }
  EXPECT_EQ(mechanism.raised.size(), 4u);
}

// IRET: the frame's size by operand size, the flags by the mask, CS reloaded, block ends.
TEST_F(SystemInstructions, IretPopsTheFrameOfItsOperandSize) {
  setGdtEntry(6, 0x100, 0xFFFFF, 1 | (1 << 4));  // selector 0x33: 32-bit, base 0x100, 4 GiB
  const std::uint32_t sp = STACK + 0x800;
  struct Case {
    bool code16;
    std::vector<std::uint8_t> bytes;
    std::uint32_t popped;
  } cases[] = {{false, {0xCF}, 12}, {true, {0x66, 0xCF}, 12}, {false, {0x66, 0xCF}, 6}, {true, {0xCF}, 6}};
  for (const Case& c : cases) {
    interpreter()->runningTag = c.code16 ? X86CompatibilityTag::CODE16 : 0;
    interpreter()->codeSegmentBase = 0;
    bench.setWord(ESP, sp);
    for (std::uint32_t w : {OF, SF, ZF, CF, AC, ID}) bench.setWord(w, 0);
    // Every flag set in the item, TF (8) and IF (9) included.
    std::uint32_t flags = 0xFFFFFFFF & ~(1u << 10);
    if (c.popped == 12) {
      put32(sp, 0x12345678);
      put32(sp + 4, 0xABCD0033);
      put32(sp + 8, flags);
    } else {
      put16(sp, 0x5678);
      put16(sp + 2, 0x0033);
      put16(sp + 4, flags);
    }
    EXPECT_FALSE(run(c.bytes));
    bool wide = c.popped == 12;
    EXPECT_EQ(bench.word(ESP), sp + c.popped) << c.code16 << c.popped;
    EXPECT_EQ(eip(), wide ? 0x12345678u : 0x5678u);
    EXPECT_EQ(bench.word(CS), 0x33u);
    EXPECT_EQ(bench.word(CS_BASE), 0x100u);
    EXPECT_EQ(bench.word(CS_LIMIT), 0xFFFFFFFFu);
    EXPECT_EQ(interpreter()->codeSegmentBase, 0x100u);
    EXPECT_EQ(interpreter()->endOfBlockFlag, 1);
    for (std::uint32_t w : {OF, SF, ZF, CF}) EXPECT_EQ(bench.word(w), 1u) << w;
    EXPECT_EQ(bench.word(AC), wide ? 1u : 0u);
    EXPECT_EQ(bench.word(ID), wide ? 1u : 0u);
  }
}

TEST_F(SystemInstructions, IretOnASixteenBitStackKeepsTheUpperHalfOfEsp) {
  interpreter()->runningTag = X86CompatibilityTag::STACK16 | X86CompatibilityTag::SS_BASE;
  bench.setWord(SS_BASE, STACK);
  bench.setWord(ESP, 0xABCD0100);  // SP 0x100: the items at STACK + 0x100
  put32(STACK + 0x100, 0x1000);
  put32(STACK + 0x104, 0);
  put32(STACK + 0x108, 0x2);
  EXPECT_FALSE(run({0xCF}));
  EXPECT_EQ(bench.word(ESP), 0xABCD010Cu);
  EXPECT_EQ(eip(), 0x1000u);
}

// A CS item of 0 is loaded like any selector: GDT entry 0.
TEST_F(SystemInstructions, IretLoadsANullCodeSelectorFromEntryZero) {
  setGdtEntry(0, 0x40, 0x10, 1);
  bench.setWord(ESP, STACK + 0x100);
  put32(STACK + 0x100, 0x500);
  put32(STACK + 0x104, 0);
  put32(STACK + 0x108, 0x2);
  EXPECT_FALSE(run({0xCF}));
  EXPECT_EQ(bench.word(CS), 0u);
  EXPECT_EQ(bench.word(CS_BASE), 0x40u);
  EXPECT_EQ(interpreter()->codeSegmentBase, 0x40u);
}

// An unreadable EFLAGS item faults with nothing of the IRET done.
TEST_F(SystemInstructions, AFaultingIretChangesNothing) {
  const std::uint32_t sp = GUARD - 8;  // EIP and CS readable, EFLAGS on the guard page
  bench.setWord(ESP, sp);
  bench.setWord(CS, 0x23);
  bench.setWord(ZF, 1);
  put32(sp, 0x1000);
  put32(sp + 4, 0x2B);
  std::vector<std::uint32_t> before = bench.snapshot();
  std::uint64_t tag = interpreter()->runningTag;
  FaultRecord fault = bench.catchFault([&] { run({0xCF}); });
  EXPECT_TRUE(fault.faulted);
  EXPECT_EQ(bench.snapshot(), before);
  EXPECT_EQ(eip(), CODE);
  EXPECT_EQ(interpreter()->runningTag, tag);
  EXPECT_EQ(interpreter()->endOfBlockFlag, 0);
}

// The descriptor lookup, on GDT and LDT entries in the subject's layout.
TEST_F(SystemInstructions, SegmentLookupReadsOnlyTheLimit) {
  setGdtEntry(31, 0xDEAD0000, 0x1234, 0x7F & ~(1 << 4));  // every other flag set
  setGdtEntry(5, 0, 0xFFFFF, 1 << 4);
  setGdtEntry(7, 0, 1, 1 << 4);
  setLdtEntry(8191, 0x1000, 0x55, 1 << 5);
  struct Case {
    std::uint32_t selector;
    bool found;
    std::uint32_t limit;
  } cases[] = {
      {0, false, 0},         {1, false, 0},         {2, false, 0},           {3, false, 0},
      {4, true, 0},          {7, true, 0},          {31 << 3, true, 0x1234}, {(31 << 3) | 3, true, 0x1234},
      {0x100, false, 0},     {0xFFF8, false, 0},    {0xFFFC, true, 0x55},    {5 << 3, true, 0xFFFFFFFF},
      {7 << 3, true, 0x1FFF},
  };
  for (const Case& c : cases) {
    std::uint32_t limit = 0xC0FFEE;
    std::uint32_t found = X86VoskInterpreterDelegate::lookupSegmentDescriptor(&interpreter()->delegate, c.selector,
                                                                             &limit);
    EXPECT_EQ(found, c.found ? 1u : 0u) << std::hex << c.selector;
    EXPECT_EQ(limit, c.found ? c.limit : 0xC0FFEEu) << std::hex << c.selector;
  }
}

// The segment-load check point refuses what the platform refuses, as qemu-i386 running
// tests/programs/segments.c shows it: SIGSEGV for a protection fault, SIGBUS for a
// segment not present, both from the kernel with no address; a permitted load raises
// nothing.
TEST_F(SystemInstructions, SegmentLoadsAreCheckedAsThePlatformChecksThem) {
  constexpr std::uint32_t NOT_PRESENT = 1 << 5, CODE_CONTENTS = 2 << 1, READ_EXEC_ONLY = 1 << 3, EMPTY = 0x28;
  constexpr std::uint32_t SEG_ES = 0, SEG_SS = 2, SEG_DS = 3, SEG_FS = 4;
  std::memset(bench.context->gdt, 0, sizeof bench.context->gdt);
  setGdtEntry(6, 0x1000, 0xFFF, 1);  // a TLS entry taken
  setGdtEntry(7, 0, 0, EMPTY);       // one cleared
  setLdtEntry(0, 0x1000, 0xFFF, 1);
  setLdtEntry(1, 0x1000, 0xFFF, NOT_PRESENT);
  setLdtEntry(2, 0x1000, 0xFFF, CODE_CONTENTS);
  setLdtEntry(3, 0x1000, 0xFFF, CODE_CONTENTS | READ_EXEC_ONLY);
  setLdtEntry(4, 0x1000, 0xFFF, READ_EXEC_ONLY);
  struct Case {
    const char* what;
    std::uint32_t segment;
    std::uint32_t selector;
    std::uint32_t signo;  // 0: permitted
  } cases[] = {
      {"null selector into DS, any RPL", SEG_DS, 0x0003, 0},
      {"null selector into SS", SEG_SS, 0x0000, 0x0D00000B},
      {"flat data selector into SS", SEG_SS, 0x002B, 0},
      {"flat data selector with RPL 0 into ES", SEG_ES, 0x0028, 0},
      {"flat data selector with RPL 0 into SS", SEG_SS, 0x0028, 0x0D00000B},
      {"flat code selector into ES", SEG_ES, 0x0023, 0},
      {"flat code selector into SS", SEG_SS, 0x0023, 0x0D00000B},
      {"only the low 16 bits count", SEG_ES, 0xFFFF002B, 0},
      {"kernel entry", SEG_DS, 0x0018, 0x0D00000B},
      {"taken TLS entry", SEG_FS, 0x0033, 0},
      {"cleared TLS entry", SEG_FS, 0x003B, 0x0D00000B},
      {"GDT entry never written", SEG_FS, 0x0043, 0x0D00000B},
      {"beyond the GDT", SEG_FS, 0x1234, 0x0D00000B},
      {"LDT data", SEG_SS, 0x0007, 0},
      {"LDT data with RPL 2 into SS", SEG_SS, 0x0006, 0x0D00000B},
      {"LDT data with RPL 2 into FS", SEG_FS, 0x0006, 0},
      {"LDT not present", SEG_ES, 0x000F, 0x0B000007},
      {"LDT not present into SS", SEG_SS, 0x000F, 0x0C000007},
      {"LDT not present with RPL 2 into SS", SEG_SS, 0x000E, 0x0D00000B},
      {"LDT readable code", SEG_DS, 0x0017, 0},
      {"LDT readable code into SS", SEG_SS, 0x0017, 0x0D00000B},
      {"LDT execute-only code", SEG_DS, 0x001F, 0x0D00000B},
      {"LDT read-only data", SEG_ES, 0x0027, 0},
      {"LDT read-only data into SS", SEG_SS, 0x0027, 0x0D00000B},
      {"LDT entry never written", SEG_ES, 0x002F, 0x0D00000B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingMechanism mechanism(false);
    bench.state()->eip = CODE;
    std::uint32_t permitted =
        X86VoskInterpreterDelegate::validateSegmentLoad(&interpreter()->delegate, c.segment, c.selector);
    EXPECT_EQ(permitted, c.signo == 0 ? 1u : 0u);
    ASSERT_EQ(mechanism.raised.size(), c.signo == 0 ? 0u : 1u);
    if (c.signo == 0) continue;
    EXPECT_EQ(signo(mechanism.raised[0]), c.signo);
    EXPECT_EQ(mechanism.raised[0].record()->si_code, 128);
    EXPECT_EQ(address(mechanism.raised[0]), 0u);
    EXPECT_EQ(mechanism.raised[0].delivery.address, CODE);
  }
}

// LSL: ZF tells whether the selector named a descriptor; only then is the destination written,
// as wide as the operand size.
TEST_F(SystemInstructions, LslWritesTheLimitAndZf) {
  setGdtEntry(6, 0, 0x12345, 0);
  constexpr std::uint32_t EBX = 3, EDX = 2;
  struct Case {
    std::vector<std::uint8_t> bytes;  // LSL EDX/DX,BX or [DATA]
    std::uint32_t selector;
    std::uint32_t zf;
    std::uint32_t edx;
  } cases[] = {
      {{0x0F, 0x03, 0xD3}, 0x33, 1, 0x00012345},
      {{0x66, 0x0F, 0x03, 0xD3}, 0x33, 1, 0xAAAA2345},
      {{0x0F, 0x03, 0xD3}, 0x0100, 0, 0xAAAAAAAA},
      {{0x66, 0x0F, 0x03, 0xD3}, 0x0003, 0, 0xAAAAAAAA},
      {{0x0F, 0x03, 0x15, 0x00, 0x00, 0x20, 0x24}, 0x33, 1, 0x00012345},
  };
  for (const Case& c : cases) {
    interpreter()->runningTag = 0;
    bench.setWord(EDX, 0xAAAAAAAA);
    bench.setWord(EBX, 0xFFFF0000 | c.selector);
    put16(DATA, c.selector);
    bench.setWord(ZF, 1 - c.zf);
    EXPECT_FALSE(run(c.bytes));
    EXPECT_EQ(bench.word(ZF), c.zf) << c.bytes.size() << " " << c.selector;
    EXPECT_EQ(bench.word(EDX), c.edx) << c.bytes.size() << " " << c.selector;
    EXPECT_EQ(eip(), CODE + c.bytes.size());
  }
}

// The twin reads a memory selector through the override segment.
TEST_F(SystemInstructions, LslWithAnOverrideReadsThroughIt) {
  setGdtEntry(6, 0, 0x777, 0);
  constexpr std::uint32_t EDX = 2, ES_BASE = REG_ES_BASE;
  interpreter()->runningTag = X86CompatibilityTag::ES_BASE;
  bench.setWord(ES_BASE, DATA);
  put16(DATA + 0x10, 0x33);
  EXPECT_FALSE(run({0x26, 0x0F, 0x03, 0x15, 0x10, 0x00, 0x00, 0x00}));  // LSL EDX,ES:[0x10]
  EXPECT_EQ(bench.word(ZF), 1u);
  EXPECT_EQ(bench.word(EDX), 0x777u);
}

// The privileged forms of the system groups fault like the others, their operands unread:
// the memory operands here lie on page 0, which is never mapped.
TEST_F(SystemInstructions, KernelOnlyGroupFormsFaultBeforeReadingTheirOperand) {
  const std::vector<std::vector<std::uint8_t>> cases = {
      {0x0F, 0x00, 0x15, 0x10, 0x00, 0x00, 0x00},  // LLDT [0x10]
      {0x0F, 0x00, 0xD8},                          // LTR AX
      {0x0F, 0x01, 0x10},                          // LGDT [EAX]
      {0x66, 0x0F, 0x01, 0x18},                    // LIDT [EAX], 16-bit operand
      {0x2E, 0x0F, 0x01, 0x30},                    // LMSW CS:[EAX]
      {0x0F, 0x01, 0x38},                          // INVLPG [EAX]
      {0x0F, 0x20, 0xC0},                          // MOV EAX,CR0
      {0x0F, 0x22, 0xD8},                          // MOV CR3,EAX
      {0x0F, 0x21, 0xF8},                          // MOV EAX,DR7
      {0x0F, 0x23, 0xC0},                          // MOV DR0,EAX
  };
  for (const std::vector<std::uint8_t>& bytes : cases) {
    RecordingMechanism mechanism(false);
    bench.setWord(EAX, 0x20);
    std::vector<std::uint32_t> before = bench.snapshot();
    FaultRecord fault = bench.catchFault([&] { EXPECT_FALSE(run(bytes)); });
    EXPECT_FALSE(fault.faulted) << std::hex << int(bytes[2]);
    ASSERT_EQ(mechanism.raised.size(), 1u) << std::hex << int(bytes[2]);
    EXPECT_EQ(signo(mechanism.raised[0]), 0x0D00000Bu);
    EXPECT_EQ(mechanism.raised[0].record()->si_code, 128);
    EXPECT_EQ(address(mechanism.raised[0]), CODE);
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(bench.snapshot(), before);
  }
}

// SLDT, STR and SMSW show 0: a 16-bit register form keeps the upper half, a 32-bit one
// clears the register, memory gets two bytes.
TEST_F(SystemInstructions, SystemRegisterQueriesShowZero) {
  constexpr std::uint32_t EBX = 3;
  struct Case {
    bool code16;
    std::vector<std::uint8_t> bytes;
    std::uint32_t eax;    // after a register form
    std::uint32_t bytes0;  // bytes of 0 written at DATA
  } cases[] = {
      {false, {0x0F, 0x00, 0xC0}, 0, 0},       {false, {0x66, 0x0F, 0x00, 0xC0}, 0xAAAA0000, 0},
      {true, {0x0F, 0x00, 0xC0}, 0xAAAA0000, 0}, {true, {0x66, 0x0F, 0x00, 0xC0}, 0, 0},
      {false, {0x0F, 0x00, 0xC8}, 0, 0},       {false, {0x66, 0x0F, 0x00, 0xC8}, 0xAAAA0000, 0},
      {false, {0x0F, 0x01, 0xE0}, 0, 0},       {false, {0x66, 0x0F, 0x01, 0xE0}, 0xAAAA0000, 0},
      {false, {0x0F, 0x00, 0x03}, 0xAAAAAAAA, 2}, {false, {0x66, 0x0F, 0x00, 0x0B}, 0xAAAAAAAA, 2},
      {false, {0x0F, 0x01, 0x23}, 0xAAAAAAAA, 2}, {false, {0x66, 0x0F, 0x01, 0x23}, 0xAAAAAAAA, 2},
  };
  for (const Case& c : cases) {
    interpreter()->runningTag = c.code16 ? X86CompatibilityTag::CODE16 : 0;
    bench.setWord(EAX, 0xAAAAAAAA);
    bench.setWord(EBX, DATA);
    std::memset(Bench::host(DATA), 0xFF, 8);
    EXPECT_FALSE(run(c.bytes));
    EXPECT_EQ(interpreter()->stopFlag, 0);
    EXPECT_EQ(bench.word(EAX), c.eax) << c.code16 << " " << std::hex << int(c.bytes.back());
    for (std::uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(Bench::host(DATA)[i], i < c.bytes0 ? 0 : 0xFF) << i << " " << std::hex << int(c.bytes.back());
    }
    EXPECT_EQ(eip(), CODE + c.bytes.size());
  }
}

// SGDT and SIDT: six bytes of 0 at both operand sizes, through the override in the twins.
TEST_F(SystemInstructions, DescriptorTableQueriesShowAnEmptyTable) {
  constexpr std::uint32_t EBX = 3, ES_BASE = REG_ES_BASE;
  const std::vector<std::vector<std::uint8_t>> cases = {
      {0x0F, 0x01, 0x03}, {0x66, 0x0F, 0x01, 0x03}, {0x0F, 0x01, 0x0B}, {0x66, 0x0F, 0x01, 0x0B},
      {0x26, 0x0F, 0x01, 0x03}, {0x26, 0x66, 0x0F, 0x01, 0x0B},
  };
  for (const std::vector<std::uint8_t>& bytes : cases) {
    bool overridden = bytes[0] == 0x26;
    interpreter()->runningTag = X86CompatibilityTag::ES_BASE;
    bench.setWord(ES_BASE, DATA + 0x100);
    bench.setWord(EBX, overridden ? 0x10 : DATA + 0x10);
    std::uint8_t* at = Bench::host(overridden ? DATA + 0x110 : DATA + 0x10);
    std::memset(at - 1, 0xFF, 8);
    EXPECT_FALSE(run(bytes));
    EXPECT_EQ(at[-1], 0xFF);
    for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(at[i], 0) << i << " " << bytes.size();
    EXPECT_EQ(at[6], 0xFF);
    EXPECT_EQ(eip(), CODE + bytes.size());
  }
}

}  // namespace

}  // namespace systemInstructionsTest
