/*
 * Tests the interpreter's atomic operations on subject memory: arithmetic and logic, bit updates,
 * exchanges and compare-exchanges. For the arithmetic and logic operations, an operand inside one
 * aligned word is updated without a lock, while one that crosses a word boundary takes the global
 * interpreterAtomicLock and services a pending interrupt before it writes. The tests check values
 * and neighbouring bytes, and that the lock ends free after completion, restart, fault and fork.
 * They also check exact totals under four threads, redirected memory, and the fatal messages for
 * unsupported requests.
 */
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86/InterpreterAtomicLock.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

namespace atomicOperationsTest {

using interpbench::Bench;
using interpbench::FaultRecord;
using interpbench::Scoped;

namespace {

constexpr std::uint32_t PAGE_AT = 0x10600000;
// The page right behind PAGE_AT, which the fixture maps with no access, so that touching it
// faults.
constexpr std::uint32_t GUARD = PAGE_AT + 0x1000;
constexpr std::uint32_t WORDS = PAGE_AT + 0x100;

void fill(std::uint32_t address, std::initializer_list<std::uint8_t> bytes) {
  std::uint8_t* at = Bench::host(address);
  for (std::uint8_t b : bytes) *at++ = b;
}

std::uint32_t little(std::uint32_t address, std::uint32_t bytes) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < bytes; ++i) value |= std::uint32_t(Bench::host(address)[i]) << (8 * i);
  return value;
}

