// The data manager's subject memory: segment bases and the operand's segment, byte orders
// and extensions, fault points, loads folded from the code range, the floating-point
// memory formats, stack accesses and what a block end writes for a pending substitute.
#include <cstring>

#include "DataManagementFixture.h"
#include "irConstructor/Sx86/X86BlockJob.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace {

typedef GenericExpressionInterface GEI;
constexpr std::uint32_t PAGE = 0x23000000;
constexpr std::uint64_t ALL_BASES = 0xFull << 44;

// Segment bases 0x1000 (ES) ... 0x6000 (GS).
std::vector<std::uint32_t> withBases() {
  std::vector<std::uint32_t> r = DataManagementBench::file();
  for (std::uint32_t s = 0; s < 6; ++s) r[REG_ES_BASE + s] = 0x1000 * (s + 1);
  return r;
}

std::uint64_t maskBit(std::uint32_t segment) { return 1ull << (44 + segment - REG_ES); }

typedef DataManagementTest DataManagementMemory;

// A use of the ES, CS, SS or DS base adds it only when the tag says it may be non-zero, and
// the block then depends on that tag bit either way; FS and GS always add theirs.
TEST_F(DataManagementMemory, segmentBasesFollowTheTagAndTheBlockDependsOnIt) {
  struct Case {
    std::uint32_t segment;
    bool tagBit;
    std::uint32_t address;
  } cases[] = {{0, true, 0x100},        {REG_DS, false, 0x100},  {REG_DS, true, 0x4100}, {REG_ES, true, 0x1100},
               {REG_SS, false, 0x100},  {REG_FS, false, 0x5100}, {REG_GS, false, 0x6100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "segment " << c.segment << " tag bit " << c.tagBit);
    DataManagementBench bench;
    bench.start(c.tagBit ? ALL_BASES : 0);
    EXPECT_EQ(bench.value(bench.data.addSegmentBase(bench.constant(0x100), c.segment), withBases()), c.address);
    const bool ownBit = c.segment >= REG_ES && c.segment <= REG_DS;
    const std::uint64_t expected = Tag::INITIAL_TRANSLATION_MASK & ~(ownBit ? maskBit(c.segment) : 0);
    EXPECT_EQ(bench.data.tagMask, expected);
  }
}

// The override of the record (an ES override by its own code), else the default segment;
// the record is marked as having formed a segment-based address.
TEST_F(DataManagementMemory, theOperandSegmentIsTheOverrideElseTheDefault) {
  struct Case {
    std::uint32_t override;  // X86_ES ... X86_GS, or 7 for none
    std::uint8_t defaultSegment;
    std::uint32_t address;
  } cases[] = {{7, X86_DS, 0x4100}, {7, X86_SS, 0x3100}, {X86_ES, X86_DS, 0x1100},
               {X86_FS, X86_SS, 0x5100}, {X86_CS, X86_DS, 0x2100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "override " << c.override);
    DataManagementBench bench;
    bench.start(ALL_BASES);
    bench.record.defaultSegment = c.defaultSegment;
    if (c.override != 7) bench.record.setSegmentOverride(c.override);
    Expression* address = bench.data.operandSegmentBase(&bench.record, bench.constant(0x100));
    EXPECT_EQ(bench.record.segmentUse, 1);
    EXPECT_EQ(bench.value(address, withBases()), c.address);
  }
}

