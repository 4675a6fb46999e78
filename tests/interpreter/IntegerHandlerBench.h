// One interpreted instruction at a time on the single-instruction fixture, in either
// register-file byte order. A case names the registers and memory it sets and those it
// expects to change; every other register word and byte of the data window must keep its
// value.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SingleInstruction.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

namespace integerbench {

using interpbench::Bench;
using interpbench::Scoped;
using singleinstruction::CODE;
using singleinstruction::DATA;
using singleinstruction::EAX;
using singleinstruction::EBP;
using singleinstruction::EBX;
using singleinstruction::ECX;
using singleinstruction::EDI;
using singleinstruction::EDX;
using singleinstruction::ESI;
using singleinstruction::ESP;

constexpr std::uint32_t GUARD = singleinstruction::DATA_END;  // PROT_NONE
constexpr std::uint32_t WINDOW = 0x2000;                      // compared after every case

constexpr std::uint32_t OF = REG_OF, SF = REG_SF, ZF = REG_ZF, AF = REG_AF, PF = REG_PF, CF = REG_CF;
constexpr std::uint32_t FS_BASE = REG_ES_BASE + 4;

typedef std::vector<std::pair<std::uint32_t, std::uint32_t>> Words;  // (register id, value)
typedef std::vector<std::pair<std::uint32_t, std::uint32_t>> Bytes;  // (address, little-endian dword)

// The six flags, each 0 or 1: {OF, SF, ZF, AF, PF, CF}.
inline Words flagWords(std::uint32_t of, std::uint32_t sf, std::uint32_t zf, std::uint32_t af, std::uint32_t pf,
                       std::uint32_t cf) {
  return {{OF, of}, {SF, sf}, {ZF, zf}, {AF, af}, {PF, pf}, {CF, cf}};
}
inline Words operator+(Words a, const Words& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Instruction bytes joined from parts; d32 gives a little-endian displacement or immediate.
inline std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> bytes;
  for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}
inline std::vector<std::uint8_t> d32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

struct Case {
  const char* what;
  std::vector<std::uint8_t> bytes;
  Words in;
  Words out;  // expected changes; every other register word keeps its value
  Bytes memoryIn = {};
  Bytes memoryOut = {};  // expected dwords; the rest of the window keeps its bytes
  bool code16 = false;
};

// The byte order, set before the fixture's bench is built.
class ByteOrderParameter : public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  ByteOrderParameter() : mode(&swapMode, GetParam()) {}
  Scoped<std::uint32_t> mode;
};

// The fixture's parameter is the register file's byte order.
class IntegerHandlerBench : public ByteOrderParameter, public singleinstruction::SingleInstruction {
 protected:
  std::uint32_t word(std::uint32_t id) { return bench.word(id); }
  void setWord(std::uint32_t id, std::uint32_t value) { bench.setWord(id, value); }

  // Runs the instruction at CODE in 32-bit or 16-bit code; true when it left through the
  // run loop's restart point.
  bool run(const std::vector<std::uint8_t>& bytes, bool code16 = false) {
    if (code16) {
      tag() |= X86CompatibilityTag::CODE16;
    } else {
      tag() &= ~X86CompatibilityTag::CODE16;
    }
    return SingleInstruction::run(bytes);
  }

  // Distinct values in the general registers and the flags all set, so that a stray write
  // shows; then the case's own inputs.
  void prepare(const Case& c) {
    for (std::uint32_t r = 0; r < 8; ++r) setWord(r, 0x11111111u * (r + 1) ^ 0x80402010u);
    for (std::uint32_t f = OF; f <= CF; ++f) setWord(f, 1);
    std::memset(Bench::host(DATA), 0x5A, WINDOW);
    for (const auto& m : c.memoryIn) put32(m.first, m.second);
    for (const auto& w : c.in) setWord(w.first, w.second);
  }

  // Runs a case that completes: EIP past the instruction, only the named words and dwords
  // changed.
  void expectCase(const Case& c) {
    std::ostringstream name;
    name << c.what << " (bytes";
    for (std::uint8_t b : c.bytes) name << " " << std::hex << int(b);
    name << ")";
    SCOPED_TRACE(name.str());
    prepare(c);
    std::map<std::uint32_t, std::uint32_t> expected;
    for (std::uint32_t id = 0; id < LAST_VALUE_RegisterID; ++id) expected[id] = word(id);
    for (const auto& w : c.out) expected[w.first] = w.second;
    std::vector<std::uint8_t> memory(Bench::host(DATA), Bench::host(DATA) + WINDOW);
    for (const auto& m : c.memoryOut) {
      for (std::uint32_t i = 0; i < 4; ++i) memory[m.first - DATA + i] = static_cast<std::uint8_t>(m.second >> (8 * i));
    }
    ASSERT_FALSE(run(c.bytes, c.code16));
    EXPECT_EQ(interpreter()->stopFlag, 0u);
    EXPECT_EQ(eip(), CODE + c.bytes.size());
    for (const auto& e : expected) {
      EXPECT_EQ(word(e.first), e.second) << "register word " << e.first;
    }
    for (std::uint32_t i = 0; i < WINDOW; ++i) {
      if (Bench::host(DATA)[i] != memory[i]) {
        ADD_FAILURE() << "memory at 0x" << std::hex << DATA + i << ": 0x" << int(Bench::host(DATA)[i]) << " want 0x"
                      << int(memory[i]);
        break;
      }
    }
  }

  // Runs an instruction that must stop in front of itself with nothing changed.
  void expectStop(const std::vector<std::uint8_t>& bytes, const Words& in = {}) {
    Case c{"stop", bytes, in, {}};
    prepare(c);
    std::vector<std::uint32_t> registers = bench.snapshot();
    std::vector<std::uint8_t> memory(Bench::host(DATA), Bench::host(DATA) + WINDOW);
    ASSERT_FALSE(run(bytes));
    EXPECT_EQ(interpreter()->stopFlag, 1u);
    EXPECT_EQ(eip(), CODE);
    EXPECT_EQ(bench.snapshot(), registers);
    EXPECT_TRUE(std::equal(memory.begin(), memory.end(), Bench::host(DATA)));
  }
};

}  // namespace integerbench
