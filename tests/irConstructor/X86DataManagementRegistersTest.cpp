// The data manager's registers: the partial-register cache, extensions, the direction
// flag, the lazy FSTSW AX, the tracked lazy-flag words, the x87 stack, MMX and XMM state,
// the stack-address marks of the memory-ordered mode and fresh tags. Every value is
// checked by evaluating the built IR on a register image.
#include "DataManagementFixture.h"

namespace {

// Bits 21-23 of the tag say where the lazy0 value lives. The tests below meet 0, 2, 3, 6 and 7 for
// EAX, EDX, EBX, ESI and EDI, 4 for lazy0's own register and 5 after setLazy0ToStatusHigh.
std::uint32_t lazy0Source(std::uint64_t tag) { return (tag >> 21) & 7; }
// Bits 18-20 do the same for lazy1: states 0 to 5 are the constants -1 to 4, 6 means the same
// value as lazy0, and 7 means lazy1's own register.
std::uint32_t lazy1Source(std::uint64_t tag) { return (tag >> 18) & 7; }
// Bits 24-31 hold one occupied bit for each physical x87 slot, not for each ST(i).
std::uint64_t valid(std::uint32_t slot) { return 1ull << (24 + slot); }
std::uint64_t top(std::uint32_t slot) { return std::uint64_t{slot} << 41; }
// The negative quiet NaN that x87 delivers for a masked invalid operation, as a double.
constexpr std::uint64_t DOUBLE_INDEFINITE = 0xFFF8000000000000ull;

// The bytes of EAX and EBX differ, so a read of the wrong part shows, and the low half of EBP has
// its top bit set, so sign and zero extension give different results.
std::vector<std::uint32_t> registers() {
  std::vector<std::uint32_t> r = DataManagementBench::file();
  r[REG_EAX] = 0x11223344;
  r[REG_EBX] = 0xCAFEF00D;
  r[REG_EBP] = 0xABCD8000;
  return r;
}

typedef DataManagementTest DataManagementRegisters;

// With the cache the byte and word writes stay in their own registers and reads merge them;
// without it every write is merged into the 32-bit register at once. Either way the block
// leaves the merged value in EAX.
TEST_F(DataManagementRegisters, byteAndWordWritesMergeIntoTheirRegister) {
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache ? "register cache" : "no register cache");
    FE_OPT_REGS = cache;
    {
      DataManagementBench fresh;
      fresh.start(0x80);
      fresh.data.storeRegister(REG_AL, fresh.constant(0x55));
      fresh.data.storeRegister(REG_AH, fresh.constant(0x66));
      // The cached writes set bits 0 and 4, one for each byte view of EAX; without the cache
      // nothing is left to merge.
      EXPECT_EQ(fresh.data.partialRegisters, cache ? 0x11 : 0);
      EXPECT_EQ(fresh.value(fresh.data.loadRegister(REG_EAX, 0), registers()), 0x11226655u);
      // The flush writes the cached bytes back into EAX; without it the run would not have to
      // leave the merged value there.
      fresh.data.flushState(&fresh.record);
      EXPECT_EQ(fresh.run(registers()).registers[REG_EAX], 0x11226655u);
    }
    {
      DataManagementBench fresh;
      fresh.start(0x80);
      // AH alone: 18 is 0x12, so 0x3344 becomes 0x1244 and the low byte has to come from the old
      // EAX.
      fresh.data.storeRegister(REG_AH, fresh.constant(18));
      EXPECT_EQ(fresh.value(fresh.data.loadRegister(REG_EAX, 0), registers()), 0x11221244u);
    }
  }
}

TEST_F(DataManagementRegisters, aWordWriteClearsTheByteBitsAndHighBytesReadFromIt) {
  start(0x80);
  data.storeRegister(REG_AL, constant(0x55));
  data.storeRegister(REG_AH, constant(0x66));
  // The word covers both cached bytes, so their bits must go: if they stayed, a later merge would
  // put the stale 0x55 and 0x66 over 0x7788.
  data.storeRegister(REG_AX, constant(0x7788));
  EXPECT_EQ(data.partialRegisters, 1u << 8) << "only AX's own bit";
  EXPECT_EQ(value(data.loadRegister(REG_AH, 2), registers()), 0x77u);
  // A partial write to another register must leave AX's cached word alone. BX then merges the new
  // low byte with the old high one: 0xF00D becomes 0xF001.
  data.storeRegister(REG_BL, constant(0x01));
  EXPECT_EQ(value(data.loadRegister(REG_EAX, 0), registers()), 0x11227788u);
  EXPECT_EQ(value(data.loadRegister(REG_BX, 2), registers()), 0xF001u);
}

