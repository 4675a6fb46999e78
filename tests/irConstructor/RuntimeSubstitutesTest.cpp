// The run-time routines translated code calls, against the interpreter: the divisions
// followed from the block's failing exit into the block that plants them, the compare
// exchange of eight bytes at aligned and misaligned addresses, CPUID, and the traps and
// faults raised through the interpreter's routines, including a raise that returns.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "GeneratedDecoderOracle.h"
#include "irConstructor/Sx86/SubjectMemoryPrimitives.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

using namespace singleinstruction;
typedef std::vector<std::uint8_t> Bytes;
typedef void (*Routine)(ThreadContext*);

class RuntimeSubstitutes : public oracle::GeneratedDecoder<oracle::OracleHarness> {
 protected:
  struct Called {
    bool restarted = false;  // the raise returned and the run loop was restarted
    std::vector<interpbench::RaisedSignal> raised;
  };
  // The routine run on the bench's registers under a recording mechanism that returns.
  Called call(Routine routine) {
    Called called;
    interpbench::RecordingMechanism mechanism(false);
    if (sigsetjmp(bench.context->restartRecord.restartPoint, 0) == 0) {
      routine(bench.context);
    } else {
      called.restarted = true;
    }
    called.raised = mechanism.raised;
    return called;
  }
  void set(std::uint32_t id, std::uint32_t value) { bench.setWord(id, value); }
  std::uint32_t get(std::uint32_t id) { return bench.word(id); }
};

// DIV and IDIV of each width from a register, and AAM, with zero divisors, quotients out of
// range and ones that fit: signal, EIP, registers as the interpreter leaves them.
TEST_F(RuntimeSubstitutes, DivisionsAgreeWithTheInterpreter) {
  struct Row {
    const char* name;
    Bytes code;
    std::uint32_t eax, edx, ecx;
  };
  const std::vector<Row> rows = {
      {"div cl by 0", {0xF6, 0xF1}, 0x1234, 0, 0},
      {"div cl too large", {0xF6, 0xF1}, 0x1234, 0, 0x10},
      {"div cl", {0xF6, 0xF1}, 0x1234, 0, 0x80},
      {"idiv cl -128 by -1", {0xF6, 0xF9}, 0xFF80, 0, 0xFF},
      {"idiv cl", {0xF6, 0xF9}, 0xFFF9, 0, 2},
      {"div cx by 0", {0x66, 0xF7, 0xF1}, 0, 1, 0},
      {"div cx 0x10000 by 1", {0x66, 0xF7, 0xF1}, 0, 1, 1},
      {"div cx", {0x66, 0xF7, 0xF1}, 0x1234, 1, 3},
      {"idiv cx -32768 by -1", {0x66, 0xF7, 0xF9}, 0x8000, 0xFFFF, 0xFFFF},
      {"idiv cx", {0x66, 0xF7, 0xF9}, 0xFF9C, 0xFFFF, 7},
      {"div ecx by 0", {0xF7, 0xF1}, 5, 0, 0},
      {"div ecx 0x100000000 by 1", {0xF7, 0xF1}, 0, 1, 1},
      {"div ecx", {0xF7, 0xF1}, 100, 3, 7},
      {"idiv ecx -2^31 by -1", {0xF7, 0xF9}, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFF},
      {"idiv ecx", {0xF7, 0xF9}, 0xFFFFFF9C, 0xFFFFFFFF, 7},
      {"aam 0", {0xD4, 0x00}, 0x1234, 0, 0},
      {"aam 10", {0xD4, 0x0A}, 0x1263, 0, 0},
  };
  for (const Row& row : rows) {
    oracle::OracleCase c;
    c.name = row.name;
    c.code = row.code;
    c.registers = {{REG_EAX, row.eax}, {REG_EDX, row.edx}, {REG_ECX, row.ecx}};
    EXPECT_EQ("", differences(c)) << row.name;
  }
}

