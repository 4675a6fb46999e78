// XCHG, XADD, CMPXCHG and CMPXCHG8B run one instruction at a time through the
// interpreter's decoder instances and delegate on the bench: which operands go through the
// locked section, the values and flags, interrupts and faults inside the locked section,
// and concurrent updates from several threads.
#include <sys/mman.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SingleInstruction.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "interpreter/Sx86/InterruptService.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/StaticLock.h"

using interpbench::Bench;
using interpbench::FaultRecord;
using interpbench::Scoped;
using namespace singleinstruction;

namespace {

constexpr std::uint32_t GUARD = DATA_END;      // PROT_NONE
constexpr std::uint32_t WINDOW = DATA + 0x40;  // 16 bytes around the operand

constexpr std::uint32_t OF = REG_OF, SF = REG_SF, ZF = REG_ZF, AF = REG_AF, PF = REG_PF, CF = REG_CF;
constexpr std::uint8_t FILL = 0xEE;

void putLittle(std::uint32_t address, std::uint64_t value, std::uint32_t bytes) {
  for (std::uint32_t i = 0; i < bytes; ++i) Bench::host(address)[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint64_t little(std::uint32_t address, std::uint32_t bytes) {
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < bytes; ++i) value |= std::uint64_t{Bench::host(address)[i]} << (8 * i);
  return value;
}

// One instruction at a time, in both register byte orders.
class ExchangeInstructions : public SingleInstruction, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  ExchangeInstructions() : order(&swapMode, GetParam()) {
    writeStartWords();
    std::memset(Bench::host(DATA), FILL, 0x1000);
  }

  // True when the instruction left through the run loop's restart point.
  bool runAtCode(const std::vector<std::uint8_t>& bytes) {
    interpreter()->stopFlag = 0;
    bench.state()->eip = CODE;
    return run(bytes);
  }
  FaultRecord runCatchingFault(const std::vector<std::uint8_t>& bytes) {
    interpreter()->stopFlag = 0;
    bench.state()->eip = CODE;
    return runCatching(bytes);
  }
  void setAllFlags(std::uint32_t value) { setFlags(value, value, value, value, value, value); }

  Scoped<std::uint32_t> order;
};

// The instructions with a memory operand at [ESI]: memory starts as `memory` (its width),
// the registers as listed; for each offset of ESI within an aligned doubleword the locked
// section must be entered exactly where no reservation covers the operand, and every
// result must equal the one at offset 0.
struct LockCase {
  std::string name;
  std::vector<std::uint8_t> code;
  std::uint32_t bytes;  // operand width
  std::uint64_t memory;
  std::uint32_t eax, ecx, edx, ebx;
  bool (*locked)(std::uint32_t offset);
};

bool never(std::uint32_t) { return false; }
bool wordMisaligned(std::uint32_t offset) { return offset % 4 != 0; }
bool halfwordCrossesWord(std::uint32_t offset) { return offset % 4 == 3; }
bool wordCrossesDoubleword(std::uint32_t offset) { return offset % 8 >= 5; }
bool halfwordCrossesDoubleword(std::uint32_t offset) { return offset % 8 == 7; }
bool doublewordMisaligned(std::uint32_t offset) { return offset % 8 != 0; }

struct Outcome {
  std::vector<std::uint8_t> window;  // the 16 bytes from the operand on, shifted to offset 0
  std::uint32_t eax, ecx, edx;
  std::vector<std::uint32_t> flags;
  bool operator==(const Outcome& o) const {
    return window == o.window && eax == o.eax && ecx == o.ecx && edx == o.edx && flags == o.flags;
  }
};

TEST_P(ExchangeInstructions, TheLockIsTakenExactlyWhereNoReservationCoversTheOperand) {
  const std::uint32_t MATCH = 0x55667788, OTHER = 0x01020304;
  const LockCase cases[] = {
      {"XCHG [ESI],ECX", {0x87, 0x0E}, 4, 0x55667788, 0, 0xA1B2C3D4, 0, 0, wordMisaligned},
      {"XCHG [ESI],CX", {0x66, 0x87, 0x0E}, 2, 0x7788, 0, 0xA1B2C3D4, 0, 0, halfwordCrossesWord},
      {"XCHG [ESI],CL", {0x86, 0x0E}, 1, 0x88, 0, 0xA1B2C3D4, 0, 0, never},
      {"LOCK CMPXCHG [ESI],ECX equal", {0xF0, 0x0F, 0xB1, 0x0E}, 4, MATCH, MATCH, 0xA1B2C3D4, 0, 0,
       wordCrossesDoubleword},
      {"LOCK CMPXCHG [ESI],ECX unequal", {0xF0, 0x0F, 0xB1, 0x0E}, 4, MATCH, OTHER, 0xA1B2C3D4, 0, 0,
       wordCrossesDoubleword},
      {"LOCK CMPXCHG [ESI],CX", {0xF0, 0x66, 0x0F, 0xB1, 0x0E}, 2, 0x7788, 0x7788, 0xA1B2C3D4, 0, 0,
       halfwordCrossesDoubleword},
      {"LOCK CMPXCHG [ESI],CL", {0xF0, 0x0F, 0xB0, 0x0E}, 1, 0x88, 0x88, 0xA1B2C3D4, 0, 0, never},
      {"CMPXCHG [ESI],ECX", {0x0F, 0xB1, 0x0E}, 4, MATCH, MATCH, 0xA1B2C3D4, 0, 0, never},
      {"LOCK XADD [ESI],ECX", {0xF0, 0x0F, 0xC1, 0x0E}, 4, 0xFFFFFFFF, 0, 1, 0, 0, wordMisaligned},
      {"LOCK XADD [ESI],CX", {0xF0, 0x66, 0x0F, 0xC1, 0x0E}, 2, 0x8000, 0, 0x8000, 0, 0, halfwordCrossesWord},
      {"XADD [ESI],ECX", {0x0F, 0xC1, 0x0E}, 4, 0xFFFFFFFF, 0, 1, 0, 0, never},
      {"CMPXCHG8B [ESI] equal", {0x0F, 0xC7, 0x0E}, 8, 0x1122334455667788, 0x55667788, 0xCAFEF00D, 0x11223344,
       0xDEADBEEF, doublewordMisaligned},
      {"CMPXCHG8B [ESI] unequal", {0x0F, 0xC7, 0x0E}, 8, 0x1122334455667788, 0x55667788, 0xCAFEF00D, 0x11223345,
       0xDEADBEEF, doublewordMisaligned},
      {"LOCK CMPXCHG8B [ESI]", {0xF0, 0x0F, 0xC7, 0x0E}, 8, 0x1122334455667788, 0x55667788, 0xCAFEF00D, 0x11223344,
       0xDEADBEEF, doublewordMisaligned},
  };
  bench.context->interruptPending = 1;
  for (const LockCase& c : cases) {
    Outcome aligned;
    for (std::uint32_t offset = 0; offset < 8; ++offset) {
      SCOPED_TRACE(c.name + " at offset " + std::to_string(offset));
      std::memset(Bench::host(WINDOW - 8), FILL, 32);
      putLittle(WINDOW + offset, c.memory, c.bytes);
      bench.setWord(EAX, c.eax);
      bench.setWord(ECX, c.ecx);
      bench.setWord(EDX, c.edx);
      bench.setWord(EBX, c.ebx);
      bench.setWord(ESI, WINDOW + offset);
      setAllFlags(2);
      bench.scriptInterrupts(false);
      ASSERT_FALSE(runAtCode(c.code));
      EXPECT_EQ(interpreter()->stopFlag, 0);
      EXPECT_EQ(bench.state()->eip, CODE + c.code.size());
      EXPECT_EQ(interpreterAtomicLock, 0u);
      bool locked = bench.interruptCalls.size() == 1 && bench.interruptCalls[0].lockHeld;
      EXPECT_EQ(locked, c.locked(offset));
      EXPECT_LE(bench.interruptCalls.size(), 1u);
      // Nothing before the operand's window changed.
      for (std::uint32_t i = 0; i < 8 + offset; ++i) EXPECT_EQ(Bench::host(WINDOW - 8)[i], FILL) << i;
      Outcome got{std::vector<std::uint8_t>(Bench::host(WINDOW + offset), Bench::host(WINDOW + offset) + 16),
                  bench.word(EAX), bench.word(ECX), bench.word(EDX), flags()};
      if (offset == 0) {
        aligned = got;
      } else {
        EXPECT_TRUE(got == aligned);
      }
    }
  }
}

// The service takes the thread to a subject handler after the lock was taken: the lock is
// given up before the restart, nothing of the instruction happened, and another thread
// then gets the lock.
TEST_P(ExchangeInstructions, AnInterruptAfterTheLockFreesItAndPerformsNothing) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> code;
    std::uint32_t offset;
  } cases[] = {{"XCHG", {0x87, 0x0E}, 1},
               {"LOCK CMPXCHG", {0xF0, 0x0F, 0xB1, 0x0E}, 5},
               {"CMPXCHG8B", {0x0F, 0xC7, 0x0E}, 4}};
  bench.context->interruptPending = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    putLittle(WINDOW, 0x0706050403020100, 8);
    putLittle(WINDOW + 8, 0x0F0E0D0C0B0A0908, 8);
    bench.setWord(EAX, 0x08070605);
    bench.setWord(EDX, 0x0C0B0A09);
    bench.setWord(ECX, 0xAAAAAAAA);
    bench.setWord(EBX, 0xBBBBBBBB);
    bench.setWord(ESI, WINDOW + c.offset);
    setAllFlags(2);
    std::vector<std::uint32_t> before = bench.snapshot();
    bench.scriptInterrupts(true);
    EXPECT_TRUE(runAtCode(c.code));
    ASSERT_EQ(bench.interruptCalls.size(), 1u);
    EXPECT_TRUE(bench.interruptCalls[0].lockHeld);
    EXPECT_EQ(bench.interruptCalls[0].state.address, CODE);
    EXPECT_EQ(bench.state()->eip, CODE);
    EXPECT_EQ(little(WINDOW, 8), 0x0706050403020100u);
    EXPECT_EQ(little(WINDOW + 8, 8), 0x0F0E0D0C0B0A0908u);
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(interpreterAtomicLock, 0u);
    std::thread other([] {
      EXPECT_TRUE(tryAcquireStaticLockNoContext(&interpreterAtomicLock));
      releaseStaticLockNoContext(&interpreterAtomicLock);
    });
    other.join();
  }
}

