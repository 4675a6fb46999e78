// Register reads, writes and definitions: the pending definitions of the IR, their
// retirement, the recording for precise state recovery and the register bitmaps.
#include <gtest/gtest.h>

#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/X86RegisterFacts.h"
#include "irManager/common/ByteSwapMotion.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/ScopeManager.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// Fixture for the tests below. Pending definitions, the access list and the register bitmaps live
// in the IR, so a test that compares several setups builds a new IRTestContext for each one. The
// generation options are global, so they are copied at the start and put back at the end; without
// that, a test that sets peCodeReduction or byteswapCodeMotion would change the tests run after
// it.
class IRRegisters : public ::testing::Test {
 protected:
  // The copy is taken in the initialiser list, before the body clears relaxedState, so the
  // destructor restores the value from before the test. Relaxed state must be off here because
  // writes are not recorded while it is on.
  IRRegisters() : saved(generationOptions) { generationOptions.relaxedState = 0; }
  ~IRRegisters() override { generationOptions = saved; }
  IR* ir() { return test.ir(); }
  Expression* read(std::uint32_t id) { return MkI::readRegister(ir(), RegisterID(id), 2, 2); }
  // Null when the register has no pending write. A commit or a second write empties or replaces
  // the slot, so tests that look at the earlier node fetch its pointer beforehand.
  ResultDestination* pending(std::uint32_t id) { return ir()->registerDefinitions[id]; }
  static ResultDestination* pending(IR* ir, std::uint32_t id) { return ir->registerDefinitions[id]; }
  // A bitmap holds 32 registers to a word: id 35 is bit 3 of word 1. The shift binds tighter than
  // the mask, so the bit is moved down first and then isolated.
  bool bit(const std::uint32_t* bitmap, std::uint32_t id) { return (bitmap[id / 32] >> (id % 32) & 1) != 0; }

  IRTestContext test;
  GenerationOptions saved;
};

TEST_F(IRRegisters, readsSeeThePendingWriteAndAWriteOfTheReadBuildsNothing) {
  Expression* eax = read(REG_EAX);
  EXPECT_EQ(read(REG_EAX), eax) << "one read per register";
  EXPECT_EQ(eax->expressionType, RegisterReadExpr::TYPE);
  // The possible bits follow the width of the register: 32 ones for EAX, all 64 for REG_FP0.
  EXPECT_EQ(eax->possibleBits, 0xFFFFFFFFull);
  EXPECT_EQ(MkI::readRegister(ir(), RegisterID(REG_FP0), 4, 3)->possibleBits, ~std::uint64_t{0});

  // Storing a register's own read back is recognised by the node itself. The operation list is
  // checked too, since an empty slot alone could also mean that a write was built and then
  // retired.
  MkI::writeRegister(ir(), REG_EAX, eax);
  EXPECT_EQ(pending(REG_EAX), nullptr) << "the register keeps its value";
  EXPECT_EQ(ir()->operations.head, nullptr);

  Expression* v = makeLeaf(ir());
  MkI::writeRegister(ir(), REG_EBX, v);
  EXPECT_EQ(read(REG_EBX), v);
}

// 5 needs no operand and is rebuilt by getDefinitionExpr, while 40000, above the signed 16-bit
// maximum of 32767, is held as operand 0. Equal constants are one node, which is why comparing
// pointers is enough here.
TEST_F(IRRegisters, smallConstantsAreWrittenFromAClassWordOtherValuesFromAnOperand) {
  MkI::writeRegister(ir(), REG_EAX, MkI::constant32(ir(), 5));
  MkI::writeRegister(ir(), REG_ECX, MkI::constant32(ir(), 40000));
  ASSERT_EQ(pending(REG_EAX)->expressionType, RegisterWriteDest::TYPE);
  EXPECT_EQ(pending(REG_EAX)->operandCount, 0u);
  EXPECT_EQ(pending(REG_EAX)->getDefinitionExpr(), MkI::constant32(ir(), 5));
  ASSERT_EQ(pending(REG_ECX)->expressionType, RegisterWriteCompareOperation::TYPE);
  EXPECT_EQ(pending(REG_ECX)->operands[0], MkI::constant32(ir(), 40000));
  for (std::uint32_t id : {REG_EAX, REG_ECX}) {
    EXPECT_EQ(pending(id)->useCount, 1);
    EXPECT_TRUE(pending(id)->hasFlag(NodeFlag::REGISTER_WRITE));
    EXPECT_EQ(pending(id)->getRegID(), id);
  }
}