// Extension 1 copies the sign bit and 2 fills with zeros. BL (0x0D) and AX (0x3344) are positive,
// so sign extension leaves them unchanged, while BH (0xF0) becomes 0xFFFFFFF0.
TEST_F(DataManagementRegisters, narrowReadsExtendAsAsked) {
  struct Case {
    std::uint32_t id;
    std::uint32_t extension;
    std::uint32_t expected;
  } cases[] = {{REG_BP, 1, 0xFFFF8000}, {REG_BP, 2, 0x8000},  {REG_BL, 1, 0x0000000D},
               {REG_BH, 1, 0xFFFFFFF0}, {REG_BH, 2, 0xF0},    {REG_AX, 1, 0x3344}};
  start(0x80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(value(data.loadRegister(c.id, c.extension), registers()), c.expected);
  }
}

TEST_F(DataManagementRegisters, theDirectionFlagIsTheConstantOfTheTag) {
  for (std::uint64_t tag : {0x80ull, 0x90ull}) {
    start(tag);
    Expression* df = data.loadRegister(REG_DF, 0);
    // This compares nodes, not values: equal constants share one node, so the read must have
    // folded to the constant without touching a register.
    EXPECT_EQ(df, constant(tag & Tag::DIRECTION ? 1 : 0));
  }
}

// FSTSW AX pending, then MOV AL,1: the status word is built once, AH keeps its high byte,
// AL is 1, the rest of EAX stays and the pending bit clears.
TEST_F(DataManagementRegisters, aByteWriteCommitsThePendingStatusWordOnce) {
  for (bool cache : {true, false}) {
    SCOPED_TRACE(cache ? "register cache" : "no register cache");
    DataManagementBench fresh;
    FE_OPT_REGS = cache;
    fresh.start(0x80 | Tag::FSTSW_PENDING | Tag::X87_STACK_FAULT | top(5));
    // AL replaces just the low byte, so the pending word has to reach AX first or AH would lose
    // the status bits.
    fresh.data.storeRegister(REG_AL, fresh.constant(1));
    EXPECT_EQ(fresh.data.currentTag & Tag::FSTSW_PENDING, 0u);
    Expression* eax = fresh.data.loadRegister(REG_EAX, 0);
    // The count is taken after both the write and the read, so the read must reuse the word that
    // the write committed.
    EXPECT_EQ(fresh.flags.statusWordsBuilt, 1);
    std::vector<std::uint32_t> r = registers();
    r[REG_FPC0] = 1;
    r[REG_FPC3] = 1;
    // 0x40 stack fault, C0 bit 8, TOP 5 in bits 11-13, C3 bit 14.
    EXPECT_EQ(fresh.value(eax, r), 0x11226901u);
  }
}

TEST_F(DataManagementRegisters, aPendingStatusWordIsWhatAxReads) {
  // TOP 2 gives 0x1000 and C2, bit 10, gives 0x400, so AX reads as 0x1400, AH as 0x14 and AL as 0.
  start(0x80 | Tag::FSTSW_PENDING | top(2));
  std::vector<std::uint32_t> r = registers();
  r[REG_FPC2] = 1;
  data.storeRegister(REG_ECX, data.loadRegister(REG_AH, 2));
  data.storeRegister(REG_EDX, data.loadRegister(REG_AL, 2));
  MkI::writeRegister(ir(), REG_TEMP5, data.loadRegister(REG_EAX, 0));
  const BlockOutcome out = run(r);
  EXPECT_EQ(out.registers[REG_TEMP5], 0x11221400u);
  EXPECT_EQ(out.registers[REG_ECX], 0x14u);
  EXPECT_EQ(out.registers[REG_EDX], 0x00u);
  EXPECT_NE(data.currentTag & Tag::FSTSW_PENDING, 0u) << "a read leaves it pending";
}

TEST_F(DataManagementRegisters, aWriteOfTheRegisterLazy0CopiesMovesItsOldValueFirst) {
  start(0x80 | 3ull << 21);  // lazy0 is EBX
  // BL is part of EBX, so this write would also change lazy0 while the tag names EBX as its
  // source. The old value is moved to lazy0's own register first, and the state goes from 3 to 4.
  data.storeRegister(REG_BL, constant(0x22));
  EXPECT_EQ(lazy0Source(data.currentTag), 4u);
  EXPECT_EQ(value(data.loadTrackedRegister(REG_LAZY0), registers()), 0xCAFEF00Du);
  flags.flagOptimisationOff = 0;  // the block leaves its lazy state to the next one
  data.flushState(&record);
  const BlockOutcome out = run(registers());
  EXPECT_EQ(out.registers[REG_LAZY0], 0xCAFEF00Du);
  EXPECT_EQ(out.registers[REG_EBX], 0xCAFEF022u);
}

