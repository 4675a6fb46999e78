// Four interpreters on four threads run straight-line LOCK XOR, LOCK BTC and LOCK NOT on
// shared words. Every bit is toggled an even number of times in all, so the words end as
// they began; a lost update would leave a bit flipped. The bytes around them stay untouched.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"

namespace {

using interpbench::Bench;

constexpr std::uint32_t THREADS = 4;
constexpr std::uint32_t COPIES = 16;  // of the instruction block in each thread's code
constexpr std::uint32_t ROUNDS = 48;  // runs of the code, an even number
constexpr std::uint32_t CODE = 0x27000000;
constexpr std::uint32_t CODE_STRIDE = 0x4000;
constexpr std::uint32_t WORDS = 0x27100000;
constexpr std::uint32_t XOR_WORD = WORDS + 0x10;  // dword, and byte 5 bytes in
constexpr std::uint32_t BTC_WORD = WORDS + 0x20;  // two dwords
constexpr std::uint32_t NOT_WORD = WORDS + 0x30;  // dword, and a word across the next dword boundary
constexpr std::uint32_t WINDOW = 0x40;            // bytes compared, from WORDS + 0x10

void put32(std::vector<std::uint8_t>* code, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) code->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Thread t's block: its own bits of the XOR words and of the BTC words, and the NOTs every
// thread makes. EAX holds the register bit offset of the BTC.
std::vector<std::uint8_t> block(std::uint32_t t) {
  std::vector<std::uint8_t> code;
  code.insert(code.end(), {0xF0, 0x81, 0x35});  // LOCK XOR dword [XOR_WORD], 0x01010101 << t
  put32(&code, XOR_WORD);
  put32(&code, 0x01010101u << t);
  code.insert(code.end(), {0xF0, 0x80, 0x35});  // LOCK XOR byte [XOR_WORD + 5], 0x10 << t
  put32(&code, XOR_WORD + 5);
  code.push_back(static_cast<std::uint8_t>(0x10u << t));
  code.insert(code.end(), {0xF0, 0x0F, 0xBA, 0x3D});  // LOCK BTC dword [BTC_WORD], 9 * t
  put32(&code, BTC_WORD);
  code.push_back(static_cast<std::uint8_t>(9 * t));
  code.insert(code.end(), {0xF0, 0x66, 0x0F, 0xBB, 0x05});  // LOCK BTC word [BTC_WORD + 4], AX
  put32(&code, BTC_WORD + 4);
  code.insert(code.end(), {0xF0, 0xF7, 0x15});  // LOCK NOT dword [NOT_WORD]
  put32(&code, NOT_WORD);
  code.insert(code.end(), {0xF0, 0x66, 0xF7, 0x15});  // LOCK NOT word [NOT_WORD + 7]
  put32(&code, NOT_WORD + 7);
  return code;
}

TEST(LockedUpdates, FourThreadsToggleSharedWordsWithoutLosingAnUpdate) {
  Bench pages;
  pages.mapSubjectPages(CODE, THREADS * CODE_STRIDE / 0x1000, PROT_READ | PROT_WRITE);
  pages.mapSubjectPages(WORDS, 1, PROT_READ | PROT_WRITE);
  std::uint8_t* window = Bench::host(WORDS + 0x10);
  for (std::uint32_t i = 0; i < WINDOW; ++i) window[i] = static_cast<std::uint8_t>(0x5A ^ (i * 29));
  std::vector<std::uint8_t> before(window, window + WINDOW);

  std::vector<std::uint32_t> ends;
  for (std::uint32_t t = 0; t < THREADS; ++t) {
    std::vector<std::uint8_t> code;
    for (std::uint32_t i = 0; i < COPIES; ++i) {
      std::vector<std::uint8_t> one = block(t);
      code.insert(code.end(), one.begin(), one.end());
    }
    ASSERT_LE(code.size(), CODE_STRIDE);
    std::memcpy(Bench::host(CODE + t * CODE_STRIDE), code.data(), code.size());
    ends.push_back(CODE + t * CODE_STRIDE + static_cast<std::uint32_t>(code.size()));
  }

  std::vector<std::uint32_t> stops(THREADS, 0);
  auto worker = [&](std::uint32_t t) {
    Bench own;
    X86VoskInterpreter* interpreter = own.interpreter;
    own.setWord(0, 4 * t + 1);  // EAX: the BTC word's bit offset
    for (std::uint32_t round = 0; round < ROUNDS; ++round) {
      std::uint32_t at = CODE + t * CODE_STRIDE;
      while (at != ends[t]) {
        auto* record = beginInterpretedInstruction(interpreter, at);
        X86InterpreterInstanceB::block.entries[record->fetch8()](&interpreter->delegate, record);
        if (interpreter->stopFlag != 0) {
          ++stops[t];
          return;
        }
        at = own.state()->eip;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < THREADS; ++t) threads.emplace_back(worker, t);
  for (std::thread& thread : threads) thread.join();

  for (std::uint32_t t = 0; t < THREADS; ++t) EXPECT_EQ(stops[t], 0u) << "thread " << t;
  for (std::uint32_t i = 0; i < WINDOW; ++i) {
    EXPECT_EQ(window[i], before[i]) << "byte at 0x" << std::hex << WORDS + 0x10 + i;
  }
}

}  // namespace
