// The generated interpreter decoder instance, blocks A (16-bit code) and B (32-bit code),
// run with a recording delegate over an array of instruction bytes: the table walk, the
// prefix rules, group dispatch and the instruction-length limit.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "x86Decoder/X86InterpreterDecoder.h"
#include "x86Decoder/X86NInstruction.h"
#include "x86Decoder/X86SlotMap.h"

namespace {

// Instruction bytes at a fixed address; remembers the furthest byte read.
struct ArraySource {
  std::vector<std::uint8_t> bytes;
  std::uint32_t base = 0x1000;
  std::uint32_t furthest = 0;  // bytes from base up to and including the last one read

  // The index is unsigned, so an address below base wraps to a huge value and fails the same check
  // as one past the end. A read outside the array still counts in furthest and gives 0x90, which
  // lets the decoder go on without touching memory outside the vector.
  std::uint32_t fetch8(std::uint32_t address) {
    std::uint32_t index = address - base;
    EXPECT_LT(index, bytes.size()) << "read past the instruction's bytes";
    if (index + 1 > furthest) furthest = index + 1;
    return index < bytes.size() ? bytes[index] : 0x90;
  }
};

typedef X86NInstruction<ArraySource> TestRecord;

// Stand-in operand classes: they keep what the handler planted.
struct StandInOperands {
  // The parameter list has the shape in which operand objects are built, from a record, a state
  // and a tag; of the three arguments the record alone is kept.
  StandInOperands(TestRecord* record, void*, std::uint64_t*) : record(record) {}
  TestRecord* record;
  // All ones marks a field that the handler left alone, so a planted zero, such as register 0 or
  // segment 0, can be told from no plant.
  std::uint32_t regNumber = 0xFFFFFFFF;
  std::uint32_t destNumber = 0xFFFFFFFF;
  std::uint32_t segment = 0xFFFFFFFF;
  std::uint32_t wholeRegister = 0xFFFFFFFF;
};

struct Call {
  std::string method;
  std::string operandClass;
  std::uint32_t regNumber;
  std::uint32_t segment;
};

// The class list is expanded before the method list because each method below takes a pointer to
// one of those nested types. Calls are kept in the order they arrive, and regNumber and segment
// are copied at once, so a Call does not depend on the operand object afterwards.
struct RecordingDelegate {
#define X86_OPERAND_CLASS(name, family, bits, argument) \
  struct name : StandInOperands {                       \
    using StandInOperands::StandInOperands;             \
  };
#include "interpreter/Sx86-autogen/X86OperandClasses.h"
#undef X86_OPERAND_CLASS

  void* state = nullptr;
  std::uint64_t* tag = nullptr;
  std::vector<Call> calls;
  std::vector<std::uint32_t> placeholders;
  std::uint32_t stops = 0;