// Access mode 2 builds byte-reversed nodes, mode 1 natural ones; both read the subject's
// little-endian bytes; 8- and 16-bit loads extend by the argument.
TEST_F(DataManagementMemory, loadsAndStoresTakeTheRunsByteOrder) {
  SubjectPage page(PAGE);
  struct Case {
    std::uint32_t size;
    std::uint32_t extension;
    std::uint32_t reversedType;
    std::uint32_t naturalType;
    std::uint32_t expected;
  } cases[] = {
      {8, 1, Load8SignedExpr::TYPE, Load8SignedExpr::TYPE, 0xFFFFFF80},
      {8, 2, Load8Expr::TYPE, Load8Expr::TYPE, 0x80},
      {16, 1, Load16SignedByteReversedExpr::TYPE, Load16SignedExpr::TYPE, 0xFFFFFF80},
      {16, 0, Load16ByteReversedExpr::TYPE, Load16Expr::TYPE, 0xFF80},
      {16, 2, Load16ByteReversedExpr::TYPE, Load16Expr::TYPE, 0xFF80},
      {32, 0, Load32ByteReversedExpr::TYPE, Load32Expr::TYPE, 0x4433FF80},
  };
  for (std::uint32_t mode : {2u, 1u}) {
    runDataOrder = mode;
    const ByteOrder order = mode == 2 ? ByteOrder::BIG : ByteOrder::LITTLE;
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " size " << c.size << " extension " << c.extension);
      const std::uint8_t bytes[] = {0x80, 0xFF, 0x33, 0x44};
      std::memcpy(page.bytes(), bytes, sizeof bytes);
      DataManagementBench bench;
      bench.start(0);
      Expression* loaded = bench.data.load(bench.constant(PAGE), REG_DS, c.size, c.extension);
      EXPECT_EQ(loaded->expressionType, mode == 2 ? c.reversedType : c.naturalType);
      bench.data.store(bench.constant(PAGE + 8), REG_DS, bench.constant(0x1234BEEF), 16);
      EXPECT_EQ(bench.value(loaded, bench.file(), order), c.expected);
      EXPECT_EQ(page.bytes()[8], 0xEF);
      EXPECT_EQ(page.bytes()[9], 0xBE);
      EXPECT_EQ(page.bytes()[10], 0x00) << "a 16-bit store writes two bytes";
      std::memset(page.bytes() + 8, 0, 4);
    }
  }
}

// A constant-address load from the partition's code (8, 16, 32 bits, or 128 aligned) becomes
// the bytes there, unless the code may change: a volatile partition (unless the second flag allows it), the first flag,
// a page the subject can write, or bytes past the range.
TEST_F(DataManagementMemory, loadsFromTheCodeRangeFoldOnlyWhereTheCodeCannotChange) {
  SubjectPage page(PAGE);
  const std::uint8_t bytes[] = {0x78, 0x56, 0x34, 0x92};
  std::memcpy(page.bytes() + 0x10, bytes, sizeof bytes);
  for (std::uint8_t i = 0; i < 16; ++i) page.bytes()[0x20 + i] = i;
  ensurePageMaps();
  struct Case {
    const char* name;
    bool isVolatile;
    bool forbid;
    bool allowVolatile;
    bool writable;
    std::uint32_t high;
    bool folds;
  } cases[] = {
      {"read-only code", false, false, false, false, PAGE + 0xFFF, true},
      {"volatile", true, false, false, false, PAGE + 0xFFF, false},
      {"volatile, second flag", true, false, true, false, PAGE + 0xFFF, true},
      {"first flag", false, true, true, false, PAGE + 0xFFF, false},
      {"writable page", false, false, false, true, PAGE + 0xFFF, false},
      {"last byte outside", false, false, false, false, PAGE + 0x12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    subjectPageMap[PAGE >> SUBJECT_PAGE_SHIFT] = mappedPageEntry(0, true, c.writable, true, false);
    codeFoldingForbidden = c.forbid;
    codeFoldingInVolatilePartitions = c.allowVolatile;
    DataManagementBench bench;
    TranslationPartitionFacts facts;
    facts.codeLow = PAGE;
    facts.codeHigh = c.high;
    facts.isVolatile = c.isVolatile;
    bench.data.setPartition(facts);
    bench.start(0);
    Expression* word = bench.data.load(bench.constant(PAGE + 0x10), REG_DS, 32, 0);
    Expression* half = bench.data.load(bench.constant(PAGE + 0x12), REG_DS, 16, 1);
    EXPECT_EQ(word->expressionType == Const32Expr::TYPE, c.folds);
    if (c.folds) {
      EXPECT_EQ(word, bench.constant(0x92345678));
      EXPECT_EQ(half, bench.constant(0xFFFF9234));
    }
    EXPECT_EQ(bench.value(word, bench.file()), 0x92345678u);
    // An aligned 128-bit load folds as the words do and has the loaded value either way.
    Expression* vector = bench.data.load(bench.constant(PAGE + 0x20), REG_DS, 128, 0);
    Expression* unaligned = bench.data.load(bench.constant(PAGE + 0x18), REG_DS, 128, 0);
    EXPECT_EQ(vector->expressionType == VectorConstExpr::TYPE, c.folds && c.high > PAGE + 0x2F);
    EXPECT_NE(unaligned->expressionType, VectorConstExpr::TYPE);
    IREvaluator evaluator;
    const IRValue loaded = evaluator.evaluateExpression(vector);
    EXPECT_EQ(loaded.low, 0x0706050403020100ull);
    EXPECT_EQ(loaded.high, 0x0F0E0D0C0B0A0908ull);
  }
  codeFoldingForbidden = 0;
  codeFoldingInVolatilePartitions = 0;
  resetPageMapsForTesting();
}

// Every load is rooted: it is planted even when nothing reads its value, since it may
// fault. In the precise generation mode each also joins the recorded loads, once.
TEST_F(DataManagementMemory, thePreciseModeRecordsEachLoadOnce) {
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording);
    DataManagementBench bench;
    TranslationPartitionFacts facts;
    facts.modes.recordedLoads = recording;
    bench.data.setPartition(facts);
    bench.start(0);
    Expression* word = bench.data.load(bench.constant(PAGE), REG_DS, 32, 0);
    Expression* again = bench.data.load(bench.constant(PAGE), REG_DS, 32, 0);
    Expression* dbl = bench.data.loadFP(bench.constant(PAGE + 8), REG_DS, 52);
    Expression* vector = bench.data.load128(bench.constant(PAGE + 16));
    const std::vector<AbstractOperation*>& recorded = bench.test.context.recordedLoads;
    if (!recording) {
      EXPECT_TRUE(recorded.empty());
      for (const Expression* load : {word, again, dbl, vector->operands[0]})
        EXPECT_TRUE(load->hasFlag(NodeFlag::ROOTED));
      continue;
    }
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0], word);
    EXPECT_EQ(recorded[1], again);
    EXPECT_EQ(recorded[2], dbl);
    EXPECT_EQ(recorded[3], vector->operands[0]) << "the load under the byte reversal";
    for (const AbstractOperation* load : recorded) EXPECT_TRUE(load->hasFlag(NodeFlag::ROOTED));
  }
}

