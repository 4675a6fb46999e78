// Tables of single instructions on the single-instruction fixture, in either register-file
// byte order: each case gives the instruction bytes, the register words and data bytes
// before, and the register words and data bytes that must differ afterwards; every other
// register word and every other byte of the compared data must keep its value, and EIP must
// be past the instruction (completed) or at it (faulted). Unlike the integer tables', the
// cases also stop and fault, and the flag words start as 2.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IntegerHandlerBench.h"
#include "SingleInstruction.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace instructioncases {

using namespace singleinstruction;  // CODE, DATA, DATA_END and the register numbers

constexpr std::uint32_t DATA_BYTES = 0x2000;                               // compared after every case
constexpr std::uint32_t UNMAPPED = singleinstruction::DATA_END;            // PROT_NONE
constexpr std::uint32_t READ_ONLY = singleinstruction::DATA_END + 0x1000;  // mapped by the fixture

constexpr std::uint32_t OF = REG_OF, SF = REG_SF, ZF = REG_ZF, AF = REG_AF, PF = REG_PF, CF = REG_CF;
// Flag words start as 2: any word a handler writes then shows, as 0 or 1, and 2 still
// counts as a set flag for the instructions that read one.
constexpr std::uint32_t UNWRITTEN = 2;

enum Outcome { COMPLETED, STOPPED, FAULTED };

struct Word {
  std::uint32_t id;
  std::uint32_t value;
};

struct Bytes {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

// `value` as `count` little-endian bytes at `address`.
inline Bytes little(std::uint32_t address, std::uint32_t value, std::uint32_t count = 4) {
  Bytes b{address, {}};
  for (std::uint32_t i = 0; i < count; ++i) b.bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return b;
}

struct Case {
  std::string name;
  std::vector<std::uint8_t> code;
  std::vector<Word> before;
  std::vector<Word> after;  // the words that change
  std::vector<Bytes> memoryBefore = {};
  std::vector<Bytes> memoryAfter = {};  // the bytes that change
  Outcome outcome = COMPLETED;
  bool code16 = false;
};

// The fixture's parameter is the register file's byte order; runAll runs a table.
class InstructionTable : public integerbench::ByteOrderParameter, public singleinstruction::SingleInstruction {
 protected:
  InstructionTable() { bench.mapSubjectPages(READ_ONLY, 1, PROT_READ); }

  void runAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) runCase(c);
  }

  void runCase(const Case& c) {
    SCOPED_TRACE(c.name);
    for (std::uint32_t id = OF; id <= CF; ++id) bench.setWord(id, UNWRITTEN);
    for (const Word& w : c.before) bench.setWord(w.id, w.value);
    std::uint8_t* data = Bench::host(DATA);
    for (std::uint32_t i = 0; i < DATA_BYTES; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (const Bytes& b : c.memoryBefore) std::memcpy(Bench::host(b.address), b.bytes.data(), b.bytes.size());

    std::vector<std::uint32_t> wantWords;
    for (std::uint32_t id = 0; id < LAST_VALUE_RegisterID; ++id) wantWords.push_back(bench.word(id));
    for (const Word& w : c.after) wantWords[w.id] = w.value;
    std::vector<std::uint8_t> wantData(data, data + DATA_BYTES);
    for (const Bytes& b : c.memoryAfter) {
      ASSERT_TRUE(b.address >= DATA && b.address + b.bytes.size() <= DATA + DATA_BYTES);
      std::memcpy(&wantData[b.address - DATA], b.bytes.data(), b.bytes.size());
    }

    if (c.code16) {
      tag() |= X86CompatibilityTag::CODE16;
    } else {
      tag() &= ~X86CompatibilityTag::CODE16;
    }
    interpbench::FaultRecord fault = bench.catchFault([&] { EXPECT_FALSE(run(c.code)); });

    EXPECT_EQ(fault.faulted, c.outcome == FAULTED);
    EXPECT_EQ(interpreter()->stopFlag, c.outcome == STOPPED ? 1 : 0);
    if (c.outcome == COMPLETED) {
      EXPECT_EQ(eip(), CODE + c.code.size());
    } else if (c.outcome == FAULTED) {
      EXPECT_EQ(eip(), CODE);
    }
    for (std::uint32_t id = 0; id < LAST_VALUE_RegisterID; ++id) {
      EXPECT_EQ(bench.word(id), wantWords[id]) << "register word " << id;
    }
    for (std::uint32_t i = 0; i < DATA_BYTES; ++i) {
      if (data[i] != wantData[i]) {
        ADD_FAILURE() << "data byte at 0x" << std::hex << DATA + i << " is 0x" << unsigned(data[i]) << ", want 0x"
                      << unsigned(wantData[i]);
      }
    }
  }
};

}  // namespace instructioncases