  void stopBeforeInstruction() { ++stops; }
  void placeholderReached(std::uint32_t slot) { placeholders.push_back(slot); }

#define X86_INTERPRETER_METHOD(method, operandClass)                                   \
  void method(operandClass* operands) {                                                \
    calls.push_back({#method, #operandClass, operands->regNumber, operands->segment}); \
  }
#include "interpreter/Sx86-autogen/X86InterpreterMethods.h"
#undef X86_INTERPRETER_METHOD
};

typedef X86InterpreterDecoder<RecordingDelegate, 16, TestRecord> BlockA;
typedef X86InterpreterDecoder<RecordingDelegate, 32, TestRecord> BlockB;

struct Outcome {
  std::uint32_t length;
  RecordingDelegate delegate;
  TestRecord record;
  std::uint32_t furthest;
};

// Runs one instruction the way the interpreter loop does: reset, first byte, its entry.
template <typename Block>
Outcome run(const std::vector<std::uint8_t>& bytes) {
  // The record borrows a source that lives in this function, so the pointer is cleared before the
  // outcome is returned and the furthest count is copied out first.
  Outcome outcome;
  ArraySource source;
  source.bytes = bytes;
  outcome.record.reader = &source;
  outcome.record.beginInstruction(source.base, Block::defaultAddressSize);
  std::uint32_t first = outcome.record.fetch8();
  // The byte is used directly as the slot, since slots 0 to 255 are the one-byte opcodes. Prefix,
  // escape and group handlers carry on from the record themselves, and the value that comes back
  // is the length as far as the frame read the instruction.
  outcome.length = Block::block.entries[first](&outcome.delegate, &outcome.record);
  outcome.furthest = source.furthest;
  outcome.record.reader = nullptr;
  return outcome;
}

Outcome runIn(char block, const std::vector<std::uint8_t>& bytes) {
  return block == 'A' ? run<BlockA>(bytes) : run<BlockB>(bytes);
}

template <typename Block>
void walkBlock() {
  typedef typename Block::Table::Entry Entry;
  // An insert that finds the entry present means that two placeholder slots share one handler,
  // which could then not report both slots correctly.
  std::set<Entry> placeholderEntries;
  for (std::uint32_t slot = 0; slot < x86DispatchTableSize; ++slot) {
    Entry entry = Block::block.entries[slot];
    ASSERT_NE(entry, nullptr) << slot;
    switch (x86SlotKinds[slot]) {
      case X86SlotKind::Invalid:
        EXPECT_EQ(entry, &Block::interDecodeInvalid) << slot;
        break;
      case X86SlotKind::Escape:
        EXPECT_EQ(entry, &Block::interDecodeEscape0F) << slot;
        break;
      case X86SlotKind::Placeholder: {
        // Each placeholder is a handler of its own that reports its slot and stops
        // without the invalid flag.
        EXPECT_TRUE(placeholderEntries.insert(entry).second) << slot;
        RecordingDelegate delegate;
        TestRecord record;
        // No byte source is attached in this function, so the handler is expected to report and
        // return 0 without fetching.
        record.beginInstruction(0x1000, Block::defaultAddressSize);
        EXPECT_EQ(entry(&delegate, &record), 0u) << slot;
        EXPECT_EQ(delegate.placeholders, std::vector<std::uint32_t>{slot});
        EXPECT_EQ(delegate.stops, 1u) << slot;
        EXPECT_EQ(record.invalid, 0u) << slot;
        break;
      }
      default:
        break;
    }
  }
  // Slot numbers follow the table's sections: a one-byte opcode is its own slot, a two-byte opcode
  // 0F xx is 256 plus xx, and group rows start at 512. So 0F 71 is slot 256 + 113 = 369, 80 /0 is
  // 512 and 81 /0 is 520.
  const std::pair<std::uint32_t, typename Block::Table::Entry> named[] = {
      {0x26, &Block::interDecodePrefix_ES},        {0x2E, &Block::interDecodePrefix_CS},
      {0x36, &Block::interDecodePrefix_SS},        {0x3E, &Block::interDecodePrefix_DS},
      {0x64, &Block::interDecodePrefix_FS},        {0x65, &Block::interDecodePrefix_GS},
      {0x66, &Block::interDecodePrefix_OpSize},    {0x67, &Block::interDecodePrefix_AddrSize},
      {0xF0, &Block::interDecodePrefix_Lock},      {0xF2, &Block::interDecodePrefix_Repne},
      {0xF3, &Block::interDecodePrefix_Rep},       {0x0F, &Block::interDecodeEscape0F},
      {0x80, &Block::interDispatch_grp80},         {0x83, &Block::interDispatch_grp83},
      {0xD9, &Block::interDispatch_grpD9},         {0xFF, &Block::interDispatch_grpFF},
      {256 + 0x01, &Block::interDispatch_grp0F01}, {256 + 0x71, &Block::interDispatch_grp0F71},
      {256 + 0xAE, &Block::interDispatch_grp0FAE}, {256 + 0xBA, &Block::interDispatch_grp0FBA},
      {0x01, &Block::interDecode_1byte_01},        {0x8B, &Block::interDecode_1byte_8B},
      {512, &Block::interDecode_grp80_0},          {520, &Block::interDecode_grp81_0},
  };
  for (const auto& entry : named) EXPECT_EQ(Block::block.entries[entry.first], entry.second) << entry.first;
  EXPECT_EQ(placeholderEntries.size(), x86PlaceholderSlotCount);
}

TEST(X86InterpreterDecoder, WalkBlockA) { walkBlock<BlockA>(); }
TEST(X86InterpreterDecoder, WalkBlockB) { walkBlock<BlockB>(); }

// Bytes -> method or slot, length and record state. The stand-in operand classes read no
// operand bytes, so lengths count what the frame itself reads: prefixes, opcode bytes and
// the ModRM byte of a group.
TEST(X86InterpreterDecoder, FrameAndPrefixes) {
  struct Case {
    const char* what;
    char block;
    std::vector<std::uint8_t> bytes;
    const char* method;        // nullptr: no method called
    std::int32_t placeholder;  // slot reported, or -1
    // Counts what the frame read: 8B 07 gives 1, since the ModRM byte belongs to the operand
    // class, while 80 C0 05 gives 2, since the group needs ModRM to pick its row.
    std::uint32_t length;
    bool invalid;
    std::uint32_t segmentCode;  // prefix bits 0-2
    // In these rows 2 is 16-bit addressing and 1 is 32-bit. Repeated 67 bytes switch it once: 67
    // 67 in B gives 2, as a single 67 does.
    std::uint32_t addressSize;
    // Set when 66 picks the body of an instruction, as in 66 0F 71 D0, where it is 0x40. For 2E 66
    // 0F 6C it stays 0, because 66 makes no choice on that row.
    std::uint8_t mandatory;
  };
  const Case cases[] = {
      {"ES override has a code of its own", 'A', {0x26, 0x8B, 0x07}, "interMov_GwEw_unusual", -1, 2, false, 6, 2, 0},
      {"last segment override wins", 'A', {0x2E, 0x3E, 0x8B, 0x07}, "interMov_GwEw_unusual", -1, 3, false, 3, 2, 0},
      {"ES after FS", 'A', {0x64, 0x26, 0x8B, 0x00}, "interMov_GwEw_unusual", -1, 3, false, 6, 2, 0},
      {"FS", 'A', {0x64, 0x8B, 0x07}, "interMov_GwEw_unusual", -1, 2, false, 4, 2, 0},
      {"no prefix", 'A', {0x8B, 0x07}, "interMov_GwEw", -1, 1, false, 0, 2, 0},
      {"66 66 in A", 'A', {0x66, 0x66, 0x01, 0xC0}, "interAdd_EdGd", -1, 3, false, 0, 2, 0},
      {"66 66 in B", 'B', {0x66, 0x66, 0x01, 0xC0}, "interAdd_EwGw", -1, 3, false, 0, 1, 0},
      {"66 40 in A", 'A', {0x66, 0x40}, "interInc_r32", -1, 2, false, 0, 2, 0},
      {"40 in B", 'B', {0x40}, "interInc_r32", -1, 1, false, 0, 1, 0},
      {"67 in B", 'B', {0x67, 0x8B, 0x07}, "interMov_GdEd", -1, 2, false, 0, 2, 0},
      {"67 67 acts once", 'B', {0x67, 0x67, 0x8B, 0x07}, "interMov_GdEd", -1, 3, false, 0, 2, 0},
      {"67 67 67 in A", 'A', {0x67, 0x67, 0x67, 0x8B, 0x07}, "interMov_GwEw", -1, 4, false, 0, 1, 0},
      {"F3 90", 'A', {0xF3, 0x90}, "interNop_unusual", -1, 2, false, 0, 2, 0},
      {"F2 F3 keep both", 'B', {0xF2, 0xF3, 0x90}, "interNop_unusual", -1, 3, false, 0, 1, 0},
      {"F3 before a form without variant", 'A', {0xF3, 0x04, 0x05}, "interAdd_ALIb", -1, 2, false, 0, 2, 0},
      {"LOCK on a lockable form", 'B', {0xF0, 0x01, 0x18}, "interAdd_EdGd_unusual", -1, 2, false, 0, 1, 0},
      {"LOCK PUSH ES", 'B', {0xF0, 0x06}, nullptr, -1, 2, true, 0, 1, 0},
      {"LOCK LODSB", 'A', {0xF0, 0xAC}, nullptr, -1, 2, true, 0, 2, 0},
      {"group 80 /0", 'B', {0x80, 0xC0, 0x05}, "interAdd_EbIb", -1, 2, false, 0, 1, 0},
      {"x87 register form", 'B', {0xD9, 0xFC}, "interFrndint", -1, 2, false, 0, 1, 0},
      {"x87 memory form", 'B', {0xD9, 0x38}, "interFstcw", -1, 2, false, 0, 1, 0},
      {"x87 memory form with a twin", 'B', {0x64, 0xD9, 0x38}, "interFstcw_unusual", -1, 3, false, 4, 1, 0},
      {"FLDCW has no twin", 'B', {0x64, 0xD9, 0x28}, "interFldcw", -1, 3, false, 4, 1, 0},
      {"LOCK x87", 'B', {0xF0, 0xD9, 0xC1}, nullptr, -1, 3, true, 0, 1, 0},
      {"arithmetic register form", 'B', {0xD8, 0xC1}, "interFadd", -1, 2, false, 0, 1, 0},
      {"arithmetic memory form", 'B', {0xD8, 0x38}, "interFdivr", -1, 2, false, 0, 1, 0},
      {"0F 71 with 66", 'B', {0x66, 0x0F, 0x71, 0xD0, 0x02}, "interPsrlw_UdqIb", -1, 4, false, 0, 1, 0x40},
      {"0F 71 without 66", 'B', {0x0F, 0x71, 0xD0, 0x02}, "interPsrlw_NqIb", -1, 3, false, 0, 1, 0},
      {"direct row after prefixes", 'A', {0x2E, 0x66, 0x0F, 0x6C}, "interPunpcklqdq_unusual", -1, 4, false, 1, 2, 0},
      {"arithmetic register form after prefixes", 'A', {0x2E, 0x66, 0xD8, 0xC1}, "interFadd", -1, 4, false, 1, 2, 0},
      {"x87 register form after prefixes", 'A', {0x2E, 0x66, 0xD9, 0xFC}, "interFrndint", -1, 4, false, 1, 2, 0},
      {"invalid slot after prefixes", 'B', {0x3E, 0x66, 0xF3, 0x0F, 0x05}, nullptr, -1, 5, true, 3, 1, 0},
      {"invalid group slot", 'B', {0x26, 0xFE, 0xD0}, nullptr, -1, 3, true, 6, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = runIn(c.block, c.bytes);
    EXPECT_EQ(o.length, c.length);
    EXPECT_EQ(o.record.invalid, c.invalid ? 1u : 0u);
    EXPECT_EQ(o.record.prefixes & 7u, c.segmentCode);
    EXPECT_EQ(o.record.addressSize, c.addressSize);
    EXPECT_EQ(o.record.mandatoryPrefixes, c.mandatory);
    // A case ends in one of two ways, a single method call without a stop or a single stop without
    // a call, so each branch also checks the absence of the other.
    if (c.method) {
      ASSERT_EQ(o.delegate.calls.size(), 1u);
      EXPECT_EQ(o.delegate.calls[0].method, c.method);
      EXPECT_EQ(o.delegate.stops, 0u);
    } else {
      EXPECT_TRUE(o.delegate.calls.empty());
      EXPECT_EQ(o.delegate.stops, 1u);
    }
    if (c.placeholder >= 0)
      EXPECT_EQ(o.delegate.placeholders, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.placeholder)});
    else
      EXPECT_TRUE(o.delegate.placeholders.empty());
  }
}

TEST(X86InterpreterDecoder, PlantedFields) {
  // The low three bits of opcode 40 give register 0, and 66 in 16-bit code selects the 32-bit
  // class.
  Outcome inc = run<BlockA>({0x66, 0x40});
  ASSERT_EQ(inc.delegate.calls.size(), 1u);
  EXPECT_EQ(inc.delegate.calls[0].operandClass, "OH_OpReg32");
  EXPECT_EQ(inc.delegate.calls[0].regNumber, 0u);

  Outcome add = run<BlockB>({0x04, 0x05});
  ASSERT_EQ(add.delegate.calls.size(), 1u);
  EXPECT_EQ(add.delegate.calls[0].operandClass, "OH_OpReg8_Imm8");
  EXPECT_EQ(add.delegate.calls[0].regNumber, 0u);

  // LODSB has no operand byte that could name a segment, so the handler plants the default one, 3
  // for DS.
  Outcome lods = run<BlockB>({0xAC});
  ASSERT_EQ(lods.delegate.calls.size(), 1u);
  EXPECT_EQ(lods.delegate.calls[0].operandClass, "OH_Lods8");
  EXPECT_EQ(lods.delegate.calls[0].segment, 3u);
}

// Builds count copies of one byte followed by the tail, so a case can place its opcode at an exact
// position: after fourteen copies the first tail byte is number 15.
std::vector<std::uint8_t> repeated(std::uint8_t byte, std::size_t count, const std::vector<std::uint8_t>& tail) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count + tail.size());
  for (std::size_t i = 0; i < count; ++i) bytes.push_back(byte);
  for (std::uint8_t b : tail) bytes.push_back(b);
  return bytes;
}