// POPF, POPFD, PUSHF and PUSHFD in 32-bit and 16-bit code, with a stacked word that sets
// AC, ID and every arithmetic flag and one that clears them: the stack window, ESP and the
// flags as the interpreter leaves them. (POPF ends its block, so each is one instruction.)
TEST_F(RuntimeSubstitutes, TheFlagsPushedAndPoppedAgreeWithTheInterpreter) {
  struct Row {
    const char* name;
    Bytes code;
    std::uint64_t tag;
  };
  const std::vector<Row> rows = {
      {"popfd", {0x9D}, 0},
      {"popfw", {0x66, 0x9D}, 0},
      {"pushfd", {0x9C}, 0},
      {"pushfw", {0x66, 0x9C}, 0},
      {"16-bit code: popf", {0x9D}, X86CompatibilityTag::CODE16},
      {"16-bit code: 66 popfd", {0x66, 0x9D}, X86CompatibilityTag::CODE16},
      {"16-bit code: pushf", {0x9C}, X86CompatibilityTag::CODE16},
  };
  const std::uint32_t top = STACK + 0x800;
  for (const Row& row : rows) {
    for (const std::uint32_t popped : {0x00240ED7u, 0x00000202u}) {
      oracle::OracleCase c;
      c.name = row.name;
      c.code = row.code;
      c.tag = row.tag;
      c.registers = {{REG_ESP, top}, {REG_CF, popped & 1}, {REG_ZF, 1 - (popped >> 6 & 1)}};
      c.memory = {{top, 4, popped}};
      c.window = top - 16;
      c.flagMask = 0x8D5;
      EXPECT_EQ("", differences(c)) << row.name << std::hex << " popped " << popped;
    }
  }
}

// RETF popping a null CS is refused as the interpreter refuses it: SIGSEGV trap 13 code 128
// at the instruction with nothing changed; a far return to the flat code selector goes on
// at the popped offset.
TEST_F(RuntimeSubstitutes, AFarReturnRefusesANullCodeSelector) {
  const std::uint32_t top = STACK + 0x800;
  for (const Bytes& code : {Bytes{0xCB}, Bytes{0xCA, 0x08, 0x00}}) {
    for (const std::uint32_t selector : {0u, 3u, 0x23u}) {
      oracle::OracleCase c;
      c.name = "retf " + std::to_string(code.size()) + " bytes to selector " + std::to_string(selector);
      c.code = code;
      c.registers = {{REG_ESP, top}};
      c.memory = {{top, 4, CODE + 0x40}, {top + 4, 4, selector}};
      c.window = top - 16;
      EXPECT_EQ("", differences(c)) << c.name;
    }
  }
}

// The NoHigh forms divide EAX alone, whatever EDX holds.
TEST_F(RuntimeSubstitutes, TheNoHighDivisionsTakeEaxAlone) {
  struct Row {
    Routine routine;
    std::uint32_t eax, divisor, quotient, remainder;
    int signal;
  };
  const std::vector<Row> rows = {
      {&subst_Div32NoHigh, 100, 7, 14, 2, 0},
      {&subst_Idiv32NoHigh, 0xFFFFFF9C, 7, 0xFFFFFFF2, 0xFFFFFFFE, 0},
      {&subst_Div32NoHigh, 100, 0, 100, 0x5555, SIGFPE},
      {&subst_Idiv32NoHigh, 0x80000000, 0xFFFFFFFF, 0x80000000, 0x5555, SIGFPE},
  };
  for (const Row& row : rows) {
    set(REG_EAX, row.eax);
    set(REG_EDX, 0x5555);
    set(REG_TEMP1, row.divisor);
    set(REG_EIP, CODE);
    const Called called = call(row.routine);
    EXPECT_EQ(row.quotient, get(REG_EAX));
    EXPECT_EQ(row.remainder, get(REG_EDX));
    EXPECT_EQ(row.signal != 0, called.restarted);
    ASSERT_EQ(row.signal != 0 ? 1u : 0u, called.raised.size());
    if (row.signal != 0) {
      EXPECT_EQ(SIGFPE, called.raised[0].record()->si_signo);  // trap 0
      EXPECT_EQ(FPE_INTDIV, called.raised[0].record()->si_code);
    }
  }
}

// A raise that returns (an interrupt already pending) restarts the run loop at the
// instruction and its tag, nothing written.
TEST_F(RuntimeSubstitutes, AReturningRaiseRestartsAtTheInstruction) {
  set(REG_EAX, 7);
  set(REG_EDX, 9);
  set(REG_TEMP1, 0);
  set(REG_EIP, CODE + 0x10);
  const Called called = call(&subst_Div32);
  ASSERT_TRUE(called.restarted);
  EXPECT_EQ(CODE + 0x10, bench.context->restartRecord.restartAddress);
  EXPECT_EQ(CODE + 0x10, called.raised[0].current.address);
  EXPECT_EQ(7u, get(REG_EAX));
  EXPECT_EQ(9u, get(REG_EDX));
}