TEST_F(DataManagementRegisters, trackedLazy1ValuesBecomeStates) {
  start(0x80);
  // Constants -1 to 4 fit in the tag as k + 1, so -1 is state 0 and 4 is state 5, and a load gives
  // the constant back from the state alone.
  for (std::int32_t k = -1; k <= 4; ++k) {
    data.storeTrackedRegister(REG_LAZY1, MkI::constant32(ir(), k));
    EXPECT_EQ(lazy1Source(data.currentTag), static_cast<std::uint32_t>(k + 1));
    EXPECT_EQ(data.loadTrackedRegister(REG_LAZY1), MkI::constant32(ir(), k));
  }
  Expression* ecx = data.loadRegister(REG_ECX, 0);
  data.storeTrackedRegister(REG_LAZY0, ecx);
  // State 6 depends on lazy0 already holding this same expression, so lazy0 must be stored first.
  data.storeTrackedRegister(REG_LAZY1, ecx);
  EXPECT_EQ(lazy1Source(data.currentTag), 6u);
  // 77 is outside -1 to 4 and differs from lazy0, so it needs lazy1's own register.
  data.storeTrackedRegister(REG_LAZY1, constant(77));
  EXPECT_EQ(lazy1Source(data.currentTag), 7u);
  EXPECT_EQ(value(data.loadTrackedRegister(REG_LAZY1), registers()), 77u);
}

// ESP and EBP have the x86 numbers 4 and 5, which as states already mean lazy0's own register and
// the status high byte. Their values are therefore copied to lazy0 and the state is 4.
TEST_F(DataManagementRegisters, trackedLazy0NamesTheGeneralRegisterItReads) {
  struct Case {
    std::uint32_t id;
    std::uint32_t state;
  } cases[] = {{REG_EAX, 0}, {REG_EDX, 2}, {REG_ESI, 6}, {REG_EDI, 7}, {REG_ESP, 4}, {REG_EBP, 4}};
  start(0x80);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    data.storeTrackedRegister(REG_LAZY0, data.loadRegister(c.id, 0));
    EXPECT_EQ(lazy0Source(data.currentTag), c.state);
  }
  std::vector<std::uint32_t> r = registers();
  // EBP is the last case of the table, so lazy0 still holds its value here; reordering the cases
  // would break this check.
  r[REG_EBP] = 0x5555;
  EXPECT_EQ(value(data.loadTrackedRegister(REG_LAZY0), r), 0x5555u) << "EBP went to lazy0 itself";
  data.setLazy0ToStatusHigh();
  EXPECT_EQ(lazy0Source(data.currentTag), 5u);
}

TEST_F(DataManagementRegisters, anOverflowingX87StoreAndPushFaultTheStack) {
  start(valid(6) | top(6));  // 64-bit x87 values
  Expression* one = GenericExpressionInterface::createExtendedConstExpr(ir(), 0, 4);
  // Slot 6 is already occupied, so the store sets the fault bit and the slot receives the
  // indefinite instead of 1.0.
  data.storeX87Register(REG_FP6, one, false, true);
  EXPECT_NE(data.currentTag & Tag::X87_STACK_FAULT, 0u);
  data.storeX87Register(REG_FP5, one, false, true);
  BlockOutcome out = run(file());
  EXPECT_EQ((std::uint64_t{out.registers[REG_FP6]} << 32) | out.registers[REG_FP6 + 1], DOUBLE_INDEFINITE);
  EXPECT_EQ(out.registers[REG_FP5], 0x3FF00000u) << "a free slot takes the value";

  // With all eight slots occupied there is no room below TOP, so the push reports failure and sets
  // the fault bit.
  start(0xFFull << 24 | top(3));
  EXPECT_FALSE(data.pushX87(one, nullptr));
  EXPECT_NE(data.currentTag & Tag::X87_STACK_FAULT, 0u);
  // Slot 3 is occupied but slot 2 is free: the push moves TOP from 3 to 2 and sets bits 26 and 10
  // of the tag for slot 2.
  start(valid(3) | top(3));
  EXPECT_TRUE(data.pushX87(one, MkI::constant32(ir(), 9)));
  EXPECT_EQ((data.currentTag & Tag::TOP_MASK) >> Tag::TOP_SHIFT, 2u);
  EXPECT_EQ(data.currentTag & (valid(2) | 1ull << (8 + 2)), valid(2) | 1ull << (8 + 2));
  EXPECT_EQ(data.getX87StackRegister(0), std::uint32_t{REG_FP2});
  // The index is the physical slot number, 2, and not the distance from TOP, which would be 0.
  EXPECT_EQ(data.getX87StackIndex(REG_FP2), 2u);
}

