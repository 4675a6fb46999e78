// The generated decoder instance run over the interpreter's own decode records, fetch
// buffer and operand classes, with a delegate whose methods only read their operands.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "interpreter/Sx86/X86OperandFamilies.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "x86Decoder/X86InterpreterDecoder.h"

using interpbench::Bench;
using interpbench::FaultRecord;

namespace {

constexpr std::uint32_t CODE = 0x23000000;
constexpr std::uint32_t GUARD = CODE + 0x1000;  // PROT_NONE page after the code page
constexpr std::uint32_t DATA = 0x23100000;

// Every method records its name and reads its source the way its variant does.
struct ReadingDelegate {
  // Both pointers lead into the fixture's bench and are set by its constructor. Through `tag` the
  // delegate follows every change run() makes to the running tag.
  DelegateState* state;
  std::uint64_t* tag;
  std::vector<std::string> calls;
  std::vector<std::uint64_t> values;
  bool stopped = false;

  typedef X86OperandHandler OH_BaseClass32;
// The included list becomes one typedef per row. These must precede the method list below, whose
// declarations name the operand classes.
#define X86_OPERAND_CLASS(name, family, bits, argument) typedef X86OperandClass<family, bits, argument>::Type name;
#include "interpreter/Sx86-autogen/X86OperandClasses.h"
#undef X86_OPERAND_CLASS
// Each listed method becomes a member that passes its own name as text to read(), so one body
// serves them all.
#define X86_INTERPRETER_METHOD(method, operandClass) \
  void method(operandClass* operands) { read(#method, operands); }
#include "interpreter/Sx86-autogen/X86InterpreterMethods.h"
#undef X86_INTERPRETER_METHOD

  void stopBeforeInstruction() { stopped = true; }
  void read(const std::string& method, X86OperandHandler* operands) {
    calls.push_back(method);
    // The suffix has 8 characters: "interAdd_EdId_unusual" has 21, so the comparison starts at 13.
    // The size test comes first because a shorter name would make the start position wrap around.
    bool unusual = method.size() > 8 && method.compare(method.size() - 8, 8, "_unusual") == 0;
    values.push_back(unusual ? operands->getValueUnusual() : operands->getValue());
  }
};

typedef X86NInstruction<InstructionFetchBuffer> Record;

class DecoderRuntime : public ::testing::Test {
 protected:
  DecoderRuntime() {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(GUARD, 1, PROT_NONE);
    bench.mapSubjectPages(DATA, 1, PROT_READ | PROT_WRITE);
    delegate.state = bench.state();
    delegate.tag = &bench.interpreter->runningTag;
  }

  // Decodes the instruction at `address` as the block loop does; gives its length.
  std::uint32_t run(std::uint32_t address, const std::vector<std::uint8_t>& bytes, bool code16 = false) {
    std::memcpy(Bench::host(address), bytes.data(), bytes.size());
    // The bit is set or cleared on each run, so a 16-bit run leaves nothing behind for the next
    // one. The other tag bits stay as the test set them.
    if (code16) {
      bench.interpreter->runningTag |= X86CompatibilityTag::CODE16;
    } else {
      bench.interpreter->runningTag &= ~X86CompatibilityTag::CODE16;
    }
    // The record must be begun before the first fetch. That first byte picks the table entry, and
    // the length the entry returns counts it too.
    record = beginInterpretedInstruction(bench.interpreter, address);
    std::uint32_t first = record->fetch8();
    if (code16) return X86InterpreterDecoder<ReadingDelegate, 16, Record>::block.entries[first](&delegate, record);
    return X86InterpreterDecoder<ReadingDelegate, 32, Record>::block.entries[first](&delegate, record);
  }

  Bench bench;
  ReadingDelegate delegate;
  // Null until the first run(); kept afterwards so that tests can inspect the decoded state.
  Record* record = nullptr;
};

TEST_F(DecoderRuntime, aFifteenByteInstructionFromTheLastByteOfAChunkRuns) {
  // 0x107 is 7 modulo 8, so the 15 bytes split into 1 + 8 + 6 over three chunks. They are four
  // prefixes, opcode, ModRM, SIB, a 4-byte displacement and a 4-byte immediate, which is the value
  // read.
  std::uint32_t length =
      run(CODE + 0x107, {0x3E, 0x3E, 0x3E, 0x3E, 0x81, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11, 0x78, 0x56, 0x34, 0x12});
  EXPECT_EQ(length, 15u);
  EXPECT_FALSE(delegate.stopped);
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"interAdd_EdId_unusual"});
  EXPECT_EQ(delegate.values, std::vector<std::uint64_t>{0x12345678});
  EXPECT_EQ(bench.interpreter->fetchBuffer.chunkCount, 3);
  EXPECT_EQ(record->invalid, 0);
}

TEST_F(DecoderRuntime, sixteenPrefixesStopBeforeTheInstructionWithoutReadingFurther) {
  std::vector<std::uint8_t> bytes(15, 0x3E);
  const std::uint32_t start = GUARD - 15;  // the sixteenth byte would lie on the unreadable page
  // Cleared first, so the last check passes only if this run stored the address.
  bench.state()->eip = 0;
  std::uint32_t length = 0;
  // The length comes out through the capture, since catchFault returns the fault record; it would
  // stay 0 if the run faulted.
  FaultRecord fault = bench.catchFault([&] { length = run(start, bytes); });
  EXPECT_FALSE(fault.faulted);
  EXPECT_TRUE(delegate.stopped);
  EXPECT_TRUE(delegate.calls.empty());
  EXPECT_EQ(record->invalid, 1);
  EXPECT_EQ(length, 15u);
  EXPECT_EQ(bench.state()->eip, start);  // the handlers' EIP still names the instruction
}

TEST_F(DecoderRuntime, anEsOverrideReadsThroughEs) {
  const std::uint32_t ES_BASE_WORD = 69, DS_BASE_WORD = 72, EBX = 3;
  bench.setWord(EBX, 0x0010);
  bench.setWord(ES_BASE_WORD, DATA);
  // The bases lie 0x100 apart, so the same BX of 0x10 reaches DATA + 0x10 through ES and DATA +
  // 0x110 through DS. The value read tells which base was used.
  bench.setWord(DS_BASE_WORD, DATA + 0x100);
  std::memcpy(Bench::host(DATA + 0x10), "\x34\x12", 2);
  std::memcpy(Bench::host(DATA + 0x110), "\x78\x56", 2);
  bench.interpreter->runningTag = X86CompatibilityTag::ES_BASE | X86CompatibilityTag::DS_BASE;
  // MOV AX,ES:[BX] in 16-bit code, then the same without the override.
  EXPECT_EQ(run(CODE + 0x200, {0x26, 0x8B, 0x07}, true), 3u);
  EXPECT_EQ(run(CODE + 0x210, {0x8B, 0x07}, true), 2u);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"interMov_GwEw_unusual", "interMov_GwEw"}));
  EXPECT_EQ(delegate.values, (std::vector<std::uint64_t>{0x1234, 0x5678}));
}