class AtomicOperations : public ::testing::Test {
 protected:
  AtomicOperations() {
    bench.mapSubjectPages(PAGE_AT, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(GUARD, 1, PROT_NONE);
    bench.interpreter->runningTag = 0x80;
    // Comes back as the address in the saved states and as origPC in the fatal messages, which is
    // how the tests recognise the instruction.
    bench.interpreter->instructionStart = 0x8049000;
  }
  X86InterpreterCommon* interp() { return bench.interpreter; }
  Bench bench;
};

TEST_F(AtomicOperations, ValuesOfEveryOperationWidthAndOffset) {
  const std::uint32_t old32 = 0x80FF7F01;
  const std::uint32_t operand = 0x0F0F00FF;
  for (std::uint32_t op = 0; op < 7; ++op) {
    for (std::uint32_t width : {8u, 16u, 32u}) {
      for (std::uint32_t offset = 0; offset < 4; ++offset) {
        SCOPED_TRACE(::testing::Message() << "op " << op << " width " << width << " offset " << offset);
        std::uint32_t mask = width == 32 ? 0xFFFFFFFF : (1u << width) - 1;
        std::uint32_t address = WORDS + 8 + offset;
        std::memset(Bench::host(WORDS), 0xEE, 32);
        // All four bytes are written even for a narrow width; those behind the operand then have
        // known values for the loop further down.
        for (std::uint32_t i = 0; i < 4; ++i) Bench::host(address)[i] = std::uint8_t(old32 >> (8 * i));
        std::uint32_t old = old32 & mask;
        std::uint32_t o = operand & mask;
        // Indexed by op, so the order must match the operation numbers: NOT, NEG, ADD, SUB, AND,
        // OR, XOR. Op 2 at width 8, for example, adds 0xFF to 0x01, and the mask turns 0x100 into
        // 0.
        const std::uint32_t expected[] = {~old, 0 - old, old + o, old - o, old & o, old | o, old ^ o};
        std::uint32_t want = expected[op] & mask;
        // Differs from the old values in use (0x01, 0x7F01 and 0x80FF7F01), so an operation that
        // does not store the old one shows.
        SubjectAddress gotOld = 0xDEAD;
        SubjectAddress got = interp()->performAtomicOperation(static_cast<X86AtomicOperation>(op), width, address,
                                                              &gotOld, operand & mask);
        EXPECT_EQ(got, want);
        EXPECT_EQ(gotOld, old);
        EXPECT_EQ(little(address, width / 8), want);
        // Neighbouring bytes keep their values.
        EXPECT_EQ(Bench::host(address - 1)[0], 0xEE);
        for (std::uint32_t i = width / 8; i < 4; ++i)
          EXPECT_EQ(Bench::host(address + i)[0], std::uint8_t(old32 >> (8 * i)));
        EXPECT_EQ(Bench::host(address + 4)[0], 0xEE);
      }
    }
  }
}

TEST_F(AtomicOperations, ByteAddKeepsTheOtherBytesOfItsWord) {
  fill(WORDS, {0xA0, 0xFF, 0xA2, 0xA3});
  SubjectAddress old = 0;
  // 0xFF + 1 wraps to 0 inside the byte; the carry must not reach the 0xA2 beside it.
  EXPECT_EQ(interp()->performAtomicOperation(X86_ATOMIC_ADD, 8, WORDS + 1, &old, 1), 0u);
  EXPECT_EQ(old, 0xFFu);
  EXPECT_EQ(little(WORDS, 4), 0xA3A200A0u);
}

TEST_F(AtomicOperations, MisalignedOperandsTakeTheLockAndServiceInterrupts) {
  struct Route {
    std::uint32_t width, offset;
    bool locked;
  };
  // locked is true where the operand crosses a 4-byte boundary. A 16-bit operand at offset 1
  // covers bytes 1 and 2 and stays lock-free; at offset 3 it covers bytes 3 and 4 and needs the
  // lock.
  const Route routes[] = {{8, 0, false}, {8, 3, false},  {16, 0, false}, {16, 1, false}, {16, 2, false},
                          {16, 3, true}, {32, 0, false}, {32, 1, true},  {32, 2, true},  {32, 3, true}};
  // Makes the locked path call the interrupt service; the lock-free routes must not call it even
  // so.
  bench.context->interruptPending = 1;
  for (const Route& r : routes) {
    SCOPED_TRACE(::testing::Message() << r.width << " at " << r.offset);
    std::uint32_t address = WORDS + 16 + r.offset;

    // The service returns: the operation completes, the lock ends free.
    bench.scriptInterrupts(false);
    fill(WORDS + 16, {1, 1, 1, 1, 1, 1, 1, 1});
    SubjectAddress old = 0;
    interp()->performAtomicOperation(X86_ATOMIC_ADD, r.width, address, &old, 1);
    EXPECT_EQ(little(address, 1), 2u);
    EXPECT_EQ(interpreterAtomicLock, 0u);
    ASSERT_EQ(bench.interruptCalls.size(), r.locked ? 1u : 0u);
    if (r.locked) {
      EXPECT_TRUE(bench.interruptCalls[0].lockHeld);
      EXPECT_EQ(bench.interruptCalls[0].state.tag.value(), 0x80u);
      EXPECT_EQ(bench.interruptCalls[0].state.address, 0x8049000u);

      // The service delivers: memory unchanged, the lock free, the run loop restarted.
      bench.scriptInterrupts(true);
      fill(WORDS + 16, {1, 1, 1, 1, 1, 1, 1, 1});
      SubjectExecutionState at;
      bool restarted =
          bench.catchRestart([&] { interp()->performAtomicOperation(X86_ATOMIC_ADD, r.width, address, &old, 1); }, &at);
      EXPECT_TRUE(restarted);
      EXPECT_EQ(at.address, 0x8049000u);
      // Memory has to be untouched here: the instruction restarts from its beginning, so an add
      // already done would be applied twice.
      EXPECT_EQ(little(WORDS + 16, 4), 0x01010101u);
      EXPECT_EQ(interpreterAtomicLock, 0u);
    }
  }
}

TEST_F(AtomicOperations, ConcurrentAddsGiveExactTotals) {
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 2000;
  std::memset(Bench::host(WORDS), 0, 64);
  // Thread t: aligned word adds at WORDS, byte adds at offset 1 of WORDS + 8 and at one of
  // its neighbouring bytes (0, 2, 3), and a misaligned 32-bit add at WORDS + 17.
  const std::uint32_t neighbour[THREADS] = {0, 2, 3, 0};
  // Each worker has its own interpreter, but memory and the lock are common to all. The aligned
  // and byte adds go lock-free; the 32-bit add at WORDS + 17 covers bytes 17 to 20, crosses a
  // boundary and takes the lock.
  auto worker = [&](int t) {
    Bench own;
    for (int i = 0; i < ROUNDS; ++i) {
      SubjectAddress old;
      own.interpreter->performAtomicOperation(X86_ATOMIC_ADD, 32, WORDS, &old, 3);
      own.interpreter->performAtomicOperation(X86_ATOMIC_ADD, 8, WORDS + 9, &old, 1);
      own.interpreter->performAtomicOperation(X86_ATOMIC_ADD, 8, WORDS + 8 + neighbour[t], &old, 1);
      own.interpreter->performAtomicOperation(X86_ATOMIC_ADD, 32, WORDS + 17, &old, 0x10001);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) threads.emplace_back(worker, t);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(little(WORDS, 4), std::uint32_t(3 * THREADS * ROUNDS));
  // Byte 0 gets adds from threads 0 and 3, byte 1 from all four, bytes 2 and 3 from one thread
  // each. Kept modulo 256, 4000 leaves 0xA0, 8000 leaves 0x40 and 2000 leaves 0xD0. A carry
  // leaking out of a wrapping byte would spoil its neighbour.
  const std::uint8_t bytes[4] = {std::uint8_t(2 * ROUNDS), std::uint8_t(THREADS * ROUNDS), std::uint8_t(ROUNDS),
                                 std::uint8_t(ROUNDS)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bench::host(WORDS + 8 + i)[0], bytes[i]) << i;
  // Both 16-bit halves count to 8000, which fits, so the result is 0x1F401F40.
  EXPECT_EQ(little(WORDS + 17, 4), std::uint32_t(0x10001u * THREADS * ROUNDS));
}

TEST_F(AtomicOperations, FaultsReleaseTheLockAndNameTheAccess) {
  // A lock-free add on a protected page: the record names it, the site is the interpreter's.
  FaultRecord fault = bench.catchFault([&] {
    SubjectAddress old;
    interp()->performAtomicOperation(X86_ATOMIC_ADD, 8, GUARD + 5, &old, 1);
  });
  ASSERT_TRUE(fault.faulted);
  EXPECT_EQ(fault.siteType, static_cast<std::uint32_t>(SPECIAL_INTERPRETER_ACCESS));
  EXPECT_EQ(bench.interpreter->lastAccess.size, 8u);
  EXPECT_EQ(bench.interpreter->lastAccess.address, GUARD + 5);

  // The locked path: the fault entry frees the lock for other threads.
  bench.context->interruptPending = 0;
  // With an interrupt pending the locked path would enter the service before the access; with none
  // it goes on to the fault.
  fault = bench.catchFault([&] {
    SubjectAddress old;
    interp()->performAtomicOperation(X86_ATOMIC_ADD, 32, GUARD + 1, &old, 1);
  });
  ASSERT_TRUE(fault.faulted);
  EXPECT_EQ(fault.state.address, 0x8049000u);
  EXPECT_EQ(bench.interpreter->lastAccess.address, GUARD + 1);
  EXPECT_EQ(interpreterAtomicLock, 0u);
  // A thread that never held the lock must be able to get it. It gives it back at once, as the
  // forked child below needs it too.
  std::thread other([] {
    EXPECT_TRUE(tryAcquireStaticLockNoContext(&interpreterAtomicLock));
    releaseStaticLockNoContext(&interpreterAtomicLock);
  });
  other.join();

  // A forked child takes and releases it.
  pid_t child = fork();
  // The child reports through its exit status, as test failures recorded in it would not reach the
  // parent, and _exit skips the exit handlers inherited from it. At WORDS + 33 the bytes 2, 3, 4,
  // 5 make the old value 0x05040302, and the operand crosses a boundary, so the lock is used.
  if (child == 0) {
    SubjectAddress old;
    fill(WORDS + 32, {1, 2, 3, 4, 5});
    interp()->performAtomicOperation(X86_ATOMIC_ADD, 32, WORDS + 33, &old, 1);
    _exit(interpreterAtomicLock == 0 && old == 0x05040302 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(AtomicOperations, BitOperations) {
  fill(WORDS, {0x01, 0x02, 0x04, 0x08});
  // The last argument is a mask, not a bit number, and the return value is the whole old operand,
  // not the tested bit.
  EXPECT_EQ(interp()->performAtomicBitTest(32, X86_BIT_SET, WORDS, 0x80000000), 0x08040201u);
  EXPECT_EQ(little(WORDS, 4), 0x88040201u);
  EXPECT_EQ(interp()->performAtomicBitTest(32, X86_BIT_RESET, WORDS, 0x1), 0x88040201u);
  EXPECT_EQ(interp()->performAtomicBitTest(32, X86_BIT_COMPLEMENT, WORDS, 0xFF00), 0x88040200u);
  EXPECT_EQ(little(WORDS, 4), 0x8804FD00u);
  EXPECT_EQ(interp()->performAtomicBitTest(16, X86_BIT_SET, WORDS + 2, 0x0001), 0x8804u);
  EXPECT_EQ(little(WORDS, 4), 0x8805FD00u);
  EXPECT_EQ(interp()->performAtomicBitTest(16, X86_BIT_COMPLEMENT, WORDS, 0x8000), 0xFD00u);
  EXPECT_EQ(little(WORDS, 4), 0x88057D00u);
  // The test alone touches no memory.
  FaultRecord fault =
      bench.catchFault([&] { EXPECT_EQ(interp()->performAtomicBitTest(32, X86_BIT_TEST, GUARD, 1), 0u); });
  // X86_BIT_TEST returns 0 without an access, so its result says nothing about memory; the
  // operand's value has to come from a separate read.
  EXPECT_FALSE(fault.faulted);
  EXPECT_EQ(applyBitTestOperation(X86_BIT_COMPLEMENT, 0xF0, 0x11), 0xE1u);
  EXPECT_EQ(applyBitTestOperation(X86_BIT_RESET, 0xF0, 0x11), 0xE0u);
  EXPECT_EQ(applyBitTestOperation(X86_BIT_SET, 0xF0, 0x11), 0xF1u);
  EXPECT_EQ(applyBitTestOperation(X86_BIT_TEST, 0xF0, 0x11), 0u);
}

TEST_F(AtomicOperations, Exchanges) {
  fill(WORDS, {0x11, 0x22, 0x33, 0x44});
  // Values wider than the operand are cut: 0x1AB stores 0xAB here, and 0x12345 stores 0x2345 at 16
  // bits.
  EXPECT_EQ(interp()->atomicExchange(WORDS + 2, 0x1AB, 8), 0x33u);
  EXPECT_EQ(little(WORDS, 4), 0x44AB2211u);
  EXPECT_EQ(interp()->atomicExchange(WORDS + 2, 0x12345, 16), 0x44ABu);
  EXPECT_EQ(little(WORDS, 4), 0x23452211u);
  EXPECT_EQ(interp()->atomicExchange(WORDS, 0xCAFEBABE, 32), 0x23452211u);
  EXPECT_EQ(little(WORDS, 4), 0xCAFEBABEu);
}

TEST(AtomicCompareExchange, EqualAndUnequalInBothByteOrders) {
  struct Case {
    std::uint32_t width, offset;
  };
  const Case cases[] = {{8, 0}, {8, 7}, {16, 6}, {32, 0}, {32, 4}};
  for (std::uint32_t mode : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    Scoped<std::uint32_t> order(&swapMode, mode);
    Bench bench;
    bench.mapSubjectPages(PAGE_AT, 1, PROT_READ | PROT_WRITE);
    std::uint32_t set = mode == SWAP_MODE_SWAPPED ? 0x01000000 : 1;
    for (const Case& c : cases) {
      for (bool equal : {true, false}) {
        SCOPED_TRACE(::testing::Message() << c.width << " at " << c.offset << (equal ? " equal" : " unequal"));
        fill(WORDS, {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87});
        std::uint32_t mask = c.width == 32 ? 0xFFFFFFFF : (1u << c.width) - 1;
        std::uint32_t current = little(WORDS + c.offset, c.width / 8);
        // Flipping bit 0 gives a near miss; the operand must then keep its value and still be
        // returned.
        std::uint32_t expected = equal ? current : current ^ 1;
        std::uint32_t got =
            bench.interpreter->atomicCompareExchange(c.width, expected, 0xA5A5A5A5 & mask, WORDS + c.offset);
        EXPECT_EQ(got, current);
        EXPECT_EQ(little(WORDS + c.offset, c.width / 8), equal ? (0xA5A5A5A5 & mask) : current);
        // Word 26 is ZF, read raw, so a set flag is 0x01000000 in swapped mode.
        EXPECT_EQ(bench.context->registers[26], equal ? set : 0u);
        // The rest of the doubleword stays.
        for (std::uint32_t i = 0; i < 8; ++i) {
          if (i >= c.offset && i < c.offset + c.width / 8) continue;
          EXPECT_EQ(Bench::host(WORDS + i)[0], std::uint8_t(0x10 + 0x11 * i)) << i;
        }
      }
    }
    fill(WORDS, {1, 2, 3, 4, 5, 6, 7, 8});
    std::uint64_t old = 0;
    // The failed exchange must leave memory alone, or the next call, which expects the same value,
    // could not succeed.
    EXPECT_FALSE(bench.interpreter->atomicCompareExchange64(WORDS, 0x0807060504030201ull ^ 1, 7, &old));
    EXPECT_EQ(old, 0x0807060504030201ull);
    EXPECT_TRUE(bench.interpreter->atomicCompareExchange64(WORDS, 0x0807060504030201ull, 0x1122334455667788ull, &old));
    EXPECT_EQ(old, 0x0807060504030201ull);
    EXPECT_EQ(Bench::host(WORDS)[0], 0x88);
    EXPECT_EQ(bench.interpreter->lastAccess.size, 64u);
  }
}

TEST_F(AtomicOperations, RedirectedMemoryIsUpdatedInItsWindow) {
  constexpr std::uint32_t SHARED = 0x10700000;
  bench.mapSubjectPages(SHARED, 1, PROT_READ | PROT_WRITE);
  // The window is a second host address for the page. Operations given SHARED must write there,
  // while the bytes at the plain host address stay 0.
  std::uint8_t* window = reinterpret_cast<std::uint8_t*>(bench.addFakeRedirectedMapping(SHARED, 1));
  std::memset(window, 0, 16);
  SubjectAddress old;
  interp()->performAtomicOperation(X86_ATOMIC_ADD, 32, SHARED, &old, 5);
  interp()->performAtomicOperation(X86_ATOMIC_OR, 16, SHARED + 4, &old, 0x102);
  interp()->performAtomicOperation(X86_ATOMIC_XOR, 8, SHARED + 7, &old, 0x80);
  interp()->performAtomicBitTest(32, X86_BIT_SET, SHARED + 8, 1);
  interp()->atomicExchange(SHARED + 12, 9, 8);
  std::uint64_t old64;
  interp()->atomicCompareExchange(8, 9, 10, SHARED + 12);
  // Builds on the calls above: the bit set left 1 at +8, the exchange and compare-exchange left 9
  // and then 10 at +12, so the doubleword reads 0x0000000A00000001. It becomes 3, which is why the
  // expected bytes no longer show the 10.
  EXPECT_TRUE(interp()->atomicCompareExchange64(SHARED + 8, 0x0000000A00000001ull, 3, &old64));
  const std::uint8_t expected[16] = {5, 0, 0, 0, 2, 1, 0, 0x80, 3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(window, expected, 16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Bench::host(SHARED)[i], 0) << i;
}

TEST_F(AtomicOperations, UnsupportedWidthsAndOperationsAreInternalErrors) {
  SubjectAddress old;
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run.
  EXPECT_EXIT(interp()->performAtomicOperation(X86_ATOMIC_ADD, 64, WORDS, &old, 1), ::testing::ExitedWithCode(1),
              "Unimplemented case for X86SizeType: 64 at origPC\\(0x8049000\\)");
  EXPECT_EXIT(interp()->performAtomicOperation(static_cast<X86AtomicOperation>(7), 32, WORDS, &old, 1),
              ::testing::ExitedWithCode(1), "Unimplemented operation\\(7\\) at origPC\\(0x8049000\\)");
  // WORDS + 1 sends the same unsupported operation down the locked path; the call above takes the
  // lock-free one.
  EXPECT_EXIT(interp()->performAtomicOperation(static_cast<X86AtomicOperation>(7), 32, WORDS + 1, &old, 1),
              ::testing::ExitedWithCode(1), "Unimplemented operation\\(7\\)");
  EXPECT_EXIT(interp()->performAtomicBitTest(32, static_cast<X86BitTestOperation>(4), WORDS, 1),
              ::testing::ExitedWithCode(1), "Unimplemented case for X86BitTestOperation: 4 at origPC\\(0x8049000\\)");
}

}  // namespace

}  // namespace atomicOperationsTest
