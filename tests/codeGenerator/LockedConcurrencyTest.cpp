// The locked nodes are atomic: four threads, each with its own thread context entering the
// generated block through the run glue, released together, count with LOCK XADD, LOCK INC
// and a compare-exchange loop, on one word, on the lanes of one word, and on operands no
// reservation covers against a fifth thread doing the same in the interpreter. Every total
// is exact (modulo the operand's width).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "ExecutedOracle.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "translationController/common/RunGlue.h"

namespace codegentest {
namespace lockedConcurrencyTest {
namespace {

using GEI = GenericExpressionInterface;

constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESI = 6;
constexpr std::uint32_t NEXT = 0x08049000;
constexpr std::uint32_t WORD_AT = ORACLE_WINDOW + 0x200;
constexpr int THREADS = 4;
constexpr std::uint32_t ROUNDS = 100000;

enum Counting { XADD, INC, CMPXCHG };
const char* const COUNTING_NAMES[] = {"xadd", "inc", "cmpxchg"};

std::uint32_t readLittle(std::uint32_t address, std::uint32_t bytes) {
  std::uint32_t value = 0;
  for (std::uint32_t i = 0; i < bytes; ++i)
    value |= std::uint32_t{reinterpret_cast<const std::uint8_t*>(std::uintptr_t{address})[i]} << (8 * i);
  return value;
}

// Released together once every party has arrived.
class StartLine {
 public:
  explicit StartLine(int parties) : waiting(parties) {}
  void arrive() {
    waiting.fetch_sub(1);
    while (waiting.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting;
};

class LockedConcurrencyTest : public ExecutedOracleTest {
 protected:
  // The block of one way of counting at `size`: EBX the operand's address, ECX the
  // increment, EDX the value a compare-exchange expects and ESI the one it stores; EAX
  // receives the old value.
  void buildCounting(Counting counting, std::uint32_t size) {
    Expression* address = readRegister(EBX);
    Expression* old = nullptr;
    if (counting == XADD) old = GEI::createAtomicAddExpr(ir(), address, readRegister(ECX), size);
    if (counting == INC) old = GEI::createAtomicAddExpr(ir(), address, constant(1), size);
    if (counting == CMPXCHG)
      old = GEI::createAtomicCmpxchgExpr(ir(), address, readRegister(ESI), readRegister(EDX), size);
    writeRegister(EAX, old);
    exitTo(NEXT);
  }

  // Generates the block (checked once against the evaluator at the first of `addresses`)
  // and runs ROUNDS countings in each of four threads, thread t taking the addresses in
  // turn from its own starting point; `alongside`, when given, runs as a fifth party.
  void countConcurrently(Counting counting, std::uint32_t size, const std::vector<std::uint32_t>& addresses,
                         const std::function<void()>& alongside = nullptr) {
    const std::uint32_t mask = size == 2 ? 0xFFFFFFFFu : (1u << (8u << size)) - 1;
    OracleState state;
    state.registers[EBX] = addresses[0];
    state.registers[ECX] = 1;
    buildCounting(counting, size);
    ASSERT_TRUE(agree(run(Driver::MAIN, state)));
    std::memset(window, 0, ORACLE_WINDOW_BYTES);
    BasicBlock* block = entryBlock.get();
    StartLine start(THREADS + (alongside ? 1 : 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        ThreadContext* own = new ThreadContext();
        own->initialise();
        own->threadId = 1001 + static_cast<std::uint32_t>(t);  // the owner a static lock records
        start.arrive();
        for (std::uint32_t k = 0; k < ROUNDS; ++k) {
          const std::uint32_t address = addresses[(k + t) % addresses.size()];
          own->registers[EBX] = address;
          own->registers[ECX] = 1;
          if (counting != CMPXCHG) {
            runGlue(block, own);
            continue;
          }
          for (;;) {
            const std::uint32_t seen = readLittle(address, 1u << size);
            own->registers[EDX] = seen;
            own->registers[ESI] = (seen + 1) & mask;
            runGlue(block, own);
            if (own->registers[EAX] == seen) break;
          }
        }
        delete own;
      });
    }
    if (alongside) {
      threads.emplace_back([&] {
        start.arrive();
        alongside();
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
};

// One aligned word, every way of counting.
TEST_F(LockedConcurrencyTest, FourThreadsCountExactlyOnOneWord) {
  for (Counting counting : {XADD, INC, CMPXCHG}) {
    SCOPED_TRACE(COUNTING_NAMES[counting]);
    countConcurrently(counting, 2, {WORD_AT});
    EXPECT_EQ(readLittle(WORD_AT, 4), THREADS * ROUNDS);
  }
}

// The bytes at offsets 0-3 of one word, and its halfwords at 0 and 2: every lane counts its
// own share, and no carry reaches a neighbour.
TEST_F(LockedConcurrencyTest, FourThreadsCountExactlyOnTheLanesOfOneWord) {
  for (Counting counting : {XADD, INC, CMPXCHG}) {
    for (std::uint32_t size : {0u, 1u}) {
      SCOPED_TRACE(::testing::Message() << COUNTING_NAMES[counting] << " size " << size);
      std::vector<std::uint32_t> lanes;
      for (std::uint32_t offset = 0; offset < 4; offset += 1u << size) lanes.push_back(WORD_AT + offset);
      countConcurrently(counting, size, lanes);
      const std::uint32_t bits = 8u << size, share = THREADS * ROUNDS / static_cast<std::uint32_t>(lanes.size());
      for (std::uint32_t lane : lanes) EXPECT_EQ(readLittle(lane, 1u << size), share & ((1u << bits) - 1)) << lane;
    }
  }
}

// A word at 4k + 2 and a halfword at 4k + 3 lie outside any one reservation: the translated
// threads and a fifth thread running the interpreter's locked addition count together.
TEST_F(LockedConcurrencyTest, OperandsNoReservationCoversCountExactlyAlongsideTheInterpreter) {
  struct Row {
    Counting counting;
    std::uint32_t size, address;
  };
  for (const Row& row : {Row{INC, 2, WORD_AT + 2}, Row{XADD, 2, WORD_AT + 2}, Row{XADD, 1, WORD_AT + 3},
                         Row{CMPXCHG, 1, WORD_AT + 3}}) {
    SCOPED_TRACE(::testing::Message() << COUNTING_NAMES[row.counting] << " size " << row.size);
    ThreadContext* interpreted = new ThreadContext();
    interpreted->initialise();
    interpreted->threadId = 1000;
    {
      X86VoskInterpreter interpreter(interpreted);
      interpreter.runningTag = 0x80;
      interpreter.instructionStart = NEXT;
      countConcurrently(row.counting, row.size, {row.address}, [&] {
        SubjectAddress old;
        for (std::uint32_t k = 0; k < ROUNDS; ++k)
          interpreter.performAtomicOperation(X86_ATOMIC_ADD, 8u << row.size, row.address, &old, 1);
      });
    }
    delete interpreted;
    const std::uint32_t total = (THREADS + 1) * ROUNDS;
    EXPECT_EQ(readLittle(row.address, 1u << row.size), row.size == 2 ? total : total & 0xFFFF);
  }
}

}  // namespace
}  // namespace lockedConcurrencyTest
}  // namespace codegentest
