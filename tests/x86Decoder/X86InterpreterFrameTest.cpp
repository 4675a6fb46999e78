// The interpreter's compiled decoder blocks over the real decode records, fetch buffer and
// operand classes: bytes in subject memory -> method or slot, operands, length and flags,
// with a recording delegate that reads its operands; the length limit at a page edge; and
// the real delegate, whose methods still all stop.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InterpBench.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "translationDataManager/common/X86CompatibilityTag.h"
#include "x86Decoder/X86SlotMap.h"

using interpbench::Bench;

namespace {

constexpr std::uint32_t CODE = 0x22000000;  // two pages; the second is inaccessible
constexpr std::uint32_t CODE_GUARD = CODE + 0x1000;
constexpr std::uint32_t DATA = 0x22100000;  // DS base; ES base + 0x1000, FS base + 0x2000
constexpr std::uint32_t EAX = 0, EBX = 3, ESP = 4, ESI = 6, EDI = 7;
constexpr std::uint32_t SEGMENT_BASE_WORD = 69;  // + segment number
constexpr std::uint32_t EIP_WORD = 47;

typedef X86NInstruction<InstructionFetchBuffer> Record;

// A delegate that records the method called and reads the operands as a real method would
// first do: the override-honouring read for an _unusual method, the plain read otherwise.
struct RecordingDelegate {
#define X86_OPERAND_CLASS(name, family, bits, argument) typedef X86VoskInterpreterDelegate::name name;
#include "interpreter/Sx86-autogen/X86OperandClasses.h"
#undef X86_OPERAND_CLASS

  explicit RecordingDelegate(X86VoskInterpreterDelegate* real) : state(real->state), tag(real->tag), real(real) {}

  DelegateState* state;
  std::uint64_t* tag;
  X86VoskInterpreterDelegate* real;
  std::vector<std::string> calls;
  std::vector<std::uint64_t> values;
  std::vector<std::uint32_t> placeholders;

  void stopBeforeInstruction() { real->stopBeforeInstruction(); }
  void placeholderReached(std::uint32_t slot) { placeholders.push_back(slot); }