// A 64-bit value goes to two words, the high one first in the natural register-file order
// and the low one first when the file is byte-swapped.
TEST_F(DataManagementRegisters, registerPairsFollowTheRegisterFileOrder) {
  for (std::uint32_t mode : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    swapMode = mode;
    DataManagementBench bench;
    bench.start(0);
    std::vector<std::uint32_t> r = bench.file();
    r[REG_FP1] = 0x11111111;
    r[REG_FP1 + 1] = 0x22222222;
    bench.data.storeRegisterPair(REG_FP_INT_0_L, MkI::readRegister(bench.ir(), REG_FP1, 4, 3));
    const BlockOutcome out = bench.run(r);
    const bool natural = mode == SWAP_MODE_NATURAL;
    // REG_FP_INT_0_L is the first word of the pair, so in the natural order it receives the high
    // half in spite of its suffix.
    EXPECT_EQ(out.registers[REG_FP_INT_0_L], natural ? 0x11111111u : 0x22222222u);
    EXPECT_EQ(out.registers[REG_FP_INT_0_H], natural ? 0x22222222u : 0x11111111u);
  }
}

TEST_F(DataManagementRegisters, anEmptyX87SlotReadsAsTheIndefiniteAndRaisesInvalid) {
  // No occupied bit is set, so ST(0), which is slot 1 with TOP 1, is empty.
  start(top(1));
  bool underflow = false;
  Expression* v = data.loadX87Register(data.getX87StackRegister(0), &underflow);
  EXPECT_TRUE(underflow);
  EXPECT_NE(data.currentTag & Tag::X87_STACK_FAULT, 0u);
  data.storeX87Register(REG_FP0_LAZY, v, false, false);
  const BlockOutcome out = run(file());
  // The fault bit is set in the tag while the IR is built, but the invalid flag is a register that
  // the block itself writes when it runs.
  EXPECT_EQ(out.registers[REG_FPIE], 1u);
  EXPECT_EQ((std::uint64_t{out.registers[REG_FP0_LAZY]} << 32) | out.registers[REG_FP0_LAZY + 1], DOUBLE_INDEFINITE);
}

// MOVSD into XMM1 keeps the new low double in its own register and marks XMM1 split; a
// 128-bit read is the vector with that double in lane 0 (by evaluation); MOVAPS into XMM1
// writes the whole vector and clears the split bit; a substitute sees every split register
// joined.
TEST_F(DataManagementRegisters, mmxWritesMarkTheirSlotAndXmmLowDoublesAreKeptApart) {
  start(0x80);
  data.storeMMXRegister(REG_MM3, data.loadMMXRegister(REG_MM1));
  EXPECT_NE(data.currentTag & 1ull << (8 + 3), 0u);

  Expression* low = MkI::readRegister(ir(), REG_FP2, 4, 3);
  // This is the shape MOVSD gives: the old XMM1 with lane 0 replaced. The store recognises it and
  // keeps just the inserted double, in REG_XMM1_FP_L.
  Expression* movsd = GenericExpressionInterface::createVectorInsertDoubleExpr(ir(), data.loadXMMRegister(REG_XMM1), low, 0);
  data.storeXMMRegister(REG_XMM1, movsd);
  EXPECT_NE(data.currentTag & 1ull << 54, 0u);
  EXPECT_EQ(ir()->getPendingValue(REG_XMM1_FP_L), low);
  Expression* read = data.loadXMMRegister(REG_XMM1);
  ASSERT_EQ(read->expressionType, VectorInsertDoubleExpr::TYPE);
  EXPECT_EQ(read->operands[1], low);
  EXPECT_EQ(read->immediates[0], 0u);

  MkI::writeRegister(ir(), REG_XMM3, read);
  std::vector<std::uint32_t> r = registers();
  for (std::uint32_t w = 0; w < 4; ++w) r[REG_XMM1 + w] = 0x10101010 * (w + 1);
  r[REG_FP2] = 0x3FF80000;  // 1.5
  const BlockOutcome split = run(r);
  // The words of a vector run from the highest to the lowest, so lane 0 is words 2 and 3; the
  // upper half keeps its old contents.
  const std::uint32_t expected[] = {0x10101010, 0x20202020, 0x3FF80000, 0};
  for (std::uint32_t w = 0; w < 4; ++w) EXPECT_EQ(split.registers[REG_XMM3 + w], expected[w]) << w;

  data.joinSplitXMMRegisters();
  EXPECT_EQ(data.currentTag & 1ull << 54, 0u);
  // Joining writes the same node that the earlier read returned, now as the pending value of the
  // whole register.
  EXPECT_EQ(ir()->getPendingValue(REG_XMM1), read);
  const BlockOutcome joined = run(r);
  for (std::uint32_t w = 0; w < 4; ++w) EXPECT_EQ(joined.registers[REG_XMM1 + w], expected[w]) << w;

  // Splits XMM1 again so that the full-width store after it has a split bit to clear.
  data.storeXMMRegister(REG_XMM1, movsd);
  data.storeXMMRegister(REG_XMM1, data.loadXMMRegister(REG_XMM2));
  EXPECT_EQ(data.currentTag & 1ull << 54, 0u);
  EXPECT_EQ(ir()->getPendingValue(REG_XMM1_FP_L), nullptr) << "the low double was written out";
}