// A service that delivers without a restart returns without the lock: the instruction
// takes it again for its accesses, and gives it back once.
std::vector<bool> heldOnEntry;
void releaseAndReturn(SubjectExecutionState, ThreadContext* context, int) {
  heldOnEntry.push_back(isStaticLockHeldBy(&interpreterAtomicLock, context));
  if (isStaticLockHeldBy(&interpreterAtomicLock, context)) releaseStaticLock(&interpreterAtomicLock, context);
}

TEST_P(ExchangeInstructions, AServiceThatReturnsLeavesTheLockHeldAgainForTheAccesses) {
  Scoped<void (*)(SubjectExecutionState, ThreadContext*, int)> service(&interruptServiceReleasingAtomicLock,
                                                                      &releaseAndReturn);
  heldOnEntry.clear();
  bench.context->interruptPending = 1;
  std::int32_t heldLocks = bench.context->heldLockCount;
  putLittle(WINDOW + 3, 0x11223344, 4);
  bench.setWord(ECX, 0xA1B2C3D4);
  bench.setWord(ESI, WINDOW + 3);
  EXPECT_FALSE(runAtCode({0x87, 0x0E}));
  EXPECT_EQ(heldOnEntry, std::vector<bool>{true});
  EXPECT_EQ(little(WINDOW + 3, 4), 0xA1B2C3D4u);
  EXPECT_EQ(bench.word(ECX), 0x11223344u);
  EXPECT_EQ(interpreterAtomicLock, 0u);
  EXPECT_EQ(bench.context->heldLockCount, heldLocks);
}