TEST_F(DecoderRuntime, theAddressSizePrefixActsOnItsOwnInstructionOnly) {
  const std::uint32_t DS_BASE_WORD = 72, EBX = 3, EDI = 7;
  // The upper half is nonzero on purpose: 16-bit addressing must use only BX, 0x10, and reach DATA
  // + 0x10.
  bench.setWord(EBX, 0xABCD0010);
  bench.setWord(EDI, 0x20);
  bench.setWord(DS_BASE_WORD, DATA);
  std::memcpy(Bench::host(DATA + 0x10), "\x11\x11\x11\x11", 4);
  std::memcpy(Bench::host(DATA + 0x20), "\x22\x22\x22\x22", 4);
  bench.interpreter->runningTag = X86CompatibilityTag::DS_BASE;
  // MOV EAX,[BX] (16-bit ModRM rm 7) in 32-bit code, once and twice prefixed; then [EDI].
  EXPECT_EQ(run(CODE + 0x300, {0x67, 0x8B, 0x07}), 3u);
  // A repeated prefix must not switch back to 32-bit addressing, which would read 0x22222222
  // through EDI.
  EXPECT_EQ(run(CODE + 0x310, {0x67, 0x67, 0x8B, 0x07}), 4u);
  EXPECT_EQ(run(CODE + 0x320, {0x8B, 0x07}), 2u);
  // The earlier prefixed runs must not leave their 16-bit address size in the record.
  EXPECT_EQ(record->addressSize, X86_ADDRESS_SIZE_32);
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"interMov_GdEd", "interMov_GdEd", "interMov_GdEd"}));
  EXPECT_EQ(delegate.values, (std::vector<std::uint64_t>{0x11111111, 0x11111111, 0x22222222}));
}

}  // namespace