TEST_F(DataManagementRegisters, theMemoryOrderedModeMarksStackAddressesAndTracksEbpCopies) {
  memoryConsistencyMode = 4;
  start(0x80);
  EXPECT_TRUE(data.loadRegister(REG_ESP, 0)->hasFlag(NodeFlag::STACK_ADDRESS));
  EXPECT_FALSE(data.loadRegister(REG_EBP, 0)->hasFlag(NodeFlag::STACK_ADDRESS));
  struct Case {
    std::uint32_t id;
    bool espBased;
    bool offset;
    bool copy;
  } cases[] = {{REG_EBP, true, false, true}, {REG_EBP, false, false, false}, {REG_EBP, true, true, true},
               {REG_BP, true, false, false}};
  // The table covers a plain copy of ESP, an unrelated constant, ESP less 16, and a write to BP,
  // which replaces just half of EBP and so cannot make it a stack address.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.espBased << " " << c.offset);
    // Presets the bit to the opposite of what is expected, so the store has to change it for the
    // check to pass.
    data.currentTag = c.copy ? data.currentTag & ~Tag::EBP_STACK : data.currentTag | Tag::EBP_STACK;
    Expression* esp = data.loadRegister(REG_ESP, 0);
    Expression* v = c.espBased ? (c.offset ? MkI::subImm32(ir(), esp, 16) : esp) : constant(5);
    data.storeRegister(c.id, v);
    EXPECT_EQ((data.currentTag & Tag::EBP_STACK) != 0, c.copy);
  }
  // The last case left the bit clear in currentTag, so here it is set in boundaryTag alone, and
  // the EBP read is still marked.
  data.boundaryTag = data.currentTag | Tag::EBP_STACK;
  EXPECT_TRUE(data.loadRegister(REG_EBP, 0)->hasFlag(NodeFlag::STACK_ADDRESS));
}

TEST_F(DataManagementRegisters, freshTagsFollowTheX87Precision) {
  for (std::uint32_t precision : {0u, 1u, 2u, 3u}) {
    X87_PRECISION_TYPE = precision;
    X86DataManagement fresh(nullptr, &cell);
    // The low bit of the precision type selects 80-bit values: 1 and 3 start with F80, 0 and 2
    // with an empty tag.
    EXPECT_EQ(fresh.currentTag, precision & 1 ? Tag::F80 : 0u);
    EXPECT_EQ(fresh.leaveTag, fresh.currentTag);
  }
}

// The second argument is the size: 1 for 32 bits, 2 for 16 and 3 for 8. Byte numbers follow the
// x86 encoding, where 4 to 7 are AH, CH, DH and BH.
TEST_F(DataManagementRegisters, sizedRegistersAreTheThirtyTwoWordAndByteViews) {
  start(0x80);
  EXPECT_EQ(value(data.loadSizedGPR(3, 1, 0), registers()), 0xCAFEF00Du);
  EXPECT_EQ(value(data.loadSizedGPR(3, 2, 0), registers()), 0xF00Du);
  EXPECT_EQ(value(data.loadSizedGPR(7, 3, 2), registers()), 0xF0u) << "7 is BH";
  EXPECT_EQ(data.loadSizedGPR(0, 4, 0), nullptr);
  data.storeSizedGPR(0, 3, constant(0x99));
  // Size 4 names no view: the load above returns null and this store has no effect, so EAX ends
  // with 0x99 from the byte store and not 0x77.
  data.storeSizedGPR(0, 4, constant(0x77));
  data.flushState(&record);
  EXPECT_EQ(run(registers()).registers[REG_EAX], 0x11223399u);
}

}  // namespace