// No instruction runs past 15 bytes, and no byte past the 15th is read to find out.
TEST(X86InterpreterDecoder, LengthLimit) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool runs;
    // Shorter than the instruction when operand bytes follow: four 3E bytes, 81 and ModRM make 6,
    // although the ADD as a whole has 4 + 1 + 1 + 1 + 4 + 4 = 15 bytes with SIB, displacement and
    // immediate.
    std::uint32_t length;  // returned
  };
  // The refusals come from different depths. With fifteen prefixes the opcode itself would be byte
  // 16; with fourteen the opcode is byte 15 and its ModRM would be byte 16. Nine prefixes before
  // 8B 84 24 and a 4-byte displacement add up to 16, which has to be worked out from ModRM before
  // the method is called.
  const Case cases[] = {
      {"14 prefixes and NOP", repeated(0x3E, 14, {0x90}), true, 15},
      {"15 prefixes and NOP", repeated(0x3E, 15, {0x90}), false, 15},
      {"16 prefixes and NOP", repeated(0x3E, 16, {0x90}), false, 15},
      {"ADD [ESP+d32+..],i32 in 15 bytes",
       {0x3E, 0x3E, 0x3E, 0x3E, 0x81, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11, 0x78, 0x56, 0x34, 0x12},
       true,
       6},
      {"the same with a fifth prefix",
       {0x3E, 0x3E, 0x3E, 0x3E, 0x3E, 0x81, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11, 0x78, 0x56, 0x34, 0x12},
       false,
       7},
      {"MOV r32,[ESP+d32] in 15 bytes", repeated(0x3E, 8, {0x8B, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11}), true, 9},
      {"MOV r32,[ESP+d32] in 16 bytes", repeated(0x3E, 9, {0x8B, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11}), false, 10},
      {"ModRM as the 16th byte", repeated(0x3E, 14, {0x8B, 0x00}), false, 15},
      {"group ModRM as the 16th byte", repeated(0x3E, 14, {0x81, 0x00}), false, 15},
      {"escape then 16th byte", repeated(0x3E, 14, {0x0F, 0xA2}), false, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o = run<BlockB>(c.bytes);
    EXPECT_EQ(o.delegate.calls.size(), c.runs ? 1u : 0u);
    EXPECT_EQ(o.record.invalid, c.runs ? 0u : 1u);
    EXPECT_EQ(o.length, c.length);
    // The returned length leaves out operand bytes, while furthest also catches a look ahead at
    // them, so this bound covers reads that the length would hide.
    EXPECT_LE(o.furthest, 15u);
  }
}

}  // namespace