// Without the store mark the first write loses its only use and the second has no chain link. With
// the mark the first stays live and hangs on the second through chainLink. If code reduction is on
// as well, the first also changes its type in place but keeps its operand and register.
TEST_F(IRRegisters, aSecondWriteDropsTheFirstUnlessItMustBeStored) {
  struct Case {
    bool mustStore;
    bool peCodeReduction;
    bool firstLive;
    std::uint32_t firstType;
  } cases[] = {
      {false, false, false, RegisterWriteCompareOperation::TYPE},
      {true, false, true, RegisterWriteCompareOperation::TYPE},
      {true, true, true, X86RegisterDefinitionDest::TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "must store " << c.mustStore << " reduction " << c.peCodeReduction);
    generationOptions.peCodeReduction = c.peCodeReduction;
    IRTestContext fresh;
    IR* ir = fresh.ir();
    Expression* a = makeLeaf(ir);
    MkI::writeRegister(ir, REG_EDX, a);
    ResultDestination* first = ir->registerDefinitions[REG_EDX];
    // Marking has to happen between the two writes, so that only the first is pending and gets the
    // flag.
    if (c.mustStore) ir->markPendingDefinitions();
    MkI::writeRegister(ir, REG_EDX, makeLeaf(ir));
    ResultDestination* second = ir->registerDefinitions[REG_EDX];
    EXPECT_EQ(first->useCount > 0, c.firstLive);
    EXPECT_EQ(first->expressionType, c.firstType);
    EXPECT_EQ(second->chainLink, c.mustStore ? first : nullptr);
    if (c.firstType == X86RegisterDefinitionDest::TYPE) {
      EXPECT_EQ(first->operands[0], a);
      EXPECT_TRUE(first->hasFlag(NodeFlag::CHAINED_HOOK));
      EXPECT_EQ(first->getRegID(), REG_EDX);
    }
  }
}

TEST_F(IRRegisters, theTwentiethRecordedRegisterMarksEveryPendingDefinition) {
  // Recording counts writes, not distinct registers: i % 8 cycles through EAX to EDI, so 19 writes
  // touch only eight registers, and the write of MM0 is the twentieth. It sets the overflow mark
  // and empties the list, after which marking has to go through all pending definitions instead of
  // the recorded ones.
  for (std::uint32_t i = 0; i < 19; ++i) MkI::writeRegister(ir(), RegisterID(REG_EAX + i % 8), makeLeaf(ir()));
  EXPECT_EQ(ir()->recordedOverflow, 0);
  MkI::writeRegister(ir(), REG_MM0, makeLeaf(ir()));
  EXPECT_EQ(ir()->recordedOverflow, 1);
  EXPECT_EQ(ir()->recordedCount, 0);
  ir()->markPendingDefinitions();
  for (std::uint32_t id = REG_EAX; id <= REG_EDI; ++id) EXPECT_TRUE(pending(id)->hasFlag(NodeFlag::MUST_STORE));

  IRTestContext relaxedRun;
  // With relaxed state on, the write is not recorded, so marking finds nothing and the definition
  // may still be dropped by a later write.
  generationOptions.relaxedState = 1;
  MkI::writeRegister(relaxedRun.ir(), REG_EAX, makeLeaf(relaxedRun.ir()));
  EXPECT_EQ(relaxedRun.ir()->recordedCount, 0);
  relaxedRun.ir()->markPendingDefinitions();
  EXPECT_FALSE(relaxedRun.ir()->registerDefinitions[REG_EAX]->hasFlag(NodeFlag::MUST_STORE));
}