// The x87 memory formats with 64-bit x87 values, by evaluation: loads into a double,
// stores of a double.
TEST_F(DataManagementMemory, floatingPointFormatsConvertToAndFromDoubles) {
  SubjectPage page(PAGE);
  struct Case {
    std::uint32_t size;
    std::vector<std::uint8_t> bytes;
    std::uint64_t doubleBits;
  } cases[] = {
      {16, {0xD2, 0x04}, 0x4093480000000000ull},                                   // 1234
      {23, {0x00, 0x00, 0xC0, 0x3F}, 0x3FF8000000000000ull},                       // 1.5
      {32, {0xFD, 0xFF, 0xFF, 0xFF}, 0xC008000000000000ull},                       // -3
      {52, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 0x4004000000000000ull},                 // 2.5
      {63, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, 0x3FF0000000000000ull},        // 1.0
      {64, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xC014000000000000ull},  // -5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size);
    std::memset(page.bytes(), 0, 64);
    std::memcpy(page.bytes(), c.bytes.data(), c.bytes.size());
    {
      DataManagementBench bench;
      bench.start(0);
      MkI::writeRegister(bench.ir(), REG_FP0, bench.data.loadFP(bench.constant(PAGE), REG_DS, c.size));
      const BlockOutcome out = bench.run(bench.file());
      EXPECT_EQ(std::uint64_t{out.registers[REG_FP0]} << 32 | out.registers[REG_FP0 + 1], c.doubleBits);
    }
    {
      DataManagementBench bench;
      bench.start(0);
      std::vector<std::uint32_t> registers = bench.file();
      registers[REG_FP1] = static_cast<std::uint32_t>(c.doubleBits >> 32);
      registers[REG_FP1 + 1] = static_cast<std::uint32_t>(c.doubleBits);
      Expression* v = MkI::readRegister(bench.ir(), REG_FP1, 4, 3);
      bench.data.storeFP(bench.constant(PAGE + 32), REG_DS, v, c.size);
      bench.run(registers);
      EXPECT_EQ(std::memcmp(page.bytes() + 32, c.bytes.data(), c.bytes.size()), 0);
      EXPECT_EQ(page.bytes()[32 + c.bytes.size()], 0) << "no byte past the format";
    }
  }
}