  void called(const char* method, X86VoskInterpreterDelegate::OH_BaseClass32* operands) {
    std::string name = method;
    calls.push_back(name);
    bool unusual = name.size() > 8 && name.compare(name.size() - 8, 8, "_unusual") == 0;
    values.push_back(unusual ? operands->getValueUnusual() : operands->getValue());
  }

#define X86_INTERPRETER_METHOD(method, operandClass) \
  void method(operandClass* operands) { called(#method, operands); }
#include "interpreter/Sx86-autogen/X86InterpreterMethods.h"
#undef X86_INTERPRETER_METHOD
};

typedef X86InterpreterDecoder<RecordingDelegate, 16, Record> RecordingA;
typedef X86InterpreterDecoder<RecordingDelegate, 32, Record> RecordingB;

class InterpreterFrame : public ::testing::Test {
 protected:
  InterpreterFrame() {
    bench.mapSubjectPages(CODE, 1, PROT_READ | PROT_WRITE);
    bench.mapSubjectPages(CODE_GUARD, 1, PROT_NONE);
    bench.mapSubjectPages(DATA, 3, PROT_READ | PROT_WRITE);
    bench.interpreter->runningTag = X86CompatibilityTag::ES_BASE | X86CompatibilityTag::DS_BASE;
    bench.setWord(SEGMENT_BASE_WORD + 3, DATA);
    bench.setWord(SEGMENT_BASE_WORD + 0, DATA + 0x1000);
    bench.setWord(SEGMENT_BASE_WORD + 4, DATA + 0x2000);
    bench.setWord(EBX, 0x100);
    bench.setWord(ESI, 0);
    bench.setWord(EDI, 0x300);
    bench.setWord(EAX, 0x11223344);
    setMemory32(DATA + 0x100, 0xD5D5D5D5);           // DS:[BX]
    setMemory32(DATA + 0x1000 + 0x100, 0xE5E5E5E5);  // ES:[BX]
    setMemory32(DATA + 0x2000 + 0x100, 0xF5F5F5F5);  // FS:[BX]
    setMemory32(DATA + 0x300, 0xD7D7D7D7);           // DS:[EDI]
  }

  static void setMemory32(std::uint32_t address, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) Bench::host(address + i)[0] = static_cast<std::uint8_t>(value >> (8 * i));
  }

  // Runs the instruction at `address` through block A or B as the block loop does.
  template <typename Decoder, typename Delegate>
  std::uint32_t runAt(std::uint32_t address, const std::vector<std::uint8_t>& bytes, Delegate* delegate,
                      Record** recordOut) {
    std::memcpy(Bench::host(address), bytes.data(), bytes.size());
    if (Decoder::defaultAddressSize == X86_ADDRESS_SIZE_16) {
      bench.interpreter->runningTag |= X86CompatibilityTag::CODE16;
    } else {
      bench.interpreter->runningTag &= ~X86CompatibilityTag::CODE16;
    }
    Record* record = beginInterpretedInstruction(bench.interpreter, address);
    *recordOut = record;
    if (record == nullptr) return 0;
    std::uint32_t first = record->fetch8();
    return Decoder::block.entries[first](delegate, record);
  }

  Bench bench;
};

TEST_F(InterpreterFrame, BytesToMethodOperandsAndLength) {
  struct Case {
    const char* what;
    char block;
    std::vector<std::uint8_t> bytes;
    const char* method;   // nullptr: none called
    std::uint64_t value;  // what the method read first
    std::int32_t placeholder;
    std::uint32_t length;
    bool invalid;
  };
  const Case cases[] = {
      {"ES:[BX]", 'A', {0x26, 0x8B, 0x07}, "interMov_GwEw_unusual", 0xE5E5, -1, 3, false},
      {"last override DS", 'A', {0x2E, 0x3E, 0x8B, 0x07}, "interMov_GwEw_unusual", 0xD5D5, -1, 4, false},
      {"ES after FS", 'A', {0x64, 0x26, 0x8B, 0x00}, "interMov_GwEw_unusual", 0xE5E5, -1, 4, false},
      {"FS:[BX]", 'A', {0x64, 0x8B, 0x07}, "interMov_GwEw_unusual", 0xF5F5, -1, 3, false},
      {"no override", 'A', {0x8B, 0x07}, "interMov_GwEw", 0xD5D5, -1, 2, false},
      {"66 66 in A", 'A', {0x66, 0x66, 0x01, 0xC0}, "interAdd_EdGd", 0x11223344, -1, 4, false},
      {"66 66 in B", 'B', {0x66, 0x66, 0x01, 0xC0}, "interAdd_EwGw", 0x3344, -1, 4, false},
      {"66 40 in A", 'A', {0x66, 0x40}, "interInc_r32", 0x11223344, -1, 2, false},
      {"67 in B", 'B', {0x67, 0x8B, 0x07}, "interMov_GdEd", 0xD5D5D5D5, -1, 3, false},
      {"67 67 in B", 'B', {0x67, 0x67, 0x8B, 0x07}, "interMov_GdEd", 0xD5D5D5D5, -1, 4, false},
      {"next instruction 32-bit again", 'B', {0x8B, 0x07}, "interMov_GdEd", 0xD7D7D7D7, -1, 2, false},
      {"F3 90", 'B', {0xF3, 0x90}, "interNop_unusual", 0, -1, 2, false},
      {"F3 04 05", 'B', {0xF3, 0x04, 0x05}, "interAdd_ALIb", 5, -1, 3, false},
      {"LOCK ADD [EAX],EBX", 'B', {0xF0, 0x01, 0x18}, "interAdd_EdGd_unusual", 0x100, -1, 3, false},
      {"LOCK PUSH ES", 'B', {0xF0, 0x06}, nullptr, 0, -1, 2, true},
      {"LOCK LODSB", 'B', {0xF0, 0xAC}, nullptr, 0, -1, 2, true},
      {"ADD AL,5 by group", 'B', {0x80, 0xC0, 0x05}, "interAdd_EbIb", 5, -1, 3, false},
      {"ADD r/m16,imm16 by group", 'A', {0x81, 0xC0, 0x34, 0x12}, "interAdd_EwIw", 0x1234, -1, 4, false},
      {"FRNDINT", 'B', {0xD9, 0xFC}, nullptr, 0, 732, 2, false},
      {"FNSTCW", 'B', {0xD9, 0x38}, nullptr, 0, 671, 2, false},
      {"PSRLW with 66", 'B', {0x66, 0x0F, 0x71, 0xD0, 0x02}, nullptr, 0, 1266, 4, false},
      {"PSRLW", 'B', {0x0F, 0x71, 0xD0, 0x02}, nullptr, 0, 1258, 3, false},
      {"invalid after prefixes", 'A', {0x26, 0x66, 0xF2, 0x0F, 0xFF}, nullptr, 0, -1, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingDelegate delegate(&bench.interpreter->delegate);
    Record* record = nullptr;
    std::uint32_t length = c.block == 'A' ? runAt<RecordingA>(CODE + 0x10, c.bytes, &delegate, &record)
                                          : runAt<RecordingB>(CODE + 0x10, c.bytes, &delegate, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(record->cursor - record->start, c.length);
    EXPECT_EQ(record->invalid, c.invalid ? 1u : 0u);
    if (c.method) {
      ASSERT_EQ(delegate.calls.size(), 1u);
      EXPECT_EQ(delegate.calls[0], c.method);
      EXPECT_EQ(delegate.values[0], c.value);
      EXPECT_EQ(bench.interpreter->stopFlag, 0u);
    } else {
      EXPECT_TRUE(delegate.calls.empty());
      EXPECT_EQ(bench.interpreter->stopFlag, 1u);
    }
    if (c.placeholder >= 0) {
      EXPECT_EQ(delegate.placeholders, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.placeholder)});
    } else {
      EXPECT_TRUE(delegate.placeholders.empty());
    }
  }
}

TEST_F(InterpreterFrame, PrefixBitsKept) {
  RecordingDelegate delegate(&bench.interpreter->delegate);
  Record* record = nullptr;
  runAt<RecordingB>(CODE + 0x10, {0xF2, 0xF3, 0x90}, &delegate, &record);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->prefixes & (x86prefix::REPNE | x86prefix::REP), x86prefix::REPNE | x86prefix::REP);
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"interNop_unusual"});

  runAt<RecordingB>(CODE + 0x10, {0x66, 0x0F, 0x71, 0xD0, 0x02}, &delegate, &record);
  EXPECT_EQ(record->mandatoryPrefixes, x86prefix::OPERAND_SIZE);
}