TEST_F(IRRegisters, retiringAnX87LowPartRetiresItsExponentPart) {
  // In both pairs the second id is the first plus 2, the distance between an x87 low part and its
  // exponent part. Only 252 and 254 are such a pair, so spacing alone must not make a commit of
  // 284 take 286 with it.
  for (std::uint32_t id : {252u, 254u, 284u, 286u}) MkI::writeRegister(ir(), RegisterID(id), makeLeaf(ir()));
  ResultDestination* exponent = pending(254);
  ir()->commitRegister(252);
  EXPECT_EQ(pending(252), nullptr);
  EXPECT_EQ(pending(254), nullptr);
  EXPECT_EQ(exponent->useCount, 0);
  ir()->commitRegister(284);
  EXPECT_EQ(pending(284), nullptr);
  EXPECT_NE(pending(286), nullptr) << "284 is no x87 register";
}

TEST_F(IRRegisters, aRetiredChainIsCarriedByAMove) {
  MkI::writeRegister(ir(), REG_ESI, makeLeaf(ir()));
  ResultDestination* first = pending(REG_ESI);
  // The mark makes the first write survive the second one, which gives the chain that the commit
  // then has to carry.
  ir()->markPendingDefinitions();
  MkI::writeRegister(ir(), REG_ESI, makeLeaf(ir()));
  ResultDestination* second = pending(REG_ESI);
  ir()->commitRegister(REG_ESI);
  EXPECT_EQ(second->expressionType, RegisterMoveOperation::TYPE) << "a definition without users turns in place";
  EXPECT_EQ(second->chainLink, first);
  EXPECT_EQ(second->useCount, 1);
  EXPECT_EQ(second->getRegID(), REG_ESI);
  EXPECT_EQ(first->useCount, 1);

  MkI::writeRegister(ir(), REG_EDI, makeLeaf(ir()));
  ir()->markPendingDefinitions();
  MkI::writeRegister(ir(), REG_EDI, makeLeaf(ir()));
  ResultDestination* used = pending(REG_EDI);
  // Stands for another user and brings the count to 2. The node can then not change its type under
  // that user, so the commit leaves it as it is and adds a separate move, found as the last of the
  // collected writes.
  AbstractOperation::incrementUseCount(used);
  ir()->commitRegister(REG_EDI);
  EXPECT_EQ(used->expressionType, RegisterWriteCompareOperation::TYPE) << "a definition still used stays";
  std::vector<ResultDestination*> writes;
  ir()->collectRegisterWrites(&writes);
  EXPECT_EQ(writes.back()->expressionType, RegisterMoveOperation::TYPE);
  EXPECT_EQ(writes.back()->getRegID(), REG_EDI);
}

TEST_F(IRRegisters, commitsCopyChainsAndBarriers) {
  test.context.trackRegisterUse = 1;
  MkI::writeRegister(ir(), REG_EAX, makeLeaf(ir()));
  // Every bit is set, so every register is excepted and the commit must do nothing: EAX stays
  // pending and the written bitmap stays equal to the copy.
  std::uint32_t all[IR::BITMAP_WORDS];
  for (std::uint32_t& word : all) word = ~0u;
  std::uint32_t writtenBefore[IR::BITMAP_WORDS];
  // Copied after the write of EAX, which sets its own bit while tracking is on; a later difference
  // could come only from the commit.
  std::copy(ir()->registersWritten, ir()->registersWritten + IR::BITMAP_WORDS, writtenBefore);
  ir()->commitRegistersExcept(all);
  EXPECT_NE(pending(REG_EAX), nullptr);
  EXPECT_TRUE(std::equal(writtenBefore, writtenBefore + IR::BITMAP_WORDS, ir()->registersWritten));

  // Both reads must come before the writes. Read after the write of ECX, that register would yield
  // the pending EDX value and no exchange would arise. As it stands, each of the two takes the old
  // value of the other, so neither is free of a copy chain, while EBX takes no part.
  Expression* edx = read(REG_EDX);
  Expression* ecx = read(REG_ECX);
  MkI::writeRegister(ir(), REG_ECX, edx);
  MkI::writeRegister(ir(), REG_EDX, ecx);
  EXPECT_FALSE(ir()->isCopyChainFree(REG_ECX, makeLeaf(ir())));
  EXPECT_FALSE(ir()->isCopyChainFree(REG_EDX, makeLeaf(ir())));
  EXPECT_TRUE(ir()->isCopyChainFree(REG_EBX, makeLeaf(ir())));

  MkI::createSyncDest(ir());
  MkI::createSyncDest(ir());
  EXPECT_EQ(ir()->loadStores.count, 1) << "two barriers with no access between are one";
  // A load between barriers keeps them apart, so the list is barrier, load, barrier: three
  // entries.
  GEI::createLoad32Expr(ir(), makeLeaf(ir()), 0, true);
  MkI::createSyncDest(ir());
  EXPECT_EQ(ir()->loadStores.count, 3);
  EXPECT_EQ(ir()->loadStores.items[0]->useCount, 2);
}