TEST_F(DataManagementMemory, aSixteenBitIntegerStoreOutOfRangeIsTheIntegerIndefinite) {
  SubjectPage page(PAGE);
  start(0);
  std::vector<std::uint32_t> registers = file();
  registers[REG_FP1] = 0x40E38800;  // 40000.0
  data.storeFP(constant(PAGE), REG_DS, MkI::readRegister(ir(), REG_FP1, 4, 3), 16);
  run(registers);
  EXPECT_EQ(page.bytes()[0], 0x00);
  EXPECT_EQ(page.bytes()[1], 0x80);
}

// With 80-bit x87 values the formats go through the 80-bit conversions (which the
// evaluator does not value), and m80 through the value's parts: the nodes over the integer
// accesses of each size.
TEST_F(DataManagementMemory, eightyBitValuesConvertThroughTheExtendedNodes) {
  struct Case {
    std::uint32_t size;
    std::uint32_t loadConversion;
    std::uint32_t loadType;
    std::uint32_t storeConversion;
    std::uint32_t storeType;
  } cases[] = {
      {16, ConvertInt32ToExtendedExpr::TYPE, Load16SignedByteReversedExpr::TYPE, 0, 0},
      {23, ConvertSingleToExtendedExpr::TYPE, Load32ByteReversedExpr::TYPE, ConvertExtendedToSingleExpr::TYPE,
       Store32ByteReversedDest::TYPE},
      {32, ConvertInt32ToExtendedExpr::TYPE, Load32ByteReversedExpr::TYPE, ConvertExtendedToInt32Expr::TYPE,
       Store32ByteReversedDest::TYPE},
      {52, ConvertDoubleToExtendedExpr::TYPE, Load64ByteReversedExpr::TYPE, ConvertExtendedToDoubleExpr::TYPE,
       Store64ByteReversedDest::TYPE},
      {64, ConvertInt64ToExtendedExpr::TYPE, Load64ByteReversedExpr::TYPE, ConvertExtendedToInt64Expr::TYPE,
       Store64ByteReversedDest::TYPE},
      // m80: the significand then the sign-and-exponent word, stored last.
      {63, ExtendedFromPartsExpr::TYPE, Load64ByteReversedExpr::TYPE, ExtendedExponentWordExpr::TYPE,
       Store16ByteReversedDest::TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size);
    DataManagementBench bench;
    bench.start(Tag::F80);
    Expression* loaded = bench.data.loadFP(bench.constant(PAGE), REG_DS, c.size);
    EXPECT_EQ(loaded->expressionType, c.loadConversion);
    EXPECT_EQ(loaded->operands[0]->expressionType, c.loadType);
    if (c.storeType == 0) continue;
    bench.data.storeFP(bench.constant(PAGE + 16), REG_DS, loaded, c.size);
    const AbstractOperation* stored = bench.ir()->loadStores.items[bench.ir()->loadStores.count - 1];
    EXPECT_EQ(stored->expressionType, c.storeType);
    EXPECT_EQ(stored->operands[1]->expressionType, c.storeConversion);
  }
}

TEST_F(DataManagementMemory, unsupportedSizesAreInternalErrors) {
  start(0);
  EXPECT_EXIT(data.load(constant(PAGE), REG_DS, 23, 0), ::testing::ExitedWithCode(1),
              "Default case reached in X86DataManagement::load \\(23\\)\\.");
  EXPECT_EXIT(data.store(constant(PAGE), REG_DS, constant(1), 52), ::testing::ExitedWithCode(1),
              "Default case reached in X86DataManagement::store \\(52\\)\\.");
  EXPECT_EXIT(data.loadFP(constant(PAGE), REG_DS, 8), ::testing::ExitedWithCode(1), "Reached an invalid code path\\.");
  start(Tag::F80);
  EXPECT_EXIT(data.loadFP(constant(PAGE), REG_DS, 8), ::testing::ExitedWithCode(1), "Reached an invalid code path\\.");
  EXPECT_EXIT(data.storeFP(constant(PAGE), REG_DS, constant(1), 16), ::testing::ExitedWithCode(1),
              "Reached an invalid code path\\.");
}