// A fault on a plain access inside the locked section leaves the lock free for others.
TEST_P(ExchangeInstructions, AFaultInTheLockedSectionLeavesTheLockFree) {
  bench.context->interruptPending = 0;
  const std::vector<std::uint8_t> codes[] = {{0x0F, 0xC7, 0x0E}, {0x87, 0x0E}, {0xF0, 0x0F, 0xB1, 0x0E}};
  for (const std::vector<std::uint8_t>& code : codes) {
    bench.setWord(ESI, GUARD - 2);
    FaultRecord fault = runCatchingFault(code);
    EXPECT_TRUE(fault.faulted);
    EXPECT_EQ(fault.state.address, CODE);
    EXPECT_EQ(interpreterAtomicLock, 0u);
    std::thread other([] {
      EXPECT_TRUE(tryAcquireStaticLockNoContext(&interpreterAtomicLock));
      releaseStaticLockNoContext(&interpreterAtomicLock);
    });
    other.join();
  }
}

// A memory operand that may be read but not written: the instruction faults with its
// registers and memory as they were, so it can run again once the page is writable.
TEST_P(ExchangeInstructions, AFaultOnTheMemoryWriteLeavesTheRegistersAsTheyWere) {
  const std::uint32_t readOnly = DATA + 0x2000;
  putLittle(readOnly, 0x8877665544332211, 8);
  ASSERT_EQ(mprotect(Bench::host(readOnly), 0x1000, PROT_READ), 0);
  const std::vector<std::uint8_t> codes[] = {{0x0F, 0xC1, 0x4E, 0x01},   // XADD [ESI+1],ECX
                                             {0x0F, 0xC0, 0x0E},         // XADD [ESI],CL
                                             {0x87, 0x4E, 0x01},         // XCHG [ESI+1],ECX: locked
                                             {0x0F, 0xB1, 0x0E},         // CMPXCHG [ESI],ECX, unequal
                                             {0xF0, 0x0F, 0xB1, 0x4E, 0x05}};  // locked, equal
  for (const std::vector<std::uint8_t>& code : codes) {
    SCOPED_TRACE(code.size());
    bench.setWord(ESI, readOnly);
    bench.setWord(ECX, 0xCAFEF00D);
    bench.setWord(EAX, 0x00887766);  // equal to the dword at +5 (the page is zero after it)
    setAllFlags(2);
    std::vector<std::uint32_t> before = bench.snapshot();
    FaultRecord fault = runCatchingFault(code);
    EXPECT_TRUE(fault.faulted);
    EXPECT_EQ(bench.snapshot(), before);
    EXPECT_EQ(little(readOnly, 8), 0x8877665544332211u);
    EXPECT_EQ(interpreterAtomicLock, 0u);
  }
  ASSERT_EQ(mprotect(Bench::host(readOnly), 0x1000, PROT_READ | PROT_WRITE), 0);
}