// CMPXCHG8B at an aligned quadword and at one 4 mod 8: a match writes ECX:EBX and sets ZF;
// a mismatch loads EDX:EAX and clears ZF, memory unchanged.
TEST_F(RuntimeSubstitutes, CompareExchangeOfEightBytesAtEveryAlignment) {
  for (const std::uint32_t address : {DATA + 0x40, DATA + 0x44}) {
    for (const bool match : {true, false}) {
      subjectStore64(address, 0x1122334455667788);
      set(REG_TEMP1, address);
      set(REG_EAX, match ? 0x55667788 : 0x55667789);
      set(REG_EDX, 0x11223344);
      set(REG_EBX, 0xAAAAAAAA);
      set(REG_ECX, 0xBBBBBBBB);
      set(REG_EIP, CODE);
      call(&subst_Cmpxchg8b);
      EXPECT_EQ(match ? 1u : 0u, get(REG_ZF)) << std::hex << address;
      EXPECT_EQ(match ? 0xBBBBBBBBAAAAAAAAu : 0x1122334455667788u, subjectLoad64(address)) << std::hex << address;
      EXPECT_EQ(0x55667788u, get(REG_EAX)) << std::hex << address;
      EXPECT_EQ(0x11223344u, get(REG_EDX)) << std::hex << address;
    }
  }
}

// CMPXCHG8B at 8k + 4 is atomic: four threads, each with its own thread context, run the
// substitute and this thread the interpreter's instruction, all released together, counting
// one doubleword up (across its two words) with compare-exchange loops; the total is exact.
TEST_F(RuntimeSubstitutes, CompareExchangeOfEightBytesCountsExactlyAlongsideTheInterpreter) {
  constexpr int THREADS = 4;
  constexpr std::uint32_t ROUNDS = 20000;
  const std::uint32_t address = DATA + 0x44;
  const std::uint64_t start = 0xFFFFF000u;
  subjectStore64(address, start);
  std::atomic<int> waiting{THREADS + 1};
  const auto arrive = [&] {
    waiting.fetch_sub(1);
    while (waiting.load() > 0) std::this_thread::yield();
  };
  const auto expect = [](std::uint64_t seen, const std::function<void(RegisterID, std::uint32_t)>& put) {
    put(REG_EAX, static_cast<std::uint32_t>(seen));
    put(REG_EDX, static_cast<std::uint32_t>(seen >> 32));
    put(REG_EBX, static_cast<std::uint32_t>(seen + 1));
    put(REG_ECX, static_cast<std::uint32_t>((seen + 1) >> 32));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      ThreadContext* own = new ThreadContext();
      own->initialise();
      own->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
      const auto put = [own](RegisterID id, std::uint32_t value) { writeThreadRegister(own, id, value); };
      put(REG_TEMP1, address);
      put(REG_EIP, CODE);
      arrive();
      for (std::uint32_t k = 0; k < ROUNDS; ++k) {
        do {
          expect(subjectLoad64(address), put);
          subst_Cmpxchg8b(own);
        } while (readThreadRegister(own, REG_ZF, 0) == 0);
      }
      delete own;
    });
  }
  const auto put = [this](RegisterID id, std::uint32_t value) { set(id, value); };
  arrive();
  for (std::uint32_t k = 0; k < ROUNDS; ++k) {
    do {
      expect(subjectLoad64(address), put);
      set(REG_ESI, address);
      X86NInstruction<InstructionFetchBuffer>* record = nullptr;
      SubjectExecutionState restartedAt;
      bench.runInstruction({0xF0, 0x0F, 0xC7, 0x0E}, CODE, &record, &restartedAt);  // lock cmpxchg8b [esi]
    } while (get(REG_ZF) == 0);
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(start + (THREADS + 1) * ROUNDS, subjectLoad64(address));
}