// Leaving the block with a live-out set drops the final writes of the registers outside it,
// flags included, with the values only they used; a live register's write, a write that is
// used besides, and the two parts of an x87 80-bit register stay.
TEST_F(IRRegisters, theLiveOutSetDropsTheFinalWritesOfDeadRegisters) {
  struct Case {
    const char* name;
    std::uint32_t id;
    bool live;
    bool usedBesides;
    bool dropped;
  } cases[] = {
      {"dead", REG_EAX, false, false, true},
      {"dead flag", REG_CF, false, false, true},
      {"live", REG_ECX, true, false, false},
      {"live flag", REG_ZF, true, false, false},
      {"dead but used besides", REG_EDX, false, true, false},
      {"dead x87 low part", 252, false, false, false},
      {"dead x87 exponent part", 254, false, false, false},
  };
  // Starts empty, so a register is dead on exit unless its case sets the bit below.
  std::uint32_t liveOut[IR::BITMAP_WORDS] = {};
  std::vector<Expression*> values;
  for (const Case& c : cases) {
    values.push_back(makeLeaf(ir()));
    MkI::writeRegister(ir(), RegisterID(c.id), values.back());
    // The pending slot holds one use, and this adds a second, which must keep the write alive
    // although EDX is dead.
    if (c.usedBesides) AbstractOperation::incrementUseCount(pending(c.id));
    if (c.live) liveOut[c.id / 32] |= 1u << (c.id % 32);
  }
  // The pointers are taken before the live-out set is applied, because the slot of a dropped write
  // is null afterwards and its use count could no longer be checked.
  std::vector<ResultDestination*> writes;
  for (const Case& c : cases) writes.push_back(pending(c.id));

  ir()->applyLiveOutSet(liveOut);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pending(c.id), c.dropped ? nullptr : writes[i]);
    EXPECT_EQ(writes[i]->useCount, c.dropped ? 0 : c.usedBesides ? 2 : 1);
    EXPECT_EQ(values[i]->useCount, c.dropped ? 0 : 1) << "the value goes with the write";
  }
}

TEST_F(IRRegisters, theBitmapsMoveOnlyWhileRegisterUseIsTracked) {
  for (std::uint8_t trackUse : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(trackUse));
    IRTestContext fresh;
    fresh.context.trackRegisterUse = trackUse;
    IR* ir = fresh.ir();
    // Cleared so that only the three calls below can account for a set bit. EBX is read before any
    // write and counts as read; the read of ECX gets the pending value and so does not depend on
    // what the register held on entry.
    std::fill(ir->registersRead, ir->registersRead + IR::BITMAP_WORDS, 0u);
    std::fill(ir->registersWritten, ir->registersWritten + IR::BITMAP_WORDS, 0u);
    MkI::readRegister(ir, REG_EBX, 2, 2);
    MkI::writeRegister(ir, REG_ECX, makeLeaf(ir));
    MkI::readRegister(ir, REG_ECX, 2, 2);
    EXPECT_EQ(bit(ir->registersRead, REG_EBX), trackUse != 0);
    EXPECT_FALSE(bit(ir->registersRead, REG_ECX)) << "read after this translation wrote it";
    EXPECT_EQ(bit(ir->registersWritten, REG_ECX), trackUse != 0);
  }
}