// An instruction of 15 bytes runs wherever it starts; a sixteenth byte is never read, so
// an instruction that would have one stops in front of itself without a fault.
TEST_F(InterpreterFrame, LengthLimit) {
  const std::vector<std::uint8_t> fifteen = {0x3E, 0x3E, 0x3E, 0x3E, 0x81, 0x84, 0x24, 0x44,
                                             0x33, 0x22, 0x11, 0x78, 0x56, 0x34, 0x12};
  {
    RecordingDelegate delegate(&bench.interpreter->delegate);
    Record* record = nullptr;
    bench.setWord(ESP, 0x1000);
    EXPECT_EQ(runAt<RecordingB>(CODE + 0x107, fifteen, &delegate, &record), 15u);
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"interAdd_EdId_unusual"});
    EXPECT_EQ(delegate.values, std::vector<std::uint64_t>{0x12345678});
  }
  {
    std::vector<std::uint8_t> sixteen(16, 0x3E);
    sixteen.push_back(0x90);
    // The 16th byte and what follows lie on the inaccessible page; write the 15 before it.
    std::uint32_t at = CODE_GUARD - 15;
    std::vector<std::uint8_t> readable(sixteen.begin(), sixteen.begin() + 15);
    RecordingDelegate delegate(&bench.interpreter->delegate);
    Record* record = nullptr;
    SubjectExecutionState restartedAt;
    std::uint32_t length = 0;
    bool restarted = false;
    interpbench::FaultRecord fault = bench.catchFault([&] {
      restarted =
          bench.catchRestart([&] { length = runAt<RecordingB>(at, readable, &delegate, &record); }, &restartedAt);
    });
    EXPECT_FALSE(fault.faulted);
    EXPECT_FALSE(restarted);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(length, 15u);
    EXPECT_EQ(record->invalid, 1u);
    EXPECT_TRUE(delegate.calls.empty());
    EXPECT_EQ(bench.interpreter->stopFlag, 1u);
    EXPECT_EQ(bench.state()->eip, at);
  }
}