// The traps and faults through the interpreter's raise: their siginfo and where the run
// loop restarts; BOUND at either bound and INTO with OF 0 raise nothing.
TEST_F(RuntimeSubstitutes, TrapsAndFaultsRaiseTheInterpretersSignals) {
  struct Row {
    const char* name;
    Routine routine;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> registers;
    int signal, trap, code;
    std::uint32_t restart;
  };
  const std::vector<Row> rows = {
      {"int3", &subst_Trap, {{REG_TEMP1, 3}, {REG_TEMP2, CODE}, {REG_EIP, CODE + 1}}, SIGTRAP, 3, SI_KERNEL, CODE + 1},
      {"int1", &subst_Trap, {{REG_TEMP1, 1}, {REG_TEMP2, CODE}, {REG_EIP, CODE + 1}}, SIGTRAP, 1, TRAP_BRKPT, CODE + 1},
      {"into of 1", &subst_Into, {{REG_TEMP1, 1}, {REG_TEMP2, CODE}, {REG_EIP, CODE + 1}}, SIGSEGV, 4, SI_KERNEL,
       CODE + 1},
      {"into of 0", &subst_Into, {{REG_TEMP1, 0}, {REG_EIP, CODE + 1}}, 0, 0, 0, 0},
      {"bound below", &subst_Bound, {{REG_TEMP1, 0xFFFFFFFF}, {REG_TEMP2, 0}, {REG_TEMP3, 9}, {REG_TEMP4, CODE}},
       SIGSEGV, 5, SI_KERNEL, CODE},
      {"bound at lower", &subst_Bound, {{REG_TEMP1, 0xFFFFFFFE}, {REG_TEMP2, 0xFFFFFFFE}, {REG_TEMP3, 9}}, 0, 0, 0, 0},
      {"bound at upper", &subst_Bound, {{REG_TEMP1, 9}, {REG_TEMP2, 0xFFFFFFFE}, {REG_TEMP3, 9}}, 0, 0, 0, 0},
      {"cpl violation", &subst_CPLViolation, {{REG_TEMP1, CODE + 4}}, SIGSEGV, 13, SI_KERNEL, CODE + 4},
      {"illegal", &subst_IllegalInst, {{REG_EIP, CODE + 8}}, SIGILL, 6, ILL_ILLOPN, CODE + 8},
  };
  for (const Row& row : rows) {
    for (const auto& r : row.registers) set(r.first, r.second);
    const Called called = call(row.routine);
    ASSERT_EQ(row.signal != 0 ? 1u : 0u, called.raised.size()) << row.name;
    EXPECT_EQ(row.signal != 0, called.restarted) << row.name;
    if (row.signal == 0) continue;
    // The x86 trap number rides above the signal number.
    EXPECT_EQ(row.signal | row.trap << 24, called.raised[0].record()->si_signo) << row.name;
    EXPECT_EQ(row.code, called.raised[0].record()->si_code) << row.name;
    EXPECT_EQ(row.restart, bench.context->restartRecord.restartAddress) << row.name;
  }
}

// INT3, INT1 and INTO translated raise what the interpreter raises: the record (signal and
// trap, code, address), the state the signal is pending at and the one it is delivered at.
TEST_F(RuntimeSubstitutes, TrapsAreRaisedWhereTheInterpreterRaisesThem) {
  struct Row {
    const char* name;
    Bytes code;
    std::uint32_t overflow;
  };
  for (const Row& row : {Row{"int3", {0xCC}, 0}, Row{"int1", {0xF1}, 0}, Row{"into of 1", {0xCE}, 1},
                         Row{"into of 0", {0xCE}, 0}}) {
    oracle::OracleCase c;
    c.name = row.name;
    c.code = row.code;
    c.registers = {{REG_OF, row.overflow}};
    EXPECT_EQ("", differences(c)) << row.name;
  }
}

// CPUID through the interpreter's answer: leaf 0 names the vendor.
TEST_F(RuntimeSubstitutes, CpuidLeafZeroNamesTheVendor) {
  set(REG_EAX, 0);
  call(&subst_Cpuid);
  char vendor[13] = {};
  const std::uint32_t words[3] = {get(REG_EBX), get(REG_EDX), get(REG_ECX)};
  for (int i = 0; i < 12; ++i) vendor[i] = static_cast<char>(words[i / 4] >> (8 * (i % 4)));
  EXPECT_EQ(1u, get(REG_EAX));
  EXPECT_STREQ("Brannok-Vexa", vendor);
}

// The primitives read and write subject memory little-endian.
TEST_F(RuntimeSubstitutes, ThePrimitivesKeepTheSubjectsByteOrder) {
  const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::memcpy(interpbench::Bench::host(DATA), bytes, 8);
  EXPECT_EQ(0x0201u, subjectLoadU16(DATA));
  EXPECT_EQ(0x0807060504030201u, subjectLoad64(DATA));
  std::memset(interpbench::Bench::host(DATA), 0xFF, 2);
  EXPECT_EQ(-1, subjectLoadS16(DATA));
  subjectStore64(DATA, 0x1122334455667788);
  EXPECT_EQ(0x88, interpbench::Bench::host(DATA)[0]);
  EXPECT_EQ(0x11, interpbench::Bench::host(DATA)[7]);
  std::uint64_t expected = 0x1122334455667788;
  EXPECT_TRUE(subjectCompareAndSwap64(DATA, &expected, 0x0102030405060708));
  EXPECT_EQ(0x0102030405060708u, subjectLoad64(DATA));
  expected = 5;
  EXPECT_FALSE(subjectCompareAndSwap64(DATA, &expected, 9));
  EXPECT_EQ(0x0102030405060708u, expected);
  EXPECT_EQ(0x0102030405060708u, subjectLoad64(DATA));
}

}  // namespace