// Values and flags. Registers and flag words not listed keep their values; flag words
// start as 2, so a written flag shows as 0 or 1.
struct ValueCase {
  std::string name;
  std::vector<std::uint8_t> code;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> before;  // register words
  std::uint64_t memory;                                        // 8 bytes at WINDOW
  std::vector<std::pair<std::uint32_t, std::uint32_t>> after;   // the words that change
  std::uint64_t memoryAfter;
  bool stops = false;
};

TEST_P(ExchangeInstructions, ValuesAndFlags) {
  const std::uint32_t W = WINDOW;
  const std::uint32_t addFlagsOf5And5[] = {0, 0, 0, 0, 1, 0};  // 10: even parity
  auto flagsOf = [](const std::uint32_t (&f)[6]) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> words;
    for (std::uint32_t i = 0; i < 6; ++i) words.push_back({OF + i, f[i]});
    return words;
  };
  auto plus = [](std::vector<std::pair<std::uint32_t, std::uint32_t>> a,
                 std::vector<std::pair<std::uint32_t, std::uint32_t>> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::uint64_t M = 0x8877665544332211;
  const std::vector<ValueCase> cases = {
      // XADD EAX,EAX in every variant.
      {"XADD EAX,EAX", {0x0F, 0xC1, 0xC0}, {{EAX, 5}}, M, plus({{EAX, 10}}, flagsOf(addFlagsOf5And5)), M},
      {"CS: XADD EAX,EAX", {0x2E, 0x0F, 0xC1, 0xC0}, {{EAX, 5}}, M, plus({{EAX, 10}}, flagsOf(addFlagsOf5And5)), M},
      {"XADD AX,AX", {0x66, 0x0F, 0xC1, 0xC0}, {{EAX, 0xFFFF0005}}, M,
       plus({{EAX, 0xFFFF000A}}, flagsOf(addFlagsOf5And5)), M},
      {"XADD AL,AL", {0x0F, 0xC0, 0xC0}, {{EAX, 0xFFFFFF05}}, M, plus({{EAX, 0xFFFFFF0A}}, flagsOf(addFlagsOf5And5)),
       M},
      // XADD [mem],ECX of 0xFFFFFFFF and 1: CF ZF AF PF.
      {"XADD [ESI],ECX", {0x0F, 0xC1, 0x0E}, {{ESI, W}, {ECX, 1}}, 0x88776655FFFFFFFF,
       {{ECX, 0xFFFFFFFF}, {OF, 0}, {SF, 0}, {ZF, 1}, {AF, 1}, {PF, 1}, {CF, 1}}, 0x8877665500000000},
      {"LOCK XADD [ESI],ECX", {0xF0, 0x0F, 0xC1, 0x0E}, {{ESI, W}, {ECX, 1}}, 0x88776655FFFFFFFF,
       {{ECX, 0xFFFFFFFF}, {OF, 0}, {SF, 0}, {ZF, 1}, {AF, 1}, {PF, 1}, {CF, 1}}, 0x8877665500000000},
      {"XADD [ESI+1],CL", {0x0F, 0xC0, 0x4E, 0x01}, {{ESI, W}, {ECX, 0x7F}}, M,
       {{ECX, 0x22}, {OF, 1}, {SF, 1}, {ZF, 0}, {AF, 1}, {PF, 0}, {CF, 0}}, 0x887766554433A111},
      // CMPXCHG, equal and unequal, plain and locked.
      {"CMPXCHG [ESI],ECX equal", {0x0F, 0xB1, 0x0E}, {{ESI, W}, {EAX, 0x44332211}, {ECX, 0xCAFE}}, M,
       {{OF, 0}, {SF, 0}, {ZF, 1}, {AF, 0}, {PF, 1}, {CF, 0}}, 0x887766550000CAFE},
      {"CMPXCHG [ESI],ECX unequal", {0x0F, 0xB1, 0x0E}, {{ESI, W}, {EAX, 0x44332212}, {ECX, 0xCAFE}}, M,
       {{EAX, 0x44332211}, {OF, 0}, {SF, 0}, {ZF, 0}, {AF, 0}, {PF, 0}, {CF, 0}}, M},
      {"CMPXCHG [ESI],ECX below", {0x0F, 0xB1, 0x0E}, {{ESI, W}, {EAX, 0x44332210}, {ECX, 0xCAFE}}, M,
       {{EAX, 0x44332211}, {OF, 0}, {SF, 1}, {ZF, 0}, {AF, 1}, {PF, 1}, {CF, 1}}, M},
      {"LOCK CMPXCHG [ESI+4],ECX equal", {0xF0, 0x0F, 0xB1, 0x4E, 0x04}, {{ESI, W}, {EAX, 0x88776655}, {ECX, 7}},
       M, {{OF, 0}, {SF, 0}, {ZF, 1}, {AF, 0}, {PF, 1}, {CF, 0}}, 0x0000000744332211},
      {"LOCK CMPXCHG [ESI+4],ECX unequal", {0xF0, 0x0F, 0xB1, 0x4E, 0x04}, {{ESI, W}, {EAX, 0x88776654}, {ECX, 7}},
       M, {{EAX, 0x88776655}, {OF, 0}, {SF, 1}, {ZF, 0}, {AF, 1}, {PF, 1}, {CF, 1}}, M},
      {"LOCK CMPXCHG [ESI+1],AX unequal", {0xF0, 0x66, 0x0F, 0xB1, 0x4E, 0x01}, {{ESI, W}, {EAX, 0xFFFF0000}},
       M, {{EAX, 0xFFFF3322}, {OF, 0}, {SF, 1}, {ZF, 0}, {AF, 1}, {PF, 1}, {CF, 1}}, M},
      // The accumulator as destination is always equal: it receives the source.
      {"CMPXCHG EAX,ECX", {0x0F, 0xB1, 0xC8}, {{EAX, 0x12345678}, {ECX, 0x9ABCDEF0}}, M,
       {{EAX, 0x9ABCDEF0}, {OF, 0}, {SF, 0}, {ZF, 1}, {AF, 0}, {PF, 1}, {CF, 0}}, M},
      {"CMPXCHG ECX,EDX unequal", {0x0F, 0xB1, 0xD1}, {{EAX, 1}, {ECX, 2}, {EDX, 3}}, M,
       {{EAX, 2}, {OF, 0}, {SF, 1}, {ZF, 0}, {AF, 1}, {PF, 1}, {CF, 1}}, M},
      // CMPXCHG8B: only ZF among the flags, with or without 66.
      {"CMPXCHG8B equal", {0x0F, 0xC7, 0x0E}, {{ESI, W}, {EAX, 0x44332211}, {EDX, 0x88776655}, {EBX, 1}, {ECX, 2}},
       M, {{ZF, 1}}, 0x0000000200000001},
      {"66 CMPXCHG8B equal", {0x66, 0x0F, 0xC7, 0x0E},
       {{ESI, W}, {EAX, 0x44332211}, {EDX, 0x88776655}, {EBX, 1}, {ECX, 2}}, M, {{ZF, 1}}, 0x0000000200000001},
      {"CMPXCHG8B unequal", {0x0F, 0xC7, 0x0E}, {{ESI, W}, {EAX, 0}, {EDX, 0x88776655}, {EBX, 1}, {ECX, 2}}, M,
       {{EAX, 0x44332211}, {EDX, 0x88776655}, {ZF, 0}}, M},
      {"66 CMPXCHG8B unequal", {0x66, 0x0F, 0xC7, 0x0E}, {{ESI, W}, {EAX, 0x44332211}, {EDX, 0}, {EBX, 1}, {ECX, 2}},
       M, {{EDX, 0x88776655}, {ZF, 0}}, M},
      {"CMPXCHG8B with ModRM.reg 0", {0x0F, 0xC7, 0x06},
       {{ESI, W}, {EAX, 0x44332211}, {EDX, 0x88776655}, {EBX, 1}, {ECX, 2}}, M, {{ZF, 1}}, 0x0000000200000001},
      // XCHG: memory, registers, the same register, the byte halves.
      {"XCHG [ESI],ECX", {0x87, 0x0E}, {{ESI, W}, {ECX, 0xCAFEF00D}}, M, {{ECX, 0x44332211}}, 0x88776655CAFEF00D},
      {"XCHG [ESI+3],CX", {0x66, 0x87, 0x4E, 0x03}, {{ESI, W}, {ECX, 0xCAFEF00D}}, M, {{ECX, 0xCAFE5544}},
       0x887766F00D332211},
      {"XCHG ECX,EAX", {0x91}, {{EAX, 1}, {ECX, 2}}, M, {{EAX, 2}, {ECX, 1}}, M},
      {"XCHG CX,AX", {0x66, 0x91}, {{EAX, 0x11110001}, {ECX, 0x22220002}}, M, {{EAX, 0x11110002}, {ECX, 0x22220001}},
       M},
      {"XCHG EAX,EAX", {0x87, 0xC0}, {{EAX, 7}}, M, {}, M},
      {"XCHG AH,AL", {0x86, 0xE0}, {{EAX, 0x12345678}}, M, {{EAX, 0x12347856}}, M},
      // LOCK on a register operand: left to the translator, nothing changed.
      {"LOCK XCHG EAX,ECX", {0xF0, 0x87, 0xC8}, {{EAX, 1}, {ECX, 2}}, M, {}, M, true},
      {"LOCK XADD EAX,EAX", {0xF0, 0x0F, 0xC1, 0xC0}, {{EAX, 5}}, M, {}, M, true},
      {"LOCK CMPXCHG EAX,ECX", {0xF0, 0x0F, 0xB1, 0xC8}, {{EAX, 1}, {ECX, 2}}, M, {}, M, true},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    putLittle(WINDOW, c.memory, 8);
    setAllFlags(2);
    for (const auto& w : c.before) bench.setWord(w.first, w.second);
    std::vector<std::uint32_t> want = bench.snapshot();
    for (const auto& w : c.after) want[w.first] = toRunByteOrder32(w.second);
    ASSERT_FALSE(runAtCode(c.code));
    EXPECT_EQ(interpreter()->stopFlag, c.stops ? 1 : 0);
    EXPECT_EQ(bench.state()->eip, c.stops ? CODE : CODE + c.code.size());
    std::vector<std::uint32_t> got = bench.snapshot();
    for (std::uint32_t id = 0; id < got.size(); ++id) EXPECT_EQ(got[id], want[id]) << "register word " << id;
    EXPECT_EQ(little(WINDOW, 8), c.memoryAfter);
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ExchangeInstructions, ::testing::Values(SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED));

// Four threads, each with its own interpreter, run LOCK XADD on shared operands at offsets
// 0, 1 and 3 and on a byte of a word whose other bytes the other threads update, and
// increment two shared words by LOCK CMPXCHG, one covered by a reservation and one that
// crosses its doubleword. Only the totals are checked.
TEST(ExchangeInstructionsConcurrently, LockedUpdatesFromFourThreadsGiveExactTotals) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 400;
  constexpr std::uint32_t WORD0 = DATA + 0x100, WORD1 = DATA + 0x109, HALF3 = DATA + 0x113, BYTES = DATA + 0x120;
  constexpr std::uint32_t SWAP_COVERED = DATA + 0x12B, SWAP_CROSSING = DATA + 0x135;
  Bench pages;
  pages.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
  pages.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
  std::memset(Bench::host(DATA), 0, 0x1000);
  struct Step {
    std::vector<std::uint8_t> code;
    std::uint32_t address;
  };
  auto worker = [&](int t, int* swaps) {
    Bench own;
    const std::uint32_t at = CODE + 0x100 * t;
    auto interpret = [&](const std::vector<std::uint8_t>& code) {
      X86NInstruction<InstructionFetchBuffer>* record = nullptr;
      SubjectExecutionState restartedAt;
      EXPECT_FALSE(own.runInstruction(code, at, &record, &restartedAt));
    };
    const Step adds[] = {{{0xF0, 0x0F, 0xC1, 0x0E}, WORD0},
                         {{0xF0, 0x0F, 0xC1, 0x0E}, WORD1},
                         {{0xF0, 0x66, 0x0F, 0xC1, 0x0E}, HALF3},
                         {{0xF0, 0x0F, 0xC0, 0x0E}, BYTES + static_cast<std::uint32_t>(t)}};
    for (int i = 0; i < ROUNDS; ++i) {
      for (const Step& step : adds) {
        own.setWord(ESI, step.address);
        own.setWord(ECX, 1);
        interpret(step.code);
      }
      for (std::uint32_t address : {SWAP_COVERED, SWAP_CROSSING}) {
        std::uint32_t seen = static_cast<std::uint32_t>(little(address, 4));
        own.setWord(ESI, address);
        own.setWord(EAX, seen);
        own.setWord(ECX, seen + 1);
        interpret({0xF0, 0x0F, 0xB1, 0x0E});
        if (own.word(ZF) == 1) ++swaps[address == SWAP_COVERED ? 0 : 1];
      }
    }
  };
  int swaps[THREADS][2] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) threads.emplace_back(worker, t, swaps[t]);
  for (std::thread& thread : threads) thread.join();
  const std::uint32_t total = THREADS * ROUNDS;
  EXPECT_EQ(little(WORD0, 4), total);
  EXPECT_EQ(little(WORD1, 4), total);
  EXPECT_EQ(little(HALF3, 2), total);
  EXPECT_EQ(little(BYTES, 4), 0x01010101u * (ROUNDS & 0xFF));
  int covered = 0, crossing = 0;
  for (int t = 0; t < THREADS; ++t) {
    covered += swaps[t][0];
    crossing += swaps[t][1];
  }
  EXPECT_EQ(little(SWAP_COVERED, 4), static_cast<std::uint64_t>(covered));
  EXPECT_EQ(little(SWAP_CROSSING, 4), static_cast<std::uint64_t>(crossing));
  EXPECT_GT(covered, 0);
  EXPECT_GT(crossing, 0);
}

}  // namespace