// Pushes store below the stack pointer and pops read at it, both through SS; the block
// depends on the stack width.
TEST_F(DataManagementMemory, stackAccessesGoThroughTheStackSegment) {
  SubjectPage page(PAGE);
  for (std::uint64_t tag : {Tag::SS_BASE, Tag::SS_BASE | Tag::STACK16}) {
    SCOPED_TRACE(tag);
    std::memset(page.bytes(), 0, 0x200);
    page.bytes()[0x100] = 0x34;
    page.bytes()[0x101] = 0x12;
    DataManagementBench bench;
    bench.start(tag);
    std::vector<std::uint32_t> registers = bench.file();
    registers[REG_SS_BASE] = PAGE;
    registers[REG_ESP] = 0x100;
    Expression* sp = bench.data.loadRegister(REG_ESP, 0);
    Expression* newSp = nullptr;
    Expression* popped = bench.data.loadStackValue(16, sp, &newSp);
    Expression* pushed = bench.data.storeStackValue(bench.constant(0xAABBCCDD), 32, sp);
    bench.data.storeRegister(REG_EBX, popped);
    bench.data.storeRegister(REG_ECX, newSp);
    bench.data.storeRegister(REG_EDX, pushed);
    const BlockOutcome out = bench.run(registers);
    EXPECT_EQ(out.registers[REG_EBX], 0x1234u);
    EXPECT_EQ(out.registers[REG_ECX], 0x102u);
    EXPECT_EQ(out.registers[REG_EDX], 0xFCu);
    EXPECT_EQ(page.bytes()[0xFC], 0xDD);
    EXPECT_EQ(page.bytes()[0xFF], 0xAA);
    EXPECT_EQ(bench.data.tagMask & Tag::STACK16, 0u);
  }
}

void someSubstitute(ThreadContext*) {}

// Before a substitute runs the register cache is written back and split XMM registers are
// joined; the routine becomes the block's pending substitute and decoding stops after the
// instruction.
TEST_F(DataManagementMemory, aPlantedSubstituteSeesTheRegistersWrittenBack) {
  X86IRConstructorContext constructor(0, 200);
  constructor.generationContext = &test.context;
  constructor.decoding = constructor.extension = 1;
  X86DataManagement planting(&constructor, &cell);
  planting.startBlock(&block);
  planting.currentTag |= 1ull << 55;  // XMM2 split
  planting.storeRegister(REG_AH, constant(0x12));
  planting.plantSubstituteCall(someSubstitute, &record);
  EXPECT_EQ(test.context.pendingSubstitute, someSubstitute);
  EXPECT_EQ(constructor.decoding, 0);
  EXPECT_EQ(constructor.extension, 0);
  EXPECT_EQ(planting.partialRegisters, 0u);
  EXPECT_EQ(planting.currentTag & 1ull << 55, 0u);
  ASSERT_NE(ir()->getPendingValue(REG_XMM2), nullptr);
  EXPECT_EQ(ir()->getPendingValue(REG_XMM2)->expressionType, VectorInsertDoubleExpr::TYPE);
  std::vector<std::uint32_t> registers = file();
  registers[REG_EAX] = 0xAAAAAAAA;
  EXPECT_EQ(run(registers).registers[REG_EAX], 0xAAAA12AAu);
}

// At the block end a pending substitute sees EIP and the tag of the instruction's start when
// the instruction used a segment, else those after it; without one, a block that stores its
// tag writes the current tag.
TEST_F(DataManagementMemory, aBlockEndWritesTheStateAPendingSubstituteSees) {
  struct Case {
    bool substitute;
    bool segmentUse;
    std::uint32_t eip;
    std::uint64_t tag;
  } cases[] = {{true, true, 0x08048010, 0x1111000000000000}, {true, false, 0x08048013, 0x20},
               {false, false, 0, 0x20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.substitute << c.segmentUse);
    DataManagementBench bench;
    bench.block.flags = BasicBlockCommon::STORES_TAG;
    bench.start(0x20);
    bench.data.leaveTag = 0x1111000000000000;
    bench.data.tagMask = 0x0000F0000000000Full;
    bench.test.context.pendingSubstitute = c.substitute ? someSubstitute : nullptr;
    bench.record.beginInstruction(0x08048010, X86_ADDRESS_SIZE_32);
    bench.record.cursor = 0x08048013;
    bench.record.segmentUse = c.segmentUse;
    bench.data.flushState(&bench.record);
    const BlockOutcome out = bench.run(bench.file());
    EXPECT_EQ(out.registers[REG_EIP], c.eip);
    EXPECT_EQ(std::uint64_t{out.registers[REG_COMPTAG1]} << 32 | out.registers[REG_COMPTAG2], c.tag);
    // The segment and size bits are handed on by the block's exits: always compared.
    EXPECT_EQ(bench.block.tagMask, 0x0Cu);
  }
}

}  // namespace