// A copy of a register that nothing else reads, into a register the block does not read, of
// a register it does not overwrite, may move to a group block's exit: only at the end of a
// member whose exit leads to the block, with the motion on.
TEST_F(IRRegisters, movableByteSwapsAreCollectedAtTheEndOfAMemberLeadingToTheBlock) {
  struct Case {
    // The first row meets all three conditions, and each of the others switches off exactly one,
    // so each condition is shown to be needed by itself.
    bool motion, member, successor, collected;
  } cases[] = {{true, true, true, true},
               {false, true, true, false},
               {true, false, true, false},
               {true, true, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "motion " << c.motion << " member " << c.member << " successor "
                                      << c.successor);
    IRTestContext fresh;
    fresh.context.trackRegisterUse = 1;
    IR* ir = fresh.ir();
    std::fill(ir->registersRead, ir->registersRead + IR::BITMAP_WORDS, 0u);
    std::fill(ir->registersWritten, ir->registersWritten + IR::BITMAP_WORDS, 0u);
    Expression* ebx = MkI::readRegister(ir, REG_EBX, 2, 2);
    MkI::writeRegister(ir, REG_EAX, ebx);  // movable
    // ECX takes the EDX of block entry. Moved to the exit, this copy would pick up the new EDX
    // written next.
    MkI::writeRegister(ir, REG_ECX, MkI::readRegister(ir, REG_EDX, 2, 2));
    MkI::writeRegister(ir, REG_EDX, makeLeaf(ir));  // its source is overwritten
    Expression* edi = MkI::readRegister(ir, REG_EDI, 2, 2);
    MkI::writeRegister(ir, REG_ESI, edi);
    AbstractOperation::incrementUseCount(edi);  // its value has another user
    MkI::writeRegister(ir, REG_EBP, MkI::readRegister(ir, REG_ESP, 2, 2));
    // Set by hand because a read of EBP at this point would return its pending value and leave the
    // bitmap alone.
    ir->registersRead[REG_EBP / 32] |= 1u << (REG_EBP % 32);  // the block reads its target

    int successor = 0, elsewhere = 0;
    // These pointers serve only as two distinct addresses. They point to ints, so nothing reached
    // from here may look inside the blocks.
    BasicBlock* const next = reinterpret_cast<BasicBlock*>(&successor);
    BasicBlock* const other = reinterpret_cast<BasicBlock*>(&elsewhere);
    GotoBranch* exit = constructNode<GotoBranch>(ir->allocateNode(), nullptr, nullptr);
    exit->targetBlock = next;
    exit->secondTargetBlock = nullptr;
    ir->exitNode = exit;
    generationOptions.byteswapCodeMotion = c.motion;
    Scope scope{ir};
    std::uint32_t memberFlags = 1;
    closeScopeIfCurrent(&scope, c.successor ? next : other, c.member ? &memberFlags : nullptr);

    std::vector<AbstractOperation*> candidates;
    for (auto* cell = ir->byteSwapCandidates.head; cell != nullptr; cell = cell->next) candidates.push_back(cell->item);
    if (c.collected) {
      // The source read comes first and the write that uses it second. The other three copies must
      // be missing.
      EXPECT_EQ(candidates, (std::vector<AbstractOperation*>{ebx, pending(ir, REG_EAX)}));
      // The new flag is added to the bits already there: the initial 1 survives.
      EXPECT_EQ(memberFlags, 1u | MOVABLE_BYTE_SWAPS);
    } else {
      EXPECT_TRUE(candidates.empty());
      EXPECT_EQ(memberFlags, 1u);
    }
  }
}

// EAX is -3, or 0xFFFFFFFD, and EBX adds 10 to the pending value, wrapping to 7. ECX keeps both
// writes because of the mark between them, so evaluation order decides that 2 wins. For EDX the
// unmarked 7 is dropped and ESI's 0xABCD remains. EDI is never written and keeps its starting
// value.
TEST_F(IRRegisters, theEvaluatedRegisterFileHoldsTheLiveDefinitionsInOrder) {
  MkI::writeRegister(ir(), REG_EAX, MkI::constant32(ir(), -3));
  MkI::writeRegister(ir(), REG_EBX, MkI::addImm32(ir(), read(REG_EAX), 10));
  MkI::writeRegister(ir(), REG_ECX, MkI::constant32(ir(), 1));
  ir()->markPendingDefinitions();
  MkI::writeRegister(ir(), REG_ECX, MkI::constant32(ir(), 2));
  MkI::writeRegister(ir(), REG_EDX, MkI::constant32(ir(), 7));
  MkI::writeRegister(ir(), REG_EDX, read(REG_ESI));
  std::vector<std::uint32_t> registers(IR::REGISTER_COUNT, 0x11111111);
  registers[REG_ESI] = 0xABCD;
  IREvaluator evaluator;
  const BlockOutcome outcome = evaluator.evaluateBlock(ir(), registers);
  EXPECT_EQ(outcome.registers[REG_EAX], 0xFFFFFFFDu);
  EXPECT_EQ(outcome.registers[REG_EBX], 7u);
  EXPECT_EQ(outcome.registers[REG_ECX], 2u) << "the chained write first, the last write after it";
  EXPECT_EQ(outcome.registers[REG_EDX], 0xABCDu);
  EXPECT_EQ(outcome.registers[REG_EDI], 0x11111111u);
}