// The compiled blocks A and B: no null entry, and the shared handlers at their slots.
template <typename Block>
void walkCompiledBlock() {
  for (std::uint32_t slot = 0; slot < x86DispatchTableSize; ++slot) {
    typename Block::Table::Entry entry = Block::block.entries[slot];
    ASSERT_NE(entry, nullptr) << slot;
    if (x86SlotKinds[slot] == X86SlotKind::Invalid) {
      EXPECT_EQ(entry, &Block::interDecodeInvalid) << slot;
    } else {
      EXPECT_NE(entry, &Block::interDecodeInvalid) << slot;
    }
    if (x86SlotKinds[slot] == X86SlotKind::Escape) {
      EXPECT_EQ(entry, &Block::interDecodeEscape0F) << slot;
    }
  }
  EXPECT_EQ(Block::block.entries[0x26], &Block::interDecodePrefix_ES);
  EXPECT_EQ(Block::block.entries[0x67], &Block::interDecodePrefix_AddrSize);
  EXPECT_EQ(Block::block.entries[0xF3], &Block::interDecodePrefix_Rep);
  EXPECT_EQ(Block::block.entries[0xD9], &Block::interDispatch_grpD9);
  EXPECT_EQ(Block::block.entries[256 + 0x71], &Block::interDispatch_grp0F71);
  EXPECT_EQ(Block::block.entries[256 + 0xBA], &Block::interDispatch_grp0FBA);
  EXPECT_EQ(Block::block.entries[0x8B], &Block::interDecode_1byte_8B);
}

TEST(InterpreterBlocks, CompiledBlocksHoldTheirEntries) {
  walkCompiledBlock<X86InterpreterInstanceA>();
  walkCompiledBlock<X86InterpreterInstanceB>();
  EXPECT_NE(&X86InterpreterInstanceA::block, static_cast<const void*>(&X86InterpreterInstanceB::block));
  EXPECT_NE(X86InterpreterInstanceA::block.entries[0x26], X86InterpreterInstanceB::block.entries[0x26]);
}

// The real delegate's methods all stop: whatever instruction runs, no register, flag,
// memory or EIP changes and the invalid flag stays clear.
TEST_F(InterpreterFrame, RealDelegateChangesNothing) {
  const std::vector<std::vector<std::uint8_t>> instructions = {
      {0x01, 0x18},
      {0x26, 0x01, 0x18},
      {0xF0, 0x01, 0x18},
      {0x04, 0x05},
      {0x06},
      {0x40},
      {0x66, 0x40},
      {0x8B, 0x07},
      {0x90},
      {0xF3, 0x90},
      {0xAC},
      {0xF3, 0xAC},
      {0x80, 0x00, 0x05},
      {0x81, 0x00, 0x01, 0x02, 0x03, 0x04},
  };
  bench.setWord(EAX, DATA + 0x400);
  for (char block : {'A', 'B'}) {
    for (const std::vector<std::uint8_t>& bytes : instructions) {
      SCOPED_TRACE(std::string(1, block) + " opcode " + std::to_string(bytes.back()));
      std::vector<std::uint8_t> data(Bench::host(DATA), Bench::host(DATA) + 0x3000);
      std::vector<std::uint32_t> registers = bench.snapshot();
      Record* record = nullptr;
      X86VoskInterpreterDelegate* real = &bench.interpreter->delegate;
      if (block == 'A') {
        runAt<X86InterpreterInstanceA>(CODE + 0x10, bytes, real, &record);
      } else {
        runAt<X86InterpreterInstanceB>(CODE + 0x10, bytes, real, &record);
      }
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(bench.snapshot(), registers);
      EXPECT_EQ(bench.word(EIP_WORD), registers[EIP_WORD]);
      EXPECT_EQ(bench.state()->eip, CODE + 0x10);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), Bench::host(DATA)));
      EXPECT_EQ(bench.interpreter->stopFlag, 1u);
      EXPECT_EQ(record->invalid, 0u);
    }
  }
}

}  // namespace
