/*
 * Runs instruction words through PPCInstructionDecoder with two visitors and compares the
 * operation reached with an expected one. The visitor methods store their own name in `reached`,
 * so results can be compared as strings. The tests move from structure to behaviour: the layout of
 * both table sets, chosen words with their table index, assembled samples, then random words. For
 * the random words, expectedOperation works out the answer from the powerPCEncodings rows without
 * reading the decoder's tables.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utilities/Tppc/PPCInstructionDecoder.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace pPCInstructionDecoderTest {

extern "C" const std::uint32_t powerPCAssembledEncodings[];
// Marks the end of the assembled words; its distance from the start gives their number, as the
// array is declared without a size.
extern "C" const std::uint32_t powerPCAssembledEncodingsEnd[];

namespace {

// Set A's visitor: an operation per instruction, recording which one the word reached.
struct InterpreterVisitor {
  static constexpr bool decodesEveryInstruction = true;
  const char* reached = nullptr;
// Turns a list entry into a method that records its own name, so Mulld gives "decodeMulld",
// spelled like the `operation` strings in powerPCEncodings. The names are string literals, so
// `reached` stays valid after the visitor is gone.
#define RECORD(Name) \
  void decode##Name(PPCTargetInterpreterInstruction) { reached = "decode" #Name; }
  PPC_DECODER_INSTRUCTIONS(RECORD)
#undef RECORD
  void decodeUnimplemented(PPCTargetInterpreterInstruction) { reached = "decodeUnimplemented"; }
};

// Set B's visitor: an operation per memory instruction, decodeUnhandled for the rest.
struct InspectorVisitor {
  static constexpr bool decodesEveryInstruction = false;
  const char* reached = nullptr;
#define RECORD(Name, row) \
  void decode##Name(PPCTargetInterpreterInstruction) { reached = "decode" #Name; }
  PPC_DECODER_MEMORY_INSTRUCTIONS(RECORD)
#undef RECORD
  void decodeUnhandled(PPCTargetInterpreterInstruction) { reached = "decodeUnhandled"; }
};

// Decodes one word with a fresh visitor, so no name from an earlier word can be left in `reached`.
// A word that calls no operation gives "(nothing)", which matches no expected name.
template <class Visitor>
std::string decode(std::uint32_t word) {
  Visitor visitor;
  PPCInstructionDecoder<Visitor> decoder;
  decoder.setVisitor(&visitor);
  EXPECT_EQ(decoder.decode(word), 4);
  return visitor.reached != nullptr ? visitor.reached : "(nothing)";
}

// The tables of a set in the order they lie, with their primary opcodes (-1: the primary table).
template <class Visitor>
struct TableView {
  typedef typename PPCDecoderTables<Visitor>::Entry Entry;
  int primary;
  const Entry* entries;
  std::size_t size;
};

// The primary table has to come first, because the shape test reads the first 64 characters as
// primary opcodes. The sizes add up to 5240 entries, the figure that test checks against the size
// of the whole structure.
template <class Visitor>
std::vector<TableView<Visitor>> tablesOf() {
  const PPCDecoderTables<Visitor>& t = PPCDecoderTableSet<Visitor>::tables;
  return {{-1, t.primary, 64},  {4, t.table4, 2048},   {19, t.table19, 1024},
          {30, t.table30, 16},  {31, t.table31, 1024}, {58, t.table58, 4},
          {59, t.table59, 32},  {62, t.table62, 4},    {63, t.table63, 1024}};
}

template <class Visitor>
typename PPCDecoderTables<Visitor>::Entry dispatcherOf(int primary) {
  typedef PPCDecoderLeaves<Visitor> L;
  switch (primary) {
    case 4: return &L::dispatch4;
    case 19: return &L::dispatch19;
    case 30: return &L::dispatch30;
    case 31: return &L::dispatch31;
    case 58: return &L::dispatch58;
    case 59: return &L::dispatch59;
    case 62: return &L::dispatch62;
    case 63: return &L::dispatch63;
    default: return nullptr;
  }
}

// What one entry of a set is: 'd' a dispatcher, '-' the default, 'l' a leaf.
template <class Visitor>
char kindOf(typename PPCDecoderTables<Visitor>::Entry entry, std::set<const void*>* leaves) {
  for (int primary : {4, 19, 30, 31, 58, 59, 62, 63}) {
    if (entry == dispatcherOf<Visitor>(primary)) return 'd';
  }
  if (entry == &PPCDecoderLeaves<Visitor>::leafDefault) return '-';
  leaves->insert(reinterpret_cast<const void*>(entry));
  return 'l';
}

// Writes a table set as one character per entry, in the order of tablesOf. The two sets have
// different entry types and cannot be compared directly, but their shapes can.
template <class Visitor>
std::string shapeOf(std::set<const void*>* leaves) {
  std::string shape;
  for (const TableView<Visitor>& table : tablesOf<Visitor>()) {
    for (std::size_t i = 0; i < table.size; ++i) shape += kindOf<Visitor>(table.entries[i], leaves);
  }
  return shape;
}

TEST(PPCInstructionDecoder, BothSetsHaveTheTablesDispatchersAndLeavesInTheSamePlaces) {
  static_assert(sizeof(PPCDecoderTables<InterpreterVisitor>) == 5240 * sizeof(void (*)()));
  std::set<const void*> leavesA, leavesB;
  std::string shapeA = shapeOf<InterpreterVisitor>(&leavesA), shapeB = shapeOf<InspectorVisitor>(&leavesB);
  ASSERT_EQ(shapeA.size(), 5240u);
  EXPECT_EQ(shapeA, shapeB) << "a leaf of one set where the other has the default";
  // Equal shapes only show that leaves sit in the same places. The counts also show that neither
  // set has merged or split any: each has 396 different ones.
  EXPECT_EQ(leavesA.size(), 396u);
  EXPECT_EQ(leavesB.size(), 396u);
  std::string dispatchers;
  for (std::size_t i = 0; i < 64; ++i) {
    if (shapeA[i] == 'd') dispatchers += std::to_string(i) + " ";
  }
  EXPECT_EQ(dispatchers, "4 19 30 31 58 59 62 63 ");
  // The search starts at 64, just past the primary table, so decoding a word takes at most one
  // dispatcher.
  EXPECT_EQ(shapeA.find('d', 64), std::string::npos) << "a dispatcher inside a second table";
  const PPCDecoderTables<InterpreterVisitor>& a = PPCDecoderTableSet<InterpreterVisitor>::tables;
  // The shape says only that a dispatcher is there. This checks that it is the one for its own
  // opcode.
  for (int primary : {4, 19, 30, 31, 58, 59, 62, 63}) {
    EXPECT_EQ(a.primary[primary], dispatcherOf<InterpreterVisitor>(primary)) << primary;
  }
}

TEST(PPCInstructionDecoder, EdgeCasesReachTheirIndexAndOperation) {
  const PPCDecoderTables<InterpreterVisitor>& a = PPCDecoderTableSet<InterpreterVisitor>::tables;
  struct Case {
    const char* what;
    std::uint32_t word;
    const PPCDecoderTables<InterpreterVisitor>::Entry* table;  // null: not checked by index
    std::uint32_t index;
    const char* operation;
  };
  // Table 4 is indexed by the low 11 bits of the word, and SH lies inside them from bit 6 up. With
  // 1 << 10 set, SH 0 gives 1024 + 44 = 1068, and each step of SH adds 64: SH 1 gives 1132, SH 15
  // gives 2028.
  const std::uint32_t vsldoiHigh = ppcVsldoi(1, 2, 3, 0) | 1u << 10;
  // Tables 19, 31 and 63 are indexed by bits 1 to 10, so the lowest bit, which marks the dotted
  // forms, drops out: mulld and mulld. both give 233. The OE bit is the top bit of the index and
  // adds 512, so mulldo. gives 745. For sradi the high bit of the shift amount is the lowest index
  // bit: a shift of 8 gives 826, a shift of 40 gives 827.
  const Case cases[] = {
      {"sync", 0x7C0004ACu, a.table31, 598, "decodeSync"},
      {"lwsync", 0x7C2004ACu, a.table31, 598, "decodeSync"},
      {"mulld r3,r4,r5", 0x7C6429D2u, a.table31, 233, "decodeMulld"},
      {"mulldo. r3,r4,r5", 0x7C642DD3u, a.table31, 745, "decodeMulldo"},
      {"mulld. with its own operation", 0x7C6429D3u, a.table31, 233, "decodeMulld"},
      {"sradi r3,r4,40", 0x7C834676u, a.table31, 827, "decodeSradi"},
      {"sradi r3,r4,8", ppcSradi(3, 4, 8), a.table31, 826, "decodeSradi"},
      {"vmaddfp v1,v2,v26,v3", 0x10221EAEu, a.table4, 1710, "decodeVmaddfp"},
      {"fsqrt with FRC 2", 0xFC20116Cu, a.table63, 182, "decodeFsqrt"},
      {"fre with FRC 0", 0xFC201030u, a.table63, 24, "decodeFre"},
      {"fre with FRC 1", 0xFC201070u, a.table63, 56, "decodeUnimplemented"},
      {"fre with FRC 31", 0xFC2017F0u, a.table63, 1016, "decodeUnimplemented"},
      {"vsldoi SH 0 under bit 21", vsldoiHigh, a.table4, 1068, "decodeVsldoi"},
      {"vsldoi SH 1 under bit 21", vsldoiHigh | 1u << 6, a.table4, 1132, "decodeVsldoi"},
      {"vsldoi SH 2 under bit 21", vsldoiHigh | 2u << 6, a.table4, 1196, "decodeUnimplemented"},
      {"vsldoi SH 15 under bit 21", vsldoiHigh | 15u << 6, a.table4, 2028, "decodeUnimplemented"},
      {"mulhw with OE", ppcMulhw(3, 4, 5) | 1u << 10, a.table31, 587, "decodeUnimplemented"},
      {"addo", ppcAddo(3, 4, 5), a.table31, 778, "decodeAdd"},
      {"rfi", 0x4C000064u, a.table19, 50, "decodeRfi"},
      {"ldbrx", 0x7C642C28u, a.table31, 532, "decodeLdbrx"},
      {"stdbrx", 0x7C642D28u, a.table31, 660, "decodeStdbrx"},
      {"addic.", 0x34640001u, a.primary, 13, "decodeAddicDot"},
      {"the word 0", 0, a.primary, 0, "decodeUnimplemented"},
      {"lq (primary 56)", 0xE0640000u, a.primary, 56, "decodeUnimplemented"},
      {"stq (table 62 index 2)", 0xF8640002u, a.table62, 2, "decodeUnimplemented"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode<InterpreterVisitor>(c.word), c.operation) << c.what;
    InterpreterVisitor visitor;
    // Calls the table entry directly, bypassing the dispatcher. A wrong index calculation and a
    // wrong table entry thus fail separately.
    EXPECT_EQ(c.table[c.index](&visitor, c.word), 4) << c.what;
    ASSERT_NE(visitor.reached, nullptr) << c.what;
    EXPECT_STREQ(visitor.reached, c.operation) << c.what << " at index " << c.index;
  }
  struct InspectorCase {
    const char* what;
    std::uint32_t word;
    const char* operation;
  };
  // Vector loads and stores and dcbz touch memory but have no operation of their own in this
  // visitor, so they end in decodeUnhandled like arithmetic does.
  const InspectorCase inspected[] = {
      {"lwz r3,8(r4)", 0x80640008u, "decodeLwz"},     {"lvx", ppcLvx(3, 4, 5), "decodeUnhandled"},
      {"stvx", ppcStvx(3, 4, 5), "decodeUnhandled"},  {"lvxl", ppcLvxl(3, 4, 5), "decodeUnhandled"},
      {"vaddubm", ppcVaddubm(3, 4, 5), "decodeUnhandled"}, {"ldbrx", 0x7C642C28u, "decodeLdbrx"},
      {"stdbrx", 0x7C642D28u, "decodeStdbrx"},           {"dcbz", ppcDcbz(4, 5), "decodeUnhandled"},
      {"lmw", 0xBBC40000u, "decodeLmw"},                 {"the word 0", 0, "decodeUnhandled"},
  };
  for (const InspectorCase& c : inspected) EXPECT_EQ(decode<InspectorVisitor>(c.word), c.operation) << c.what;
}

constexpr std::size_t encodingCount = sizeof powerPCEncodings / sizeof powerPCEncodings[0];

TEST(PPCInstructionDecoder, EveryAssembledSampleReachesTheInstructionItsRowEncodes) {
  // Must stop the test on a mismatch, since the loop uses one index for both arrays. It also
  // relies on the assembled words being in the same order as the rows.
  ASSERT_EQ(static_cast<std::size_t>(powerPCAssembledEncodingsEnd - powerPCAssembledEncodings), encodingCount);
  for (std::size_t i = 0; i < encodingCount; ++i) {
    EXPECT_EQ(decode<InterpreterVisitor>(powerPCAssembledEncodings[i]), powerPCEncodings[i].operation)
        << powerPCEncodings[i].mnemonic;
  }
}

// The bits a word's decoding may look at: its primary opcode and its second table's index.
std::uint32_t examinedBits(std::uint32_t word) {
  // The low mask bits have to agree with the table sizes: 0x7FF is 11 bits for 2048 entries, 0x7FE
  // is 10 bits for 1024, 0x3E is 5 bits for 32, 0x1E is 4 bits for 16, and 3 is 2 bits for 4.
  switch (word >> 26) {
    case 4: return 0xFC0007FFu;
    case 19: case 31: case 63: return 0xFC0007FEu;
    case 30: return 0xFC00001Eu;
    case 58: case 62: return 0xFC000003u;
    case 59: return 0xFC00003Eu;
    default: return 0xFC000000u;
  }
}

// The operation of the rows whose opcodes match `word` on the examined bits (with an A or VA
// row's C slot inside its repetition), or the default; "(conflict)" when rows disagree.
std::string expectedOperation(std::uint32_t word, const std::vector<const PowerPCEncoding*>& candidates) {
  std::string found;
  std::uint32_t bits = examinedBits(word);
  for (const PowerPCEncoding* row : candidates) {
    // Opcode bits outside `bits` are left out on both sides, because the decoder cannot see them
    // either. A word that differs from a row only there still counts as that row.
    if ((word & row->formMask & bits) != (row->formOpcode & bits)) continue;
    // Table 63's index takes in the C slot, bits 6 to 10, while table 59's stops at bit 5. An A
    // row under 59 therefore matches whatever C holds.
    bool repeated = row->form == PowerPCForm::VA || (row->form == PowerPCForm::A && row->primary == 63);
    // `repeat` is the number of C values, counted from 0, that reach the row. In the vsldoi cases
    // above, the extra bit is the top of this slot, so SH 1 reads as 17 and is still accepted,
    // while SH 2 reads as 18 and is not.
    if (repeated && ((word >> 6) & 31) >= row->repeat) continue;
    // Several rows may match as long as they name the same operation. "(conflict)" is no visitor's
    // method name, so rows that disagree show up as a failure.
    if (!found.empty() && found != row->operation) return "(conflict)";
    found = row->operation;
  }
  return found.empty() ? "decodeUnimplemented" : found;
}

TEST(PPCInstructionDecoder, RandomWordsReachTheInstructionTheirOpcodesMatch) {
  // Sorted by primary opcode so that a word is compared only with rows that could match it, which
  // matters over a million words.
  std::vector<const PowerPCEncoding*> byPrimary[64];
  for (const PowerPCEncoding& row : powerPCEncodings) byPrimary[row.primary].push_back(&row);
  std::set<std::string> memory;
#define NAME(Name, row) memory.insert("decode" #Name);
  PPC_DECODER_MEMORY_INSTRUCTIONS(NAME)
#undef NAME
  ASSERT_EQ(memory.size(), 73u);
  const std::uint32_t seed = 0x95D3C0DEu;
  // A fixed seed, and a generator whose sequence the C++ standard defines, make a failing word
  // come up again on the next run.
  std::mt19937 random(seed);
  InterpreterVisitor a;
  InspectorVisitor b;
  PPCInstructionDecoder<InterpreterVisitor> decoderA;
  PPCInstructionDecoder<InspectorVisitor> decoderB;
  decoderA.setVisitor(&a);
  decoderB.setVisitor(&b);
  int failures = 0;
  // Gives up after ten failures, so one wrong table entry does not flood the output.
  for (int i = 0; i < 1000000 && failures < 10; ++i) {
    // Even rounds keep the whole random word. Odd rounds keep its low 26 bits, and (i >> 1) & 7
    // steps through eight primary opcodes, so each of them returns every 16 rounds.
    std::uint32_t word = static_cast<std::uint32_t>(random());
    // Half the words take a primary opcode with a second table, where the rows are dense.
    if (i & 1) word = (word & 0x03FFFFFFu) | std::uint32_t{"\x04\x13\x1e\x1f\x3a\x3b\x3e\x3f"[i >> 1 & 7]} << 26;
    std::string expected = expectedOperation(word, byPrimary[word >> 26]);
    decoderA.decode(word);
    decoderB.decode(word);
    // Set B has operations for the memory list only, so other names, decodeUnimplemented included,
    // turn into decodeUnhandled. A "(conflict)" is hidden here too, but the comparison with set A
    // still reports it.
    std::string expectedB = memory.count(expected) ? expected : "decodeUnhandled";
    if (expected != a.reached || expectedB != b.reached) {
      ++failures;
      ADD_FAILURE() << "seed 0x" << std::hex << seed << " word 0x" << word << ": expected " << expected << " / "
                    << expectedB << ", set A " << a.reached << ", set B " << b.reached;
    }
  }
}

}  // namespace

}  // namespace pPCInstructionDecoderTest