TEST_F(IRRegisters, vectorConstantsAndSingleRounding) {
  const std::uint64_t a[] = {1, 2}, b[] = {1, 3};
  Expression* first = MkI::vectorConstant(ir(), a);
  EXPECT_EQ(MkI::vectorConstant(ir(), a), first);
  EXPECT_NE(MkI::vectorConstant(ir(), b), first);
  EXPECT_TRUE(first->hasFlag(NodeFlag::CONSTANT));
  EXPECT_EQ(first->registerKind(), REGISTER_KIND_VECTOR);
  // A single word is passed, and it becomes the second array element with zero in the first, so
  // the result is the same node as {0, 2} and differs from {1, 2}.
  const std::uint64_t low = 2;
  EXPECT_NE(MkI::createVectorConstExpr(ir(), &low), first);
  const std::uint64_t zeroThenTwo[] = {0, 2};
  EXPECT_EQ(MkI::createVectorConstExpr(ir(), &low), MkI::vectorConstant(ir(), zeroThenTwo));

  Expression* x = makeLeaf(ir());
  // Rounding a float move gives back the operand of the move and builds no rounding node. A plain
  // value does get one, and asking again returns the same node.
  EXPECT_EQ(MkI::roundToSingle(ir(), GEI::createFloatMoveExpr(ir(), x)), x);
  Expression* rounded = MkI::roundToSingle(ir(), x);
  EXPECT_EQ(rounded->expressionType, RoundToSingleExpr::TYPE);
  EXPECT_EQ(MkI::roundToSingle(ir(), x), rounded);
}

TEST_F(IRRegisters, registerFactsByRegisterID) {
  // The second argument picks the part: true accepts low parts such as 252, false exponent parts
  // such as 254. 280 is still inside the range and 284 is past it.
  EXPECT_TRUE(isExtendedX87Register(252, true));
  EXPECT_TRUE(isExtendedX87Register(280, true));
  EXPECT_FALSE(isExtendedX87Register(254, true));
  EXPECT_TRUE(isExtendedX87Register(254, false));
  EXPECT_FALSE(isExtendedX87Register(284, true));
  EXPECT_EQ(getX87ExponentRegister(260), 262u);
  struct Case {
    std::uint32_t id;
    // Neighbouring ids such as 137 and 138, or 183 and 184, pin the places where the size changes.
    // 305 has no size and gives 0.
    int bits;
  } cases[] = {{0, 32}, {92, 64}, {100, 64}, {137, 64}, {138, 32}, {152, 128}, {183, 128}, {184, 64}, {215, 64}, {216, 32}, {232, 64}, {291, 64},
               {292, 32}, {305, 0}};
  for (const Case& c : cases) EXPECT_EQ(getRegisterSizeInBits(c.id), c.bits) << c.id;
}

TEST_F(IRRegisters, settingTheCurrentDefinitionAgainKeepsItsUseCount) {
  Expression* value = makeLeaf(ir());
  MkI::writeRegister(ir(), REG_ECX, value);
  ResultDestination* write = pending(REG_ECX);
  ASSERT_EQ(write->expressionType, RegisterWriteCompareOperation::TYPE);
  const std::int32_t uses = value->useCount;
  // The value is both the old and the new operand. Its count must come out unchanged, neither
  // raised for the new use nor lowered for the old one alone.
  write->setDefinitionExpr(value);
  EXPECT_EQ(value->useCount, uses);
  EXPECT_EQ(write->getDefinitionExpr(), value);
}

}  // namespace
